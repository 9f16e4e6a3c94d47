#!/usr/bin/env python3
"""Write programs that give the interpreter the numbers at the edges of
64-bit floats and integers, for tools/number_sweep.py to run.

    gen_number_sweep.py [--all] OUTDIR

Every number that a program or a run file can give: G-code words (the axes,
the arc words, the radius, the feed, the dwell, the programmable offsets),
under each length unit; the real arguments of the NC natives; literals of
the numeric, time and date types; the date and time joins; run files with
the G-code words. The values: the largest finite double and its negative,
1E308, 1E-308, the subnormals 4.9E-324 and 2.2E-308, +0 and -0, 1E200 and
1E-200 (whose products over- or underflow only together) and the integers
around 2^63 and 2^64. Further programs combine finite values that overflow
only together (offsets, incremental moves, transformations and their
stack) or that the stages after the G-code processor turn into new points
(compensation, parallel path, line merging, smoothing, exact stop, arcs);
take curved elements (arcs in the three planes, helices, movecircle3d,
movebezier3, movebezier5) at sizes from 1e2 to 1.7e308 through collision
elimination, the parallel path, compensation and smoothing; give the words
that reach the kernel as 32 bits (H, T, the M number, the tool number, and
D, G and N) the values at the ends of 32 bits; let the kernel write zero
offsets, tool data and R-parameters; and run paths that fit and joins and
inverses at huge magnitudes.

Into OUTDIR: one file per program (NAME.zel, with NAME.nc beside it for a
run file) and cases.json, a list of cases:
  name     the program's file name without .zel;
  group    the family (word, int, runfile, native, combo, literal, join,
           curve, kint, kwrite, fit);
  expect   "run": its values fit, it must run to its end and print out;
           "refuse": it can not hold a value and must stop at one of
           lines; "either": a value at the edge that it may take (and
           then print out) or refuse at one of lines;
  lines    where a refusal may be located: "FILE:LINE" entries, the block
           that gives the value and the blocks that combine it;
  out      the exact standard output of a run to the end;
  twin     for a run file, the compiled program with the same blocks,
           whose kernel records the run file must give;
  like     the same program at size 1e2, whose kinds of kernel records
           this one must give;
  fields   [record type, field, values]: the field of the kernel's
           records of that type, in order, in a run to the end;
  count    the number of kernel records of a run to the end;
  modes    the runs (default null, html and nc2l);
  kernel   [control line, answer]: what the kernel peer writes once zel
           serves its requests (the program waits for it), and the start
           of the answer it must get;
  subset   true for the programs of the quick run.
Without --all only the subset is written.
"""

import datetime
import json
import math
import os
import re
import struct
import sys

# The reals: largest finite, 1E308, the smallest normal and the subnormals,
# the signed zeros, and a pair whose products leave the range.
REALS = ["1.7976931348623157E308", "-1.7976931348623157E308", "1E308", "-1E308", "1E-308", "-1E-308",
         "4.9E-324", "-4.9E-324", "2.2E-308", "0", "-0", "1E200", "1E-200"]
# Integer literals around 2^63 and 2^64; the last one does not fit 64 bits.
INTEGERS = ["9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
            "18446744073709551615", "18446744073709551616"]
# The values tried for every real argument of the natives.
NATIVE_VALUES = ["1.7976931348623157E308", "-1.7976931348623157E308", "1.0E-308", "4.9E-324", "-0.0", "1.0E200",
                 "1.0E-200"]

HEAD = "G90 G17 G1 X0 Y0 Z0 F100"
FOLLOW = "G90 G1 X1 Y2 Z3"

# Blocks with one word at the value v, by family: the block and whether a
# following absolute move combines with it (offsets, incremental moves).
WORD_BLOCKS = [
    ("x", "G1 X{v}"), ("y", "G1 Y{v}"), ("z", "G1 Z{v}"), ("a", "G1 A{v}"), ("b", "G1 B{v}"),
    ("c", "G1 C{v}"), ("q1", "G1 Q1={v}"), ("f", "G1 X1 F{v}"), ("dwellx", "G4 X{v}"), ("dwellf", "G4 F{v}"),
    ("arci", "G2 X0 Y0 I{v} J0"), ("arcj", "G2 X0 Y0 I0 J{v}"), ("arck", "G18 G2 X0 Z0 I0 K{v}"),
    ("arcu", "G2 X1 Y0 U{v}"), ("g58", "G58 X{v} Y0 Z0"), ("g59", "G59 X0 Y{v} Z0"), ("g70", "G70 G1 X{v}"),
    ("g700", "G700 G1 X{v}"), ("g710", "G710 G1 X{v}"), ("g71", "G71 G1 X{v}"), ("inc", "G91 G1 X{v}"),
]
# The word blocks that integers and run files take.
INTEGER_WORDS = ["x", "y", "z", "f", "dwellx", "dwellf", "arci", "g58", "inc"]
RUNFILE_WORDS = ["x", "y", "z", "f", "dwellx", "dwellf", "arci", "g58", "inc"]

# Every native with a real argument, each argument with a value the call
# accepts; None marks an argument that is not a real.
NATIVES = [
    ("transrotx", [("angle", "30")]),
    ("transroty", [("angle", "30")]),
    ("transrotz", [("angle", "30")]),
    ("transrota", [("x", "0"), ("y", "0"), ("z", "1"), ("angle", "30")]),
    ("transscale", [("factor", "2")]),
    ("transscalexyz", [("x", "1"), ("y", "2"), ("z", "3")]),
    ("transscaleaxis", [(None, "1"), ("factor", "2")]),
    ("transtranslate", [("x", "1"), ("y", "2"), ("z", "3")]),
    ("movecircle3d", [("cx", "0"), ("cy", "0"), ("cz", "0"), ("nx", "0"), ("ny", "0"), ("nz", "1"),
                      ("angle", "90"), ("height", "0")]),
    ("centerpointcorrectionlimitset", [("limit", "0.5")]),
    ("smoothingset", [(None, "smoothingbezier5"), (None, "smoothingadaptive"), ("value", "0.1")]),
    ("dynoverrideset", [("value", "0.5")]),
    ("axisdynamicsset", [(None, "1"), ("acc", "1"), ("dec", "2"), ("jerk", "3")]),
    ("pathdynamicsset", [("acc", "1"), ("dec", "2"), ("jerk", "3")]),
    ("toolset", [(None, "1"), (None, "7"), (None, "tooltypemill"), ("length", "10"), ("radius", "2"),
                 ("lengthadd", "0.1"), ("radiusadd", "0.2"), ("offsetx", "1"), ("offsety", "2"),
                 ("offsetz", "3")]),
    ("toolparamset", [(None, "1"), (None, "3"), ("val", "2.5")]),
    ("workingplaneset", [("x", "1"), ("y", "0"), ("z", "0")]),
    ("zerooffsetshiftset", [(None, "54"), ("x", "1"), ("y", "2"), ("z", "3")]),
    ("trcset", [("nx", "0"), ("ny", "0"), ("nz", "1"), ("offset", "0.5"), ("approachradius", "1"),
                ("approachangle", "90"), ("departradius", "1"), ("departangle", "90"), (None, "-1")]),
    ("trcapproachdepartset", [("approachradius", "2"), ("approachangle", "90"), ("departradius", "3"),
                              ("departangle", "45")]),
    ("trcoffsetset", [("offset", "0.5")]),
    ("collisionelimination", [("nx", "0"), ("ny", "0"), ("nz", "1"), (None, "5")]),
    ("movebezier3", [("x", "20"), ("y", "0"), ("z", "0"), ("cx1", "12"), ("cy1", "5"), ("cz1", "0"),
                     ("cx2", "18"), ("cy2", "5"), ("cz2", "0")]),
    ("movebezier5", [("x", "20"), ("y", "0"), ("z", "0"), ("cx1", "11"), ("cy1", "3"), ("cz1", "0"),
                     ("cx2", "13"), ("cy2", "5"), ("cz2", "0"), ("cx3", "17"), ("cy3", "5"), ("cz3", "0"),
                     ("cx4", "19"), ("cy4", "3"), ("cz4", "0")]),
    ("transbspline", [("breakangle", "30"), ("breaklength", "2"), ("linemergediff", "0.5"),
                      ("linebreakangle", "20"), ("linebreaklength", "3"), ("mergediff", "0.25")]),
    ("autoaccuratestopset", [("angle", "90")]),
    ("historyreplay", [(None, "0"), ("x1", "0"), ("y1", "0"), ("z1", "0"), ("q11", "0"), ("q21", "0"),
                       ("q31", "0"), ("q41", "0"), ("q51", "0"), (None, "5"), ("x2", "1"), ("y2", "0"),
                       ("z2", "0"), ("q12", "0"), ("q22", "0"), ("q32", "0"), ("q42", "0"), ("q52", "0"),
                       (None, "TRUE")]),
]
# The settings that act only with further blocks: what follows their call.
NATIVE_AFTER = {
    "toolset": "G1 X10 Y0 F100 D1\nG41 G1 X20 Y10 Z5\nG1 X0 Y0",
    "trcset": "G1 X20 Y10 Z5\nG1 X0 Y20\nG1 X0 Y0",
    "collisionelimination": "G1 X20 Y10 Z5\nG1 X0 Y20\nG1 X0 Y0",
    "transbspline": "G1 X20 Y10 Z5\nG1 X0 Y20\nG1 X0 Y0",
    "autoaccuratestopset": "G1 X20 Y10 Z5\nG1 X0 Y20\nG1 X0 Y0",
}

