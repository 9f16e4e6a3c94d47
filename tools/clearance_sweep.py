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
  fold      pockets and bosses whose wall folds back along its own line
            (out and back to the wall, over the wall before or after the
            fold, in three or two blocks, or back past the fold's start),
            every window: each runs;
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
  stadium   stadiums a millionth wider than the tool and wider, turned, with
            corner offsets of half the radius to the radius, from inside
            and outside: each runs;
  notch     notches 1.2 to 1.6 tool radii wide and 0.1 to 0.3 deep in
            pockets and bosses under a corner offset of 0.8 radii: each is
            bridged.

A run that ends with exit code 0 must keep every point of its contour's
records (after the approach, before the departure) at least the tool radius
less tol from every programmed element, tol being 1e-7 of the program's
size; a contour entered within the tool's reach (at a corner) is not held
from its entry until its path first reaches the radius, nor from where it
last leaves it. A run that stops must stop with exit code 1 and an error
the family allows, and send no record of the contour (the rapid move before
it alone). Findings are listed with their programs; the exit code is 1
where there are any.
"""

import argparse
import concurrent.futures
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

# ---------------------------------------------------------------- programs


def num(v):
    text = "%.15g" % v
    return "0" if text == "-0" else text


class Contour:
    """A compensated contour in a working plane: its blocks and its elements
    in machine coordinates (lines (a, b) and arcs (a, b, centre, ccw)), the
    first block leading onto it from start."""

    AXES = {"G17": ("X", "Y", 0, 1), "G18": ("Z", "X", 2, 0), "G19": ("Y", "Z", 1, 2)}

    def __init__(self, plane="G17"):
        self.plane = plane
        self.u, self.v, self.iu, self.iv = self.AXES[plane]
        self.blocks = []
        self.elements = []
        self.at = None

    def words(self, p):
        return "%s%s %s%s" % (self.u, num(p[0]), self.v, num(p[1]))

    def line(self, p, prefix="G1 "):
        if self.at is not None and prefix.startswith("G1"):
            self.elements.append(("line", self.at, p))
        self.blocks.append(prefix + self.words(p))
        self.at = p

    def arc(self, p, centre, ccw):
        # Where the radii at the ends differ, zel moves the centre as
        # gen_geometry_check.corrected_centre says.
        self.elements.append(("arc", self.at, p, gen_geometry_check.corrected_centre(self.at, p, centre, ccw), ccw))
        letters = {"X": "I", "Y": "J", "Z": "K"}
        self.blocks.append("%s %s %s%s %s%s" % ("G3" if ccw else "G2", self.words(p), letters[self.u],
                                                num(centre[0] - self.at[0]), letters[self.v],
                                                num(centre[1] - self.at[1])))
        self.at = p


def program(radius, contour, start, entry, points, leave, side="G41", window=None, offset=0.0):
    """The program: tool radius, window (trclimitset) and corner offset
    (trcoffsetset), the rapid move to start, side onto entry, lines to
    points (("arc", p, centre, ccw) for an arc), G40 to leave."""
    calls = ""
    if window is not None:
        calls += " trclimitset(%d);" % window
    if offset:
        calls += " trcoffsetset(%s);" % num(offset)
    head = "{ toolset(1, 1, tooltypemill, 0, %s, 0, 0, 0, 0, 0);%s }\nG90 %s G71 D1 F1000\n" % (
        num(radius), calls, contour.plane)
    contour.at = None
    contour.line(start, "G0 ")
    contour.blocks[-1] += " %s0" % ("Z" if contour.plane == "G17" else "Y" if contour.plane == "G18" else "X")
    contour.elements = []
    contour.line(entry, side + " G1 ")
    contour.elements = []  # the move onto the contour is the approach
    for p in points:
        if p[0] == "arc":
            contour.arc(p[1], p[2], p[3])
        else:
            contour.line(p)
    contour.blocks.append("G40 G1 " + contour.words(leave))
    return head + "\n".join(contour.blocks) + "\nM30\n"


def rotated(p, angle, about=(0.0, 0.0)):
    c, s = math.cos(angle), math.sin(angle)
    x, y = p[0] - about[0], p[1] - about[1]
    return (about[0] + c * x - s * y, about[1] + s * x + c * y)


def window_name(window):
    return "d" if window is None else "u" if window == UNLIMITED else "w%d" % window


def case(name, text, contour, radius, allowed=(), stubs=False, group=None, rank=0.0):
    """A program with its contour; allowed: the errors it may stop with;
    stubs: entered at a corner; group, rank: the programs of a group must
    stop from one rank up and run below it."""
    return {"name": name, "text": text, "elements": contour.elements, "radius": radius, "allowed": list(allowed),
            "stubs": stubs, "group": group, "rank": rank, "axes": (contour.iu, contour.iv)}


def slots(rng):
    cases = []
    for radius in (0.5, 2.0, 10.0):
        length = 20 * radius
        for d in (0, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 2e-9, 5e-9, 1e-8, 1e-7, 1e-6, 1e-4):
            width = 2 * radius - d * radius
            for entry in ("wall", "end", "corner"):
                for window in WINDOWS:
                    for plane in ("G17", "G18", "G19"):
                        if plane != "G17" and window not in (None, UNLIMITED):
                            continue
                        c = Contour(plane)
                        mid = (length / 2, width / 2)
                        rect = [(length, 0), (length, width), (0, width), (0, 0)]
                        if entry == "wall":
                            text = program(radius, c, mid, (length / 2, 0), rect + [(length / 2, 0)], mid,
                                           window=window)
                        elif entry == "end":
                            text = program(radius, c, mid, (0, width / 2), [(0, 0)] + rect[:3] + [(0, width / 2)],
                                           mid, window=window)
                        else:
                            text = program(radius, c, mid, (0, 0), rect, mid, window=window)
                        name = "slot_r%s_d%s_%s_%s_%s" % (num(radius), num(d), entry, window_name(window), plane)
                        cases.append(case(name, text, c, radius, [LINE_ERROR], stubs=entry == "corner",
                                          group=name.replace("_d" + num(d), ""), rank=d))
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


def polygons(rng):
    """Polygons of seven corners in a square of 80: every other one simple
    (its corners in turn about a centre), the others in any order (they
    cross themselves); an unlimited window, as a window of 1 or 3 passes
    passages beyond it."""
    cases = []
    for n in range(60):
        corners = [(round(rng.uniform(-40, 40), 1), round(rng.uniform(-40, 40), 1)) for _ in range(7)]
        if n % 2 == 0:
            corners.sort(key=lambda p: math.atan2(p[1], p[0]))
        radius = round(rng.uniform(0.5, 6), 2)
        entry = ((corners[0][0] + corners[1][0]) / 2, (corners[0][1] + corners[1][1]) / 2)
        points = corners[1:] + [corners[0], entry]
        d = (corners[1][0] - entry[0], corners[1][1] - entry[1])
        length = math.hypot(*d)
        for side in ("G41", "G42"):
            sign = 1 if side == "G41" else -1
            start = (entry[0] - sign * d[1] / length * 3 * radius, entry[1] + sign * d[0] / length * 3 * radius)
            for offset in (0.0, 0.3, 0.7, 1.0):
                c = Contour()
                text = program(radius, c, start, entry, points, start, side, UNLIMITED, offset * radius)
                cases.append(case("polygon%02d_%s_o%s" % (n, side, num(offset)), text, c, radius, ANY_ERROR))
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


FAMILIES = {"slot": slots, "fold": folds, "eight": eights, "attached": attached, "polygon": polygons,
            "stadium": stadiums, "notch": notches}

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
    _, _, start, sweep = span
    return (math.copysign(1, sweep) * (angle - start)) % (2 * math.pi) <= abs(sweep)


def arc_point_distance(p, e):
    centre, r, _, _ = span = arc_span(e)
    if on_arc(math.atan2(p[1] - centre[1], p[0] - centre[0]), span):
        return abs(math.hypot(p[0] - centre[0], p[1] - centre[1]) - r)
    return min(math.hypot(p[0] - e[1][0], p[1] - e[1][1]), math.hypot(p[0] - e[2][0], p[1] - e[2][1]))


def element_point_distance(p, e):
    return seg_point_distance(p, e[1], e[2]) if e[0] == "line" else arc_point_distance(p, e)


def line_element_distance(a, b, e):
    """The least distance of the segment a-b from a programmed element: the
    ends, where the segment crosses it, and the points square across from
    it (the foot of an end, the circle's point nearest the line)."""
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


def contour_distance(p, elements):
    return min(element_point_distance(p, e) for e in elements)


def record_points(record):
    count = 1024 if record.arc else 64
    return [record.point(k / count) for k in range(count + 1)]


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
        if not any(p.search(line) for p in c["allowed"] for line in errors):
            return ["refused: %s" % (errors[0] if errors else err.strip()[-300:])]
        if len(records) > 1:
            findings.append("refused after %d records" % len(records))
        return findings
    if len(records) < 3:
        return ["only %d records" % len(records)]
    radius = c["radius"]
    size = max(max(abs(v) for e in c["elements"] for v in tuple(e[1]) + tuple(e[2])), radius)
    tol = 1e-7 * size
    pieces = records[2:-1]
    iu, iv = c["axes"]
    flat = lambda q: (q[iu], q[iv])  # noqa: E731
    # Each piece's points in order (an arc by 1025, a line by 65), with
    # their clearance; a line wholly off the stubs also by its exact least
    # distance.
    points, distances, lines = [], [], []
    for rec in pieces:
        begin = len(points)
        for q in record_points(rec):
            points.append(flat(q))
            distances.append(contour_distance(points[-1], c["elements"]))
        if not (rec.arc or rec.curve):
            lines.append((begin, len(points), flat(rec.start), flat(rec.end)))
    first, last = 0, len(points)
    if c["stubs"]:
        while first < last and distances[first] < radius - tol:
            first += 1
        while last > first and distances[last - 1] < radius - tol:
            last -= 1
    least = min(distances[first:last], default=math.inf)
    where = points[first + distances[first:last].index(least)] if least < math.inf else None
    for begin, end, a, b in lines:
        if first <= begin and end <= last:
            exact = min(line_element_distance(a, b, e) for e in c["elements"])
            if exact < least:
                least, where = exact, a
    if least < radius - tol:
        findings.append("gouge: %.9g of tool radius %s at (%.9g, %.9g)" % (least, num(radius), *where))
    return findings


def run(args, limits, cases_dir, c):
    r = number_sweep.run_nc2l(args, limits, cases_dir, {"name": c["name"]})
    return c, r, measure(c, r)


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
    rng = random.Random(args.seed)
    cases = []
    for family in args.family or sorted(FAMILIES):
        cases += FAMILIES[family](rng)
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
        groups = {}
        errors = {}
        with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
            for c, r, findings in pool.map(lambda c: run(args, limits, cases_dir, c), cases):
                if c["group"]:
                    groups.setdefault(c["group"], []).append((c["rank"], r["exit"] == 1, c["name"]))
                if r["exit"] == 1:
                    message = next((ERROR_NAMES[p] for p in ANY_ERROR if p.search(r["err"])), "other")
                    errors[message] = errors.get(message, 0) + 1
                if findings:
                    found += 1
                    print("=== %s:\n%s%s" % (c["name"], c["text"], "\n".join("  " + f for f in findings)))
        # Within a group one rank divides the programs that run from those that stop.
        for group, members in sorted(groups.items()):
            members.sort()
            stops = [stopped for _, stopped, _ in members]
            if stops != sorted(stops):
                found += 1
                print("=== group %s: stops and runs interleave: %s" % (
                    group, " ".join("%s:%s" % (num(rank), "stop" if s else "run") for rank, s, _ in members)))
        print("%d programs, %d with findings; stopped: %s" % (
            len(cases), found, ", ".join("%d (%s)" % (n, m) for m, n in sorted(errors.items())) or "none"))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
