# Towers of Hanoi with records: each pile is a linked list of disk records made
# by a constructor, the game a record passed first; 20 disks, checking that no
# disk lands on a smaller one; prints the moves and the disks on the target.
class Disk:
    def __init__(self, size, next):
        self.size = size
        self.next = next

class Towers:
    def __init__(self, disks):
        self.piles = [None, None, None]
        self.moves = 0
        size = disks
        while size > 0:
            towers_push(self, 0, Disk(size, None))
            size = size - 1

def towers_push(towers, pile, disk):
    top = towers.piles[pile]
    if top is not None and disk.size >= top.size:
        print("cannot put a larger disk on a smaller one")
    disk.next = top
    towers.piles[pile] = disk

def towers_pop(towers, pile):
    top = towers.piles[pile]
    towers.piles[pile] = top.next
    top.next = None
    return top

def towers_move_top(towers, source, to):
    towers_push(towers, to, towers_pop(towers, source))
    towers.moves = towers.moves + 1

def towers_move(towers, source, to, disks):
    if disks == 1:
        towers_move_top(towers, source, to)
        return None
    other = 3 - source - to
    towers_move(towers, source, other, disks - 1)
    towers_move_top(towers, source, to)
    towers_move(towers, other, to, disks - 1)

def pile_length(disk):
    if disk is None:
        return 0
    return 1 + pile_length(disk.next)

def main():
    towers = Towers(20)
    towers_move(towers, 0, 1, 20)
    print(towers.moves, pile_length(towers.piles[1]))

main()
