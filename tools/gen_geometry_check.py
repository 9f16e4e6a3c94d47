#!/usr/bin/env python3
"""Write compensated contours for tools/geometry_check.py.

    gen_geometry_check.py [--seed N] [--count N] OUTDIR

Writes the hand-written programs (HANDWRITTEN, each named for what it
shows), --count programs drawn from the seed and the measured contours
that come with them (below) into OUTDIR as NAME.zel.
A drawn program has a contour of one size from 0.01 to 10000 mm in the
working plane G17, G18 or G19:
  closed  a polygon (rectangle, L shape or star) whose sides are lines,
          arcs, cubic or quintic Bezier curves, notches (narrower or wider
          than the tool, square or pointed) or triangles out and back to the
          same point, entered at a corner or in the middle of a side, from
          inside or outside;
  open    a walk of lines, arcs, helices, Bezier curves and sharp turns,
          with elements shorter than the tool radius;
  loop    an uncompensated walk that crosses itself, inside a
          collisionelimination window.
The closed and open contours are compensated by G41/G42 (toolset,
trclimitset 0, 1, a few or unlimited, trcapproachdepartset, trcoffsetset)
or by trcset (either side, offset, approach and depart arcs, limit omitted,
-1, 0, 1 or a few). Each may sit under a rotation about the plane's normal,
a scale, a mirror, a translation, the zero offset G54, the programmable
offset G58 and a tool length, and run in G91.

With every four drawn programs comes a measured contour (NAME s<seed>_m..):
a closed polygon of lines, arcs and notches or an open walk of lines and
arcs, its arcs wider than the tool, with a window that bridges every loop
(unlimited, or at least as many elements as the contour has), no offset,
and drawn again until it is one that geometry_check.py measures (see
unmeasurable()). Nine in ten of them take, among the other
transformations, one that turns the working plane over, in turn (TURNING:
the half turns about the plane's axes and the mirror of its normal's axis,
in G17, G18 and G19); the same program without it is written as
NAME_plain.zel.

With each drawn compensated contour comes its model (see programs()): the
contour as zel reads its numbers, the tool, the side and the map from
program to machine coordinates, composed as zel composes it.

The programs keep to what geometry_check.py reads from their text: one
G-code block per line, the natives called with literal numbers.
"""

import argparse
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no cache folder in the source tree
import path_elements as pe  # noqa: E402

# (words of u, v and w, the arc centre words of u, v, the plane's normal,
# the rotation about it, the mirror of u)
PLANES = {
    "G17": (("X", "Y", "Z"), ("I", "J"), (0, 0, 1), "transrotz", (-1, 1, 1)),
    "G18": (("Z", "X", "Y"), ("K", "I"), (0, 1, 0), "transroty", (1, 1, -1)),
    "G19": (("Y", "Z", "X"), ("J", "K"), (1, 0, 0), "transrotx", (1, -1, 1)),
}
UNLIMITED = "18446744073709551615"

