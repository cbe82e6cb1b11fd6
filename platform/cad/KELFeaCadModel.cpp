// An imported assembly as a model file: the file is written in the canonical layout of
// docs/model-format.md, so that a model saved after loading it changes nothing but what the
// loader resolves (the geometry files).
#include "KELFeaCadModel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>

#include "KELFeaFileOutput.h"
#include "KELFeaMshFile.h"
#include "KELFeaOutputSet.h"
#include "KELFeaSurfaceMeasures.h"

namespace {

using OJson = nlohmann::ordered_json;

// Counted in bytes of the UTF-8 text, and without the comma that may follow, so a value that ends
// exactly at 100 still fits on its line.
constexpr size_t kLineWidth = 100;

// Non-ASCII text is kept as it is rather than escaped. The replace handler matters for names taken
// from foreign files: the library's default is to throw on invalid UTF-8, here the bad bytes
// become the replacement character.
std::string Dump(const OJson& iValue) {
  return iValue.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

// A list or object below the document goes on one line when it holds no non-empty list or
// object and fits the line width; a list of numbers otherwise goes three numbers to a line.
bool Flat(const OJson& iValue) {
  for (const OJson& child : iValue) {
    // Empty lists and objects do not count as nesting, so an object whose only child is [] is
    // still flat.
    if (child.is_structured() && !child.empty()) {
      return false;
    }
  }
  return true;
}

bool Numbers(const OJson& iValue) {
  for (const OJson& child : iValue) {
    if (!child.is_number()) {
      return false;
    }
  }
  return true;
}

// Writes a value on one line with a space after each comma and colon, which the library's compact
// dump would leave out. That is why only scalars and keys go through Dump and containers are
// walked here.
void Inline(const OJson& iValue, std::string& ioOut) {
  if (iValue.is_object()) {
    ioOut += '{';
    bool first = true;
    for (auto it = iValue.begin(); it != iValue.end(); ++it) {
      ioOut += first ? "" : ", ";
      first = false;
      // Wrapping the key in a JSON value gives it the same quoting and escaping as any other
      // string.
      ioOut += Dump(OJson(it.key())) + ": ";
      Inline(it.value(), ioOut);
    }
    ioOut += '}';
  } else if (iValue.is_array()) {
    ioOut += '[';
    bool first = true;
    for (const OJson& child : iValue) {
      ioOut += first ? "" : ", ";
      first = false;
      Inline(child, ioOut);
    }
    ioOut += ']';
  } else {
    ioOut += Dump(iValue);
  }
}

// Writes one value, recursively. iIndent is the indentation of the line the value opens on, and
// iColumn is where on that line it starts. The caller has already written the padding and the key.
// The root skips the one-line attempt, so the document is spread over lines however short it is.
void Emit(const OJson& iValue, size_t iIndent, size_t iColumn, std::string& ioOut, bool iRoot) {
  if (!iRoot && (!iValue.is_structured() || iValue.empty() || Flat(iValue))) {
    std::string line;
    Inline(iValue, line);
    // Scalars and empty containers cannot be broken up, so they are written even past the width.
    // Only a flat container that is too long falls through to the layouts below.
    if (!iValue.is_structured() || iValue.empty() || iColumn + line.size() <= kLineWidth) {
      ioOut += line;
      return;
    }
  }
  const std::string pad(iIndent + 2, ' ');
  // An overlong list of numbers puts one vertex or one triangle on each line. A list of 7 numbers
  // gives lines of 3, 3 and 1.
  if (iValue.is_array() && Numbers(iValue)) {
    ioOut += "[\n";
    for (size_t i = 0; i < iValue.size(); i += 3) {
      ioOut += pad;
      for (size_t k = i; k < i + 3 && k < iValue.size(); ++k) {
        ioOut += (k == i ? "" : ", ") + Dump(iValue[k]);
      }
      // The comma depends on whether another row follows: with 6 numbers the row at i = 0 gets one
      // (3 < 6) and the row at i = 3 does not.
      ioOut += i + 3 < iValue.size() ? ",\n" : "\n";
    }
    ioOut += std::string(iIndent, ' ') + ']';
    return;
  }
  ioOut += iValue.is_object() ? "{\n" : "[\n";
  bool first = true;
  for (auto it = iValue.begin(); it != iValue.end(); ++it) {
    ioOut += first ? "" : ",\n";
    first = false;
    ioOut += pad;
    // The key uses up part of the width. At indent 2 the padding is 4 and "name": with its space
    // takes 8, so the value starts at column 12 and has 88 characters left.
    size_t column = pad.size();
    if (iValue.is_object()) {
      const std::string key = Dump(OJson(it.key())) + ": ";
      ioOut += key;
      column += key.size();
    }
    Emit(it.value(), iIndent + 2, column, ioOut, false);
  }
  ioOut += '\n' + std::string(iIndent, ' ') + (iValue.is_object() ? '}' : ']');
}

// Both lists are flat, three entries in a row making one vertex or one triangle. Triangle indices
// stay relative to this surface's own vertices, unlike those of the OBJ text.
OJson Mesh(const KELFeaTriangleMesh& iMesh) {
  OJson vertices = OJson::array();
  for (const double v : iMesh.vertices) {
    vertices.push_back(v);
  }
  OJson triangles = OJson::array();
  for (const int32_t t : iMesh.triangles) {
    triangles.push_back(t);
  }
  OJson mesh = OJson::object();
  mesh["vertices"] = std::move(vertices);
  mesh["triangles"] = std::move(triangles);
  return mesh;
}

// An empty iGeometryDir puts the triangles into the JSON; otherwise each part names its file and
// no mesh is written. The file names run parallel to the parts, so files[p] belongs to parts[p].
OJson Parts(const KELFeaCadAssembly& iAssembly, const std::string& iGeometryDir) {
  const std::vector<std::string> files =
      iGeometryDir.empty() ? std::vector<std::string>() : KELFeaCadGeometryFileNames(iAssembly);
  OJson parts = OJson::array();
  // Declared outside the loop because surface ids are unique over the whole model: parts with 2
  // and 3 surfaces get surf-1 to surf-5, the second part starting at surf-3.
  size_t surfaceId = 0;
  for (size_t p = 0; p < iAssembly.parts.size(); ++p) {
    const KELFeaCadPart& part = iAssembly.parts[p];
    OJson json = OJson::object();
    json["id"] = "part-" + std::to_string(p + 1);
    json["name"] = part.name;
    if (!iGeometryDir.empty()) {
      json["geometry"] = iGeometryDir + "/" + files[p];
    }
    OJson surfaces = OJson::array();
    for (const KELFeaImportedSurface& surface : part.surfaces) {
      OJson s = OJson::object();
      s["id"] = "surf-" + std::to_string(++surfaceId);
      s["name"] = surface.name;
      // A surface without triangles keeps its id and name but gets no mesh key.
      if (iGeometryDir.empty() && surface.mesh.TriangleCount() > 0) {
        s["mesh"] = Mesh(surface.mesh);
      }
      surfaces.push_back(std::move(s));
    }
    json["surfaces"] = std::move(surfaces);
    parts.push_back(std::move(json));
  }
  return parts;
}

// ---------------------------------------------------------------------------------------------
// The bolted-joint study
// ---------------------------------------------------------------------------------------------

using Vec = std::array<double, 3>;

double Dot(const Vec& a, const Vec& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Whether iName holds iWord as a word of its own, letter case aside: "Bolt M12 (1)" is a bolt,
// "Bolted bracket" is not.
bool HasWord(const std::string& iName, const char* iWord) {
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const size_t n = std::strlen(iWord);
  for (size_t at = 0; at + n <= iName.size(); ++at) {
    bool same = true;
    for (size_t k = 0; k < n && same; ++k) {
      same = lower(iName[at + k]) == iWord[k];
    }
    if (same && (at == 0 || !letter(iName[at - 1])) &&
        (at + n == iName.size() || !letter(iName[at + n]))) {
      return true;
    }
  }
  return false;
}

// A face whose unit normals agree to within about 8 degrees everywhere is taken for a plane.
constexpr double kPlane = 0.99;

// The shank of a bolt part: its surface with the word "shank" in its name, else the cylindrical
// one (normals that cancel, all at right angles to one axis) that is longest along its axis.
// The axis comes back in oAxis and the length in oLength.
std::optional<size_t> Shank(const KELFeaCadPart& iPart, Vec& oAxis, double& oLength) {
  std::optional<size_t> named, longest;
  double best = 0.0;
  std::vector<Vec> axes(iPart.surfaces.size());
  std::vector<double> lengths(iPart.surfaces.size(), 0.0);
  for (size_t s = 0; s < iPart.surfaces.size(); ++s) {
    const KELFeaTriangleMesh& mesh = iPart.surfaces[s].mesh;
    const KELFeaSurfaceMeasures m = KELFeaMeasureSurface(mesh);
    if (m.triangles == 0) {
      continue;
    }
    axes[s] = KELFeaLeastEigenvector(m.normalTensor);
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (size_t v = 0; v + 2 < mesh.vertices.size(); v += 3) {
      const double along =
          Dot(axes[s], {mesh.vertices[v], mesh.vertices[v + 1], mesh.vertices[v + 2]});
      low = std::min(low, along);
      high = std::max(high, along);
    }
    lengths[s] = high - low;
    if (!named && HasWord(iPart.surfaces[s].name, "shank")) {
      named = s;
    }
    // Along the axis of a cylinder's side no normal points: the tensor's least value is zero.
    double least = 0.0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        least += axes[s][static_cast<size_t>(i)] * m.normalTensor[static_cast<size_t>(3 * i + j)] *
                 axes[s][static_cast<size_t>(j)];
      }
    }
    const double spread = std::sqrt(Dot(m.meanNormal, m.meanNormal));
    if (spread < 0.1 && least < 0.01 && lengths[s] > best) {
      best = lengths[s];
      longest = s;
    }
  }
  const std::optional<size_t> shank = named ? named : longest;
  if (shank) {
    oAxis = axes[*shank];
    oLength = lengths[*shank];
  }
  return shank;
}

}  // namespace