# Finite values that overflow only together, and the stages after the
# G-code processor: (name, program lines, lines where a refusal may be,
# text the program prints itself or None); COMBO_EXPECT says which end
# each has. The first line of each is line 1.
COMBOS = [
    # Inverses: an unprogrammed axis never moves.
    ("inverse_tiny_xy", ["{ VAR x, y, z, a, b, c : LREAL; END_VAR transscalexyz(1.0E-200, 1.0E-200, 1.0E200); }",
                         "G1 X1 Y1 Z1 F100", "G1 X2",
                         "{ frameget(x => x, y => y, z => z, a => a, b => b, c => c); print(x, ' ', y, ' ', z, '$N'); }"],
     [1, 2, 3], "2.000000 1.000000 1.000000\n"),
    ("inverse_subnormal_det", ["{ VAR x, y, z, a, b, c : LREAL; END_VAR transscalexyz(1.0E-160, 1.0E-160, 1.0); }",
                               "G1 X1 Y1 Z0 F100", "G1 Z1", "G1 Z2", "G1 Z3", "G1 Z4", "G1 Z5",
                               "{ frameget(x => x, y => y, z => z, a => a, b => b, c => c); print(x = 1.0, ' ', y = 1.0, ' ', z, '$N'); }"],
     [1, 2, 3, 4, 5, 6, 7], "1 1 5.000000\n"),
    ("inverse_stack", ["{ VAR x, y, z, a, b, c : LREAL; END_VAR transscale(1.0E154); transscale(1.0E-154);",
                       "transrotz(30); transscalexyz(1.0E-100, 1.0E100, 1.0); }", "G1 X1 Y2 Z3 F100", "G1 X4",
                       "{ frameget(x => x, y => y, z => z, a => a, b => b, c => c); print(x, ' ', y, ' ', z, '$N'); }"],
     [1, 2, 3, 4], "4.000000 2.000000 3.000000\n"),
    ("inverse_rot_tiny", ["{ VAR x, y, z, a, b, c : LREAL; END_VAR transscale(1.0E-300); transrotz(45); }",
                          "G1 X1 Y1 Z1 F100", "G1 Z2",
                          "{ frameget(x => x, y => y, z => z, a => a, b => b, c => c); print(x, ' ', y, ' ', z, '$N'); }"],
     [1, 2, 3], "1.000000 1.000000 2.000000\n"),
    # Sums and products of finite values.
    ("sum_g58", [HEAD, "G58 X1.7E308 Y0 Z0", "G1 X1.7E308"], [2, 3], None),
    ("sum_g54_g58", [HEAD, "G54 G58 X1.7E308 Y0 Z0", "G1 X1.7E308"], [2, 3], None),
    ("sum_g59", [HEAD, "G58 X1.7E308 Y0 Z0", "G59 X1.7E308 Y0 Z0", "G1 X1"], [2, 3, 4], None),
    ("sum_zero_offset", [HEAD, "{ zerooffsetshiftset(54, 1.7E308, 0, 0); }", "G54 G1 X1.7E308"], [2, 3], None),
    ("sum_incremental", [HEAD, "G91 G1 X1.7E308", "G1 X1.7E308"], [2, 3], None),
    ("sum_incremental_arc", [HEAD, "G91 G1 X1.7E308", "G2 X0 Y0 I1.0E308 J0"], [2, 3], None),
    ("product_scale", [HEAD, "{ transscale(1.0E200); }", "G1 X1.0E200"], [2, 3], None),
    ("product_scale_tiny", [HEAD, "{ transscale(1.0E-200); }", "G1 X1.0E-200 Y1"], [2, 3], None),
    ("product_scale_twice", [HEAD, "{ transscale(1.0E200); transscale(1.0E200); }", "G1 X1"], [2, 3], None),
    ("product_scale_pop", [HEAD, "{ transscale(1.0E200); transscale(1.0E200); transpop(); transpop(); }",
                           "G1 X1"], [2, 3], None),
    ("sum_translate", [HEAD, "{ transtranslate(1.7E308, 0, 0); }", "G1 X1.7E308"], [2, 3], None),
    ("sum_translate_rotate", [HEAD, "{ transtranslate(1.7E308, 0, 0); transrotz(180); }", "G1 X1"], [2, 3], None),
    ("sum_rotate", [HEAD, "{ transrotz(45); }", "G1 X1.7E308 Y1.7E308"], [2, 3], None),
    ("sum_rotate_x", [HEAD, "{ transrotx(45); }", "G1 Y1.7E308 Z-1.7E308"], [2, 3], None),
    ("unit_inch", [HEAD, "{ unitlengthset(unitlengthinch); }", "G1 X1.0E307"], [2, 3], None),
    ("unit_nanometer_subnormal", [HEAD, "{ unitlengthset(unitlengthnanometer); }", "G1 X4.9E-324 Y1"], [2, 3],
     None),
    ("unit_velocity_huge", [HEAD, "{ unitvelocityset(unitlengthfoot, unittimesecond); }", "G1 X1 F1.0E306"],
     [2, 3], None),
    ("unit_velocity_tiny", [HEAD, "{ unitvelocityset(unitlengthnanometer, unittimehour); }", "G1 X1 F4.9E-324"],
     [2, 3], None),
    ("feed_subnormal", [HEAD, "G1 X1 F4.9E-324"], [2], None),
    ("feed_tiny", [HEAD, "G1 X1 F1.0E-308"], [2], None),
    ("dwell_subnormal", [HEAD, "G4 X4.9E-324"], [2], None),
    ("long_line", [HEAD, "G1 X-1.7E308", "G1 X1.7E308"], [2, 3], None),
    ("long_line_xy", [HEAD, "G1 X-1.7E308 Y-1.7E308", "G1 X1.7E308 Y1.7E308"], [2, 3], None),
    ("tiny_lines", [HEAD, "G1 X4.9E-324", "G1 Y4.9E-324", "G1 X-4.9E-324 Y0"], [2, 3, 4], None),
    # Arcs whose radius fits though their chord or diameter does not.
    ("arc_radius_1e308", ["G90 G17 G1 X0 Y0 F100", "G2 X0 Y0 I1.0E308 J0"], [2], None),
    ("arc_half_huge", [HEAD, "G1 X-1.7E308", "G2 X1.7E308 Y0 I1.7E308 J0"], [2, 3], None),
    ("arc_quarter_huge", [HEAD, "G1 X1.0E308", "G3 X0 Y1.0E308 I-1.0E308 J0"], [2, 3], None),
    ("arc_radius_word_huge", [HEAD, "G2 X1.0E308 Y0 U1.7E308"], [2], None),
    ("arc_tiny", [HEAD, "G2 X0 Y0 I4.9E-324 J0"], [2], None),
    ("arc_tiny_radius_word", [HEAD, "G2 X1.0E-308 Y0 U1.0E-308"], [2], None),
    ("helix_huge", [HEAD, "G2 X0 Y0 Z1.7E308 I1 J0"], [2], None),
    ("circle3d_huge", [HEAD, "{ movecircle3d(1.0E308, 0, 0, 0, 0, 1, 180, 0); }"], [2], None),
    ("circle3d_height_huge", [HEAD, "G1 Z-1.7E308", "{ movecircle3d(1, 0, 0, 0, 0, 1, 90, 1.7E308); }"], [2, 3],
     None),
    ("bezier3_huge", [HEAD, "{ movebezier3(1.7E308, 0, 0, -1.7E308, 1.7E308, 0, 1.7E308, -1.7E308, 0); }"], [2],
     None),
    ("bezier5_huge", [HEAD, "{ movebezier5(0, 0, 0, 1.7E308, 0, 0, 1.7E308, 1.7E308, 0, -1.7E308, 1.7E308, 0, "
                            "-1.7E308, -1.7E308, 0); }"], [2], None),
    # The stages after the G-code processor.
    ("smoothing_huge", ["{ transbspline(30, 2, 0.5, 20, 3, 0.25); }", "G1 X1.0E308 Y0 F100", "G1 X1.7E308 Y0",
                        "G1 X1.7E308 Y1"], [1, 2, 3, 4], None),
    ("smoothing_corner_huge", ["{ transbspline(30, 2, 0.5, 20, 3, 0.25); }", "G1 X0 Y0 F100",
                               "G1 X1.7E308 Y0", "G1 X1.7E308 Y1.7E308", "G1 X0 Y1.7E308"], [1, 2, 3, 4, 5], None),
    ("smoothing_tiny", ["{ transbspline(30, 2, 0.5, 20, 3, 0.25); }", "G1 X0 Y0 F100", "G1 X4.9E-324 Y0",
                        "G1 X4.9E-324 Y4.9E-324", "G1 X0 Y1.0E-308"], [1, 2, 3, 4, 5], None),
    ("linemerge_huge", ["{ transbspline(30, 2, 1.0E300, 20, 1.0E300, 0.25); }", "G1 X0 Y0 F100",
                        "G1 X1.0E308 Y1", "G1 X1.7E308 Y0", "G1 X-1.7E308 Y1"], [1, 2, 3, 4, 5], None),
    ("accurate_stop_huge", ["{ autoaccuratestopset(10); }", "G1 X0 Y0 F100", "G1 X-1.7E308 Y0",
                            "G1 X1.7E308 Y0", "G1 X1.7E308 Y1.7E308"], [1, 2, 3, 4, 5], None),
    ("trc_radius_huge", ["{ toolset(1, 1, tooltypemill, 10, 1.0E307, 0, 0, 0, 0, 0); }", "G1 X0 Y0 F100 D1",
                         "G41 G1 X10", "G1 Y10"], [1, 2, 3, 4], None),
    ("trc_radius_add_huge", ["{ toolset(1, 1, tooltypemill, 10, 1.7E308, 0, 1.7E308, 0, 0, 0); }",
                             "G1 X0 Y0 F100 D1", "G41 G1 X10", "G1 Y10"], [1, 2, 3, 4], None),
    ("trc_coordinates_huge", ["{ toolset(1, 1, tooltypemill, 10, 2, 0, 0, 0, 0, 0); }", "G1 X0 Y0 F100 D1",
                              "G42 G1 X1.7E308", "G1 Y1.7E308", "G1 X-1.7E308", "G40 G1 X0 Y0"],
     [1, 2, 3, 4, 5, 6], None),
    ("trc_tiny", ["{ toolset(1, 1, tooltypemill, 10, 4.9E-324, 0, 0, 0, 0, 0); }", "G1 X0 Y0 F100 D1",
                  "G41 G1 X10", "G1 Y10", "G40 G1 X0 Y0"], [1, 2, 3, 4, 5], None),
    ("trc_tool_length_huge", ["{ toolset(1, 1, tooltypemill, 1.7E308, 2, 1.7E308, 0, 0, 0, 1.7E308); }",
                              "G1 X0 Y0 Z1.7E308 F100 D1", "G1 X10"], [1, 2, 3], None),
    ("parallel_offset_huge", ["{ trcset(0, 0, 1, 1.0E200, 0, 0, 0, 0, -1); }", "G1 X10 Y0 F100", "G1 X10 Y10",
                              "G1 X0 Y10"], [1, 2, 3, 4], None),
    ("parallel_offset_closed", ["{ trcset(0, 0, 1, 1.0E200, 0, 0, 0, 0, -1); }", "G1 X10 Y0 F100",
                                "G1 X10 Y10", "G1 X0 Y10", "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, -1); }"],
     [1, 2, 3, 4, 5], None),
    ("parallel_coordinates_huge", ["{ trcset(0, 0, 1, 1, 0, 0, 0, 0, -1); }", "G1 X1.7E308 Y0 F100",
                                   "G1 X1.7E308 Y1.7E308", "G1 X-1.7E308 Y1.7E308",
                                   "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, -1); }"], [1, 2, 3, 4, 5], None),
    ("parallel_approach_huge", ["{ trcset(0, 0, 1, 1, 1.7E308, 90, 1.7E308, 90, -1); }", "G1 X10 Y0 F100",
                                "G1 X10 Y10", "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, -1); }"], [1, 2, 3, 4], None),
    ("parallel_normal_tiny", ["{ trcset(0, 0, 4.9E-324, 1, 0, 0, 0, 0, -1); }", "G1 X10 Y0 F100", "G1 X10 Y10",
                              "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, -1); }"], [1, 2, 3, 4], None),
    ("collision_huge", ["{ collisionelimination(0, 0, 1, 5); }", "G1 X1.7E308 Y0 F100", "G1 X1.7E308 Y1.7E308",
                        "G1 X-1.7E308 Y0", "{ collisioneliminationflush(); }"], [1, 2, 3, 4, 5], None),
    ("plane_tiny", ["{ workingplaneset(1.0E-200, 0, 0); }", "G1 X0 Y0 Z0 F100", "G2 X0 Y10 Z10 J5 K5"], [1, 2, 3],
     None),
    ("plane_subnormal", ["{ workingplaneset(0, 4.9E-324, 4.9E-324); }", "G1 X0 Y0 Z0 F100",
                         "G2 X10 Y0 Z10 I5 K5"], [1, 2, 3], None),
    ("rota_axis_tiny", ["{ transrota(1.0E-200, 0, 0, 30); }", "G1 X1 Y2 Z3 F100"], [1, 2], None),
    ("rota_axis_subnormal", ["{ transrota(0, 4.9E-324, 4.9E-324, 30); }", "G1 X1 Y2 Z3 F100"], [1, 2], None),
    ("circle3d_normal_tiny", [HEAD, "{ movecircle3d(1, 0, 0, 0, 0, 1.0E-200, 90, 0); }"], [2], None),
    ("collision_normal_tiny", ["{ collisionelimination(0, 0, 1.0E-200, 5); }", "G1 X20 Y10 F100",
                               "G1 X20 Y0", "G1 X10 Y10", "{ collisioneliminationflush(); }"], [1, 2, 3, 4, 5],
     None),
    ("history_replay_huge", ["{ historylimitset(10); }", "G1 X10 Y0 F100", "G1 X1.7E308",
                             "{ historyreplay(0, 1.7E308, 0, 0, 0, 0, 0, 0, 0, 5, -1.7E308, 0, 0, 0, 0, 0, 0, 0, "
                             "TRUE); }"], [1, 2, 3, 4], None),
    # Positions read back from the channel.
    ("frame_huge", ["{ VAR x, y, z, a, b, c, q1, q2, q3, q4, q5 : LREAL; END_VAR }", "G1 X1.7E308 Y-1.7E308 F100",
                    "{ frameget(x => x, y => y, z => z, a => a, b => b, c => c); qaxisget(q1 => q1, q2 => q2, q3 => q3, q4 => q4, q5 => q5); "
                    "print(x = 1.7E308, ' ', y = -1.7E308, ' ', q1, '$N'); }"], [2], "1 1 0.000000\n"),
    ("qaxis_huge", ["{ VAR q1, q2, q3, q4, q5 : LREAL; END_VAR }", "G1 X1 F100 Q1=1.7E308 Q2=-1.7E308",
                    "{ qaxisget(q1 => q1, q2 => q2, q3 => q3, q4 => q4, q5 => q5); print(q1 = 1.7E308, ' ', q2 = -1.7E308, '$N'); }"], [2],
     "1 1\n"),
]

