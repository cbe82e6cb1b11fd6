// Model files, second stage: the document to a description, checked before the model is
// touched.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KELFeaModelFileStages.h"

namespace KELFeaModelFileStages {

const char* KindName(Kind iKind) {
  switch (iKind) {
    case Kind::Part:
      return "a part";
    case Kind::Surface:
      return "a surface";
    case Kind::Sequence:
      return "a cm-sequence";
    case Kind::Scenario:
      return "a scenario";
    case Kind::Feature:
      return "a feature";
  }
  return "an object";
}

Content ContentOf(const std::string& iType) {
  if (iType == kGeneralContact)
    return Content::GeneralContact;
  if (iType == kProperty)
    return Content::Property;
  if (iType == kInteraction)
    return Content::Interaction;
  return Content::Plain;
}

namespace {

class Reader {
 public:
  // Geometry files named by relative paths are looked for in iFolder (the current directory
  // when empty).
  explicit Reader(std::filesystem::path iFolder) : folder_(std::move(iFolder)) {}

  Description Read(const Json& iRoot) {
    const Pointer root;
    Object(iRoot, root);
    const Json& format = Member(iRoot, root, "format");
    if (!format.is_string() || format.get<std::string>() != kFormat)
      Fail(root / "format", "not a " + std::string(kFormat) + " file (expected " + Quote(kFormat) +
                                ", found " + Shown(format) + ")");
    const Json& version = Member(iRoot, root, "version");
    if (Integer(version) != std::optional<int64_t>(kVersion))
      Fail(root / "version", "unsupported version " + Shown(version) + " (this build reads " +
                                 std::to_string(kVersion) + ")");
    OnlyFields(iRoot, root, {"format", "version", "parts", "sequences", "currentSequence"});

    const Json& parts = ArrayMember(iRoot, root, "parts");
    for (size_t i = 0; i < parts.size(); ++i)
      ReadPart(parts[i], root / "parts" / i);
    for (PartDesc& part : desc_.parts) {
      if (part.geometry)
        ReadGeometry(part);
    }
    const Json& sequences = ArrayMember(iRoot, root, "sequences");
    for (size_t i = 0; i < sequences.size(); ++i)
      ReadSequence(sequences[i], root / "sequences" / i);
    desc_.currentSequence = RefMember(iRoot, root, "currentSequence", true);

    ResolveAll();
    return std::move(desc_);
  }

 private:
  struct Entry {
    Kind kind;
    size_t index;
    Pointer where;
  };

  // --- shapes -------------------------------------------------------------------------------