KELFeaCadBoltedStudy KELFeaCadPlanBoltedStudy(const KELFeaCadAssembly& iAssembly) {
  KELFeaCadBoltedStudy study;
  KELFeaModelUnit unit;
  unit.name = iAssembly.unit.empty() ? "m" : iAssembly.unit;
  const KELFeaUnitSystem system = KELFeaUnitSystemOf(unit);
  study.known = system.known;
  if (!study.known) {
    study.warnings.push_back("the model is in " + unit.name +
                             ", which has no consistent unit system (only m and mm have one): "
                             "no material, pretension, clamp or service load is set");
    return study;
  }
  const bool mm = system.length == "mm";
  // Steel: E = 210 GPa, nu = 0.3, rho = 7850 kg/m^3.
  study.steel.name = "Steel";
  study.steel.young = mm ? 210e9 / 1e6 : 210e9;
  study.steel.poisson = 0.3;
  study.steel.density = mm ? 7850.0 / 1e12 : 7850.0;
  // The pretension: 350 MPa (about 55 % of the yield strength of a bolt of property class 8.8)
  // over the shank's cross-section.
  const double stress = mm ? 350.0 : 350e6;

  std::vector<bool> member(iAssembly.parts.size(), false);
  for (size_t p = 0; p < iAssembly.parts.size(); ++p) {
    const KELFeaCadPart& part = iAssembly.parts[p];
    if (!HasWord(part.name, "bolt")) {
      member[p] = !HasWord(part.name, "nut") && !HasWord(part.name, "washer");
      continue;
    }
    KELFeaCadBoltedStudy::Bolt bolt;
    bolt.part = p;
    double length = 0.0;
    const std::optional<size_t> shank = Shank(part, bolt.axis, length);
    if (!shank || !(length > 0.0)) {
      study.warnings.push_back("bolt \"" + part.name +
                               "\": no shank found (a surface named Shank, or a cylindrical "
                               "one), so it has no pretension");
      continue;
    }
    bolt.shank = *shank;
    const KELFeaSurfaceMeasures m = KELFeaMeasureSurface(part.surfaces[*shank].mesh);
    bolt.point = m.centroid;
    // The mesh's vertices lie on the shank itself, its chords inside it: their distance from
    // the axis is the radius, where the area would give a faceted one.
    const std::vector<double>& v = part.surfaces[*shank].mesh.vertices;
    double radii = 0.0;
    for (size_t i = 0; i + 2 < v.size(); i += 3) {
      const Vec d = {v[i] - bolt.point[0], v[i + 1] - bolt.point[1], v[i + 2] - bolt.point[2]};
      const double along = Dot(d, bolt.axis);
      radii += std::sqrt(std::max(0.0, Dot(d, d) - along * along));
    }
    bolt.diameter = 2.0 * radii / static_cast<double>(v.size() / 3);
    // The head holds more of the bolt's surface than the tip: the axis points away from it.
    double area = 0.0;
    Vec centre{};
    for (const KELFeaImportedSurface& surface : part.surfaces) {
      const KELFeaSurfaceMeasures sm = KELFeaMeasureSurface(surface.mesh);
      area += sm.area;
      for (size_t k = 0; k < 3; ++k) {
        centre[k] += sm.area * sm.centroid[k];
      }
    }
    for (size_t k = 0; k < 3 && area > 0.0; ++k) {
      centre[k] /= area;
    }
    const Vec towardsTip = {bolt.point[0] - centre[0], bolt.point[1] - centre[1],
                            bolt.point[2] - centre[2]};
    if (Dot(towardsTip, bolt.axis) < 0.0) {
      bolt.axis = {-bolt.axis[0], -bolt.axis[1], -bolt.axis[2]};
    }
    // Nine digits of the shank's length: the section lies where the drawing puts it (4, not
    // 3.9999999999999996), well within what the mesh can tell.
    const double scale = std::pow(10.0, 9.0 - std::floor(std::log10(length)));
    for (double& c : bolt.point) {
      c = std::round(c * scale) / scale + 0.0;
    }
    // Three digits, as a pretension is specified; the mesh gives no more.
    const double force = stress * M_PI * bolt.diameter * bolt.diameter / 4.0;
    const double step = std::pow(10.0, std::floor(std::log10(force)) - 2.0);
    bolt.pretension = std::round(force / step) * step;
    // An axis within a thousandth (0.06 degrees) of a coordinate direction is taken as one: a
    // faceted shank tilts the axis it gives by up to about 1e-4 on a coarse mesh, and a bolt drawn
    // along a direction should pull along it (and the service load with it), without -0 and
    // 1e-17 in the file.
    double kept = 0.0;
    for (double& c : bolt.axis) {
      c = std::fabs(c) < 1e-3 ? 0.0 : c;
      kept += c * c;
    }
    for (double& c : bolt.axis) {
      c = c / std::sqrt(kept) + 0.0;
    }
    study.bolts.push_back(bolt);
  }
  if (study.bolts.empty()) {
    study.warnings.push_back(
        "no bolt found (a part with the word \"bolt\" in its name and a shank): no pretension, "
        "clamp or service load is set");
    return study;
  }

  // Each nut is bonded to the bolt whose shank runs through it: its bore is the surface whose
  // points lie at the shank's radius from that bolt's axis (a tenth of the radius either way).
  for (size_t p = 0; p < iAssembly.parts.size(); ++p) {
    const KELFeaCadPart& nut = iAssembly.parts[p];
    if (!HasWord(nut.name, "nut") || HasWord(nut.name, "bolt")) {
      continue;
    }
    std::optional<KELFeaCadBoltedStudy::Tie> found;
    for (const KELFeaCadBoltedStudy::Bolt& bolt : study.bolts) {
      const double radius = bolt.diameter / 2.0;
      for (size_t s = 0; s < nut.surfaces.size() && !found; ++s) {
        const std::vector<double>& v = nut.surfaces[s].mesh.vertices;
        bool onShank = !v.empty();
        for (size_t i = 0; i + 2 < v.size() && onShank; i += 3) {
          const Vec d = {v[i] - bolt.point[0], v[i + 1] - bolt.point[1], v[i + 2] - bolt.point[2]};
          const double along = Dot(d, bolt.axis);
          const double off = std::sqrt(std::max(0.0, Dot(d, d) - along * along));
          onShank = std::fabs(off - radius) <= 0.1 * radius;
        }
        if (onShank) {
          found = KELFeaCadBoltedStudy::Tie{"Thread " + nut.name, {bolt.part, bolt.shank}, {p, s}};
        }
      }
    }
    if (found) {
      study.ties.push_back(*found);
    } else {
      study.warnings.push_back("nut \"" + nut.name +
                               "\": no bore on a bolt's shank found, so it is not bonded to a "
                               "bolt and the pretension has no nut to pull against");
    }
  }

  // The clamp holds the members' plane face that faces the way the bolts point, farthest
  // towards their tips; the service load pulls the plane face that faces the heads, farthest
  // towards them, away from the joint.
  const Vec axis = study.bolts.front().axis;
  double clampedAt = -HUGE_VAL, loadedAt = HUGE_VAL;
  for (size_t p = 0; p < iAssembly.parts.size(); ++p) {
    if (!member[p]) {
      continue;
    }
    for (size_t s = 0; s < iAssembly.parts[p].surfaces.size(); ++s) {
      const KELFeaSurfaceMeasures m = KELFeaMeasureSurface(iAssembly.parts[p].surfaces[s].mesh);
      if (m.triangles == 0) {
        continue;
      }
      const double facing = Dot(m.meanNormal, axis);
      const double along = Dot(m.centroid, axis);
      if (facing >= kPlane && along > clampedAt) {
        clampedAt = along;
        study.clamped = KELFeaCadBoltedStudy::Face{p, s};
      }
      if (facing <= -kPlane && along < loadedAt) {
        loadedAt = along;
        study.loaded = KELFeaCadBoltedStudy::Face{p, s};
      }
    }
  }
  if (!study.clamped) {
    study.warnings.push_back(
        "no clamped face found (a plane face of a part other than the bolts and nuts, facing "
        "the way the bolts point): the joint is not held");
  }
  if (!study.loaded) {
    study.warnings.push_back(
        "no loaded face found (a plane face of a part other than the bolts and nuts, facing the "
        "bolt heads): no service load is set");
  } else {
    // Half the bolts' pretension together: a load the joint carries without opening.
    double total = 0.0;
    for (const KELFeaCadBoltedStudy::Bolt& bolt : study.bolts) {
      total += bolt.pretension;
    }
    for (size_t k = 0; k < 3; ++k) {
      study.serviceLoad[k] = -0.5 * total * axis[k] + 0.0;  // + 0.0: no -0 in the file
    }
  }
  return study;
}

