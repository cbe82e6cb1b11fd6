#!/usr/bin/env python3
"""Reads VTK XML unstructured grids as other programs do and prints what they get: the point
and cell counts, the cell types, every cell-data array and every field-data array, one line
each, in one form whichever reader read them.

usage: read-contacts-vtu.py vtk|meshio FILE...

vtk reads with VTK's own reader (what a viewer gets), meshio with meshio (what a script gets).
Exit status 1 when a file does not read, 3 when the reader's Python module is missing."""
import sys


def read_vtk(path):
    import vtk

    reader = vtk.vtkXMLUnstructuredGridReader()
    errors = vtk.vtkStringOutputWindow()
    vtk.vtkOutputWindow.SetInstance(errors)
    reader.SetFileName(path)
    reader.Update()
    grid = reader.GetOutput()
    if reader.GetErrorCode() != 0 or "ERROR" in errors.GetOutput():
        raise RuntimeError(errors.GetOutput().strip())
    lines = [f"points {grid.GetNumberOfPoints()} cells {grid.GetNumberOfCells()}"]
    types = {grid.GetCellType(c) for c in range(grid.GetNumberOfCells())}
    lines.append("cell types " + " ".join(str(t) for t in sorted(types)))
    cells = grid.GetCellData()
    for i in range(cells.GetNumberOfArrays()):
        a = cells.GetArray(i)
        values = [int(a.GetTuple1(k)) for k in range(a.GetNumberOfTuples())]
        lines.append(f"cell {a.GetName()}: {' '.join(map(str, values))}")
    fields = grid.GetFieldData()
    for i in range(fields.GetNumberOfArrays()):
        a = fields.GetAbstractArray(i)
        values = [str(a.GetVariantValue(k)) for k in range(a.GetNumberOfValues())]
        lines.append(f"field {a.GetName()}: {'|'.join(values)}")
    return lines


def read_meshio(path):
    # The format's own reader: meshio.read would print why a file does not read and exit.
    from meshio import vtu
    from meshio._vtk_common import meshio_to_vtk_type

    mesh = vtu.read(path)
    count = sum(len(block.data) for block in mesh.cells)
    lines = [f"points {len(mesh.points)} cells {count}"]
    types = {meshio_to_vtk_type[block.type] for block in mesh.cells if len(block.data)}
    lines.append("cell types " + " ".join(str(t) for t in sorted(types)))
    for name, blocks in mesh.cell_data.items():
        values = [int(v) for block in blocks for v in block.ravel()]
        lines.append(f"cell {name}: {' '.join(map(str, values))}")
    for name, values in mesh.field_data.items():
        lines.append(f"field {name}: {'|'.join(str(v) for v in values.ravel())}")
    return lines


def main(argv):
    if len(argv) < 2 or argv[0] not in ("vtk", "meshio"):
        print(__doc__.strip().splitlines()[3])
        return 2
    read = read_vtk if argv[0] == "vtk" else read_meshio
    try:
        __import__(argv[0])
    except ImportError:
        return 3
    status = 0
    for path in argv[1:]:
        try:
            lines = read(path)
        except Exception as error:  # each reader refuses in its own way
            print(f"{path}: does not read: {type(error).__name__}: {str(error).strip()}")
            status = 1
            continue
        print("\n".join(lines))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
