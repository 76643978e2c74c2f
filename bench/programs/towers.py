# Towers of Hanoi: 20 disks moved between three pegs held as arrays, checking
# that no disk ever lands on a smaller one; prints the number of moves.
def move_disk(pegs, frm, to, counter):
    disk = pegs[frm].pop()
    target = pegs[to]
    if len(target) > 0 and target[len(target) - 1] < disk:
        print("cannot put a larger disk on a smaller one")
    target.append(disk)
    counter[0] += 1

def move_disks(pegs, disks, frm, to, counter):
    if disks == 1:
        move_disk(pegs, frm, to, counter)
        return None
    other = 3 - frm - to
    move_disks(pegs, disks - 1, frm, other, counter)
    move_disk(pegs, frm, to, counter)
    move_disks(pegs, disks - 1, other, to, counter)

def main():
    pegs = [[], [], []]
    d = 20
    while d > 0:
        pegs[0].append(d)
        d -= 1
    counter = [0]
    move_disks(pegs, 20, 0, 1, counter)
    print(counter[0], len(pegs[1]))

main()
