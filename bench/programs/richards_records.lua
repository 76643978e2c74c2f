-- Richards with records: the operating-system simulation of tasks, packets and
-- a scheduler (an idler, a worker, two handlers and two devices), the scheduler a
-- record made by a constructor and passed first to every function that uses it;
-- prints the packets queued and the holds counted (23246 and 9297).
local IDLER, WORKER, HANDLER_A, HANDLER_B, DEVICE_A, DEVICE_B = 0, 1, 2, 3, 4, 5
local DEVICE_PACKET, WORK_PACKET = 0, 1
local DATA_SIZE = 4

-- The scheduler's state: the task list and table, the running task and the counters.
local function make_scheduler()
    return {tasks = nil, table = {}, current = nil, current_id = 0, queued = 0, holds = 0}
end

-- Exclusive or of two 16-bit numbers, bit by bit (the three versions share it).
local function xor16(a, b)
    local result, bit, x, y = 0, 1, a, b
    for i = 1, 16 do
        if x % 2 ~= y % 2 then result = result + bit end
        x = (x - x % 2) // 2
        y = (y - y % 2) // 2
        bit = bit * 2
    end
    return result
end

local function packet(link, id, kind)
    return {link = link, id = id, kind = kind, datum = 0, data = {0, 0, 0, 0}}
end
local function append_packet(p, queue)
    p.link = nil
    if queue == nil then return p end
    local mouse = queue
    while mouse.link ~= nil do mouse = mouse.link end
    mouse.link = p
    return queue
end

-- A task control block; `pending`, `waiting` and `holding` are its state bits.
local function add_task(s, id, priority, queue, pending, waiting, holding, kind, data)
    local t = {link = s.tasks, id = id, priority = priority, input = queue, pending = pending,
               waiting = waiting, holding = holding, kind = kind, data = data}
    s.tasks = t
    s.table[id] = t
end
local function holding_or_waiting(t) return t.holding or (not t.pending and t.waiting) end
local function add_input(t, p, old)
    if t.input == nil then
        t.input = p
        t.pending = true
        if t.priority > old.priority then return t end
    else
        t.input = append_packet(p, t.input)
    end
    return old
end

local function hold_self(s)
    s.holds = s.holds + 1
    s.current.holding = true
    return s.current.link
end
local function wait_task(s)
    s.current.waiting = true
    return s.current
end
local function release(s, id)
    local t = s.table[id]
    t.holding = false
    if t.priority > s.current.priority then return t end
    return s.current
end
local function queue_packet(s, p)
    local t = s.table[p.id]
    s.queued = s.queued + 1
    p.link = nil
    p.id = s.current_id
    return add_input(t, p, s.current)
end

local function run_idler(s, data)
    data.count = data.count - 1
    if data.count == 0 then return hold_self(s) end
    if data.control % 2 == 0 then
        data.control = data.control // 2
        return release(s, DEVICE_A)
    end
    data.control = xor16((data.control - 1) // 2, 53256)
    return release(s, DEVICE_B)
end
local function run_worker(s, work, data)
    if work == nil then return wait_task(s) end
    if data.destination == HANDLER_A then data.destination = HANDLER_B else data.destination = HANDLER_A end
    work.id = data.destination
    work.datum = 0
    for i = 1, DATA_SIZE do
        data.count = data.count + 1
        if data.count > 26 then data.count = 1 end
        work.data[i] = 65 + data.count - 1
    end
    return queue_packet(s, work)
end
local function run_handler(s, work, data)
    if work ~= nil then
        if work.kind == WORK_PACKET then
            data.work_in = append_packet(work, data.work_in)
        else
            data.device_in = append_packet(work, data.device_in)
        end
    end
    local work_packet = data.work_in
    if work_packet ~= nil then
        local count = work_packet.datum
        if count < DATA_SIZE then
            local device_packet = data.device_in
            if device_packet ~= nil then
                data.device_in = device_packet.link
                device_packet.datum = work_packet.data[count + 1]
                work_packet.datum = count + 1
                return queue_packet(s, device_packet)
            end
        else
            data.work_in = work_packet.link
            return queue_packet(s, work_packet)
        end
    end
    return wait_task(s)
end
local function run_device(s, work, data)
    if work == nil then
        local pending = data.pending
        if pending == nil then return wait_task(s) end
        data.pending = nil
        return queue_packet(s, pending)
    end
    data.pending = work
    return hold_self(s)
end

local function run_task(s, t)
    local message = nil
    if t.pending and t.waiting and not t.holding then
        message = t.input
        t.input = message.link
        t.waiting = false
        t.holding = false
        t.pending = t.input ~= nil
    end
    if t.kind == IDLER then return run_idler(s, t.data) end
    if t.kind == WORKER then return run_worker(s, message, t.data) end
    if t.kind == HANDLER_A then return run_handler(s, message, t.data) end
    return run_device(s, message, t.data)
end

-- One run of the simulation from a fresh scheduler.
local function run_simulation(s)
    s.tasks = nil
    s.table = {}
    s.queued = 0
    s.holds = 0
    add_task(s, IDLER, 0, nil, false, false, false, IDLER, {control = 1, count = 10000})
    local queue = packet(nil, WORKER, WORK_PACKET)
    queue = packet(queue, WORKER, WORK_PACKET)
    add_task(s, WORKER, 1000, queue, true, true, false, WORKER, {destination = HANDLER_A, count = 0})
    queue = packet(nil, DEVICE_A, DEVICE_PACKET)
    queue = packet(queue, DEVICE_A, DEVICE_PACKET)
    queue = packet(queue, DEVICE_A, DEVICE_PACKET)
    add_task(s, HANDLER_A, 2000, queue, true, true, false, HANDLER_A, {work_in = nil, device_in = nil})
    queue = packet(nil, DEVICE_B, DEVICE_PACKET)
    queue = packet(queue, DEVICE_B, DEVICE_PACKET)
    queue = packet(queue, DEVICE_B, DEVICE_PACKET)
    add_task(s, HANDLER_B, 3000, queue, true, true, false, HANDLER_A, {work_in = nil, device_in = nil})
    add_task(s, DEVICE_A, 4000, nil, false, true, false, DEVICE_A, {pending = nil})
    add_task(s, DEVICE_B, 5000, nil, false, true, false, DEVICE_A, {pending = nil})

    s.current = s.tasks
    while s.current ~= nil do
        if holding_or_waiting(s.current) then
            s.current = s.current.link
        else
            s.current_id = s.current.id
            s.current = run_task(s, s.current)
        end
    end
end
local function main()
    local s = make_scheduler()
    local r = 0
    while r < 10 do
        run_simulation(s)
        r = r + 1
    end
    print(s.queued .. " " .. s.holds)
end
main()
