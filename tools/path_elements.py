#!/usr/bin/env python3
"""Path elements read from the NC kernel peer's journal and from the path
page of `zel nif=html`, and the geometry that tools/geometry_check.py
checks them with.

A geometry record (a journal line "REC ... type=2") is one element from the
end of the geometry record before it (the first one from the origin) to its
x, y, z:
  sub=1   a line;
  sub=2   a circle and sub=3 a helix: the start turned about the axis
          through cx, cy, cz along the rotation vector tx, ty, tz by the
          vector's length (the unit plane normal times the signed sweep); a
          helix rises by zperrad times the rotation vector as it turns;
  sub=10  a cubic and sub=6 a quintic Bezier curve, its control points cp1..
          in the order of the curve;
  sub=4   the auxiliary axes only: x, y, z is the point where the path is.
The page's vertex array holds the points of every element at the
parameters 0, 1/n, ... (n-1)/n, n being its length times 10 plus 1
truncated, written with six significant digits.
"""

import math
import re

# ---------------------------------------------------------------- vectors


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def mul(a, k):
    return (a[0] * k, a[1] * k, a[2] * k)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def norm(a):
    return math.sqrt(dot(a, a))


def unit(a):
    n = norm(a)
    return mul(a, 1.0 / n) if n > 0 else a


def rotate(p, axis, angle):
    """p turned about the unit axis through the origin by angle (right-handed)."""
    c, s = math.cos(angle), math.sin(angle)
    return add(add(mul(p, c), mul(cross(axis, p), s)), mul(axis, dot(axis, p) * (1.0 - c)))


def bernstein(points, t):
    """The Bezier curve of the control polygon points at t."""
    n = len(points) - 1
    s = 1.0 - t
    out = (0.0, 0.0, 0.0)
    for i, p in enumerate(points):
        out = add(out, mul(p, math.comb(n, i) * t ** i * s ** (n - i)))
    return out


def fmt(p):
    return "(" + ", ".join("%.9g" % v for v in p) + ")"


class Affine:
    """A map of space: p -> rows p + shift (rows a 3x3 matrix by rows)."""

    def __init__(self, rows=((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)), shift=(0.0, 0.0, 0.0)):
        self.rows = tuple(tuple(float(c) for c in r) for r in rows)
        self.shift = tuple(float(c) for c in shift)

    @staticmethod
    def translation(v):
        return Affine(shift=v)

    @staticmethod
    def scaling(s):
        return Affine(((s[0], 0, 0), (0, s[1], 0), (0, 0, s[2])))

    @staticmethod
    def rotation(axis, degrees):
        """The right-handed turn about the unit axis through the origin."""
        columns = [rotate(e, axis, math.radians(degrees)) for e in ((1, 0, 0), (0, 1, 0), (0, 0, 1))]
        return Affine(tuple(tuple(c[i] for c in columns) for i in range(3)))

    def vector(self, v):
        return tuple(dot(r, v) for r in self.rows)

    def __call__(self, p):
        return add(self.vector(p), self.shift)

    def then(self, outer):
        """outer after self."""
        columns = [outer.vector(tuple(r[i] for r in self.rows)) for i in range(3)]
        return Affine(tuple(tuple(c[i] for c in columns) for i in range(3)), outer(self.shift))

    def determinant(self):
        return dot(self.rows[0], cross(self.rows[1], self.rows[2]))

    def inverse(self):
        r = self.rows
        det = self.determinant()
        # The rows of the inverse: the columns of the adjugate over the determinant.
        columns = [mul(cross(r[1], r[2]), 1 / det), mul(cross(r[2], r[0]), 1 / det), mul(cross(r[0], r[1]), 1 / det)]
        rows = tuple(tuple(c[i] for c in columns) for i in range(3))
        inv = Affine(rows)
        return Affine(rows, mul(inv.vector(self.shift), -1.0))


# ---------------------------------------------------------------- journal

RECORD_FIELDS = re.compile(r"(\w+)=(\"(?:[^\"\\]|\\.)*\"|\S+)")
KINDS = {1: "line", 2: "circle", 3: "helix", 4: "axes", 6: "quintic", 10: "cubic"}


