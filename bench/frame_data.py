# Writes the data-frame benchmark's CSV: about 20 MB of mixed Int, Float and
# String columns, with a few empty cells in "score". Usage: frame_data.py OUT.csv
import random
import sys

random.seed(7)
cities = ["Oslo", "Lima", "Pune", "Kobe", "Nice", "Graz", "Cork", "Bari"]
with open(sys.argv[1], "w") as out:
    out.write("id,price,name,qty,score,city\n")
    size, i = 0, 0
    while size < 20_000_000:
        score = "" if i % 50 == 0 else "%.3f" % random.uniform(0, 100)
        line = "%d,%.2f,item%d,%d,%s,%s\n" % (
            i, random.uniform(1, 10000), random.randrange(100000), random.randrange(1000), score,
            random.choice(cities))
        out.write(line)
        size += len(line)
        i += 1
