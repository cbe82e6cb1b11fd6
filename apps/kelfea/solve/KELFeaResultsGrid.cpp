/*
 * Turns the solver's results for one step into a VTK XML unstructured grid. The arrays are first
 * built in memory: the elements with a VTK type become cells, then the step's fields are laid out
 * in the order of the file's nodes. VTK matches entries by position, so point arrays must follow
 * that node order and the cell arrays must grow together. Only after that is the output opened,
 * the arrays written section by section, and the file committed.
 */
#include "KELFeaResultsGrid.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "KELFeaFileOutput.h"
#include "KELFeaVtkXml.h"

namespace {
// The VTK cell type of an element type of the results file (0: none). The solver's node order of
// each is VTK's.
int VtkCellType(int iType) {
  // The leading 0 lets the element type serve as the index. Type 3 gives 10, VTK's tetrahedron;
  // types 0 and 13 are out of range and give 0, and the caller then leaves the element out.
  static const int kTypes[] = {0, 12, 13, 10, 25, 26, 24, 5, 22, 9, 23, 3, 21};
  return iType >= 1 && iType <= 12 ? kTypes[iType] : 0;
}

// A field at the points, in the order of the file's nodes; false when the step did not write it.
bool PointField(const KELFeaCcxFrd& iFrd, const KELFeaCcxFrd::Field* iField, int iComponents,
                KELFeaVtkArray& oArray) {
  // A field may have more components than asked for, and the surplus is dropped; one with fewer is
  // refused.
  if (iField == nullptr || iField->components < iComponents)
    return false;
  oArray.components = iComponents;
  // Every point starts at zero, so a node the field does not mention shows 0. Source and target
  // have different strides: with 4 components in the file and 3 wanted, entry 2 is read from
  // values 8 to 10, and for point 5 it lands in 15 to 17.
  oArray.values.assign(iFrd.nodeIds.size() * static_cast<size_t>(iComponents), 0.0);
  const size_t n = static_cast<size_t>(iField->components);
  for (size_t k = 0; k < iField->nodes.size(); ++k) {
    const int64_t index = iFrd.NodeIndex(iField->nodes[k]);
    if (index < 0)
      continue;
    for (int c = 0; c < iComponents; ++c)
      oArray.values[static_cast<size_t>(index) * iComponents + c] = iField->values[k * n + c];
  }
  return true;
}
// The part of element iElement, from 1 in the deck's order of parts; 0 for none.
int PartOf(const std::vector<std::pair<int64_t, size_t>>& iParts, const KELFeaDeck& iDeck,
           int64_t iElement) {
  // Pairing the element with the largest index makes a part that starts exactly at it sort before
  // the search key. With parts starting at 1 and 11, element 11 finds the second and element 10
  // the first. The list must be sorted.
  auto it = std::upper_bound(iParts.begin(), iParts.end(),
                             std::make_pair(iElement, std::numeric_limits<size_t>::max()));
  if (it == iParts.begin())
    return 0;
  const size_t p = std::prev(it)->second;
  const KELFeaDeck::Part& part = iDeck.parts[p];
  // The part found is just the last one to start at or before the element, so its end has to be
  // checked too.
  return iElement < part.firstElement + part.elementCount ? static_cast<int>(p + 1) : 0;
}
}  // namespace

bool KELFeaSaveResultsGrid(const std::string& iPath, const KELFeaDeck& iDeck,
                           const KELFeaCcxFrd& iFrd, int iStep, std::string& oError) {
  // Whole numbers are handed over as doubles too, which is exact up to 2^53.
  KELFeaVtkArray points{"Points", "Float64", 3, iFrd.coordinates};
  KELFeaVtkArray connectivity{"connectivity", "Int64", 1, {}};
  KELFeaVtkArray offsets{"offsets", "Int64", 1, {}};
  KELFeaVtkArray types{"types", "UInt8", 1, {}};
  KELFeaVtkArray element{"element", "Int64", 1, {}};
  KELFeaVtkArray part{"part", "Int32", 1, {}};
  // The parts by their first element, for a search per element.
  std::vector<std::pair<int64_t, size_t>> parts;
  for (size_t p = 0; p < iDeck.parts.size(); ++p)
    parts.emplace_back(iDeck.parts[p].firstElement, p);
  std::sort(parts.begin(), parts.end());
  for (const KELFeaCcxFrd::Element& e : iFrd.elements) {
    const int type = VtkCellType(e.type);
    if (type == 0)
      continue;
    for (int64_t node : e.nodes)
      connectivity.values.push_back(static_cast<double>(iFrd.NodeIndex(node)));
    // An offset is where a cell ends in the connectivity, so it is taken after the cell's nodes
    // are added: cells of 4 and 10 nodes give 4 and 14.
    offsets.values.push_back(static_cast<double>(connectivity.values.size()));
    types.values.push_back(type);
    element.values.push_back(static_cast<double>(e.id));
    part.values.push_back(PartOf(parts, iDeck, e.id));
  }
  std::vector<KELFeaVtkArray> pointData;
  KELFeaVtkArray displacement{"displacement", "Float64", 3, {}};
  if (PointField(iFrd, iFrd.Find("DISP", iStep), 3, displacement))
    pointData.push_back(std::move(displacement));
  KELFeaVtkArray stress{"stress", "Float64", 6, {}};
  if (PointField(iFrd, iFrd.Find("STRESS", iStep), 6, stress)) {
    KELFeaVtkArray vonMises{"vonMises", "Float64", 1, {}};
    // Six stress values belong to a point, hence the stride. This must run before the stress array
    // is moved away.
    for (size_t k = 0; k < stress.values.size(); k += 6)
      vonMises.values.push_back(KELFeaVonMises(stress.values.data() + k));
    pointData.push_back(std::move(stress));
    pointData.push_back(std::move(vonMises));
  }
  KELFeaVtkArray node{"node", "Int64", 1, {}};
  for (int64_t id : iFrd.nodeIds)
    node.values.push_back(static_cast<double>(id));
  pointData.push_back(std::move(node));

  KELFeaOutputFile file(iPath);
  if (!file.Open(&oError))
    return false;
  std::ostream& out = file.Stream();
  KELFeaVtkBegin(out, static_cast<long long>(iFrd.nodeIds.size()),
                 static_cast<long long>(types.values.size()));
  KELFeaVtkArrayWriter arrays(out, false);
  out << "      <PointData>\n";
  for (const KELFeaVtkArray& a : pointData)
    arrays.Write(a, "        ");
  out << "      </PointData>\n      <CellData Scalars=\"part\">\n";
  arrays.Write(part, "        ");
  arrays.Write(element, "        ");
  out << "      </CellData>\n      <Points>\n";
  arrays.Write(points, "        ");
  out << "      </Points>\n      <Cells>\n";
  arrays.Write(connectivity, "        ");
  arrays.Write(offsets, "        ");
  arrays.Write(types, "        ");
  out << "      </Cells>\n    </Piece>\n  </UnstructuredGrid>\n";
  // Called after the last array and before the closing tag, so whatever the writer still has to
  // put out stays inside the root element.
  arrays.Finish();
  out << "</VTKFile>\n";
  return file.Commit(&oError);
}
