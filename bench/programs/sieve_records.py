# Sieve with a record: a constructor makes the sieve's record (its size and
# flags), a function taking it first counts the primes below 5000 (669),
# 300 times, all inside functions.
class Sieve:
    def __init__(self, size):
        flags = []
        i = 0
        while i < size:
            flags.append(True)
            i = i + 1
        self.size = size
        self.flags = flags
        self.count = 0

def sieve_run(sieve):
    flags = sieve.flags
    size = sieve.size
    i = 2
    while i < size:
        if flags[i]:
            sieve.count = sieve.count + 1
            k = i + i
            while k < size:
                flags[k] = False
                k = k + i
        i = i + 1
    return sieve.count

def main():
    total = 0
    r = 0
    while r < 300:
        total = total + sieve_run(Sieve(5000))
        r = r + 1
    print(total)

main()
