#!/usr/bin/env python3
"""Check the geometry of compensated contours: run the programs of
tools/gen_geometry_check.py through zel and check the path that reaches the
kernel and the path page.

    geometry_check.py [--all] [--count N] [--seed N] [--build DIR] [--zel PATH]
                      [--router PATH] [--kernel PATH] [-j N] [--only REGEX]
                      [--timeout S] [--memory MB] [--keep DIR] [--file PROGRAM]...

Each program runs as `zel nif=nc2l` against the router and kernel peers
(DIR/peers/lumrouter and DIR/peers/nckernel, DIR being --build, by default
build/ of the source tree; each on private sockets in a temporary folder,
stopped after the run) and as `zel nif=html`. A program with a compensated
contour or a collision elimination window also runs as its twin through
nc2l: the same blocks with G41/G42 as G40 and trcset and
collisionelimination ending rather than starting, which gives the
programmed path in machine coordinates and the block serial of every
move. The hand-written programs run with 40 drawn ones (--count N for
another number; --all draws 300) and a measured contour for every four of
those (see tools/gen_geometry_check.py); --seed picks the drawn programs.
--file checks the given programs instead (see the end for what they may
hold); they have no model and are not measured.

The tolerance tol is 1e-7 of the program's size, the largest magnitude of
a coordinate, centre or control point in its records; where an element's
start takes part (continuity, arc, page), 0.00001 more: collision
elimination lets the pieces it cuts meet up to that without a joining
line. The checks:
  limit       every run ends within --timeout seconds (and its memory);
  refused     every run ends with exit code 0 (the programs fit; a crash or
              a sanitizer's report is listed here too);
  continuity  every element starts where the one before ended: the end
              before an arc lies on its circle (its distance from the axis
              that of the arc's end), the auxiliary-axes record stays where
              the path is;
  arc         an arc's or helix's start turned about its centre and normal by
              its sweep (and risen by its height) lands on its end; a corner
              arc of a compensated contour turns by at most a half turn;
  loop        where collision elimination works (collisionelimination with
              any limit, a compensated contour with a limit other than 0),
              no two elements of the final path that its window covers meet
              in the working plane: cross, touch, or overlap within tol.
              The window covers the pair of pieces whose elements it tests
              against each other: the later one at most `limit` counted
              elements (an element of the programmed path, not a corner join,
              that does not start along the normal) after the earlier one.
              Not a finding: a meeting of two pieces a path of less than
              20 tol apart (the shared end of neighbours), or less than
              0.02 (or 1e-4 of the size, if more) apart where a Bezier curve
              or an arc out of the plane lies on that path (the curve search
              narrows crossings down to 0.001 of its length estimates, and
              lines join the pieces it cut); a loop of a mean width (its area
              over its length) of 10 tol or less (two stretches on each
              other, such as a curve and a tangent arc leaving one point
              within tol of each other, or a line back over the one before
              it); one within the last 0.15 % of the window's last
              element (which is tested up to 99.9 % of its length); and,
              where a closed contour closes, one within twice the tool
              radius of that point, between its first element and its
              closing one, or between the stretch from the entry and the
              one to the exit that lie within the tool's reach of the
              programmed path (the contour entered at a corner, or within
              the tool radius of one, is entered at the offset of its
              first element's start, so the tool cuts into the
              neighbouring walls there until it meets the offset);
  records     a hand-written program whose path is known (a note "N
              records") reaches the kernel as that many records;
  body        a compensated closed contour keeps its body: across each
              direction of the plane in which the programmed contour
              extends more than 16 tool radii, its path extends at least a
              quarter as far;
  page        the points of the nif=html page lie on the records' elements
              in their order (within 1e-5 of the point's largest coordinate,
              the page's six digits, plus twice the tolerance): where the page holds as
              many points as the elements give (one per 0.1 mm and one more,
              at most 100000), each point on its own element (of a long one
              3000 of its points); else every point on the element walked
              or one of the next ones, and a point on every element of
              0.2 mm or more;
  twin        the twin gives one record per move (else the program is not
              checked for loops);
  model       a measured contour's model (below), mapped to machine
              coordinates, ends its elements where the twin's moves end and
              puts its arcs' centres on the twin's axes, within tol plus
              0.00001 (else the contour is not measured);
  gouge       a point of a measured contour's path lies closer to the
              programmed contour than the tool radius: the tool cuts it;
  away        a point lies further from it than the tool radius, or off the
              contour's plane;
  side        a point lies on the other side of the contour than programmed;
  turned      a program under a transformation that turns the working
              plane over, against the same program without it (its
              NAME_plain run): the plain run's records, mapped by the
              transformation as it acts between the two programs' machine
              coordinates, are the program's records: as many, of the same
              kinds, their ends (and starts after the first), arc centres
              and the arcs' middle points within tol plus 0.00001 (lines no
              longer than that, collision elimination's joins of pieces
              that meet within it, are left out of both).

The measure takes the model of a drawn compensated contour from the
generator, not from zel: its elements in program coordinates as zel reads
their numbers, the tool radius R, the side (G41 or trcset along the
plane's normal: left of travel seen with the normal towards you) and the
map from program to machine coordinates. A contour is measured where its
offset is one connected path at the tool radius (measurable(),
gen_geometry_check.unmeasurable()): one compensated window that bridges
every loop (unlimited, or a limit of at least its number of elements),
only lines and arcs in the plane, no offset, arcs wider than the tool, no
point where it touches itself (a triangle out and back), no passage
narrower than the tool between elements further apart than a notch spans
(of an open contour: between any but neighbours), and an open contour's
tool not within its radius of another element where it starts or ends.
The records of its moves (not the move onto it, nor the move off it, nor
a depart arc) are sampled (a line at 17 points, an arc every 2 degrees
and at 17 points at least), taken back to program coordinates and
measured in the working plane against the programmed contour. The tool
is a machine length: under a scale s the path lies R/s from the contour
in program coordinates. The tolerance is 1e-7 of the larger of the
contour's size in program coordinates and the records' size over s. For
these contours every piece of the path is the offset of an element or a
corner arc about its corner, both at the tool radius, so a point further
away is a finding too (the joins between ends at different distances from
a corner, which zel makes as lines, do not arise here: both ends lie at
the tool radius from the corner). The side: of a closed contour inside (a
pocket) or outside by its winding number about the point (its arcs within
1e-4 tool radii), of an open contour left or right of the nearest
element's travel (of either element at a corner).
Exempt by name, the entry and exit stubs: a closed contour is entered at
the offset of its first element's start and left at the offset of its
last element's end, so that entered at a corner, or within the tool
radius of one, the tool cuts the neighbouring walls, by up to its radius,
from the entry until the path reaches the offset and from where it leaves
it to the exit: the points before the first one and after the last one
that lie the tool radius from the contour (within tol) are measured only
for lying further away.
Left out by the measure's conditions, the other limits: a window of one
element (the default of G41/G42), in which a feature narrower than the
tool that spans more than one element is entered and its walls cut; a
passage narrower than the tool, which cuts away what lies beyond it (the
offsets on either side may pass each other with no loop to cut); Bezier
curves, offset through their control polygon; and trcoffsetset's offset,
which moves the corner arcs off the corners. Approach and depart arcs
stay: the approach belongs to the move onto the contour, the depart arc
is left out.
A finding prints the program once (or its file with --keep) and then
"NAME CHECK: detail"; the exit code is 1 when there is any.

The programs must keep to what this reads from their text: one G-code
block per line, moves as G0-G3 blocks with axis words or the calls
movebezier3, movebezier5 and movecircle3d, and the natives toolset,
trclimitset, trcapproachdepartset, trcset and collisionelimination called
with literal numbers.
"""

