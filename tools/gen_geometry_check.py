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

With every four drawn programs also comes a program of one of the
families (NAME s<seed>_f.., FAMILIES in turn), drawn in units of the tool
radius R on a grid that keeps widths of exactly 2R exact, in G17, G18 or
G19, under a turn about the normal, a mirror, a scale of 2 or 0.5 and a
translation, by G41/G42 (the default window, trclimitset 0, 1, 3 or
unlimited) or trcset:
  corners        a pocket, or an L-shaped island, whose inner corners are
                 rounded (radius below, at or above R) or chamfered tighter
                 than the tool or have a piece of 0.05R to 0.9R before
                 them, sides in pieces of 0.05R to 0.5R, a bump of no width
                 or a spike into the open side shorter than the tool;
  turns          a full circle, a helix of one turn or movecircle3d of one
                 to three turns (a bore or a boss) after a tangent line and
                 before a tangent line, a line at an outer corner or (under
                 a window of one element) a line into the bore that crosses
                 its offset; or a full circle before a tangent line in a
                 collisionelimination window (measured elementwise);
  one_circle     a pocket with rounded corners entered on one of them, its
                 arcs by U or by I and J of 13 decimals 1e-13 off, or an
                 island stadium by U entered at a point of 12 decimals;
  tool_wide      an island with a slot, a pocket with a slot, a slot milled
                 from inside, an open L corridor and an open contour whose
                 offset touches an outer corner's arc, exactly 2R wide or up
                 to 0.1 % wider;
  beside_corner  a pocket entered R * 1.0001 to R * 1.002 from a corner;
  notch          a half circle of radius R into a pocket's or an island's
                 material, or a square notch narrower than the tool there
                 under a corner offset (trcoffsetset or trcset's) below or
                 above half its width;
  retract        a pocket under G41 left on over a retract and a rapid, two
                 pockets under one G41, or depth passes joined by a step
                 down along the normal;
  hole           a full circle smaller than the tool with the tool inside,
                 or a slot narrower than the tool entered on a long side,
                 which must stop with an error at the circle's block or at
                 the slot's first end wall (noted "refused at line N");
  touch          a pocket or an island whose wall touches itself: a crack
                 of no width or 1e-6 wide into the material, or a lobe (a
                 triangle or a rectangle on a corner) out of the wall into
                 the material attached at one point, under windows 1, 3,
                 unlimited and the default.

The hand-written programs of MEASURED_HANDWRITTEN are measured against the
contour that geometry_check.py reads from their text, those of
REFUSED_HANDWRITTEN must stop at the line given.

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
CRACK = ["G41 G1 X20 Y0", "G1 X50", "G1 Y30", "G1 X25", "G1 X25 Y31", "G1 X25 Y30", "G1 X0", "G1 Y0", "G1 X20"]
LOBE = ["G41 G1 X20 Y0", "G1 X40", "G1 Y20", "G1 X0", "G1 X0 Y10", "G1 X-10 Y15", "G1 Y5", "G1 X0 Y10", "G1 Y0",
        "G1 X20"]
BOSS_NOTCH = ["G0 X60 Y-10 Z0", "G41 G1 X50 Y5", "G1 X50 Y0", "X0 Y0", "X0 Y20", "X50 Y20", "X50 Y12", "X45 Y12",
              "X45 Y11", "X50 Y11", "X50 Y5", "G40 G1 X60 Y-10"]
POCKET_NOTCH = ["G41 G1 X20 Y0", "G1 X30", "G1 X30 Y-3", "G1 X%s Y-3", "G1 X%s Y0", "G1 X40", "G1 Y20", "G1 X0",
                "G1 Y0", "G1 X20"]
HALF_CIRCLES = ["G41 G1 X10 Y0", "G3 X-10 Y0 I-10 J0", "G3 X10 Y0 I10 J0.0000001", "G3 X-10 Y0 I-10 J-0.0000001"]
SLOT_NARROW = ["G41 G1 X20 Y0", "G1 X40", "G1 Y3.5", "G1 X0", "G1 Y0", "G1 X20"]
TRCSET_2 = "{ trcset(0, 0, 2, 0, 0, 0, 0, 0, -1); }"
TRCSET_OFF = "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }"

# The issue's contours at inner corners, whole turns, touching offsets and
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
    # The same, the line after it crossing it from its end: the circle is
    # cut where the line crosses it again, not at its end.
    "collision_full_circle_crossed": ("G90 G17 G0 X-10 Y-10 Z0 F1000\n{ collisionelimination(0, 0, 1, 5); }\n"
                                      "G1 X0 Y-10\nG3 X0 Y-10 I0 J10\nG1 X0 Y15\n"
                                      "{ collisionelimination(0, 0, 0, 0); }\nG1 X20 Y20\nM30\n", ["elementwise"]),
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
    # The same pocket with centres apart by 1e-10, as I and J to 10 decimals
    # put them: more than the rounding of coordinates, less than of a
    # circle's construction.
    "pocket_arc_entry_10_decimals": (pocket_text("trclimitset(18446744073709551615); ", [
        "G41 G1 X1 Y2", "G3 X5 Y0 I4.0000000001 J3.0000000001", "G1 X40", "G1 Y20", "G1 X0", "G1 Y5",
        "G3 X1 Y2 I5 J0"], "G40 G1 X10 Y10", "G0 X10 Y10 Z0"), []),
    # Entered just beyond the tool radius from a corner.
    "pocket_entry_beyond_radius": (pocket_text("", ["G41 G1 X2.001 Y0", "G1 X40", "G1 Y20", "G1 X0", "G1 Y0",
                                                    "G1 X2.001"], "G40 G1 X10 Y10", "G0 X10 Y10 Z0"), []),
    "pocket_entry_beyond_radius_unlimited": (pocket_text("trclimitset(18446744073709551615); ", [
        "G41 G1 X2.001 Y0", "G1 X40", "G1 Y20", "G1 X0", "G1 Y0", "G1 X2.001"], "G40 G1 X10 Y10",
        "G0 X10 Y10 Z0"), []),
    # A crack of no width in a pocket's wall, and one 1e-6 wide: the tool
    # runs past it at the tool radius from the wall, whatever the window.
    "pocket_crack": (pocket_text("", CRACK, tool=3), []),
    "pocket_crack_unlimited": (pocket_text("trclimitset(18446744073709551615); ", CRACK, tool=3), []),
    "pocket_crack_1e-6": (pocket_text("trclimitset(3); ", [line.replace("X25 Y30", "X25.000001 Y30")
                                                           for line in CRACK], tool=3), []),
    # A notch narrower than the tool in a boss, under a corner offset: the
    # joins at its mouth meet on the line past it, which the tool runs.
    "boss_notch_offset": (pocket_text("trclimitset(3); trcoffsetset(0.8); ", BOSS_NOTCH, "", ""), []),
    # Notches narrower than the tool in a pocket under corner offsets above
    # and below half their width: the joins at the mouth run along one
    # line past it (closed as lines on one line that touch), or cross.
    "pocket_notch_offset_above": (pocket_text("trclimitset(3); trcoffsetset(1.2); ",
                                              [line.replace("%s", "31") for line in POCKET_NOTCH]), []),
    "pocket_notch_offset_below": (pocket_text("trcoffsetset(0.6); ",
                                              [line.replace("%s", "31.5") for line in POCKET_NOTCH]), []),
    # A triangle out of a pocket's wall into the material, attached at one
    # point: the tool runs straight past the point and leaves the lobe.
    "pocket_lobe": (pocket_text("", LOBE, tool=1), []),
    "pocket_lobe_unlimited": (pocket_text("trclimitset(18446744073709551615); ", LOBE, tool=1), []),
    # Three half circles of one circle, the centres 1e-7 apart: all three
    # half turns are run.
    "half_circles": (pocket_text("trclimitset(18446744073709551615); ", HALF_CIRCLES, "G40 G1 X0 Y0",
                                 "G0 X0 Y0 Z0"), []),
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
# their contour: a hole smaller than the tool, a slot narrower than it (its
# end wall, whose offset runs against it, in every window).
REFUSED_HANDWRITTEN = {
    "hole_smaller_than_tool": (pocket_text("", ["G41 G1 X10 Y0", "G3 X10 Y0 I-3 J0"], "G40 G1 X7 Y0",
                                           "G0 X7 Y0 Z0", 5), 5),
    "slot_narrower_than_tool": (pocket_text("", SLOT_NARROW, "G40 G1 X20 Y1.75", "G0 X20 Y1.75 Z0"), 6),
    "slot_narrower_than_tool_window3": (pocket_text("trclimitset(3); ", SLOT_NARROW, "G40 G1 X20 Y1.75",
                                                    "G0 X20 Y1.75 Z0"), 6),
    "slot_narrower_than_tool_unlimited": (pocket_text("trclimitset(18446744073709551615); ", SLOT_NARROW,
                                                      "G40 G1 X20 Y1.75", "G0 X20 Y1.75 Z0"), 6),
}
# The pointed notch's contour crosses itself: its first line runs through
# the notch it draws later. The tool on that line's offset comes within
# its radius of the notch's floor (2.94 of 6 into it) before it reaches the
# corner arc it touches, and the run stops at that line's block.
for _name in ("notch_tangent_touch", "notch_tangent_touch_turned", "notch_tangent_touch_moved"):
    REFUSED_HANDWRITTEN[_name] = (HANDWRITTEN.pop(_name), 5)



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

    def arc(self, p, centre, ccw, extra="", radius=None, decimals=None):
        """A G2/G3 move to p about centre (u, v): its centre by I, J, K
        (written with the given number of decimals, else on the grid) or,
        with radius, by U (negative: the longer arc)."""
        start, read = self.at, self.read
        line = self.block("G3" if ccw else "G2", p, extra)
        if radius is not None:
            self.add(line + " U" + self.num(radius))
            given = radius_centre(read, self.read, float(self.num(radius)), not ccw)
            self.path.append(("arc", read, self.read, given, ccw))
            return
        offsets = [self.num(centre[i] - start[i]) if decimals is None else
                   ("%.*f" % (decimals, centre[i] - start[i])) for i in range(2)]
        self.add(line + " " + " ".join(w + o for w, o in zip(self.centre_words, offsets)))
        if read[2] != self.read[2]:
            given = (read[0] + float(offsets[0]), read[1] + float(offsets[1]))
            self.path.append(("helix", read, self.read, given, ccw))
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
        self.offset = float(offset)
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
                if abs(normal[0]) + abs(normal[1]) == 0.0:
                    # In the plane: its centre, sense and sweep as a tool path reads them.
                    ccw = normal[2] * angle > 0
                    sweep = math.radians(abs(angle)) * (1 if ccw else -1)
                    program.path.append(("circle3d", start, program.read, (c[0], c[1]), ccw, sweep))
                else:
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
            elements, notches = [], []
            for a, b in zip(points, points[1:] + [points[0]]):
                part = self.side(a, b, relative, inward)
                if len(part) > 1:
                    notches.append((len(elements), len(elements) + len(part) - 1))
                elements += part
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
                      "touches": "triangle" in self.notes, "map": self.map,
                      "notches": notches if family == "closed" else []}
        for line in after:
            program.add(line)
        leave = scaled((entry[0] + rng.uniform(-0.3, 0.3), entry[1] + rng.uniform(-0.3, 0.3)))
        program.move(with_w(leave, w), prefix=word_after)
        program.add("M30")
        if flip:
            self.model["flip"] = {"call": flip[0], "map": self.plain,
                                  "text": program.text().replace(flip[0] + " ", "", 1)}
        return program.text()


