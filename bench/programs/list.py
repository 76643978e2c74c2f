# Linked lists: the Takeuchi-like tail function over lists of objects linked
# through `next`, 300 times; each result is a list of 10 nodes.
def make_list(length):
    if length == 0:
        return None
    return {"val": length, "next": make_list(length - 1)}

def list_length(x):
    n = 0
    node = x
    while node is not None:
        n += 1
        node = node["next"]
    return n

def is_shorter_than(x, y):
    x_tail = x
    y_tail = y
    while y_tail is not None:
        if x_tail is None:
            return True
        x_tail = x_tail["next"]
        y_tail = y_tail["next"]
    return False

def tail(x, y, z):
    if is_shorter_than(y, x):
        return tail(tail(x["next"], y, z), tail(y["next"], z, x), tail(z["next"], x, y))
    return z

def main():
    total = 0
    for r in range(300):
        total += list_length(tail(make_list(15), make_list(10), make_list(6)))
    print(total)

main()
