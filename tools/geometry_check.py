#!/usr/bin/env python3
"""Check the geometry of compensated contours: run the programs of
tools/gen_geometry_check.py through zel and check the path that reaches the
kernel and the path page.

    geometry_check.py [--all] [--count N] [--seed N] [--build DIR] [--zel PATH]
                      [--router PATH] [--kernel PATH] [-j N] [--only REGEX]
                      [--timeout S] [--memory MB] [--keep DIR] [--file PROGRAM]...
                      [--measure offset|elementwise]

Each program runs as `zel nif=nc2l` against the router and kernel peers
(DIR/peers/lumrouter and DIR/peers/nckernel, DIR being --build, by default
build/ of the source tree; each on private sockets in a temporary folder,
stopped after the run) and as `zel nif=html`. A program with a compensated
contour or a collision elimination window also runs as its twin through
nc2l: the same blocks with G41/G42 as G40 and trcset and
collisionelimination ending rather than starting, which gives the
programmed path in machine coordinates and the block serial of every
move; one that stops with the error of a path too near to the contour
also runs without collision elimination (its raw twin, see "refused").
The hand-written programs run with 40 drawn ones (--count N for
another number; --all draws 300) and a measured contour for every four of
those (see tools/gen_geometry_check.py); --seed picks the drawn programs.
--file checks the given programs instead (see the end for what they may
hold); they have no model and are not measured unless --measure reads one
from their text (as for the hand-written programs, below).

The tolerance tol is 1e-7 of the program's size, the largest magnitude of
a coordinate, centre or control point in its records; where an element's
start takes part (continuity, arc, page), 0.00001 more: collision
elimination lets the pieces it cuts meet up to that without a joining
line. The checks:
  limit       every run ends within --timeout seconds (ten times as long in
              a sanitizer build: SANITIZER_TIME_SCALE of
              tools/number_sweep.py) and its memory; the slowest run is
              named at the end;
  refused     every run ends with exit code 0 (the programs fit; a crash or
              a sanitizer's report is listed here too), but a program noted
              "refused at line N" (a hole or a slot smaller than the tool)
              stops with an error located at that line in both runs, and
              no record of its compensated contour (its moves from the one
              onto it) reaches the kernel; so may a drawn contour that has
              an arc tighter than the tool with the tool on its inside (by
              its model), with zel's error for such an arc, where nothing
              cut its offset out (an open contour starting or ending on
              it, a window of 0), or a line whose offset runs against it
              (by its model: the line's offset, cut where it meets the
              offsets of its neighbours at inner corners, ends before it
              starts; not a closed contour's first or last element), with
              zel's error for such a line located at its block and giving
              its length; and a drawn contour that is not measured (below:
              one that crosses itself, has a passage narrower than the tool,
              a curve...) with zel's error for a path that comes within
              the tool radius of the contour ("Tool radius R does not fit
              the contour: the tool path comes within D of it." at line L).
              That error, of these or of a program noted refused, is taken
              only where it holds up: D lies below R (as printed), L is the
              line of a move of a compensated contour (not the move onto
              it), and the program run without collision elimination (its
              "raw" twin: every trclimitset as trclimitset(0), every trcset
              with a limit of 0, trclimitset(0) called first for the default
              window; the offsets of the programmed elements and the joins
              at their corners, uncut, with the program's block serials) has
              records of L's block (its serial by the twin: its offset and
              the joins before it, of which zel's stopped path, which never
              reaches the kernel, keeps pieces) that come within D of the
              contour (the twin's records of the window's moves) plus tol,
              0.00001 and half a unit of D's last digit (tol of the twin's
              and raw run's records), measured in the window's plane: a line
              exactly, an arc against the contour's arcs at least every
              1/1000 of a turn and its ends (refined about the nearest),
              curves as segments within 1e-8 of the size. Where the raw run
              stops beyond L (at an arc tighter than the tool, which the
              window cut out), its lines up to L run instead, without depart
              arcs, and end with M30; where it stops with the error of such
              an arc two or more moves before L, it runs again with that arc
              as a line to its end (G1, the block's I, J, K and U left out),
              which leaves the offset of L's block and the joins before it
              as they were. Where it still stops with that error at L or
              before (at L, or the move before it, or an arc of
              movecircle3d), the stop is taken unverified; else the stop is
              a finding that gives L, D, R and the least distance of the raw
              records. The end of the report counts the stops verified and
              unverified;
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
              neighbouring walls there until it meets the offset). A
              whole turn (a full circle, a helix or circle of movecircle3d
              of one or more turns) meets the element after it at its end,
              and a loop of whole turns alone is none; offsets that touch
              without crossing, tangent to each other (an edge's offset on
              an outer corner's arc), close no loop; a move along the
              normal (a retract, a step down) ends the stretch compared;
  records     a hand-written program whose path is known (a note "N
              records") reaches the kernel as that many records;
  body        a compensated closed contour keeps its body: across each
              direction of the plane in which the programmed contour
              extends more than 16 tool radii, its path extends at least a
              quarter as far (not where its model crosses itself, or has
              a passage narrower than the tool that the window bridges:
              the loop between the offsets of its lobes, or what lies
              beyond the passage, is cut away);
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
  missing     a sample of the offset that the tool must run lies on no
              record (within 10 tol and 0.00001, where collision
              elimination leaves pieces unjoined): of the exact offset, the
              points the tool radius from an element or about an outer
              corner and no nearer to any element, on the tool's side
              (every quarter radius and 2 degrees), but at a closed
              stretch's entry corner and on a lobe attached at one point
              (below); in the elementwise measure, each
              element's offset and its outer corners' arcs, less what lies
              beyond where the offsets of neighbours really cross;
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
only lines and arcs in the plane, arcs wider than the tool, no point
where it touches itself (a triangle out and back), no passage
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
the tool radius from the corner). With a corner offset (trcoffsetset,
trcset's offset), the join about an outer corner runs on along the
element before by the offset, round an arc about a point on the corner's
bisector and back along the element after by the offset, further than R
from the corner: a point on such a join is not away, and the join is
asked of the records in the corner arc's place where all of it lies R or
more from the contour, its two lines do not cross and it meets the
offsets of its corner's elements only at its ends (else what cuts it
decides what is left, and none of it is asked); the offsets of elements
within the offset of a join are not asked (a join that runs out along a
short element may cross the offset of the element beyond it before the
exact offset turns round the corner). The path is still held to lie no
nearer than R. The side: of a closed contour inside (a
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
Not asked of the records either, a lobe attached at one point: where the
contour touches itself at two corners that both turn away from the tool's
side and whose rays do not interleave (gen_geometry_check.lobes()), the
tool passes that point, and the elements between its visits are not
milled.
The families of gen_geometry_check.py (inner corners, whole turns, arcs
of one circle, slots as wide as the tool, entries beside a corner, notches
of the tool's radius and narrower ones under a corner offset, retracts,
cracks and lobes) and the hand-written programs noted
"measured" are measured under their own window, their model read from
their text for the latter (read_model(): absolute G0-G3 blocks with X Y Z,
I J K or U, movecircle3d, G41/G42/G40, trcset and trcoffsetset, no
transformations):
the contour is drawn so that its exact offset is the path whatever the
window. A move along the normal ("lift") or a rapid to another height
("rapid") ends a stretch: it is not measured, and each stretch has its
entry and exit stubs. Helices and circles of movecircle3d about the
normal are measured in the plane, a point's height within its nearest
elements' heights (but on a line along the normal, which joins pieces
that collision elimination cut at different heights). Contours whose elements each keep their offset (whole
turns with lines on, noted "elementwise") are measured against each
record's own element (by its block), a collision elimination window over
the programmed path with a tool radius of 0.
Left out by the measure's conditions, the other limits: a window of one
element (the default of G41/G42), in which a feature narrower than the
tool that spans more than one element is entered and its walls cut; a
passage narrower than the tool, which cuts away what lies beyond it (the
offsets on either side may pass each other with no loop to cut); and
Bezier curves, offset through their control polygon. Approach and depart arcs
stay: the approach belongs to the move onto the contour, the depart arc
is left out.
A finding prints the program once (or its file with --keep) and then
"NAME CHECK: detail"; the exit code is 1 when there is any.

The programs must keep to what this reads from their text: one G-code
block per line, moves as G0-G3 blocks with axis words or the calls
movebezier3, movebezier5 and movecircle3d, and the natives toolset,
trclimitset, trcapproachdepartset, trcoffsetset, trcset and
collisionelimination called with literal numbers.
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
    """The program as ("gcode", line, number) and ("call", name, arguments,
    number) in order, number the line's (from 1; of a call, where it ends)."""
    out = []
    depth = 0
    st = ""
    for number, line in enumerate(text.splitlines(), 1):
        rest = line
        while rest:
            if depth == 0:
                at = rest.find("{")
                gcode = rest if at < 0 else rest[:at]
                if gcode.strip() and not gcode.strip().startswith("//"):
                    out.append(("gcode", gcode, number))
                if at < 0:
                    break
                depth, rest = 1, rest[at + 1:]
            else:
                at = rest.find("}")
                st += (rest if at < 0 else rest[:at]) + "\n"
                if at < 0:
                    break
                for name, args in CALL.findall(re.sub(r"\(\*.*?\*\)", "", st, flags=re.S)):
                    out.append(("call", name, args, number))
                st, depth, rest = "", 0, rest[at + 1:]
    return out


