#!/usr/bin/env python3
"""Reads a mesh file with meshio, as a script of the ecosystem would, and prints what it finds:
the node count, each cell block's type and size, each physical group's name with its dimension
and tag, and the largest distance of a quadratic tetrahedron's middle node from the middle of
its edge, relative to the edge's length (0 for straight edges; small on curved faces; large
when the node order is wrong).

usage: read-msh.py FILE"""
import sys

import meshio
import numpy

# meshio's order of a quadratic tetrahedron: the middle nodes of 1-2, 2-3, 1-3, 1-4, 2-4, 3-4.
EDGES = [(0, 1), (1, 2), (0, 2), (0, 3), (1, 3), (2, 3)]


def main(path):
    mesh = meshio.read(path)
    print("nodes", len(mesh.points))
    for block in mesh.cells:
        print("cells", block.type, len(block.data))
    for name, (tag, dim) in sorted(mesh.field_data.items(), key=lambda item: (item[1][1], item[1][0])):
        print("group", dim, tag, name)
    worst = 0.0
    for block in mesh.cells:
        if block.type != "tetra10":
            continue
        points = mesh.points[block.data]
        for k, (a, b) in enumerate(EDGES):
            middle = (points[:, a] + points[:, b]) / 2.0
            length = numpy.linalg.norm(points[:, b] - points[:, a], axis=1)
            off = numpy.linalg.norm(points[:, 4 + k] - middle, axis=1) / length
            worst = max(worst, float(off.max()))
    print("middle nodes off by at most %.2f" % worst)


if __name__ == "__main__":
    main(sys.argv[1])
