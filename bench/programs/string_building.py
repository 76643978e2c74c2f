# String building: appending short pieces one at a time, then splitting the result.

def main():
    s = ''
    for i in range(300000):
        s += str(i % 10) + ','
    parts = s.split(',')
    print(len(s), len(parts))

main()
