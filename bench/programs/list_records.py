# Linked records built by a constructor: the Takeuchi-like tail function over
# lists of nodes, all inside functions, 300 times; each result has 10 nodes.
class Node:
    def __init__(self, val, next):
        self.val = val
        self.next = next

def make_list(length):
    if length == 0:
        return None
    return Node(length, make_list(length - 1))

def list_length(node):
    if node is None:
        return 0
    return 1 + list_length(node.next)

def is_shorter_than(x, y):
    x_tail = x
    y_tail = y
    while y_tail is not None:
        if x_tail is None:
            return True
        x_tail = x_tail.next
        y_tail = y_tail.next
    return False

def tail(x, y, z):
    if is_shorter_than(y, x):
        return tail(tail(x.next, y, z), tail(y.next, z, x), tail(z.next, x, y))
    return z

def main():
    total = 0
    r = 0
    while r < 300:
        total = total + list_length(tail(make_list(15), make_list(10), make_list(6)))
        r = r + 1
    print(total)

main()
