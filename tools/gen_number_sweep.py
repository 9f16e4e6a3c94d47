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
(compensation, parallel path, line merging, smoothing, exact stop, arcs).

Into OUTDIR: one file per program (NAME.zel, with NAME.nc beside it for a
run file) and cases.json, a list of cases:
  name     the program's file name without .zel;
  group    the family (word, runfile, native, combo, literal, join);
  lines    where a refusal may be located: "FILE:LINE" entries, the line
           that gives the value and the blocks that combine it;
  out      the exact standard output of a run that succeeds (absent: any
           output without a value that is not a finite number);
  refuse   true where a run that succeeds is wrong (the value can not be
           held);
  twin     for a run file, the compiled program with the same blocks,
           whose kernel records the run file must give;
  subset   true for the few dozen programs of the quick run.
Without --all only the subset is written.
"""

import datetime
import json
import os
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
# expected output of a run that succeeds or None). The first line of each
# is line 1.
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
    ("lreal_max", "LREAL", "1.7976931348623157E308", None),
    ("lreal_past", "LREAL", "1.8E308", REFUSE),
    ("lreal_neg_past", "LREAL", "-1.8E308", REFUSE),
    ("lreal_typed_past", "LREAL", "LREAL#1.8E308", REFUSE),
    ("lreal_subnormal", "LREAL", "4.9E-324", None),
    ("lreal_under", "LREAL", "1.0E-400", None),
    ("real_max", "REAL", "3.4028234E38", None),
    ("real_past", "REAL", "3.5E38", REFUSE),
    ("real_typed_past", "REAL", "REAL#1.0E39", REFUSE),
    ("real_from_lreal_past", "REAL", "LREAL_TO_REAL(1.0E300)", None),
    ("ltime_max", "LTIME", "LTIME#106751d23h47m16s854ms775us807ns", None),
    ("ltime_past", "LTIME", "LTIME#106751d23h47m16s854ms775us808ns", REFUSE),
    ("ltime_neg_past", "LTIME", "LTIME#-106751d23h47m16s854ms775us809ns", REFUSE),
    ("time_ms_past", "TIME", "T#9223372036854776ms", REFUSE),
    ("date_first", "DATE", "D#1970-01-01", None),
    ("date_before", "DATE", "D#1969-12-31", REFUSE),
    ("date_far", "DATE", "D#40000-01-01", REFUSE),
    ("date_2262", "DATE", "D#2262-04-11", None),
    ("date_2263", "DATE", "D#2263-01-01", None),
    ("ldate_2263", "LDATE", "LDATE#2263-01-01", None),
    ("dt_last", "DT", "DT#2262-04-11-23:47:16.854775807", None),
    ("dt_past", "DT", "DT#2262-04-11-23:47:16.854775808", REFUSE),
    ("tod_last", "TOD", "TOD#23:59:59.999999999", None),
    ("tod_25", "TOD", "TOD#25:00:00", "25:00:00.000000000"),
]

# The date and time joins, with the fields as integers.
MAX_NS = 2 ** 63 - 1


def join_expectation(kind, fields):
    """The text the join prints, or None when it must be refused."""
    if kind in ("concat_tod", "concat_ltod"):
        h, mi, s, ms = fields
        ns = ((h * 60 + mi) * 60 + s) * 10 ** 9 + ms * 10 ** 6
        return None if ns < 0 or ns > MAX_NS else "any"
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
    "combo_feed_subnormal", "combo_arc_half_huge", "combo_plane_tiny", "combo_frame_huge",
    "literal_ulint_max", "literal_lint_past", "literal_lreal_past", "literal_date_far",
    "join_concat_date_67560_1_1", "join_concat_date_2024_1_32", "join_concat_dt_40000_1_1_0_0_0_0",
}


def ident(value):
    return value.replace(".", "_").replace("+", "")


class Sweep:
    def __init__(self, everything):
        self.everything = everything
        self.cases = []

    def add(self, name, group, text, lines, out=None, twin=None, extra=None, refuse=False):
        files = {name + ".zel": text}
        files.update(extra or {})
        case = {"name": name, "group": group, "lines": lines, "subset": name in SUBSET, "files": files}
        if out is not None:
            case["out"] = out
        if twin:
            case["twin"] = twin
        if refuse:
            case["refuse"] = True
        self.cases.append(case)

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
        text = "\n".join([HEAD, block.format(v=v), FOLLOW, "M30", ""])
        self.add(name, group, text, [f"{name}.zel:2", f"{name}.zel:3"])

    def runfiles(self):
        for word, block in WORD_BLOCKS:
            if word not in RUNFILE_WORDS:
                continue
            for v in REALS + INTEGERS:
                name = f"runfile_{word}_{ident(v)}"
                twin = f"{'int' if v in INTEGERS else 'word'}_{word}_{ident(v)}"
                blocks = "\n".join([HEAD, block.format(v=v), FOLLOW, ""])
                text = "{ runfile('" + name + ".nc'); }\nM30\n"
                # A run file refuses an integer past 64 bits, which the compiled
                # program reads as a real.
                past = v == INTEGERS[-1]
                self.add(name, "runfile", text, [f"{name}.nc:2"] if past else [f"{name}.nc:2", f"{name}.nc:3"],
                         twin=None if past else twin, extra={name + ".nc": blocks}, refuse=past)

    def natives(self):
        for native, args in NATIVES:
            for i, (param, _) in enumerate(args):
                if param is None:
                    continue
                for v in NATIVE_VALUES:
                    values = [v if k == i else a[1] for k, a in enumerate(args)]
                    name = f"native_{native}_{param}_{ident(v)}"
                    after = NATIVE_AFTER.get(native, "G1 X20 Y10 Z5\nG1 X0 Y0")
                    text = f"{HEAD}\n{{ {native}({', '.join(values)}); }}\n{after}\nM30\n"
                    count = 2 + after.count("\n") + 1
                    self.add(name, "native", text, [f"{name}.zel:{n}" for n in range(2, count + 1)])

    def combos(self):
        for name, lines, refusal, out in COMBOS:
            name = "combo_" + name
            text = "\n".join(lines + ["M30", ""])
            self.add(name, "combo", text, [f"{name}.zel:{n}" for n in refusal], out=out)

    def literals(self):
        for name, type_, literal, printed in LITERALS:
            name = "literal_" + name
            text = f"{{\nVAR v : {type_}; END_VAR\nv := {literal};\nprint(v, '$N');\n}}\nM30\n"
            out = None if printed in (None, REFUSE) else printed + "\n"
            self.add(name, "literal", text, [f"{name}.zel:3"], out=out, refuse=printed == REFUSE)

    def joins(self):
        for kind, fields in JOINS:
            name = "join_" + kind + "_" + "_".join(str(f) for f in fields)
            args = ", ".join(str(f) for f in fields)
            text = f"{{\nprint({kind}({args}), '$N');\n}}\nM30\n"
            expected = join_expectation(kind, fields)
            case_out = None if expected in (None, "any") else expected + "\n"
            self.add(name, "join", text, [f"{name}.zel:2"], out=case_out, refuse=expected is None)

    def write(self, outdir):
        """Writes the cases (without --all the subset and the compiled twins
        of its run files) and keeps only them in cases."""
        if not self.everything:
            twins = {c["twin"] for c in self.cases if c["subset"] and "twin" in c}
            self.cases = [c for c in self.cases if c["subset"] or c["name"] in twins]
        os.makedirs(outdir, exist_ok=True)
        for case in self.cases:
            for name, text in case.pop("files").items():
                with open(os.path.join(outdir, name), "w") as f:
                    f.write(text)
        with open(os.path.join(outdir, "cases.json"), "w") as f:
            json.dump(self.cases, f, indent=1)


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
    sweep.words()
    sweep.runfiles()
    sweep.natives()
    sweep.combos()
    sweep.literals()
    sweep.joins()
    sweep.write(args[0])


if __name__ == "__main__":
    main()