class Element:
    """One geometry record as a path element from start to end."""

    def __init__(self, number, fields, start):
        self.number = number  # among the geometry records, from 0
        self.serial = int(fields["serial"])
        self.src = int(fields["src"])
        self.sub = int(fields["sub"])
        self.kind = KINDS.get(self.sub, "sub%d" % self.sub)
        self.start = start
        self.end = point_of(fields, "x", "y", "z")
        self.centre = self.rotation = None
        self.rise = 0.0
        self.controls = []
        if self.kind in ("circle", "helix"):
            self.centre = point_of(fields, "cx", "cy", "cz")
            self.rotation = point_of(fields, "tx", "ty", "tz")
            self.rise = float(fields.get("zperrad", 0.0))
            self.angle = norm(self.rotation)
            self.axis = unit(self.rotation) if self.angle > 0 else (0.0, 0.0, 1.0)
        elif self.kind in ("cubic", "quintic"):
            count = 2 if self.kind == "cubic" else 4
            self.controls = [point_of(fields, "cp%dx" % i, "cp%dy" % i, "cp%dz" % i) for i in range(1, count + 1)]
        self._length = None

    @property
    def arc(self):
        return self.centre is not None

    @property
    def curve(self):
        return bool(self.controls)

    def point(self, t):
        if self.arc:
            turned = rotate(sub(self.start, self.centre), self.axis, self.angle * t)
            return add(add(self.centre, turned), mul(self.rotation, self.rise * t))
        if self.curve:
            return bernstein([self.start] + self.controls + [self.end], t)
        if self.kind == "axes":
            return self.end
        return add(self.start, mul(sub(self.end, self.start), t))

    def length(self):
        """The length as the path page measures it: a curve by 64 chords."""
        if self._length is None:
            if self.arc:
                radius = norm(self.radial(self.start))
                self._length = math.hypot(self.rise * self.angle, radius * self.angle)
            elif self.curve:
                points = [self.point(i / 64) for i in range(65)]
                self._length = sum(norm(sub(b, a)) for a, b in zip(points, points[1:]))
            elif self.kind == "axes":
                self._length = 0.0
            else:
                self._length = norm(sub(self.end, self.start))
        return self._length

    def radial(self, p):
        """The part of p - centre across the axis."""
        d = sub(p, self.centre)
        return sub(d, mul(self.axis, dot(d, self.axis)))

    def extent(self):
        """The coordinates that give the element's magnitude."""
        return [self.start, self.end] + ([self.centre] if self.arc else []) + self.controls

    def text(self):
        if self.arc:
            return "%s #%d serial %d from %s to %s centre %s rotation %s%s" % (
                self.kind, self.number, self.serial, fmt(self.start), fmt(self.end), fmt(self.centre),
                fmt(self.rotation), " zperrad %.9g" % self.rise if self.kind == "helix" else "")
        if self.curve:
            return "%s #%d serial %d from %s to %s controls %s" % (
                self.kind, self.number, self.serial, fmt(self.start), fmt(self.end),
                " ".join(fmt(c) for c in self.controls))
        return "%s #%d serial %d from %s to %s" % (self.kind, self.number, self.serial, fmt(self.start),
                                                  fmt(self.end))

    # Distance of a point in space, for the page: (distance, parameter).
    def distance(self, p, hint=None):
        if self.arc:
            return self._arc_distance(p)
        if self.curve:
            return self._curve_distance(p, hint)
        d = sub(self.end, self.start)
        dd = dot(d, d)
        t = 0.0 if dd == 0 else min(1.0, max(0.0, dot(sub(p, self.start), d) / dd))
        return norm(sub(p, self.point(t))), t

    def _arc_distance(self, p):
        best = min((norm(sub(p, self.point(t))), t) for t in (0.0, 1.0))
        if self.angle == 0:
            return best
        u = self.radial(self.start)
        q = self.radial(p)
        if norm(u) == 0 or norm(q) == 0:
            return best
        v = cross(self.axis, u)
        phi = math.atan2(dot(q, v) / norm(v), dot(q, u) / norm(u)) % (2 * math.pi)
        turn = 0
        while phi + turn * 2 * math.pi <= self.angle and turn < 10000:
            t = (phi + turn * 2 * math.pi) / self.angle
            if self.rise:
                # On a helix the closest point lies off the point's own angle.
                half = math.pi / self.angle
                best = min(best, self._refine(p, max(0.0, t - half), min(1.0, t + half)))
            else:
                best = min(best, (norm(sub(p, self.point(t))), t))
            turn += 1
        return best

    def _refine(self, p, lo, hi):
        """(distance, parameter) of the closest point to p between lo and hi
        by golden section search."""
        g = (math.sqrt(5) - 1) / 2
        a, b = lo + (1 - g) * (hi - lo), lo + g * (hi - lo)
        fa, fb = norm(sub(p, self.point(a))), norm(sub(p, self.point(b)))
        for _ in range(60):
            if fa < fb:
                hi, b, fb = b, a, fa
                a = lo + (1 - g) * (hi - lo)
                fa = norm(sub(p, self.point(a)))
            else:
                lo, a, fa = a, b, fb
                b = lo + g * (hi - lo)
                fb = norm(sub(p, self.point(b)))
        t = (lo + hi) / 2
        return norm(sub(p, self.point(t))), t

    def _curve_distance(self, p, hint):
        samples = self._samples()
        count = len(samples) - 1
        if hint is not None:
            start = min(max(0, int(hint * count) - 4), count - 12)
            window = range(start, start + 13)
        else:
            window = range(count + 1)
        i = min(window, key=lambda k: dot(sub(p, samples[k]), sub(p, samples[k])))
        best = self._refine(p, max(0, i - 1) / count, min(count, i + 1) / count)
        return min(best, (norm(sub(p, self.start)), 0.0), (norm(sub(p, self.end)), 1.0))

    def _samples(self):
        if not hasattr(self, "_sample_points"):
            self._sample_points = [self.point(i / 256) for i in range(257)]
        return self._sample_points