# The known faults' programs as they were found, and programs that pass.
HANDWRITTEN = {
    # A Bezier curve that crosses the line X50 at Y 24.98.
    "bezier_crossing": """{ collisionelimination(0, 0, 1, 5); }
G90 G17 G1 X0 Y0 Z0 F1000
{ movebezier3(100, 0, 0, 1, 50, 0, 2, 50, 0); }
G1 X50 Y60
G1 X50 Y-10
G1 X60 Y-10
{ collisionelimination(0, 0, 0, 0); }
M30
""",
    # The corner arc of a tool of radius 0.03 at a left turn on the left.
    "small_tool_left": """{ toolset(1, 1, tooltypemill, 0, 0.03, 0, 0, 0, 0, 0); trclimitset(0); }
G90 G17 D1 F1000
G0 X-1 Y0 Z0
G41 G1 X0 Y0
G1 X1
G1 Y1
G40 G1 X1 Y2
M30
""",
    # The same with radius 0.005 at a right turn on the right.
    "small_tool_right": """{ toolset(1, 1, tooltypemill, 0, 0.005, 0, 0, 0, 0, 0); trclimitset(0); }
G90 G17 D1 F1000
G0 X-1 Y0 Z0
G42 G1 X0 Y0
G1 X1
G1 Y-1
G40 G1 X1 Y-2
M30
""",
    # A closed pocket entered at its inner corner, unlimited window.
    "pocket_inner_corner": """{ toolset(1, 1, tooltypemill, 0, 2, 0, 0, 0, 0, 0); }
G90 G17 D1
G0 X5 Y5 Z0
{ trcset(nx := 0, ny := 0, nz := 2, offset := 0, approachradius := 0, approachangle := 0, departradius := 0,
         departangle := 0); }
G1 X0 Y0 F600
G1 X40
G1 Y20
G1 X0
G1 Y0
{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }
G1 X5 Y5
M30
""",
    # A pointed notch narrower than the tool: its loop touches the path.
    "notch_tangent_touch": """{ toolset(2, 2, tooltypemill, 40, 6, 0, 0, 0, 0, 0); trclimitset(8); }
G90 G17 D2 F1200
G0 X11.169 Y86.347 Z0
G41 G1 X2.288 Y77.466
G1 X-15.366 Y69.884
G1 X-7.921 Y69.884
G1 X-7.921 Y77.329
G1 X-15.366 Y69.884
G1 X-42.605 Y85.149
G40 G1 X-56.994 Y85.149
M30
""",
    # The outside of a square with arcs on it, left to right and back.
    "square_outside": """{ toolset(1, 1, tooltypemill, 25, 3, 0, 0, 0, 0, 0); trcapproachdepartset(3, 90, 3, 90); }
G90 G17 D1 F1000
G0 X-20 Y-20 Z0
G42 G1 X0 Y0
G1 X50
G3 X50 Y30 I0 J15
G1 X0
G2 X0 Y0 I-10 J-15
G40 G1 X-20 Y-20
M30
""",
    # A pocket entered in the middle of a side, with a notch narrower than
    # the tool and a quintic curve, rotated, mirrored and shifted.
    "pocket_notch_mirrored": """{ toolset(1, 1, tooltypemill, 10, 4, 0, 0, 0, 0, 0); trclimitset(3);
  transrotz(30); transscalexyz(-1, 1, 1); zerooffsetshiftset(54, 100, -50, 5); }
G90 G17 G54 D1 F800
G0 X30 Y20 Z0
G41 G1 X30 Y0
G1 X60
G1 X60 Y40
G1 X45 Y40
G1 X45 Y30
G1 X42 Y30
G1 X42 Y40
{ movebezier5(0, 40, 0, 30, 50, 0, 20, 30, 0, 10, 50, 0, 5, 40, 0); }
G1 X0 Y0
G1 X30 Y0
G40 G1 X30 Y20
M30
""",
    # An open contour of arcs, a helix and a cubic curve in G18, by trcset
    # with approach and depart arcs and a window of two.
    "open_curves_g18": """G90 G18 G1 X0 Y0 Z0 F1000
{ trcset(0, -1.5, 0, 0, 2, 60, 2, 60, 2); }
G1 X10 Z0
G1 X20 Z5
G2 X30 Z5 I5 K0
G3 X35 Y3 Z10 I0 K5
{ movebezier3(60, 3, 15, 45, 3, 25, 55, 3, 0); }
G1 X70 Z0
{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }
G1 X80 Z0
M30
""",
    # The tangent touch scaled, turned and moved: the line's parameter at its
    # end computes just beyond 1, and the discriminant just below 0.
    "notch_tangent_touch_turned": """{ toolset(2, 2, tooltypemill, 40, 154.2318448059723, 0, 0, 0, 0, 0); trclimitset(8); }
G90 G17 D2 F1200
G0 X2061.2343753734867 Y10807.406248508878 Z0
G41 G1 X1993.9831599196493 Y10491.63915244323
G1 X1719.3768168971155 Y10081.136720607758
G1 X1879.9201864085765 Y10185.302959272038
G1 X1775.7539477442972 Y10345.846328783498
G1 X1719.3768168971155 Y10081.136720607758
G1 X918.4179887798673 Y10029.197212295621
G40 G1 X608.1347726750441 Y9827.874444244537
M30
""",
    "notch_tangent_touch_moved": """{ toolset(2, 2, tooltypemill, 40, 0.9289115990953127, 0, 0, 0, 0, 0); trclimitset(8); }
G90 G17 D2 F1200
G0 X-18.12881248433758 Y2.759145178352581 Z0
G41 G1 X-17.183818537466948 Y4.4585357648829955
G1 X-14.877539445542524 Y6.337144131553446
G1 X-15.985941813022016 Y6.0209363293764895
G1 X-15.669734010845062 Y4.912533961896996
G1 X-14.877539445542524 Y6.337144131553446
G1 X-10.17388811068622 Y5.221418434296707
G40 G1 X-8.031671634438744 Y5.832555313480617
M30
""",
    # Found by the drawn programs.
    # A cubic curve and the line after it cross at (55.5, 44.5) as well as
    # at their shared end, which the search narrows down first.
    "bezier_neighbour_crossing": """{ collisionelimination(0, 0, 1, 5); }
G90 G17 G1 X0 Y0 Z0 F1000
{ movebezier3(100, 0, 0, 30, 60, 0, 70, 60, 0); }
G1 X40 Y60
G1 X40 Y80
{ collisionelimination(0, 0, 0, 0); }
M30
""",
    # Lines of 0.01 at an inner corner of 5 degrees: their offsets cross
    # with a determinant of 8.7e-6, once taken for parallel lines.
    "short_lines_inner_corner": """{ toolset(1, 1, tooltypemill, 0, 0.2, 0, 0, 0, 0, 0); trclimitset(5); }
G90 G17 D1 F1000
G0 X-1 Y-1 Z0
G41 G1 X0 Y0
G1 X0.01
G1 X0.019962 Y0.000872
G40 G1 X1 Y-1
M30
""",
    # A cubic curve crosses the quintic after it twice: the loop between
    # the crossings is cut only at the first along the cubic.
    "curve_crossing_twice": """{ toolset(1, 1, tooltypemill, 1490.43, 18.32, 0, 0, 0, 0, 0); }
G90 G18 D1 F1000
G0 Z812.69 X1080.57 Y37.69
{ collisionelimination(0, 1, 0, 1); }
G1 Z817.93 X1057.38
G1 Z848.93 X732.63
G1 Z914.24 X794.55
{ movebezier3(365.5, 37.69, 556.09, 601.05, 37.69, 855.33, 534.53, 37.69, 644.31); }
{ movebezier5(445.88, 37.69, 635.73, 360.47, 37.69, 593.32, 432.13, 37.69, 553.15, 437.46, 37.69, 579.92, 459.58, 37.69, 589.75); }
G1 Z744.25 X531.59
G1 Z430.25 X591.38
G2 Z256.74 X413.6 K-133.89 I-42.89
G3 Z-56.43 X526.27 K-171.56 I14.71
{ collisionelimination(0, 0, 0, 0); }
M30
""",
    # A contour of 0.01 mm with curves: their crossings are narrowed down to
    # a thousandth of the curves' length, not to 0.001, whose joining lines
    # crossed the path.
    "small_curves": """{ toolset(1, 1, tooltypemill, 0, 0.001382, 0, 0, 0, 0, 0); transrotz(90); \
transtranslate(-0.0005081, -0.0131802, 0.0191261); zerooffsetshiftset(54, -0.0188904, -0.0168563, -0.0208635); }
G90 G17 G54 D1 F1000
G0 X0.0033516 Y-0.0025729 Z0.0016575
{ trcset(0, 0, 0.001382, 0, 0, 0, 0, 0, -1); }
G1 X0.0001462 Y0.0009315
G1 X0.0013965 Y0.0024925
G2 X-0.0000941 Y-0.0003623 I-0.0023666 J-0.0005809
{ movebezier5(-0.0033113, 0.0021537, 0.0016575, -0.000255, 0.0007578, 0.0016575, -0.0022924, -0.0005214, \
0.0016575, -0.001171, 0.0022385, 0.0016575, -0.0033448, 0.0007849, 0.0016575); }
{ movebezier3(-0.00498, 0.0010512, 0.0016575, -0.0033658, 0.0010268, 0.0016575, -0.0046202, 0.0017161, 0.0016575); }
G1 X-0.009887 Y0.0015593
G1 X-0.0131613 Y0.004296
{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }
G1 X0.0040151 Y-0.0025015
M30
""",
}



def pocket_text(head, lines, tail="G40 G1 X20 Y10", start="G0 X20 Y10 Z0", tool=2):
    """A hand-written program: the tool, the head's lines before the
    contour, the contour's blocks and the move off it."""
    return "\n".join(["{ toolset(1, 1, tooltypemill, 0, %s, 0, 0, 0, 0, 0); %s}" % (tool, head),
                      "G90 G17 D1 F1000", start] + lines + [tail, "M30"]) + "\n"


def polyline(start, end, step):
    """G1 blocks from start to end (x, y) in pieces of step."""
    count = int(round(math.hypot(end[0] - start[0], end[1] - start[1]) / step))
    return ["G1 X%s Y%s" % tuple(("%.4f" % (a + (b - a) * k / count)).rstrip("0").rstrip(".")
                                 for a, b in zip(start, end)) for k in range(1, count + 1)]


ROUNDED = ["G41 G1 X20 Y0", "G1 X39", "G3 X40 Y1 I0 J1", "G1 Y19", "G3 X39 Y20 I-1 J0", "G1 X1",
           "G3 X0 Y19 I0 J-1", "G1 Y1", "G3 X1 Y0 I1 J0", "G1 X20"]
CHAMFERED = ["G41 G1 X20 Y0", "G1 X39.5", "G1 X40 Y0.5", "G1 Y19.5", "G1 X39.5 Y20", "G1 X0.5", "G1 X0 Y19.5",
             "G1 Y0.5", "G1 X0.5 Y0", "G1 X20"]
SHORT_PIECE = ["G41 G1 X20 Y0", "G1 X39", "G1 X40", "G1 Y20", "G1 X0", "G1 Y0", "G1 X20"]
POLYLINE = ["G41 G1 X20 Y0"] + polyline((20, 0), (40, 0), 0.2) + polyline((40, 0), (40, 10), 0.2) + \
    ["G1 X40 Y20", "G1 X0", "G1 Y0", "G1 X20"]
CIRCLE = "G0 X-20 Y-20 Z0\nG41 G1 X-10 Y-10\nG1 X0 Y-10\nG3 X0 Y-10 I0 J10\n%s\nG40 G1 X20 Y-20"
RETRACT = ["G41 G1 X0 Y10", "G1 Y0", "G1 X40", "G1 Y20", "G1 X0", "G1 Y10"]
STADIUM = ["G1 X29.998103351132 Y-0.150851546672", "G2 X24 Y-6 U6", "G1 X6 Y-6", "G2 X6 Y6 U6", "G1 X24 Y6",
           "G2 X29.998103351132 Y-0.150851546672 U6"]
