# Richards with objects of closures: the operating-system simulation of tasks,
# packets and a scheduler (an idler, a worker, two handlers and two devices).
# The scheduler is an object whose members are functions over its own locals (the
# task list and table, the running task, the counters); each task's behaviour
# is a function over its own state, called through the task. Ten fresh runs;
# prints the packets queued and the holds counted in the last (23246 and 9297).
IDLER = 0
WORKER = 1
HANDLER_A = 2
HANDLER_B = 3
DEVICE_A = 4
DEVICE_B = 5
DEVICE_PACKET = 0
WORK_PACKET = 1
DATA_SIZE = 4

# Exclusive or of two 16-bit numbers, bit by bit (the three versions share it).
def xor16(a, b):
    result = 0
    bit = 1
    x = a
    y = b
    for i in range(16):
        if x % 2 != y % 2:
            result += bit
        x = (x - x % 2) // 2
        y = (y - y % 2) // 2
        bit *= 2
    return result

def packet(link, id, kind):
    return {"link": link, "id": id, "kind": kind, "datum": 0, "data": [0, 0, 0, 0]}

def append_packet(p, queue):
    p["link"] = None
    if queue is None:
        return p
    mouse = queue
    while mouse["link"] is not None:
        mouse = mouse["link"]
    mouse["link"] = p
    return queue

# A task control block; "pending", "waiting" and "holding" are its state bits.
def make_task(id, priority, queue, pending, waiting, holding, body):
    return {"link": None, "id": id, "priority": priority, "input": queue, "pending": pending,
            "waiting": waiting, "holding": holding, "body": body}

def holding_or_waiting(t):
    return t["holding"] or (not t["pending"] and t["waiting"])

def add_input(t, p, old):
    if t["input"] is None:
        t["input"] = p
        t["pending"] = True
        if t["priority"] > old["priority"]:
            return t
    else:
        t["input"] = append_packet(p, t["input"])
    return old

def run_task(t):
    message = None
    if t["pending"] and t["waiting"] and not t["holding"]:
        message = t["input"]
        t["input"] = message["link"]
        t["waiting"] = False
        t["holding"] = False
        t["pending"] = t["input"] is not None
    return t["body"](message)

def make_scheduler():
    table = [None, None, None, None, None, None]
    tasks = None
    current = None
    current_id = 0
    queued = 0
    holds = 0
    s = {}

    def add_task(t):
        nonlocal tasks
        t["link"] = tasks
        tasks = t
        table[t["id"]] = t

    def hold_self():
        nonlocal holds
        holds += 1
        current["holding"] = True
        return current["link"]

    def wait_task():
        current["waiting"] = True
        return current

    def release(id):
        t = table[id]
        t["holding"] = False
        if t["priority"] > current["priority"]:
            return t
        return current

    def queue_packet(p):
        nonlocal queued
        t = table[p["id"]]
        queued += 1
        p["link"] = None
        p["id"] = current_id
        return add_input(t, p, current)

    def schedule():
        nonlocal current, current_id
        current = tasks
        while current is not None:
            if holding_or_waiting(current):
                current = current["link"]
            else:
                current_id = current["id"]
                current = run_task(current)

    s["add_task"] = add_task
    s["hold_self"] = hold_self
    s["wait_task"] = wait_task
    s["release"] = release
    s["queue_packet"] = queue_packet
    s["schedule"] = schedule
    s["queued"] = lambda: queued
    s["holds"] = lambda: holds
    return s

def idler(s):
    control = 1
    count = 10000

    def body(work):
        nonlocal control, count
        count -= 1
        if count == 0:
            return s["hold_self"]()
        if control % 2 == 0:
            control = control // 2
            return s["release"](DEVICE_A)
        control = xor16((control - 1) // 2, 53256)
        return s["release"](DEVICE_B)

    return body

def worker(s):
    destination = HANDLER_A
    count = 0

    def body(work):
        nonlocal destination, count
        if work is None:
            return s["wait_task"]()
        if destination == HANDLER_A:
            destination = HANDLER_B
        else:
            destination = HANDLER_A
        work["id"] = destination
        work["datum"] = 0
        for i in range(DATA_SIZE):
            count += 1
            if count > 26:
                count = 1
            work["data"][i] = 65 + count - 1
        return s["queue_packet"](work)

    return body

def handler(s):
    work_in = None
    device_in = None

    def body(work):
        nonlocal work_in, device_in
        if work is not None:
            if work["kind"] == WORK_PACKET:
                work_in = append_packet(work, work_in)
            else:
                device_in = append_packet(work, device_in)
        if work_in is not None:
            count = work_in["datum"]
            if count < DATA_SIZE:
                if device_in is not None:
                    device_packet = device_in
                    device_in = device_packet["link"]
                    device_packet["datum"] = work_in["data"][count]
                    work_in["datum"] = count + 1
                    return s["queue_packet"](device_packet)
            else:
                work_packet = work_in
                work_in = work_packet["link"]
                return s["queue_packet"](work_packet)
        return s["wait_task"]()

    return body

def device(s):
    pending = None

    def body(work):
        nonlocal pending
        if work is None:
            if pending is None:
                return s["wait_task"]()
            p = pending
            pending = None
            return s["queue_packet"](p)
        pending = work
        return s["hold_self"]()

    return body

def run_simulation():
    s = make_scheduler()
    s["add_task"](make_task(IDLER, 0, None, False, False, False, idler(s)))
    queue = packet(None, WORKER, WORK_PACKET)
    queue = packet(queue, WORKER, WORK_PACKET)
    s["add_task"](make_task(WORKER, 1000, queue, True, True, False, worker(s)))
    queue = packet(None, DEVICE_A, DEVICE_PACKET)
    queue = packet(queue, DEVICE_A, DEVICE_PACKET)
    queue = packet(queue, DEVICE_A, DEVICE_PACKET)
    s["add_task"](make_task(HANDLER_A, 2000, queue, True, True, False, handler(s)))
    queue = packet(None, DEVICE_B, DEVICE_PACKET)
    queue = packet(queue, DEVICE_B, DEVICE_PACKET)
    queue = packet(queue, DEVICE_B, DEVICE_PACKET)
    s["add_task"](make_task(HANDLER_B, 3000, queue, True, True, False, handler(s)))
    s["add_task"](make_task(DEVICE_A, 4000, None, False, True, False, device(s)))
    s["add_task"](make_task(DEVICE_B, 5000, None, False, True, False, device(s)))
    s["schedule"]()
    return s

def main():
    s = None
    r = 0
    while r < 10:
        s = run_simulation()
        r += 1
    print(s["queued"](), s["holds"]())

main()