def analyse(text):
    """The moves and windows of a program: {"moves": count, "lines": the
    line of each move, "named": the line zel names each move's elements by
    (a Bezier move's, that of the G-code block before it), "windows":
    [...]}; a window is {"kind": "trc" or
    "ce", "first", "last" (the move indices of its elements), "entry" (the
    move onto a compensated contour), "limit" (None: unlimited), "radius",
    "normal" (as collision elimination keeps it: the offset vector of a
    compensated contour, else of length 1), "depart"}."""
    moves = 0
    lines = []
    # The line zel names a move's elements by: a Bezier move's carry the
    # source of the G-code block before it.
    named = []
    block = 0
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
            block = piece[2]
            if re.search(r"\b[XYZ]\s*=?\s*[-+.\d]", line) and not set(gwords) & {"4", "58", "59", "92", "53"}:
                moves += 1
                lines.append(piece[2])
                named.append(piece[2])
            if re.search(r"\bM0*(2|30)\b", line):
                close(trc)
                trc = None
            continue
        name, args = piece[1], piece[2]
        if name in MOVE_CALLS:
            moves += 1
            lines.append(piece[3])
            named.append(block if name.startswith("movebezier") else piece[3])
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
    return {"moves": moves, "lines": lines, "named": named, "windows": windows}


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
    return rewrite_parts(text, lambda part, first: CALL.sub(call, part),
                         lambda part: re.sub(r"\bG0*4[12]\b", "G40", part))


def rewrite_parts(text, native, gcode=lambda part: part):
    """The program with each part inside native blocks ({...}) rewritten by
    native(part, first) (first: the first such part) and each part outside
    by gcode(part)."""
    out = []
    depth = 0
    first = True
    for part in re.split(r"([{}])", text):
        if part == "{":
            depth += 1
        elif part == "}":
            depth -= 1
        elif depth:
            part, first = native(part, first), False
        else:
            part = gcode(part)
        out.append(part)
    return "".join(out)


def set_argument(args, index, name, value):
    """The arguments of a call (text) with the one at index, named name,
    set to value: by name in a call by name, else by position (or by name
    after fewer positions); the lines stay where they are."""
    if ":=" in args:
        named = re.subn(r"(\b%s\s*:=\s*)[^,\s]+" % name, r"\g<1>%s" % value, args)
        return named[0] if named[1] else args.rstrip() + ", %s := %s" % (name, value)
    parts = args.split(",")
    if len(parts) > index:
        parts[index] = " %s%s" % (value, "\n" * parts[index].count("\n"))
        return ",".join(parts)
    return args.rstrip() + (", %s" % value if len(parts) == index else ", %s := %s" % (name, value))


def raw_text(text, upto=None):
    """The program with collision elimination off in its compensated
    windows (a window of 0): every trclimitset(...) as trclimitset(0),
    every trcset(...) with a limit of 0, and trclimitset(0) called first in
    the first native block, for a G41/G42 that relies on the default
    window. Its records are the offsets of the programmed elements and the
    joins at their corners, uncut, with the block serials of the program's
    own (the lines stay where they are). With upto, only its lines up to
    that one, with no depart arc (trcapproachdepartset's and trcset's
    departradius and departangle 0: at the program's end it would leave
    from that line's block), and M30."""
    def call(match):
        name, args = match.group(1), match.group(2)
        if name == "trclimitset":
            return "trclimitset(0)" + "\n" * match.group(0).count("\n")
        if name == "trcset":
            args = set_argument(args, 8, "limit", 0)
            if upto is not None:
                args = set_argument(set_argument(args, 6, "departradius", 0), 7, "departangle", 0)
            return "trcset(%s)" % args
        if name == "trcapproachdepartset" and upto is not None:
            return "trcapproachdepartset(%s)" % set_argument(set_argument(args, 2, "departradius", 0), 3,
                                                             "departangle", 0)
        return match.group(0)
    if upto is not None:
        text = "".join(text.splitlines(True)[:upto]).rstrip("\n") + "\nM30\n"
    return rewrite_parts(text, lambda part, first: (" trclimitset(0);" if first else "") + CALL.sub(call, part))


# ------------------------------------------------------------ a program's own model

WORD = re.compile(r"\b([A-Z])\s*=?\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)")
UNSUPPORTED_CALLS = re.compile(r"^(trans|zerooffset|movebezier)")


