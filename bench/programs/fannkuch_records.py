# Fannkuch-redux with a record: a constructor makes the state (the permutation,
# its rotation counters and the running results) and functions taking it first
# flip and advance; n = 9 prints the checksum and the largest count (8629 30).
class Fannkuch:
    def __init__(self, n):
        perm = []
        perm1 = []
        count = []
        i = 0
        while i < n:
            perm.append(0)
            perm1.append(i)
            count.append(0)
            i = i + 1
        self.n = n
        self.perm = perm
        self.perm1 = perm1
        self.count = count
        self.r = n
        self.checksum = 0
        self.max_flips = 0
        self.permutation = 0

def fannkuch_flips(f):
    perm = f.perm
    perm1 = f.perm1
    i = 0
    while i < f.n:
        perm[i] = perm1[i]
        i = i + 1
    flips = 0
    k = perm[0]
    while k != 0:
        lo = 0
        hi = k
        while lo < hi:
            t = perm[lo]
            perm[lo] = perm[hi]
            perm[hi] = t
            lo = lo + 1
            hi = hi - 1
        flips = flips + 1
        k = perm[0]
    return flips

def fannkuch_advance(f):
    perm1 = f.perm1
    count = f.count
    while True:
        if f.r == f.n:
            return False
        r = f.r
        first = perm1[0]
        i = 0
        while i < r:
            perm1[i] = perm1[i + 1]
            i = i + 1
        perm1[r] = first
        count[r] = count[r] - 1
        if count[r] > 0:
            break
        f.r = r + 1
    f.permutation = f.permutation + 1
    return True

def fannkuch_run(f):
    while True:
        while f.r != 1:
            f.count[f.r - 1] = f.r
            f.r = f.r - 1
        flips = fannkuch_flips(f)
        if flips > f.max_flips:
            f.max_flips = flips
        if f.permutation % 2 == 0:
            f.checksum = f.checksum + flips
        else:
            f.checksum = f.checksum - flips
        if not fannkuch_advance(f):
            return None

def main():
    f = Fannkuch(9)
    fannkuch_run(f)
    print(f.checksum, f.max_flips)

main()
