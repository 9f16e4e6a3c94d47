#!/usr/bin/env python3
"""Hold compensated paths against their programmed contours: draw contours
the tool can barely follow or not at all, run each through `zel nif=nc2l`
against the router and kernel peers, and measure the geometry records the
kernel took against the programmed contour, independently of zel.

    clearance_sweep.py [--build DIR] [--zel PATH] [--router PATH] [--kernel PATH]
                       [--family NAME]... [--seed N] [-j N] [--only REGEX]
                       [--timeout S] [--memory MB] [--keep DIR] [--list]

The families:
  slot      slots 20 R long, 2 R - d R wide (d from 0 to 1e-4), tool radius
            R of 0.5, 2 and 10, milled from inside, entered in the middle of
            a long wall, of an end wall or at a corner, in G17, G18 and G19,
            in every window: each runs along its middle or stops at its end
            wall's block with the line the tool can not follow, and the
            widths that stop are those above one width;
  scaled    slots as above of tool radius 1.47 and 2.5 (among their widths
            2.94 - 3.7e-9 and 5 - 1.4e-8), windows 1 and unlimited, G17, on
            a grid that every twin holds exactly, each with four twins:
            every number and the tool radius times 1000, transscale(1000)
            in the head with the tool radius times 1000, moved by 1e6 along
            X and transtranslate(1000000, 0, 0); and a slot 2.94 - 3.7e-9
            wide standing upright at (-16, -0.6) with its twins: twins must
            give one outcome (run, or stop with one kind of error), each
            width group as the slots;
  fold      pockets and bosses whose wall folds back along its own line
            (out and back to the wall, over the wall before or after the
            fold, in three or two blocks, or back past the fold's start),
            every window: each runs;
  past      a pocket 40 x 25 (or a boss) entered on its bottom wall, one of
            whose walls runs 0.5 to 6 past a corner and back (the wall that
            ends there, or the line of the one that starts there), tool
            radius 2, every window: each runs;
  eight     figures of eight, either side, entered in either lobe, every
            window: where the tool runs inside the lobe entered, each runs
            (the other lobe's loop cut); outside it, each runs or stops
            where its path would come within the tool radius of the
            contour;
  attached  triangles attached to a pocket's wall at one point where the
            contour crosses itself: outside the pocket each runs (left
            out), inside it each runs or stops so;
  polygon   random polygons of seven corners, simple or crossing
            themselves, entered in the middle of a side, either side, with
            and without a corner offset of up to the tool radius, an
            unlimited window: each runs or stops with an error at a block;
  curve     a wedge whose tool path would come within 0.68 of a tool radius
            1.61 of it, with its first side, its last side or both as
            straight cubic Bezier curves, or its first side bowed 0.1 to
            0.5 of its chord to either side, windows 1 and unlimited: each
            stops with the error for a path that comes within the tool
            radius of the contour; and the polygons above with the half
            side from the entry a straight cubic, or one whole side a cubic
            bowed 0.1 to 0.3 of its chord: each runs or stops with an error
            at a block;
  stadium   stadiums a millionth wider than the tool and wider, turned, with
            corner offsets of half the radius to the radius, from inside
            and outside: each runs;
  stadium2  stadiums whose half circles are 5e-7 to 1e-4 of the tool radius
            wider than the tool, lines 10 to 20 radii long, turned by 0 to
            145 degrees, in G17 and G19, windows 1 and unlimited, corner
            offsets of 0.5, 0.8 and 1 radius, from inside and outside, and
            two such stadiums given to the last digit, each with five
            twins (moved by (1234.5, -987.25) and by 1e6, and each of the
            three in G91): each runs, and the twins alike;
  notch     notches 1.2 to 1.6 tool radii wide and 0.1 to 0.3 deep in
            pockets and bosses under a corner offset of 0.8 radii: each is
            bridged;
  cornered  ordinary contours under a corner offset, each run also without
            it: a boss whose arc meets the next line at a corner of 0.5 to
            6 degrees either way; a pocket whose lead-in and lead-out run
            along one line (lead-ins at five angles, every window, twins in
            G91 and moved); pockets and bosses with thin triangular spikes
            into and out of the shape; random filleted rectangles and
            convex polygons, pockets and bosses: a program that runs without
            its corner offset must run with it, and the twins alike.

A run that ends with exit code 0 must keep every point of its contour's
line and arc records (after the approach, before the departure) at least
the tool radius less tol from every programmed line and arc, tol being
1e-7 of the program's size, a line record measured exactly (its least
distance from the element), an arc record at 1025 points; a contour
entered within the tool's reach (at a corner) is not held from its entry
until its path first reaches the radius, nor from where it last leaves it.
The records of a programmed Bezier curve's offset (which zel takes through
the offset of its control polygon, possibly nearer the curve than the
radius) are not held; a line or arc record is held from a programmed curve
by the least of the radius and the distance the curve's own records come
to it, less tol (the least distance of a record from a curve: the curve at
2000 points, refined about the nearest by golden section search). A run
that stops must stop with exit code 1 and an error the family allows, and
send no record of the contour (the rapid move before it alone); a path that
comes within the tool radius of the contour must be told with a distance
that prints below the radius. Findings are listed with their programs; the
exit code is 1 where there are any.
"""

import argparse
import concurrent.futures
import decimal
import functools
import heapq
import math
import os
import random
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no cache folder in the source tree
import gen_geometry_check  # noqa: E402
import number_sweep  # noqa: E402
import path_elements  # noqa: E402

UNLIMITED = 18446744073709551615
WINDOWS = [None, 1, 3, UNLIMITED]
LINE_ERROR = re.compile(r"Tool radius \S+ does not fit the line of length \S+ between its corners")
ARC_ERROR = re.compile(r"Tool radius \S+ exceeds the radius \S+ of the arc")
CLEARANCE_ERROR = re.compile(r"Tool radius \S+ does not fit the contour: the tool path comes within")
ANY_ERROR = [LINE_ERROR, ARC_ERROR, CLEARANCE_ERROR]
ERROR_NAMES = {LINE_ERROR: "line", ARC_ERROR: "arc", CLEARANCE_ERROR: "clearance"}
CLEARANCE_TOLD = re.compile(r"Tool radius (\S+) does not fit the contour: the tool path comes within (\S+) of it")

# ---------------------------------------------------------------- programs


def num(v):
    text = "%.15g" % v
    return "0" if text == "-0" else text