def read_model(text, measure="offset"):
    """The model (see gen_geometry_check.programs()) of a hand-written
    program's compensated contour, or of its collision elimination window
    (radius 0), read from its text as the programmer wrote it: absolute
    G0-G3 blocks in G17, G18 or G19 with X Y Z, I J K or U, movecircle3d,
    toolset, G41/G42/G40, trcoffsetset and trcset; None where it holds
    anything else (transformations, zero offsets, G91, curves). Moves
    along the plane's normal are "lift", rapids that leave the contour's
    height "rapid"."""
    plane, motion, at = "G17", 1, (0.0, 0.0, 0.0)
    tools, tool, length = {}, 0, {}
    window, elements, model = None, [], None
    stored_offset = 0.0  # trcoffsetset's, for G41/G42

    def uvw(p):
        return tuple(p["XYZ".index(w)] for w in gen_geometry_check.PLANES[plane][0])

    def start(radius, left, offset=0.0):
        nonlocal window, elements
        window, elements = {"radius": radius, "left": left, "plane": plane, "offset": offset}, []

    def end():
        nonlocal window, model
        if window is not None and elements and model is None:
            first = []  # the first stretch of the contour
            for e in elements:
                if e[0] in ("lift", "rapid"):
                    break
                first.append(e)
            closed = bool(first) and pe.d2(first[0][1], first[-1][2]) <= 1e-9
            model = {"plane": window["plane"], "elements": elements, "radius": window["radius"],
                     "left": window["left"], "closed": closed, "offset": window["offset"], "touches": False,
                     "map": pe.Affine.translation((0.0, 0.0, length.get(tool, 0.0))), "family": "hand",
                     "measure": measure}
        window = None

    def add(kind, p, *rest):
        a, b = uvw(at), uvw(p)
        if kind == "line" and pe.d2(a, b) <= 1e-9:
            kind = "lift"
        elif kind == "line" and motion == 0 and elements and a[2] != elements[0][1][2]:
            kind = "rapid"
        elements.append((kind, a, b) + rest)

    for piece in pieces_of(text):
        if piece[0] == "call":
            name, args = piece[1], piece[2]
            if UNSUPPORTED_CALLS.match(name):
                return None
            if name == "toolset":
                a = arguments(args, TOOLSET)
                tools[int(a["index"])] = a["radius"] + a.get("radiusadd", 0.0)
                length[int(a["index"])] = a["length"] + a.get("lengthadd", 0.0)
            elif name == "trcset":
                a = arguments(args, TRCSET)
                n = (a["nx"], a["ny"], a["nz"])
                end()
                if pe.norm(n) > 1e-6:
                    start(pe.norm(n), pe.dot(n, PLANE_NORMALS[plane[1:]]) > 0, a.get("offset", 0.0))
            elif name == "trcoffsetset":
                stored_offset = arguments(args, ["offset"])["offset"]
            elif name == "collisionelimination":
                a = arguments(args, COLLISION)
                end()
                if pe.norm((a["nx"], a["ny"], a["nz"])) > 1e-6:
                    start(0.0, True)
                    window["entry"] = True  # its first move is its first element
            elif name == "movecircle3d":
                a = [float(v) for v in args.split(",")]
                centre, normal, angle, height = tuple(a[0:3]), tuple(a[3:6]), a[6], a[7]
                p = gen_geometry_check.circle_end(at, centre, normal, angle, height)
                along = pe.dot(pe.unit(normal), PLANE_NORMALS[plane[1:]])
                if abs(abs(along) - 1) > 1e-9:
                    return None
                if window is not None:
                    add("circle3d", p, uvw(centre)[:2], (angle > 0) == (along > 0),
                        math.radians(angle) * (1 if along > 0 else -1))
                at = p
            continue
        line = piece[1].split(";")[0]
        words = WORD.findall(line)
        gwords = [int(float(v)) for w, v in words if w == "G"]
        if set(gwords) - {0, 1, 2, 3, 17, 18, 19, 40, 41, 42, 90}:
            return None
        for g in gwords:
            if g in (17, 18, 19):
                plane = "G%d" % g
            elif g in (0, 1, 2, 3):
                motion = g
        values = {w: float(v) for w, v in words if w not in "GMNFDST"}
        tool = int(float(dict(words).get("D", tool)))
        if 40 in gwords:
            end()
        if not set(values) & set("XYZ"):
            continue
        p = tuple(values.get(w, c) for w, c in zip("XYZ", at))
        if window is not None and "entry" not in window:
            window["entry"] = True  # the move onto the contour is not part of it
        elif window is not None:
            if motion in (2, 3):
                a, b = uvw(at), uvw(p)
                if "U" in values:
                    centre = gen_geometry_check.radius_centre(a, b, values["U"], motion == 2)
                else:
                    offsets = [values.get(w, 0.0) for w in gen_geometry_check.PLANES[plane][1]]
                    centre = (a[0] + offsets[0], a[1] + offsets[1])
                add("arc" if a[2] == b[2] else "helix", p, centre, motion == 3)
            else:
                add("line", p)
        at = p
        for g in (41, 42):
            if g in gwords:
                end()
                start(tools[tool], g == 41, stored_offset)
                window["entry"] = True
    end()
    return model


# ------------------------------------------------------------ the checks


class Findings:
    def __init__(self):
        self.items = []
        self.measured = self.turned = False
        self.clearance = None  # how a clearance stop held up: "verified", "unverifiable" or "refused"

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


def check_window(findings, window, records, twin, scale, tol, cut=None):
    """The loop and body checks of one window: records are the final path's
    elements, twin the programmed path's (one per move); cut tells why the
    contour's path may leave out a part of its body (no body check), or is
    None."""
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
            if cut is None:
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
    # A move along the normal (a retract, a step down) ends the stretch
    # that is compared, as the end of the window would.
    stretch, count = [], 0
    for m in moves:
        count += pe.Pieces(pe.planar_pieces(m, plane, tol)).length <= tol
        stretch.append(count)
    # The records that are whole turns (a full circle, a helix or circle of
    # movecircle3d of one or more turns): a meeting at a whole turn's end is
    # its end, and a loop of whole turns alone is no loop.
    whole = [e.arc and main[k] and e.angle >= 2 * math.pi * (1 - 1e-9) for k, e in enumerate(path)]
    for a in range(len(path)):
        if pieces[a].length <= tol:
            continue
        for b in range(a + 1, len(path)):
            if pieces[b].length <= tol or stretch[block[path[a].serial]] != stretch[block[path[b].serial]]:
                continue
            lo = block[path[a].serial] + (1 if main[a] else 0)
            hi = block[path[b].serial] - (0 if main[b] else 1)
            counted = sum(counting[lo:hi + 1])
            if window["limit"] is not None and counted > window["limit"]:
                continue
            shortest = max(CURVE_SEARCH_LOOP, CURVE_SEARCH_RELATIVE * scale) if curved[b + 1] > curved[a] \
                else 20 * tol
            for sa, sb, x, crossing in pe.meetings(pieces[a], pieces[b], tol):
                if whole[a] and pe.d2(x, plane(path[a].end)) <= 10 * tol:
                    sa = pieces[a].length
                if whole[b] and pe.d2(x, plane(path[b].start)) <= 10 * tol:
                    sb = 0.0
                around = starts[b] + sb - (starts[a] + sa)
                if around <= shortest:
                    continue
                if sa >= pieces[a].length - 10 * tol and sb <= 10 * tol and \
                        all(whole[k] or pieces[k].length <= tol for k in range(a + 1, b)):
                    continue
                # Offsets that only touch, tangent to each other, do not
                # cross: no loop to cut.
                if not crossing and abs(pe.cross2(direction_at(pieces[a], sa), direction_at(pieces[b], sb))) <= 1e-6:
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


def direction_at(element, pos):
    """The unit direction of travel of an element's plane pieces (Pieces) at
    the position pos along it."""
    for piece in element.pieces:
        if pos <= piece.pos + piece.length or piece is element.pieces[-1]:
            return pe.tangent(piece, min(max(pos - piece.pos, 0.0), piece.length))
    return (0.0, 0.0)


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
ARC_KINDS = ("arc", "helix", "circle3d")  # the model's elements that are arcs about the plane's normal


def measurable(case):
    """Why the compensated contour of the case is not measured against
    its model, or None where it is. A model of a family or a hand-written
    program (model["family"]) is drawn to be measured under its own window
    (a compensated one, or a collision elimination window over the
    programmed path, radius 0); a drawn measured contour needs a window
    that bridges every loop."""
    model = case.get("model")
    if model is None:
        return "no model"
    kinds = [w["kind"] for w in case["windows"]]
    if kinds != ["trc"] and not (model.get("family") and kinds == ["ce"] and model["radius"] == 0):
        return "not one compensated window"
    window, elements = case["windows"][0], model["elements"]
    if window["last"] - window["first"] + 1 != len(elements):
        return "the window's moves are not the model's"
    if model.get("family"):
        return None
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


def winding_all(polygons, x):
    """The winding number of closed polygons (each stretch of a contour)
    about the point x."""
    return sum(winding(polygon, x) for polygon in polygons)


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


def measured_indices(model):
    """The indices of the model's elements that the measure holds the path
    against: all but the moves along the plane's normal and the rapids
    ("lift", "rapid"), which end a stretch."""
    return [k for k, e in enumerate(model["elements"]) if e[0] not in ("lift", "rapid")]


def stretches(model):
    """The measured elements' indices in stretches: runs of them that no
    move along the normal or rapid parts."""
    out, last = [], None
    for k in measured_indices(model):
        if last is None or k != last + 1:
            out.append([])
        out[-1].append(k)
        last = k
    return out


def tool_side(model):
    """+1 where the tool lies left of the contour's travel, else -1."""
    return 1.0 if model["left"] else -1.0