# What each combination gives: "run" to its end (with the position the
# program reads back at its end, or the text it prints itself), "refuse" at
# the block that combines the values, or "either" where a value near the
# range may be taken or refused (a transformation that flattens or a
# vector of no length). The refusal's blocks replace those of COMBOS.
BACK = "G1 X0 Y0 Z0"  # a move back into the range's middle before the end
COMBO_EXPECT = {
    "inverse_tiny_xy": ("refuse", [2], None),  # an inverse that loses its entries
    "inverse_subnormal_det": ("refuse", [2], None),
    "inverse_stack": ("run", [], "printed"),
    "inverse_rot_tiny": ("refuse", [2], None),
    # A programmable offset acts only with a selected settable one.
    "sum_g58": ("run", [], BACK),
    "sum_g54_g58": ("refuse", [3], None),
    "sum_g59": ("run", [], BACK),
    "sum_zero_offset": ("refuse", [3], None),
    "sum_incremental": ("refuse", [3], None),
    "sum_incremental_arc": ("refuse", [3], None),
    "product_scale": ("refuse", [3], None),
    "product_scale_tiny": ("either", [2, 3], (0, 1, 0)),
    "product_scale_twice": ("refuse", [2, 3], None),
    "product_scale_pop": ("run", [], (1, 0, 0)),
    "sum_translate": ("refuse", [3], None),
    "sum_translate_rotate": ("run", [], BACK),
    "sum_rotate": ("refuse", [3], None),
    "sum_rotate_x": ("refuse", [3], None),
    "unit_inch": ("refuse", [3], None),
    "unit_nanometer_subnormal": ("run", [], (0, 1, 0)),
    "unit_velocity_huge": ("refuse", [3], None),
    "unit_velocity_tiny": ("refuse", [3], None),
    "feed_subnormal": ("refuse", [2], None),
    "feed_tiny": ("run", [], (1, 0, 0)),
    "dwell_subnormal": ("run", [], (0, 0, 0)),
    "long_line": ("run", [], BACK),
    "long_line_xy": ("run", [], BACK),
    "tiny_lines": ("run", [], BACK),
    "arc_radius_1e308": ("refuse", [2], None),  # the full circle reaches 2e308
    "arc_half_huge": ("run", [], BACK),
    "arc_quarter_huge": ("run", [], BACK),
    "arc_radius_word_huge": ("run", [], BACK),
    "arc_tiny": ("refuse", [2], None),  # the centre on the start
    "arc_tiny_radius_word": ("either", [2], (0, 0, 0)),
    "helix_huge": ("run", [], BACK),
    "circle3d_huge": ("refuse", [2], None),  # reaches 2e308
    "circle3d_height_huge": ("run", [], BACK),
    "bezier3_huge": ("run", [], BACK),
    "bezier5_huge": ("run", [], BACK),
    "smoothing_huge": ("run", [], BACK),
    "smoothing_corner_huge": ("run", [], BACK),
    "smoothing_tiny": ("run", [], BACK),
    "linemerge_huge": ("run", [], BACK),
    "accurate_stop_huge": ("run", [], BACK),
    "trc_radius_huge": ("run", [], "G40 " + BACK),
    "trc_radius_add_huge": ("refuse", [3], None),  # radius and addition sum beyond the range
    "trc_coordinates_huge": ("run", [], BACK),
    "trc_tiny": ("run", [], BACK),
    "trc_tool_length_huge": ("refuse", [2], None),  # length and addition sum beyond the range
    "parallel_offset_huge": ("run", [], "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, -1); }\n" + BACK),
    "parallel_offset_closed": ("run", [], BACK),
    "parallel_coordinates_huge": ("run", [], BACK),
    "parallel_approach_huge": ("either", [1, 2, 3, 4], BACK),
    "parallel_normal_tiny": ("either", [1, 2, 3, 4], BACK),
    "collision_huge": ("run", [], BACK),
    "plane_tiny": ("refuse", [1], None),  # a working plane of no length
    "plane_subnormal": ("refuse", [1], None),
    "rota_axis_tiny": ("either", [1, 2], (1, 2, 3)),
    "rota_axis_subnormal": ("either", [1, 2], (1, 2, 3)),
    "circle3d_normal_tiny": ("either", [2], BACK),
    "collision_normal_tiny": ("either", [1], BACK),
    "history_replay_huge": ("run", [], BACK),
    "frame_huge": ("run", [], "printed"),
    "qaxis_huge": ("run", [], "printed"),
}


