// kelfea contacts MODEL.json|ASSEMBLY.step [-o OUT.json] [--vtk OUT.vtu] [--clearance C]
// [--angle A] [--unit U] [--fix-orientation] [--whole-surfaces] [--ascii] [--progress]: the
// orientation check and the geometric contact search on the model's product, by default with
// the parameters the library's contact searches use, and the pairs of surfaces it finds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "KELFeaCadModel.h"
#include "KELFeaContactManager.h"
#include "KELFeaFileOutput.h"
#include "KELFeaMeshOrientation.h"
#include "KELFeaSurfacePairSearch.h"
#include "KELFeaTool.h"
#include "KELFeaToolCad.h"
#include "KELFeaToolModel.h"
#include "KELFeaToolProgress.h"

namespace {
// What the library passes to the contact search engine (KELFeaContactSearchCall.h).
constexpr double kClearance = 0.001;
constexpr double kMinFacingAngle = 2.2;
constexpr double kPi = 3.14159265358979323846;

// The search's parameters and the unit they are in: a model file holds no unit, so its numbers
// are just model units; a STEP assembly is imported into a known one.
struct SearchParameters {
  double clearance = kClearance;
  double minFacingAngle = kMinFacingAngle;
  std::string unit;  // empty: model units
};

// A number of an option within [iLow, iHigh], or a message naming the option and the range.
bool NumberIn(const std::string& iOption, const std::string& iText, double iLow, double iHigh,
              const char* iWhat, double& oValue) {
  std::size_t used = 0;
  double value = 0.0;
  try {
    value = std::stod(iText, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != iText.size() || !(value >= iLow && value <= iHigh)) {
    std::fprintf(stderr, "kelfea contacts: %s: '%s' is no %s\n", iOption.c_str(), iText.c_str(),
                 iWhat);
    return false;
  }
  oValue = value;
  return true;
}

struct SearchedSurface {
  std::string part;
  std::string surface;
  KELFeaTriangleMesh mesh;
};

// A part's or surface's name, else its id in the model.
std::string NameOf(const ZUMUnicodeString& iName, const ZUMBaseUnknown_var& iObject) {
  return iName.str().empty() ? KELFeaModel::IdOf(iObject) : iName.str();
}

std::string Label(const SearchedSurface& iSurface) {
  return iSurface.part + "/" + iSurface.surface;
}

// The surfaces the engine lets the search look at, with their names, in the engine's order.
void CollectSurfaces(const KELIFeaProduct_var& iProduct, std::vector<SearchedSurface>& oSurfaces,
                     std::vector<int>& oParts) {
  KELFeaSearchSurfaces searched;
  KELFeaCollectSearchSurfaces(iProduct, searched);
  for (size_t k = 0; k < searched.surfaces.size(); ++k) {
    const KELIFeaPart_var& part = searched.owners[k];
    const KELIFeaSurface_var& surface = searched.surfaces[k];
    oSurfaces.push_back({NameOf(part->GetName(), ZUMBaseUnknown_var(part)),
                         NameOf(surface->GetName(), ZUMBaseUnknown_var(surface)),
                         std::move(*searched.meshes[k])});
    oParts.push_back(searched.parts[k]);
  }
}

// What the orientation check found, on stderr: a part inside out or a surface facing into its
// part finds the wrong pairs, and nothing else would say so.
void WarnOrientation(const std::vector<KELFeaPartOrientation>& iReport,
                     const std::vector<SearchedSurface>& iSurfaces) {
  std::string open;
  for (const KELFeaPartOrientation& part : iReport) {
    if (part.surfaces.empty())
      continue;
    const std::string& name = iSurfaces[part.surfaces.front().surface].part;
    if (!part.closed)
      open += (open.empty() ? "" : ", ") + name;
    if (part.InsideOut()) {
      std::fprintf(stderr,
                   "kelfea contacts: part '%s' is inside out (the volume it encloses is %g)\n",
                   name.c_str(), part.volume);
      continue;
    }
    for (const KELFeaSurfaceOrientation& s : part.surfaces) {
      if (!s.inverted.empty())
        std::fprintf(stderr,
                     "kelfea contacts: surface '%s' has %zu of %d triangles facing into its "
                     "part\n",
                     Label(iSurfaces[s.surface]).c_str(), s.inverted.size(), s.triangles);
    }
  }
  if (!open.empty())
    std::fprintf(stderr,
                 "kelfea contacts: not closed, so their open pieces were not checked for "
                 "orientation: %s\n",
                 open.c_str());
}

// Names come from the model as they are; one that is no UTF-8 is written with replacements.
std::string Dump(const nlohmann::ordered_json& iJson) {
  return iJson.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool IsInterference(const KELFeaSurfacePairFound& iPair) {
  return iPair.interference > 0.0;
}

nlohmann::ordered_json PairsJson(const std::string& iModel, const SearchParameters& iParameters,
                                 const std::vector<SearchedSurface>& iSurfaces,
                                 const std::vector<KELFeaSurfacePairFound>& iPairs) {
  using OJson = nlohmann::ordered_json;
  OJson out = OJson::object();
  out["model"] = iModel;
  out["clearance"] = iParameters.clearance;
  out["minFacingAngle"] = iParameters.minFacingAngle;
  // null: the model's own units, whatever they are.
  out["unit"] = iParameters.unit.empty() ? OJson() : OJson(iParameters.unit);
  out["surfaces"] = iSurfaces.size();
  out["interferencePairs"] = std::count_if(iPairs.begin(), iPairs.end(), IsInterference);
  OJson pairs = OJson::array();
  for (size_t i = 0; i < iPairs.size(); ++i) {
    const SearchedSurface& master = iSurfaces[iPairs[i].master];
    const SearchedSurface& slave = iSurfaces[iPairs[i].slave];
    OJson p = OJson::object();
    p["pair"] = i + 1;
    p["master"] = {{"part", master.part}, {"surface", master.surface}};
    p["slave"] = {{"part", slave.part}, {"surface", slave.surface}};
    p["gap"] = iPairs[i].gap;
    p["area"] = iPairs[i].area;
    // How deep the two solids overlap, 0 for a pair that touches or lies apart.
    p["interference"] = iPairs[i].interference;
    pairs.push_back(std::move(p));
  }
  out["pairs"] = std::move(pairs);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The VTK XML unstructured grid of the pairs. Its arrays are gathered first and written as text
// (--ascii) or as base64 blocks in the appended section, each block its byte count (UInt64)
// followed by the values, little-endian.
// ---------------------------------------------------------------------------------------------

struct VtkArray {
  std::string name;
  const char* type = "Int32";  // "Float64", "Int64", "Int32" or "UInt8"
  int components = 1;
  std::vector<double> values;  // integers are exact in a double far beyond any mesh size
};

struct VtkGrid {
  VtkArray points{"Points", "Float64", 3, {}};
  VtkArray connectivity{"connectivity", "Int64", 1, {}};
  std::vector<VtkArray> cellData;
  // Strings per tuple, written as text: names are rare and short next to the cells.
  std::vector<std::pair<std::string, std::vector<std::string>>> fieldData;
  int64_t Cells() const { return static_cast<int64_t>(connectivity.values.size() / 3); }
};

int TypeBytes(const char* iType) {
  const std::string type = iType;
  return type == "UInt8" ? 1 : type == "Int32" ? 4 : 8;
}

void AppendLittleEndian(std::string& ioBytes, uint64_t iValue, int iBytes) {
  for (int b = 0; b < iBytes; ++b)
    ioBytes.push_back(static_cast<char>((iValue >> (8 * b)) & 0xFF));
}

std::string RawBytes(const VtkArray& iArray) {
  const std::string type = iArray.type;
  const int size = TypeBytes(iArray.type);
  std::string bytes;
  bytes.reserve(iArray.values.size() * static_cast<size_t>(size));
  for (double v : iArray.values) {
    uint64_t bits = 0;
    if (type == "Float64")
      std::memcpy(&bits, &v, sizeof bits);
    else
      bits = static_cast<uint64_t>(static_cast<int64_t>(v));
    AppendLittleEndian(bytes, bits, size);
  }
  return bytes;
}

std::string Base64(const std::string& iBytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((iBytes.size() + 2) / 3 * 4);
  for (size_t k = 0; k < iBytes.size(); k += 3) {
    const size_t n = std::min<size_t>(3, iBytes.size() - k);
    uint32_t group = 0;
    for (size_t b = 0; b < 3; ++b)
      group = (group << 8) | (b < n ? static_cast<unsigned char>(iBytes[k + b]) : 0u);
    for (size_t c = 0; c < 4; ++c)
      out.push_back(c <= n ? kDigits[(group >> (18 - 6 * c)) & 0x3F] : '=');
  }
  return out;
}

// Writes the arrays of a piece as they come and, for binary ones, collects their blocks.
class VtkArrayWriter {
 public:
  VtkArrayWriter(std::ostream& ioOut, bool iAscii) : mOut(ioOut), mAscii(iAscii) {}

  void Write(const VtkArray& iArray, const char* iIndent) {
    mOut << iIndent << "<DataArray type=\"" << iArray.type << "\" Name=\"" << iArray.name << "\"";
    if (iArray.components != 1)
      mOut << " NumberOfComponents=\"" << iArray.components << "\"";
    if (!mAscii) {
      // The byte count and the values are encoded apart, as VTK's own writer does.
      const std::string raw = RawBytes(iArray);
      std::string count;
      AppendLittleEndian(count, raw.size(), 8);
      mOut << " format=\"appended\" offset=\"" << mAppended.size() << "\"/>\n";
      mAppended += Base64(count);
      mAppended += Base64(raw);
      return;
    }
    mOut << " format=\"ascii\">\n";
    const bool real = std::string(iArray.type) == "Float64";
    const size_t perLine = real ? 3 * static_cast<size_t>(iArray.components) : 12;
    char number[32];
    for (size_t k = 0; k < iArray.values.size(); ++k) {
      if (real)
        std::snprintf(number, sizeof number, "%.17g", iArray.values[k]);
      else
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(iArray.values[k]));
      mOut << (k % perLine == 0 ? std::string(iIndent) + "  " : " ") << number
           << (k % perLine == perLine - 1 || k + 1 == iArray.values.size() ? "\n" : "");
    }
    mOut << iIndent << "</DataArray>\n";
  }

  // The appended section, if any array went there.
  void Finish() {
    if (mAscii)
      return;
    mOut << "  <AppendedData encoding=\"base64\">\n   _" << mAppended << "\n  </AppendedData>\n";
  }

 private:
  std::ostream& mOut;
  bool mAscii;
  std::string mAppended;
};

void WriteVtu(std::ostream& out, const VtkGrid& iGrid, bool iAscii) {
  const int64_t points = static_cast<int64_t>(iGrid.points.values.size() / 3);
  const int64_t cells = iGrid.Cells();
  out << "<?xml version=\"1.0\"?>\n"
      << "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" "
         "header_type=\"UInt64\">\n"
      << "  <UnstructuredGrid>\n"
      << "    <FieldData>\n";
  // String arrays as text: each string's bytes as numbers, closed by a 0.
  for (const auto& [name, strings] : iGrid.fieldData) {
    out << "      <DataArray type=\"String\" Name=\"" << name << "\" NumberOfTuples=\""
        << strings.size() << "\" format=\"ascii\">\n";
    for (const std::string& s : strings) {
      out << "       ";
      for (unsigned char c : s)
        out << ' ' << static_cast<int>(c);
      out << " 0\n";
    }
    out << "      </DataArray>\n";
  }
  out << "    </FieldData>\n"
      << "    <Piece NumberOfPoints=\"" << points << "\" NumberOfCells=\"" << cells << "\">\n"
      << "      <Points>\n";
  VtkArrayWriter arrays(out, iAscii);
  arrays.Write(iGrid.points, "        ");
  out << "      </Points>\n"
      << "      <Cells>\n";
  arrays.Write(iGrid.connectivity, "        ");
  VtkArray offsets{"offsets", "Int64", 1, {}};
  VtkArray types{"types", "UInt8", 1, {}};
  offsets.values.reserve(static_cast<size_t>(cells));
  for (int64_t c = 1; c <= cells; ++c)
    offsets.values.push_back(static_cast<double>(3 * c));
  types.values.assign(static_cast<size_t>(cells), 5.0);  // VTK_TRIANGLE
  arrays.Write(offsets, "        ");
  arrays.Write(types, "        ");
  out << "      </Cells>\n"
      << "      <CellData Scalars=\"pair\">\n";
  for (const VtkArray& a : iGrid.cellData)
    arrays.Write(a, "        ");
  out << "      </CellData>\n"
      << "    </Piece>\n"
      << "  </UnstructuredGrid>\n";
  arrays.Finish();
  out << "</VTKFile>\n";
}

// The names of the pairs and of the surfaces that cells number.
void NameFields(const std::vector<SearchedSurface>& iSurfaces,
                const std::vector<KELFeaSurfacePairFound>& iPairs, const std::vector<int>& iWritten,
                VtkGrid& ioGrid) {
  std::vector<std::string> masterPart, masterSurface, slavePart, slaveSurface, part, surface;
  for (const KELFeaSurfacePairFound& p : iPairs) {
    masterPart.push_back(iSurfaces[p.master].part);
    masterSurface.push_back(iSurfaces[p.master].surface);
    slavePart.push_back(iSurfaces[p.slave].part);
    slaveSurface.push_back(iSurfaces[p.slave].surface);
  }
  for (int s : iWritten) {
    part.push_back(iSurfaces[s].part);
    surface.push_back(iSurfaces[s].surface);
  }
  ioGrid.fieldData = {{"masterPart", masterPart}, {"masterSurface", masterSurface},
                      {"slavePart", slavePart},   {"slaveSurface", slaveSurface},
                      {"surfacePart", part},      {"surfaceName", surface}};
}

// Adds a surface's points and triangles.
void AddMesh(const KELFeaTriangleMesh& iMesh, VtkGrid& ioGrid) {
  const double base = static_cast<double>(ioGrid.points.values.size() / 3);
  ioGrid.points.values.insert(ioGrid.points.values.end(), iMesh.vertices.begin(),
                              iMesh.vertices.end());
  for (int32_t index : iMesh.triangles)
    ioGrid.connectivity.values.push_back(base + index);
}

// Each triangle of each surface in a pair once. Cell data: `surface` (its row in the field data
// surfacePart/surfaceName), `inContact` (1 when it takes part in a pair), `contactPairs` (in how
// many), `pair` (the first pair, from 1, it takes part in, else the first pair of its surface),
// `side` (0 master, 1 slave, in that pair) and `pairCount` (the pairs of its surface).
VtkGrid ContactGrid(const std::vector<SearchedSurface>& iSurfaces,
                    const std::vector<KELFeaSurfacePairFound>& iPairs,
                    const std::vector<KELFeaPairTriangles>& iTriangles) {
  const size_t n = iSurfaces.size();
  std::vector<std::vector<int>> pairsOf(n);  // pair indices, ascending
  for (size_t i = 0; i < iPairs.size(); ++i) {
    pairsOf[iPairs[i].master].push_back(static_cast<int>(i));
    pairsOf[iPairs[i].slave].push_back(static_cast<int>(i));
  }
  std::vector<int> written, row(n, -1);
  for (size_t s = 0; s < n; ++s) {
    if (!pairsOf[s].empty()) {
      row[s] = static_cast<int>(written.size());
      written.push_back(static_cast<int>(s));
    }
  }
  // Per written surface and triangle: the first pair it takes part in (-1: none) and in how many.
  std::vector<std::vector<int>> first(written.size()), count(written.size());
  for (size_t r = 0; r < written.size(); ++r) {
    const size_t triangles = static_cast<size_t>(iSurfaces[written[r]].mesh.TriangleCount());
    first[r].assign(triangles, -1);
    count[r].assign(triangles, 0);
  }
  for (size_t i = 0; i < iPairs.size() && i < iTriangles.size(); ++i) {
    for (int side = 0; side < 2; ++side) {
      const int r = row[side == 0 ? iPairs[i].master : iPairs[i].slave];
      for (int32_t t : side == 0 ? iTriangles[i].master : iTriangles[i].slave) {
        if (t < 0 || static_cast<size_t>(t) >= first[r].size())
          continue;
        if (first[r][t] < 0)
          first[r][t] = static_cast<int>(i);
        ++count[r][t];
      }
    }
  }
  VtkGrid grid;
  VtkArray surface{"surface", "Int32", 1, {}}, inContact{"inContact", "UInt8", 1, {}},
      contactPairs{"contactPairs", "Int32", 1, {}}, pair{"pair", "Int32", 1, {}},
      side{"side", "Int32", 1, {}}, pairCount{"pairCount", "Int32", 1, {}};
  for (size_t r = 0; r < written.size(); ++r) {
    const int s = written[r];
    AddMesh(iSurfaces[s].mesh, grid);
    for (size_t t = 0; t < first[r].size(); ++t) {
      const int p = first[r][t] >= 0 ? first[r][t] : pairsOf[s].front();
      surface.values.push_back(static_cast<double>(r));
      inContact.values.push_back(count[r][t] > 0 ? 1 : 0);
      contactPairs.values.push_back(count[r][t]);
      pair.values.push_back(p + 1);
      side.values.push_back(iPairs[p].master == s ? 0 : 1);
      pairCount.values.push_back(static_cast<double>(pairsOf[s].size()));
    }
  }
  for (VtkArray* a : {&pair, &side, &inContact, &contactPairs, &pairCount, &surface})
    grid.cellData.push_back(std::move(*a));
  NameFields(iSurfaces, iPairs, written, grid);
  return grid;
}

// --whole-surfaces: both surfaces of every pair, a surface in several pairs once per pair. Cell
// data: `pair` (from 1), `side` (0 master, 1 slave), `inContact` (1 when the triangle takes part
// in this pair) and `surface` (its row in the field data).
VtkGrid WholeSurfaceGrid(const std::vector<SearchedSurface>& iSurfaces,
                         const std::vector<KELFeaSurfacePairFound>& iPairs,
                         const std::vector<KELFeaPairTriangles>& iTriangles) {
  std::vector<int> written, row(iSurfaces.size(), -1);
  for (const KELFeaSurfacePairFound& p : iPairs) {
    for (int s : {p.master, p.slave}) {
      if (row[s] < 0) {
        row[s] = static_cast<int>(written.size());
        written.push_back(s);
      }
    }
  }
  VtkGrid grid;
  VtkArray pair{"pair", "Int32", 1, {}}, side{"side", "Int32", 1, {}},
      inContact{"inContact", "UInt8", 1, {}}, surface{"surface", "Int32", 1, {}};
  for (size_t i = 0; i < iPairs.size(); ++i) {
    for (int s = 0; s < 2; ++s) {
      const int index = s == 0 ? iPairs[i].master : iPairs[i].slave;
      const KELFeaTriangleMesh& mesh = iSurfaces[index].mesh;
      AddMesh(mesh, grid);
      std::vector<double> touching(static_cast<size_t>(mesh.TriangleCount()), 0.0);
      if (i < iTriangles.size()) {
        for (int32_t t : s == 0 ? iTriangles[i].master : iTriangles[i].slave) {
          if (t >= 0 && static_cast<size_t>(t) < touching.size())
            touching[t] = 1.0;
        }
      }
      inContact.values.insert(inContact.values.end(), touching.begin(), touching.end());
      pair.values.resize(pair.values.size() + touching.size(), static_cast<double>(i + 1));
      side.values.resize(side.values.size() + touching.size(), s);
      surface.values.resize(surface.values.size() + touching.size(), row[index]);
    }
  }
  for (VtkArray* a : {&pair, &side, &inContact, &surface})
    grid.cellData.push_back(std::move(*a));
  NameFields(iSurfaces, iPairs, written, grid);
  return grid;
}

// The grid through the safe writer: a write that fails leaves the previous file as it was.
bool SaveVtu(const std::string& iPath, const VtkGrid& iGrid, bool iAscii, std::string& oError) {
  KELFeaOutputFile file(iPath);
  if (!file.Open(&oError))
    return false;
  WriteVtu(file.Stream(), iGrid, iAscii);
  return file.Commit(&oError);
}

struct ContactsArguments {
  std::string model;
  std::string json;
  std::string vtk;
  std::string clearance;
  std::string angle;
  std::string unit;
  bool fixOrientation = false;
  bool wholeSurfaces = false;
  bool ascii = false;
  bool progress = false;
};

int Contacts(const ContactsArguments& iArgs) {
  const std::string& input = iArgs.model;
  const bool step = KELFeaToolIsStep(input);
  KELFeaToolPlaces places("contacts");
  if (step)
    places.Read(input, "the assembly");
  else
    places.ReadModel(input);
  if (!places.Write("-o", iArgs.json) || !places.Write("--vtk", iArgs.vtk))
    return kKelfeaExitBadInput;
  SearchParameters parameters;
  if (!iArgs.clearance.empty() &&
      !NumberIn("--clearance", iArgs.clearance, 0.0, 1e300, "clearance (a number of 0 or more)",
                parameters.clearance))
    return kKelfeaExitBadInput;
  if (!iArgs.angle.empty() && !NumberIn("--angle", iArgs.angle, 0.0, kPi,
                                        "angle (0 to 3.14159 rad)", parameters.minFacingAngle))
    return kKelfeaExitBadInput;
  KELFeaCadImportOptions import;
  if (!iArgs.unit.empty()) {
    // A model file's coordinates are what they are; only an import can put them into a unit.
    if (!step) {
      std::fprintf(stderr,
                   "kelfea contacts: --unit applies to a STEP assembly only (a model file is "
                   "searched in its own units)\n");
      return kKelfeaExitBadInput;
    }
    double metres = 0.0;
    if (!KELFeaCadUnitScale(iArgs.unit, metres)) {
      std::fprintf(stderr, "kelfea contacts: --unit: '%s' is no unit (m, cm, mm, um, in, ft)\n",
                   iArgs.unit.c_str());
      return kKelfeaExitBadInput;
    }
    import.unit = iArgs.unit;
  }
  std::unique_ptr<KELFeaModel> model;
  if (step) {
    // Imported in memory, with the import's defaults but for the unit: a deflection of 0.1 mm,
    // a tenth of the default clearance in metres.
    KELFeaCadAssembly assembly;
    if (!KELFeaToolImportStep("contacts", input, import, iArgs.progress, assembly))
      return kKelfeaExitBadInput;
    parameters.unit = assembly.unit;
    model = KELFeaCadModel(assembly, false);
  } else {
    model = KELFeaToolLoadModel(input);
  }
  if (!model)
    return kKelfeaExitBadInput;

  std::vector<SearchedSurface> surfaces;
  std::vector<int> parts;
  CollectSurfaces(model->Product(), surfaces, parts);
  KELFeaSurfacePairQuery query;
  int64_t triangles = 0;
  for (size_t i = 0; i < surfaces.size(); ++i) {
    query.surfaces.push_back({parts[i], &surfaces[i].mesh});
    triangles += surfaces[i].mesh.TriangleCount();
  }
  query.clearance = parameters.clearance;
  query.minFacingAngle = parameters.minFacingAngle;
  const std::vector<KELFeaPartOrientation> orientation = KELFeaCheckOrientation(query);
  WarnOrientation(orientation, surfaces);
  if (iArgs.fixOrientation) {
    std::vector<KELFeaTriangleMesh*> meshes;
    size_t turned = 0;
    for (SearchedSurface& s : surfaces)
      meshes.push_back(&s.mesh);
    for (const KELFeaPartOrientation& part : orientation) {
      for (const KELFeaSurfaceOrientation& s : part.surfaces)
        turned += s.inverted.size();
    }
    const int changed = KELFeaFixOrientation(orientation, meshes);
    if (changed > 0)
      std::fprintf(stderr, "kelfea contacts: turned over %zu triangle%s of %d surface%s\n", turned,
                   turned == 1 ? "" : "s", changed, changed == 1 ? "" : "s");
  }
  KELFeaToolProgress progress("contacts", "searching", iArgs.progress);
  query.progress = progress.Callback();
  std::vector<KELFeaSurfacePairFound> pairs;
  std::vector<KELFeaPairTriangles> inContact;
  const HRESULT hr = KELFeaSearchSurfacePairs(query, nullptr, pairs, nullptr,
                                              iArgs.vtk.empty() ? nullptr : &inContact);
  if (FAILED(hr)) {
    std::fprintf(stderr, "kelfea contacts: the search failed (0x%08X)\n",
                 static_cast<unsigned>(hr));
    return 1;
  }

  const std::string unit = parameters.unit.empty() ? "model units" : parameters.unit;
  std::printf(
      "%zu surfaces with a mesh (%lld triangles), clearance %g %s, minimum facing angle %g "
      "rad\n",
      surfaces.size(), static_cast<long long>(triangles), parameters.clearance, unit.c_str(),
      parameters.minFacingAngle);
  const size_t interferences = std::count_if(pairs.begin(), pairs.end(), IsInterference);
  if (interferences == 0)
    std::printf("pairs found: %zu\n", pairs.size());
  else
    std::printf("pairs found: %zu (%zu interference fit%s)\n", pairs.size(), interferences,
                interferences == 1 ? "" : "s");
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::string master = Label(surfaces[pairs[i].master]);
    const std::string slave = Label(surfaces[pairs[i].slave]);
    if (IsInterference(pairs[i]))
      std::printf("  %zu. %s <-> %s  interference %g  common area %g\n", i + 1, master.c_str(),
                  slave.c_str(), pairs[i].interference, pairs[i].area);
    else
      std::printf("  %zu. %s <-> %s  gap %g  common area %g\n", i + 1, master.c_str(),
                  slave.c_str(), pairs[i].gap, pairs[i].area);
  }
  KELFeaToolFlushOutput();
  // A fit pressed deeper than meant, or parts placed into each other, would pass unnoticed in the
  // list: each is named.
  for (const KELFeaSurfacePairFound& pair : pairs) {
    if (IsInterference(pair))
      std::fprintf(stderr,
                   "kelfea contacts: surfaces '%s' and '%s' overlap by %g (an interference "
                   "fit)\n",
                   Label(surfaces[pair.master]).c_str(), Label(surfaces[pair.slave]).c_str(),
                   pair.interference);
  }
  KELFeaToolFlushOutput();
  std::string error;
  if (!iArgs.json.empty() &&
      !KELFeaWriteFile(iArgs.json, Dump(PairsJson(input, parameters, surfaces, pairs)), &error)) {
    std::fprintf(stderr, "kelfea contacts: %s\n", error.c_str());
    return kKelfeaExitBadInput;
  }
  if (!iArgs.vtk.empty() &&
      !SaveVtu(iArgs.vtk,
               iArgs.wholeSurfaces ? WholeSurfaceGrid(surfaces, pairs, inContact)
                                   : ContactGrid(surfaces, pairs, inContact),
               iArgs.ascii, error)) {
    std::fprintf(stderr, "kelfea contacts: %s\n", error.c_str());
    return kKelfeaExitBadInput;
  }
  return 0;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  auto args = std::make_shared<ContactsArguments>();
  KELFeaToolArgument(ioCommand, "MODEL.json|ASSEMBLY.step", args->model,
                     "the model file, or a STEP assembly (imported in memory, in metres)");
  KELFeaToolOption(ioCommand, "-o", args->json, "the pairs as JSON");
  KELFeaToolOption(ioCommand, "--vtk", args->vtk,
                   "the triangles of the surfaces in pairs as a VTK XML unstructured grid, each "
                   "once, with the pairs it belongs to and whether it is in contact");
  KELFeaToolFlag(ioCommand, "--fix-orientation", args->fixOrientation,
                 "turn over the triangles found facing into their part before searching");
  KELFeaToolFlag(ioCommand, "--whole-surfaces", args->wholeSurfaces,
                 "--vtk: both surfaces of every pair, a surface once per pair it belongs to");
  KELFeaToolFlag(ioCommand, "--ascii", args->ascii, "--vtk: the arrays as text rather than base64");
  KELFeaToolOption(ioCommand, "--clearance", args->clearance,
                   "the largest gap that counts as contact, in the model's unit (default 0.001)");
  KELFeaToolOption(ioCommand, "--angle", args->angle,
                   "the smallest angle between the outward normals of facing surfaces, in "
                   "radians (default 2.2)");
  KELFeaToolOption(ioCommand, "--unit", args->unit,
                   "for a STEP assembly: the unit it is imported into, m (default), cm, mm, um, "
                   "in, ft");
  KELFeaToolFlag(ioCommand, "--progress", args->progress,
                 "report the search's progress from the start");
  return [args] { return Contacts(*args); };
}

const KELFeaToolRegistration kContacts(
    {"contacts",
     "contacts MODEL.json|ASSEMBLY.step [-o OUT.json] [--vtk OUT.vtu] [--clearance C] "
     "[--angle A] [--unit U] [--fix-orientation] [--whole-surfaces] [--ascii] [--progress]",
     "surface pairs the contact search finds, with gap and contact area", &Define});
}  // namespace
