#!/usr/bin/env python3
"""Write a part program the way a CAM system does: numbered blocks of lines
and arcs (I/J centres), feeds, comments.

    gen_cam_program.py BLOCKS [OUT]

Offset passes of rounded rectangles, alternately counter-clockwise (G3) and
clockwise (G2), each pass a little deeper, with a facing zigzag of lines
between passes. Every arc ends exactly on its circle (coordinates to three
decimals), so strict interpreters accept the arcs too. The program has
exactly BLOCKS lines, the last one M30; it goes to OUT or standard output.
"""

import sys


def fmt(v):
    s = f"{v:.3f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


class Writer:
    def __init__(self, limit, out):
        self.limit = limit - 1  # the last block is M30
        self.count = 0
        self.out = out

    def full(self):
        return self.count >= self.limit

    def block(self, text, comment=None):
        if self.full():
            return
        self.count += 1
        line = f"N{self.count * 10} {text}"
        if comment:
            line += f" ({comment})"
        self.out.write(line + "\n")

    def end(self):
        self.count += 1
        self.out.write(f"N{self.count * 10} M30\n")


def loop(w, cx, cy, a, b, r, feed, ccw):
    """One rounded rectangle with half sizes a, b and corner radius r."""
    x0, x1, y0, y1 = cx - a, cx + a, cy - b, cy + b
    w.block(f"G1 X{fmt(cx)} Y{fmt(y0)} F{feed}")
    if ccw:
        w.block(f"X{fmt(x1 - r)}")
        w.block(f"G3 X{fmt(x1)} Y{fmt(y0 + r)} I0 J{fmt(r)}")
        w.block(f"G1 Y{fmt(y1 - r)}")
        w.block(f"G3 X{fmt(x1 - r)} Y{fmt(y1)} I{fmt(-r)} J0")
        w.block(f"G1 X{fmt(x0 + r)}")
        w.block(f"G3 X{fmt(x0)} Y{fmt(y1 - r)} I0 J{fmt(-r)}")
        w.block(f"G1 Y{fmt(y0 + r)}")
        w.block(f"G3 X{fmt(x0 + r)} Y{fmt(y0)} I{fmt(r)} J0")
    else:
        w.block(f"X{fmt(x0 + r)}")
        w.block(f"G2 X{fmt(x0)} Y{fmt(y0 + r)} I0 J{fmt(r)}")
        w.block(f"G1 Y{fmt(y1 - r)}")
        w.block(f"G2 X{fmt(x0 + r)} Y{fmt(y1)} I{fmt(r)} J0")
        w.block(f"G1 X{fmt(x1 - r)}")
        w.block(f"G2 X{fmt(x1)} Y{fmt(y1 - r)} I0 J{fmt(-r)}")
        w.block(f"G1 Y{fmt(y0 + r)}")
        w.block(f"G2 X{fmt(x1 - r)} Y{fmt(y0)} I{fmt(-r)} J0")
    w.block(f"G1 X{fmt(cx)}")


def zigzag(w, cx, cy, a, b, step, feed):
    """Facing lines across the rectangle, one row per step."""
    y = cy - b
    row = 0
    w.block(f"G1 X{fmt(cx - a)} Y{fmt(y)} F{feed}", "facing")
    while y < cy + b and not w.full():
        x = cx + a if row % 2 == 0 else cx - a
        w.block(f"X{fmt(x)}")
        y = round(y + step, 3)
        w.block(f"Y{fmt(y)}")
        row += 1


def generate(blocks, out):
    w = Writer(blocks, out)
    w.out.write(f"(CAM program: {blocks} blocks)\n")
    w.count = 1
    w.block("G90 G17 G0 X0 Y0 Z5", "setup")
    part = 0
    while not w.full():
        cx = 40.0 * (part % 5)
        cy = 30.0 * ((part // 5) % 4)
        w.block(f"G0 X{fmt(cx)} Y{fmt(cy)} Z2", f"part {part + 1}")
        depth = 0.0
        for pass_ in range(6):
            if w.full():
                break
            depth = round(depth - 0.35, 3)
            w.block(f"G1 Z{fmt(depth)} F{300 + 25 * pass_}", f"pass {pass_ + 1} depth {fmt(depth)}")
            a, b, r = 15.0, 10.0, 4.0
            k = 0
            while a > r + 1.0 and b > r + 1.0 and not w.full():
                loop(w, cx, cy, a, b, r, 1000 + 37 * ((part + pass_ + k) % 23), k % 2 == 0)
                a = round(a - 0.875, 3)
                b = round(b - 0.875, 3)
                r = round(r - 0.125, 3)
                k += 1
            zigzag(w, cx, cy, a, b, 0.625, 1400 + 11 * (part % 17))
        w.block("G0 Z5")
        part += 1
    w.end()


def main():
    if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return
    if len(sys.argv) not in (2, 3) or not sys.argv[1].isdigit():
        sys.exit(__doc__)
    blocks = int(sys.argv[1])
    if blocks < 3:
        sys.exit("BLOCKS must be at least 3")
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w") as out:
            generate(blocks, out)
    else:
        generate(blocks, sys.stdout)


if __name__ == "__main__":
    main()