namespace {

OJson BoltedMaterials(const KELFeaCadBoltedStudy& iStudy) {
  OJson steel = {{"name", iStudy.steel.name},
                 {"young", iStudy.steel.young},
                 {"poisson", iStudy.steel.poisson}};
  if (iStudy.steel.density) {
    steel["density"] = *iStudy.steel.density;
  }
  return OJson::array({steel});
}

// The parts with their material after their name, where a model file has it.
OJson WithMaterial(const OJson& iParts, const std::string& iMaterial) {
  OJson parts = OJson::array();
  for (const OJson& part : iParts) {
    OJson with = OJson::object();
    for (auto it = part.begin(); it != part.end(); ++it) {
      with[it.key()] = it.value();
      if (it.key() == "name") {
        with["material"] = iMaterial;
      }
    }
    parts.push_back(std::move(with));
  }
  return parts;
}

// The start of a bolted-joint study, as the swap services expect to find it: the general contact
// lives from the pre-load step on, with the property and stabilization it refers to; the clamp
// and the pretensions are created in the pre-load step and the service load in the service step.
OJson BoltedSequence(const KELFeaCadAssembly& iAssembly, const KELFeaCadBoltedStudy& iStudy) {
  const OJson preload = {{"id", "scn-1"},
                         {"name", "Preload"},
                         {"step", {{"kind", "general"}, {"name", "Preload"}, {"nonLinear", true}}}};
  const OJson service = {
      {"id", "scn-2"},
      {"name", "Service"},
      {"step", {{"kind", "general"}, {"name", "Service"}, {"nonLinear", false}}}};
  const OJson property = {{"id", "feat-1"},
                          {"type", "KELFeaSurfaceToSurfaceInteractionProperty"},
                          {"name", "Contact property"},
                          {"tangential", {{"enabled", true}, {"friction", 0.1}}},
                          {"normal", {{"enabled", false}, {"enforcement", "Default"}}}};
  const OJson stabilization = {
      {"id", "feat-2"}, {"type", "KELFeaContactStabilization"}, {"name", "Contact stabilization"}};
  const OJson contact = {{"id", "feat-3"},
                         {"type", "KELFeaGeneralContact"},
                         {"name", "General contact"},
                         {"propertyAssignments", OJson::array({"feat-1"})},
                         {"stabilization", "feat-2"}};
  const OJson fromPreload = OJson::array(
      {{{"scenario", "scn-1"}, {"status", 1}}, {{"scenario", "scn-2"}, {"status", 5}}});
  OJson features = OJson::array({property, stabilization, contact});
  OJson resources = OJson::array({{{"feature", "feat-3"}, {"relays", fromPreload}}});
  auto add = [&](const char* iType, const std::string& iName, const OJson& iRelays,
                 const OJson& iData) {
    const std::string id = "feat-" + std::to_string(features.size() + 1);
    OJson feature = {{"id", id}, {"type", iType}, {"name", iName}};
    for (auto it = iData.begin(); it != iData.end(); ++it) {
      feature[it.key()] = it.value();
    }
    features.push_back(std::move(feature));
    resources.push_back({{"feature", id}, {"relays", iRelays}});
  };
  // The ids the parts and surfaces get in Parts(): numbered in file order from 1.
  auto surfaceId = [&](const KELFeaCadBoltedStudy::Face& iFace) {
    size_t n = iFace.surface + 1;
    for (size_t p = 0; p < iFace.part; ++p) {
      n += iAssembly.parts[p].surfaces.size();
    }
    return OJson::array({"surf-" + std::to_string(n)});
  };
  auto triple = [](const std::array<double, 3>& iValues) {
    return OJson::array({iValues[0], iValues[1], iValues[2]});
  };
  // Bonded interactions are made as resources at once, so they come before the loads.
  for (const KELFeaCadBoltedStudy::Tie& tie : iStudy.ties) {
    add("KELFeaSurfaceToSurfaceInteraction", tie.name, fromPreload,
        {{"bonded", true},
         {"smallSliding", false},
         {"property", nullptr},
         {"master", surfaceId(tie.master)},
         {"slave", surfaceId(tie.slave)}});
  }
  if (iStudy.clamped) {
    add("KELFeaClampBoundaryCondition", "Clamp", fromPreload,
        {{"surfaces", surfaceId(*iStudy.clamped)}});
  }
  for (const KELFeaCadBoltedStudy::Bolt& bolt : iStudy.bolts) {
    add("KELFeaBoltPretension", "Pretension " + iAssembly.parts[bolt.part].name, fromPreload,
        {{"bolt", "part-" + std::to_string(bolt.part + 1)},
         {"section", {{"point", triple(bolt.point)}, {"normal", triple(bolt.axis)}}},
         {"force", bolt.pretension}});
  }
  if (iStudy.loaded) {
    add("KELFeaDistributedForce", "Service load",
        OJson::array({{{"scenario", "scn-2"}, {"status", 1}}}),
        {{"surfaces", surfaceId(*iStudy.loaded)}, {"force", triple(iStudy.serviceLoad)}});
  }
  OJson sequence = OJson::object();
  sequence["id"] = "seq-1";
  sequence["name"] = "Bolted joint";
  sequence["type"] = "KELFeaMechanicalSequence";
  sequence["scenarios"] = OJson::array({preload, service});
  sequence["current"] = "scn-2";
  sequence["features"] = std::move(features);
  sequence["resources"] = std::move(resources);
  return sequence;
}

// Without a precision, to_chars gives the shortest digits that read back as the same double,
// whatever the locale: 0.1 stays "0.1". The longest such text has 24 characters, so the buffer is
// large enough.
std::string ShortestNumber(double iValue) {
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), iValue);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("0");
}

