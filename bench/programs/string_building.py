# String building: appending short pieces to one String, and joining an Array of pieces.

def main():
    s = ''
    pieces = []
    for i in range(300000):
        piece = str(i % 10) + ','
        s += piece
        pieces.append(piece)
    joined = ''.join(pieces)
    print(len(s), len(joined), str(s == joined).lower())

main()