# ------------------------------------------------------------ the families

# The families of contours drawn beside the others, in turn, one for every
# MEASURED_PER drawn programs: each drawn so that its exact offset is the
# tool's path whatever the window (the model's "family"; but a lobe
# attached at one point, which the tool passes, and with a corner offset
# its joins about outer corners), or, for "hole", so that it must stop with
# an error at the circle's or the slot's block.
FAMILIES = ["corners", "turns", "one_circle", "tool_wide", "beside_corner", "notch", "retract", "hole", "touch"]
FAMILY_PLANES = ["G17", "G18", "G19"]


def rotate2(p, angle):
    c, s = math.cos(angle), math.sin(angle)
    return (p[0] * c - p[1] * s, p[0] * s + p[1] * c)


class FamilyDrawer(Drawer):
    """One program of a family: a contour drawn in units of the tool
    radius R (program coordinates, numbers on a grid of 0.0001), placed
    and compensated as the family asks."""

    def draw_family(self, family):
        rng = self.rng
        self.family = family
        plane = rng.choice(FAMILY_PLANES)
        self.notes += [family, plane]
        radius = round(self.loguniform(0.2, 10), 3)
        grid = {"beside_corner": 1e-8, "touch": 1e-8}.get(
            family, 1e-12 if family == "one_circle" and rng.random() < 0.5 else 1e-4)
        program = Program(plane, grid)
        self.program, self.radius = program, radius
        for line in self.family_setting(program, radius):
            program.add(line)
        # The tool radius in program coordinates: a scale of 2 or 0.5 keeps
        # it on the grid.
        self.r = radius / abs(self.map.determinant()) ** (1 / 3)
        self.w = round(rng.uniform(-2, 2) * radius, 3)
        self.origin = (round(rng.uniform(-5, 5) * radius, 3), round(rng.uniform(-5, 5) * radius, 3))
        self.refused = None
        self.offset = 0.0  # the corner offset, a machine length
        getattr(self, "family_" + family)()
        program.add("M30")
        if self.model is not None:
            self.model.update({"family": family, "offset": self.offset, "touches": False, "map": self.map,
                               "plane": plane, "radius": float(program.num(self.radius))})
        return program.text()

    def family_setting(self, program, radius):
        """The tool, and transformations that keep the tool radius on the
        grid in program coordinates: a turn about the normal, a mirror, a
        scale of 2 or 0.5, a translation."""
        rng = self.rng
        steps = []
        if rng.random() < 0.4:
            angle = program.num(rng.choice([90, 180, -30, rng.uniform(-180, 180)]))
            steps.append(("%s(%s);" % (program.rotation, angle), pe.Affine.rotation(program.normal, float(angle))))
            self.notes.append("rotated")
        if rng.random() < 0.2:
            steps.append(("transscalexyz(%d, %d, %d);" % program.mirror, pe.Affine.scaling(program.mirror)))
            self.notes.append("mirrored")
        # movecircle3d's height is not scaled with the program.
        if rng.random() < 0.15 and self.family != "turns":
            factor = rng.choice([0.5, 2])
            steps.append(("transscale(%s);" % factor, pe.Affine.scaling((factor,) * 3)))
            self.notes.append("scaled")
        if rng.random() < 0.3:
            shift = [round(rng.uniform(-10, 10) * radius, 3) for _ in range(3)]
            steps.append(("transtranslate(%s);" % ", ".join(program.num(v) for v in shift),
                          pe.Affine.translation(shift)))
            self.notes.append("translated")
        out = pe.Affine()
        for _, step in reversed(steps):
            out = out.then(step)
        self.map = out
        st = ["toolset(1, 1, tooltypemill, 0, %s, 0, 0, 0, 0, 0);" % program.num(radius)] + [c for c, _ in steps]
        return ["{ " + " ".join(st) + " }", " ".join(["G90", program.plane, "D1", "F1000"])]

    # ---------------------------------------------------------- placing

    def on_grid(self, value):
        """value (units of R) moved so that it lies on the grid in program
        coordinates: widths of exactly 2R stay exact."""
        return round(value * self.r / self.program.grid) * self.program.grid / self.r

    def place(self, p):
        """A point of the contour (units of R about the contour's origin) in
        program coordinates (u, v)."""
        return (self.origin[0] + p[0] * self.r, self.origin[1] + p[1] * self.r)

    def compensate(self, side, windows, trcset=True):
        """The lines before the contour's first point, its G word, the lines
        after it and the G word of the move off it: G41/G42 or trcset on
        the given side (+1 left), the window drawn from windows (None: the
        default; "unlimited"; a number), with the corner offset
        self.offset (a machine length) where it is not 0."""
        rng = self.rng
        limit = rng.choice(windows)
        program = self.program
        offset = program.num(self.offset)
        if trcset and rng.random() < 0.35:
            value = {None: None, "unlimited": "-1"}.get(limit, str(limit))
            normal = ", ".join(program.num(c * self.radius * side) for c in program.normal)
            self.notes.append("trcset limit %s" % (value or "omitted"))
            if value is None:
                names = ["nx", "ny", "nz", "offset", "approachradius", "approachangle", "departradius",
                         "departangle"]
                args = ", ".join("%s := %s" % pair for pair in zip(names, normal.split(", ") + [offset] + ["0"] * 4))
            else:
                args = normal + ", %s, 0, 0, 0, 0, " % offset + value
            return ["{ trcset(%s); }" % args], "", ["{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }"], ""
        word = "G41" if side > 0 else "G42"
        self.notes.append("%s limit %s" % (word, limit or "default"))
        calls = ([] if limit is None else ["trclimitset(%s);" % (UNLIMITED if limit == "unlimited" else limit)]) + \
            (["trcoffsetset(%s);" % offset] if self.offset else [])
        return (["{ %s }" % " ".join(calls)] if calls else []), word, [], "G40"

    def contour(self, elements, entry, leave, side, windows, closed, measure="offset", trcset=True):
        """The program's contour: from entry (units of R) onto the first
        element's start, the elements [(kind, end, ...)] as emit() takes
        them, then off to leave; the model of its moves."""
        program = self.program
        before, word, after, word_after = self.compensate(side, windows, trcset)
        program.move(with_w(self.place(entry), self.w), "G0")
        for line in before:
            program.add(line)
        program.move(with_w(self.place(elements[0][1]), self.w), prefix=word)
        # The line of the move onto the contour: element k's is k lines on.
        self.first_line = len(program.lines)
        first = len(program.path)
        self.emit_family(elements[1:])
        self.model = {"elements": program.path[first:], "left": side > 0, "closed": closed, "measure": measure}
        for line in after:
            program.add(line)
        program.move(with_w(self.place(leave), program.read[2]), prefix=word_after)

    def emit_family(self, elements):
        """Elements in units of R: ("line", end), ("arc", end, centre, ccw,
        how) with how None, ("U", radius) or ("decimals", n), ("helix",
        end, centre, ccw, rise), ("circle3d", centre, turns, ccw, rise),
        ("lift", height) and ("rapid", end) (G0)."""
        program = self.program
        for e in elements:
            kind = e[0]
            w = program.read[2]
            if kind == "line":
                program.move(with_w(self.place(e[1]), w))
            elif kind == "arc":
                how = e[4] if len(e) > 4 else None
                end, centre = self.place(e[1]), self.place(e[2])
                if how and how[0] == "U":
                    program.arc(with_w(end, w), centre, e[3], radius=how[1] * self.r)
                elif how:
                    # Written with 13 decimals, 1e-13 off: the centre apart
                    # from the other pieces of its circle by rounding.
                    nudge = (self.rng.choice([-1e-13, 1e-13]), self.rng.choice([-1e-13, 1e-13]))
                    program.arc(with_w(end, w), pe.add2(centre, nudge), e[3], decimals=how[1])
                else:
                    program.arc(with_w(end, w), centre, e[3])
            elif kind == "helix":
                program.arc(with_w(self.place(e[1]), w + e[4] * self.r), self.place(e[2]), e[3])
            elif kind == "circle3d":
                centre = program.snap(with_w(self.place(e[1]), w))
                normal = tuple(c * (1 if e[3] else -1) for c in program.normal)
                angle, height = 360.0 * e[2], float(program.num(e[4] * self.r))
                args = [program.num(v) for v in program.xyz(centre)] + ["%d" % v for v in normal]
                program.add("{ movecircle3d(%s, %s, %s); }" % (", ".join(args), "%g" % angle, program.num(height)))
                start = program.read
                program.at = program.read = circle_end(program.at, centre, (0, 0, 1 if e[3] else -1), angle, height)
                program.path.append(("circle3d", start, program.read, centre[:2], e[3],
                                     math.radians(angle) * (1 if e[3] else -1)))
            elif kind == "lift":
                program.move(with_w(program.read[:2], e[1] * self.r + self.w), "G0" if e[1] > 0 else "G1")
                program.path[-1] = ("lift",) + program.path[-1][1:]
            elif kind == "rapid":
                program.move(with_w(self.place(e[1]), w), "G0")
                program.path[-1] = ("rapid",) + program.path[-1][1:]

    # ---------------------------------------------------------- the shapes

    def rectangle(self):
        """A rectangle of 10 to 20 by 6 to 12 tool radii, counter-clockwise
        from (0, 0): its corners."""
        width, height = self.on_grid(self.rng.uniform(10, 20)), self.on_grid(self.rng.uniform(6, 12))
        return [(0.0, 0.0), (width, 0.0), (width, height), (0.0, height)]

    def family_corners(self):
        """Inner corners rounded (radius below, at and above R) or chamfered
        tighter than the tool, short pieces before them, edges in short
        pieces and bumps or spikes into the open side shorter than the
        tool, under the default window and small ones."""
        rng = self.rng
        corners = self.rectangle()
        pocket = rng.random() < 0.75
        if not pocket:
            # An L-shaped island: its one inner corner at (cx, cy).
            w, h = corners[2]
            cx, cy = self.on_grid(w / 2), self.on_grid(h / 2)
            corners = [(0.0, 0.0), (w, 0.0), (w, cy), (cx, cy), (cx, h), (0.0, h)]
        bump = rng.randrange(len(corners)) if rng.random() < 0.4 else None

        def edge(a, b, k):
            """The pieces of a side from a to b (a side in pieces of 0.05R
            to 0.5R, or with a bump or spike)."""
            length = math.hypot(b[0] - a[0], b[1] - a[1])
            t = ((b[0] - a[0]) / length, (b[1] - a[1]) / length)
            if k == bump and length > 8:
                at = rng.uniform(3, length - 3)
                height = rng.uniform(0.2, 1.8)
                inward = left(t) if pocket else (-left(t)[0], -left(t)[1])
                p = (a[0] + t[0] * at, a[1] + t[1] * at)
                tip = (p[0] + inward[0] * height, p[1] + inward[1] * height)
                if rng.random() < 0.5:
                    self.notes.append("bump %.2g R" % height)
                    return [("line", p), ("line", tip), ("line", p), ("line", b)]
                half = rng.uniform(0.02, 0.3)
                self.notes.append("spike %.2g R" % height)
                return [("line", (p[0] - t[0] * half, p[1] - t[1] * half)), ("line", tip),
                        ("line", (p[0] + t[0] * half, p[1] + t[1] * half)), ("line", b)]
            if rng.random() < 0.3:
                self.notes.append("side in pieces")
                out, at = [], 0.0
                while True:
                    at += rng.uniform(0.05, 0.5)
                    if at >= length:
                        return out + [("line", b)]
                    out.append(("line", (a[0] + t[0] * at, a[1] + t[1] * at)))
            return [("line", b)]

        def features(k, before, corner, after):
            inner = pocket or corner == corners[3]
            d1 = unit2(before, corner)
            d2 = unit2(corner, after)
            kind = rng.choice(["round", "round", "chamfer", "short", "plain"]) if inner else "plain"
            if kind == "round":
                r = rng.choice([rng.uniform(0.2, 0.9), 1.0, rng.uniform(1.1, 2.0)])
                self.notes.append("rounded %.2g R" % r)
                a = (corner[0] - d1[0] * r, corner[1] - d1[1] * r)
                b = (corner[0] + d2[0] * r, corner[1] + d2[1] * r)
                c = (a[0] + d2[0] * r, a[1] + d2[1] * r)
                return edge(before, a, k - 1) + [("arc", b, c, pe.cross2(d1, d2) > 0)]
            if kind == "chamfer":
                c = rng.uniform(0.1, 0.9)
                self.notes.append("chamfer %.2g R" % c)
                return edge(before, (corner[0] - d1[0] * c, corner[1] - d1[1] * c), k - 1) + \
                    [("line", (corner[0] + d2[0] * c, corner[1] + d2[1] * c))]
            if kind == "short":
                s = rng.uniform(0.05, 0.9)
                self.notes.append("short piece %.2g R" % s)
                return edge(before, (corner[0] - d1[0] * s, corner[1] - d1[1] * s), k - 1) + [("line", corner)]
            return edge(before, corner, k - 1)

        self.closed_from(self.shape_corners(corners, features), pocket, [None, None, None, 1, 3, "unlimited"])

    def shape_corners(self, corners, features):
        """The elements of a closed contour through the corners
        (counter-clockwise) from the middle of the first side, each corner
        shaped by features(k, before, corner, after), which gives the
        pieces from the end of the feature before to the end of its own."""
        n = len(corners)
        pieces = []
        mid = lerp(corners[0], corners[1], 0.5)
        at = mid
        for k in list(range(1, n)) + [0]:
            part = features(k, at, corners[k], corners[(k + 1) % n])
            pieces += part
            at = part[-1][1]
        return [("line", mid)] + pieces + [("line", mid)]

    def closed_from(self, elements, pocket, windows):
        """The closed contour of the elements (counter-clockwise), drawn
        either way round: a pocket (the tool inside) or an island."""
        rng = self.rng
        ccw = rng.random() < 0.5
        if not ccw:
            elements = reverse(elements)
        self.notes.append(("pocket" if pocket else "island") + (" counter-clockwise" if ccw else " clockwise"))
        side = 1 if pocket == ccw else -1
        start = elements[0][1]
        points = [e[1] for e in elements]
        centre = (sum(p[0] for p in points) / len(points), sum(p[1] for p in points) / len(points))
        entry = lerp(start, centre, 0.3) if pocket else (start[0], start[1] - 4)
        self.contour(elements, entry, entry, side, windows, True)

    def family_turns(self):
        """A full circle, a helix of one turn or a circle of movecircle3d of
        one to three turns, a bore or a boss, after a tangent line and
        before a tangent line, a line at an outer corner or one that crosses
        its offset (of a bore); or a full circle in a collision elimination
        window before a tangent line."""
        rng = self.rng
        bore = rng.random() < 0.6
        ccw = rng.random() < 0.5
        r = rng.uniform(2.5, 8) if bore else rng.uniform(0.5, 8)
        # The circle about (0, r) from (0, 0), its tangent there along x
        # (counter-clockwise) or against it.
        t = 1 if ccw else -1
        centre = (0.0, r if ccw else r)
        kind = rng.choice(["circle", "circle", "helix", "circle3d"])
        rise = rng.choice([-1, 1]) * rng.uniform(0.5, 3)
        turns = rng.randint(1, 3)
        if kind == "circle":
            circle = ("arc", (0.0, 0.0), centre, ccw)
        elif kind == "helix":
            circle = ("helix", (0.0, 0.0), centre, ccw, rise)
        else:
            circle = ("circle3d", centre, turns, ccw, rise)
        lead = rng.uniform(2, 6)
        out = rng.choice(["tangent", "outer", "crossing"] if bore else ["tangent", "outer"])
        # The tool inside a bore: left of a counter-clockwise circle.
        side = 1 if bore == ccw else -1
        length = rng.uniform(2, 6)
        if out == "tangent":
            end = (t * length, 0.0)
        elif out == "outer":
            turn = -side * math.radians(rng.uniform(20, 120))
            if not bore:
                # Away from the tool is into the boss: a line that stays in
                # it, so that its offset stays within the circle's.
                length = min(length, 1.8 * r * math.sin(abs(turn)))
            end = rotate2((t * length, 0.0), turn)
        else:
            # Into the bore along the normal, beyond where its offset
            # crosses the circle's.
            depth = r - math.sqrt(max(0.0, (r - 1) ** 2 - 1)) + rng.uniform(0.3, 1.0)
            end = (0.0, min(depth, 2 * r - 1.5))
            if (r - 1) ** 2 - 1 <= 0.25:
                end = (t * length, 0.0)
                out = "tangent"
        self.notes.append("%s %s, %s line after it" % ("bore" if bore else "boss", kind, out))
        elements = [("line", (-t * lead, 0.0)), ("line", (0.0, 0.0)), circle, ("line", end)]
        if rng.random() < 0.15 and kind == "circle":
            self.notes.append("collision elimination")
            program = self.program
            program.move(with_w(self.place(elements[0][1]), self.w), "G0")
            limit = rng.choice(["1", "3", UNLIMITED])
            program.add("{ collisionelimination(%s, %s); }" % (", ".join("%d" % c for c in program.normal), limit))
            first = len(program.path)
            self.emit_family([elements[1], elements[2], ("line", (t * length, 0.0))])
            self.model = {"elements": program.path[first:], "left": True, "closed": False, "measure": "elementwise"}
            program.add("{ collisionelimination(0, 0, 0, 0); }")
            program.move(with_w(self.place((t * length, -3.0)), program.read[2]))
            self.radius = 0.0
            return
        # The lead-in's offset crosses that of a line into the bore: a window
        # that covers both cuts the turn between them (a loop); one of one
        # element keeps it up to where the line's offset crosses it.
        windows = [None, 1] if out == "crossing" else [None, None, 0, 1, 3, "unlimited"]
        self.contour(elements, (-t * lead, -3.0 * side * t), (end[0], end[1] - 3.0), side, windows, False,
                     "elementwise", trcset=out != "crossing")

    def family_one_circle(self):
        """A closed contour entered on an arc whose first and last pieces lie
        on one circle: a pocket with rounded corners entered on one of
        them, its arcs by U or by I and J of 13 decimals (the centres apart
        by rounding), or an island stadium by U entered at a point of 12
        decimals on an end."""
        rng = self.rng
        if self.program.grid < 1e-6:
            # The stadium: ends of radius a about (a, 0) and (a + l, 0).
            a, l = rng.uniform(1.5, 4), rng.uniform(4, 12)
            phi = math.radians(rng.uniform(-80, 80))
            entry = (a + l + a * math.cos(phi), a * math.sin(phi))
            u = ("U", a)
            shaped = [("line", entry), ("arc", (a + l, a), (a + l, 0.0), True, u), ("line", (a, a)),
                      ("arc", (a, -a), (a, 0.0), True, u), ("line", (a + l, -a)),
                      ("arc", entry, (a + l, 0.0), True, u)]
            self.notes.append("stadium by radii")
            pocket = False
        else:
            # The rounded corner of radius 5k about (5k, 5k), entered at
            # (k, 2k) (3, 4, 5).
            k = self.on_grid(rng.uniform(0.3, 0.8))
            w, h = self.on_grid(rng.uniform(12, 20)), self.on_grid(rng.uniform(10, 14))
            rho = 5 * k
            how = rng.choice([("U", rho), ("decimals", 13), None])
            exact = ("decimals", 13) if how is None else how
            self.notes.append("corners by %s" % ({"U": "radii", "decimals": "13 decimals"}[exact[0]]
                                                 if how else "I and J, the first by 13 decimals"))
            c = [(rho, rho), (w - rho, rho), (w - rho, h - rho), (rho, h - rho)]
            shaped = [("line", (k, 2 * k)), ("arc", (rho, 0.0), c[0], True, exact), ("line", (w - rho, 0.0)),
                      ("arc", (w, rho), c[1], True, how), ("line", (w, h - rho)),
                      ("arc", (w - rho, h), c[2], True, how), ("line", (rho, h)),
                      ("arc", (0.0, h - rho), c[3], True, how), ("line", (0.0, rho)),
                      ("arc", (k, 2 * k), c[0], True, how)]
            pocket = True
        if rng.random() < 0.5:
            shaped = reverse(shaped)
            self.notes.append("clockwise")
        ccw = shaped[1][0] != "arc" or shaped[1][3]
        side = 1 if pocket == ccw else -1
        entry = (6.0, 5.0) if pocket else (shaped[0][1][0] + 4, shaped[0][1][1])
        self.contour(shaped, entry, entry, side, [None, 3, "unlimited", "unlimited"], True)

    def family_tool_wide(self):
        """Slots and corridors exactly as wide as the tool, or a little
        wider: an island with a slot, a pocket with a slot into its wall, a
        slot milled from inside (the tool runs along its middle), an open L
        corridor, and an open contour whose edge's offset touches an outer
        corner's arc."""
        rng = self.rng
        width = 2.0 if rng.random() < 0.7 else 2.0 * (1 + rng.uniform(1e-4, 1e-3))
        shape = rng.choice(["island slot", "pocket slot", "slot", "corridor", "touching arc"])
        self.notes.append("%s %.6g R wide" % (shape, width))
        windows = [None, 3, "unlimited", "unlimited"]
        if shape == "slot":
            length = self.on_grid(rng.uniform(4, 20))
            width, at = self.on_grid(width), self.on_grid(rng.uniform(0.2, 0.8) * length)
            shaped = [("line", (at, 0.0)), ("line", (length, 0.0)), ("line", (length, width)),
                      ("line", (0.0, width)), ("line", (0.0, 0.0)), ("line", (at, 0.0))]
            self.closed_from(shaped, True, windows)
            return
        if shape in ("island slot", "pocket slot"):
            w, h = self.on_grid(rng.uniform(12, 20)), self.on_grid(rng.uniform(8, 12))
            x = self.on_grid(rng.uniform(3, w - 3 - width))
            depth = self.on_grid(rng.uniform(2, 5))
            width = self.on_grid(x + width) - x
            if shape == "island slot":
                # Clockwise, the tool outside, the slot up into the island.
                shaped = [("line", (w - 1, 0.0)), ("line", (x + width, 0.0)), ("line", (x + width, depth)),
                          ("line", (x, depth)), ("line", (x, 0.0)), ("line", (0.0, 0.0)), ("line", (0.0, h)),
                          ("line", (w, h)), ("line", (w, 0.0)), ("line", (w - 1, 0.0))]
                self.contour(shaped, (w - 1, -4.0), (w - 1, -4.0), 1, windows, True)
            else:
                # Counter-clockwise, the tool inside, the slot down out of it.
                shaped = [("line", (1.0, 0.0)), ("line", (x, 0.0)), ("line", (x, -depth)),
                          ("line", (x + width, -depth)), ("line", (x + width, 0.0)), ("line", (w, 0.0)),
                          ("line", (w, h)), ("line", (0.0, h)), ("line", (0.0, 0.0)), ("line", (1.0, 0.0))]
                self.contour(shaped, (w / 2, h / 2), (w / 2, h / 2), 1, windows, True)
            return
        l1, l2 = self.on_grid(rng.uniform(8, 14)), self.on_grid(rng.uniform(8, 14))
        width = self.on_grid(width)
        if shape == "corridor":
            shaped = [("line", (0.0, 0.0)), ("line", (l1, 0.0)), ("line", (l1, l2)), ("line", (l1 - width, l2)),
                      ("line", (l1 - width, width)), ("line", (0.0, width))]
            self.contour(shaped, (-3.0, 1.0), (-3.0, 1.0), 1, windows, False)
        else:
            tip = rng.uniform(0.3, 0.7) * l1
            shaped = [("line", (0.0, 0.0)), ("line", (l1, 0.0)), ("line", (l1, l2)), ("line", (tip, width)),
                      ("line", (0.0, l2))]
            self.contour(shaped, (-3.0, -3.0), (-3.0, l2 + 3), 1, windows, False)

    def family_beside_corner(self):
        """A pocket entered on a side R * 1.0001 to R * 1.002 from a
        corner (after it or before it)."""
        rng = self.rng
        w, h = self.on_grid(rng.uniform(10, 20)), self.on_grid(rng.uniform(6, 12))
        f = rng.uniform(1.0001, 1.002)
        after = rng.random() < 0.5
        start = (f, 0.0) if after else (w - f, 0.0)
        self.notes.append("entered %.5g R %s a corner" % (f, "after" if after else "before"))
        shaped = [("line", start), ("line", (w, 0.0)), ("line", (w, h)), ("line", (0.0, h)), ("line", (0.0, 0.0)),
                  ("line", start)]
        if rng.random() < 0.5:
            shaped = reverse(shaped)
            side = -1
        else:
            side = 1
        self.contour(shaped, (w / 2, h / 2), (w / 2, h / 2), side, [None, None, 3, "unlimited"], True)

    def family_notch(self):
        """A half circle of radius R into the material: of a pocket's side
        (the tool reaches its centre) or of an island's; or a square notch
        narrower than the tool into either under a corner offset below or
        above half the notch's width."""
        rng = self.rng
        w, h = self.on_grid(rng.uniform(10, 20)), self.on_grid(rng.uniform(6, 12))
        x = self.on_grid(rng.uniform(2, w - 4))
        pocket = rng.random() < 0.7
        if rng.random() < 0.5:
            self.narrow_notch(w, h, x, pocket)
            return
        self.notes.append("notch of R in a %s" % ("pocket" if pocket else "island"))
        # Counter-clockwise; the half circle on the bottom side bulges out of
        # a pocket (clockwise about (x + 1, 0)) and into an island
        # (counter-clockwise).
        shaped = [("line", (1.0, 0.0)), ("line", (x, 0.0)), ("arc", (x + 2, 0.0), (x + 1, 0.0), pocket),
                  ("line", (w, 0.0)), ("line", (w, h)), ("line", (0.0, h)), ("line", (0.0, 0.0)), ("line", (1.0, 0.0))]
        side = 1 if pocket else -1
        if rng.random() < 0.5:
            shaped, side = reverse(shaped), -side
        entry = (w / 2, h / 2) if pocket else (1.0, -4.0)
        self.contour(shaped, entry, entry, side, [None, 3, "unlimited", "unlimited"], True)

    def narrow_notch(self, w, h, x, pocket):
        """A square notch 0.2R to 1.8R wide and 0.5R to 4R deep into the
        material of a w by h pocket's or island's bottom side at x, under a
        corner offset of 0.2 to 0.9 or 1.1 to 2.5 times half its width (at
        most 0.9R): the joins about the notch's mouth cross or run along
        one line past it, and the tool passes it."""
        rng = self.rng
        width, depth = self.on_grid(rng.uniform(0.2, 1.8)), self.on_grid(rng.uniform(0.5, 4))
        share = rng.choice([rng.uniform(0.2, 0.9), rng.uniform(1.1, 2.5)])
        self.offset = round(min(share * width / 2, 0.9) * self.radius, 3)
        self.notes.append("notch %.3g R wide in a %s, offset %.3g of its half width" % (
            width, "pocket" if pocket else "island", self.offset / self.radius / (width / 2)))
        down = -depth if pocket else depth
        shaped = [("line", (1.0, 0.0)), ("line", (x, 0.0)), ("line", (x, down)), ("line", (x + width, down)),
                  ("line", (x + width, 0.0)), ("line", (w, 0.0)), ("line", (w, h)), ("line", (0.0, h)),
                  ("line", (0.0, 0.0)), ("line", (1.0, 0.0))]
        self.closed_from(shaped, pocket, [None, 1, 3, "unlimited"])

    def family_touch(self):
        """A wall that touches itself, in a pocket or an island: a crack of
        no width (or 1e-6 wide) 0.3R to 3R into the material, which the tool
        passes at the radius from the wall; or a lobe out of the wall into
        the material attached at one point (a triangle, or a rectangle
        standing on a corner), which the tool passes straight and leaves."""
        rng = self.rng
        w, h = self.on_grid(rng.uniform(12, 20)), self.on_grid(rng.uniform(8, 12))
        x = self.on_grid(rng.uniform(5, w - 5))
        pocket = rng.random() < 0.6
        out = -1.0 if pocket else 1.0  # into the material across the bottom side
        kind = rng.choice(["crack", "crack 1e-6 wide", "triangle lobe", "rectangle lobe"])
        self.notes.append("%s in a %s" % (kind, "pocket" if pocket else "island"))
        if kind.startswith("crack"):
            depth = out * self.on_grid(rng.uniform(0.3, 3))
            gap = self.on_grid(1e-6 / self.r) if kind != "crack" else 0.0
            feature = [("line", (x, 0.0)), ("line", (x, depth))] + \
                ([("line", (x + gap, depth))] if gap else []) + [("line", (x + gap, 0.0))]
        elif kind == "triangle lobe":
            depth = out * self.on_grid(rng.uniform(1.5, 4))
            feature = [("line", (x, 0.0)), ("line", (x - self.on_grid(rng.uniform(0.5, 3)), depth)),
                       ("line", (x + self.on_grid(rng.uniform(0.5, 3)), depth)), ("line", (x, 0.0))]
        else:
            # Its sides along (out - t) and (out + t), t along the side.
            a, b = self.on_grid(rng.uniform(1, 2.8)), self.on_grid(rng.uniform(1, 2.8))
            feature = [("line", (x, 0.0)), ("line", (x - a, out * a)), ("line", (x - a + b, out * (a + b))),
                       ("line", (x + b, out * b)), ("line", (x, 0.0))]
        # Counter-clockwise from the middle of the top side.
        shaped = [("line", (w / 2, h)), ("line", (0.0, h)), ("line", (0.0, 0.0))] + feature + \
            [("line", (w, 0.0)), ("line", (w, h)), ("line", (w / 2, h))]
        self.closed_from(shaped, pocket, [None, 1, 3, "unlimited"])

    def family_retract(self):
        """Compensation left on over a retract: a pocket, then up, a rapid
        across and G40 further up; two pockets under one compensation; or
        depth passes joined by a step down along the normal."""
        rng = self.rng
        w, h = rng.uniform(10, 20), rng.uniform(6, 12)
        y = rng.uniform(2, h - 2)
        pocket = [("line", (0.0, 0.0)), ("line", (w, 0.0)), ("line", (w, h)), ("line", (0.0, h)), ("line", (0.0, y))]
        kind = rng.choice(["retract", "two pockets", "depth passes"])
        self.notes.append(kind)
        up = rng.uniform(1, 5)
        shaped = [("line", (0.0, y))] + pocket
        if kind == "retract":
            shaped += [("lift", up), ("rapid", (w + rng.uniform(5, 20), y))]
        elif kind == "two pockets":
            dx = w + rng.uniform(3, 10)
            shaped += [("lift", up), ("rapid", (dx, y)), ("lift", 0.0)] + \
                [(e[0], (e[1][0] + dx, e[1][1])) for e in pocket]
        else:
            for k in range(rng.randint(1, 2)):
                shaped += [("lift", -(k + 1) * rng.uniform(0.2, 0.5))] + pocket
        self.contour_retract(shaped, (w / 2, y), rng.choice([None, 3, 3, "unlimited"]))

    def contour_retract(self, shaped, entry, limit):
        program = self.program
        self.notes.append("G41 limit %s" % (limit or "default"))
        program.move(with_w(self.place(entry), self.w), "G0")
        if limit is not None:
            program.add("{ trclimitset(%s); }" % (UNLIMITED if limit == "unlimited" else limit))
        program.move(with_w(self.place(shaped[0][1]), self.w), prefix="G41")
        first = len(program.path)
        self.emit_family(shaped[1:])
        self.model = {"elements": program.path[first:], "left": True, "closed": True, "measure": "offset"}
        program.move(with_w(program.read[:2], program.read[2] + self.radius), "G0", prefix="G40")

    def family_hole(self):
        """A hole smaller than the tool: a full circle with the tool inside,
        which must stop with an error at its block; or a pocket narrower than
        the tool, a slot 1.2R to 1.95R wide and 3R to 20R long entered on a
        long side, whose end wall is a line whose offset runs against it:
        the run must stop at the block of the first."""
        rng = self.rng
        if rng.random() < 0.5:
            width, length = self.on_grid(rng.uniform(1.2, 1.95)), self.on_grid(rng.uniform(3, 20))
            self.notes.append("slot %.3g R by %.3g R" % (length, width))
            at = self.on_grid(rng.uniform(0.2, 0.8) * length)
            shaped = [("line", (at, 0.0)), ("line", (length, 0.0)), ("line", (length, width)),
                      ("line", (0.0, width)), ("line", (0.0, 0.0)), ("line", (at, 0.0))]
            self.closed_from(shaped, True, [None, 1, 3, "unlimited"])
            self.model.update({"radius": float(self.program.num(self.radius)), "map": self.map})
            self.refused = self.first_line + 1 + min(backwards(self.model))
            return
        r = rng.uniform(0.2, 0.9)
        ccw = rng.random() < 0.5
        side = 1 if ccw else -1
        self.notes.append("hole of %.2g R" % r)
        before, word, after, word_after = self.compensate(side, [None, 3, "unlimited"])
        program = self.program
        program.move(with_w(self.place((0.0, 0.0)), self.w), "G0")
        for line in before:
            program.add(line)
        program.move(with_w(self.place((r, 0.0)), self.w), prefix=word)
        program.arc(with_w(self.place((r, 0.0)), self.w), self.place((0.0, 0.0)), ccw)
        self.refused = len(program.lines)
        for line in after:
            program.add(line)
        program.move(with_w(self.place((0.0, 0.0)), self.w), prefix=word_after)