HRESULT Fail(std::string* oError, const std::string& iWhy) {
  if (oError) {
    *oError = iWhy;
  }
  return E_FAIL;
}

// An OBJ group name reads back as the words of its line joined by one space, and a part's groups
// of one name are one surface: a surface name must be such words, unique within its part.
HRESULT CheckObjNames(const KELFeaCadAssembly& iAssembly, std::string* oError) {
  // The set is created anew for each part, so two parts may use the same surface name.
  for (const KELFeaCadPart& part : iAssembly.parts) {
    std::set<std::string> seen;
    for (const KELFeaImportedSurface& surface : part.surfaces) {
      const std::string& name = surface.name;
      bool words = !name.empty() && name.front() != ' ' && name.back() != ' ' &&
                   name.find("  ") == std::string::npos;
      // Rejects control characters, tabs and line breaks among them, and DEL. The unsigned cast
      // lets the bytes of non-ASCII UTF-8 through; as a signed char they would be negative and
      // fail the comparison.
      for (const char c : name) {
        words = words && (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
      }
      if (!words) {
        return Fail(oError, "part \"" + part.name + "\": the surface name \"" + name +
                                "\" cannot be an OBJ group name");
      }
      if (!seen.insert(name).second) {
        return Fail(oError, "part \"" + part.name + "\": two surfaces are named \"" + name + "\"");
      }
    }
  }
  return S_OK;
}

}  // namespace