def combo_case(name, lines, refusal, out):
    """The program, refusal lines, expectation and output of a combination."""
    expect, blocks, end = COMBO_EXPECT[name]
    if end == "printed":
        return lines, [], expect, out
    if end is None:
        return lines, blocks, expect, None
    if isinstance(end, tuple):
        return lines + [END], blocks, expect, end_out(*end)
    return lines + [end, END], blocks, expect, end_out(0, 0, 0)


# Literals: (name, type, literal, the printed text of a run that succeeds,
# REFUSE where the literal must be refused, None for any finite text).
REFUSE = "refuse"
LITERALS = [
    ("lint_max", "LINT", "9223372036854775807", "9223372036854775807"),
    ("lint_min", "LINT", "-9223372036854775808", "-9223372036854775808"),
    ("lint_past", "LINT", "9223372036854775808", REFUSE),
    ("lint_below", "LINT", "-9223372036854775809", REFUSE),
    ("lint_typed_max", "LINT", "LINT#9223372036854775807", "9223372036854775807"),
    ("lint_typed_past", "LINT", "LINT#9223372036854775808", REFUSE),
    ("lint_hex_past", "LINT", "16#8000000000000000", REFUSE),
    ("ulint_max", "ULINT", "18446744073709551615", "18446744073709551615"),
    ("ulint_past", "ULINT", "18446744073709551616", REFUSE),
    ("ulint_typed_max", "ULINT", "ULINT#18446744073709551615", "18446744073709551615"),
    ("ulint_typed_past", "ULINT", "ULINT#18446744073709551616", REFUSE),
    ("ulint_hex_max", "ULINT", "16#FFFFFFFFFFFFFFFF", "18446744073709551615"),
    ("ulint_hex_past", "ULINT", "16#10000000000000000", REFUSE),
    ("lreal_max", "LREAL", "1.7976931348623157E308", "%f" % 1.7976931348623157e308),
    ("lreal_past", "LREAL", "1.8E308", REFUSE),
    ("lreal_neg_past", "LREAL", "-1.8E308", REFUSE),
    ("lreal_typed_past", "LREAL", "LREAL#1.8E308", REFUSE),
    ("lreal_subnormal", "LREAL", "4.9E-324", "0.000000"),
    ("lreal_under", "LREAL", "1.0E-400", REFUSE),
    ("real_max", "REAL", "3.4028234E38", "%f" % struct.unpack("<f", struct.pack("<f", 3.4028234e38))[0]),
    ("real_past", "REAL", "3.5E38", REFUSE),
    ("real_typed_past", "REAL", "REAL#1.0E39", REFUSE),
    ("real_from_lreal_past", "REAL", "LREAL_TO_REAL(1.0E300)", None),
    ("ltime_max", "LTIME", "LTIME#106751d23h47m16s854ms775us807ns", "+9223372036.854775807"),
    ("ltime_past", "LTIME", "LTIME#106751d23h47m16s854ms775us808ns", REFUSE),
    ("ltime_neg_past", "LTIME", "LTIME#-106751d23h47m16s854ms775us809ns", REFUSE),
    ("time_ms_past", "TIME", "T#9223372036854776ms", REFUSE),
    ("date_first", "DATE", "D#1970-01-01", "1970-01-01 (+0)"),
    ("date_before", "DATE", "D#1969-12-31", REFUSE),
    ("date_far", "DATE", "D#40000-01-01", REFUSE),
    ("date_2262", "DATE", "D#2262-04-11", "2262-04-11 (+0)"),
    ("date_2263", "DATE", "D#2263-01-01", REFUSE),
    ("ldate_2263", "LDATE", "LDATE#2263-01-01", REFUSE),
    ("dt_last", "DT", "DT#2262-04-11-23:47:16.854775807", "2262-04-11-23:47:16.854775807"),
    ("dt_past", "DT", "DT#2262-04-11-23:47:16.854775808", REFUSE),
    ("tod_last", "TOD", "TOD#23:59:59.999999999", "23:59:59.999999999"),
    ("tod_25", "TOD", "TOD#25:00:00", "25:00:00.000000000"),
]

# The date and time joins, with the fields as integers.
MAX_NS = 2 ** 63 - 1


def join_expectation(kind, fields):
    """The text the join prints, or None when it must be refused."""
    if kind in ("concat_tod", "concat_ltod"):
        h, mi, s, ms = fields
        ns = ((h * 60 + mi) * 60 + s) * 10 ** 9 + ms * 10 ** 6
        if ns < 0 or ns > MAX_NS:
            return None
        seconds, nanos = divmod(ns, 10 ** 9)
        # Printing takes the seconds as a signed 32-bit number: hours beyond
        # about 596 523 wrap.
        seconds = (seconds + 2 ** 31) % 2 ** 32 - 2 ** 31
        hours, minutes = int(seconds / 3600), int(math.fmod(int(seconds / 60), 60))
        return "%02d:%02d:%02d.%09d" % (hours, minutes, int(math.fmod(seconds, 60)), nanos)
    year, month, day = fields[:3]
    h, mi, s, ms = (fields[3:] + [0, 0, 0, 0])[:4]
    if not 1970 <= year <= 65535 or not 1 <= month <= 12 or max(abs(v) for v in fields[2:6]) > 32767:
        return None
    if year > 9999:
        return None
    start = datetime.datetime(year, month, 1)
    at = start + datetime.timedelta(days=day - 1, hours=h, minutes=mi, seconds=s, milliseconds=ms)
    ns = (at - datetime.datetime(1970, 1, 1)) // datetime.timedelta(microseconds=1) * 1000
    if ns < 0 or ns > MAX_NS:
        return None
    if kind == "concat_date":
        return at.strftime("%Y-%m-%d") + " (+0)"
    return at.strftime("%Y-%m-%d-%H:%M:%S.") + "%09d" % (at.microsecond * 1000)