def point_of(fields, *names):
    return tuple(float(fields.get(name, "nan")) for name in names)


def journal_elements(journal):
    """The geometry records of a journal as elements, in order."""
    elements = []
    at = (0.0, 0.0, 0.0)
    for line in journal.splitlines():
        if not line.startswith("REC "):
            continue
        fields = dict(RECORD_FIELDS.findall(line))
        if fields.get("type") != "2":
            continue
        element = Element(len(elements), fields, at)
        elements.append(element)
        at = element.end
    return elements


def page_points(page):
    """The points of the page's vertex array."""
    start = page.find("\tvertices = [\n")
    if start < 0:
        return []
    end = page.find("\t]; /* VERTICES_END */", start)
    numbers = [float(v) for v in page[start + len("\tvertices = [\n"):end].replace(",", " ").split()]
    return list(zip(numbers[0::3], numbers[1::3], numbers[2::3]))


# ---------------------------------------------------------------- the plane


class Plane:
    """Projection onto the plane normal to a direction: u, v, normal form a
    right-handed frame, so that a positive turn about the normal is
    counter-clockwise in (u, v)."""

    def __init__(self, normal):
        self.normal = unit(normal)
        # u along the plane's first axis: x in xy, z in zx, y in yz.
        k = max(range(3), key=lambda i: abs(self.normal[i]))
        axis = [(0.0, 1.0, 0.0), (0.0, 0.0, 1.0), (1.0, 0.0, 0.0)][k]
        self.u = unit(sub(axis, mul(self.normal, dot(axis, self.normal))))
        self.v = cross(self.normal, self.u)

    def __call__(self, p):
        return (dot(p, self.u), dot(p, self.v))


