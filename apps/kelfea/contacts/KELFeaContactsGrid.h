// What kelfea contacts --vtk writes: a VTK XML unstructured grid of the triangles of the surfaces
// in pairs, and beside it a JSON file with the names of the pairs and surfaces that the grid's
// cell data number. The grid holds numbers only: string arrays are refused by some readers of
// the format, and a viewer and a script alike need no more than the numbers in the grid.
#pragma once

#include <string>
#include <vector>

#include "KELFeaSurfacePairSearch.h"

// A surface the search looked at, with the names it is known by.
struct KELFeaContactsSurface {
  std::string part;
  std::string surface;
  KELFeaTriangleMesh mesh;
};

// The place of the names of the grid iGrid: beside it, its ".vtu" replaced by ".names.json"
// (".names.json" added to a name without it). Empty when iGrid is an existing file that is no
// regular file (a device, a FIFO): the grid streams there, and a file beside it would be made
// in /dev or beside a pipe.
std::string KELFeaContactsNamesPath(const std::string& iGrid);

struct KELFeaContactsGridOptions {
  bool wholeSurfaces = false;  // both surfaces of every pair, a surface once per pair
  bool ascii = false;          // the arrays as text rather than base64
};

// Writes the grid to iGrid and then, unless iNames is empty, its names to iNames, each through
// the safe writer: a write that fails leaves that file as it was. The grid goes first, so that
// when it cannot be written the names beside the previous grid stay those of that grid. False
// with the reason in oError.
bool KELFeaSaveContactsGrid(const std::string& iGrid, const std::string& iNames,
                            const std::vector<KELFeaContactsSurface>& iSurfaces,
                            const std::vector<KELFeaSurfacePairFound>& iPairs,
                            const std::vector<KELFeaPairTriangles>& iTriangles,
                            const KELFeaContactsGridOptions& iOptions, std::string& oError);