def piece_offset(piece, pos, radius, side):
    """The point radius from the piece at pos, on the tool's side."""
    return pe.add2(piece.at(pos), pe.mul2(pe.left_normal(piece, pos), side * radius))


def offset_count(piece, radius):
    """The samples of a piece's offset: every 2 degrees of an arc and every
    quarter tool radius, 16 at least and 4000 at most."""
    count = max(16, int(math.ceil(piece.length / (radius / 4)))) if radius > 0 else 64
    if isinstance(piece, pe.Arc):
        count = max(count, int(math.ceil(abs(piece.sweep) / MEASURE_ARC)))
    return min(count, 4000)


def corner_join(before, after, radius, offset, side):
    """The join that the tool runs about the corner where the piece before
    ends and the piece after starts, at an outer corner (the travel turning
    away from the tool's side; a turn back rolls round the tip): [plane
    piece], none at an inner corner. Without an offset, the arc of the tool
    radius about the corner; with one, the offsets' ends run on along their
    elements by the offset and an arc about a point on the corner's
    bisector joins them, as zel's corner join makes it."""
    t_in, t_out = pe.tangent(before, before.length), pe.tangent(after, 0.0)
    turn = math.atan2(pe.cross2(t_in, t_out), pe.dot2(t_in, t_out))
    if abs(turn) > math.pi - 1e-9:
        turn = -side * math.pi
    if turn * side >= 0 or radius <= 0:
        return []
    corner = after.at(0.0)
    a = piece_offset(before, before.length, radius, side)
    if not offset:
        return [pe.Arc(corner, radius, math.atan2(a[1] - corner[1], a[0] - corner[0]), turn, 0.0)]
    b = piece_offset(after, 0.0, radius, side)
    e1, e2 = pe.mul2(t_in, offset), pe.mul2(t_out, -offset)
    s, d = pe.add2(e1, e2), pe.sub2(e1, e2)
    centre = pe.add2(corner, pe.mul2(s, (pe.dot2(d, d) / pe.dot2(s, s) + 1) / 2))
    a2, b2 = pe.add2(a, e1), pe.add2(b, e2)
    arc = pe.Arc(centre, pe.d2(a2, centre), math.atan2(a2[1] - centre[1], a2[0] - centre[0]), turn, 0.0)
    return [pe.Segment(a, a2, 0.0), arc, pe.Segment(b2, b, 0.0)]


def join_samples(join, radius):
    """The samples of a corner join's pieces (corner_join)."""
    out = []
    for piece in join:
        count = max(4, int(math.ceil(abs(piece.sweep) / MEASURE_ARC))) if isinstance(piece, pe.Arc) else \
            offset_count(piece, radius)
        out += [piece.at(piece.length * i / count) for i in range(count + 1)]
    return out


def on_tools_side(model, pieces, polygons, inside, x, d, tol):
    """Whether the point x (nearest distance d) lies on the programmed side
    of the contour (polygons: those of a closed contour's stretches)."""
    if polygons:
        return (winding_all(polygons, x) != 0) == inside
    return any(left_of(p, x) == model["left"] for p in pieces if p.closest(x)[0] <= d + tol)


def offset_boundary(model, pieces, by_index, radius, offset, polygons, inside, tol):
    """Samples of the exact offset of the contour on the tool's side: points
    the tool radius from an element (or about a corner) and no nearer to
    any element, as (point (u, v), height, element index). A closed
    stretch's closing corner (the entry) is left out, as are the corners
    beside moves along the normal, and the lobes attached at one point
    (gen_geometry_check.lobes()), which the tool passes. With a corner
    offset the joins about outer corners take the corners' arcs' place,
    each whole where all of it lies so, its lines do not cross (at a sharp
    corner they do, and the loop between is cut) and it meets the offsets
    of its corner's elements at its ends only (else none of it: what cuts
    it decides what is left); and the offsets of elements are not asked
    within the offset of a join: where a join runs out along a short
    element, its line may cross the offset of the element beyond before
    the exact offset turns round the corner."""
    side = tool_side(model)
    lobed = {k for first, last in gen_geometry_check.lobes(model) for k in range(first, last + 1)}

    def kept(x):
        d = min(p.closest(x)[0] for p in pieces)
        return d >= radius - tol and on_tools_side(model, pieces, polygons, inside, x, d, tol)

    def joined(join, before, after):
        # Whether the join's lines do not cross and it meets the offsets of
        # the elements at its corner only where it starts and ends on them.
        ends = [join[0].at(0.0), join[-1].at(join[-1].length)]
        meets = [x for piece in join for element in (before, after)
                 for other in [offset_piece(element, radius, side)] if other is not None
                 for _, _, x, _ in pe.contacts(piece, other, tol)]
        return not pe.contacts(join[0], join[-1], tol) and all(min(pe.d2(x, end) for end in ends) <= 10 * tol
                                                              for x in meets)
    joins = {(k, j): corner_join(by_index[k], by_index[j], radius, offset, side)
             for run in stretches(model) for k, j in zip(run, run[1:])}
    near = [piece for join in joins.values() for piece in join] if offset else []
    out = []
    for run in stretches(model):
        for k in run:
            piece = by_index[k]
            count = offset_count(piece, radius)
            for i in range(count + 1 if k not in lobed else 0):
                pos = piece.length * i / count
                x = piece_offset(piece, pos, radius, side)
                if kept(x) and not any(p.closest(x)[0] <= offset for p in near):
                    out.append((x, pe.height_at(piece, pos), k))
        for k, j in zip(run, run[1:]):
            if k in lobed and j in lobed:
                continue
            join = joins[(k, j)]
            samples = join_samples(join, radius)
            if offset and join and not (all(kept(x) for x in samples) and joined(join, by_index[k], by_index[j])):
                continue
            out += [(x, by_index[j].w0, j) for x in samples if kept(x)]
    return out


def elementwise_cover(model, by_index, radius, tol):
    """Samples of the path of an open contour whose elements each keep
    their offset: each element's offset (lines, arcs about the same centre)
    and the arcs about its outer corners, less what lies beyond where the
    offsets of two neighbours really cross (the loop between them cut), as
    (point (u, v), height, element index)."""
    side = tool_side(model)
    out = []
    for run in stretches(model):
        cuts = {k: [0.0, by_index[k].length] for k in run}
        offsets = {k: offset_piece(by_index[k], radius, side) for k in run}
        for k, j in zip(run, run[1:]):
            a, b = offsets[k], offsets[j]
            if a is None or b is None:
                continue
            corner = by_index[j].at(0.0)
            end = piece_offset(by_index[k], by_index[k].length, radius, side)
            crossings = [(sa, sb) for sa, sb, x, crossing in pe.contacts(a, b, tol)
                         if crossing and pe.d2(x, end) > 10 * tol and pe.d2(x, corner) > 10 * tol]
            if crossings:
                sa, sb = min(crossings)
                cuts[k][1] = min(cuts[k][1], sa * by_index[k].length / a.length if a.length else 0.0)
                cuts[j][0] = max(cuts[j][0], sb * by_index[j].length / b.length if b.length else 0.0)
            else:
                out += [(x, by_index[j].w0, j)
                        for x in join_samples(corner_join(by_index[k], by_index[j], radius, 0.0, side), radius)]
        for k in run:
            piece = by_index[k]
            lo, hi = cuts[k]
            count = offset_count(piece, radius)
            for i in range(count + 1):
                pos = lo + (hi - lo) * i / count
                out.append((piece_offset(piece, pos, radius, side), pe.height_at(piece, pos), k))
    return out


def offset_piece(piece, radius, side):
    """The offset of a plane piece on the tool's side as a piece of the
    same kind (its positions in proportion), or None for an arc turned
    inside out."""
    if isinstance(piece, pe.Segment):
        shift = pe.mul2(pe.left_normal(piece, 0.0), side * radius)
        return pe.Segment(pe.add2(piece.p, shift), pe.add2(piece.q, shift), 0.0)
    towards_centre = (piece.sweep > 0) == (side > 0)
    r = piece.r - radius if towards_centre else piece.r + radius
    return pe.Arc(piece.c, r, piece.a0, piece.sweep, 0.0) if r > 0 else None