def exact(v):
    """v in full: the fewest digits that read back as v, without exponent."""
    text = format(decimal.Decimal(repr(float(v))), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


class Contour:
    """A compensated contour in a working plane: its blocks and its elements
    in machine coordinates as zel reads the words (lines (a, b), arcs (a, b,
    centre, ccw) and cubic Bezier curves (a, b, c1, c2)), the first block
    leading onto it from start. Every point is written with fmt, moved by
    shift; incremental: the blocks after the rapid move in G91. motions:
    the number of each curve's motion after the rapid move, by which its
    records are told (the kernel's serial of the rapid move's record and
    that number)."""

    AXES = {"G17": ("X", "Y", 0, 1), "G18": ("Z", "X", 2, 0), "G19": ("Y", "Z", 1, 2)}

    def __init__(self, plane="G17", fmt=num, shift=(0.0, 0.0), incremental=False):
        self.plane = plane
        self.u, self.v, self.iu, self.iv = self.AXES[plane]
        self.fmt = fmt
        self.shift = shift
        self.incremental = incremental
        self.blocks = []
        self.elements = []
        self.motions = {}
        self.count = 0
        self.meant = None  # the point last written, as meant
        self.read = None  # that point as zel reads it

    def place(self, p):
        return (p[0] + self.shift[0], p[1] + self.shift[1])

    def words(self, p, absolute=False):
        """The words of the point p and the point zel reads from them: in
        G91 the step from the point before as meant (the same wherever the
        contour is placed)."""
        if self.incremental and not absolute:
            text = [self.fmt(p[i] - self.meant[i]) for i in (0, 1)]
            read = tuple(self.read[i] + float(text[i]) for i in (0, 1))
        else:
            text = [self.fmt(v) for v in self.place(p)]
            read = tuple(float(t) for t in text)
        return "%s%s %s%s" % (self.u, text[0], self.v, text[1]), read

    def line(self, p, prefix="G1 "):
        self.count += 1
        words, read = self.words(p, prefix.startswith("G0"))
        if self.read is not None and prefix.startswith("G1"):
            self.elements.append(("line", self.read, read))
        self.blocks.append(prefix + words)
        self.read, self.meant = read, p

    def arc(self, p, centre, ccw, offsets=None):
        """An arc to p about centre, or about the start moved by the
        offsets (I, J, K) as written."""
        self.count += 1
        words, read = self.words(p)
        if offsets is None:
            offsets = (centre[0] - self.meant[0], centre[1] - self.meant[1])
        text = [self.fmt(v) for v in offsets]
        # Where the radii at the ends differ, zel moves the centre as
        # gen_geometry_check.corrected_centre says.
        given = (self.read[0] + float(text[0]), self.read[1] + float(text[1]))
        self.elements.append(("arc", self.read, read, gen_geometry_check.corrected_centre(self.read, read, given, ccw),
                              ccw))
        letters = {"X": "I", "Y": "J", "Z": "K"}
        self.blocks.append("%s %s %s%s %s%s" % ("G3" if ccw else "G2", words, letters[self.u], text[0],
                                                letters[self.v], text[1]))
        self.read, self.meant = read, p

    def curve(self, p, c1, c2):
        """A cubic Bezier curve to p through the inner control points c1, c2
        (movebezier3 takes its points as they are, in G90)."""
        if self.incremental:
            raise ValueError("a Bezier curve in G91")
        self.count += 1
        words, points = [], []
        for x in (p, c1, c2):
            text = [self.fmt(v) for v in self.place(x)]
            xyz = ["0", "0", "0"]
            xyz[self.iu], xyz[self.iv] = text
            words += xyz
            points.append(tuple(float(t) for t in text))
        e = ("curve", self.read, points[0], points[1], points[2])
        self.elements.append(e)
        self.motions[e] = self.count
        self.blocks.append("{ movebezier3(%s); }" % ", ".join(words))
        self.read, self.meant = points[0], p

    def carry(self, f):
        """The elements carried by f, which maps a point of the program to
        the machine's as a transformation in the program's head does (it
        keeps the sense of turn)."""
        elements, motions = [], {}
        for e in self.elements:
            m = (e[0],) + tuple(f(q) for q in e[1:4]) + e[4:] if e[0] == "arc" else (e[0],) + tuple(f(q) for q in e[1:])
            elements.append(m)
            if e in self.motions:
                motions[m] = self.motions[e]
        self.elements, self.motions = elements, motions


def program(radius, contour, start, entry, points, leave, side="G41", window=None, offset=0.0, calls=""):
    """The program: tool radius, window (trclimitset) and corner offset
    (trcoffsetset), calls (more of the head), the rapid move to start, side
    onto entry, lines to points (("arc", p, centre, ccw) for an arc, or
    ("arc", p, None, ccw, (i, j)) by its written offsets; ("curve", p, c1,
    c2) for a cubic Bezier curve), G40 to leave."""
    fmt = contour.fmt
    head_calls = ""
    if window is not None:
        head_calls += " trclimitset(%d);" % window
    if offset:
        head_calls += " trcoffsetset(%s);" % fmt(offset)
    head = "{ toolset(1, 1, tooltypemill, 0, %s, 0, 0, 0, 0, 0);%s%s }\nG90 %s G71 D1 F1000\n" % (
        fmt(radius), head_calls, calls, contour.plane)
    contour.meant = contour.read = None
    contour.line(start, "G0 ")
    contour.blocks[-1] += " %s0" % ("Z" if contour.plane == "G17" else "Y" if contour.plane == "G18" else "X")
    contour.elements = []
    contour.count = 0
    contour.line(entry, ("G91 " if contour.incremental else "") + side + " G1 ")
    contour.elements = []  # the move onto the contour is the approach
    for p in points:
        if p[0] == "arc":
            contour.arc(*p[1:])
        elif p[0] == "curve":
            contour.curve(*p[1:])
        else:
            contour.line(p)
    contour.blocks.append("G40 G1 " + contour.words(leave)[0])
    return head + "\n".join(contour.blocks) + "\nM30\n"


def rotated(p, angle, about=(0.0, 0.0)):
    c, s = math.cos(angle), math.sin(angle)
    x, y = p[0] - about[0], p[1] - about[1]
    return (about[0] + c * x - s * y, about[1] + s * x + c * y)


def window_name(window):
    return "d" if window is None else "u" if window == UNLIMITED else "w%d" % window


def case(name, text, contour, radius, allowed=(), stubs=False, group=None, rank=0.0, twins=None, pair=None,
         stops=False):
    """A program with its contour; allowed: the errors it may stop with;
    stubs: entered at a corner; group, rank: the programs of a group must
    stop from one rank up and run below it; twins: the programs of one
    twins key must give one outcome; pair: (key, "plain" or "offset"): the
    program with the corner offset must run where the one without it runs;
    stops: it must stop."""
    return {"name": name, "text": text, "elements": contour.elements, "motions": contour.motions, "radius": radius,
            "allowed": list(allowed), "stubs": stubs, "group": group, "rank": rank, "twins": twins, "pair": pair,
            "stops": stops, "axes": (contour.iu, contour.iv)}


# A grid fine enough for the slots' widths that the scaled and moved twins
# hold exactly: multiples of 2^-33, the spacing of doubles below 2^20.
GRID = 2.0 ** 33
SLOT_VARIANTS = {"": "", "k": "every number times 1000", "s": "transscale(1000)", "m": "moved by 1e6",
                 "t": "transtranslate(1000000, 0, 0)"}


def slot_program(radius, d, entry, window, plane, variant=None):
    """The program of a slot 20 radii long and 2 - d radii wide and its
    contour; variant (on the grid, in full digits): "" as it is, "k" every
    number and the tool radius times 1000, "s" transscale(1000) in the head
    and the tool radius times 1000, "m" moved by 1e6 along u, "t"
    transtranslate(1000000, 0, 0) in the head (G17)."""
    length = 20 * radius
    width = 2 * radius - d * radius
    if variant is None:
        c = Contour(plane)
        p = lambda x, y: (x, y)  # noqa: E731
    else:
        k = 1000.0 if variant == "k" else 1.0
        c = Contour(plane, exact, (1e6, 0.0) if variant == "m" else (0.0, 0.0))
        p = lambda x, y: (round(x * GRID) / GRID * k, round(y * GRID) / GRID * k)  # noqa: E731
    mid = p(length / 2, width / 2)
    rect = [p(length, 0), p(length, width), p(0, width), p(0, 0)]
    calls = {"s": " transscale(1000);", "t": " transtranslate(1000000, 0, 0);"}.get(variant, "")
    tool = radius * 1000 if variant in ("k", "s") else radius
    if entry == "wall":
        text = program(tool, c, mid, p(length / 2, 0), rect + [p(length / 2, 0)], mid, window=window, calls=calls)
    elif entry == "end":
        text = program(tool, c, mid, p(0, width / 2), [p(0, 0)] + rect[:3] + [p(0, width / 2)], mid, window=window,
                       calls=calls)
    else:
        text = program(tool, c, mid, p(0, 0), rect, mid, window=window, calls=calls)
    if variant == "s":
        c.carry(lambda q: (q[0] * 1000, q[1] * 1000))
    elif variant == "t":
        c.carry(lambda q: (q[0] + 1e6, q[1]))
    return text, c, tool


def slots(rng):
    cases = []
    for radius in (0.5, 2.0, 10.0):
        for d in (0, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 2e-9, 5e-9, 1e-8, 1e-7, 1e-6, 1e-4):
            for entry in ("wall", "end", "corner"):
                for window in WINDOWS:
                    for plane in ("G17", "G18", "G19"):
                        if plane != "G17" and window not in (None, UNLIMITED):
                            continue
                        text, c, _ = slot_program(radius, d, entry, window, plane)
                        name = "slot_r%s_d%s_%s_%s_%s" % (num(radius), num(d), entry, window_name(window), plane)
                        cases.append(case(name, text, c, radius, [LINE_ERROR], stubs=entry == "corner",
                                          group=name.replace("_d" + num(d), ""), rank=d))
    return cases


def scaled(rng):
    """The slots of tool radius 1.47 and 2.5 and their scaled and moved
    twins, and an upright slot 2.94 - 3.7e-9 wide milled with a tool of
    radius 1.47 entered on its left wall."""
    cases = []
    widths = (0, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 2e-9, 3.7e-9 / 1.47, 5.6e-9, 5e-9, 1e-8, 1e-7, 1e-6, 1e-4)
    for radius in (1.47, 2.5):
        for d in widths:
            for entry in ("wall", "end", "corner"):
                for window in (1, UNLIMITED):
                    name = "scaled_r%s_d%s_%s_%s" % (num(radius), num(d), entry, window_name(window))
                    for variant in SLOT_VARIANTS:
                        text, c, tool = slot_program(radius, d, entry, window, "G17", variant)
                        cases.append(case(name + ("_" + variant if variant else ""), text, c, tool, [LINE_ERROR],
                                          stubs=entry == "corner", twins=name,
                                          group="%s_%s" % (name.replace("_d" + num(d), ""), variant), rank=d))
    start = (-17.174464416727041, 9.925106119851678)
    entry = (-16.174464416727041, 9.925106119851678)
    points = [(-16.174464416727041, -0.559424799064686), (-13.234464420462519, -0.559424799064686),
              (-13.234464420462519, 15.940693622258287), (-16.174464416727041, 15.940693622258287), entry]
    for variant in SLOT_VARIANTS:
        k = 1000.0 if variant == "k" else 1.0
        c = Contour("G17", exact, (1e6, 0.0) if variant == "m" else (0.0, 0.0))
        p = lambda q: (q[0] * k, q[1] * k)  # noqa: E731
        calls = {"s": " transscale(1000);", "t": " transtranslate(1000000, 0, 0);"}.get(variant, "")
        tool = 1470.0 if variant in ("k", "s") else 1.47
        text = program(tool, c, p(start), p(entry), [p(q) for q in points], p(start), window=1, calls=calls)
        if variant == "s":
            c.carry(lambda q: (q[0] * 1000, q[1] * 1000))
        elif variant == "t":
            c.carry(lambda q: (q[0] + 1e6, q[1]))
        cases.append(case("scaled_upright" + ("_" + variant if variant else ""), text, c, tool, [LINE_ERROR],
                          twins="scaled_upright"))
    return cases


def folds(rng):
    """A pocket 50 x 30 (or a boss), tool radius 3: its top wall, run from x
    = 50 to 0, folds back at x = 25."""
    forms = {
        "back3": lambda s: [25, 25 + s, 25, 0],
        "back2": lambda s: [25, 25 + s, 0],
        "ahead3": lambda s: [25, 25 - s, 25, 0],
        "ahead2": lambda s: [25 - s, 25, 0],
        # Back past the fold's start, and on past it.
        "backover": lambda s: [25, 25 + s, 24, 0],
        "aheadover": lambda s: [25, 25 - s, 26, 0],
    }
    cases = []
    for form, xs in forms.items():
        for spur in (1.0, 3.0, 6.0):
            for boss in (False, True):
                for window in WINDOWS:
                    c = Contour()
                    top = [(x, 30) for x in xs(spur)]
                    points = [(50, 0), (50, 30)] + top + [(0, 0), (10, 0)]
                    start = (10, -5) if boss else (10, 5)
                    text = program(3.0, c, start, (10, 0), points, start, "G42" if boss else "G41", window)
                    cases.append(case("fold_%s_%s_%s_%s" % (form, num(spur), "boss" if boss else "pocket",
                                                            window_name(window)), text, c, 3.0))
    return cases


def eights(rng):
    cases = []
    shapes = [((10, 4), 1.0), ((10, 4), 0.5), ((12, 8), 1.5), ((8, 3), 0.8), ((10, 10), 2.0)]
    for n, ((a, b), radius) in enumerate(shapes):
        for turn in (0.0, 0.7):
            # The lobes: left (x < 0) and right; the diagonals cross at the origin.
            corners = [(-a, -b), (-a, b), (a, -b), (a, b)]
            corners = [rotated(p, turn) for p in corners]
            for lobe in ("left", "right"):
                for side in ("G41", "G42"):
                    for window in WINDOWS:
                        c = Contour()
                        if lobe == "left":
                            entry = ((corners[0][0] + corners[3][0]) / 4 + corners[0][0] / 2,
                                     (corners[0][1] + corners[3][1]) / 4 + corners[0][1] / 2)
                            points = [corners[0], corners[1], corners[2], corners[3], entry]
                        else:
                            entry = ((corners[2][0] + corners[1][0]) / 4 + corners[2][0] / 2,
                                     (corners[2][1] + corners[1][1]) / 4 + corners[2][1] / 2)
                            points = [corners[2], corners[3], corners[0], corners[1], entry]
                        # The lead-in square onto the first side, from the tool's side.
                        d = (points[0][0] - entry[0], points[0][1] - entry[1])
                        length = math.hypot(*d)
                        normal = (-d[1] / length, d[0] / length)
                        sign = 1 if side == "G41" else -1
                        start = (entry[0] + sign * normal[0] * 2 * radius, entry[1] + sign * normal[1] * 2 * radius)
                        text = program(radius, c, start, entry, points, start, side, window)
                        # The left lobe runs clockwise, the right one
                        # counter-clockwise: where the tool runs inside the
                        # lobe entered, the other lobe's loop lies off its
                        # side and is cut; outside, the run may stop.
                        inside = (lobe == "left") == (side == "G42")
                        cases.append(case("eight%d_t%s_%s_%s_%s" % (n, num(turn), lobe, side, window_name(window)),
                                          text, c, radius, [] if inside else [CLEARANCE_ERROR]))
    return cases


def attached(rng):
    """A pocket 40 x 20 whose left wall passes (0, 10) twice, round a
    triangle between: outside the pocket (the contour crosses itself there)
    or inside it."""
    cases = []
    for inside in (False, True):
        for spread in (5.0, 2.0):
            for window in WINDOWS:
                c = Contour()
                sx = 10 if inside else -10
                triangle = [(0, 10), (sx, 10 - spread), (sx, 10 + spread), (0, 10)]
                points = [(40, 0), (40, 20), (0, 20)] + triangle + [(0, 0), (20, 0)]
                text = program(1.0, c, (20, 5), (20, 0), points, (20, 5), "G41", window)
                cases.append(case("attached_%s_%s_%s" % ("in" if inside else "out", num(spread),
                                                         window_name(window)), text, c, 1.0,
                                  [CLEARANCE_ERROR] if inside else []))
    return cases


def polygon_shapes(rng):
    """Sixty polygons of seven corners in a square of 80 and their tool
    radii: every other one simple (its corners in turn about a centre), the
    others in any order (they cross themselves)."""
    shapes = []
    for n in range(60):
        corners = [(round(rng.uniform(-40, 40), 1), round(rng.uniform(-40, 40), 1)) for _ in range(7)]
        if n % 2 == 0:
            corners.sort(key=lambda p: math.atan2(p[1], p[0]))
        shapes.append((corners, round(rng.uniform(0.5, 6), 2)))
    return shapes


def polygon_lead(corners, radius, side):
    """The entry in the middle of the first side and the start three radii
    off it on the tool's side."""
    entry = ((corners[0][0] + corners[1][0]) / 2, (corners[0][1] + corners[1][1]) / 2)
    d = (corners[1][0] - entry[0], corners[1][1] - entry[1])
    length = math.hypot(*d)
    sign = 1 if side == "G41" else -1
    return entry, (entry[0] - sign * d[1] / length * 3 * radius, entry[1] + sign * d[0] / length * 3 * radius)


def polygons(rng):
    """The polygons of polygon_shapes, an unlimited window, as a window of
    1 or 3 passes passages beyond it."""
    cases = []
    for n, (corners, radius) in enumerate(polygon_shapes(rng)):
        for side in ("G41", "G42"):
            entry, start = polygon_lead(corners, radius, side)
            points = corners[1:] + [corners[0], entry]
            for offset in (0.0, 0.3, 0.7, 1.0):
                c = Contour()
                text = program(radius, c, start, entry, points, start, side, UNLIMITED, offset * radius)
                cases.append(case("polygon%02d_%s_o%s" % (n, side, num(offset)), text, c, radius, ANY_ERROR))
    return cases


def cubic(a, b, bow=0.0):
    """A cubic Bezier curve from a to b, its inner control points at a third
    and two thirds of the chord, moved left of it by bow chords."""
    dx, dy = b[0] - a[0], b[1] - a[1]
    n = (-dy * bow, dx * bow)
    return ("curve", b, (a[0] + dx / 3 + n[0], a[1] + dy / 3 + n[1]),
            (a[0] + 2 * dx / 3 + n[0], a[1] + 2 * dy / 3 + n[1]))


WEDGE_START = (31.5626953823665, -15.3234880925841)
WEDGE = [(35.65, -12.75), (31.4, -6), (14, 3.6), (35.6, 23.9), (18.1, 25.1), (7.8, 29.2), (-17.3, 31.3),
         (39.9, -19.5), (35.65, -12.75)]


def curves(rng):
    """The wedge, entered at (35.65, -12.75) in the middle of a straight
    wall, in which the tool of radius 1.61 does not fit (its path would come
    within 0.68 of the contour near (14, 3.6), which its long wall passes
    0.08 off), with its first or last side or both straight cubics, or its
    first side bowed to either side; and the polygons of polygon_shapes
    with the half side from the entry a straight cubic, or one whole side
    (drawn) bowed by 0.1 to 0.3 chords to either side, in an unlimited
    window."""
    cases = []
    forms = {"lines": (None, False), "first": (0.0, False), "last": (None, True), "both": (0.0, True)}
    for bow in (0.1, 0.2, 0.3, 0.4, 0.5):
        forms["bow%s" % num(bow)] = (bow, False)
        forms["bow-%s" % num(bow)] = (-bow, False)
    for form, (first, last) in forms.items():
        for window in (1, UNLIMITED):
            points = list(WEDGE[1:])
            if first is not None:
                points[0] = cubic(WEDGE[0], WEDGE[1], first)
            if last:
                points[-1] = cubic(WEDGE[-2], WEDGE[-1])
            c = Contour(fmt=exact)
            text = program(1.61, c, WEDGE_START, WEDGE[0], points, WEDGE_START, "G41", window)
            # Entered in the middle of a straight wall; a bowed first side
            # makes the entry a corner.
            cases.append(case("curve_wedge_%s_%s" % (form, window_name(window)), text, c, 1.61, [CLEARANCE_ERROR],
                              stubs=bool(first), stops=True))
    shapes = polygon_shapes(rng)
    for n, (corners, radius) in enumerate(shapes):
        for side in ("G41", "G42"):
            entry, start = polygon_lead(corners, radius, side)
            points = [cubic(entry, corners[1])] + corners[2:] + [corners[0], entry]
            for offset in (0.0, 0.7):
                c = Contour(fmt=exact)
                text = program(radius, c, start, entry, points, start, side, UNLIMITED, offset * radius)
                cases.append(case("curve_polygon%02d_half_%s_o%s" % (n, side, num(offset)), text, c, radius,
                                  ANY_ERROR))
    for n, (corners, radius) in enumerate(shapes):
        # The side from corners[k] to the next one, k from 1 to 6: points[k] ends it.
        k = rng.randrange(1, 7)
        bow = round(rng.uniform(0.1, 0.3), 3)
        for side in ("G41", "G42"):
            entry, start = polygon_lead(corners, radius, side)
            for sign in (1, -1):
                offset = rng.choice((0.0, 0.3, 0.7, 1.0))
                points = corners[1:] + [corners[0], entry]
                points[k] = cubic(corners[k], corners[(k + 1) % 7], sign * bow)
                c = Contour(fmt=exact)
                text = program(radius, c, start, entry, points, start, side, UNLIMITED, offset * radius)
                cases.append(case("curve_polygon%02d_side%d_bow%s_%s_o%s" % (n, k, num(sign * bow), side, num(offset)),
                                  text, c, radius, ANY_ERROR))
    return cases


def stadiums(rng):
    """Stadiums: two lines along a direction turned by 30 degrees and the
    half circles that join them, the tool's width and a millionth and more
    across, inside and outside, under corner offsets; the half circles'
    centres on the lines' ends, or moved along the stadium's axis by up to
    a hundredth (so that the lines meet them at corners that turn by less
    than a hundredth of a radian, where a corner offset runs out along the
    line and back)."""
    cases = []
    radius = 3.7
    for wider in (1e-6, 1e-3, 0.5):
        half = radius + wider / 2
        for offset in (0.5, 0.75, 1.0):
            for side in ("G41", "G42"):
                for turn in (0.0, math.radians(30)):
                    for moved, digits in ((0.0, None), (1e-4, None), (-1e-4, None), (1e-2, None), (-1e-2, None),
                                          (0.0, 4), (0.0, 6)):
                        c = Contour()
                        o = (60.0, 30.0)
                        length = 12.0

                        def p(x, y):
                            q = rotated((o[0] + x, o[1] + y), turn, o)
                            return q if digits is None else (round(q[0], digits), round(q[1], digits))

                        points = [p(length, -half), ("arc", p(length, half), p(length + moved, 0), True),
                                  p(0, half), ("arc", p(0, -half), p(-moved, 0), True), p(length / 2, -half)]
                        entry = p(length / 2, -half)
                        start = p(length / 2, 0) if side == "G41" else p(length / 2, -half - 3 * radius)
                        text = program(radius, c, start, entry, points, start, side, None, offset * radius)
                        cases.append(case("stadium_%s_o%s_%s_t%d_m%s%s" % (
                            num(wider), num(offset), side, round(math.degrees(turn)), num(moved),
                            "_d%d" % digits if digits else ""), text, c, radius,
                            ANY_ERROR if moved else [ARC_ERROR] if side == "G41" and wider < 1e-3 else []))
    return cases


def notches(rng):
    cases = []
    radius = 2.0
    for width in (1.2, 1.4, 1.6):
        for depth in (0.1, 0.2, 0.3):
            for boss in (False, True):
                for window in WINDOWS:
                    c = Contour()
                    w, h = width * radius, depth * radius
                    top = [(20 + w / 2, 20), (20 + w / 2, 20 + h), (20 - w / 2, 20 + h), (20 - w / 2, 20), (0, 20)]
                    points = [(40, 0), (40, 20)] + top + [(0, 0), (20, 0)]
                    start = (20, -5) if boss else (20, 5)
                    text = program(radius, c, start, (20, 0), points, start, "G42" if boss else "G41", window,
                                   0.8 * radius)
                    cases.append(case("notch_w%s_h%s_%s_%s" % (num(width), num(depth), "boss" if boss else "pocket",
                                                               window_name(window)), text, c, radius))
    return cases


TWIN_PLACES = {"": (0.0, 0.0), "_m": (1234.5, -987.25), "_e6": (1e6, 1e6)}

# Two stadiums given to the last digit, tools of radius 1 and 8 under corner
# offsets of 0.796 and 0.612 radii: tool radius, window, corner offset,
# start, entry and the contour; the arcs by their centre offsets as given.
WRITTEN_STADIUMS = {
    "a": (1.0, UNLIMITED, 0.795897960112188, (-16.704236402120518, 40.870030024075945),
          (-16.134687370652088, 41.691987991829542), [
              (-19.319942720893749, 43.89910705494642),
              ("arc", (-20.459040783830609, 42.255191119439225), None, True, (-0.569549031468433, -0.821957967753598)),
              (-14.088530083347283, 37.84095299320547),
              ("arc", (-12.949432020410423, 39.484868928712665), None, True, (0.56954903146843, 0.821957967753598)),
              (-16.134687370652088, 41.691987991829542)]),
    "b": (8.0, None, 4.893474894576726, (-8.347499400851028, 25.582813486985323),
          (-3.531479636457135, 31.970767903617272), [
              (-50.282158581559898, 67.217136163890444),
              ("arc", (-59.91419811034767, 54.441227330626532), None, True, (-4.816019764393886, -6.387954416631956)),
              (33.587159779857835, -16.051509189919795),
              ("arc", (43.219199308645621, -3.27560035665589), None, True, (4.816019764393893, 6.387954416631953)),
              (-3.531479636457135, 31.970767903617272)]),
}


def stadium_twins(name, radius, window, offset, start, entry, points, side, plane):
    """A stadium where it is, moved by (1234.5, -987.25) and by 1e6, each
    also in G91: each must run, the six alike."""
    cases = []
    for place, shift in TWIN_PLACES.items():
        for incremental in (False, True):
            c = Contour(plane, exact, shift, incremental)
            text = program(radius, c, start, entry, points, start, side, window, offset)
            cases.append(case(name + place + ("_g91" if incremental else ""), text, c, radius, twins=name))
    return cases


def stadiums2(rng):
    """Stadiums whose half circles are 5e-7 to 1e-4 radii wider than the
    tool, entered in the middle of a line, from the stadium's middle
    (inside) or from three radii outside it."""
    cases = []
    for key, (radius, window, offset, start, entry, points) in WRITTEN_STADIUMS.items():
        cases += stadium_twins("stadium2_%s" % key, radius, window, offset, start, entry, points, "G41", "G17")
    for w in (5e-7, 1e-6, 1e-4):
        for turn in (0, 17, 61.2, 145):
            for plane in ("G17", "G19"):
                for offset in (0.5, 0.8, 1.0):
                    for side in ("G41", "G42"):
                        radius = rng.choice((0.5, 1.0, 2.5, 8.0))
                        length = round(rng.uniform(10, 20), 3) * radius
                        window = rng.choice((1, UNLIMITED))
                        half = radius * (1 + w)
                        p = lambda x, y: rotated((x, y), math.radians(turn))  # noqa: E731
                        entry = p(0, -half)
                        points = [p(length / 2, -half), ("arc", p(length / 2, half), p(length / 2, 0), True),
                                  p(-length / 2, half), ("arc", p(-length / 2, -half), p(-length / 2, 0), True), entry]
                        start = p(0, 0) if side == "G41" else p(0, -half - 3 * radius)
                        name = "stadium2_w%s_t%s_%s_o%s_%s_r%s_l%s_%s" % (
                            num(w), num(turn), plane, num(offset), side, num(radius), num(length / radius),
                            window_name(window))
                        cases += stadium_twins(name, radius, window, offset * radius, start, entry, points, side,
                                               plane)
    return cases


def paired(name, radius, offset, make, allowed=ANY_ERROR, stubs=False, twins=None):
    """The program make(offset) gives (its contour and text), with its
    corner offset and without it."""
    cases = []
    for role, suffix, value in (("offset", "_o", offset), ("plain", "_n", 0.0)):
        c, text = make(value)
        cases.append(case(name + suffix, text, c, radius, allowed, stubs, twins=twins and twins + suffix,
                          pair=(name, role)))
    return cases


def boss_points(rho, delta):
    """A boss from (20, 0) to (40, 0), an arc of radius rho from a heading
    of 30 degrees to one of 120, a line 30 long turned delta degrees
    clockwise from the arc's end (towards the tool, which runs outside),
    over to x = 0 and down."""
    h0, h1 = math.radians(30), math.radians(120)
    centre = (40 - rho * math.sin(h0), rho * math.cos(h0))
    end = (centre[0] + rho * math.sin(h1), centre[1] - rho * math.cos(h1))
    h2 = h1 - math.radians(delta)
    top = (end[0] + 30 * math.cos(h2), end[1] + 30 * math.sin(h2))
    return [(40, 0), ("arc", end, centre, True), top, (0, top[1]), (0, 0), (20, 0)]


def spiked_points(rng, radius):
    """A rectangle 20 x 12 radii from its bottom wall's middle round, with
    one to three thin triangles standing on its walls, into the shape or
    out of it, at least 3.5 radii from its corners and the entry."""
    width, height = 20 * radius, 12 * radius
    walls = [((width / 2, 0), (width, 0)), ((width, 0), (width, height)), ((width, height), (0, height)),
             ((0, height), (0, 0)), ((0, 0), (width / 2, 0))]
    spikes = {}
    for _ in range(rng.randint(1, 3)):
        k = rng.randrange(5)
        a, b = walls[k]
        length = math.hypot(b[0] - a[0], b[1] - a[1])
        base = rng.uniform(0.05, 0.5) * radius
        tall = rng.uniform(0.5, 3) * radius * rng.choice((1, -1))
        at = rng.uniform(3.5 * radius, length - 3.5 * radius)
        if all(abs(at - s) > 2 * radius + base for s, _, _ in spikes.get(k, [])):
            spikes.setdefault(k, []).append((at, base, tall))
    points = []
    for k, (a, b) in enumerate(walls):
        length = math.hypot(b[0] - a[0], b[1] - a[1])
        d = ((b[0] - a[0]) / length, (b[1] - a[1]) / length)
        for at, base, tall in sorted(spikes.get(k, [])):
            points += [(a[0] + d[0] * (at - base / 2), a[1] + d[1] * (at - base / 2)),
                       (a[0] + d[0] * at - d[1] * tall, a[1] + d[1] * at + d[0] * tall),
                       (a[0] + d[0] * (at + base / 2), a[1] + d[1] * (at + base / 2))]
        points.append(b)
    into = sum(1 for k in spikes for s in spikes[k] if s[2] > 0)
    return points, "%din%dout" % (into, sum(len(v) for v in spikes.values()) - into)


def filleted_points(rng, radius, boss, rect):
    """A rectangle or a convex polygon of four to six corners, counter-
    clockwise, arcs at some of its corners (radii from 1.2 radii up in a
    pocket, from 0.2 radii on a boss), each side at least 5 radii long and
    its straight part at least 0.2 of it; the entry in the middle of the
    first side's straight part and the start three radii off it on the
    tool's side."""
    while True:
        if rect:
            w, h = rng.uniform(12, 25) * radius, rng.uniform(8, 18) * radius
            corners = [(0.0, 0.0), (w, 0.0), (w, h), (0.0, h)]
        else:
            a, b = rng.uniform(10, 18) * radius, rng.uniform(7, 14) * radius
            angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(rng.randint(4, 6)))
            corners = [(a * math.cos(t), b * math.sin(t)) for t in angles]
        n = len(corners)
        sides = [(corners[(i + 1) % n][0] - corners[i][0], corners[(i + 1) % n][1] - corners[i][1]) for i in range(n)]
        lengths = [math.hypot(*s) for s in sides]
        units = [(s[0] / l, s[1] / l) for s, l in zip(sides, lengths)]
        turns = [math.atan2(units[i - 1][0] * units[i][1] - units[i - 1][1] * units[i][0],
                            units[i - 1][0] * units[i][0] + units[i - 1][1] * units[i][1]) for i in range(n)]
        # The start three radii inside the first side's middle lies at
        # least a radius inside every side.
        inside = ((corners[0][0] + corners[1][0]) / 2 - units[0][1] * 3 * radius,
                  (corners[0][1] + corners[1][1]) / 2 + units[0][0] * 3 * radius)
        if min(lengths) >= 5 * radius and all(math.radians(20) <= t <= math.radians(150) for t in turns) and \
                all(u[0] * (inside[1] - p[1]) - u[1] * (inside[0] - p[0]) > radius for u, p in zip(units, corners)):
            break
    # Corner i turns from side i - 1 to side i.
    fillets = [rng.uniform(1.2 if not boss else 0.2, 4) * radius if rng.random() < 0.6 else 0.0 for _ in range(n)]
    reach = [f * math.tan(t / 2) for f, t in zip(fillets, turns)]
    for i in range(n):
        j = (i + 1) % n
        while reach[i] + reach[j] > 0.8 * lengths[i]:
            k = i if reach[i] >= reach[j] else j
            fillets[k] = reach[k] = 0.0
    ends = (corners[0][0] + units[0][0] * reach[0], corners[0][1] + units[0][1] * reach[0])
    ends2 = (corners[1][0] - units[0][0] * reach[1], corners[1][1] - units[0][1] * reach[1])
    entry = ((ends[0] + ends2[0]) / 2, (ends[1] + ends2[1]) / 2)
    points = []
    for i in list(range(1, n)) + [0]:
        p, into, out = corners[i], units[i - 1], units[i]
        if fillets[i]:
            a = (p[0] - into[0] * reach[i], p[1] - into[1] * reach[i])
            centre = (a[0] - into[1] * fillets[i], a[1] + into[0] * fillets[i])
            points += [a, ("arc", (p[0] + out[0] * reach[i], p[1] + out[1] * reach[i]), centre, True)]
        else:
            points.append(p)
    points.append(entry)
    sign = -1 if boss else 1
    start = (entry[0] - sign * units[0][1] * 3 * radius, entry[1] + sign * units[0][0] * 3 * radius)
    return start, entry, points, sum(1 for f in fillets if f)