import argparse
import concurrent.futures
import math
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no cache folder in the source tree
import gen_geometry_check  # noqa: E402
import number_sweep  # noqa: E402
import path_elements as pe  # noqa: E402

RELATIVE_TOLERANCE = 1e-7
# Collision elimination joins the pieces it cut by a line only where they
# lie more than this apart (as at different heights along the normal).
PIECES_MEET = 1e-5
PAGE_DIGITS = 1e-5
CURVE_SEARCH_LOOP = 0.02
CURVE_SEARCH_RELATIVE = 1e-4
LAST_FRACTION = 0.0015
LOOKAHEAD = 16
LOOP_WIDTH = 10
PAGE_POINTS_MAX = 100000
SHOWN = 4  # findings of one check and program listed in full

# ------------------------------------------------------------ reading a program

PLANE_NORMALS = {"17": (0.0, 0.0, 1.0), "18": (0.0, 1.0, 0.0), "19": (1.0, 0.0, 0.0)}
MOVE_CALLS = ("movebezier3", "movebezier5", "movecircle3d")
CALL = re.compile(r"\b(\w+)\s*\(([^()]*)\)")
TRCSET = ["nx", "ny", "nz", "offset", "approachradius", "approachangle", "departradius", "departangle", "limit"]
TOOLSET = ["index", "nr", "tooltype", "length", "radius", "lengthadd", "radiusadd", "offsetx", "offsety", "offsetz"]
COLLISION = ["nx", "ny", "nz", "limit"]
UNLIMITED_FROM = 2 ** 40  # a limit beyond any window here


class ProgramError(Exception):
    pass


def arguments(text, names):
    """The call's arguments by name (positional or `name := value`), as
    numbers where they are."""
    values = {}
    for k, arg in enumerate(a.strip() for a in text.split(",") if a.strip()):
        if ":=" in arg:
            name, arg = (s.strip() for s in arg.split(":=", 1))
        else:
            name = names[k] if k < len(names) else str(k)
        try:
            values[name] = float(arg)
        except ValueError:
            values[name] = arg
    return values


def pieces_of(text):
    """The program as ("gcode", line) and ("call", name, arguments) in order."""
    out = []
    depth = 0
    st = ""
    for line in text.splitlines():
        rest = line
        while rest:
            if depth == 0:
                at = rest.find("{")
                gcode = rest if at < 0 else rest[:at]
                if gcode.strip() and not gcode.strip().startswith("//"):
                    out.append(("gcode", gcode))
                if at < 0:
                    break
                depth, rest = 1, rest[at + 1:]
            else:
                at = rest.find("}")
                st += (rest if at < 0 else rest[:at]) + "\n"
                if at < 0:
                    break
                for name, args in CALL.findall(re.sub(r"\(\*.*?\*\)", "", st, flags=re.S)):
                    out.append(("call", name, args))
                st, depth, rest = "", 0, rest[at + 1:]
    return out