SLOT = ["G1 X30 Y0", "G1 X14 Y0", "G1 X14 Y8", "G1 X10 Y8", "G1 X10 Y0", "G1 X0 Y0", "G1 X0 Y20", "G1 X40 Y20",
        "G1 X40 Y0", "G1 X30 Y0"]
TRCSET_2 = "{ trcset(0, 0, 2, 0, 0, 0, 0, 0, -1); }"
TRCSET_OFF = "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }"

# The contours at inner corners, whole turns, touching offsets and
# retracts, each measured against its own text (the model that
# geometry_check.py reads from it): name -> (text, notes).
MEASURED_HANDWRITTEN = {
    # Corners rounded with radius 1 and chamfered by 0.5, with a tool of
    # radius 2, under the default window and under a window of 3.
    "pocket_rounded_corners": (pocket_text("", ROUNDED), []),
    "pocket_rounded_corners_window3": (pocket_text("trclimitset(3); ", ROUNDED), []),
    "pocket_chamfered_corners": (pocket_text("", CHAMFERED), []),
    # A piece of 1 mm before a corner; the edges at a corner in pieces of
    # 0.2 mm, under windows 1 and 3.
    "pocket_short_piece": (pocket_text("", SHORT_PIECE), []),
    "pocket_polyline": (pocket_text("", POLYLINE), []),
    "pocket_polyline_window3": (pocket_text("trclimitset(3); ", POLYLINE), []),
    # A bump of no width and a spike, 1.5 high, into the pocket.
    "pocket_bump": (pocket_text("", ["G41 G1 X20 Y0", "G1 X30", "G1 X30 Y1.5", "G1 X30 Y0", "G1 X40", "G1 Y20",
                                     "G1 X0", "G1 Y0", "G1 X20"]), []),
    "pocket_spike": (pocket_text("", ["G41 G1 X20 Y0", "G1 X29.9", "G1 X30 Y1.5", "G1 X30.1 Y0", "G1 X40",
                                      "G1 Y20", "G1 X0", "G1 Y0", "G1 X20"]), []),
    # A half circle of the tool's radius 5 into the material: the tool
    # reaches its centre.
    "pocket_notch_tool_radius": (pocket_text("", ["{ trcset(0, 0, 5, 0, 0, 0, 0, 0, -1); }", "G1 X20 Y0",
                                                  "G1 X40", "G1 Y20", "G1 X25", "G3 X15 Y20 I-5 J0", "G1 X0",
                                                  "G1 Y0", "G1 X20", TRCSET_OFF], "G1 X20 Y10", tool=5), []),
    # A full circle (a bore) with a tangent line after it, the same mirrored
    # and in G18 and G19, and with a line that crosses its offset.
    "circle_tangent": (pocket_text("", [CIRCLE % "G1 X10 Y-10"], "", "", 3), ["elementwise"]),
    "circle_tangent_g42": (pocket_text("", ["G0 X20 Y-20 Z0", "G42 G1 X10 Y-10", "G1 X0 Y-10", "G2 X0 Y-10 I0 J10",
                                            "G1 X-10 Y-10", "G40 G1 X-20 Y-20"], "", "", 3), ["elementwise"]),
    "circle_tangent_g18": (pocket_text("", ["G18 G0 Z-20 X-20 Y0", "G41 G1 Z-10 X-10", "G1 Z0 X-10",
                                            "G3 Z0 X-10 K0 I10", "G1 Z10 X-10", "G40 G1 Z20 X-20"], "", "", 3),
                           ["elementwise"]),
    "circle_tangent_g19": (pocket_text("", ["G19 G0 Y-20 Z-20 X0", "G41 G1 Y-10 Z-10", "G1 Y0 Z-10",
                                            "G3 Y0 Z-10 J0 K10", "G1 Y10 Z-10", "G40 G1 Y20 Z-20"], "", "", 3),
                           ["elementwise"]),
    "circle_tangent_no_window": (pocket_text("trclimitset(0); ", [CIRCLE % "G1 X10 Y-10"], "", "", 3),
                                 ["elementwise"]),
    "circle_crossing_line": (pocket_text("", [CIRCLE % "G1 X0 Y-5"], "", "", 3), ["elementwise"]),
    "circle_outer_corner": (pocket_text("", [CIRCLE % "G1 X10 Y-14"], "", "", 3), ["elementwise"]),
    # A helix of one turn and movecircle3d of three, with lines on.
    "helix_whole_turn": (pocket_text("", ["G0 X0 Y-10 Z0", "G42 G1 X10 Y-10", "G3 X10 Y-10 Z5 I0 J5",
                                          "G1 X20", "G40 G1 X30 Y-20"], "", "", 1), ["elementwise"]),
    "movecircle3d_turns": (pocket_text("", ["G0 X0 Y0 Z10", "G42 G1 X10 Y0",
                                            "{ movecircle3d(10, 5, 10, 0, 0, 1, 1080, -6); }", "G1 X20",
                                            "G40 G1 X30 Y-10"], "", "", 1), ["elementwise"]),
    # A programmed full circle before a tangent line in a collision
    # elimination window.
    "collision_full_circle": ("G90 G17 G0 X-10 Y-10 Z0 F1000\n{ collisionelimination(0, 0, 1, 5); }\n"
                              "G1 X0 Y-10\nG3 X0 Y-10 I0 J10\nG1 X10 Y-10\n{ collisionelimination(0, 0, 0, 0); }\n"
                              "G1 X20 Y-20\nM30\n", ["elementwise"]),
    # An edge whose offset touches an outer corner's arc, an L corridor and
    # a slot exactly as wide as the tool.
    "open_touching_corner_arc": (pocket_text("", [TRCSET_2, "G1 X0 Y0", "G1 X20 Y0", "G1 X20 Y10", "G1 X10 Y4",
                                                  "G1 X0 Y10", TRCSET_OFF], "G1 X-5 Y15", "G0 X-5 Y5 Z0"), []),
    "corridor_tool_wide": (pocket_text("", [TRCSET_2, "G1 X0 Y0", "G1 X20 Y0", "G1 X20 Y20", "G1 X16 Y20",
                                            "G1 X16 Y4", "G1 X0 Y4", TRCSET_OFF], "G1 X-5 Y2", "G0 X-5 Y2 Z0"), []),
    "island_slot_tool_wide": (pocket_text("", [TRCSET_2] + SLOT + [TRCSET_OFF], "G1 X30 Y-10", "G0 X30 Y-10 Z0"),
                              []),
    # Entered on an arc whose first and last pieces lie on one circle, the
    # centres apart by rounding; a stadium by radii.
    "pocket_arc_entry": (pocket_text("trclimitset(18446744073709551615); ", [
        "G41 G1 X1 Y2", "G3 X5 Y0 I4.0000000000001 J3.0000000000001", "G1 X40", "G1 Y20", "G1 X0", "G1 Y5",
        "G3 X1 Y2 I5 J0"], "G40 G1 X10 Y10", "G0 X10 Y10 Z0"), []),
    "island_stadium_radii": (pocket_text("", [TRCSET_2] + STADIUM + [TRCSET_OFF], "G1 X40 Y0", "G0 X40 Y0 Z0"),
                             []),
    # Entered just beyond the tool radius from a corner.
    "pocket_entry_beyond_radius": (pocket_text("", ["G41 G1 X2.001 Y0", "G1 X40", "G1 Y20", "G1 X0", "G1 Y0",
                                                    "G1 X2.001"], "G40 G1 X10 Y10", "G0 X10 Y10 Z0"), []),
    "pocket_entry_beyond_radius_unlimited": (pocket_text("trclimitset(18446744073709551615); ", [
        "G41 G1 X2.001 Y0", "G1 X40", "G1 Y20", "G1 X0", "G1 Y0", "G1 X2.001"], "G40 G1 X10 Y10",
        "G0 X10 Y10 Z0"), []),
    # Compensation left on over a retract and a rapid; two pockets and two
    # depth passes under one G41.
    "retract_under_compensation": (pocket_text("trclimitset(3); ", RETRACT + ["G0 Z5", "G0 X80"], "G40 G0 Z10",
                                               "G0 X10 Y10 Z-2"), []),
    "two_pockets": (pocket_text("trclimitset(3); ", RETRACT + ["G0 Z5", "G0 X60 Y10", "G0 Z-2", "G1 X60 Y0",
                                                                "G1 X100", "G1 Y20", "G1 X60", "G1 Y10"],
                                "G40 G0 Z10", "G0 X10 Y10 Z-2"), []),
    "depth_passes": (pocket_text("trclimitset(3); ", [line.replace("G41 G1 X0 Y10", "G41 G1 X0 Y10 Z-1")
                                                      for line in RETRACT] + ["G1 Z-2"] + RETRACT[1:],
                                 "G40 G1 X10 Y10", "G0 X10 Y10 Z-1"), []),
}
# The programs that must stop with an error at a line and send nothing of
# their contour: a hole smaller than the tool.
REFUSED_HANDWRITTEN = {
    "hole_smaller_than_tool": (pocket_text("", ["G41 G1 X10 Y0", "G3 X10 Y0 I-3 J0"], "G40 G1 X7 Y0",
                                           "G0 X7 Y0 Z0", 5), 5),
}