def check_measure(findings, case, records, twin, scale):
    """The compensated contour against its model: every sampled point of
    its records, taken back to program coordinates, lies the tool radius
    from the programmed contour in the plane (in elementwise measure, from
    its own element), at its height, on the programmed side; and every
    sample of the offset that the tool must run lies on the records."""
    model = case["model"]
    window = case["windows"][0]
    back = model["map"].inverse()
    axes = program_axes(model)
    elementwise = model.get("measure") == "elementwise"
    indices = measured_indices(model)
    pieces = pe.contour_pieces([model["elements"][k] for k in indices])
    by_index = dict(zip(indices, pieces))
    radius = gen_geometry_check.offset_distance(model)
    # The corner offset, a machine length like the tool radius.
    offset = gen_geometry_check.offset_distance(model, model.get("offset") or 0.0)
    size = max([abs(c) for e in model["elements"] for p in e[1:3] + e[3:4] for c in p] + [radius])
    tol = RELATIVE_TOLERANCE * max(size, scale / abs(model["map"].determinant()) ** (1 / 3))
    # Each closed stretch (a pocket, a depth pass) has its own polygon.
    polygons = [winding_polygon([by_index[k] for k in run], radius or size) for run in stretches(model)] \
        if model["closed"] and not elementwise else []
    inside = None
    if polygons:
        polygon = polygons[0]
        area = sum(pe.cross2(p, q) for p, q in zip(polygon, polygon[1:] + polygon[:1]))
        inside = (area > 0) == model["left"]
    moves = twin[window["first"]:window["last"] + 1]
    element_of = {moves[k].serial: k for k in indices}
    run_of = {k: r for r, run in enumerate(stretches(model)) for k in run}
    path = [e for e in records if e.serial in element_of and e.kind != "axes"]
    if window["depart"] and path and path[-1].arc and indices[-1] == len(moves) - 1:
        path = path[:-1]
    # The samples of every record, in program coordinates, with the
    # contour's pieces by distance (in elementwise measure its own).
    measured = []
    for e in path:
        rows = []
        own = by_index[element_of[e.serial]]
        for point in measure_samples(e):
            q = back(point)
            u, v, w = (q[i] for i in axes)
            near = [(own.closest((u, v))[0], element_of[e.serial])] if elementwise else \
                sorted((p.closest((u, v))[0], k) for k, p in by_index.items())
            rows.append(((u, v), w, near))
        measured.append(rows)
    # The entry and exit stubs (exempt): a closed contour is entered at the
    # offset of its first element's start and left at the offset of its
    # last element's end, so that entered at a corner, or within the tool
    # radius of one, the tool cuts into the neighbouring walls, by up to its
    # radius, from the entry until the path reaches the offset and from
    # where it leaves the offset to the exit, and entered at an acute corner
    # it stands beyond them. Their points are measured only for lying
    # further than the tool radius. Each stretch (between moves along the
    # normal) is entered and left so.
    stub = set()
    if model["closed"] and not elementwise:
        by_run = {}
        for r, rows in enumerate(measured):
            for j, (_, _, near) in enumerate(rows):
                by_run.setdefault(run_of[element_of[path[r].serial]], []).append((r, j, near[0][0]))
        for points in by_run.values():
            out = [n for n, (_, _, d) in enumerate(points) if d >= radius - tol]
            lead, trail = (out[0], out[-1]) if out else (0, len(points) - 1)
            stub.update((r, j) for n, (r, j, _) in enumerate(points) if not lead <= n <= trail)
    # With a corner offset the joins about outer corners lie further from the
    # contour than the tool radius: a point on one is not away.
    joins = [piece for run in stretches(model) for k, j in zip(run, run[1:])
             for piece in corner_join(by_index[k], by_index[j], radius, offset, tool_side(model))] if offset else []
    for r, e in enumerate(path):
        worst = {}
        # A line along the normal joins pieces at different heights (where
        # collision elimination cut a helix): only its place is measured.
        ends = [rows[0] for rows in (measured[r][:1], measured[r][-1:])]
        joining = e.kind == "line" and pe.d2(ends[0][0], ends[1][0]) <= tol
        for j, ((u, v), w, near) in enumerate(measured[r]):
            d, k = near[0]
            close = [by_index[k2] for d2, k2 in near if d2 <= d + tol]
            if (r, j) not in stub and d < radius - tol:
                worst["gouge"] = max(worst.get("gouge", (0,)), (radius - d, (u, v), d, k))
            high = 0.0 if joining else min(max(min(p.w0, p.w1) - w, w - max(p.w0, p.w1), 0.0) for p in close)
            if (d > radius + tol and not any(p.closest((u, v))[0] <= tol for p in joins)) or high > tol:
                worst["away"] = max(worst.get("away", (0,)), (max(d - radius, high), (u, v), d, k, high))
            if (r, j) in stub or radius == 0:
                continue
            if polygons:
                right = (winding_all(polygons, (u, v)) != 0) == inside
            elif elementwise:
                pos = close[0].closest((u, v))[1]
                right = not tol < pos < close[0].length - tol or left_of(close[0], (u, v)) == model["left"]
            else:
                right = any(left_of(p, (u, v)) == model["left"] for p in close)
            if not right:
                worst.setdefault("side", ((u, v), d, k))
        for check_name, item in worst.items():
            if check_name == "side":
                (u, v), d, k = item
                where = ("inside" if not inside else "outside") + " the closed contour" \
                    if polygons else "%s of its element %d" % ("right" if model["left"] else "left", k)
                detail = "%s at (%.9g, %.9g) lies %s, %.9g from it" % (e.text(), u, v, where, d)
            elif check_name == "gouge":
                _, (u, v), d, k = item
                detail = "%s at (%.9g, %.9g) lies %.9g from the contour (its element %d), the tool radius %.9g" % (
                    e.text(), u, v, d, k, radius)
            else:
                _, (u, v), d, k, dw = item
                detail = "%s at (%.9g, %.9g) lies %.9g from the contour (its element %d) and %.9g off its " \
                    "height, the tool radius %.9g" % (e.text(), u, v, d, k, dw, radius)
            findings.add(check_name, "%s (program coordinates; tolerance %.3g)" % (detail, tol))
    if elementwise:
        cover = elementwise_cover(model, by_index, radius, tol)
    else:
        cover = offset_boundary(model, pieces, by_index, radius, offset, polygons, inside, tol)
    check_cover(findings, model, cover, path, tol * abs(model["map"].determinant()) ** (1 / 3))


def check_cover(findings, model, cover, path, tol):
    """The missing check: every sample of the offset that the tool must
    run (program coordinates) lies on the records (machine coordinates),
    within tol and PIECES_MEET (collision elimination leaves pieces that
    meet within that unjoined); each stretch of missing samples is one
    finding."""
    axes = program_axes(model)
    limit = 10 * tol + PIECES_MEET
    boxes = []
    for e in path:
        points = measure_samples(e)
        pad = limit + (pe.norm(e.radial(e.start)) * (1 - math.cos(MEASURE_ARC)) if e.arc else 0.0)
        boxes.append([min(p[i] for p in points) - pad for i in range(3)] +
                     [max(p[i] for p in points) + pad for i in range(3)])

    def machine(x, w):
        xyz = [0.0, 0.0, 0.0]
        for value, axis in zip((x[0], x[1], w), axes):
            xyz[axis] = value
        return model["map"](tuple(xyz))

    def on_path(p):
        return any(all(b[i] <= p[i] <= b[i + 3] for i in range(3)) and e.distance(p)[0] <= limit
                   for e, b in zip(path, boxes))
    missing = []
    for n, (x, w, k) in enumerate(cover):
        if not on_path(machine(x, w)):
            if missing and missing[-1][1] == n - 1 and missing[-1][3] == k:
                missing[-1][1:3] = [n, (x, w)]
            else:
                missing.append([n, n, (x, w), k, (x, w)])
    for first, last, end, k, start in missing:
        findings.add("missing", "%d of the %d samples of the offset (its element %d) from (%.9g, %.9g, %.9g) to "
                     "(%.9g, %.9g, %.9g) lie on no record (program coordinates; tolerance %.3g)" % (
                         last - first + 1, len(cover), k, start[0][0], start[0][1], start[1], end[0][0], end[0][1],
                         end[1], limit))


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
        if e[0] in ARC_KINDS and t.arc:
            miss = max(miss, pe.norm(t.radial(machine(e[3] + e[1][2:]))))
        if miss > tol or (e[0] in ARC_KINDS) != t.arc:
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


