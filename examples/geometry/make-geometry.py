#!/usr/bin/env python3
"""Writes the geometry of examples/bolted-joint.json: two plates clamped by an M12 bolt with nut.

Model units are metres; the sizes below are in millimetres. The plates are 100 x 60 x 10 and lie
on each other; the bolt's head and nut sit on them. The upper plate's hole (radius 6.5) leaves 0.5
around the shank (radius 6), inside the contact clearance of 1 (0.001 m); the lower plate's hole
(radius 7.1) leaves 1.1, just outside it. The lower plate's clamped end meets the upper plate's
bottom face at an edge, at right angles.

Run from this folder: python3 make-geometry.py
"""
import math

N = 24  # segments around the bolt axis
SHANK, UPPER_HOLE, LOWER_HOLE, HEAD = 0.006, 0.0065, 0.0071, 0.009
X, Y = 0.05, 0.03


class Obj:
    def __init__(self, title):
        self.lines = ["# " + title]
        self.vertices = {}  # written form -> 1-based index; corners are shared

    def group(self, name):
        self.lines.append("g " + name)

    def triangle(self, a, b, c, normal):
        # Corner order counter-clockwise seen from outside: the outward normal is `normal`.
        u = [b[k] - a[k] for k in range(3)]
        v = [c[k] - a[k] for k in range(3)]
        n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
        if sum(n[k] * normal[k] for k in range(3)) < 0:
            b, c = c, b
        self.lines.append("f %d %d %d" % tuple(self.vertex(p) for p in (a, b, c)))

    def vertex(self, p):
        text = "v %.9g %.9g %.9g" % tuple(0.0 if abs(x) < 1e-15 else x for x in p)
        if text not in self.vertices:
            self.vertices[text] = len(self.vertices) + 1
            self.lines.append(text)
        return self.vertices[text]

    def write(self, path):
        with open(path, "w") as out:
            out.write("\n".join(self.lines) + "\n")


def angle(i):
    return 2.0 * math.pi * i / N


def on_circle(r, i, z):
    return (r * math.cos(angle(i)), r * math.sin(angle(i)), z)


def on_rectangle(i, z):
    """Where the ray from the axis at angle i meets the plate's outline."""
    c, s = math.cos(angle(i)), math.sin(angle(i))
    t = min(X / abs(c) if abs(c) > 1e-12 else math.inf, Y / abs(s) if abs(s) > 1e-12 else math.inf)
    return (t * c, t * s, z)


CORNERS = [(X, Y), (-X, Y), (-X, -Y), (X, -Y)]


def plate_face(obj, hole, z, up):
    """A plate's face around a hole, facing up (+z) or down."""
    normal = (0, 0, 1 if up else -1)
    for i in range(N):
        a0, a1 = angle(i), angle(i + 1)
        h0, h1 = on_circle(hole, i, z), on_circle(hole, i + 1, z)
        r0, r1 = on_rectangle(i, z), on_rectangle(i + 1, z)
        ring = [r0]
        for cx, cy in CORNERS:
            c = math.atan2(cy, cx) % (2 * math.pi)
            if a0 < c < a1:
                ring.append((cx, cy, z))
        ring.append(r1)
        for k in range(len(ring) - 1):
            obj.triangle(h0, ring[k], ring[k + 1], normal)
        obj.triangle(h0, r1, h1, normal)


def cylinder(obj, r, z0, z1, outward):
    for i in range(N):
        a, b = on_circle(r, i, z0), on_circle(r, i + 1, z0)
        c, d = on_circle(r, i + 1, z1), on_circle(r, i, z1)
        mid = angle(i + 0.5)
        sign = 1 if outward else -1
        normal = (sign * math.cos(mid), sign * math.sin(mid), 0)
        obj.triangle(a, b, c, normal)
        obj.triangle(a, c, d, normal)


def ring(obj, inner, outer, z, up):
    normal = (0, 0, 1 if up else -1)
    for i in range(N):
        a, b = on_circle(inner, i, z), on_circle(inner, i + 1, z)
        c, d = on_circle(outer, i + 1, z), on_circle(outer, i, z)
        obj.triangle(a, b, c, normal)
        obj.triangle(a, c, d, normal)


def plate(title, hole, z0, z1, clamped):
    obj = Obj(title)
    obj.group("Top face")
    plate_face(obj, hole, z1, True)
    obj.group("Bottom face")
    plate_face(obj, hole, z0, False)
    obj.group("Bolt hole")
    cylinder(obj, hole, z0, z1, False)
    if clamped:
        obj.group("Clamped end")
        a, b, c, d = (-X, -Y, z0), (-X, Y, z0), (-X, Y, z1), (-X, -Y, z1)
        obj.triangle(a, b, c, (-1, 0, 0))
        obj.triangle(a, c, d, (-1, 0, 0))
    return obj


plate("Upper plate of the bolted joint", UPPER_HOLE, 0.01, 0.02, False).write("upper-plate.obj")
plate("Lower plate of the bolted joint", LOWER_HOLE, 0.0, 0.01, True).write("lower-plate.obj")
bolt = Obj("M12 bolt with nut: the faces that meet the plates")
bolt.group("Head underside")
ring(bolt, SHANK, HEAD, 0.02, False)
bolt.group("Shank")
cylinder(bolt, SHANK, 0.0, 0.01, True)
cylinder(bolt, SHANK, 0.01, 0.02, True)
bolt.group("Nut face")
ring(bolt, SHANK, HEAD, 0.0, True)
bolt.write("bolt.obj")