def cornered(rng):
    """Contours that run without a corner offset, run with one."""
    cases = []
    # The boss as written, and its arc's radius and the line's turn drawn.
    written = [(40, 0), ("arc", (43.660254037844, 13.660254037844), None, True, (-5, 8.660254037844)),
               (28.88754723474, 39.770924916041), (0, 39.770924916041), (0, 0), (20, 0)]
    bosses = [("written", written)]
    for rho in (5, 10, 15, 20):
        for sign, word in ((1, "in"), (-1, "out")):
            for delta in (round(rng.uniform(0.5, 1.5), 2), round(rng.uniform(1.5, 6), 2)):
                bosses.append(("r%d_%s%s" % (rho, word, num(delta)), boss_points(rho, sign * delta)))
    for form, points in bosses:
        for window in (None, 1, UNLIMITED):
            def make(offset, points=points, window=window):
                c = Contour(fmt=exact)
                return c, program(5.0, c, (20, -10), (20, 0), points, (20, -10), "G42", window, offset)
            cases += paired("cornered_boss_%s_%s" % (form, window_name(window)), 5.0, 2.0, make)
    # A pocket whose lead-in from (20, 0) and lead-out run along one line.
    leads = [("written", (14, 8), (13.4, 8.8))]
    for angle in (30, 60, 90, 150):
        u = (math.cos(math.radians(angle)), math.sin(math.radians(angle)))
        leads.append(("a%d" % angle, (20 + 10 * u[0], 10 * u[1]), (20 + 11 * u[0], 11 * u[1])))
    for form, entry, start in leads:
        points = [(20, 0), (40, 0), (40, 25), (0, 25), (0, 0), (20, 0), entry]
        for window in WINDOWS:
            name = "cornered_lead_%s_%s" % (form, window_name(window))
            for twin, shift, incremental in (("", (0.0, 0.0), False), ("_g91", (0.0, 0.0), True),
                                             ("_m", (1234.5, -987.25), False)):
                def make(offset, points=points, window=window, shift=shift, incremental=incremental, entry=entry,
                         start=start):
                    c = Contour("G17", exact, shift, incremental)
                    return c, program(2.0, c, start, entry, points, start, "G41", window, offset)
                cases += paired(name + twin, 2.0, 1.2, make, stubs=True, twins=name)
    # Spiked pockets and bosses.
    radius = 2.0
    for n in range(40):
        boss = n % 2 == 1
        points, spikes = spiked_points(rng, radius)
        offset = round(rng.uniform(0.3, 1), 3) * radius
        side, start = ("G42", (10 * radius, -3 * radius)) if boss else ("G41", (10 * radius, 3 * radius))
        for window in (1, 3, UNLIMITED):
            def make(value, points=points, side=side, start=start, window=window):
                c = Contour(fmt=exact)
                return c, program(radius, c, start, (10 * radius, 0), points, start, side, window, value)
            cases += paired("cornered_spike%02d_%s_%s_%s" % (n, spikes, "boss" if boss else "pocket",
                                                            window_name(window)), radius, offset, make)
    # Filleted rectangles and convex polygons.
    for n in range(60):
        boss, rect = n % 2 == 1, n % 4 < 2
        start, entry, points, count = filleted_points(rng, radius, boss, rect)
        offset = round(rng.uniform(0.3, 1), 3) * radius
        window = rng.choice(WINDOWS)

        def make(value, start=start, entry=entry, points=points, boss=boss, window=window):
            c = Contour(fmt=exact)
            return c, program(radius, c, start, entry, points, start, "G42" if boss else "G41", window, value)
        cases += paired("cornered_fillet%02d_%s%d_%s_%s" % (n, "rect" if rect else "poly", count,
                                                           "boss" if boss else "pocket", window_name(window)),
                        radius, offset, make)
    return cases