  static void Expect(bool iOk, const Json& iValue, const Pointer& iWhere, const char* iWhat) {
    if (!iOk)
      Fail(iWhere, std::string("expected ") + iWhat + ", found " + iValue.type_name());
  }
  // An integer as JSON Schema sees one: a number without fraction, also when written "1.0".
  // Values beyond the range of int64_t are no use to the format and come back clamped.
  static std::optional<int64_t> Integer(const Json& iValue) {
    if (iValue.is_number_unsigned()) {
      uint64_t v = iValue.get<uint64_t>();
      return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
    }
    if (iValue.is_number_integer())
      return iValue.get<int64_t>();
    if (iValue.is_number_float()) {
      double v = iValue.get<double>();
      if (std::isfinite(v) && std::floor(v) == v)
        return v >= 9.2e18 ? INT64_MAX : v <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(v);
    }
    return std::nullopt;
  }
  static void Object(const Json& iValue, const Pointer& iWhere) {
    Expect(iValue.is_object(), iValue, iWhere, "an object");
  }
  static const Json& Member(const Json& iObject, const Pointer& iWhere, const char* iKey) {
    auto it = iObject.find(iKey);
    if (it == iObject.end())
      Fail(iWhere, std::string("missing field ") + Quote(iKey));
    return *it;
  }
  static void OnlyFields(const Json& iObject, const Pointer& iWhere,
                         std::initializer_list<const char*> iKeys) {
    for (auto it = iObject.begin(); it != iObject.end(); ++it) {
      bool known = false;
      for (const char* key : iKeys)
        known = known || it.key() == key;
      if (!known)
        Fail(iWhere / it.key(), "unknown field " + Quote(it.key()));
    }
  }
  static const Json& ArrayMember(const Json& iObject, const Pointer& iWhere, const char* iKey) {
    const Json& value = Member(iObject, iWhere, iKey);
    Expect(value.is_array(), value, iWhere / iKey, "an array");
    return value;
  }
  static const Json& ObjectMember(const Json& iObject, const Pointer& iWhere, const char* iKey) {
    const Json& value = Member(iObject, iWhere, iKey);
    Object(value, iWhere / iKey);
    return value;
  }
  // Texts end up in the model's strings, which stop at a NUL character.
  static std::string Text(const Json& iValue, const Pointer& iWhere) {
    Expect(iValue.is_string(), iValue, iWhere, "a string");
    std::string text = iValue.get<std::string>();
    if (text.find('\0') != std::string::npos)
      Fail(iWhere, "a text must not contain the NUL character");
    return text;
  }
  static std::string TextMember(const Json& iObject, const Pointer& iWhere, const char* iKey) {
    return Text(Member(iObject, iWhere, iKey), iWhere / iKey);
  }
  static bool BoolMember(const Json& iObject, const Pointer& iWhere, const char* iKey) {
    const Json& value = Member(iObject, iWhere, iKey);
    Expect(value.is_boolean(), value, iWhere / iKey, "true or false");
    return value.get<bool>();
  }
  template <class E>
  static E EnumMember(const Json& iObject, const Pointer& iWhere, const char* iKey,
                      const std::vector<std::pair<const char*, E>>& iNames, const char* iWhat) {
    std::string name = TextMember(iObject, iWhere, iKey);
    std::string expected;
    for (size_t i = 0; i < iNames.size(); ++i) {
      if (name == iNames[i].first)
        return iNames[i].second;
      expected += (i == 0 ? "" : i + 1 == iNames.size() ? " or " : ", ") + Quote(iNames[i].first);
    }
    Fail(iWhere / iKey,
         "unknown " + std::string(iWhat) + " " + Quote(name) + " (expected " + expected + ")");
  }
  Ref RefAt(const Json& iValue, const Pointer& iWhere, bool iNullable) {
    Ref ref;
    ref.where = iWhere;
    if (iNullable && iValue.is_null())
      return ref;
    Expect(iValue.is_string(), iValue, iWhere, iNullable ? "an id or null" : "an id");
    ref.null = false;
    ref.id = iValue.get<std::string>();
    return ref;
  }
  Ref RefMember(const Json& iObject, const Pointer& iWhere, const char* iKey, bool iNullable) {
    return RefAt(Member(iObject, iWhere, iKey), iWhere / iKey, iNullable);
  }
  std::vector<Ref> RefList(const Json& iObject, const Pointer& iWhere, const char* iKey,
                           bool iNullable) {
    const Json& list = ArrayMember(iObject, iWhere, iKey);
    std::vector<Ref> refs;
    refs.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
      refs.push_back(RefAt(list[i], iWhere / iKey / i, iNullable));
    return refs;
  }
  void Id(const Json& iObject, const Pointer& iWhere, Kind iKind, size_t iIndex) {
    const Pointer at = iWhere / "id";
    std::string id = TextMember(iObject, iWhere, "id");
    if (id.empty())
      Fail(at, "an id must not be empty");
    auto [it, fresh] = ids_.emplace(id, Entry{iKind, iIndex, at});
    if (!fresh)
      Fail(at, "duplicate id " + Quote(id) + " (first at " + it->second.where.to_string() + ")");
  }

  // --- objects ------------------------------------------------------------------------------

  void ReadPart(const Json& iPart, const Pointer& iWhere) {
    Object(iPart, iWhere);
    OnlyFields(iPart, iWhere, {"id", "name", "geometry", "surfaces"});
    PartDesc part;
    part.where = iWhere;
    Id(iPart, iWhere, Kind::Part, desc_.parts.size());
    part.name = TextMember(iPart, iWhere, "name");
    if (iPart.contains("geometry")) {
      part.geometry = TextMember(iPart, iWhere, "geometry");
      if (part.geometry->empty())
        Fail(iWhere / "geometry", "a geometry file name must not be empty");
    }
    const Json& surfaces = ArrayMember(iPart, iWhere, "surfaces");
    for (size_t i = 0; i < surfaces.size(); ++i) {
      const Json& s = surfaces[i];
      const Pointer at = iWhere / "surfaces" / i;
      Object(s, at);
      OnlyFields(s, at, {"id", "name", "mesh"});
      Id(s, at, Kind::Surface, desc_.surfaces.size());
      SurfaceDesc surface{TextMember(s, at, "name"), at, std::nullopt};
      if (s.contains("mesh")) {
        if (part.geometry)
          Fail(at / "mesh", "the part takes its meshes from its geometry file " +
                                Quote(*part.geometry) + ": a surface of it has no mesh of its own");
        surface.mesh = ReadMesh(s["mesh"], at / "mesh");
      }
      part.surfaces.push_back(desc_.surfaces.size());
      desc_.surfaces.push_back(std::move(surface));
    }
    desc_.parts.push_back(std::move(part));
  }

