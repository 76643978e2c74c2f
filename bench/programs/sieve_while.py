# Sieve of Eratosthenes with while loops only: the primes below 8000, the flags
# cleared for each run and struck out from the square of each prime; 250 runs.
def sieve(flags, size):
    i = 0
    while i < size:
        flags[i] = True
        i += 1
    count = 0
    i = 2
    while i < size:
        if flags[i]:
            count += 1
            k = i * i
            while k < size:
                flags[k] = False
                k += i
        i += 1
    return count

def main():
    size = 8000
    flags = []
    n = 0
    while n < size:
        flags.append(False)
        n += 1
    total = 0
    run = 0
    while run < 250:
        total += sieve(flags, size)
        run += 1
    print(total)

main()