class Program:
    """The lines of one program in the working plane's (u, v, w)."""

    def __init__(self, plane, grid, incremental=False):
        self.plane = plane
        self.words, self.centre_words, self.normal, self.rotation, self.mirror = PLANES[plane]
        self.grid = grid
        self.decimals = max(0, -int(math.floor(math.log10(grid))))
        self.incremental = incremental
        self.at = None
        self.lines = []
        # Where zel is after the blocks so far, from the numbers as written
        # (u, v, w), and the moves as it takes them: ("line", start, end),
        # ("arc", start, end, centre, counter-clockwise) in the plane, or
        # (another kind, start, end).
        self.read = None
        self.path = []

    def num(self, x):
        text = "%.*f" % (self.decimals, round(x / self.grid) * self.grid)
        text = text.rstrip("0").rstrip(".") if "." in text else text
        return "0" if text in ("-0", "") else text

    def snap(self, p):
        return tuple(round(c / self.grid) * self.grid for c in p)

    def xyz(self, p):
        """(x, y, z) of a point (u, v, w)."""
        by_word = dict(zip(self.words, p))
        return by_word["X"], by_word["Y"], by_word["Z"]

    def add(self, line):
        self.lines.append(line)

    def block(self, g, p, extra=""):
        """A G-code move to p (u, v, w); a word is left out where it does not
        change, but one is always written."""
        p = self.snap(p)
        words = []
        read = list(self.read or (0.0, 0.0, 0.0))
        for i, word in enumerate(self.words):
            if self.incremental:
                value = p[i] - self.at[i]
                if abs(value) > self.grid / 2 or (i == 0 and not words):
                    words.append(word + self.num(value))
                    read[i] += float(self.num(value))
            elif self.at is None or abs(p[i] - self.at[i]) > self.grid / 2 or i < 2:
                words.append(word + self.num(p[i]))
                read[i] = float(self.num(p[i]))
        self.at = p
        self.read = tuple(read)
        return " ".join([g] + words + ([extra] if extra else []))

    def move(self, p, g="G1", prefix="", extra=""):
        start = self.read
        self.add((prefix + " " if prefix else "") + self.block(g, p, extra))
        self.path.append(("line", start, self.read))

    def arc(self, p, centre, ccw, extra=""):
        start, read = self.at, self.read
        line = self.block("G3" if ccw else "G2", p, extra)
        offsets = [self.num(centre[i] - start[i]) for i in range(2)]
        self.add(line + " " + " ".join(w + o for w, o in zip(self.centre_words, offsets)))
        if read[2] != self.read[2]:
            self.path.append(("helix", read, self.read))
        else:
            given = (read[0] + float(offsets[0]), read[1] + float(offsets[1]))
            self.path.append(("arc", read, self.read, corrected_centre(read, self.read, given, ccw), ccw))

    def bezier(self, p, controls):
        p = self.snap(p)
        args = [self.xyz(p)] + [self.xyz(self.snap(c)) for c in controls]
        name = "movebezier3" if len(controls) == 2 else "movebezier5"
        self.add("{ %s(%s); }" % (name, ", ".join(self.num(v) for point in args for v in point)))
        start = self.read
        self.at = p
        self.read = tuple(float(self.num(c)) for c in p)
        self.path.append(("curve", start, self.read))

    def text(self):
        return "\n".join(self.lines) + "\n"


def left(d):
    return (-d[1], d[0])