  // {"vertices": [x, y, z, ...], "triangles": [i, j, k, ...]}, as KELFeaTriangleMesh holds it.
  static KELFeaTriangleMesh ReadMesh(const Json& iMesh, const Pointer& iWhere) {
    Object(iMesh, iWhere);
    OnlyFields(iMesh, iWhere, {"vertices", "triangles"});
    KELFeaTriangleMesh mesh;
    const Pointer vat = iWhere / "vertices";
    const Json& vertices = ArrayMember(iMesh, iWhere, "vertices");
    if (vertices.size() % 3 != 0)
      Fail(vat, "vertices come as x, y, z triples: " + std::to_string(vertices.size()) +
                    " numbers are no whole number of vertices");
    mesh.vertices.reserve(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
      Expect(vertices[i].is_number(), vertices[i], vat / i, "a number");
      mesh.vertices.push_back(vertices[i].get<double>());
    }
    const Pointer tat = iWhere / "triangles";
    const Json& triangles = ArrayMember(iMesh, iWhere, "triangles");
    if (triangles.size() % 3 != 0)
      Fail(tat, "triangles come as triples of vertex indices: " + std::to_string(triangles.size()) +
                    " indices are no whole number of triangles");
    // Indices are 32-bit: a mesh never has more vertices than they reach.
    const int64_t vertexCount = std::min<int64_t>(vertices.size() / 3, INT32_MAX);
    mesh.triangles.reserve(triangles.size());
    for (size_t i = 0; i < triangles.size(); ++i) {
      std::optional<int64_t> index = Integer(triangles[i]);
      Expect(index.has_value(), triangles[i], tat / i, "a vertex index");
      if (*index < 0 || *index >= vertexCount)
        Fail(tat / i,
             "vertex index " + triangles[i].dump() +
                 (vertexCount == 0 ? std::string(", but the mesh has no vertices")
                                   : " is outside 0.." + std::to_string(vertexCount - 1) + " (" +
                                         std::to_string(vertexCount) + " vertices)"));
      mesh.triangles.push_back(static_cast<int32_t>(*index));
    }
    return mesh;
  }

  // The part's surfaces take their meshes from the surfaces of the same name in its geometry
  // file; the file may hold more surfaces than the part names.
  void ReadGeometry(PartDesc& ioPart) {
    const Pointer at = ioPart.where / "geometry";
    const std::filesystem::path written(*ioPart.geometry);
    const std::filesystem::path path = written.is_absolute() ? written : folder_ / written;
    // A directory would read as a file without surfaces.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
      Fail(at, "cannot read the geometry file " + Quote(*ioPart.geometry) + ": is a directory");
    std::vector<KELFeaImportedSurface> imported;
    std::string reason;
    if (FAILED(KELFeaImportMeshFile(path.string(), imported, &reason)))
      Fail(at,
           "cannot read the geometry file " + Quote(*ioPart.geometry) + ": " + Printable(reason));
    if (imported.empty() && !ioPart.surfaces.empty())
      Fail(at, "the geometry file " + Quote(*ioPart.geometry) + " has no surfaces");
    // Surfaces of one name in the file are one surface (an OBJ's groups are joined the same way).
    std::unordered_map<std::string, size_t> byName;
    std::vector<KELFeaImportedSurface> joined;
    for (KELFeaImportedSurface& s : imported) {
      auto [it, fresh] = byName.emplace(s.name, joined.size());
      if (fresh) {
        joined.push_back(std::move(s));
        continue;
      }
      KELFeaTriangleMesh& mesh = joined[it->second].mesh;
      const int32_t offset = mesh.VertexCount();
      mesh.vertices.insert(mesh.vertices.end(), s.mesh.vertices.begin(), s.mesh.vertices.end());
      for (int32_t index : s.mesh.triangles)
        mesh.triangles.push_back(index + offset);
    }
    std::unordered_map<std::string, const Pointer*> named;
    for (size_t index : ioPart.surfaces) {
      SurfaceDesc& surface = desc_.surfaces[index];
      const Pointer nat = surface.where / "name";
      auto [first, fresh] = named.emplace(surface.name, &surface.where);
      if (!fresh)
        Fail(nat, "a second surface named " + Quote(surface.name) +
                      " in a part with a geometry file (first at " + first->second->to_string() +
                      ")");
      auto it = byName.find(surface.name);
      if (it == byName.end())
        Fail(nat, "the geometry file " + Quote(*ioPart.geometry) + " has no surface named " +
                      Quote(surface.name) + " (it has " + NameList(joined) + ")");
      surface.mesh = joined[it->second].mesh;
    }
  }