JOINS = [
    ("concat_date", [2024, 1, 1]), ("concat_date", [67560, 1, 1]), ("concat_date", [40000, 1, 1]),
    ("concat_date", [1969, 12, 31]), ("concat_date", [1970, 0, 1]), ("concat_date", [1970, 13, 1]),
    ("concat_date", [2024, 1, 32]), ("concat_date", [2024, 1, 65537]), ("concat_date", [2024, 1, 0]),
    ("concat_date", [2024, 1, -1]), ("concat_date", [2262, 4, 11]), ("concat_date", [2262, 4, 12]),
    ("concat_date", [65535, 12, 31]), ("concat_date", [65536, 1, 1]), ("concat_date", [-1, 1, 1]),
    ("concat_date", [2024, 65537, 1]), ("concat_date", [2024, -65535, 1]),
    ("concat_dt", [40000, 1, 1, 0, 0, 0, 0]), ("concat_dt", [2024, 1, 1, 65560, 0, 0, 0]),
    ("concat_dt", [2024, 1, 1, 0, 0, 0, 1000]), ("concat_dt", [2024, 1, 1, -1, 0, 0, 0]),
    ("concat_dt", [2262, 4, 11, 23, 47, 16, 855]), ("concat_dt", [1970, 1, 1, 0, 0, 0, -1]),
    ("concat_ldt", [2024, 1, 1, 0, 0, 65536, 0]), ("concat_ldt", [1969, 12, 31, 24, 0, 0, 0]),
    ("concat_tod", [24, 0, 0, 0]), ("concat_tod", [2562047, 47, 16, 854]),
    ("concat_tod", [2562048, 0, 0, 0]), ("concat_tod", [0, 0, 0, -1]),
    ("concat_ltod", [9223372036854775807, 0, 0, 0]),
]

SUBSET = {
    "word_x_1_7976931348623157E308", "word_x_4_9E-324", "word_g70_1E308", "word_inc_1_7976931348623157E308",
    "word_f_4_9E-324", "word_arci_1E308", "word_dwellx_-1_7976931348623157E308", "word_g58_1E308",
    "int_x_9223372036854775808", "int_y_18446744073709551616", "int_dwellx_9223372036854775807",
    "runfile_x_1E308", "runfile_y_18446744073709551615", "runfile_x_9223372036854775808",
    "runfile_z_-9223372036854775808", "runfile_dwellx_9223372036854775808", "runfile_x_18446744073709551616",
    "runfile_x_9223372036854775807",
    "native_transscale_factor_1_0E-200", "native_transrota_angle_1_7976931348623157E308",
    "native_movecircle3d_cx_1_7976931348623157E308", "native_toolset_radius_1_0E200",
    "native_trcset_offset_1_0E200", "native_transbspline_mergediff_4_9E-324", "native_workingplaneset_x_1_0E-200",
    "combo_inverse_tiny_xy", "combo_inverse_subnormal_det", "combo_sum_g58", "combo_sum_rotate",
    "combo_smoothing_huge", "combo_trc_radius_huge", "combo_parallel_offset_huge", "combo_arc_radius_1e308",
    "combo_feed_subnormal", "combo_arc_quarter_huge", "combo_plane_tiny", "combo_frame_huge",
    "literal_ulint_max", "literal_lint_past", "literal_lreal_past", "literal_date_far",
    "join_concat_date_67560_1_1", "join_concat_date_2024_1_32", "join_concat_dt_40000_1_1_0_0_0_0",
    "kint_h_literal_2147483647", "kint_t_literal_-2147483648", "kint_m_literal_2147483647",
    "kint_d_literal_-2147483648", "kint_g_literal_2147483647", "kint_s_variable_2147483647",
    "kint_n_runfile_-2147483648", "kint_toolnumber_-2147483648", "kint_mdesc_2147483647",
    "kwrite_offset_nan", "kwrite_offset_1_0E300", "kwrite_tool_entry_nan", "kwrite_r_nan",
    "kwrite_tool_number_3000000000", "fit_circle3d_sweep_1e-100", "fit_corner_join_1",
    "kint_h_literal_3000000000", "kint_t_literal_4294967295", "kint_h_literal_-2147483649",
    "kint_m_literal_4294967326", "kint_mdesc_3000000000", "combo_arc_half_huge", "fit_half_circle_1e308",
    "fit_circle3d_sweep_1e-200", "fit_corner_join_1e77", "fit_scales_far_apart", "fit_ill_conditioned_stack",
    "fit_corner_join_1e151", "native_trcset_approachangle_1_0E-308",
}




# The natives' real arguments: where a refusal may stand (the call, and the
# blocks that use the value) and whether the value fits. The blocks after
# the call are those of NATIVE_AFTER, from line 3 on.
TRANSFORMS = {"transrotx", "transroty", "transrotz", "transrota", "transscale", "transscalexyz", "transscaleaxis",
              "transtranslate"}
SCALES = {"transscale": ["factor"], "transscalexyz": ["x", "y", "z"], "transscaleaxis": ["factor"]}
# Settings that nothing after the call uses: every value is taken.
UNUSED = {"centerpointcorrectionlimitset", "trcapproachdepartset", "trcoffsetset", "toolparamset",
          "autoaccuratestopset", "dynoverrideset", "axisdynamicsset", "pathdynamicsset", "smoothingset"}


def tiny(x):
    return abs(x) <= 1e-6


def native_expect(native, param, v, after):
    """(expect, lines) of a native's argument at the value v."""
    x = float(v)
    count = 2 + after.count("\n") + 1
    using = list(range(3, count + 1))
    if native in SCALES and param in SCALES[native]:
        # A scale whose moves or inverse leave the range, or whose
        # determinant underflows to 0 (the inverse loses its entries), is
        # refused at the call or the first move; one whose determinant
        # overflows or is subnormal has an inverse that fits, which may be
        # taken.
        factors = {"transscale": [x, x, x], "transscaleaxis": [x, 1, 1],
                   "transscalexyz": [x if p == param else 1 + k for k, p in enumerate("xyz")]}[native]
        det = factors[0] * factors[1] * factors[2]
        if x == 0 or not fits(x * 20) or not fits(1 / x) or det == 0:
            return "refuse", [2, 3]
        return ("run" if fits(det) and abs(det) >= 2.2250738585072014e-308 else "either"), [2, 3]
    if native == "transrota" and param in ("x", "y", "z") and (param == "z") and tiny(x):
        return "either", [2, 3]  # an axis of (nearly) no length
    if native in TRANSFORMS:
        return "run", [2, 3]
    if native == "movecircle3d":
        if param in ("cx", "cy", "cz") and tiny(x):
            return "either", [2]  # a radius of (nearly) nothing
        if param == "nz" and tiny(x):
            return "either", [2]  # a normal of (nearly) no length
        return "run", [2]
    if native in ("movebezier3", "movebezier5"):
        return "run", [2]
    if native == "workingplaneset":
        return ("refuse" if param == "x" and tiny(x) else "run"), [2]
    if native == "zerooffsetshiftset":
        return ("run" if fits(x + 20) else "refuse"), [2, 3]
    if native == "toolset":
        if param in ("radius", "radiusadd"):
            return "run", [2, 4, 5]
        return "run", [2, 3]
    if native == "collisionelimination":
        return ("either" if param == "nz" and tiny(x) else "run"), [2] + using
    if native in ("trcset", "trcapproachdepartset") and param.startswith(("approach", "depart")) and x < 0:
        return "refuse", [2]  # an approach or depart arc of negative radius or sweep
    if native == "trcset":
        # An offset far larger than the contour, or approach and depart arcs
        # of a radius near the range, may leave no parallel path to take.
        if param in ("nx", "ny", "nz") and abs(x) > 1e100 or param not in ("approachangle", "departangle") and \
                abs(x) > 1e300:
            return "either", [2] + using
        return "run", [2] + using
    if native in UNUSED:
        return "run", [2]
    return "run", [2] + using


def native_out(native, param, v, after):
    """The position after the blocks that follow the call."""
    return end_out(0, 0, 5)


SUBSET_CURVES = {"plain": ("arc17", "bezier5"), "collision": ("arc18",), "parallel": ("helix",),
                 "compensation": ("arc17",), "smoothing": ("bezier3",)}
SUBSET.update({"curve_plain_arc17_1_0E200", "curve_plain_bezier5_1_0E200", "curve_plain_arc17_1_7E308",
               "curve_collision_arc18_1_0E13", "curve_compensation_arc17_1_0E13", "curve_parallel_arc17_1_0E151",
               "curve_collision_bezier3_9_0E307", "curve_parallel_arc18_1_0E13", "curve_compensation_arc17_1_7E308"})

def ident(value):
    return value.replace(".", "_").replace("+", "")


def real(x):
    """A real as a ZEL literal (1.0E13, 5.0E-1)."""
    text = repr(float(x))
    mantissa, _, exponent = text.partition("e")
    if "." not in mantissa:
        mantissa += ".0"
    return mantissa + ("E" + str(int(exponent)) if exponent else "")


def fits(x):
    return math.isfinite(x)


# The position read back at a program's end (frameget) and printed.
END = ("{ VAR ex, ey, ez, ea, eb, ec : LREAL; END_VAR frameget(x => ex, y => ey, z => ez, a => ea, b => eb, "
       "c => ec); print(ex, ' ', ey, ' ', ez, '$N'); }")


def end_out(x, y, z):
    return "%f %f %f\n" % (x, y, z)


FOLLOW_OUT = end_out(1, 2, 3)
INCH = 25.4


