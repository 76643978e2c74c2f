-- Towers of Hanoi on a table of three tables, each pile a stack of disk sizes
-- moved by its length; 20 disks, checking that no disk lands on a smaller one;
-- prints the moves and the disks on the target.
local function move_top(piles, counter, source, to)
    local pile = piles[source + 1]
    local disk = pile[#pile]
    pile[#pile] = nil
    local target = piles[to + 1]
    if #target > 0 and target[#target] <= disk then
        print("cannot put a larger disk on a smaller one")
    end
    target[#target + 1] = disk
    counter[1] = counter[1] + 1
end
local function move_disks(piles, counter, source, to, disks)
    if disks == 1 then
        move_top(piles, counter, source, to)
        return
    end
    local other = 3 - source - to
    move_disks(piles, counter, source, other, disks - 1)
    move_top(piles, counter, source, to)
    move_disks(piles, counter, other, to, disks - 1)
end
local disks = 20
local piles = {{}, {}, {}}
local size = disks
while size > 0 do
    piles[1][#piles[1] + 1] = size
    size = size - 1
end
local counter = {0}
move_disks(piles, counter, 0, 1, disks)
print(counter[1], #piles[2])
