# Writes the frame workloads' CSVs. "table ROWS OUT.csv": ROWS rows of 12 columns (Ints,
# Floats with missing cells, quoted Strings with commas, Bools), about 82 bytes a row.
# "wide OUT.csv": 10,000 rows of 500 Float columns.
import random
import sys

random.seed(11)
CITIES = ["Oslo", "Lima", "Pune", "Kobe", "Nice", "Graz", "Cork", "Bari"]
NAMES = ["Smith, J", "Ng, A", "Okafor, C", "Berg, L", "Rossi, M", "Sato, K"]


def table(rows, path):
    with open(path, "w") as out:
        out.write("id,qty,price,score,ratio,temp,name,city,flag,active,code,note\n")
        lines = []
        for i in range(rows):
            score = "" if i % 20 == 0 else "%.4f" % random.uniform(0, 100)
            temp = "" if i % 33 == 0 else repr(random.gauss(15, 8))
            lines.append('%d,%d,%.2f,%s,%.6f,%s,"%s",%s,%s,%s,%d,"n%d, x"\n' % (
                i, random.randrange(1000), random.uniform(1, 10000), score, random.random(), temp,
                random.choice(NAMES), random.choice(CITIES), random.choice(("true", "false")),
                random.choice(("true", "false")), random.randrange(-50000, 50000),
                random.randrange(1000)))
            if len(lines) == 10000:
                out.write("".join(lines))
                lines = []
        out.write("".join(lines))


def wide(path):
    with open(path, "w") as out:
        out.write(",".join("c%d" % c for c in range(500)) + "\n")
        for _ in range(10000):
            out.write(",".join("%.5f" % random.uniform(-100, 100) for _ in range(500)) + "\n")


if sys.argv[1] == "table":
    table(int(sys.argv[2]), sys.argv[3])
else:
    wide(sys.argv[2])