std::string KELFeaCadModelText(const KELFeaCadAssembly& iAssembly,
                               const KELFeaCadModelOptions& iOptions) {
  OJson root = OJson::object();
  root["format"] = "kelfea-model";
  root["version"] = 1;
  // The coordinates are in the import's unit, which the contact search converts its clearance
  // into.
  if (!iAssembly.unit.empty()) {
    root["unit"] = iAssembly.unit;
  }
  const KELFeaCadBoltedStudy study =
      iOptions.boltedAnalysis ? KELFeaCadPlanBoltedStudy(iAssembly) : KELFeaCadBoltedStudy();
  if (study.known) {
    root["materials"] = BoltedMaterials(study);
  }
  root["parts"] = Parts(iAssembly, iOptions.geometryDir);
  if (study.known) {
    root["parts"] = WithMaterial(root["parts"], study.steel.name);
  }
  root["sequences"] = OJson::array();
  root["currentSequence"] = nullptr;
  if (iOptions.boltedAnalysis) {
    root["sequences"].push_back(BoltedSequence(iAssembly, study));
    root["currentSequence"] = "seq-1";
  }
  std::string text;
  Emit(root, 0, 0, text, true);
  text += '\n';
  return text;
}

// Goes through the text and the parser rather than building the model directly, so the result is
// what loading the file would give. geometryDir stays empty, hence inline meshes and no need for
// files on disk.
std::unique_ptr<KELFeaModel> KELFeaCadModel(const KELFeaCadAssembly& iAssembly,
                                            bool iBoltedAnalysis) {
  KELFeaCadModelOptions options;
  options.boltedAnalysis = iBoltedAnalysis;
  return KELFeaParseModel(KELFeaCadModelText(iAssembly, options));
}

