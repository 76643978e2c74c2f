# Fannkuch-redux with slices: each permutation of 1..8 (in the usual rotation
# order) copied by a slice, every prefix reversal a reversed slice joined to
# the rest, every rotation slices joined; three runs, prints the checksums' sum
# and the largest count of reversals (1616 and 22 a run).
def fannkuch(n):
    perm1 = list(range(n))
    count = [0] * n
    max_flips = 0
    checksum = 0
    permutation = 0
    r = n
    while True:
        while r != 1:
            count[r - 1] = r
            r -= 1
        perm = perm1[0:n]
        flips = 0
        k = perm[0]
        while k != 0:
            perm = perm[k::-1] + perm[k + 1:]
            flips += 1
            k = perm[0]
        if flips > max_flips:
            max_flips = flips
        if permutation % 2 == 0:
            checksum += flips
        else:
            checksum -= flips
        # Next permutation: rotate the first r + 1 elements until a counter is left.
        while True:
            if r == n:
                return [checksum, max_flips]
            perm1 = perm1[1:r + 1] + [perm1[0]] + perm1[r + 1:]
            count[r] -= 1
            if count[r] > 0:
                break
            r += 1
        permutation += 1

def main():
    checksum = 0
    max_flips = 0
    for run in range(3):
        result = fannkuch(8)
        checksum += result[0]
        if result[1] > max_flips:
            max_flips = result[1]
    print(checksum, max_flips)

main()