def unit2(a, b):
    d = (b[0] - a[0], b[1] - a[1])
    length = math.hypot(*d)
    return (d[0] / length, d[1] / length)


def reverse(elements):
    """A contour of ("line", end) and ("arc", end, centre, ccw, ...) from
    its first point, the other way round."""
    out = [("line", elements[-1][1])]
    for k in range(len(elements) - 1, 0, -1):
        e, start = elements[k], elements[k - 1][1]
        out.append(("line", start) if e[0] == "line" else ("arc", start, e[2], not e[3]) + tuple(e[4:]))
    return out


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


def radius_centre(a, b, radius, clockwise):
    """The centre of an arc from a to b (u, v) by its radius (negative: the
    longer arc), as the circle's definition by a radius takes it: on the
    chord's bisector, right of the chord for a clockwise arc of a positive
    radius."""
    d = (b[0] - a[0], b[1] - a[1])
    chord = math.hypot(*d)
    right = (d[1] / chord, -d[0] / chord)
    q = radius * radius - chord * chord / 4
    h = math.sqrt(q) if q > 0 else 0.0
    if (radius < 0) == clockwise:
        h = -h
    return (a[0] + d[0] / 2 + h * right[0], a[1] + d[1] / 2 + h * right[1])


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
# those between any elements but neighbours (either way round a closed
# contour), but within a notch (from the side before it to the side after
# it: its loops the window cuts). Between a notch and the side beyond a
# corner, or an arc, lies a passage like any other.
PASSAGE_APART = 2
MEASURED_TRIES = 20


