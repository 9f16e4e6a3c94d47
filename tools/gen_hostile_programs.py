#!/usr/bin/env python3
"""Write the inputs that measure the compiler's cost on hostile programs.

    gen_hostile_programs.py OUTDIR

Into OUTDIR:
  nested24.zel, nested28.zel, nested40.zel   structure types that each hold
      the previous one twice, and one variable of the last (its size is
      2^(levels+1) words, which static data refuses);
  nested40.zelqx                             the same in the second dialect;
  long_line.zel                              one G-code line of 300000 words;
  g36_lines.zelqx                            20000 G36 lines (about 1.5 MB);
  blocks.zel                                 100000 plain blocks (lines and
      arcs with feeds), to be compiled as ZEL and with lang=zelqx;
  calls8000.zel, calls16000.zel, calls32000.zel
                                             x := f(f(...f(0)...)) with a user
      function f(a) = a + 1 nested that many levels, printing x (the level
      count); to be compiled as ZEL and with lang=zelqx;
  methods8000.zel, methods16000.zel, methods32000.zel
                                             the same through a method,
      o.f(o.f(...o.f(0)...)).

Measure with: /usr/bin/time -f '%M KB %e s' zel nif=null file=OUTDIR/<file>
"""

import os
import sys


def nested(levels):
    lines = ["{", "TYPE", "  t0 : STRUCT a : LREAL; b : LREAL; END_STRUCT;"]
    lines += [f"  t{i} : STRUCT a : t{i - 1}; b : t{i - 1}; END_STRUCT;" for i in range(1, levels + 1)]
    lines += ["END_TYPE", f"VAR x : t{levels}; END_VAR", "}", "G1 X1 F100", "M30", ""]
    return "\n".join(lines)


def long_line(words):
    return "G1 F100" + "".join(f" X{i % 100}" for i in range(words)) + "\nM30\n"


def g36_lines(count):
    head = """{
VAR done : INT; END_VAR
FUNCTION dalvorn_g36 : INT
    VAR_EXTERNAL done : INT; END_VAR
    VAR_INPUT kind, depth, sx, sy, sz, length, angle, width, r7, r8, r9, r10, r11 : LREAL; END_VAR
    done := done + 1;
    dalvorn_g36 := done;
END_FUNCTION
}
"""
    line = "G36 P1 1 P2 3 P3 X10 Y10 Z0 P4 40 P5 A0 P6 B6 P7 0 P8 0 P9 0 P10 0 P11 0\n"
    return head + line * count + "M30\n"


def blocks(count):
    # The cycle of bench/null_run.cpp: two half circles and two lines.
    out = ["G90 G17 G1 X10 Y0 F1000"]
    for i in range(1, count):
        out.append(["G1 Y0 F%d" % (1200 + i % 300), "G2 X20 Y0 I5 J0", "G1 Y10 F%d" % (1000 + i % 500),
                    "G3 X10 Y10 I-5 J0"][i % 4])
    return "\n".join(out) + "\n"


def nested_calls(levels, method):
    # Each call stamps its location on all of its code, the calls nested
    # in its argument included.
    if method:
        head = ("CLASS c METHOD PUBLIC f : LREAL VAR_INPUT a : LREAL; END_VAR f := a + 1; END_METHOD END_CLASS\n"
                "VAR o : c; x : LREAL; END_VAR\n")
        call = "o.f("
    else:
        head = ("FUNCTION f : LREAL VAR_INPUT a : LREAL; END_VAR f := a + 1; END_FUNCTION\n"
                "VAR x : LREAL; END_VAR\n")
        call = "f("
    return "{\n" + head + "x := " + call * levels + "0" + ")" * levels + ";\nprint(x, '$N');\n}\nM30\n"


def main():
    if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    files = {f"nested{n}.zel": nested(n) for n in (24, 28, 40)}
    files["nested40.zelqx"] = nested(40)
    files["long_line.zel"] = long_line(300000)
    files["g36_lines.zelqx"] = g36_lines(20000)
    files["blocks.zel"] = blocks(100000)
    for n in (8000, 16000, 32000):
        files[f"calls{n}.zel"] = nested_calls(n, False)
        files[f"methods{n}.zel"] = nested_calls(n, True)
    for name, text in files.items():
        with open(os.path.join(outdir, name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