def analyse(text):
    """The moves and windows of a program: {"moves": count, "windows": [...]};
    a window is {"kind": "trc" or "ce", "first", "last" (the move indices of
    its elements), "entry" (the move onto a compensated contour), "limit"
    (None: unlimited), "radius", "normal" (as collision elimination keeps
    it: the offset vector of a compensated contour, else of length 1),
    "depart"}."""
    moves = 0
    tools, tool = {}, 0
    stored = {"limit": 1, "depart": False}
    normal = PLANE_NORMALS["17"]
    windows = []
    trc = ce = None

    def close(window):
        if window is not None:
            window["last"] = moves - 1
            if window["last"] >= window["first"]:
                windows.append(window)

    def start_trc(radius, direction, limit, depart):
        nonlocal trc
        close(trc)
        trc = {"kind": "trc", "entry": moves, "first": moves + 1, "limit": limit, "radius": radius,
               "normal": direction, "depart": depart}

    for piece in pieces_of(text):
        if piece[0] == "gcode":
            line = piece[1].split(";")[0]
            gwords = re.findall(r"\bG0*(\d+)\b", line)
            for g in gwords:
                normal = PLANE_NORMALS.get(g, normal)
            d = re.search(r"\bD(\d+)\b", line)
            if d:
                tool = int(d.group(1))
            if "40" in gwords:
                close(trc)
                trc = None
            for g in ("41", "42"):
                if g in gwords:
                    if tool not in tools:
                        raise ProgramError("G%s without a tool of toolset" % g)
                    sign = 1 if g == "41" else -1
                    start_trc(tools[tool], pe.mul(normal, sign * tools[tool]), stored["limit"], stored["depart"])
            if re.search(r"\b[XYZ]\s*=?\s*[-+.\d]", line) and not set(gwords) & {"4", "58", "59", "92", "53"}:
                moves += 1
            if re.search(r"\bM0*(2|30)\b", line):
                close(trc)
                trc = None
            continue
        name, args = piece[1], piece[2]
        if name in MOVE_CALLS:
            moves += 1
        elif name == "toolset":
            a = arguments(args, TOOLSET)
            tools[int(a["index"])] = a["radius"] + a.get("radiusadd", 0.0)
        elif name == "trclimitset":
            value = arguments(args, ["limit"])["limit"]
            stored["limit"] = None if value >= UNLIMITED_FROM else int(value)
        elif name == "trcapproachdepartset":
            a = arguments(args, ["ar", "aa", "dr", "da"])
            stored["depart"] = a["dr"] * a["da"] != 0
        elif name == "trcset":
            a = arguments(args, TRCSET)
            n = (a["nx"], a["ny"], a["nz"])
            if pe.norm(n) <= 1e-6:
                close(trc)
                trc = None
            else:
                limit = a.get("limit", -1)
                start_trc(pe.norm(n), n, None if limit < 0 or limit >= UNLIMITED_FROM else int(limit),
                          a["departradius"] * a["departangle"] != 0)
        elif name in ("collisionelimination", "collisioneliminationflush"):
            a = arguments(args, COLLISION)
            close(ce)
            ce = None
            if name == "collisioneliminationflush" or pe.norm((a["nx"], a["ny"], a["nz"])) > 1e-6:
                if name == "collisionelimination":
                    limit = a["limit"]
                    ce = {"kind": "ce", "first": moves, "limit": None if limit >= UNLIMITED_FROM else int(limit),
                          "normal": pe.unit((a["nx"], a["ny"], a["nz"])), "radius": 0.0, "depart": False}
                else:
                    raise ProgramError("collisioneliminationflush is not read here")
    close(trc)
    return {"moves": moves, "windows": windows}


def twin_text(text):
    """The program with its compensation and collision elimination off: the
    same blocks, so that its records carry the same block serials."""
    def call(match):
        name, args = match.group(1), match.group(2)
        newlines = "\n" * match.group(0).count("\n")
        if name == "trcset":
            return "trcset(0, 0, 0, 0, 0, 0, 0, 0, 0)" + newlines
        if name == "collisionelimination":
            return "collisionelimination(0, 0, 0, 0)" + newlines
        return match.group(0)
    out = []
    depth = 0
    for part in re.split(r"([{}])", text):
        if part == "{":
            depth += 1
        elif part == "}":
            depth -= 1
        elif depth:
            part = CALL.sub(call, part)
        else:
            part = re.sub(r"\bG0*4[12]\b", "G40", part)
        out.append(part)
    return "".join(out)


# ------------------------------------------------------------ the checks


class Findings:
    def __init__(self):
        self.items = []
        self.measured = self.turned = False

    def add(self, check, detail):
        self.items.append((check, detail))

    def shown(self):
        """The findings, each check's beyond SHOWN counted on one line."""
        out, counts = [], {}
        for check, detail in self.items:
            counts[check] = counts.get(check, 0) + 1
            if counts[check] <= SHOWN:
                out.append((check, detail))
        for check, count in counts.items():
            if count > SHOWN:
                out.append((check, "%d more" % (count - SHOWN)))
        return out


def run_ended(findings, label, r):
    """Whether the run ended with exit code 0; its limit and refusal
    findings."""
    if r is None:
        return False
    if r["exit"] is None:
        findings.add("limit", "%s: no end within its time" % label)
        return False
    if number_sweep.OUT_OF_MEMORY.search(r["err"]):
        findings.add("limit", "%s: out of memory" % label)
        return False
    if r["exit"] != 0 or "Sanitizer" in r["err"] or "runtime error:" in r["err"]:
        where, message = number_sweep.first_error(r["err"])
        findings.add("refused", "%s: exit %s, %s: %s" % (label, r["exit"], where, message or r["err"][-300:]))
        return False
    return True


def program_scale(elements):
    scale = 0.0
    for e in elements:
        for p in e.extent():
            scale = max(scale, max(abs(c) for c in p))
    return scale


def check_elements(findings, label, elements, tol):
    for e in elements:
        if e.kind == "axes" and pe.norm(pe.sub(e.end, e.start)) > tol:
            findings.add("continuity", "%s: auxiliary axes record #%d at %s, the path at %s" % (
                label, e.number, pe.fmt(e.end), pe.fmt(e.start)))
        if not e.arc:
            continue
        r0, r1 = pe.norm(e.radial(e.start)), pe.norm(e.radial(e.end))
        if abs(r0 - r1) > tol:
            findings.add("continuity", "%s: the end before %s lies %.9g from its axis, its end %.9g" % (
                label, e.text(), r0, r1))
        landed = e.point(1.0)
        miss = pe.norm(pe.sub(landed, e.end))
        if miss > tol:
            findings.add("arc", "%s: %s: its start turned by its sweep lands on %s, %.9g from its end" % (
                label, e.text(), pe.fmt(landed), miss))