def past(rng):
    """A pocket 40 x 25 entered at (20, 0) (or a boss), tool radius 2: at
    one corner the wall that ends there runs on past it and back ("a"), or
    the contour runs from the corner back along the line of the wall that
    starts there and returns ("l"), s from 0.5 to 6."""
    cases = []
    corners = [(40, 0), (40, 25), (0, 25), (0, 0)]
    ring = [(20, 0)] + corners + [(20, 0)]
    for k in range(4):
        corner = ring[k + 1]
        come = (corner[0] - ring[k][0], corner[1] - ring[k][1])
        go = (ring[k + 2][0] - corner[0], ring[k + 2][1] - corner[1])
        come = (come[0] / math.hypot(*come), come[1] / math.hypot(*come))
        go = (go[0] / math.hypot(*go), go[1] / math.hypot(*go))
        for wall, d in (("a", come), ("l", (-go[0], -go[1]))):
            for s in (0.5, 1, 2, 4, 6):
                points = corners[:k + 1] + [(corner[0] + d[0] * s, corner[1] + d[1] * s)] + corners[k:] + [(20, 0)]
                for boss in (False, True):
                    start = (20, -5) if boss else (20, 5)
                    for window in WINDOWS:
                        c = Contour()
                        text = program(2.0, c, start, (20, 0), points, start, "G42" if boss else "G41", window)
                        cases.append(case("past_c%d%s_s%s_%s_%s" % (k, wall, num(s), "boss" if boss else "pocket",
                                                                     window_name(window)), text, c, 2.0))
    return cases


