-- Richards with objects of closures: the operating-system simulation of tasks,
-- packets and a scheduler (an idler, a worker, two handlers and two devices).
-- The scheduler is an object whose members are functions over its own locals (the
-- task list and table, the running task, the counters); each task's behaviour
-- is a function over its own state, called through the task. Ten fresh runs;
-- prints the packets queued and the holds counted in the last (23246 and 9297).
local IDLER, WORKER, HANDLER_A, HANDLER_B, DEVICE_A, DEVICE_B = 0, 1, 2, 3, 4, 5
local DEVICE_PACKET, WORK_PACKET = 0, 1
local DATA_SIZE = 4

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

-- A task control block; pending, waiting and holding are its state bits.
local function make_task(id, priority, queue, pending, waiting, holding, body)
    return {link = nil, id = id, priority = priority, input = queue, pending = pending,
            waiting = waiting, holding = holding, body = body}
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
local function run_task(t)
    local message = nil
    if t.pending and t.waiting and not t.holding then
        message = t.input
        t.input = message.link
        t.waiting = false
        t.holding = false
        t.pending = t.input ~= nil
    end
    return t.body(message)
end

local function make_scheduler()
    local table = {}
    local tasks, current = nil, nil
    local current_id, queued, holds = 0, 0, 0
    local s = {}
    s.add_task = function(t)
        t.link = tasks
        tasks = t
        table[t.id] = t
    end
    s.hold_self = function()
        holds = holds + 1
        current.holding = true
        return current.link
    end
    s.wait_task = function()
        current.waiting = true
        return current
    end
    s.release = function(id)
        local t = table[id]
        t.holding = false
        if t.priority > current.priority then return t end
        return current
    end
    s.queue_packet = function(p)
        local t = table[p.id]
        queued = queued + 1
        p.link = nil
        p.id = current_id
        return add_input(t, p, current)
    end
    s.schedule = function()
        current = tasks
        while current ~= nil do
            if holding_or_waiting(current) then
                current = current.link
            else
                current_id = current.id
                current = run_task(current)
            end
        end
    end
    s.queued = function() return queued end
    s.holds = function() return holds end
    return s
end

local function idler(s)
    local control, count = 1, 10000
    return function(work)
        count = count - 1
        if count == 0 then return s.hold_self() end
        if control % 2 == 0 then
            control = control // 2
            return s.release(DEVICE_A)
        end
        control = xor16((control - 1) // 2, 53256)
        return s.release(DEVICE_B)
    end
end
local function worker(s)
    local destination, count = HANDLER_A, 0
    return function(work)
        if work == nil then return s.wait_task() end
        if destination == HANDLER_A then destination = HANDLER_B else destination = HANDLER_A end
        work.id = destination
        work.datum = 0
        for i = 1, DATA_SIZE do
            count = count + 1
            if count > 26 then count = 1 end
            work.data[i] = 65 + count - 1
        end
        return s.queue_packet(work)
    end
end
local function handler(s)
    local work_in, device_in = nil, nil
    return function(work)
        if work ~= nil then
            if work.kind == WORK_PACKET then
                work_in = append_packet(work, work_in)
            else
                device_in = append_packet(work, device_in)
            end
        end
        if work_in ~= nil then
            local count = work_in.datum
            if count < DATA_SIZE then
                if device_in ~= nil then
                    local device_packet = device_in
                    device_in = device_packet.link
                    device_packet.datum = work_in.data[count + 1]
                    work_in.datum = count + 1
                    return s.queue_packet(device_packet)
                end
            else
                local work_packet = work_in
                work_in = work_packet.link
                return s.queue_packet(work_packet)
            end
        end
        return s.wait_task()
    end
end
local function device(s)
    local pending = nil
    return function(work)
        if work == nil then
            if pending == nil then return s.wait_task() end
            local p = pending
            pending = nil
            return s.queue_packet(p)
        end
        pending = work
        return s.hold_self()
    end
end

local function run_simulation()
    local s = make_scheduler()
    s.add_task(make_task(IDLER, 0, nil, false, false, false, idler(s)))
    local queue = packet(nil, WORKER, WORK_PACKET)
    queue = packet(queue, WORKER, WORK_PACKET)
    s.add_task(make_task(WORKER, 1000, queue, true, true, false, worker(s)))
    queue = packet(nil, DEVICE_A, DEVICE_PACKET)
    queue = packet(queue, DEVICE_A, DEVICE_PACKET)
    queue = packet(queue, DEVICE_A, DEVICE_PACKET)
    s.add_task(make_task(HANDLER_A, 2000, queue, true, true, false, handler(s)))
    queue = packet(nil, DEVICE_B, DEVICE_PACKET)
    queue = packet(queue, DEVICE_B, DEVICE_PACKET)
    queue = packet(queue, DEVICE_B, DEVICE_PACKET)
    s.add_task(make_task(HANDLER_B, 3000, queue, true, true, false, handler(s)))
    s.add_task(make_task(DEVICE_A, 4000, nil, false, true, false, device(s)))
    s.add_task(make_task(DEVICE_B, 5000, nil, false, true, false, device(s)))
    s.schedule()
    return s
end
local s = nil
for r = 1, 10 do s = run_simulation() end
print(s.queued(), s.holds())