def word_expect(word, v):
    """Whether the word block at the value runs: "run", or "refuse" at its
    block."""
    x = float(v)
    if word in ("arci", "arcj", "arck"):
        # A full circle through the start: the centre must differ from the
        # start, and the circle reaches twice the radius.
        return "run" if 1e-6 < abs(x) and fits(2 * x) else "refuse"
    if word == "arcu":
        # The chord is 1: a radius of at least 0.5; a negative one takes the
        # larger arc, which reaches twice the radius.
        return "run" if abs(x) >= 0.5 and (x > 0 or fits(2 * x)) else "refuse"
    if word in ("g70", "g700"):
        return "run" if fits(x * INCH) else "refuse"
    if word == "f":
        # mm/min: the kernel needs a feed above 0 (marked: only nc2l refuses).
        return "run" if x / 60 > 0 else "refuse"
    return "run"


# The kernel's 32-bit words: the values at their ends, and values that a
# wrap or a cut to 32 bits would turn into valid ones (M30, D1, G1).
BOUNDS = [-2147483649, -2147483648, 2147483647, 2147483648, 3000000000, 4294967295, 4294967296]
WRAPS = {"m": [4294967326], "d": [4294967297], "g": [4294967297, -4294967295], "n": [4294967297]}
KERNEL_WORDS = ["h", "t", "m", "d", "s", "n", "g"]


def u32(v):
    return str(v % 2 ** 32)


def fits32(v):
    return -2 ** 31 <= v < 2 ** 32


# The element sizes and the curved elements from their lead-in point: (name,
# lead-in block, element, the block after it) at size s.
SIZES = ["1.0E2", "1.0E4", "1.0E8", "1.0E13", "1.0E77", "1.0E151", "1.0E200", "1.0E307", "9.0E307", "1.7E308"]
SUBSET_SIZES = {"1.0E2", "1.0E4"}


def curve_blocks(kind, s, in_plane=False):
    r = real
    h = s / 2
    lead = f"G1 X{r(-s)} Y0 Z0"
    cross = f"G1 X{r(-h)} Y{r(-s)} Z0"
    if kind == "arc17":
        element = f"G17 G3 X{r(s)} Y0 I{r(s)} J0"
    elif kind == "arc18":
        element = f"G18 G3 X{r(s)} Z0 I{r(s)} K0"
    elif kind == "arc19":
        lead = f"G1 X0 Y{r(-s)} Z0"
        element = f"G19 G3 Y{r(s)} Z0 J{r(s)} K0"
    elif kind == "helix":
        element = f"G17 G3 X{r(s)} Y0 Z{r(h)} I{r(s)} J0"
    elif kind == "circle3d" and in_plane:
        element = f"{{ movecircle3d(0, 0, 0, 0, 0, 1, 180, {r(h / 2)}); }}"
    elif kind == "circle3d":
        # Tilted about x: within the range also with its height.
        element = f"{{ movecircle3d(0, 0, 0, 0, 1, 1, 180, {r(h / 2)}); }}"
    elif kind == "bezier3":
        element = f"{{ movebezier3({r(s)}, 0, 0, {r(-h)}, {r(-s)}, 0, {r(h)}, {r(-s)}, 0); }}"
    else:
        element = (f"{{ movebezier5({r(s)}, 0, 0, {r(-s)}, {r(-h)}, 0, {r(-h)}, {r(-s)}, 0, {r(h)}, {r(-s)}, 0, "
                   f"{r(s)}, {r(-h)}, 0); }}")
    return lead, element, "G17 " + cross


CURVE_SEARCH_BOUND = "Collision elimination can not determine the crossing of two path elements."
CURVES = ["arc17", "arc18", "arc19", "helix", "circle3d", "bezier3", "bezier5"]
# The stages the element passes: (name, blocks before the lead-in, whether
# the lead-in starts compensation, blocks after the way back) at size s.
CONTEXTS = ["plain", "collision", "parallel", "compensation", "smoothing"]


def context_blocks(context, s):
    r = real
    if context == "collision":
        return ["{ collisionelimination(0, 0, 1, 5); }"], "", ["{ collisionelimination(0, 0, 0, 0); }"]
    if context == "parallel":
        # The normal's length is the offset's distance.
        return [f"{{ trcset(0, 0, {r(s / 100)}, 0, 0, 0, 0, 0, -1); }}"], "", \
            ["{ trcset(0, 0, 0, 0, 0, 0, 0, 0, -1); }", "G1 X0 Y0 Z0"]
    if context == "compensation":
        # The tool outside the arc: its offset crosses the way back's, where
        # the loop between is cut (inside it, the way back's offset would
        # cross the arc).
        return [f"{{ toolset(1, 1, tooltypemill, 0, {r(s / 100)}, 0, 0, 0, 0, 0); }}", "G1 D1"], "G42 ", []
    if context == "smoothing":
        return [f"{{ transbspline(30, {r(s / 50)}, {r(s / 200)}, 20, {r(s / 30)}, {r(s / 400)}); }}"], "", []
    return [], "", []


# The kernel writes into a program that waits for them: its blocks after
# the wait, and the writes. Zero offset x of G54, the radius and number of
# tool 1 (written as a whole entry), R-parameter 5 (only the service run
# lays out R-parameters).
def tool_entry(number, radius):
    return struct.pack("<II", number % 2 ** 32, 20) + struct.pack("<14d", 0, 0, radius, *[0] * 11)


def f64(x):
    return struct.pack("<d", x).hex()


NONFINITE_WRITES = [("nan", float("nan")), ("inf", float("inf")), ("-inf", float("-inf"))]
HUGE_WRITES = [("1_0E300", 1e300), ("-1_7976931348623157E308", -1.7976931348623157e308)]


# Paths whose every point lies within the range and joins and inverses at
# huge magnitudes: (name, lines, expect, output, further expectations). The
# kind of each: a half circle and a compensated one that reach the largest
# reals run; a circle of a vanishing sweep under compensation runs; a corner
# of a huge tool keeps its arc (18 records, as at a small size); stacks of
# scales far apart keep the positions the program gave.
FRAME_PRINT = ("{ VAR x, y, z, a, b, c : LREAL; END_VAR frameget(x => x, y => y, z => z, a => a, b => b, c => c); "
               "print(x, ' ', y, ' ', z, '$N'); }")
TOOL_1 = "{{ toolset(1, 1, tooltypemill, 10, {}, 0, 0, 0, 0, 0); }}"


def small_circle(call):
    """A circle under compensation with a tool of radius 1, on a contour
    that goes on from where it ends."""
    return [TOOL_1.format(1), "G90 G17 G1 X0 Y0 Z0 F100 D1", "G41 G1 X1 Y0", "{ " + call + " }", "G1 X1 Y5",
            "G40 G1 X5 Y5", "G1 X0 Y0", END]


def corner_join(radius):
    r = float(radius)
    return [TOOL_1.format(real(r)), "G90 G17 G1 X0 Y0 Z0 F100 D1", f"G42 G1 X{real(5 * r)} Y{real(5 * r)}",
            f"G1 X{real(10 * r)} Y0", f"G1 X{real(15 * r)} Y{real(5 * r)}"]


FITTING = [
    ("half_circle_1e308", ["G90 G17 G1 X-1.0E308 Y0 F100", "G3 X1.0E308 Y0 I1.0E308 J0", "G1 X0 Y0", END],
     "run", end_out(0, 0, 0), {}),
    ("half_circle_9e307", ["G90 G17 G1 X-9.0E307 Y0 F100", "G2 X9.0E307 Y0 I9.0E307 J0", "G1 X0 Y0", END],
     "run", end_out(0, 0, 0), {}),
    ("half_circle_compensated", [TOOL_1.format(1), "G90 G17 G1 X0 Y0 Z0 F100 D1", "G41 G1 X-1.0E308 Y0",
                                 "G3 X1.0E308 Y0 I1.0E308 J0", "G40 G1 X0 Y0", END], "run", end_out(0, 0, 0), {}),
    ("circle3d_sweep_1e-200", small_circle("movecircle3d(1, 1, 0, 0, 0, 1, 1.0E-200, 0);"),
     "run", end_out(0, 0, 0), {}),
    ("circle3d_sweep_subnormal", small_circle("movecircle3d(1, 1, 0, 0, 0, 1, 4.9E-324, 0);"),
     "run", end_out(0, 0, 0), {}),
    ("circle3d_sweep_1e-100", small_circle("movecircle3d(1, 1, 0, 0, 0, 1, 1.0E-100, 0);"),
     "run", end_out(0, 0, 0), {}),
    # A circle far smaller than the tool: it may be refused, at its move and
    # with finite numbers.
    ("circle3d_centre_1e-20", small_circle("movecircle3d(1, 1.0E-20, 0, 0, 0, 1, 90, 0);"),
     "either", end_out(0, 0, 0), {"lines": [3, 4]}),
    ("circle3d_centre_1e-200", small_circle("movecircle3d(1, 1.0E-200, 0, 0, 0, 1, 90, 0);"),
     "either", end_out(0, 0, 0), {"lines": [3, 4]}),
    ("corner_join_1", corner_join("1"), "run", "", {"count": 18}),
    ("corner_join_1e60", corner_join("1.0E60"), "run", "", {"count": 18}),
    ("corner_join_1e77", corner_join("1.0E77"), "run", "", {"count": 18}),
    ("corner_join_1e100", corner_join("1.0E100"), "run", "", {"count": 18}),
    ("corner_join_1e151", corner_join("1.0E151"), "run", "", {"count": 18}),
    ("scales_far_apart", ["{ transscalexyz(1, 1.0E158, 1.0E-158); transrotx(30); }", "G1 X1 Y2 Z3 F100", "G1 Z5",
                          "G1 X4", FRAME_PRINT], "run", end_out(4, 2, 5), {}),
    ("ill_conditioned_stack", ["{ transrota(1, 1, 1, 45); transscalexyz(0.001, 1000, 0.001); transrota(1, 1, 1, 45);"
                               " transscalexyz(1000, 1000, 0.001); }", "G1 X1 Y0 Z1 F100", "G1 Y1", "G1 Y2",
                               "G1 Y3", "G1 Y4", "G1 Y5", FRAME_PRINT], "run", end_out(1, 5, 1), {}),
    ("ill_conditioned_rotation", ["{ transrota(0, 1, 1, 17); transscalexyz(1.0E50, 1.0, 1.0); transrotz(45); }",
                                  "G1 X1 Y1 Z0 F100", "G1 Z1", FRAME_PRINT], "run", end_out(1, 1, 1), {}),
]