def offset_distance(model, length=None):
    """The tool radius (or another machine length) in program coordinates:
    the tool is a machine length, so under a scale s the path lies 1/s of
    it from the contour (the maps scale alike in every direction)."""
    return (model["radius"] if length is None else length) / abs(model["map"].determinant()) ** (1 / 3)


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
    if pe.narrow_passage(pieces, 2 * radius, PASSAGE_APART, model["closed"], model.get("notches", ())):
        # Where the tool does not fit between two parts of the contour,
        # their offsets may pass each other without a loop to cut.
        return "a passage narrower than the tool"
    return None


def plane_pieces(model):
    """The model's elements as plane pieces (pe.contour_pieces) in program
    coordinates, None for those that have none in the plane (curves, moves
    along the normal, circles of movecircle3d about another axis)."""
    out = []
    for e in model["elements"]:
        if e[0] in ("line", "rapid", "lift"):
            out.append(pe.contour_pieces([("line",) + e[1:3]])[0] if pe.d2(e[1], e[2]) > 0 else None)
        elif e[0] in ("arc", "helix") or e[0] == "circle3d" and len(e) > 3:
            out.append(pe.contour_pieces([e])[0])
        else:
            out.append(None)
    return out


def backwards(model):
    """The model's lines whose offset runs against them, {index: length}
    (see pe.backwards_lines): where a piece of one is left on the path, the
    tool can not follow it and the run stops at its block."""
    return pe.backwards_lines(plane_pieces(model), offset_distance(model), 1 if model["left"] else -1,
                              model["closed"])