def check_refusal(findings, case, line, results):
    """A program that must stop with an error at the given line (a hole
    smaller than the tool): both runs end so, and no record of its
    compensated contour (its moves from the one onto it) reaches the
    kernel. A stop with the error of a path that comes within the tool
    radius of the contour holds up against the run without collision
    elimination (verify_clearance)."""
    if clearance_stop(results.get("nc2l")):
        findings.clearance, why = verify_clearance(case, results)
        if findings.clearance == "refused":
            findings.add("refused", why)
    for label in ("nc2l", "html"):
        r = results.get(label)
        if r is None or r["exit"] is None or number_sweep.OUT_OF_MEMORY.search(r["err"]):
            run_ended(findings, label, r)
            continue
        where, message = number_sweep.first_error(r["err"])
        if "Sanitizer" in r["err"] or "runtime error:" in r["err"] or r["exit"] < 0:
            findings.add("refused", "%s: exit %s, %s: %s" % (label, r["exit"], where, message or r["err"][-300:]))
        elif r["exit"] == 0:
            findings.add("refused", "%s: ran to its end, where it must stop with an error at line %d" % (label, line))
        elif not where or where.rsplit(":", 1)[-1] != str(line):
            findings.add("refused", "%s: stopped at %s (%s), where it must stop at line %d" % (
                label, where, message, line))
    twin = results.get("twin")
    if twin is None or twin["exit"] != 0 or not case["windows"]:
        return
    window = case["windows"][0]
    serials = {e.serial for e in pe.journal_elements(twin["journal"])[window.get("entry", window["first"]):
                                                                        window["last"] + 1]}
    sent = [e for e in pe.journal_elements(results["nc2l"]["journal"]) if e.serial in serials]
    if sent:
        findings.add("refused", "%d records of the contour reached the kernel, the first %s" % (
            len(sent), sent[0].text()))


INSIDE_OUT = re.compile(r"Tool radius \S+ exceeds the radius \S+ of the arc: the tool can not follow it\.")
CLEARANCE = re.compile(r"Tool radius (\S+) does not fit the contour: the tool path comes within (\S+) of it\.")
BACKWARDS = re.compile(r"Tool radius \S+ does not fit the line of length (\S+) between its corners: the tool can not "
                       r"follow it\.")


# ------------------------------------------------------------ a clearance stop

CLEARANCE_ARC_STEP = 2 * math.pi / 1000  # the largest turn between two samples of an arc record
CLEARANCE_FLATNESS = 0.1  # how far, in tol, the segments that stand for a curve lie from it
PRINTED_DIGITS = 6  # the fewest significant digits of the distance in zel's clearance error


def clearance_stop(r):
    """(line, tool radius, distance) of a run that stopped with the error
    of a path that comes within the distance of the contour, the numbers
    as printed; else None."""
    if r is None or r["exit"] != 1:
        return None
    where, message = number_sweep.first_error(r["err"])
    line = where.rsplit(":", 1)[-1] if where else ""
    found = CLEARANCE.search(message or "")
    return (int(line), found.group(1), found.group(2)) if found and line.isdigit() else None


def straightened(text, line):
    """The program with the arc of the G-code block at line (G2 or G3 and
    I, J, K or U) as a line to the same end (G1), so that the blocks and
    what follows them stay; None where that line holds no such arc or the
    next move does not name its motion (it would move as G1)."""
    lines = text.splitlines(True)
    code, sep, comment = lines[line - 1].partition(";")
    if "{" in code or "}" in code or not re.search(r"\bG0*[23]\b", code):
        return None
    for piece in pieces_of(text):
        if piece[0] == "gcode" and piece[2] > line and re.search(r"\b[XYZ]\s*=?\s*[-+.\d]", piece[1].split(";")[0]):
            if not re.search(r"\bG0*[0-3]\b", piece[1].split(";")[0]):
                return None
            break
        if piece[0] == "call" and piece[3] > line and piece[1] in MOVE_CALLS:
            break
    code = re.sub(r"\bG0*[23]\b", "G1", code)
    code = re.sub(r"\b[IJKU]\s*=?\s*[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?", "", code)
    lines[line - 1] = code + sep + comment
    return "".join(lines)


def error_line(r):
    """The line at which a run stopped with an error (exit code 1), or None."""
    if r is None or r["exit"] != 1:
        return None
    where = number_sweep.first_error(r["err"])[0]
    line = where.rsplit(":", 1)[-1] if where else ""
    return int(line) if line.isdigit() else None


def printed_rounding(text):
    """How far the number that zel printed as text may lie from it: half a
    unit of its last significant digit, which is the PRINTED_DIGITS-th or
    a later one (%g drops trailing zeros)."""
    value = abs(float(text))
    if value == 0:
        return 0.0
    digits = len(re.sub(r"^[-+]?0*\.?0*", "", text.lower().partition("e")[0]).replace(".", ""))
    return 0.5 * 10.0 ** (math.floor(math.log10(value)) - max(PRINTED_DIGITS, digits) + 1)


def curve_points(polygon, flatness, depth=0):
    """Points of a plane Bezier curve (its control polygon) whose segments
    lie within flatness of it, and it of them: the polygon is split until
    each of its points lies within flatness of its chord (the segment), so
    that the curve, in their hull, does too, and runs along all of the
    chord."""
    a, b = polygon[0], polygon[-1]
    chord = pe.Segment(a, b, 0.0)
    if depth >= 30 or max(chord.closest(p)[0] for p in polygon[1:-1]) <= flatness:
        return [a, b]
    left, right = pe.split(polygon)
    return curve_points(left, flatness, depth + 1)[:-1] + curve_points(right, flatness, depth + 1)


def clearance_pieces(e, plane, flatness):
    """The record's projection onto the plane as pe.Segment and pe.Arc: a
    line (a point where it runs along the normal) and an arc or helix about
    the normal as they are, a curve and an arc about another axis as
    segments within flatness of it."""
    if e.kind == "axes":
        return []
    if e.curve:
        points = curve_points([plane(p) for p in [e.start] + e.controls + [e.end]], flatness)
        return [pe.Segment(p, q, 0.0) for p, q in zip(points, points[1:])]
    if e.arc and e.angle > 0:
        return pe.planar_pieces(e, plane, flatness) or [pe.Segment(plane(e.start), plane(e.start), 0.0)]
    return [pe.Segment(plane(e.start), plane(e.end), 0.0)]


def segments_apart(a, b):
    """The least distance between two plane segments."""
    den = pe.cross2(a.d, b.d)
    if den != 0:
        w = pe.sub2(b.p, a.p)
        t, s = pe.cross2(w, b.d) / den, pe.cross2(w, a.d) / den
        if 0 <= t <= 1 and 0 <= s <= 1:
            return 0.0
    return min(b.closest(a.p)[0], b.closest(a.q)[0], a.closest(b.p)[0], a.closest(b.q)[0])