  static std::string NameList(const std::vector<KELFeaImportedSurface>& iSurfaces) {
    constexpr size_t kShown = 8;
    std::string list;
    for (size_t i = 0; i < iSurfaces.size() && i < kShown; ++i)
      list += (i == 0 ? "" : ", ") + Quote(iSurfaces[i].name);
    if (iSurfaces.size() > kShown)
      list += " and " + std::to_string(iSurfaces.size() - kShown) + " more";
    return list;
  }

  void ReadSequence(const Json& iSeq, const Pointer& iWhere) {
    Object(iSeq, iWhere);
    OnlyFields(iSeq, iWhere,
               {"id", "name", "type", "scenarios", "current", "features", "resources"});
    const size_t index = desc_.sequences.size();
    Id(iSeq, iWhere, Kind::Sequence, index);
    SequenceDesc seq;
    seq.where = iWhere;
    seq.name = TextMember(iSeq, iWhere, "name");
    seq.type = TextMember(iSeq, iWhere, "type");
    if (seq.type.empty())
      Fail(iWhere / "type", "a cm-sequence type must not be empty");

    const Json& scenarios = ArrayMember(iSeq, iWhere, "scenarios");
    for (size_t i = 0; i < scenarios.size(); ++i) {
      seq.scenarios.push_back(desc_.scenarios.size());
      ReadScenario(scenarios[i], iWhere / "scenarios" / i, index, i);
    }
    seq.current = RefMember(iSeq, iWhere, "current", true);
    const Json& features = ArrayMember(iSeq, iWhere, "features");
    for (size_t i = 0; i < features.size(); ++i) {
      seq.features.push_back(desc_.features.size());
      ReadFeature(features[i], iWhere / "features" / i, index);
    }
    const Json& resources = ArrayMember(iSeq, iWhere, "resources");
    for (size_t i = 0; i < resources.size(); ++i)
      seq.resources.push_back(ReadResource(resources[i], iWhere / "resources" / i));
    desc_.sequences.push_back(std::move(seq));
  }

  void ReadScenario(const Json& iScn, const Pointer& iWhere, size_t iSequence, size_t iPosition) {
    Object(iScn, iWhere);
    OnlyFields(iScn, iWhere, {"id", "name", "step"});
    Id(iScn, iWhere, Kind::Scenario, desc_.scenarios.size());
    ScenarioDesc scn;
    scn.where = iWhere;
    scn.sequence = iSequence;
    scn.position = iPosition;
    scn.name = TextMember(iScn, iWhere, "name");

    const Pointer at = iWhere / "step";
    const Json& step = ObjectMember(iScn, iWhere, "step");
    std::string kind = TextMember(step, at, "kind");
    if (kind == "general") {
      OnlyFields(step, at, {"kind", "name", "nonLinear"});
      scn.step.kind = StepKind::General;
      scn.step.type = kStaticStep;
      scn.step.nonLinear = BoolMember(step, at, "nonLinear");
    } else if (kind == "perturbation") {
      OnlyFields(step, at, {"kind", "name", "technique"});
      scn.step.kind = StepKind::Perturbation;
      scn.step.type = kPerturbationStep;
      scn.step.technique = EnumMember(step, at, "technique", kTechniques, "solution technique");
    } else if (kind == "other") {
      OnlyFields(step, at, {"kind", "type", "name"});
      scn.step.kind = StepKind::Other;
      scn.step.type = TextMember(step, at, "type");
      if (scn.step.type.empty())
        Fail(at / "type", "a step type must not be empty");
      // Each step type has one way of being written, or saving would not give the file back.
      if (scn.step.type == kStaticStep || scn.step.type == kPerturbationStep)
        Fail(at / "type", "a step of type " + Quote(scn.step.type) + " has kind " +
                              Quote(scn.step.type == kStaticStep ? "general" : "perturbation"));
    } else {
      Fail(at / "kind", "unknown step kind " + Quote(kind) +
                            " (expected \"general\", \"perturbation\" or \"other\")");
    }
    scn.step.name = TextMember(step, at, "name");
    desc_.scenarios.push_back(std::move(scn));
  }

