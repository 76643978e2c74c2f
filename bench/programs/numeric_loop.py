# A numeric loop: integer and float arithmetic over three million iterations.

def main():
    total = 0
    x = 0.0
    i = 0
    while i < 3000000:
        total = total + i % 7 * 3
        x = x + 0.5
        i += 1
    print(total, int(x))

main()