def segment_arc_apart(s, arc):
    """The least distance between a plane segment and an arc: where they
    cross, else at an end of either or where the perpendicular from the
    centre meets the segment."""
    best = min([arc.closest(s.p)[0], arc.closest(s.q)[0]] + [s.closest(x)[0] for x, _ in arc.ends()])
    if s.length == 0:
        return best
    ee = s.length ** 2
    foot = ((arc.c[0] - s.p[0]) * s.d[0] + (arc.c[1] - s.p[1]) * s.d[1]) / ee
    across = pe.cross2(s.d, pe.sub2(arc.c, s.p)) / s.length
    ts = [foot]
    if abs(across) <= arc.r:
        half = math.sqrt(arc.r ** 2 - across ** 2) / s.length
        ts += [foot - half, foot + half]
    for t in ts:
        if 0 <= t <= 1:
            best = min(best, arc.closest(s.at(t * s.length))[0])
    return best


def box_apart(a, b):
    return math.hypot(max(0.0, a[0] - b[2], b[0] - a[2]), max(0.0, a[1] - b[3], b[1] - a[3]))


def least_distance(records, contour, enough=0.0):
    """The least distance in the plane between the pieces of records and
    those of contour (clearance_pieces): exact where a segment takes part,
    an arc from an arc sampled (arc_apart). Once it is found no more than
    enough, that distance."""
    best = math.inf
    for piece in sorted(records, key=lambda p: isinstance(p, pe.Arc)):
        # Where it is only asked whether the distance comes down to enough,
        # the contour's pieces whose boxes lie further from the piece's than
        # that are passed.
        candidates = [c for c in contour if box_apart(piece.box, c.box) <= enough] if enough > 0 else contour
        for x, _ in piece.ends():
            best = min([best] + [c.closest(x)[0] for c in candidates])
        near = [c for c in candidates if box_apart(piece.box, c.box) <= best]
        for c in near:
            if isinstance(piece, pe.Segment):
                best = min(best, segments_apart(piece, c) if isinstance(c, pe.Segment) else segment_arc_apart(piece, c))
            elif isinstance(c, pe.Segment):
                best = min(best, segment_arc_apart(c, piece))
        arcs = [c for c in near if isinstance(c, pe.Arc)]
        if isinstance(piece, pe.Arc) and arcs:
            best = min(best, arc_apart(piece, arcs))
        if best <= enough:
            break
    return best


def arc_apart(arc, contour):
    """The least distance of the plane arc from the contour's arcs: at
    samples every CLEARANCE_ARC_STEP at least and its ends, refined by
    golden section search between the samples beside the nearest one."""
    def at(pos):
        x = arc.at(pos)
        return min((c.closest(x)[0] for c in contour), default=math.inf)
    count = max(1, int(math.ceil(abs(arc.sweep) / CLEARANCE_ARC_STEP)))
    step = arc.length / count
    found, k = min((at(k * step), k) for k in range(count + 1))
    lo, hi = max(0.0, (k - 1) * step), min(arc.length, (k + 1) * step)
    g = (math.sqrt(5) - 1) / 2
    for _ in range(60):
        a, b = hi - g * (hi - lo), lo + g * (hi - lo)
        fa, fb = at(a), at(b)
        found = min(found, fa, fb)
        if fa < fb:
            hi = b
        else:
            lo = a
    return found


# Collision elimination finds where a curve crosses another element by
# bisection down to 0.001.
CURVE_STEP = 1e-3


def verify_clearance(case, results):
    """How the nc2l run's stop with the error of a path that comes within
    D of the contour, at line L, holds up against the program run without
    collision elimination (raw_text(), its run "raw"): zel's path at L is
    made of pieces of the offset of L's block and the joins before it,
    which the raw run's records of that block's serial hold whole.
    ("verified", None) where D lies below the tool radius, L is a move of a
    compensated contour (not the move onto it) and those records come
    within D (plus tol, PIECES_MEET and the rounding of D's last digit) of
    the contour (the twin's records of the window's moves), measured in
    the window's plane (raw_run() runs it up to L where it stops beyond L,
    and turns an arc tighter than the tool that it stops with into a line
    where the arc lies two or more moves before L). ("unverifiable", why)
    where it still stops with the error of an arc tighter than the tool at
    L or before; else ("refused", why)."""
    line, radius, distance = clearance_stop(results.get("nc2l"))
    what = "the stop at line %d (tool radius %s, the path within %s of the contour)" % (line, radius, distance)
    if float(distance) >= float(radius):
        return "refused", "%s: the distance does not lie below the tool radius" % what
    twin = results.get("twin")
    programmed = pe.journal_elements(twin["journal"]) if twin and twin["exit"] == 0 else []
    if len(programmed) != case["moves"]:
        return "refused", "%s can not be verified: the twin gives %d records for %d moves" % (
            what, len(programmed), case["moves"])
    # The moves whose elements zel names by the line: its own, and the
    # Bezier moves after it, which carry the source of the G-code block
    # before them.
    at = [(k, w) for k, l in enumerate(case["named"]) if l == line
          for w in case["windows"] if w["kind"] == "trc" and w["first"] <= k <= w["last"]]
    if not at:
        return "refused", "%s: no move of a compensated contour (its moves after the one onto it) lies there" % what
    window = at[0][1]
    raw = results.get("raw")
    steps = " (%s)" % ", ".join(raw["steps"]) if raw and raw.get("steps") else ""
    if raw is None or raw["exit"] != 0:
        where, message = number_sweep.first_error(raw["err"]) if raw and raw["exit"] else (None, None)
        why = "%s can not be verified: the run without collision elimination%s %s" % (
            what, steps, "stopped at %s: %s" % (where, message) if message else "did not end")
        # An arc tighter than the tool at the block or just before it,
        # which the window cut out: the stop is taken unverified.
        stop = error_line(raw)
        return ("unverifiable" if stop is not None and stop <= line and INSIDE_OUT.search(message) else "refused",
                why)
    serials = {programmed[k].serial for k, w in at if w is window}
    serial = min(serials)
    everything = pe.journal_elements(raw["journal"])
    records = [e for e in everything if e.serial in serials]
    if not records:
        return "refused", "%s: the run without collision elimination has no record of its serial %d" % (what, serial)
    contour = programmed[window["first"]:window["last"] + 1]
    scale = program_scale(programmed + everything) or 1.0
    tol = RELATIVE_TOLERANCE * scale + PIECES_MEET + printed_rounding(distance)
    # Where a curve takes part, the path's cut may lie off the raw offsets
    # by the step down to which a curve's crossing is found (README).
    if any(e.curve for e in contour):
        tol += CURVE_STEP
    plane = pe.Plane(window["normal"])
    flatness = CLEARANCE_FLATNESS * RELATIVE_TOLERANCE * scale
    records_pieces = [p for e in records for p in clearance_pieces(e, plane, flatness)]
    contour_pieces = [p for e in contour for p in clearance_pieces(e, plane, flatness)]
    if least_distance(records_pieces, contour_pieces, float(distance) + tol) <= float(distance) + tol:
        return "verified", None
    least = least_distance(records_pieces, contour_pieces)
    return "refused", "%s: the path without collision elimination%s comes no nearer than %.9g there (%d records " \
        "of serial %d; tolerance %.3g)" % (what, steps, least, len(records), serial, tol)


def tighter_arc(model):
    """Whether the model's contour has an arc or helix tighter than the
    tool with the tool on its inside (left of travel where the arc turns
    counter-clockwise), whose offset turns inside out."""
    if model is None:
        return False
    radius = gen_geometry_check.offset_distance(model)
    return any(e[0] in ("arc", "helix", "circle3d") and len(e) > 4 and e[4] == model["left"] and
               math.hypot(e[1][0] - e[3][0], e[1][1] - e[3][1]) < radius * (1 - 1e-9)
               for e in model["elements"])