FAMILIES = {"slot": slots, "scaled": scaled, "fold": folds, "past": past, "eight": eights, "attached": attached,
            "polygon": polygons, "curve": curves, "stadium": stadiums, "stadium2": stadiums2, "notch": notches,
            "cornered": cornered}

# ---------------------------------------------------------------- measure


def seg_point_distance(p, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    dd = dx * dx + dy * dy
    t = 0.0 if dd == 0 else min(1.0, max(0.0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / dd))
    return math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy)


def arc_span(e):
    """An arc element's centre, radius, start angle and signed sweep."""
    _, a, b, centre, ccw = e
    r = math.hypot(a[0] - centre[0], a[1] - centre[1])
    ta = math.atan2(a[1] - centre[1], a[0] - centre[0])
    tb = math.atan2(b[1] - centre[1], b[0] - centre[0])
    sign = 1 if ccw else -1
    sweep = (sign * (tb - ta)) % (2 * math.pi) or 2 * math.pi
    return centre, r, ta, sign * sweep


def on_arc(angle, span):
    start, sweep = span[2], span[3]
    return (math.copysign(1, sweep) * (angle - start)) % (2 * math.pi) <= abs(sweep)


def arc_point_distance(p, e):
    centre, r, _, _ = span = arc_span(e)
    if on_arc(math.atan2(p[1] - centre[1], p[0] - centre[0]), span):
        return abs(math.hypot(p[0] - centre[0], p[1] - centre[1]) - r)
    return min(math.hypot(p[0] - e[1][0], p[1] - e[1][1]), math.hypot(p[0] - e[2][0], p[1] - e[2][1]))


