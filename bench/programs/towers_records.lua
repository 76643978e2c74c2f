-- Towers of Hanoi with records: each pile is a linked list of disk records made
-- by a constructor, the game a record passed first; 20 disks, checking that no
-- disk lands on a smaller one; prints the moves and the disks on the target.
local function make_disk(size, next)
    return {size = size, next = next}
end
local function towers_push(towers, pile, disk)
    local top = towers.piles[pile]
    if top ~= nil and disk.size >= top.size then
        print("cannot put a larger disk on a smaller one")
    end
    disk.next = top
    towers.piles[pile] = disk
end
local function towers_pop(towers, pile)
    local top = towers.piles[pile]
    towers.piles[pile] = top.next
    top.next = nil
    return top
end
local function make_towers(disks)
    local towers = {piles = {}, moves = 0}
    local size = disks
    while size > 0 do
        towers_push(towers, 1, make_disk(size, nil))
        size = size - 1
    end
    return towers
end
local function towers_move_top(towers, source, to)
    towers_push(towers, to, towers_pop(towers, source))
    towers.moves = towers.moves + 1
end
local function towers_move(towers, source, to, disks)
    if disks == 1 then
        towers_move_top(towers, source, to)
        return nil
    end
    local other = 6 - source - to
    towers_move(towers, source, other, disks - 1)
    towers_move_top(towers, source, to)
    towers_move(towers, other, to, disks - 1)
end
local function pile_length(disk)
    if disk == nil then return 0 end
    return 1 + pile_length(disk.next)
end
local function main()
    local towers = make_towers(20)
    towers_move(towers, 1, 2, 20)
    print(towers.moves, pile_length(towers.piles[2]))
end
main()