def backwards_blocks(case):
    """The lines whose offset runs against them in the model of the case
    (gen_geometry_check.backwards()): {the line of its block: its length in
    the plane in machine coordinates}."""
    model = case.get("model")
    if model is None or len(case["windows"]) != 1:
        return {}
    window = case["windows"][0]
    if window["last"] - window["first"] + 1 != len(model["elements"]):
        return {}
    scale = abs(model["map"].determinant()) ** (1 / 3)
    return {case["lines"][window["first"] + k]: length * scale
            for k, length in gen_geometry_check.backwards(model).items()}


def unfollowable_refusal(case, results):
    """The line at which the nc2l run stopped with the error of a piece of
    the contour that the tool can not follow, where the contour has one
    there (by its model): an arc tighter than the tool with the tool
    inside, or a line whose offset runs against it, at that line's block
    and of its length; or with the error of a path that would come within
    the tool radius of the contour, where the contour is drawn and not
    measured (see measurable). Such a run may stop there, as a hole smaller
    than the tool must. None where the run did not stop so or has no such
    piece."""
    r = results.get("nc2l")
    if r is None or r["exit"] != 1 or "Sanitizer" in r["err"] or "runtime error:" in r["err"]:
        return None
    where, message = number_sweep.first_error(r["err"])
    line = where.rsplit(":", 1)[-1] if where else ""
    if not message or not line.isdigit():
        return None
    if INSIDE_OUT.search(message) and tighter_arc(case.get("model")):
        return int(line)
    # The clearance check's stop, where the check can not hold the path
    # against the contour itself (it crosses itself, a passage is narrower
    # than the tool, a curve...): it must hold up against the run without
    # collision elimination (check_refusal).
    model = case.get("model")
    if CLEARANCE.search(message) and model is not None and not model.get("family") and measurable(case) is not None:
        return int(line)
    backwards = BACKWARDS.search(message)
    length = backwards_blocks(case).get(int(line)) if backwards else None
    if length is not None and abs(float(backwards.group(1)) - length) <= 1e-5 * length:
        return int(line)
    return None


def check(case, results):
    findings = Findings()
    comp, html, twin, plain = results.get("nc2l"), results.get("html"), results.get("twin"), results.get("plain")
    allowed = unfollowable_refusal(case, results)
    if allowed is not None:
        check_refusal(findings, case, allowed, results)
        return findings
    refusing = any(re.fullmatch(r"refused at line \d+", note) for note in case["notes"])
    ok = refusing or run_ended(findings, "nc2l", comp)
    if not refusing:
        run_ended(findings, "html", html)
    twin_ok = run_ended(findings, "twin nc2l", twin) if twin is not None else False
    plain_ok = run_ended(findings, "plain nc2l", plain) if plain is not None else False
    refusal = [int(m.group(1)) for m in map(re.compile(r"refused at line (\d+)").fullmatch, case["notes"]) if m]
    if refusal:
        check_refusal(findings, case, refusal[0], results)
        return findings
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
            model = case["model"]
            cut = gen_geometry_check.cut_away(model, case["windows"][0]["limit"]) \
                if model and len(case["windows"]) == 1 else None
            for window in case["windows"]:
                check_window(findings, window, elements, programmed, scale, tol, cut)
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
        if clearance_stop(results.get("nc2l")):
            results["raw"] = raw_run(args, limits, cases_dir, case, clearance_stop(results["nc2l"])[0])
    if case["model"] and "flip" in case["model"]:
        results["plain"] = number_sweep.run_nc2l(args, limits, cases_dir, {"name": case["name"] + "_plain"})
    return results


def raw_run(args, limits, cases_dir, case, line):
    """The run without collision elimination that holds the offsets of the
    block at line (a stopped path's, which never reaches the kernel):
    raw_text() of the program; where that stops beyond the block (a later
    arc tighter than the tool, which the window cut out), of its lines up
    to the block; where it stops with such an arc two or more moves before
    the block (the joins before the block are those of the move before
    it), with that arc as a line to its end (straightened()), as often as
    that comes. The run's "steps" tell what was done, "all_seconds" how long
    the runs took."""
    text, upto, steps, seconds = case["text"], None, [], 0.0
    name = case["name"] + "_raw"
    # The moves zel names by the line (the block's, and the Bezier moves
    # after it): the first of them, and the line the last one ends on.
    moves = [k for k, l in enumerate(case["named"]) if l == line]
    move = moves[0] if moves else -1
    end = case["lines"][moves[-1]] if moves else line
    for attempt in range(case["moves"] + 1):
        with open(os.path.join(cases_dir, name + ".zel"), "w") as f:
            f.write(raw_text(text, upto))
        r = number_sweep.run_nc2l(args, limits, cases_dir, {"name": name})
        seconds += r.get("seconds", 0.0)
        r["steps"], r["all_seconds"] = steps, seconds
        stop = error_line(r)
        if stop is None:
            return r
        if stop > end and upto is None:
            upto = end
            steps.append("its lines up to %d" % end)
        elif stop in case["lines"] and case["lines"].index(stop) <= move - 2 and \
                INSIDE_OUT.search(number_sweep.first_error(r["err"])[1] or "") and straightened(text, stop):
            text = straightened(text, stop)
            steps.append("the arc at line %d as a line" % stop)
        else:
            return r
        name = "%s_raw%d" % (case["name"], attempt + 2)
    return r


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
    parser.add_argument("--timeout", type=float, default=60,
                        help="seconds a run may take (60; %d times as long in a sanitizer build)" %
                        number_sweep.SANITIZER_TIME_SCALE)
    parser.add_argument("--memory", type=int, default=3072, help="megabytes of address space of a run (3072)")
    parser.add_argument("--keep", help="write the programs and run folders here and keep them")
    parser.add_argument("--file", action="append", help="check this program (again for more) instead")
    parser.add_argument("--measure", choices=["offset", "elementwise"],
                        help="measure the --file programs against the contour read from their text")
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
        programs = [(os.path.splitext(os.path.basename(f))[0], open(f).read(),
                     [f] + (["measured", args.measure] if args.measure else []), None) for f in args.file]
    else:
        programs = gen_geometry_check.programs(args.seed, args.count)
    for name, text, notes, model in programs:
        if args.only and not re.search(args.only, name):
            continue
        if model is None and "measured" in notes:
            model = read_model(text, "elementwise" if "elementwise" in notes else "offset")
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
    timed = {}
    # The clearance stops by how they held up, the time of their raw runs and of their checks.
    stops, raw_seconds, stop_seconds = {}, 0.0, 0.0
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        futures = {pool.submit(run_program, args, limits, cases_dir, c): c for c in cases}
        for future in concurrent.futures.as_completed(futures):
            case = futures[future]
            results = future.result()
            runs += len(results)
            timed[case["name"]] = {run: {"seconds": r["seconds"]} for run, r in results.items()
                                   if r and "seconds" in r}
            checked = time.monotonic()
            findings = check(case, results)
            if findings.clearance:
                stops[findings.clearance] = stops.get(findings.clearance, 0) + 1
                stop_seconds += time.monotonic() - checked
                raw_seconds += results["raw"]["all_seconds"] if results.get("raw") else 0.0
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
    print(limits.slowest(timed))
    if stops:
        print("clearance stops: %d verified, %d not verifiable (the run without collision elimination stopped), "
              "%d refused; the runs without collision elimination %.1f s, the checks %.1f s" % (
                  stops.get("verified", 0), stops.get("unverifiable", 0), stops.get("refused", 0), raw_seconds,
                  stop_seconds))
    print("%d programs (seed %d; %d measured against their contour, %d compared turned over), %d runs in %.0f s "
          "with -j %d; %d programs with findings%s" % (
        len(cases), args.seed, measured, turned, runs, time.monotonic() - began, args.j, failing,
        ": " + ", ".join("%s %d" % kv for kv in sorted(counts.items())) if counts else ""))
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