std::string KELFeaCadPartObj(const KELFeaCadPart& iPart) {
  std::string out = "# " + iPart.name + "\n";
  // OBJ numbers vertices from 1 and through the whole file, not per group. After a first surface
  // of 4 vertices this is 5, so index 0 of the second surface is written as 5.
  size_t first = 1;
  for (const KELFeaImportedSurface& surface : iPart.surfaces) {
    const std::vector<double>& v = surface.mesh.vertices;
    for (size_t i = 0; i + 2 < v.size(); i += 3) {
      out += "v " + ShortestNumber(v[i]) + " " + ShortestNumber(v[i + 1]) + " " +
             ShortestNumber(v[i + 2]) + "\n";
    }
    // A group line applies to the faces after it, so it has to come before this surface's f lines.
    out += "g " + surface.name + "\n";
    const std::vector<int32_t>& t = surface.mesh.triangles;
    for (size_t i = 0; i + 2 < t.size(); i += 3) {
      out += "f " + std::to_string(first + static_cast<size_t>(t[i])) + " " +
             std::to_string(first + static_cast<size_t>(t[i + 1])) + " " +
             std::to_string(first + static_cast<size_t>(t[i + 2])) + "\n";
    }
    first += v.size() / 3;
  }
  return out;
}

namespace {

// Names that some systems keep for their devices whatever follows them: a folder of geometry
// files copied there must still open.
bool ReservedName(const std::string& iStem) {
  for (const char* name : {"con", "prn", "aux", "nul"}) {
    if (iStem == name) {
      return true;
    }
  }
  return iStem.size() == 4 &&
         (iStem.compare(0, 3, "com") == 0 || iStem.compare(0, 3, "lpt") == 0) && iStem[3] >= '0' &&
         iStem[3] <= '9';
}

// A 32-bit FNV-1a hash of a part's whole name, which tells shortened names apart the same way
// in every run.
std::string NameHash(const std::string& iName) {
  uint32_t hash = 2166136261u;
  for (const char c : iName) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  static const char digits[] = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, hash >>= 4) {
    text[static_cast<size_t>(i)] = digits[hash & 0xF];
  }
  return text;
}