def element_point_distance(p, e):
    if e[0] == "curve":
        return curve_least(e, lambda q: math.hypot(q[0] - p[0], q[1] - p[1]), 256)[0]
    return seg_point_distance(p, e[1], e[2]) if e[0] == "line" else arc_point_distance(p, e)


def line_element_distance(a, b, e):
    """The least distance of the segment a-b from a programmed element: the
    ends, where the segment crosses it, and the points square across from
    it (the foot of an end, the circle's point nearest the line); from a
    curve, its least distance along the curve."""
    if e[0] == "curve":
        return curve_least(e, lambda q: seg_point_distance(q, a, b))[0]
    best = min(element_point_distance(a, e), element_point_distance(b, e))
    dx, dy = b[0] - a[0], b[1] - a[1]
    dd = dx * dx + dy * dy
    if e[0] == "line":
        best = min(best, seg_point_distance(e[1], a, b), seg_point_distance(e[2], a, b))
        p, q = e[1], e[2]
        d1 = dx * (p[1] - a[1]) - dy * (p[0] - a[0])
        d2 = dx * (q[1] - a[1]) - dy * (q[0] - a[0])
        ex, ey = q[0] - p[0], q[1] - p[1]
        d3 = ex * (a[1] - p[1]) - ey * (a[0] - p[0])
        d4 = ex * (b[1] - p[1]) - ey * (b[0] - p[0])
        if d1 * d2 < 0 and d3 * d4 < 0:
            return 0.0
        return best
    centre, r, _, _ = span = arc_span(e)
    best = min(best, seg_point_distance(e[1], a, b), seg_point_distance(e[2], a, b))
    if dd == 0:
        return best
    s = ((centre[0] - a[0]) * dx + (centre[1] - a[1]) * dy) / dd
    foot = (a[0] + s * dx, a[1] + s * dy)
    h = math.hypot(centre[0] - foot[0], centre[1] - foot[1])
    if h < r:
        half = math.sqrt((r - h) * (r + h)) / math.sqrt(dd)
        for at in (s - half, s + half):
            x = (a[0] + at * dx, a[1] + at * dy)
            if 0 <= at <= 1 and on_arc(math.atan2(x[1] - centre[1], x[0] - centre[0]), span):
                return 0.0
    elif h > 0 and 0 <= s <= 1 and on_arc(math.atan2(foot[1] - centre[1], foot[0] - centre[0]), span):
        best = min(best, h - r)
    return best