def lerp(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def with_w(p, w):
    return (p[0], p[1], w)


class Drawer:
    """One drawn program."""

    def __init__(self, rng, measured=False, flip=None):
        self.rng = rng
        self.measured = measured
        self.flip = flip
        self.notes = []
        self.model = None

    def loguniform(self, lo, hi):
        return math.exp(self.rng.uniform(math.log(lo), math.log(hi)))

    # ------------------------------------------------------------ contours

    def polygon(self):
        """A closed polygon about the origin, size about 1, counter-clockwise."""
        rng = self.rng
        shape = rng.choice(["rectangle", "rectangle", "lshape", "star"])
        self.notes.append(shape)
        if shape == "rectangle":
            w, h = rng.uniform(1.0, 1.6), rng.uniform(0.5, 1.0)
            points = [(0, 0), (w, 0), (w, h), (0, h)]
        elif shape == "lshape":
            w, h = rng.uniform(1.0, 1.5), rng.uniform(0.8, 1.2)
            cw, ch = w * rng.uniform(0.3, 0.7), h * rng.uniform(0.3, 0.7)
            points = [(0, 0), (w, 0), (w, ch), (cw, ch), (cw, h), (0, h)]
        else:
            count = rng.randint(5, 7)
            points = []
            for k in range(count):
                a = 2 * math.pi * (k + rng.uniform(-0.2, 0.2)) / count
                r = rng.uniform(0.4, 0.8) if k % 2 else rng.uniform(0.7, 1.0)
                points.append((r * math.cos(a), r * math.sin(a)))
        start = rng.randrange(len(points))
        return points[start:] + points[:start]

    def side(self, a, b, radius, inward):
        """The elements from a to b (unit size): [(kind, end, ...)]; inward is
        1 where the inside of the contour lies left of a to b, else -1."""
        rng = self.rng
        d = (b[0] - a[0], b[1] - a[1])
        length = math.hypot(*d)
        t = (d[0] / length, d[1] / length)
        n = left(t)
        kind = rng.choices(["line", "arc", "cubic", "quintic", "notch", "triangle"],
                           [40, 20, 0, 0, 14, 0] if self.measured else [40, 20, 10, 8, 14, 6])[0]
        if kind in ("notch", "triangle") and length < 8 * radius:
            kind = "line"
        if kind == "line":
            return [("line", b)]
        if kind == "arc":
            h = rng.choice([-1, 1]) * length * rng.uniform(0.08, 0.35)
            return [arc_through(a, b, h)]
        if kind in ("cubic", "quintic"):
            count = 2 if kind == "cubic" else 4
            controls = []
            for k in range(count):
                f = (k + 1) / (count + 1) + rng.uniform(-0.08, 0.08)
                h = rng.uniform(-0.3, 0.3) * length
                controls.append((a[0] + t[0] * f * length + n[0] * h, a[1] + t[1] * f * length + n[1] * h))
            return [(kind, b, controls)]
        if kind == "triangle":
            # Out to a triangle and back to the same point of the side, the
            # tool's corner arcs there meeting each other.
            p = (a[0] + t[0] * length * rng.uniform(0.3, 0.7), a[1] + t[1] * length * rng.uniform(0.3, 0.7))
            size = radius * rng.uniform(1.0, 3.0)
            side = rng.choice([-1, 1])
            tip1 = (p[0] + size * (n[0] * side + t[0] * rng.uniform(-1, 1)),
                    p[1] + size * (n[1] * side + t[1] * rng.uniform(-1, 1)))
            tip2 = (tip1[0] + size * t[0] * rng.choice([-1, 1]), tip1[1] + size * t[1] * rng.choice([-1, 1]))
            self.notes.append("triangle")
            return [("line", p), ("line", tip1), ("line", tip2), ("line", p), ("line", b)]
        # A notch: square or pointed, into the contour or out of it, narrower
        # or wider than the tool.
        width = 2 * radius * (rng.uniform(0.2, 0.9) if rng.random() < 0.7 else rng.uniform(1.1, 2.0))
        width = min(width, 0.5 * length)
        depth = radius * rng.uniform(0.8, 4.0) * inward * rng.choice([1, 1, -1])
        f = rng.uniform(0.2, 0.8 - width / length)
        p1 = (a[0] + t[0] * f * length, a[1] + t[1] * f * length)
        p2 = (p1[0] + t[0] * width, p1[1] + t[1] * width)
        down = (n[0] * depth, n[1] * depth)
        self.notes.append("notch %.2g tool widths" % (width / radius / 2))
        if rng.random() < 0.5:
            return [("line", p1), ("line", (p1[0] + down[0], p1[1] + down[1])),
                    ("line", (p2[0] + down[0], p2[1] + down[1])), ("line", p2), ("line", b)]
        tip = lerp(p1, p2, rng.uniform(0.2, 0.8))
        return [("line", p1), ("line", (tip[0] + down[0], tip[1] + down[1])), ("line", p2), ("line", b)]

    def walk(self, radius, count, shortest, curves=True, helices=True, tilted=False):
        """An open walk from the origin, size about 1, no element shorter
        than shortest: [(kind, end, ...)], a helix or a circle of
        movecircle3d with its end height; a circle about an axis up to 60
        degrees off the plane's normal where tilted."""
        rng = self.rng
        heading = rng.uniform(0, 2 * math.pi)
        at = (0.0, 0.0)
        w = 0.0
        out = []
        for _ in range(count):
            if rng.random() < 0.2:
                heading += math.pi - rng.uniform(0.05, 0.5) * rng.choice([-1, 1])  # a sharp turn back
            else:
                heading += rng.uniform(-2.4, 2.4)
            length = self.loguniform(0.05, 0.5) if rng.random() < 0.8 else radius * rng.uniform(0.3, 1.5)
            length = max(length, shortest)
            end = (at[0] + length * math.cos(heading), at[1] + length * math.sin(heading))
            kind = rng.choices(["line", "arc", "helix", "cubic", "quintic", "circle3d"],
                               [50, 20, 10 if helices else 0, 10 if curves else 0, 8 if curves else 0,
                                8 if curves else 0])[0]
            if out and out[-1][0] == "circle3d":
                # The circle's height is not scaled with the program: where
                # it ends in the program's coordinates a line needs not know.
                kind = "line"
            if kind == "line":
                out.append(("line", end))
            elif kind in ("arc", "helix"):
                element = arc_through(at, end, rng.choice([-1, 1]) * length * rng.uniform(0.1, 0.45))
                if kind == "helix":
                    w += rng.uniform(-0.2, 0.2)
                    element = element + (w,)
                out.append(element)
            elif kind == "circle3d":
                element = self.circle3d((at[0], at[1], w), length, tilted)
                end, w = element[1], element[-1]
                out.append(element)
            else:
                controls = []
                for k in range(2 if kind == "cubic" else 4):
                    f = (k + 1) / (3 if kind == "cubic" else 5)
                    base = lerp(at, end, f)
                    h = rng.uniform(-0.5, 0.5) * length
                    controls.append((base[0] - math.sin(heading) * h, base[1] + math.cos(heading) * h))
                out.append((kind, end, controls))
            at = end
        return out

    def circle3d(self, at, radius, tilted):
        """A circle of movecircle3d from at: ("circle3d", end (u, v), centre,
        normal, angle in degrees, height, end height w)."""
        rng = self.rng
        tilt = rng.uniform(0, math.radians(60)) if tilted else 0.0
        spin = rng.uniform(0, 2 * math.pi)
        normal = (math.sin(tilt) * math.cos(spin), math.sin(tilt) * math.sin(spin),
                  math.cos(tilt) * rng.choice([-1, 1]))
        away = rng.uniform(0, 2 * math.pi)
        centre = (at[0] + radius * math.cos(away), at[1] + radius * math.sin(away), at[2])
        angle = rng.uniform(30, 270) * rng.choice([-1, 1])
        height = rng.choice([0.0, rng.uniform(-0.2, 0.2)])
        end = circle_end(at, centre, normal, angle, height)
        return ("circle3d", (end[0], end[1]), centre, normal, angle, height, end[2])

    # ------------------------------------------------------------ programs

    def setting(self, program, size, radius, tool_length, flip=None):
        """The tool, the transformations and the offsets before the path:
        the lines of the program's start; self.map is the map from program
        to machine coordinates. flip is a transformation of TURNING to
        put among the others, (call, map); self.plain is then the map
        without it."""
        rng = self.rng
        st = ["toolset(1, 1, tooltypemill, %s, %s, 0, 0, 0, 0, 0);" % (program.num(tool_length),
                                                                      program.num(radius))]
        steps = []  # the programmed transformations in call order: (call, map)
        words = ["G90", program.plane, "D1", "F1000"]
        if rng.random() < 0.35:
            angle = program.num(rng.choice([90, 180, -30, rng.uniform(-180, 180)]))
            steps.append(("%s(%s);" % (program.rotation, angle),
                          pe.Affine.rotation(program.normal, float(angle))))
            self.notes.append("rotated")
        if rng.random() < 0.25:
            factor = program.num(rng.choice([0.5, 2, rng.uniform(0.3, 3)]))
            steps.append(("transscale(%s);" % factor, pe.Affine.scaling((float(factor),) * 3)))
            self.notes.append("scaled")
        if rng.random() < 0.25:
            steps.append(("transscalexyz(%d, %d, %d);" % program.mirror, pe.Affine.scaling(program.mirror)))
            self.notes.append("mirrored")
        if rng.random() < 0.25:
            shift = [program.num(rng.uniform(-2, 2) * size) for _ in range(3)]
            steps.append(("transtranslate(%s);" % ", ".join(shift), pe.Affine.translation([float(v) for v in shift])))
            self.notes.append("translated")
        zero = (0.0, 0.0, 0.0)
        if rng.random() < 0.25:
            shift = [program.num(rng.uniform(-2, 2) * size) for _ in range(3)]
            st.append("zerooffsetshiftset(54, %s);" % ", ".join(shift))
            zero = tuple(float(v) for v in shift)
            words.insert(2, "G54")
            self.notes.append("G54")
        if flip is not None:
            at = rng.randint(0, len(steps))
            steps.insert(at, flip)
            self.notes.append(flip[0].split("(")[0])
        lines = ["{ " + " ".join(st[:1] + [call for call, _ in steps] + st[1:]) + " }"]
        lines.append(" ".join(words))
        if rng.random() < 0.2:
            shift = [program.num(rng.uniform(-1, 1) * size) for _ in program.words]
            lines.append("G58 " + " ".join(w + v for w, v in zip(program.words, shift)))
            if "G54" in words:
                # The programmable offset applies with a settable one only.
                by_word = dict(zip(program.words, (float(v) for v in shift)))
                zero = pe.add(zero, (by_word["X"], by_word["Y"], by_word["Z"]))
            self.notes.append("G58")
        # zel reads the D word before the block's plane: the tool length
        # lies along the normal of G17, the plane before the first block.
        tool = pe.Affine.translation((0.0, 0.0, float(program.num(tool_length))))

        def composed(chosen):
            # The tool offset first, then the programmed transformations,
            # the last called first, then the zero offset.
            out = tool
            for _, step in reversed(chosen):
                out = out.then(step)
            return out.then(pe.Affine.translation(zero))
        self.map = composed(steps)
        if flip is not None:
            self.plain = composed([step for step in steps if step is not flip])
        return lines

    def compensation(self, program, radius, side):
        """(the lines that start it before the first contour point's block,
        the G word on that block, the lines that end it, the G word on the
        block after it)."""
        rng = self.rng
        approach = rng.random() < 0.3
        ar, aa = (program.num(radius * rng.uniform(0.5, 2)), program.num(rng.uniform(20, 90))) if approach \
            else ("0", "0")
        dr, da = (program.num(radius * rng.uniform(0.5, 2)), program.num(rng.uniform(20, 90))) if approach \
            else ("0", "0")
        offset = "0" if self.measured else \
            program.num(radius * rng.uniform(0.05, 0.5)) if rng.random() < 0.15 else "0"
        self.offset = offset != "0"
        if approach:
            self.notes.append("approach arcs")
        if offset != "0":
            self.notes.append("offset")
        # A measured contour's window bridges every loop: unlimited, or at
        # least as many elements as the contour has.
        bridging = str(self.count + rng.randint(0, 3)) if self.measured else None
        if rng.random() < 0.55:
            st = []
            limit = rng.choice([UNLIMITED, bridging]) if self.measured else \
                rng.choice([None, "0", "1", str(rng.randint(2, 6)), UNLIMITED])
            if limit is not None:
                st.append("trclimitset(%s);" % limit)
            if approach:
                st.append("trcapproachdepartset(%s, %s, %s, %s);" % (ar, aa, dr, da))
            if offset != "0":
                st.append("trcoffsetset(%s);" % offset)
            self.notes.append("G4%d limit %s" % (1 if side > 0 else 2, limit or "default"))
            return (["{ " + " ".join(st) + " }"] if st else []), "G41" if side > 0 else "G42", [], "G40"
        normal = ", ".join(program.num(c * radius * side) for c in program.normal)
        limit = rng.choice([None, "-1", bridging]) if self.measured else \
            rng.choice([None, "-1", "0", "1", str(rng.randint(2, 6))])
        self.notes.append("trcset limit %s" % (limit or "omitted"))
        values = normal.split(", ") + [offset, ar, aa, dr, da]
        if limit is None:
            # The limit left out: a call by name passes its default, -1.
            names = ["nx", "ny", "nz", "offset", "approachradius", "approachangle", "departradius", "departangle"]
            args = ", ".join("%s := %s" % pair for pair in zip(names, values))
        else:
            args = ", ".join(values + [limit])
        return ["{ trcset(%s); }" % args], "", ["{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }"], ""

    def emit(self, program, elements, size, origin, w):
        """The contour's elements, scaled by size about origin, from the
        height w (a helix or circle of movecircle3d ends at its own)."""
        base = w
        for element in elements:
            kind, end = element[0], element[1]
            p = (origin[0] + end[0] * size, origin[1] + end[1] * size)
            if kind == "line":
                program.move(with_w(p, w))
            elif kind == "arc":
                c = (origin[0] + element[2][0] * size, origin[1] + element[2][1] * size)
                if len(element) > 4:
                    w = base + element[4] * size
                program.arc(with_w(p, w), c, element[3])
            elif kind == "circle3d":
                centre, normal, angle, height = element[2:6]
                c = program.snap((origin[0] + centre[0] * size, origin[1] + centre[1] * size,
                                  base + centre[2] * size))
                normal = tuple(float("%.9f" % v) for v in normal)
                angle, height = float("%.9f" % angle), float(program.num(height * size))
                args = [program.num(v) for v in program.xyz(c)] + ["%.9f" % v for v in program.xyz(normal)]
                program.add("{ movecircle3d(%s, %s, %s); }" % (", ".join(args), "%.9f" % angle, program.num(height)))
                start = program.read
                program.at = program.read = circle_end(program.at, c, normal, angle, height)
                program.path.append(("circle3d", start, program.read))
                w = program.at[2]
            else:
                controls = [with_w((origin[0] + c[0] * size, origin[1] + c[1] * size), w) for c in element[2]]
                program.bezier(with_w(p, w), controls)
        return w

    def draw(self):
        """The program's text; self.model describes its compensated contour
        (see programs())."""
        rng = self.rng
        size = self.loguniform(0.01, 10000)
        if self.measured:
            plane = self.flip[0] if self.flip else rng.choice(["G17", "G18", "G19"])
            family = rng.choice(["closed", "closed", "open"])
            self.notes.append("measured")
        else:
            plane = rng.choice(["G17", "G17", "G18", "G19"])
            family = rng.choices(["closed", "open", "loop"], [45, 35, 20])[0]
        grid = 10 ** (math.floor(math.log10(size)) - 5)
        incremental = family != "loop" and rng.random() < 0.15
        program = Program(plane, grid)
        self.notes += [family, plane, "size %.3g" % size]
        # Tools from 0.001 mm and elements from 0.002 mm: an arc needs a radius
        # above 0.0001.
        relative = max(self.loguniform(0.004, 0.12 if family == "closed" else 0.4), 0.001 / size)
        shortest = 0.002 / size
        radius = relative * size
        tool_length = rng.choice([0, 0, size * rng.uniform(0.5, 5)])
        if tool_length:
            self.notes.append("tool length")
        flip = None
        if self.flip:
            call = self.flip[1]
            flip = (call, FLIPS[call])
        head = self.setting(program, size, radius, tool_length, flip)
        for line in head:
            program.add(line)
        origin = (rng.uniform(-1, 1) * size, rng.uniform(-1, 1) * size)
        w = rng.uniform(-0.5, 0.5) * size
        if family == "loop":
            elements = self.walk(relative, rng.randint(4, 9), shortest, helices=False, tilted=True)
            normal = ", ".join(program.num(c * rng.choice([1, 3])) for c in program.normal)
            limit = rng.choice(["0", "1", str(rng.randint(2, 6)), UNLIMITED])
            self.notes.append("collisionelimination limit %s" % limit)
            program.move(with_w(origin, w), "G0")
            program.add("{ collisionelimination(%s, %s); }" % (normal, limit))
            self.emit(program, elements, size, origin, w)
            program.add("{ collisionelimination(0, 0, 0, 0); }")
            program.add("M30")
            return program.text()
        if family == "closed":
            points = self.polygon()
            ccw = rng.random() < 0.5
            if not ccw:
                points = [points[0]] + points[1:][::-1]
            self.notes.append("counter-clockwise" if ccw else "clockwise")
            inward = 1 if ccw else -1
            mid = rng.random() < 0.4
            if mid:
                first = lerp(points[0], points[1], rng.uniform(0.3, 0.7))
                points = [first] + points[1:] + [points[0]]
                self.notes.append("entered mid-side")
            else:
                self.notes.append("entered at a corner")
            elements = []
            for a, b in zip(points, points[1:] + [points[0]]):
                elements += self.side(a, b, relative, inward)
            inside = rng.random() < 0.6
            side = inward if inside else -inward
            self.notes.append("pocket" if inside else "outside")
            centre = (sum(p[0] for p in points) / len(points), sum(p[1] for p in points) / len(points))
            entry = lerp(points[0], centre, rng.uniform(0.2, 0.6)) if inside else \
                (points[0][0] + rng.uniform(-1, 1) * 0.5, points[0][1] - rng.uniform(0.2, 0.6) * inward)
            start = points[0]
        else:
            elements = self.walk(relative, rng.randint(3, 9), shortest, curves=not (incremental or self.measured),
                                 helices=not self.measured)
            side = rng.choice([-1, 1])
            entry = (rng.uniform(-0.4, 0.4), rng.uniform(-0.4, 0.4))
            start = (0.0, 0.0)
            if math.hypot(*entry) < 0.05:
                entry = (0.3, 0.3)
        if incremental:
            # G91 takes no Bezier curves or circles of movecircle3d here: their
            # points are absolute.
            elements = [e if e[0] not in ("cubic", "quintic", "circle3d") else ("line", e[1]) for e in elements]
            self.notes.append("G91")
        if self.measured:
            # Arcs wider than the tool (a machine length: under a scale s it
            # is 1/s of it in the program): a smaller one on its inner side
            # is a feature narrower than the tool.
            narrow = 1.2 * relative / abs(self.map.determinant()) ** (1 / 3)
            at = start
            for k, e in enumerate(elements):
                if e[0] == "arc" and math.hypot(at[0] - e[2][0], at[1] - e[2][1]) <= narrow:
                    elements[k] = ("line", e[1])
                at = e[1]
        self.count = len(elements)
        before, word, after, word_after = self.compensation(program, radius, side)
        scaled = lambda p: (origin[0] + p[0] * size, origin[1] + p[1] * size)  # noqa: E731
        program.move(with_w(scaled(entry), w), "G0")
        for line in before:
            program.add(line)
        if incremental:
            program.add("G91")
            program.incremental = True
        program.move(with_w(scaled(start), w), prefix=word)
        first = len(program.path)
        w = self.emit(program, elements, size, origin, w)
        self.model = {"plane": plane, "elements": program.path[first:], "radius": float(program.num(radius)),
                      "left": side > 0, "closed": family == "closed", "offset": self.offset,
                      "touches": "triangle" in self.notes, "map": self.map}
        for line in after:
            program.add(line)
        leave = scaled((entry[0] + rng.uniform(-0.3, 0.3), entry[1] + rng.uniform(-0.3, 0.3)))
        program.move(with_w(leave, w), prefix=word_after)
        program.add("M30")
        if flip:
            self.model["flip"] = {"call": flip[0], "map": self.plain,
                                  "text": program.text().replace(flip[0] + " ", "", 1)}
        return program.text()


# The transformations that turn the working plane over (the side of travel
# seen along its normal): half turns about an axis in the plane and the
# mirror of the normal's axis, with the plane they are drawn in.
TURNING = [("G17", "transrotx(180);"), ("G17", "transroty(180);"), ("G17", "transmirrorz();"),
           ("G18", "transrotz(180);"), ("G18", "transrotx(180);"), ("G18", "transmirrory();"),
           ("G19", "transroty(180);"), ("G19", "transrotz(180);"), ("G19", "transmirrorx();")]
FLIPS = {
    "transrotx(180);": pe.Affine.rotation((1, 0, 0), 180), "transroty(180);": pe.Affine.rotation((0, 1, 0), 180),
    "transrotz(180);": pe.Affine.rotation((0, 0, 1), 180), "transmirrorx();": pe.Affine.scaling((-1, 1, 1)),
    "transmirrory();": pe.Affine.scaling((1, -1, 1)), "transmirrorz();": pe.Affine.scaling((1, 1, -1)),
}
# A measured contour is drawn for every four drawn programs; of each ten
# of them nine take the transformations of TURNING in turn, the tenth none.
MEASURED_PER = 4


def cross3(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def circle_end(at, centre, normal, angle, height):
    """Where movecircle3d from at ends: the start turned about the axis
    through centre along the unit normal by angle degrees, risen by height."""
    n = math.sqrt(sum(v * v for v in normal))
    normal = [v / n for v in normal]
    d = [c - a for c, a in zip(centre, at)]
    along = sum(x * v for x, v in zip(d, normal))
    foot = [a + x - along * v for a, x, v in zip(at, d, normal)]  # the centre in the plane of the start
    r = [a - f for a, f in zip(at, foot)]
    a = math.radians(angle)
    turned = [x * math.cos(a) + c * math.sin(a) for x, c in zip(r, cross3(normal, r))]
    return tuple(f + t + height * v for f, t, v in zip(foot, turned, normal))


def corrected_centre(start, end, centre, ccw):
    """The centre of an arc from start to end (u, v) as zel takes it: where
    the two radii differ by more than 1e-9, the centre on the chord's
    bisector at their mean from the ends, on the given centre's side."""
    a = (start[0] - centre[0], start[1] - centre[1])
    b = (end[0] - centre[0], end[1] - centre[1])
    rs, re = math.hypot(*a), math.hypot(*b)
    if abs(rs - re) <= 1e-9:
        return centre
    # As moveCircleCenter and moveCircleRadius compute it, n = (0, 0, 1).
    large = ((b[0] - a[0]) * -a[1] + (b[1] - a[1]) * a[0] <= 0) != (not ccw)
    half = ((end[0] - start[0]) / 2, (end[1] - start[1]) / 2)
    half_length = math.hypot(*half)
    u = (half[1] / half_length, -half[0] / half_length)
    mean = (rs + re) / 2
    h = math.sqrt(max(0.0, mean * mean - half_length * half_length))
    h = -h if large == (not ccw) else h
    return (start[0] + half[0] + h * u[0], start[1] + half[1] + h * u[1])


def arc_through(a, b, h):
    """The arc from a to b bulging by h to the left of a to b:
    ("arc", b, centre, counter-clockwise)."""
    d = (b[0] - a[0], b[1] - a[1])
    length = math.hypot(*d)
    n = left((d[0] / length, d[1] / length))
    r = (length * length / 4 + h * h) / (2 * abs(h))
    m = lerp(a, b, 0.5)
    c = (m[0] + n[0] * (h - math.copysign(r, h)), m[1] + n[1] * (h - math.copysign(r, h)))
    return ("arc", b, c, h < 0)


# The passages narrower than the tool that leave a contour unmeasured:
# those between elements at least this many apart, of an open contour any
# but neighbours, of a closed one beyond a notch (which spans four, from the
# side before it to the side after it: its loops the window cuts).
PASSAGE_APART = {False: 2, True: 5}
MEASURED_TRIES = 20


def offset_distance(model):
    """The tool radius in program coordinates: the tool is a machine
    length, so under a scale s the path lies 1/s of it from the contour
    (the maps scale alike in every direction)."""
    return model["radius"] / abs(model["map"].determinant()) ** (1 / 3)


def crosses_itself(elements, closed):
    """Whether two elements of the contour meet other than where one ends
    and the next starts (of a closed contour, the last and the first too)."""
    pieces = [pe.Pieces([p]) for p in pe.contour_pieces(elements)]
    size = max(abs(c) for e in elements for p in e[1:3] for c in p[:2])
    tol = 1e-9 * max(size, 1e-300)
    n = len(pieces)
    for i in range(n):
        for j in range(i + 1, n):
            shared = [pieces[j].pieces[0].at(0.0)] if j == i + 1 else []
            if closed and i == 0 and j == n - 1:
                shared.append(pieces[i].pieces[0].at(0.0))
            for _, _, x, _ in pe.meetings(pieces[i], pieces[j], tol):
                if all(pe.d2(x, end) > 1e3 * tol for end in shared):
                    return True
    return False


def unmeasurable(model):
    """Why the contour of a model is not one whose offset is one path at the
    tool radius from it, or None where it is (the window aside)."""
    elements = model["elements"]
    if any(e[0] not in ("line", "arc") for e in elements):
        # Bezier curves are offset through their control polygon, helices
        # and circles of movecircle3d leave the plane.
        return "not only lines and arcs in the plane"
    if model["offset"]:
        return "an offset"
    if model["touches"]:
        return "a contour that touches itself"
    if crosses_itself(elements, model["closed"]):
        # Where two elements cross (the rounded sides of a rectangle bulging
        # into each other), the offsets of its lobes cross in a loop that is
        # cut: no offset is one path round the contour.
        return "a contour that crosses itself"
    radius = offset_distance(model)
    if any(e[0] == "arc" and math.hypot(e[1][0] - e[3][0], e[1][1] - e[3][1]) <= radius for e in elements):
        return "an arc narrower than the tool"
    pieces = pe.contour_pieces(elements)
    if not model["closed"]:
        # Where the tool stands at the start of the first element and at the
        # end of the last: within its radius of another element it cuts
        # that wall (entered or left within the tool radius of a corner).
        for k, end in ((0, 0.0), (len(pieces) - 1, pieces[-1].length)):
            side = radius if model["left"] else -radius
            tool = pe.add2(pieces[k].at(end), pe.mul2(pe.left_normal(pieces[k], end), side))
            if any(p.closest(tool)[0] < radius * (1 - 1e-6) for j, p in enumerate(pieces) if j != k):
                return "an open contour entered or left within the tool radius of another element"
    if pe.narrow_passage(pieces, 2 * radius, PASSAGE_APART[model["closed"]], model["closed"]):
        # Where the tool does not fit between two parts of the contour,
        # their offsets may pass each other without a loop to cut.
        return "a passage narrower than the tool"
    return None


def drawn(seed, count):
    """The drawn programs: [(name, text, notes, model)], count of them and a
    measured contour for every MEASURED_PER of them (rounded up)."""
    out = []
    for index in range(count):
        drawer = Drawer(random.Random("%d/%d" % (seed, index)))
        text = drawer.draw()
        out.append(("s%d_%03d_%s" % (seed, index, drawer.notes[0]), text, drawer.notes, drawer.model))
    for index in range(-(-count // MEASURED_PER)):
        rng = random.Random("%d/measured %d" % (seed, index))
        turn = index % (len(TURNING) + 1)
        for _ in range(MEASURED_TRIES):
            # Drawn again until it is a contour to measure.
            drawer = Drawer(rng, True, TURNING[turn] if turn < len(TURNING) else None)
            text = drawer.draw()
            if unmeasurable(drawer.model) is None:
                break
        name = "s%d_m%03d_%s" % (seed, index, "_".join([drawer.notes[1]] + drawer.notes[2:3]))
        out.append((name, text, drawer.notes, drawer.model))
    return out


# The number of records that the kernel takes of a hand-written program,
# where the path is known: the notch's loop cut leaves 21 (a loop kept, the
# second corner arc running back over the first, 25 or 26); the pockets
# with corners rounded or chamfered tighter than the tool or a short piece
# at one take the records of a window of 3 (four lines at the tool radius,
# 21), whatever the window; a whole turn kept takes the records of the same
# program without collision elimination (trclimitset(0)).
EXPECTED_RECORDS = {"notch_tangent_touch": 21, "notch_tangent_touch_turned": 21, "notch_tangent_touch_moved": 21,
                    "pocket_rounded_corners": 21, "pocket_chamfered_corners": 21, "pocket_short_piece": 21,
                    "circle_tangent": 21, "circle_tangent_g42": 21, "circle_tangent_g18": 21,
                    "circle_tangent_g19": 21, "helix_whole_turn": 20, "movecircle3d_turns": 20}


def programs(seed, count):
    """The hand-written and the drawn programs: [(name, text, notes, model)].
    The model of a drawn compensated contour (None for the others) holds
    what the program says, in program coordinates (u, v, w) of its plane:
      plane     "G17", "G18" or "G19";
      elements  the contour's moves as zel reads their numbers (Program.path),
                from the compensated contour's first point on, without the
                move onto it and the move off it;
      radius    the tool radius;
      left      whether the tool lies left of the contour's travel seen
                with the plane's normal towards you (G41, trcset's vector
                along the normal), else right;
      closed    whether the contour ends where it started;
      offset    whether the contour has an offset (trcoffsetset, trcset);
      touches   whether the contour touches itself (a triangle out and back);
      map       the map from program to machine coordinates (pe.Affine);
      flip      for a transformation of TURNING: {"call": its text, "map":
                the map without it, "text": the program without it}."""
    return [("hand_" + name, text, ["hand-written"] + (["%d records" % EXPECTED_RECORDS[name]]
                                                       if name in EXPECTED_RECORDS else []), None)
            for name, text in HANDWRITTEN.items()] + \
        [("hand_" + name, text, ["hand-written", "measured"] + notes +
          (["%d records" % EXPECTED_RECORDS[name]] if name in EXPECTED_RECORDS else []), None)
         for name, (text, notes) in MEASURED_HANDWRITTEN.items()] + \
        [("hand_" + name, text, ["hand-written", "refused at line %d" % line], None)
         for name, (text, line) in REFUSED_HANDWRITTEN.items()] + drawn(seed, count)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=40, help="drawn programs, and a measured contour for every four")
    parser.add_argument("outdir")
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    for name, text, notes, model in programs(args.seed, args.count):
        with open(os.path.join(args.outdir, name + ".zel"), "w") as f:
            f.write(text)
        if model and "flip" in model:
            with open(os.path.join(args.outdir, name + "_plain.zel"), "w") as f:
                f.write(model["flip"]["text"])
        print(name, "-", ", ".join(notes))


if __name__ == "__main__":
    main()