std::string FileStem(const std::string& iName) {
  std::string stem;
  bool dash = false;
  for (const char c : iName) {
    const auto u = static_cast<unsigned char>(c);
    const bool keep = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (!keep) {
      dash = !stem.empty();
      continue;
    }
    if (dash) {
      stem += '-';
      dash = false;
    }
    stem += static_cast<char>(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u);
  }
  if (stem.empty()) {
    return "part";
  }
  if (stem.size() > kKELFeaCadGeometryStemBytes) {
    stem.resize(kKELFeaCadGeometryStemBytes - 9);
    while (!stem.empty() && stem.back() == '-') {
      stem.pop_back();
    }
    stem += "-" + NameHash(iName);
  }
  if (ReservedName(stem)) {
    stem += "-part";
  }
  return stem;
}

}  // namespace

std::vector<std::string> KELFeaCadGeometryFileNames(const KELFeaCadAssembly& iAssembly) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const KELFeaCadPart& part : iAssembly.parts) {
    const std::string stem = FileStem(part.name);
    // A part with a volume mesh keeps it in a mesh file, which holds its surfaces too.
    const std::string extension = part.solid ? ".msh" : ".obj";
    std::string name = stem + extension;
    for (size_t n = 2; taken.count(name) != 0; ++n) {
      name = stem + "-" + std::to_string(n) + extension;
    }
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

HRESULT KELFeaWriteCadModel(const KELFeaCadAssembly& iAssembly, bool iBoltedAnalysis,
                            const std::string& iModelPath, const std::string& iGeometryDir,
                            std::string* oError) {
  namespace fs = std::filesystem;
  KELFeaCadModelOptions options;
  options.boltedAnalysis = iBoltedAnalysis;
  if (iGeometryDir.empty()) {
    std::string error;
    if (!KELFeaWriteFile(iModelPath, KELFeaCadModelText(iAssembly, options), &error)) {
      return Fail(oError, error);
    }
    return S_OK;
  }
  if (FAILED(CheckObjNames(iAssembly, oError))) {
    return E_FAIL;
  }
  // The folders this call creates go again when it fails, so that a failed run leaves nothing.
  std::vector<fs::path> created;
  std::error_code ec;
  for (fs::path at = fs::path(iGeometryDir).lexically_normal();
       !at.empty() && at != at.parent_path() && !fs::exists(fs::symlink_status(at, ec));
       at = at.parent_path()) {
    created.push_back(at);
  }
  fs::create_directories(iGeometryDir, ec);
  if (ec) {
    return Fail(oError, "cannot create the folder " + iGeometryDir + ": " + ec.message());
  }
  auto failed = [&](const std::string& iWhy) {
    for (const fs::path& folder : created) {
      std::error_code ignored;
      fs::remove(folder, ignored);
    }
    return Fail(oError, iWhy);
  };
  // Every file is staged before any lands, and the model, which names the others, lands last:
  // a run that fails leaves the model and the geometry files from before as they were.
  KELFeaOutputSet files;
  const std::vector<std::string> names = KELFeaCadGeometryFileNames(iAssembly);
  std::string error;
  for (size_t p = 0; p < iAssembly.parts.size(); ++p) {
    const std::string path = (fs::path(iGeometryDir) / names[p]).string();
    const KELFeaCadPart& part = iAssembly.parts[p];
    if (!files.Stage(path,
                     part.solid ? KELFeaMshText(*part.solid, part.name) : KELFeaCadPartObj(part),
                     &error)) {
      return failed(error);
    }
  }
  // The model names the folder from its own, so that the two can move together.
  const fs::path folder = fs::absolute(iModelPath, ec).parent_path().lexically_normal();
  const fs::path geometry = fs::absolute(iGeometryDir, ec).lexically_normal();
  fs::path relative = geometry.lexically_relative(folder);
  options.geometryDir = relative.empty() ? geometry.generic_string() : relative.generic_string();
  while (options.geometryDir.size() > 1 && options.geometryDir.back() == '/') {
    options.geometryDir.pop_back();
  }
  if (!files.Stage(iModelPath, KELFeaCadModelText(iAssembly, options), &error) ||
      !files.Commit(&error)) {
    return failed(error);
  }
  return S_OK;
}
