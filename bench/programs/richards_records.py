# Richards with records: the operating-system simulation of tasks, packets and
# a scheduler (an idler, a worker, two handlers and two devices), the scheduler a
# record made by a constructor and passed first to every function that uses it;
# prints the packets queued and the holds counted (23246 and 9297).
IDLER = 0
WORKER = 1
HANDLER_A = 2
HANDLER_B = 3
DEVICE_A = 4
DEVICE_B = 5
DEVICE_PACKET = 0
WORK_PACKET = 1
DATA_SIZE = 4

# The scheduler's state: the task list and table, the running task and the counters.
def make_scheduler():
    return {"tasks": None, "table": [None, None, None, None, None, None], "current": None,
            "current_id": 0, "queued": 0, "holds": 0}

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

# A task control block; `pending`, `waiting` and `holding` are its state bits.
def add_task(s, id, priority, queue, pending, waiting, holding, kind, data):
    t = {"link": s["tasks"], "id": id, "priority": priority, "input": queue, "pending": pending,
         "waiting": waiting, "holding": holding, "kind": kind, "data": data}
    s["tasks"] = t
    s["table"][id] = t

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

def hold_self(s):
    s["holds"] += 1
    s["current"]["holding"] = True
    return s["current"]["link"]

def wait_task(s):
    s["current"]["waiting"] = True
    return s["current"]

def release(s, id):
    t = s["table"][id]
    t["holding"] = False
    if t["priority"] > s["current"]["priority"]:
        return t
    return s["current"]

def queue_packet(s, p):
    t = s["table"][p["id"]]
    s["queued"] += 1
    p["link"] = None
    p["id"] = s["current_id"]
    return add_input(t, p, s["current"])

def run_idler(s, data):
    data["count"] -= 1
    if data["count"] == 0:
        return hold_self(s)
    if data["control"] % 2 == 0:
        data["control"] = data["control"] // 2
        return release(s, DEVICE_A)
    data["control"] = xor16((data["control"] - 1) // 2, 53256)
    return release(s, DEVICE_B)

def run_worker(s, work, data):
    if work is None:
        return wait_task(s)
    if data["destination"] == HANDLER_A:
        data["destination"] = HANDLER_B
    else:
        data["destination"] = HANDLER_A
    work["id"] = data["destination"]
    work["datum"] = 0
    for i in range(DATA_SIZE):
        data["count"] += 1
        if data["count"] > 26:
            data["count"] = 1
        work["data"][i] = 65 + data["count"] - 1
    return queue_packet(s, work)

def run_handler(s, work, data):
    if work is not None:
        if work["kind"] == WORK_PACKET:
            data["work_in"] = append_packet(work, data["work_in"])
        else:
            data["device_in"] = append_packet(work, data["device_in"])
    work_packet = data["work_in"]
    if work_packet is not None:
        count = work_packet["datum"]
        if count < DATA_SIZE:
            device_packet = data["device_in"]
            if device_packet is not None:
                data["device_in"] = device_packet["link"]
                device_packet["datum"] = work_packet["data"][count]
                work_packet["datum"] = count + 1
                return queue_packet(s, device_packet)
        else:
            data["work_in"] = work_packet["link"]
            return queue_packet(s, work_packet)
    return wait_task(s)

def run_device(s, work, data):
    if work is None:
        pending = data["pending"]
        if pending is None:
            return wait_task(s)
        data["pending"] = None
        return queue_packet(s, pending)
    data["pending"] = work
    return hold_self(s)

def run_task(s, t):
    message = None
    if t["pending"] and t["waiting"] and not t["holding"]:
        message = t["input"]
        t["input"] = message["link"]
        t["waiting"] = False
        t["holding"] = False
        t["pending"] = t["input"] is not None
    if t["kind"] == IDLER:
        return run_idler(s, t["data"])
    if t["kind"] == WORKER:
        return run_worker(s, message, t["data"])
    if t["kind"] == HANDLER_A:
        return run_handler(s, message, t["data"])
    return run_device(s, message, t["data"])

# One run of the simulation from a fresh scheduler.
def run_simulation(s):
    s["tasks"] = None
    s["table"] = [None, None, None, None, None, None]
    s["queued"] = 0
    s["holds"] = 0
    add_task(s, IDLER, 0, None, False, False, False, IDLER, {"control": 1, "count": 10000})
    queue = packet(None, WORKER, WORK_PACKET)
    queue = packet(queue, WORKER, WORK_PACKET)
    add_task(s, WORKER, 1000, queue, True, True, False, WORKER, {"destination": HANDLER_A, "count": 0})
    queue = packet(None, DEVICE_A, DEVICE_PACKET)
    queue = packet(queue, DEVICE_A, DEVICE_PACKET)
    queue = packet(queue, DEVICE_A, DEVICE_PACKET)
    add_task(s, HANDLER_A, 2000, queue, True, True, False, HANDLER_A, {"work_in": None, "device_in": None})
    queue = packet(None, DEVICE_B, DEVICE_PACKET)
    queue = packet(queue, DEVICE_B, DEVICE_PACKET)
    queue = packet(queue, DEVICE_B, DEVICE_PACKET)
    add_task(s, HANDLER_B, 3000, queue, True, True, False, HANDLER_A, {"work_in": None, "device_in": None})
    add_task(s, DEVICE_A, 4000, None, False, True, False, DEVICE_A, {"pending": None})
    add_task(s, DEVICE_B, 5000, None, False, True, False, DEVICE_A, {"pending": None})
    s["current"] = s["tasks"]
    while s["current"] is not None:
        if holding_or_waiting(s["current"]):
            s["current"] = s["current"]["link"]
        else:
            s["current_id"] = s["current"]["id"]
            s["current"] = run_task(s, s["current"])

def main():
    s = make_scheduler()
    for r in range(10):
        run_simulation(s)
    print(s["queued"], s["holds"])

main()