  void ReadFeature(const Json& iFeature, const Pointer& iWhere, size_t iSequence) {
    Object(iFeature, iWhere);
    FeatureDesc f;
    f.where = iWhere;
    f.sequence = iSequence;
    f.type = TextMember(iFeature, iWhere, "type");
    if (f.type.empty())
      Fail(iWhere / "type", "a feature type must not be empty");
    f.content = ContentOf(f.type);
    switch (f.content) {
      case Content::Plain:
        OnlyFields(iFeature, iWhere, {"id", "type", "name"});
        break;
      case Content::GeneralContact:
        OnlyFields(iFeature, iWhere,
                   {"id", "type", "name", "propertyAssignments", "stabilization"});
        break;
      case Content::Property:
        OnlyFields(iFeature, iWhere, {"id", "type", "name", "tangential", "normal"});
        break;
      case Content::Interaction:
        OnlyFields(iFeature, iWhere,
                   {"id", "type", "name", "bonded", "smallSliding", "property", "master", "slave"});
        break;
    }
    Id(iFeature, iWhere, Kind::Feature, desc_.features.size());
    f.name = TextMember(iFeature, iWhere, "name");
    switch (f.content) {
      case Content::Plain:
        break;
      case Content::GeneralContact:
        f.assignments = RefList(iFeature, iWhere, "propertyAssignments", true);
        f.stabilization = RefMember(iFeature, iWhere, "stabilization", true);
        break;
      case Content::Property: {
        const Pointer tat = iWhere / "tangential";
        const Json& tangential = ObjectMember(iFeature, iWhere, "tangential");
        OnlyFields(tangential, tat, {"enabled", "friction"});
        f.tangential = BoolMember(tangential, tat, "enabled");
        const Json& friction = Member(tangential, tat, "friction");
        Expect(friction.is_number(), friction, tat / "friction", "a number");
        f.friction = friction.get<double>();
        if (!(f.friction >= 0.0))
          Fail(tat / "friction", "a friction coefficient is a number of at least 0");
        const Pointer nat = iWhere / "normal";
        const Json& normal = ObjectMember(iFeature, iWhere, "normal");
        OnlyFields(normal, nat, {"enabled", "enforcement"});
        f.normal = BoolMember(normal, nat, "enabled");
        f.enforcement = EnumMember(normal, nat, "enforcement", kEnforcements, "enforcement");
        break;
      }
      case Content::Interaction:
        f.bonded = BoolMember(iFeature, iWhere, "bonded");
        f.smallSliding = BoolMember(iFeature, iWhere, "smallSliding");
        f.property = RefMember(iFeature, iWhere, "property", true);
        f.master = RefList(iFeature, iWhere, "master", false);
        f.slave = RefList(iFeature, iWhere, "slave", false);
        break;
    }
    desc_.features.push_back(std::move(f));
  }