def d2(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


def sub2(a, b):
    return (a[0] - b[0], a[1] - b[1])


def cross2(a, b):
    return a[0] * b[1] - a[1] * b[0]


def add2(a, b):
    return (a[0] + b[0], a[1] + b[1])


def mul2(a, k):
    return (a[0] * k, a[1] * k)


def left_normal(piece, pos):
    """The unit normal left of a plane piece's travel at the position pos."""
    if isinstance(piece, Segment):
        return (-piece.d[1] / piece.length, piece.d[0] / piece.length)
    x = piece.at(pos)
    out = ((piece.c[0] - x[0]) / piece.r, (piece.c[1] - x[1]) / piece.r)
    return out if piece.sweep > 0 else mul2(out, -1.0)


class Segment:
    """A segment of the plane; `ends` tells which of its two ends are an
    element's own (not a point where a curve was cut into segments)."""

    def __init__(self, p, q, pos, ends=(True, True)):
        self.p, self.q, self.pos = p, q, pos
        self.own = ends
        self.d = (q[0] - p[0], q[1] - p[1])
        self.length = math.hypot(*self.d)
        self.box = (min(p[0], q[0]), min(p[1], q[1]), max(p[0], q[0]), max(p[1], q[1]))

    def ends(self):
        return [end for end, own in zip([(self.p, 0.0), (self.q, self.length)], self.own) if own]

    def at(self, pos):
        t = pos / self.length if self.length else 0.0
        return (self.p[0] + t * self.d[0], self.p[1] + t * self.d[1])

    def closest(self, x):
        """(distance, position along) of the point x."""
        dd = self.length ** 2
        along = (x[0] - self.p[0]) * self.d[0] + (x[1] - self.p[1]) * self.d[1]
        t = 0.0 if dd == 0 else min(1.0, max(0.0, along / dd))
        return d2(x, self.at(t * self.length)), t * self.length


class Arc:
    """A circular arc in the plane: centre, radius, start angle and signed
    sweep (counter-clockwise positive)."""

    def __init__(self, c, r, a0, sweep, pos):
        self.c, self.r, self.a0, self.sweep, self.pos = c, r, a0, sweep, pos
        self.length = r * abs(sweep)
        points = [self.at(0.0), self.at(self.length)]
        for k in range(4):
            a = k * math.pi / 2
            if self.offset(a) <= abs(sweep):
                points.append((c[0] + r * math.cos(a), c[1] + r * math.sin(a)))
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        self.box = (min(xs), min(ys), max(xs), max(ys))

    def ends(self):
        return [(self.at(0.0), 0.0), (self.at(self.length), self.length)]

    def at(self, pos):
        a = self.a0 + math.copysign(pos / self.r if self.r else 0.0, self.sweep)
        return (self.c[0] + self.r * math.cos(a), self.c[1] + self.r * math.sin(a))

    def offset(self, angle):
        """The turn from the start to the angle in the sweep's sense, in [0, 2 pi)."""
        delta = (angle - self.a0) if self.sweep >= 0 else (self.a0 - angle)
        return delta % (2 * math.pi)

    def closest(self, x):
        a = math.atan2(x[1] - self.c[1], x[0] - self.c[0])
        delta = self.offset(a)
        if abs(self.sweep) >= 2 * math.pi or delta <= abs(self.sweep):
            return abs(d2(x, self.c) - self.r), delta * self.r
        return min((d2(x, p), pos) for p, pos in self.ends())


def contour_pieces(elements):
    """Plane pieces (Segment, Arc) of a contour in (u, v): elements
    ("line", start, end), ("arc" or "helix", start, end, centre,
    counter-clockwise) and ("circle3d", start, end, centre,
    counter-clockwise, sweep in radians), points (u, v) or (u, v, w). An
    arc whose end is its start is a whole turn. Each piece keeps the heights
    of its element's ends (w0, w1; 0 where the points have none)."""
    out = []
    for e in elements:
        a, b = e[1][:2], e[2][:2]
        if e[0] == "line":
            piece = Segment(a, b, 0.0)
        else:
            c, ccw = e[3][:2], e[4]
            a0, a1 = math.atan2(a[1] - c[1], a[0] - c[0]), math.atan2(b[1] - c[1], b[0] - c[0])
            if e[0] == "circle3d":
                sweep = e[5]
            else:
                sweep = (a1 - a0) % (2 * math.pi) if ccw else -((a0 - a1) % (2 * math.pi))
                sweep = sweep or (2 * math.pi if ccw else -2 * math.pi)
            piece = Arc(c, d2(a, c), a0, sweep, 0.0)
        piece.w0, piece.w1 = (e[1][2], e[2][2]) if len(e[1]) > 2 else (0.0, 0.0)
        out.append(piece)
    return out


def tangent(piece, pos):
    """The unit direction of travel of a plane piece at the position pos."""
    n = left_normal(piece, pos)
    return (n[1], -n[0])


def height_at(piece, pos):
    """The height of a contour piece (contour_pieces) at the position pos,
    rising evenly along it."""
    return piece.w0 + (piece.w1 - piece.w0) * (pos / piece.length if piece.length else 0.0)


def piece_distance(a, b, samples=32):
    """About the least distance between two plane pieces: from points along
    each to the other."""
    return min(other.closest(one.at(one.length * i / samples))[0]
               for one, other in ((a, b), (b, a)) for i in range(samples + 1))


def narrow_passage(pieces, width, apart, closed, exempt=()):
    """The first pair of pieces (i, j) at least `apart` pieces apart along
    the contour (either way round a closed one), not both within one of
    the index ranges exempt (first, last), that come within width of each
    other, or None."""
    n = len(pieces)
    for i in range(n):
        for j in range(i + apart, n):
            if closed and n - (j - i) < apart or any(lo <= i and j <= hi for lo, hi in exempt):
                continue
            if piece_distance(pieces[i], pieces[j]) < width:
                return i, j
    return None


def planar_pieces(element, plane, flatness):
    """The element's projection as segments and arcs, positions counted
    from its start; curves, and arcs about another axis, as segments within
    flatness of them."""
    if element.kind == "axes":
        return []
    if element.arc and element.angle > 0 and abs(abs(dot(element.axis, plane.normal)) - 1) < 1e-9:
        c = plane(element.centre)
        s = plane(element.start)
        r = d2(s, c)
        if r == 0:
            return []
        sweep = element.angle * (1 if dot(element.axis, plane.normal) > 0 else -1)
        return [Arc(c, r, math.atan2(s[1] - c[1], s[0] - c[0]), sweep, 0.0)]
    if element.arc and element.angle > 0:
        radius = norm(element.radial(element.start))
        step = 2 * math.acos(max(-1.0, 1 - flatness / radius)) if radius > flatness else math.pi / 2
        count = min(20000, max(8, int(math.ceil(element.angle / step))))
        points = [plane(element.point(i / count)) for i in range(count + 1)]
    elif element.curve:
        points = flatten([plane(p) for p in [element.start] + element.controls + [element.end]], flatness)
    else:
        points = [plane(element.start), plane(element.end)]
    # Only a curve's own ends can touch: a point where it was cut into
    # segments lies up to flatness off it, which along a tangent would look
    # like a touch far from where the two meet.
    pieces, pos = [], 0.0
    for k, (p, q) in enumerate(zip(points, points[1:])):
        piece = Segment(p, q, pos, (k == 0, k == len(points) - 2))
        if piece.length > 0:
            pieces.append(piece)
            pos += piece.length
    return pieces


def flatten(polygon, flatness, depth=0):
    """The points of a plane Bezier curve within flatness of it (its
    control polygon split until it lies within flatness of its chord)."""
    a, b = polygon[0], polygon[-1]
    chord = (b[0] - a[0], b[1] - a[1])
    length = math.hypot(*chord)
    if length > 0:
        far = max(abs(cross2(chord, (p[0] - a[0], p[1] - a[1]))) / length for p in polygon[1:-1])
    else:
        far = max(d2(p, a) for p in polygon)
    if far <= flatness or depth >= 24:
        return [a, b]
    left, right = split(polygon)
    return flatten(left, flatness, depth + 1)[:-1] + flatten(right, flatness, depth + 1)


def split(polygon):
    rows = [polygon]
    while len(rows[-1]) > 1:
        row = rows[-1]
        rows.append([((p[0] + q[0]) / 2, (p[1] + q[1]) / 2) for p, q in zip(row, row[1:])])
    return [r[0] for r in rows], [r[-1] for r in reversed(rows)]


# ---------------------------------------------------------------- contacts


def contacts(a, b, tol):
    """Where the plane pieces a and b meet or come within tol of each other:
    a list of (position along a, position along b, point, crossing), a
    crossing being a point where they pass through each other rather than
    touch."""
    out = []
    for x, pos in a.ends():
        dist, along = b.closest(x)
        if dist <= tol:
            out.append((pos, along, x, False))
    for x, pos in b.ends():
        dist, along = a.closest(x)
        if dist <= tol:
            out.append((along, pos, x, False))
    if isinstance(a, Segment) and isinstance(b, Segment):
        out += segment_crossings(a, b, tol)
    elif isinstance(a, Arc) and isinstance(b, Arc):
        out += arc_crossings(a, b, tol)
    elif isinstance(a, Segment):
        out += line_arc_crossings(a, b, tol, False)
    else:
        out += line_arc_crossings(b, a, tol, True)
    return out


def segment_crossings(a, b, tol):
    den = cross2(a.d, b.d)
    if abs(den) <= 1e-12 * a.length * b.length:
        return []  # parallel: an overlap holds an end of one on the other
    w = (b.p[0] - a.p[0], b.p[1] - a.p[1])
    t, s = cross2(w, b.d) / den, cross2(w, a.d) / den
    if -tol <= t * a.length <= a.length + tol and -tol <= s * b.length <= b.length + tol:
        return [(t * a.length, s * b.length, a.at(t * a.length), True)]
    return []


def on_arc(arc, x, tol):
    dist, along = arc.closest(x)
    return along if dist <= tol else None


def line_arc_crossings(line, arc, tol, swapped):
    out = []
    e = line.d
    ee = line.length ** 2
    if ee == 0:
        return out
    w = cross2(e, (arc.c[0] - line.p[0], arc.c[1] - line.p[1])) / line.length  # signed distance of the centre
    t_foot = ((arc.c[0] - line.p[0]) * e[0] + (arc.c[1] - line.p[1]) * e[1]) / ee
    if abs(w) > arc.r + tol:
        return out
    if abs(w) >= arc.r - tol:
        half = [(0.0, False)]
    else:
        h = math.sqrt(arc.r ** 2 - w ** 2) / line.length
        half = [(h, True), (-h, True)]
    for dt, crossing in half:
        t = t_foot + dt
        if not -tol <= t * line.length <= line.length + tol:
            continue
        x = line.at(t * line.length)
        along = on_arc(arc, x, tol)
        if along is not None:
            out.append((along, t * line.length, x, crossing) if swapped else (t * line.length, along, x, crossing))
    return out


def arc_crossings(a, b, tol):
    d = d2(a.c, b.c)
    if d <= tol:
        return []  # concentric: an overlap holds an end of one on the other
    u = ((b.c[0] - a.c[0]) / d, (b.c[1] - a.c[1]) / d)
    if abs(d - (a.r + b.r)) <= tol:
        points = [((a.c[0] + u[0] * a.r, a.c[1] + u[1] * a.r), False)]
    elif abs(d - abs(a.r - b.r)) <= tol:
        k = a.r if a.r >= b.r else -a.r
        points = [((a.c[0] + u[0] * k, a.c[1] + u[1] * k), False)]
    elif abs(a.r - b.r) < d < a.r + b.r:
        g = (d * d + a.r * a.r - b.r * b.r) / (2 * d)
        h = math.sqrt(max(0.0, a.r * a.r - g * g))
        foot = (a.c[0] + g * u[0], a.c[1] + g * u[1])
        points = [((foot[0] - h * u[1], foot[1] + h * u[0]), True), ((foot[0] + h * u[1], foot[1] - h * u[0]), True)]
    else:
        return []
    out = []
    for x, crossing in points:
        pa, pb = on_arc(a, x, tol), on_arc(b, x, tol)
        if pa is not None and pb is not None:
            out.append((pa, pb, x, crossing))
    return out


class Pieces:
    """An element's plane pieces with a tree of bounding boxes, for
    finding where two elements meet."""

    def __init__(self, pieces):
        self.pieces = pieces
        self.length = sum(p.length for p in pieces)
        self.boxes = {}
        if pieces:
            self._box(0, len(pieces))

    def _box(self, lo, hi):
        if hi - lo == 1:
            box = self.pieces[lo].box
        else:
            mid = (lo + hi) // 2
            l, r = self._box(lo, mid), self._box(mid, hi)
            box = (min(l[0], r[0]), min(l[1], r[1]), max(l[2], r[2]), max(l[3], r[3]))
        self.boxes[(lo, hi)] = box
        return box


def meetings(a, b, tol):
    """Where the elements' pieces a and b (Pieces) meet: (position along a,
    position along b, point, crossing), positions from each element's
    start."""
    out = []
    if a.pieces and b.pieces:
        _meet(a, (0, len(a.pieces)), b, (0, len(b.pieces)), tol, out)
    return out


def _meet(a, ra, b, rb, tol, out):
    ba, bb = a.boxes[ra], b.boxes[rb]
    if ba[0] > bb[2] + tol or bb[0] > ba[2] + tol or ba[1] > bb[3] + tol or bb[1] > ba[3] + tol:
        return
    na, nb = ra[1] - ra[0], rb[1] - rb[0]
    if na == 1 and nb == 1:
        pa, pb = a.pieces[ra[0]], b.pieces[rb[0]]
        for sa, sb, x, crossing in contacts(pa, pb, tol):
            out.append((pa.pos + sa, pb.pos + sb, x, crossing))
    elif na >= nb:
        mid = (ra[0] + ra[1]) // 2
        _meet(a, (ra[0], mid), b, rb, tol, out)
        _meet(a, (mid, ra[1]), b, rb, tol, out)
    else:
        mid = (rb[0] + rb[1]) // 2
        _meet(a, ra, b, (rb[0], mid), tol, out)
        _meet(a, ra, b, (mid, rb[1]), tol, out)


def loop_width(path, starts, begin, end):
    """The mean width of the loop that the path (Pieces of its elements,
    starting at the positions starts) runs from position begin to position
    end: the area it encloses (closed by a straight line back) over its
    length. A loop of two stretches that lie on each other, such as a curve
    and a tangent arc leaving the same point, has none."""
    points = []
    for element, first in zip(path, starts):
        if first > end or first + element.length < begin:
            continue
        for piece in element.pieces:
            lo, hi = max(begin - first - piece.pos, 0.0), min(end - first - piece.pos, piece.length)
            if lo > hi:
                continue
            steps = 1 if isinstance(piece, Segment) else max(1, int(math.ceil((hi - lo) / piece.r / 0.05)))
            points += [piece.at(lo + (hi - lo) * i / steps) for i in range(steps + 1)]
    if len(points) < 3 or end <= begin:
        return 0.0
    area = sum(cross2(p, q) for p, q in zip(points, points[1:] + points[:1])) / 2
    return abs(area) / (end - begin)



# ---------------------------------------------------------------- what the tool can not follow

# Corners that turn by a smaller sine go straight on.
STRAIGHT_SINE = 1e-9


def corner_turn(before, after, side):
    """The sine of the turn at the corner where the plane piece before ends
    and the piece after starts, positive towards the tool's side (+1 left):
    an inner corner; None where either piece has no direction (no length,
    or none in the plane)."""
    if before is None or after is None or not before.length or not after.length:
        return None
    return side * cross2(tangent(before, before.length), tangent(after, 0.0))


def offset_meeting(p, t, corner_at, piece, after, radius, side):
    """Where the line p + w t (t of unit length) meets the offset of its
    neighbour piece (after it where after, else before it; the tool radius
    to side, +1 left): w, the meeting nearest to corner_at; None where they
    do not meet or the meeting lies beyond the neighbour's own extent (it
    does not reach there)."""
    if isinstance(piece, Segment):
        u = (piece.d[0] / piece.length, piece.d[1] / piece.length)
        q = add2(piece.p if after else piece.q, mul2((-u[1], u[0]), side * radius))
        det = cross2(u, t)
        if abs(det) <= STRAIGHT_SINE:
            return None
        along = cross2(t, sub2(q, p)) / det  # from the corner's offset along the neighbour
        return cross2(u, sub2(q, p)) / det if (along if after else -along) <= piece.length else None
    r = piece.r - radius if (piece.sweep > 0) == (side > 0) else piece.r + radius
    if r <= 0:
        return None
    m = sub2(p, piece.c)
    b = m[0] * t[0] + m[1] * t[1]
    disc = b * b - (m[0] * m[0] + m[1] * m[1] - r * r)
    if disc < 0:
        return None
    w = min((-b - math.sqrt(disc), -b + math.sqrt(disc)), key=lambda x: abs(x - corner_at))
    x = add2(p, mul2(t, w))
    turn = piece.offset(math.atan2(x[1] - piece.c[1], x[0] - piece.c[0]))
    return w if turn <= abs(piece.sweep) + 1e-9 or turn >= 2 * math.pi - 1e-9 else None


def backwards_lines(pieces, radius, side, closed):
    """The indices of the lines among the contour's plane pieces (None for
    an element that has no piece in the plane) whose offset runs against
    them: the line's offset, cut at its start where it meets the offset of
    the piece before at an inner corner and at its end where it meets the
    offset of the piece after at one, ends before it starts (beyond 1e-9 of
    the line's length plus the radius; a slot exactly as wide as the tool
    has its cuts meet). A closed contour runs on from its last piece to its
    first; entered in the middle of a side (the last piece and the first on
    one line, the same way), the two pieces are that one side. Where it is
    entered and left (its first and last pieces, or that side) a line counts
    only where both its corners cut it. {index: the line's length}, that of
    the side for its two pieces."""
    n = len(pieces)
    around = closed and n >= 3

    def neighbour(c, step):
        k = c + step
        if 0 <= k < n:
            return pieces[k]
        return pieces[k % n] if around else None

    def runs_back(line, before, after, both):
        length = line.length
        t = (line.d[0] / length, line.d[1] / length)
        start = add2(line.p, mul2((-t[1], t[0]), side * radius))
        lo, hi = 0.0, length
        if before is not None and (corner_turn(before, line, side) or 0.0) > STRAIGHT_SINE:
            w = offset_meeting(start, t, 0.0, before, False, radius, side)
            lo = w if w is not None and w > 0 else lo
        if after is not None and (corner_turn(line, after, side) or 0.0) > STRAIGHT_SINE:
            w = offset_meeting(start, t, length, after, True, radius, side)
            hi = w if w is not None and w < length else hi
        if both and not (lo > 0 and hi < length):
            return False
        return hi < lo - 1e-9 * (length + radius)

    first, last = (pieces[0], pieces[-1]) if n else (None, None)
    split = around and isinstance(first, Segment) and isinstance(last, Segment) and first.length and \
        last.length and abs(cross2(last.d, first.d)) <= STRAIGHT_SINE * last.length * first.length and \
        dot2(last.d, first.d) > 0
    out = {}
    for c, line in enumerate(pieces):
        if not isinstance(line, Segment) or not line.length:
            continue
        entry = closed and c in (0, n - 1)
        if split and entry:
            line = Segment(last.p, first.q, 0.0)
            back = runs_back(line, pieces[n - 2], pieces[1], True)
        else:
            back = runs_back(line, neighbour(c, -1), neighbour(c, 1), entry)
        if back:
            out[c] = line.length
    return out


def pinches(pieces, side, tol):
    """The points where the contour (plane pieces, None for an element that
    has none in the plane) touches itself: two corners within tol of each
    other that both turn away from the tool's side (+1 left), whose rays
    from the point lie on the tool's side of the first's (the contour
    touches itself there, it does not cross). [(v1, v2)]: the indices of the pieces that start at
    the first and the second corner; the pieces from v1 to v2 - 1 form the
    lobe between the visits."""
    corners = []
    for v in range(1, len(pieces)):
        turn = corner_turn(pieces[v - 1], pieces[v], side)
        if turn is not None and turn < -STRAIGHT_SINE:
            back = mul2(tangent(pieces[v - 1], pieces[v - 1].length), -1.0)
            corners.append((pieces[v].at(0.0), back, tangent(pieces[v], 0.0), v))

    def about(corner, ray):
        # Where the ray lies about the corner: within the turn from its
        # ray on to its ray back counter-clockwise (1: on the tool's side
        # where that is the left), beyond it (-1), on one of them (0).
        span = math.atan2(cross2(corner[2], corner[1]), dot2(corner[2], corner[1])) % (2 * math.pi)
        at = math.atan2(cross2(corner[2], ray), dot2(corner[2], ray)) % (2 * math.pi)
        if at <= 1e-9 or abs(at - span) <= 1e-9 or at >= 2 * math.pi - 1e-9:
            return 0
        return 1 if at < span else -1
    out = []
    for i, first in enumerate(corners):
        for second in corners[i + 1:]:
            # The second visit lies on the tool's side of the first (on its
            # rays at most one of its own): the contour touches itself.
            sides = side * about(first, second[1]), side * about(first, second[2])
            if d2(first[0], second[0]) <= tol and min(sides) >= 0 and sum(sides) > 0:
                out.append((first[3], second[3]))
    return out


def dot2(a, b):
    return a[0] * b[0] + a[1] * b[1]
