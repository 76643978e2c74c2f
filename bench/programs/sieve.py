# Sieve of Eratosthenes: the primes below 5000, counted 300 times (669 each).
def sieve(size):
    flags = []
    for i in range(size):
        flags.append(True)
    count = 0
    for i in range(2, size):
        if flags[i]:
            count += 1
            k = i + i
            while k < size:
                flags[k] = False
                k += i
    return count

def main():
    total = 0
    for r in range(300):
        total += sieve(5000)
    print(total)

main()