def page_samples(element):
    """How many points the page holds of the element: one per 0.1 mm and
    one more, at most 100000."""
    wanted = element.length() * 10.0 + 1.0
    return PAGE_POINTS_MAX if wanted >= PAGE_POINTS_MAX else int(wanted)


def check_page(findings, page, elements, tol):
    points = pe.page_points(page)
    if not points and elements:
        findings.add("page", "no path points on the page")
        return
    samples = [page_samples(e) for e in elements]
    if sum(samples) == len(points):
        check_page_points(findings, points, elements, samples, tol)
    else:
        walk_page(findings, points, elements, samples, tol)


def page_limit(p, tol):
    return PAGE_DIGITS * max(abs(c) for c in p) + 2 * tol


def check_page_points(findings, points, elements, samples, tol):
    """The page holds as many points as the elements give: each point
    against its own element, at its parameter or else anywhere on it (of a
    long element its first and last 1000 points and 1000 between)."""
    first = 0
    for e, n in zip(elements, samples):
        chosen = range(n) if n <= 3000 else sorted(set(range(1000)) | set(range(n - 1000, n)) |
                                                   set(range(0, n, n // 1000)))
        for k in chosen:
            p = points[first + k]
            limit = page_limit(p, tol)
            if pe.norm(pe.sub(p, e.point(k / n))) <= limit:
                continue
            dist = min(x.distance(p)[0] for x in elements[max(0, e.number - 1):e.number + 2])
            if dist > limit:
                findings.add("page", "point %d %s lies %.9g off %s (its point %d of %d; tolerance %.3g)" % (
                    first + k, pe.fmt(p), dist, e.text(), k, n, limit))
        first += n


def walk_page(findings, points, elements, samples, tol):
    """Another number of points than the elements give: every point on the
    element walked or one of the next ones, and a point on every element of
    0.2 mm or more."""
    j, k = 0, 0  # the element walked and its next sample
    reached = set()
    for i, p in enumerate(points):
        limit = page_limit(p, tol)
        found = None
        # The next sample of the element walked, or the first of one after it.
        for at, sample in [(j, k)] + [(j + step, 0) for step in range(1, LOOKAHEAD + 1)]:
            if at < len(elements) and sample < samples[at] and \
                    pe.norm(pe.sub(p, elements[at].point(sample / samples[at]))) <= limit:
                found = (at, sample / samples[at])
                break
        for step in range(LOOKAHEAD + 1):
            if found is not None or j + step >= len(elements):
                break
            dist, t = elements[j + step].distance(p, k / samples[j] if step == 0 and samples[j] else None)
            if dist <= limit:
                found = (j + step, t)
        if found is None:
            near = min(((e.distance(p)[0], e.number) for e in elements[max(0, j - 2):j + LOOKAHEAD + 1]),
                       default=(float("nan"), -1))
            findings.add("page", "point %d %s lies on no record from #%d on (nearest #%d at %.9g, tolerance %.3g)" % (
                i, pe.fmt(p), j, near[1], near[0], limit))
            continue
        j, t = found
        reached.add(j)
        k = int(round(t * samples[j])) + 1
    for e in elements:
        if e.number not in reached and e.length() >= 0.2:
            findings.add("page", "no point of the page on %s (length %.6g)" % (e.text(), e.length()))


def start_direction(e):
    if e.arc:
        return pe.mul(pe.cross(e.axis, pe.sub(e.start, e.centre)), e.angle)
    if e.curve:
        for c in e.controls:
            if pe.norm(pe.sub(c, e.start)) > 1e-6:
                return pe.sub(c, e.start)
        return pe.sub(e.controls[-1], e.start)
    return pe.sub(e.end, e.start)


def counts(programmed, window):
    """Whether collision elimination counts the element that the programmed
    one becomes: its start direction (not made unit) crossed with the
    window's normal (as kept) is longer than 0.0001, times the normal's
    squared length where that is below 1 (a tool below 1 mm). An offset arc's radius is the
    programmed one plus or minus the tool radius and an offset curve's
    first leg near the programmed one: where that could decide, the element
    is taken to count, which covers fewer pairs."""
    normal = window["normal"]
    bound = 1e-4 * min(1.0, pe.dot(normal, normal))
    measure = pe.norm(pe.cross(start_direction(programmed), normal))
    if window["kind"] == "ce" or not (programmed.arc or programmed.curve):
        return measure > bound
    if programmed.arc:
        radius = pe.norm(programmed.radial(programmed.start))
        if radius == 0:
            return True
        return measure * (radius + window["radius"]) / radius > bound
    return measure > bound / 2


def is_main(record, programmed, plane, tol):
    """Whether the record is (a piece of) the offset of the programmed
    element rather than a corner join."""
    if programmed.arc:
        return record.arc and pe.d2(plane(record.centre), plane(programmed.centre)) <= 10 * tol
    if programmed.curve:
        return record.kind == programmed.kind
    if record.kind != "line":
        return False
    a = pe.sub2(plane(programmed.end), plane(programmed.start))
    b = pe.sub2(plane(record.end), plane(record.start))
    la, lb = math.hypot(*a), math.hypot(*b)
    if la <= tol or lb <= tol:
        return la <= tol
    return abs(pe.cross2(a, b)) <= 1e-6 * la * lb and a[0] * b[0] + a[1] * b[1] > 0


def plane_box(pieces):
    boxes = [p.box for p in pieces]
    return (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))


def check_window(findings, window, records, twin, scale, tol):
    """The loop and body checks of one window: records are the final path's
    elements, twin the programmed path's (one per move)."""
    plane = pe.Plane(window["normal"])
    moves = twin[window["first"]:window["last"] + 1]
    block = {e.serial: q for q, e in enumerate(moves)}
    path = [e for e in records if e.serial in block]
    what = "%s window of moves %d-%d (limit %s)" % (
        "compensated" if window["kind"] == "trc" else "collision elimination", window["first"], window["last"],
        "unlimited" if window["limit"] is None else window["limit"])
    if window["depart"] and path and path[-1].arc:
        path = path[:-1]
    if not path:
        findings.add("body", "%s: no record left" % what)
        return
    # Which pieces are (parts of) the programmed elements themselves.
    main = []
    for k, e in enumerate(path):
        last_of_block = k + 1 == len(path) or path[k + 1].serial != e.serial
        main.append(window["kind"] == "ce" or (last_of_block and is_main(e, moves[block[e.serial]], plane, tol)))
    if window["kind"] == "trc":
        for k, e in enumerate(path):
            if e.arc and not main[k] and e.angle > math.pi * (1 + 1e-9):
                findings.add("arc", "%s: the corner arc %s turns by %.9g, more than a half turn" % (
                    what, e.text(), e.angle))
    pieces = [pe.Pieces(pe.planar_pieces(e, plane, tol)) for e in path]
    starts, pos = [], 0.0
    for p in pieces:
        starts.append(pos)
        pos += p.length
    closing, stubs = None, None
    if window["kind"] == "trc":
        first = plane(twin[window["entry"]].end)
        if pe.d2(first, plane(moves[-1].end)) <= 10 * tol:
            closing = first
            programmed = [p for e in moves for p in pe.planar_pieces(e, plane, tol)]
            stubs = reach_stubs([(starts[k] + q.pos, q) for k, p in enumerate(pieces) for q in p.pieces],
                                programmed, window["radius"], tol)
            check_body(findings, what, window, moves, pieces, plane, tol)
    if not (window["kind"] == "trc" and window["limit"] == 0):
        check_loops(findings, what, window, moves, path, main, pieces, starts, (closing, stubs), scale, tol)


def check_loops(findings, what, window, moves, path, main, pieces, starts, closure, scale, tol):
    """The pairs of pieces of the path (Pieces from the positions starts)
    that the window covers and that meet; closure is the point where a
    closed contour closes and the ends of its entry and exit stubs
    (reach_stubs), else None twice."""
    closing, stubs = closure
    plane = pe.Plane(window["normal"])
    block = {e.serial: q for q, e in enumerate(moves)}
    counting = [counts(m, window) for m in moves]
    # The curves that the bisection search cuts, counted up to each record.
    curved = [0]
    for e in path:
        curved.append(curved[-1] + (e.curve or (e.arc and abs(abs(pe.dot(e.axis, plane.normal)) - 1) >= 1e-9)))
    last_length = pe.Pieces(pe.planar_pieces(moves[-1], plane, tol)).length
    for a in range(len(path)):
        if pieces[a].length <= tol:
            continue
        for b in range(a + 1, len(path)):
            if pieces[b].length <= tol:
                continue
            lo = block[path[a].serial] + (1 if main[a] else 0)
            hi = block[path[b].serial] - (0 if main[b] else 1)
            counted = sum(counting[lo:hi + 1])
            if window["limit"] is not None and counted > window["limit"]:
                continue
            shortest = max(CURVE_SEARCH_LOOP, CURVE_SEARCH_RELATIVE * scale) if curved[b + 1] > curved[a] \
                else 20 * tol
            for sa, sb, x, crossing in pe.meetings(pieces[a], pieces[b], tol):
                around = starts[b] + sb - (starts[a] + sa)
                if around <= shortest:
                    continue
                if b + 1 == len(path) and main[b] and block[path[b].serial] == len(moves) - 1 and \
                        pieces[b].length - sb <= LAST_FRACTION * max(pieces[b].length, last_length) + tol:
                    continue
                # Where a closed contour closes, its first element and its
                # closing one meet: the contour is entered at the offset of
                # its first element's start, which is no loop.
                if closing is not None and (pe.d2(x, closing) <= 2 * window["radius"] + 10 * tol or (
                        block[path[a].serial] == 0 and block[path[b].serial] == len(moves) - 1)):
                    continue
                # Entered within the tool's reach of the contour, the path
                # from the entry meets the offset where the exit leaves it.
                if stubs is not None and starts[a] + sa <= stubs[0] + 10 * tol and \
                        starts[b] + sb >= stubs[1] - 10 * tol:
                    continue
                if pe.loop_width(pieces, starts, starts[a] + sa, starts[b] + sb) <= LOOP_WIDTH * tol:
                    continue
                findings.add("loop", "%s: %s %s (%s) and %s (%s) at %s in the plane, a path of %.9g apart; "
                             "%d counted elements between them" % (
                                 what, path[a].text(), "crosses" if crossing else "touches",
                                 "element" if main[a] else "corner join", path[b].text(),
                                 "element" if main[b] else "corner join", "(%.9g, %.9g)" % x, around, counted))
                break


def reach_stubs(path, contour, radius, tol):
    """The entry and exit stubs of a closed contour's path, the pieces
    (position along the path, piece) in order: the stretches from its
    start and back from its end that lie within the tool's reach of the
    contour's pieces (nearer than radius - tol). The position of the first
    and of the last sampled point out of that reach (the path's ends where
    there is none)."""
    def samples(pieces, backwards):
        for pos, piece in pieces:
            count = sample_count(piece)
            for i in (range(count, -1, -1) if backwards else range(count + 1)):
                yield pos + piece.length * i / count, piece.at(piece.length * i / count)

    def first_out(points):
        for pos, x in points:
            if not contour or min(c.closest(x)[0] for c in contour) >= radius - tol:
                return pos
        return None

    lead = first_out(samples(path, False))
    if lead is None:
        return (path[-1][0] + path[-1][1].length if path else 0.0), 0.0
    return lead, first_out(samples(reversed(path), True))


def sample_count(piece):
    """The samples of a plane piece: a segment at 17 points, an arc every
    2 degrees and at 17 points at least."""
    if isinstance(piece, pe.Arc):
        return max(MEASURE_ARC_SAMPLES, int(math.ceil(abs(piece.sweep) / MEASURE_ARC)))
    return MEASURE_LINE


def check_body(findings, what, window, moves, pieces, plane, flatness):
    programmed = [p for e in moves for p in pe.planar_pieces(e, plane, flatness)]
    kept = [p for ps in pieces for p in ps.pieces]
    if not programmed:
        return
    pb = plane_box(programmed)
    kb = plane_box(kept) if kept else (0.0, 0.0, 0.0, 0.0)
    radius = window["radius"]
    for axis in range(2):
        extent, left = pb[axis + 2] - pb[axis], kb[axis + 2] - kb[axis]
        if extent > 16 * radius and left < 0.25 * extent:
            findings.add("body", "%s: the closed contour extends %.9g x %.9g in the plane, its compensated path "
                         "%.9g x %.9g (tool radius %.9g)" % (what, pb[2] - pb[0], pb[3] - pb[1], kb[2] - kb[0],
                                                              kb[3] - kb[1], radius))
            return


# ------------------------------------------------------------ the measure

MEASURE_LINE = 16  # a line record's samples: its ends and the points between
MEASURE_ARC = math.pi / 90  # the largest turn between two samples of an arc record
MEASURE_ARC_SAMPLES = 16  # the fewest samples of an arc record
WINDING_SAGITTA = 1e-4  # how far the polygon of the side test lies off an arc, in tool radii


def measurable(case):
    """Why the compensated contour of the case is not measured against
    its model, or None where it is."""
    model = case.get("model")
    if model is None:
        return "no model"
    if [w["kind"] for w in case["windows"]] != ["trc"]:
        return "not one compensated window"
    window, elements = case["windows"][0], model["elements"]
    if window["last"] - window["first"] + 1 != len(elements):
        return "the window's moves are not the model's"
    if window["limit"] is not None and window["limit"] < len(elements):
        # A window that bridges fewer elements leaves the loops of features
        # narrower than the tool that span more of them.
        return "a window that does not bridge every loop"
    return gen_geometry_check.unmeasurable(model)


def winding_polygon(pieces, radius):
    """The contour's points, arcs within WINDING_SAGITTA tool radii."""
    points = []
    for p in pieces:
        if isinstance(p, pe.Segment):
            points.append(p.p)
            continue
        step = 2 * math.acos(max(-1.0, 1 - WINDING_SAGITTA * radius / p.r)) if p.r > 0 else math.pi
        count = max(4, int(math.ceil(abs(p.sweep) / step)))
        points += [p.at(p.length * i / count) for i in range(count)]
    return points


def winding(polygon, x):
    """The winding number of the closed polygon about the point x."""
    count = 0
    for p, q in zip(polygon, polygon[1:] + polygon[:1]):
        if p[1] <= x[1] < q[1] and pe.cross2(pe.sub2(q, p), pe.sub2(x, p)) > 0:
            count += 1
        elif q[1] <= x[1] < p[1] and pe.cross2(pe.sub2(q, p), pe.sub2(x, p)) < 0:
            count -= 1
    return count


def left_of(piece, x):
    """Whether x lies left of the piece's travel where it comes nearest:
    along the normal at that point (beyond an end, at the end)."""
    pos = piece.closest(x)[1]
    foot = piece.at(pos)
    return sum(n * d for n, d in zip(pe.left_normal(piece, pos), pe.sub2(x, foot))) > 0


def program_axes(model):
    """The indices in (x, y, z) of the plane's u, v and w."""
    return ["XYZ".index(w) for w in gen_geometry_check.PLANES[model["plane"]][0]]


def measure_samples(e):
    if e.arc:
        count = max(MEASURE_ARC_SAMPLES, int(math.ceil(e.angle / MEASURE_ARC)))
    else:
        count = MEASURE_LINE
    return [e.point(i / count) for i in range(count + 1)]


def check_measure(findings, case, records, twin, scale):
    """The compensated contour against its model: every sampled point of
    its records, taken back to program coordinates, lies the tool radius
    from the programmed contour in the plane, in the contour's plane, on
    the programmed side."""
    model = case["model"]
    window = case["windows"][0]
    back = model["map"].inverse()
    axes = program_axes(model)
    pieces = pe.contour_pieces(model["elements"])
    radius, height = gen_geometry_check.offset_distance(model), model["elements"][0][1][2]
    size = max([abs(c) for e in model["elements"] for p in e[1:3] + e[3:4] for c in p] + [radius])
    tol = RELATIVE_TOLERANCE * max(size, scale / abs(model["map"].determinant()) ** (1 / 3))
    polygon = winding_polygon(pieces, radius) if model["closed"] else None
    if polygon:
        area = sum(pe.cross2(p, q) for p, q in zip(polygon, polygon[1:] + polygon[:1]))
        inside = (area > 0) == model["left"]
    serials = [e.serial for e in twin[window["first"]:window["last"] + 1]]
    path = [e for e in records if e.serial in set(serials) and e.kind != "axes"]
    if window["depart"] and path and path[-1].arc:
        path = path[:-1]
    # The samples of every record, in program coordinates, with the
    # contour's pieces by distance.
    measured = []
    for e in path:
        rows = []
        for point in measure_samples(e):
            q = back(point)
            u, v, w = (q[i] for i in axes)
            rows.append(((u, v), w, sorted((p.closest((u, v))[0], k) for k, p in enumerate(pieces))))
        measured.append(rows)
    # The entry and exit stubs (exempt): a closed contour is entered at the
    # offset of its first element's start and left at the offset of its
    # last element's end, so that entered at a corner, or within the tool
    # radius of one, the tool cuts into the neighbouring walls, by up to its
    # radius, from the entry until the path reaches the offset and from
    # where it leaves the offset to the exit, and entered at an acute corner
    # it stands beyond them. Their points are measured only for lying
    # further than the tool radius.
    flat = [near[0][0] for rows in measured for _, _, near in rows]
    out = [n for n, d in enumerate(flat) if d >= radius - tol]
    lead, trail = (out[0], out[-1]) if out and model["closed"] else (0, len(flat) - 1)
    offsets = [0]
    for rows in measured:
        offsets.append(offsets[-1] + len(rows))
    for r, e in enumerate(path):
        worst = {}
        for j, ((u, v), w, near) in enumerate(measured[r]):
            stub = not (lead <= offsets[r] + j <= trail)
            d, k = near[0]
            if not stub and d < radius - tol:
                worst["gouge"] = max(worst.get("gouge", (0,)), (radius - d, (u, v), d, k))
            if d > radius + tol or abs(w - height) > tol:
                off = max(d - radius, abs(w - height))
                worst["away"] = max(worst.get("away", (0,)), (off, (u, v), d, k, w - height))
            if stub:
                continue
            if polygon:
                right = (winding(polygon, (u, v)) != 0) == inside
            else:
                right = any(left_of(pieces[j2], (u, v)) == model["left"] for dj, j2 in near if dj <= d + tol)
            if not right:
                worst.setdefault("side", ((u, v), d, k))
        for check_name, item in worst.items():
            if check_name == "side":
                (u, v), d, k = item
                where = ("inside" if not inside else "outside") + " the closed contour" \
                    if polygon else "%s of its element %d" % ("right" if model["left"] else "left", k)
                detail = "%s at (%.9g, %.9g) lies %s, %.9g from it" % (e.text(), u, v, where, d)
            elif check_name == "gouge":
                _, (u, v), d, k = item
                detail = "%s at (%.9g, %.9g) lies %.9g from the contour (its element %d), the tool radius %.9g" % (
                    e.text(), u, v, d, k, radius)
            else:
                _, (u, v), d, k, dw = item
                detail = "%s at (%.9g, %.9g) lies %.9g from the contour (its element %d) and %.9g off its plane, " \
                    "the tool radius %.9g" % (e.text(), u, v, d, k, dw, radius)
            findings.add(check_name, "%s (program coordinates; tolerance %.3g)" % (detail, tol))


def model_agrees(findings, model, window, twin, tol):
    """Whether the model's contour, mapped to machine coordinates, ends its
    elements where the twin's moves end (and its arcs' centres lie on the
    twin's axes): a model that disagrees is not measured."""
    axes = program_axes(model)

    def machine(p):
        xyz = [0.0, 0.0, 0.0]
        for value, axis in zip(p, axes):
            xyz[axis] = value
        return model["map"](tuple(xyz))
    for e, t in zip(model["elements"], twin[window["first"]:window["last"] + 1]):
        miss = pe.norm(pe.sub(machine(e[2]), t.end))
        if e[0] == "arc" and t.arc:
            miss = max(miss, pe.norm(t.radial(machine(e[3] + e[1][2:]))))
        if miss > tol or (e[0] == "arc") != t.arc:
            findings.add("model", "the model's %s to %s lies %.9g off %s" % (
                e[0], pe.fmt(machine(e[2])), miss, t.text()))
            return False
    return True


def check_turned(findings, elements, plain, model, tol):
    """A program under a transformation that turns the plane over against
    the same program without it: the plain run's records, mapped by the
    transformation as it acts between the two programs' machine
    coordinates, are the records of the program, kind by kind and point by
    point (ends, centres and the arcs' middle points), within tol. Lines
    no longer than tol, such as collision elimination's joins of pieces
    that meet within PIECES_MEET (which rounding makes or not), are left
    out of both."""
    turn = model["flip"]["map"].inverse().then(model["map"])

    def kept(records):
        return [e for e in records if e.arc or e.curve or pe.norm(pe.sub(e.end, e.start)) > tol]
    elements, mapped = kept(elements), kept(pe.journal_elements(plain["journal"]))
    what = "without %s" % model["flip"]["call"]
    if len(mapped) != len(elements):
        findings.add("turned", "%d records, %d %s" % (len(elements), len(mapped), what))
    for a, b in zip(elements, mapped):
        if a.kind != b.kind:
            findings.add("turned", "%s, %s %s" % (a.text(), b.text(), what))
            return
        pairs = [("end", a.end, b.end)] + ([("start", a.start, b.start)] if a.number and b.number else []) + \
            ([("centre", a.centre, b.centre), ("middle", a.point(0.5), b.point(0.5))] if a.arc else [])
        for name, x, y in pairs:
            miss = pe.norm(pe.sub(x, turn(y)))
            if miss > tol:
                findings.add("turned", "%s: its %s lies %.9g from %s mapped, %s %s" % (
                    a.text(), name, miss, pe.fmt(turn(y)), b.text(), what))
                break


def check(case, results):
    findings = Findings()
    comp, html, twin, plain = results.get("nc2l"), results.get("html"), results.get("twin"), results.get("plain")
    ok = run_ended(findings, "nc2l", comp)
    run_ended(findings, "html", html)
    twin_ok = run_ended(findings, "twin nc2l", twin) if twin is not None else False
    plain_ok = run_ended(findings, "plain nc2l", plain) if plain is not None else False
    if not ok:
        return findings
    for note in case["notes"]:
        expected = re.fullmatch(r"(\d+) records", note)
        got = comp["journal"].count("\nREC ") + comp["journal"].startswith("REC ")
        if expected and got != int(expected.group(1)):
            findings.add("records", "%d records, where the path is known to take %s" % (got, expected.group(1)))
    elements = pe.journal_elements(comp["journal"])
    scale = program_scale(elements) or 1.0
    tol = RELATIVE_TOLERANCE * scale
    check_elements(findings, "nc2l", elements, tol + PIECES_MEET)
    if html and html["exit"] == 0 and html.get("page") is not None:
        check_page(findings, html["page"], elements, tol + PIECES_MEET)
    if twin_ok:
        programmed = pe.journal_elements(twin["journal"])
        check_elements(findings, "twin", programmed, tol + PIECES_MEET)
        if len(programmed) != case["moves"]:
            findings.add("twin", "%d geometry records for %d moves" % (len(programmed), case["moves"]))
        else:
            for window in case["windows"]:
                check_window(findings, window, elements, programmed, scale, tol)
            if measurable(case) is None and model_agrees(findings, case["model"], case["windows"][0], programmed,
                                                         tol + PIECES_MEET):
                check_measure(findings, case, elements, programmed, scale)
                findings.measured = True
    if plain_ok:
        check_turned(findings, elements, plain, case["model"], tol + PIECES_MEET)
        findings.turned = True
    return findings


# ------------------------------------------------------------ running


def run_program(args, limits, cases_dir, case):
    results = number_sweep.run_case(args, limits, cases_dir, {"name": case["name"], "modes": ["nc2l", "html"]})
    if case["windows"]:
        results["twin"] = number_sweep.run_nc2l(args, limits, cases_dir, {"name": case["name"] + "_twin"})
    if case["model"] and "flip" in case["model"]:
        results["plain"] = number_sweep.run_nc2l(args, limits, cases_dir, {"name": case["name"] + "_plain"})
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--all", action="store_true",
                        help="300 drawn programs rather than 40")
    parser.add_argument("--count", type=int, help="the number of drawn programs (a measured contour comes with "
                        "every four)")
    parser.add_argument("--seed", type=int, default=1, help="the seed of the drawn programs (1)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the build folder whose src/zel and peers/ run (build/ of the source tree)")
    parser.add_argument("--zel")
    parser.add_argument("--router")
    parser.add_argument("--kernel")
    parser.add_argument("-j", type=int, default=4, help="programs run at once")
    parser.add_argument("--only", help="the programs whose name matches this regular expression")
    parser.add_argument("--timeout", type=float, default=60, help="seconds a run may take (60)")
    parser.add_argument("--memory", type=int, default=3072, help="megabytes of address space of a run (3072)")
    parser.add_argument("--keep", help="write the programs and run folders here and keep them")
    parser.add_argument("--file", action="append", help="check this program (again for more) instead")
    args = parser.parse_args()
    number_sweep.binaries(args)
    args.modes = ["nc2l", "html"]
    if args.count is None:
        args.count = 300 if args.all else 40
    return number_sweep.in_work_folder(args, "geometry-check-", check_all)


def check_all(args):
    limits = number_sweep.Limits(args)
    cases_dir = os.path.join(args.work, "cases")
    os.makedirs(cases_dir, exist_ok=True)
    cases = []
    if args.file:
        programs = [(os.path.splitext(os.path.basename(f))[0], open(f).read(), [f], None) for f in args.file]
    else:
        programs = gen_geometry_check.programs(args.seed, args.count)
    for name, text, notes, model in programs:
        if args.only and not re.search(args.only, name):
            continue
        case = {"name": name, "text": text, "notes": notes, "model": model}
        case.update(analyse(text))
        files = [(name, text), (name + "_twin", twin_text(text))]
        if model and "flip" in model:
            files.append((name + "_plain", model["flip"]["text"]))
        for file, body in files:
            with open(os.path.join(cases_dir, file + ".zel"), "w") as f:
                f.write(body)
        cases.append(case)
    began = time.monotonic()
    failing, runs, counts, measured, turned = 0, 0, {}, 0, 0
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        futures = {pool.submit(run_program, args, limits, cases_dir, c): c for c in cases}
        for future in concurrent.futures.as_completed(futures):
            case = futures[future]
            results = future.result()
            runs += len(results)
            findings = check(case, results)
            measured += findings.measured
            turned += findings.turned
            if not findings.items:
                continue
            failing += 1
            where = os.path.join(cases_dir, case["name"] + ".zel")
            print("=== %s (%s)%s" % (case["name"], ", ".join(case["notes"]),
                                    ": " + where if args.keep else ":\n" + case["text"].rstrip()), flush=True)
            for check_name, detail in findings.shown():
                print("%s %s: %s" % (case["name"], check_name, detail), flush=True)
            for check_name, _ in findings.items:
                counts[check_name] = counts.get(check_name, 0) + 1
    print("%d programs (seed %d; %d measured against their contour, %d compared turned over), %d runs in %.0f s "
          "with -j %d; %d programs with findings%s" % (
        len(cases), args.seed, measured, turned, runs, time.monotonic() - began, args.j, failing,
        ": " + ", ".join("%s %d" % kv for kv in sorted(counts.items())) if counts else ""))
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
