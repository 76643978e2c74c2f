-- Towers of Hanoi: 20 disks moved between three pegs held as arrays, checking
-- that no disk ever lands on a smaller one; prints the number of moves.
local function move_disk(pegs, from, to, counter)
    local source = pegs[from + 1]
    local disk = table.remove(source)
    local target = pegs[to + 1]
    if #target > 0 and target[#target] < disk then
        print("cannot put a larger disk on a smaller one")
    end
    target[#target + 1] = disk
    counter[1] = counter[1] + 1
end
local function move_disks(pegs, disks, from, to, counter)
    if disks == 1 then
        move_disk(pegs, from, to, counter)
        return nil
    end
    local other = 3 - from - to
    move_disks(pegs, disks - 1, from, other, counter)
    move_disk(pegs, from, to, counter)
    move_disks(pegs, disks - 1, other, to, counter)
end
local pegs = {{}, {}, {}}
local d = 20
while d > 0 do
    pegs[1][#pegs[1] + 1] = d
    d = d - 1
end
local counter = {0}
move_disks(pegs, 20, 0, 1, counter)
print(counter[1] .. " " .. #pegs[2])
