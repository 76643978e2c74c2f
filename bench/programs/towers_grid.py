# Towers of Hanoi on a list of three lists, each pile a stack of disk sizes
# moved with append and pop; 20 disks, checking that no disk lands on a smaller
# one; prints the moves and the disks on the target.
def move_top(piles, counter, source, to):
    disk = piles[source].pop()
    target = piles[to]
    if len(target) > 0 and target[-1] <= disk:
        print("cannot put a larger disk on a smaller one")
    target.append(disk)
    counter[0] += 1

def move_disks(piles, counter, source, to, disks):
    if disks == 1:
        move_top(piles, counter, source, to)
        return
    other = 3 - source - to
    move_disks(piles, counter, source, other, disks - 1)
    move_top(piles, counter, source, to)
    move_disks(piles, counter, other, to, disks - 1)

def main():
    disks = 20
    piles = [[], [], []]
    size = disks
    while size > 0:
        piles[0].append(size)
        size -= 1
    counter = [0]
    move_disks(piles, counter, 0, 1, disks)
    print(counter[0], len(piles[1]))

main()
