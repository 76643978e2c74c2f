# Linked lists whose nodes are two-element lists, [value, next]: the
# Takeuchi-like tail function over them, 300 times; each result has 10 nodes.
def make_list(length):
    lst = None
    i = 1
    while i <= length:
        lst = [i, lst]
        i += 1
    return lst

def list_length(x):
    n = 0
    node = x
    while node is not None:
        n += 1
        node = node[1]
    return n

def is_shorter_than(x, y):
    x_tail = x
    y_tail = y
    while y_tail is not None:
        if x_tail is None:
            return True
        x_tail = x_tail[1]
        y_tail = y_tail[1]
    return False

def tail(x, y, z):
    if is_shorter_than(y, x):
        return tail(tail(x[1], y, z), tail(y[1], z, x), tail(z[1], x, y))
    return z

def main():
    total = 0
    run = 0
    while run < 300:
        total += list_length(tail(make_list(15), make_list(10), make_list(6)))
        run += 1
    print(total)

main()