  ResourceDesc ReadResource(const Json& iRes, const Pointer& iWhere) {
    Object(iRes, iWhere);
    OnlyFields(iRes, iWhere, {"feature", "relays"});
    ResourceDesc res;
    res.where = iWhere;
    res.feature = RefMember(iRes, iWhere, "feature", false);
    const Json& relays = ArrayMember(iRes, iWhere, "relays");
    for (size_t i = 0; i < relays.size(); ++i) {
      const Json& r = relays[i];
      const Pointer at = iWhere / "relays" / i;
      Object(r, at);
      OnlyFields(r, at, {"scenario", "status"});
      RelayDesc relay;
      relay.scenario = RefMember(r, at, "scenario", false);
      const Json& status = Member(r, at, "status");
      std::optional<int64_t> value = Integer(status);
      Expect(value.has_value(), status, at / "status", "an integer");
      if (*value < 1 || *value > 5)
        Fail(at / "status", "relay status " + status.dump() + " is outside 1..5");
      relay.status = static_cast<KELIFeaRelay::Status>(*value);
      res.relays.push_back(std::move(relay));
    }
    return res;
  }

  // --- references ---------------------------------------------------------------------------

  void Resolve(Ref& ioRef, std::optional<Kind> iKind) {
    if (ioRef.null)
      return;
    auto it = ids_.find(ioRef.id);
    if (it == ids_.end())
      Fail(ioRef.where, "no object has the id " + Quote(ioRef.id));
    if (iKind && it->second.kind != *iKind)
      Fail(ioRef.where,
           Quote(ioRef.id) + " is " + KindName(it->second.kind) + ", expected " + KindName(*iKind));
    ioRef.kind = it->second.kind;
    ioRef.index = it->second.index;
  }
  void ResolveFeature(Ref& ioRef, const char* iType) {
    Resolve(ioRef, Kind::Feature);
    if (!ioRef.null && desc_.features[ioRef.index].type != iType)
      Fail(ioRef.where, Quote(ioRef.id) + " is a feature of type " +
                            Quote(desc_.features[ioRef.index].type) + ", expected " + Quote(iType));
  }

  void ResolveAll() {
    for (FeatureDesc& f : desc_.features) {
      for (Ref& r : f.assignments)
        ResolveFeature(r, kProperty);
      ResolveFeature(f.stabilization, kStabilization);
      ResolveFeature(f.property, kProperty);
      for (Ref& r : f.master)
        Resolve(r, Kind::Surface);
      for (Ref& r : f.slave)
        Resolve(r, Kind::Surface);
    }
    for (size_t s = 0; s < desc_.sequences.size(); ++s) {
      SequenceDesc& seq = desc_.sequences[s];
      Resolve(seq.current, std::nullopt);
      for (size_t k = 0; k < seq.resources.size(); ++k) {
        ResourceDesc& res = seq.resources[k];
        Resolve(res.feature, Kind::Feature);
        FeatureDesc& f = desc_.features[res.feature.index];
        if (f.sequence != s)
          Fail(res.feature.where, Quote(res.feature.id) + " is a feature of another cm-sequence");
        if (f.resource)
          Fail(res.feature.where, Quote(res.feature.id) + " is already a resource (at " +
                                      seq.resources[*f.resource].where.to_string() + ")");
        f.resource = k;
        // Relays come in scenario order, as the model lists them, one per scenario.
        std::optional<size_t> previous;
        for (RelayDesc& relay : res.relays) {
          Resolve(relay.scenario, Kind::Scenario);
          const ScenarioDesc& scn = desc_.scenarios[relay.scenario.index];
          if (scn.sequence != s)
            Fail(relay.scenario.where,
                 Quote(relay.scenario.id) + " is a scenario of another cm-sequence");
          if (previous && scn.position <= *previous)
            Fail(relay.scenario.where,
                 scn.position == *previous
                     ? "a second relay in the scenario " + Quote(relay.scenario.id)
                     : "relays have to follow the order of the scenarios");
          previous = scn.position;
        }
      }
    }
    for (const FeatureDesc& f : desc_.features) {
      if (f.bonded && !f.resource)
        Fail(f.where / "bonded", "a bonded interaction has to be a resource of its cm-sequence");
    }
    Resolve(desc_.currentSequence, Kind::Sequence);
    if (desc_.currentSequence.null && !desc_.sequences.empty())
      Fail(Pointer("/currentSequence"), "a simulation with cm-sequences has a current one");
  }

  const std::filesystem::path folder_;
  Description desc_;
  std::unordered_map<std::string, Entry> ids_;
};

}  // namespace

Description ReadDescription(const Json& iRoot, const std::filesystem::path& iFolder) {
  return Reader(iFolder).Read(iRoot);
}

}  // namespace KELFeaModelFileStages