GOLDEN = (math.sqrt(5) - 1) / 2
# Collision elimination finds where a curve crosses another element by
# bisection down to 0.001: a path cut there may come that much nearer.
CROSSING_STEP = 1e-3
STEPPED = " (within the step by which a curve's crossing is found)"


def bezier_point(e, t):
    _, a, b, c1, c2 = e
    s = 1.0 - t
    k0, k1, k2, k3 = s * s * s, 3 * s * s * t, 3 * s * t * t, t * t * t
    return (k0 * a[0] + k1 * c1[0] + k2 * c2[0] + k3 * b[0], k0 * a[1] + k1 * c1[1] + k2 * c2[1] + k3 * b[1])


@functools.lru_cache(maxsize=64)
def curve_samples(e, count):
    return [bezier_point(e, i / count) for i in range(count + 1)]


def golden(f, lo, hi, steps=60):
    """(least value, parameter) of f between lo and hi by golden section
    search."""
    a, b = hi - GOLDEN * (hi - lo), lo + GOLDEN * (hi - lo)
    fa, fb = f(a), f(b)
    for _ in range(steps):
        if fa < fb:
            hi, b, fb = b, a, fa
            a = hi - GOLDEN * (hi - lo)
            fa = f(a)
        else:
            lo, a, fa = a, b, fb
            b = lo + GOLDEN * (hi - lo)
            fb = f(b)
    return min((fa, a), (fb, b))


def least_along(point, samples, f, refine=4):
    """(least value, parameter) of f along the path point(t), t from 0 to
    1, sampled at t = i / count: f at the samples, then a golden section
    search about each of the refine least local minima among them."""
    count = len(samples) - 1
    values = [f(q) for q in samples]
    best = min((v, i / count) for i, v in enumerate(values))
    minima = [i for i in range(count + 1)
              if (i == 0 or values[i] <= values[i - 1]) and (i == count or values[i] <= values[i + 1])]
    for i in heapq.nsmallest(refine, minima, key=values.__getitem__):
        best = min(best, golden(lambda t: f(point(t)), max(0, i - 1) / count, min(count, i + 1) / count))
    return best


def curve_least(e, f, count=2000):
    """(least value, parameter) of f along the programmed curve e."""
    return least_along(lambda t: bezier_point(e, t), curve_samples(e, count), f)


def box_distance(a, b):
    """The distance between two boxes (min u, min v, max u, max v)."""
    return math.hypot(max(0.0, a[0] - b[2], b[0] - a[2]), max(0.0, a[1] - b[3], b[1] - a[3]))


def box_of(points):
    return (min(p[0] for p in points), min(p[1] for p in points), max(p[0] for p in points), max(p[1] for p in points))


def record_span(rec, flat, normal, t0, t1):
    """The part t0 to t1 of an arc record in the plane: centre, radius,
    start angle, signed sweep (its rotation vector's length, the sign of
    its component along the plane's normal) and its two ends."""
    centre, a = flat(rec.centre), flat(rec.start)
    r = math.hypot(a[0] - centre[0], a[1] - centre[1])
    sweep = math.copysign(rec.angle, rec.axis[normal])
    start = math.atan2(a[1] - centre[1], a[0] - centre[0]) + sweep * t0
    sweep *= t1 - t0
    ends = tuple((centre[0] + r * math.cos(t), centre[1] + r * math.sin(t)) for t in (start, start + sweep))
    return centre, r, start, sweep, ends


def span_point_distance(p, span):
    centre, r, _, _, ends = span
    if on_arc(math.atan2(p[1] - centre[1], p[0] - centre[0]), span):
        return abs(math.hypot(p[0] - centre[0], p[1] - centre[1]) - r)
    return min(math.hypot(p[0] - q[0], p[1] - q[1]) for q in ends)


def record_curve_distance(rec, flat, e):
    """The least distance of a curve record from the programmed curve e:
    the record at 101 points, each point's distance from e by its 65, then
    refined along both."""
    def near(q):
        return least_along(lambda t: bezier_point(e, t), curve_samples(e, 64),
                           lambda x: math.hypot(x[0] - q[0], x[1] - q[1]), 2)[0]
    point = lambda t: flat(rec.point(t))  # noqa: E731
    return least_along(point, [point(i / 100) for i in range(101)], near, 2)[0]


def curve_records_note(c, records):
    """How near the records of the curves come to the programmed lines and
    arcs (at 401 points each), where nearer than the tool radius."""
    iu, iv = c["axes"]
    plain = [e for e in c["elements"] if e[0] != "curve"]
    least = math.inf
    for rec in records[2:-1]:
        if rec.curve and plain:
            least = min([least] + [contour_distance((q[iu], q[iv]), plain)
                                   for q in (rec.point(k / 400) for k in range(401))])
    return " (its curve records come within %.9g of a programmed line or arc)" % least if least < c["radius"] else ""


def contour_distance(p, elements):
    return min(element_point_distance(p, e) for e in elements)


def record_points(record):
    count = 1024 if record.arc else 64
    return [record.point(k / count) for k in range(count + 1)]


def outcome(r):
    """run, stop (the kind of its first error) or how it ended otherwise."""
    if r["exit"] == 0:
        return "run"
    if r["exit"] == 1:
        errors = [line for line in r["err"].splitlines() if "[error]" in line]
        return "stop (%s)" % next((ERROR_NAMES[p] for p in ANY_ERROR for line in errors[:1] if p.search(line)),
                                  "other")
    return "exit %s" % r["exit"]


