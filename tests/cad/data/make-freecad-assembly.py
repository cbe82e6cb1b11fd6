# Writes the bolted joint of CadForeignFileTest.cpp as STEP files from another CAD program than
# ours: FreeCAD 0.20.2 (Debian 12's freecad package), headless, offline:
#
#   freecadcmd tests/cad/data/make-freecad-assembly.py
#
# The files go beside this script: freecad-bolted-joint-ap214-mm.step (AP214, millimetres) and
# freecad-bolted-joint-ap242-in.step (AP242, inches). FreeCAD takes the STEP schema from its
# preferences only when its Part module loads, so each file is written by a run of its own: the
# script starts freecadcmd once per file, with the file's settings in KELFEA_FREECAD_EXPORT.
#
# Lengths are millimetres. Two plates 100 x 40 x 10 mm, the lower one at z 0..10 and the upper
# one on it, each with hole 1 (13 mm) at x 30 and hole 2 (15 mm) at x 70, both at y 20. A bolt
# (shank 12 mm x 32 mm, head 18 mm x 8 mm) in each hole, its head on the upper plate (z 20), and
# a hexagon nut (18 mm across the flats, 10 mm thick, bore 12 mm) on the lower plate (z -10..0)
# holding it, the second nut turned by 30 degrees. The shank in hole 1 is 0.5 mm from the walls,
# the one in hole 2 1.5 mm. Both bolts and both nuts are links to one bolt and one nut, so the
# file holds each as one product placed twice.
import math
import os
import subprocess
import sys

import FreeCAD as App
from FreeCAD import Placement, Rotation, Vector

HERE = os.path.dirname(os.path.abspath(__file__))
FILES = (
    ("freecad-bolted-joint-ap214-mm.step", "AP214IS", "MM"),
    ("freecad-bolted-joint-ap242-in.step", "AP242DIS", "INCH"),
)


def plate(z):
    shape = Part.makeBox(100, 40, 10, Vector(0, 0, z))
    for x, diameter in ((30, 13), (70, 15)):
        shape = shape.cut(Part.makeCylinder(diameter / 2, 10, Vector(x, 20, z)))
    return shape


def bolt():
    shank = Part.makeCylinder(6, 32, Vector(0, 0, -32))
    head = Part.makeCylinder(9, 8, Vector(0, 0, 0))
    return shank.fuse(head).removeSplitter()


def nut():
    corner = 9 / math.cos(math.radians(30))
    points = [Vector(corner * math.cos(math.radians(60 * k)),
                     corner * math.sin(math.radians(60 * k)), -10) for k in range(7)]
    prism = Part.Face(Part.makePolygon(points)).extrude(Vector(0, 0, 10))
    return prism.cut(Part.makeCylinder(6, 10, Vector(0, 0, -10)))


def build():
    doc = App.newDocument("BoltedJoint")
    # The shapes the links place; they are left out of the assembly itself.
    sources = {}
    for label, shape in (("Bolt", bolt()), ("Nut", nut())):
        feature = doc.addObject("Part::Feature", label)
        feature.Label = label
        feature.Shape = shape
        sources[label] = feature

    assembly = doc.addObject("App::Part", "BoltedJoint")
    assembly.Label = "Bolted joint"
    for name, label, z in (("LowerPlate", "Lower plate", 0), ("UpperPlate", "Upper plate", 10)):
        feature = doc.addObject("Part::Feature", name)
        feature.Label = label
        feature.Shape = plate(z)
        assembly.addObject(feature)
    for k, (x, turn) in enumerate(((30, 0), (70, 30)), start=1):
        for label, z, angle in (("Bolt", 20, 0), ("Nut", 0, turn)):
            link = doc.addObject("App::Link", "%s%d" % (label, k))
            link.setLink(sources[label])
            link.Label = "%s %d" % (label, k)
            link.Placement = Placement(Vector(x, 20, z), Rotation(Vector(0, 0, 1), angle))
            assembly.addObject(link)
    doc.recompute()
    return doc, assembly


def export(name, unit):
    Part.exportUnits(unit)
    doc, assembly = build()
    # The faces in the order the file writes them, which the test's "Face N" names count.
    for feature in doc.Objects:
        if feature.TypeId == "Part::Feature":
            print("%s: %d faces" % (feature.Label, len(feature.Shape.Faces)))
            for k, face in enumerate(feature.Shape.Faces, start=1):
                print("  Face %d: %s at %s" % (k, face.Surface.__class__.__name__,
                                              face.CenterOfMass))
    path = os.path.join(HERE, name)
    Import.export([assembly], path)
    print("written:", path, os.path.getsize(path), "bytes")


wanted = os.environ.get("KELFEA_FREECAD_EXPORT")
if wanted:
    name, schema, unit = wanted.split(",")
    # Part reads the schema from the preferences once, as it loads; the user's own setting is
    # put back afterwards, since FreeCAD keeps its preferences on disk.
    preferences = App.ParamGet("User parameter:BaseApp/Preferences/Mod/Part/STEP")
    before = preferences.GetString("Scheme")
    preferences.SetString("Scheme", schema)
    import Import
    import Part

    try:
        export(name, unit)
    finally:
        if before:
            preferences.SetString("Scheme", before)
        else:
            preferences.RemString("Scheme")
else:
    for settings in FILES:
        env = dict(os.environ, KELFEA_FREECAD_EXPORT=",".join(settings))
        subprocess.run([sys.executable, os.path.abspath(__file__)], env=env, check=True)