def lobes(model):
    """The ranges (first, last) of the model's elements between two visits
    of a point where the contour touches itself at outer corners (a lobe
    attached at one point): the tool passes that point straight, and the
    lobe is not milled."""
    pieces = plane_pieces(model)
    size = max([abs(c) for p in pieces if p is not None for c in p.at(0.0)] + [1.0])
    tol = max(1e-6 * min(1.0, offset_distance(model)), 1e-12 * size)
    return [(v1, v2 - 1) for v1, v2 in pe.pinches(pieces, 1 if model["left"] else -1, tol)]


def cut_away(model, limit):
    """Why the path of the model's closed contour may leave out a part of
    its body, or None: where it crosses itself (the loop between the
    offsets of its lobes is cut), or where a passage narrower than the tool
    lies between elements that the window (limit elements, None:
    unlimited) bridges, which cuts away what lies beyond it."""
    elements = model["elements"]
    if any(e[0] not in ("line", "arc") for e in elements):
        return None
    if crosses_itself(elements, model["closed"]):
        return "a contour that crosses itself"
    pieces = pe.contour_pieces(elements)
    radius = offset_distance(model)
    passage = pe.narrow_passage(pieces, 2 * radius, PASSAGE_APART, model["closed"], model.get("notches", ()))
    if passage is not None:
        apart = min(passage[1] - passage[0], len(pieces) - (passage[1] - passage[0]))
        if limit is None or apart <= limit:
            return "a passage narrower than the tool that the window bridges"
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
    for index in range(-(-count // MEASURED_PER)):
        drawer = FamilyDrawer(random.Random("%d/family %d" % (seed, index)))
        text = drawer.draw_family(FAMILIES[index % len(FAMILIES)])
        notes = drawer.notes + (["refused at line %d" % drawer.refused] if drawer.refused else [])
        out.append(("s%d_f%03d_%s_%s" % (seed, index, drawer.notes[0], drawer.notes[1]), text, notes, drawer.model))
    return out


# The number of records that the kernel takes of a hand-written program,
# where the path is known: the pockets with corners rounded or chamfered
# tighter than the tool or a short piece at one take the records of a
# window of 3 (four lines at the tool radius, 21), whatever the window; a
# whole turn kept takes the records of the same
# program without collision elimination (trclimitset(0)); a pocket with a
# crack or a lobe attached at one point passed straight takes the records
# of one without them (eight lines at the tool radius, 22), the boss with
# its notch passed straight 44, the pocket with a notch under an offset
# above half its width 23 (passed straight) and below it 28 (the joins cut
# where they cross), the three half circles 21 (three arcs).
EXPECTED_RECORDS = {"pocket_crack": 22, "pocket_crack_unlimited": 22, "pocket_crack_1e-6": 22, "pocket_lobe": 22,
                    "pocket_lobe_unlimited": 22, "boss_notch_offset": 44, "half_circles": 21,
                    "pocket_notch_offset_above": 23, "pocket_notch_offset_below": 28,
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
      offset    the corner offset (trcoffsetset, trcset), a machine length, or 0;
      touches   whether the contour touches itself (a triangle out and back);
      notches   the index ranges (first, last) of the notches of a closed
                contour, from the side before to the side after;
      family    (of a family) its name: the contour is measured whatever
                its window;
      measure   (of a family) "offset", or "elementwise" for contours whose
                elements each keep their offset;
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