def measure(c, r):
    """The findings of a run: exit, error and the records' clearance."""
    findings = []
    if r["exit"] is None:
        return ["no end within its time"]
    records = path_elements.journal_elements(r.get("journal", ""))
    err = r["err"]
    if r["exit"] != 0:
        if r["exit"] != 1:
            return ["exit %s: %s" % (r["exit"], err.strip()[-300:])]
        errors = [line for line in err.splitlines() if "[error]" in line]
        for line in errors:
            told = CLEARANCE_TOLD.search(line)
            if told and not float(told.group(2)) < float(told.group(1)):
                findings.append("tells a distance %s not below the tool radius %s" % (told.group(2), told.group(1)))
        if not any(p.search(line) for p in c["allowed"] for line in errors):
            return ["refused: %s" % (errors[0] if errors else err.strip()[-300:])] + findings
        if len(records) > 1:
            findings.append("refused after %d records" % len(records))
        return findings
    if c["stops"]:
        findings.append("runs where it must stop%s" % curve_records_note(c, records))
    if len(records) < 3:
        return findings + ["only %d records" % len(records)]
    radius = c["radius"]
    elements = c["elements"]
    size = max(max(abs(v) for e in elements for v in tuple(e[1]) + tuple(e[2])), radius)
    tol = 1e-7 * size
    limit = radius - tol
    plain = [e for e in elements if e[0] != "curve"]
    curves = [(e, box_of(e[1:])) for e in elements if e[0] == "curve"]
    iu, iv = c["axes"]
    normal = 3 - iu - iv
    flat = lambda q: (q[iu], q[iv])  # noqa: E731
    allowances = {}

    def allowance(e):
        """How much nearer than the radius the curve's own records come to
        it (its records: those of its block, told by their serial)."""
        if e not in allowances:
            serial = records[0].serial + c["motions"][e]
            near = [record_curve_distance(rec, flat, e) for rec in records[1:] if rec.curve and rec.serial == serial]
            allowances[e] = radius - min([radius] + near)
        return allowances[e]

    def clearance(p, d):
        """The point p's clearance, d that from the lines and arcs."""
        for e, box in curves:
            if d >= limit and box_distance(box, (p[0], p[1], p[0], p[1])) < limit:
                near = element_point_distance(p, e)
                if near < limit:
                    d = min(d, near + allowance(e))
        return d

    # The line and arc records' points in order (an arc by 1025, a line by
    # 65), with their clearance from the lines and arcs; the records of the
    # curves are not held.
    pieces = [rec for rec in records[2:-1] if not rec.curve]
    points, distances, spans = [], [], []
    for rec in pieces:
        begin = len(points)
        for q in record_points(rec):
            points.append(flat(q))
            distances.append(contour_distance(points[-1], plain) if plain else math.inf)
        spans.append((rec, begin, len(points)))
    first, last = 0, len(points)
    if c["stubs"]:
        while first < last and clearance(points[first], distances[first]) < limit:
            first += 1
        while last > first and clearance(points[last - 1], distances[last - 1]) < limit:
            last -= 1
    # Each record's part that is held: a line by its exact least distance,
    # an arc by its points; from a curve, either by its least distance
    # along the curve.
    # (clearance, distance, where, what): the clearance from a curve is
    # the distance with the allowance the curve's own records take.
    least = (math.inf, math.inf, None, "")
    for rec, begin, end in spans:
        lo, hi = max(begin, first), min(end, last)
        if lo >= hi:
            continue
        count = end - begin - 1
        t0, t1 = (lo - begin) / count, (hi - 1 - begin) / count
        if rec.arc:
            i = min(range(lo, hi), key=distances.__getitem__)
            found = [(distances[i], distances[i], points[i], "")]
            span = record_span(rec, flat, normal, t0, t1)
            near = lambda q, span=span: span_point_distance(q, span)  # noqa: E731
            box = (span[0][0] - span[1], span[0][1] - span[1], span[0][0] + span[1], span[0][1] + span[1])
        else:
            a, b = flat(rec.point(t0)), flat(rec.point(t1))
            d = min([line_element_distance(a, b, e) for e in plain] + [math.inf])
            found = [(d, d, a, " on the line record from there to (%.9g, %.9g)" % b)]
            near = lambda q, a=a, b=b: seg_point_distance(q, a, b)  # noqa: E731
            box = box_of([a, b])
        for e, curve_box in curves:
            if box_distance(box, curve_box) >= limit:
                continue
            d, t = curve_least(e, near)
            if d < limit:
                allowed = allowance(e)
                found.append((d + allowed, d, bezier_point(e, t),
                              " from a programmed curve whose own records come within %.9g of it" % (radius - allowed)))
        least = min([least] + found, key=lambda item: item[0])
    if least[0] < limit:
        clearance, d, where, what = least
        if curves and limit - clearance <= CROSSING_STEP:
            what += STEPPED
        findings.append("gouge: %.9g of tool radius %s at (%.9g, %.9g)%s" % (d, num(radius), *where, what))
    return findings


def run(args, limits, cases_dir, c):
    r = number_sweep.run_nc2l(args, limits, cases_dir, {"name": c["name"]})
    return c, r, measure(c, r)


def first_error(r):
    errors = [line for line in r["err"].splitlines() if "[error]" in line]
    return errors[0] if errors else r["err"].strip()[-300:]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--zel")
    parser.add_argument("--router")
    parser.add_argument("--kernel")
    parser.add_argument("--family", action="append", choices=sorted(FAMILIES))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("-j", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--only")
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--memory", type=int, default=2048)
    parser.add_argument("--keep")
    parser.add_argument("--list", action="store_true", help="list the programs, run nothing")
    args = parser.parse_args()
    args.zel = args.zel or os.path.join(args.build, "src", "zel")
    args.router = args.router or os.path.join(args.build, "peers", "lumrouter")
    args.kernel = args.kernel or os.path.join(args.build, "peers", "nckernel")
    cases = []
    for family in args.family or sorted(FAMILIES):
        # Each family draws from the seed afresh: the curve family's
        # polygons are the polygon family's.
        for c in FAMILIES[family](random.Random(args.seed)):
            c["family"] = family
            cases.append(c)
    if args.only:
        cases = [c for c in cases if re.search(args.only, c["name"])]
    if args.list:
        for c in cases:
            print("=== %s\n%s" % (c["name"], c["text"]))
        return 0
    limits = number_sweep.Limits(args)
    with tempfile.TemporaryDirectory(prefix="clearance-") as work:
        args.work = work
        cases_dir = args.keep or work
        os.makedirs(cases_dir, exist_ok=True)
        for c in cases:
            with open(os.path.join(cases_dir, c["name"] + ".zel"), "w") as f:
                f.write(c["text"])
        found = 0
        groups, twins, pairs = {}, {}, {}
        errors = {}
        programs, findings_of, stepped = {}, {}, {}

        def finding(family):
            nonlocal found
            found += 1
            findings_of[family] = findings_of.get(family, 0) + 1

        with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
            for c, r, findings in pool.map(lambda c: run(args, limits, cases_dir, c), cases):
                family = c["family"]
                programs[family] = programs.get(family, 0) + 1
                if c["group"]:
                    groups.setdefault(c["group"], []).append((c["rank"], r["exit"] == 1, c["name"], family))
                if c["twins"]:
                    twins.setdefault(c["twins"], []).append((c["name"], outcome(r), family))
                if c["pair"]:
                    pairs.setdefault(c["pair"][0], {})[c["pair"][1]] = (c, r)
                if r["exit"] == 1:
                    message = next((ERROR_NAMES[p] for p in ANY_ERROR if p.search(r["err"])), "other")
                    errors[message] = errors.get(message, 0) + 1
                # A gouge no deeper than the step down to which a curve's
                # crossing is found (README) is counted apart, not as a
                # finding.
                if findings and all(STEPPED in f for f in findings):
                    stepped[family] = stepped.get(family, 0) + 1
                elif findings:
                    finding(family)
                    print("=== %s:\n%s%s" % (c["name"], c["text"], "\n".join("  " + f for f in findings)))
        # Within a group one rank divides the programs that run from those that stop.
        for group, members in sorted(groups.items()):
            members.sort()
            stops = [stopped for _, stopped, _, _ in members]
            if stops != sorted(stops):
                finding(members[0][3])
                print("=== group %s: stops and runs interleave: %s" % (
                    group, " ".join("%s:%s" % (num(rank), "stop" if s else "run") for rank, s, _, _ in members)))
        # Twins (the same contour moved, scaled or in G91) give one outcome.
        for key, members in sorted(twins.items()):
            if len({o for _, o, _ in members}) > 1:
                finding(members[0][2])
                print("=== twins %s: outcomes differ: %s" % (key, ", ".join("%s: %s" % (n, o) for n, o, _ in members)))
        # A contour that runs without its corner offset runs with it.
        for key, roles in sorted(pairs.items()):
            if "plain" in roles and "offset" in roles and roles["plain"][1]["exit"] == 0 and \
                    roles["offset"][1]["exit"] != 0:
                c, r = roles["offset"]
                finding(c["family"])
                print("=== %s:\n%s  stops under a corner offset, runs without: %s" % (c["name"], c["text"],
                                                                                   first_error(r)))
        for family in sorted(programs):
            print("%s: %d programs, %d findings%s" % (
                family, programs[family], findings_of.get(family, 0),
                "; %d more with gouges only%s" % (stepped[family], STEPPED) if family in stepped else ""))
        print("%d programs, %d with findings; stopped: %s" % (
            len(cases), found, ", ".join("%d (%s)" % (n, m) for m, n in sorted(errors.items())) or "none"))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