class Sweep:
    def __init__(self, everything):
        self.everything = everything
        self.cases = []

    def add(self, name, group, text, lines, expect, out=None, twin=None, extra=None, **more):
        files = {name + ".zel": text}
        files.update(extra or {})
        case = {"name": name, "group": group, "lines": lines, "subset": name in SUBSET, "files": files,
                "expect": expect}
        if out is not None:
            case["out"] = out
        if twin:
            case["twin"] = twin
        case.update(more)
        self.cases.append(case)
        return case

    def everything_family(self):
        for family in (self.words, self.runfiles, self.natives, self.combos, self.literals, self.joins,
                       self.curves, self.kernel_words, self.kernel_writes, self.paths_that_fit):
            family()

    def words(self):
        for word, block in WORD_BLOCKS:
            for v in REALS:
                self.word_case("word", word, block, v)
        for word, block in WORD_BLOCKS:
            if word in INTEGER_WORDS:
                for v in INTEGERS:
                    self.word_case("int", word, block, v)

    def word_case(self, group, word, block, v):
        name = f"{group}_{word}_{ident(v)}"
        text = "\n".join([HEAD, block.format(v=v), FOLLOW, END, "M30", ""])
        self.add(name, group, text, [f"{name}.zel:2"], word_expect(word, v), FOLLOW_OUT)

    def runfiles(self):
        for word, block in WORD_BLOCKS:
            if word not in RUNFILE_WORDS:
                continue
            for v in REALS + INTEGERS:
                name = f"runfile_{word}_{ident(v)}"
                twin = f"{'int' if v in INTEGERS else 'word'}_{word}_{ident(v)}"
                blocks = "\n".join([HEAD, block.format(v=v), FOLLOW, ""])
                text = "{ runfile('" + name + ".nc'); }\n" + END + "\nM30\n"
                # A run file refuses an integer past 64 bits, which the compiled
                # program reads as a real.
                past = v == INTEGERS[-1]
                self.add(name, "runfile", text, [f"{name}.nc:2"], "refuse" if past else word_expect(word, v),
                         FOLLOW_OUT, twin=None if past else twin, extra={name + ".nc": blocks})

    def natives(self):
        for native, args in NATIVES:
            for i, (param, _) in enumerate(args):
                if param is None:
                    continue
                for v in NATIVE_VALUES:
                    values = [v if k == i else a[1] for k, a in enumerate(args)]
                    name = f"native_{native}_{param}_{ident(v)}"
                    after = NATIVE_AFTER.get(native, "G1 X20 Y10 Z5\nG1 X0 Y0")
                    text = f"{HEAD}\n{{ {native}({', '.join(values)}); }}\n{after}\n{END}\nM30\n"
                    expect, lines = native_expect(native, param, v, after)
                    self.add(name, "native", text, [f"{name}.zel:{n}" for n in lines], expect,
                             native_out(native, param, v, after))

    def combos(self):
        for name, lines, refusal, out in COMBOS:
            lines, refusal, expect, out = combo_case(name, lines, refusal, out)
            name = "combo_" + name
            text = "\n".join(lines + ["M30", ""])
            self.add(name, "combo", text, [f"{name}.zel:{n}" for n in refusal], expect, out)

    def literals(self):
        for name, type_, literal, printed in LITERALS:
            name = "literal_" + name
            text = f"{{\nVAR v : {type_}; END_VAR\nv := {literal};\nprint(v, '$N');\n}}\nM30\n"
            self.add(name, "literal", text, [f"{name}.zel:3"], "refuse" if printed == REFUSE else "run",
                     None if printed in (None, REFUSE) else printed + "\n")

    def joins(self):
        for kind, fields in JOINS:
            name = "join_" + kind + "_" + "_".join(str(f) for f in fields)
            args = ", ".join(str(f) for f in fields)
            text = f"{{\nprint({kind}({args}), '$N');\n}}\nM30\n"
            expected = join_expectation(kind, fields)
            self.add(name, "join", text, [f"{name}.zel:2"], "refuse" if expected is None else "run",
                     None if expected is None else expected + "\n")

    def curves(self):
        """The curved elements at sizes up to the largest real, alone and
        through collision elimination, the parallel path, compensation and
        smoothing: each fits (its offset path too), so each runs to its end,
        and the kernel gets the same kinds of records as at size 1e2."""
        for context in CONTEXTS:
            for kind in CURVES:
                for size in SIZES:
                    s = float(size)
                    if context in ("parallel", "compensation") and not fits(s * 1.05):
                        s /= 1.05  # the offset path stays within the range
                    before, lead_word, after = context_blocks(context, s)
                    offset = context in ("parallel", "compensation")
                    lead, element, cross = curve_blocks(kind, s, offset)
                    back = ("G40 " if context == "compensation" else "") + "G1 X0 Y0 Z0"
                    lines = [HEAD] + before + [lead_word + lead, element, cross, back] + after + [END, "M30"]
                    name = f"curve_{context}_{kind}_{ident(size)}"
                    first = f"curve_{context}_{kind}_{ident(SIZES[0])}"
                    # The path is offset in the working plane: an arc in
                    # another plane is refused at its move.
                    other_plane = offset and kind in ("arc18", "arc19")
                    # Projected on the working plane such an arc lies on its
                    # lead-in line: the crossing search may reach its bound
                    # there, which ends the run at the arc's move.
                    overlap = context == "collision" and kind in ("arc18", "arc19") and name != first
                    at = [f"{name}.zel:{len(before) + 3}"] if other_plane or overlap else []
                    expect = "refuse" if other_plane else "either" if overlap else "run"
                    more = {"error": re.escape(CURVE_SEARCH_BOUND)} if overlap else {}
                    # The geometry is that at 1e2, scaled (where the arc lies
                    # over its lead-in line every point of the overlap is a
                    # crossing: the cut may fall anywhere on it).
                    if name != first and not other_plane and not overlap:
                        more["scale"] = s / float(SIZES[0])
                    self.add(name, "curve", "\n".join(lines) + "\n", at, expect,
                             end_out(0, 0, 0), like=None if name == first or other_plane else first, **more)
                    self.cases[-1]["subset"] = name in SUBSET or (size in SUBSET_SIZES and kind in SUBSET_CURVES.get(
                        context, ()))
                    if self.cases[-1]["like"] is None:
                        del self.cases[-1]["like"]

    def kernel_words(self):
        """The words that reach the kernel as 32-bit fields (H, T, the M
        number), the tool number from the table, and the words whose value
        must be a small integer (D, G) or becomes the record's N: the
        kernel gets the exact 32 bits of a value that fits them, and a value
        outside is refused at its block; a cut or wrap is a finding. Each
        from a literal, a variable and a run file."""
        for word in KERNEL_WORDS:
            for v in BOUNDS + WRAPS.get(word, []):
                for source in ("literal", "variable", "runfile"):
                    self.kernel_word(word, v, source)
        for v in BOUNDS:
            self.tool_number(v)
            self.m_descriptor(v)

    def kernel_word(self, word, v, source):
        name = f"kint_{word}_{source}_{v}"
        if source == "variable":
            # DINT and UDINT within their ranges, else LINT through LREAL.
            type_ = "DINT" if -2 ** 31 <= v < 2 ** 31 else "UDINT" if 0 <= v < 2 ** 32 else "LINT"
            head = [f"{{ VAR k : {type_} := {v}; w : LREAL; END_VAR w := to_lreal(k); }}", HEAD]
            value = "=k" if type_ != "LINT" else "=w"
        else:
            head, value = [HEAD], str(v)
        block = f"G1 X1 {word.upper()}{value}" if word != "n" else f"N{value} G1 X1"
        if word == "g":
            block = f"G{value} X1"
        if word == "d":
            block = f"G1 X1 D{value}"
        blocks = head + [block, FOLLOW]
        at = len(head) + 1
        extra = None
        if source == "runfile":
            extra = {name + ".nc": "\n".join(blocks) + "\n"}
            text = "{ runfile('" + name + ".nc'); }\n" + END + "\nM30\n"
            lines = [f"{name}.nc:{at}"]
        else:
            text = "\n".join(blocks + [END, "M30", ""])
            lines = [f"{name}.zel:{at}"]
        fields = []
        if word in ("h", "t"):
            expect = "run" if fits32(v) else "refuse"
            fields = [["13" if word == "h" else "14", "h" if word == "h" else "tool", ["0", u32(v), "0"]]]
        elif word == "m":
            # No descriptor: no M record but the defaults of the start and of
            # M30 (a number cut to 30 would add its own).
            expect = "run" if fits32(v) else "refuse"
            fields = [["5", "kind", ["99", "99"]]]
        elif word == "s":
            expect, fields = "run", [["7", "s", ["0", str(v), "0"]]]
        elif word == "n":
            expect = "run" if fits32(v) else "refuse"
            fields = [["2", "n", ["0", u32(v), u32(v)]]]  # N holds until the next
        else:
            expect = "refuse"  # no tool index D, no G code at these values
        self.add(name, "kint", text, lines, expect, FOLLOW_OUT, extra=extra, fields=fields)

    def tool_number(self, v):
        """A tool number set by toolparamset reaches the kernel with D."""
        name = f"kint_toolnumber_{v}"
        blocks = [HEAD, f"{{ toolparamset(1, 1, 20); toolparamset(1, 0, {v}); }}", "G1 X1 D1", FOLLOW, END, "M30"]
        # Stored as a signed 32-bit number: the upper half may be refused
        # where it is set, or kept as its 32 bits.
        expect = "run" if -2 ** 31 <= v < 2 ** 31 else "either" if fits32(v) else "refuse"
        self.add(name, "kint", "\n".join(blocks) + "\n", [f"{name}.zel:2", f"{name}.zel:3"], expect, FOLLOW_OUT,
                 fields=[["14", "tool", ["0", u32(v), "0"]]])

    def m_descriptor(self, v):
        """An M number with a descriptor (set before the motion) written by
        the kernel: the record carries its exact 32 bits (those of
        4294967295 are the marker of an unfilled slot)."""
        if not fits32(v):
            return
        name = f"kint_mdesc_{v}"
        # Number, no handshake, set before the motion; an empty reset list.
        descriptor = struct.pack("<IIII", v % 2 ** 32, 0, 2, 0) + b"\xff" * 4 + bytes(212)
        blocks = ["{ wait(); }", HEAD, f"G1 X1 M{v}", FOLLOW, END, "M30"]
        self.add(name, "kint", "\n".join(blocks) + "\n", [f"{name}.zel:3"], "run", FOLLOW_OUT,
                 modes=["nc2l"], kernel=[["write 0x2000 17 " + descriptor.hex(), "OK result=0"]],
                 fields=[["5", "m", ["-", u32(v) if v % 2 ** 32 != 0xFFFFFFFF else "-", "-"]]])

    def kernel_writes(self):
        """The kernel writes zero offsets, tool data and R-parameters into
        a program that waits for them: values that are not finite numbers
        are refused (1798) and change nothing, except R-parameters, which
        take any value as a program's rset does and whose G-code words then
        refuse it; huge finite values are taken and used."""
        square = ["G1 X10 Y0", "G1 X10 Y10", "G1 X0 Y10"]
        good_tool = "write 0x2000 0x00040100 " + tool_entry(1, 2).hex()
        for label, x in NONFINITE_WRITES + HUGE_WRITES:
            finite = math.isfinite(x)
            answer = "OK result=0" if finite else "OK result=1798"
            # Zero offset x of G54: the move at X1 lands at x + 1 (rounded to x
            # at 1e300); the position keeps its program point, which reads back
            # as X1.
            name = f"kwrite_offset_{label}"
            shift = x if finite else 0.0
            blocks = ["{ wait(); }", HEAD, "G54 G1 X1 Y2 Z3", END, "M30"]
            self.add(name, "kwrite", "\n".join(blocks) + "\n", [f"{name}.zel:3"], "run",
                     end_out(1, 2, 3), modes=["nc2l", "service"],
                     kernel=[["write 0x2000 0x00010101 " + f64(x), answer]],
                     fields=[["2", "x", ["0", real_text(shift + 1)]]])
            # The same offset with a move that leaves the range with it.
            if finite:
                name = f"kwrite_offset_sum_{label}"
                far = real(math.copysign(1.7e308, x))
                blocks = ["{ wait(); }", HEAD, f"G54 G1 X{far}", FOLLOW, END, "M30"]
                self.add(name, "kwrite", "\n".join(blocks) + "\n", [f"{name}.zel:3"],
                         "run" if fits(x + float(far)) else "refuse", end_out(1, 2, 3),
                         modes=["nc2l", "service"],
                         kernel=[["write 0x2000 0x00010101 " + f64(x), answer]])
            # Tool radius (column 3) of a tool written whole before: G42 goes
            # round a square outside, at any radius that fits.
            name = f"kwrite_tool_radius_{label}"
            blocks = ["{ wait(); }", HEAD, "G1 D1", "G42 " + square[0]] + square[1:] + ["G40 G1 X0 Y0", END, "M30"]
            self.add(name, "kwrite", "\n".join(blocks) + "\n", [f"{name}.zel:4"], "run", end_out(0, 0, 0),
                     modes=["nc2l", "service"],
                     kernel=[[good_tool, "OK result=0"], ["write 0x2000 0x00040103 " + f64(abs(x)), answer]])
            # A whole tool entry with the value as its radius.
            name = f"kwrite_tool_entry_{label}"
            self.add(name, "kwrite", "\n".join(blocks) + "\n", [f"{name}.zel:4"], "run", end_out(0, 0, 0),
                     modes=["nc2l", "service"],
                     kernel=[[good_tool, "OK result=0"],
                             ["write 0x2000 0x00040100 " + tool_entry(1, abs(x)).hex(), answer]])
            # R-parameter 5 taken; the word that uses it refuses what is not
            # a finite number at its block.
            name = f"kwrite_r_{label}"
            blocks = ["{ wait(); }", HEAD, "G1 X=R5", FOLLOW, END, "M30"]
            self.add(name, "kwrite", "\n".join(blocks) + "\n", [f"{name}.zel:3"],
                     "run" if finite else "refuse", FOLLOW_OUT, modes=["service"],
                     kernel=[["write 0x2300 0x10000005 " + f64(x), "OK result=0"]],
                     fields=[["2", "x", ["0", real_text(x), "1"]]])
        # Tool numbers the kernel writes reach it with D as their 32 bits.
        for v in (2147483648, 3000000000, 4294967295):
            name = f"kwrite_tool_number_{v}"
            blocks = ["{ wait(); }", HEAD, "G1 X1 D1", FOLLOW, END, "M30"]
            self.add(name, "kwrite", "\n".join(blocks) + "\n", [f"{name}.zel:3"], "run", FOLLOW_OUT,
                     modes=["nc2l", "service"],
                     kernel=[["write 0x2000 0x00040100 " + tool_entry(v, 2).hex(), "OK result=0"]],
                     fields=[["14", "tool", ["0", u32(v), "0"]]])

    def paths_that_fit(self):
        """Paths whose every point lies within the range, which were refused
        with a value that is not a number, and joins and inverses at huge
        magnitudes, each with what it gives."""
        for name, lines, expect, out, more in FITTING:
            name = "fit_" + name
            more = dict(more)
            refusal = [f"{name}.zel:{n}" for n in more.pop("lines", [])]
            self.add(name, "fit", "\n".join(lines + ["M30", ""]), refusal, expect, out, **more)

    def write(self, outdir):
        """Writes the cases (without --all the subset and the cases it is
        compared with) and keeps only them in cases."""
        if not self.everything:
            needed = {c[key] for c in self.cases if c["subset"] for key in ("twin", "like") if key in c}
            self.cases = [c for c in self.cases if c["subset"] or c["name"] in needed]
        os.makedirs(outdir, exist_ok=True)
        for case in self.cases:
            for name, text in case.pop("files").items():
                with open(os.path.join(outdir, name), "w") as f:
                    f.write(text)
        with open(os.path.join(outdir, "cases.json"), "w") as f:
            json.dump(self.cases, f, indent=1)


def real_text(x):
    """A real as the kernel's journal prints it, for comparison by value."""
    return repr(float(x))


def main():
    args = sys.argv[1:]
    if args and args[0] in ("-h", "--help"):
        print(__doc__)
        return
    everything = "--all" in args
    args = [a for a in args if a != "--all"]
    if len(args) != 1 or args[0].startswith("-"):
        sys.exit(__doc__)
    sweep = Sweep(everything)
    sweep.everything_family()
    sweep.write(args[0])


if __name__ == "__main__":
    main()
