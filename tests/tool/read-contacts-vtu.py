#!/usr/bin/env python3
"""Reads VTK XML unstructured grids with VTK's own reader and prints what a viewer would get:
the point and cell counts, every cell-data array and every field-data string array, one line
each. Exit status 1 when a file does not read, 3 when VTK's Python module is missing."""
import sys

try:
    import vtk
except ImportError:
    sys.exit(3)


def main(paths):
    status = 0
    for path in paths:
        reader = vtk.vtkXMLUnstructuredGridReader()
        errors = vtk.vtkStringOutputWindow()
        vtk.vtkOutputWindow.SetInstance(errors)
        reader.SetFileName(path)
        reader.Update()
        grid = reader.GetOutput()
        if reader.GetErrorCode() != 0 or "ERROR" in errors.GetOutput():
            print(f"{path}: does not read: {errors.GetOutput().strip()}")
            status = 1
            continue
        print(f"points {grid.GetNumberOfPoints()} cells {grid.GetNumberOfCells()}")
        types = {grid.GetCellType(c) for c in range(grid.GetNumberOfCells())}
        print("cell types", " ".join(str(t) for t in sorted(types)))
        cells = grid.GetCellData()
        for i in range(cells.GetNumberOfArrays()):
            a = cells.GetArray(i)
            values = [int(a.GetTuple1(k)) for k in range(a.GetNumberOfTuples())]
            print(f"cell {a.GetName()}: {' '.join(map(str, values))}")
        fields = grid.GetFieldData()
        for i in range(fields.GetNumberOfArrays()):
            a = fields.GetAbstractArray(i)
            values = [a.GetValue(k) for k in range(a.GetNumberOfValues())]
            print(f"field {a.GetName()}: {'|'.join(values)}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
