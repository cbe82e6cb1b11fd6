// The solver deck writer: a model's parts, materials, contacts and steps as solver input
// (docs/solver.md says which model object becomes which keyword, and why).
#include "KELFeaCcxDeck.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "KELFeaSurfacePairSearch.h"

namespace {
using Vec3 = std::array<double, 3>;

Vec3 Sub(const double* a, const double* b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const Vec3& a, const Vec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double Norm(const Vec3& a) {
  return std::sqrt(Dot(a, a));
}

std::string Quoted(const std::string& iName) {
  return "\"" + iName + "\"";
}

// The deck as one growing buffer; numbers go through std::to_chars, in the shortest form that
// reads back to the same double where it fits the solver's field of 20 characters, so that the
// deck holds the values computed (exactly, or to 14 significant digits and more).
class DeckText {
 public:
  DeckText& operator<<(const char* iText) {
    text_.append(iText);
    return *this;
  }
  DeckText& operator<<(const std::string& iText) {
    text_.append(iText);
    return *this;
  }
  DeckText& operator<<(char iChar) {
    text_.push_back(iChar);
    return *this;
  }
  DeckText& Int(int64_t iValue) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, iValue);
    text_.append(buffer, result.ptr);
    return *this;
  }
  DeckText& Real(double iValue) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, iValue);
    // The solver reads "1" and "1e-05" as numbers alike, but a point makes a real one plain
    // to a reader of the deck.
    auto plain = [&buffer](const char* iEnd) {
      for (const char* c = buffer; c != iEnd; ++c) {
        if (*c == '.' || *c == 'e' || *c == 'n' || *c == 'i')
          return false;
      }
      return true;
    };
    // The solver reads a number from the first 20 characters of its field and fails on a longer
    // one ("-1.7763568394002505e-14" is 23): such a number is written with fewer digits, as many
    // as fit (14 or more significant digits for any double).
    for (int digits = 16;
         result.ptr - buffer + (plain(result.ptr) ? 1 : 0) > kFieldWidth && digits > 0; --digits)
      result =
          std::to_chars(buffer, buffer + sizeof buffer, iValue, std::chars_format::general, digits);
    text_.append(buffer, result.ptr);
    if (plain(result.ptr))
      text_.push_back('.');
    return *this;
  }
  // The widest number the solver reads.
  static constexpr std::ptrdiff_t kFieldWidth = 20;
  void Reserve(size_t iSize) { text_.reserve(iSize); }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// A name the solver accepts: letters, digits and underscores, upper case (it folds case), at most
// 80 characters, made unique by the prefix the writer gives it.
std::string DeckName(const std::string& iPrefix, const std::string& iName) {
  std::string name = iPrefix;
  if (!iName.empty())
    name += '_';
  bool underscore = !iName.empty();
  for (unsigned char c : iName) {
    if (name.size() >= 60)
      break;
    if (std::isalnum(c) && c < 0x80) {
      name.push_back(static_cast<char>(std::toupper(c)));
      underscore = false;
    } else if (!underscore) {
      name.push_back('_');
      underscore = true;
    }
  }
  while (!name.empty() && name.back() == '_')
    name.pop_back();
  return name;
}

// A text for a comment line of the deck: one line, printable.
std::string CommentText(const std::string& iText) {
  std::string text;
  for (unsigned char c : iText)
    text.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
  return text;
}

std::string NameOf(const ZUMBaseUnknown_var& iObject) {
  ZUMISpecObject_var spec(iObject);
  if (!!spec) {
    const std::string name = spec->GetName().str();
    return name.empty() ? KELFeaModel::IdOf(iObject) : name;
  }
  return KELFeaModel::IdOf(iObject);
}

std::string HexCode(HRESULT iCode) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(iCode));
  return buffer;
}

void Check(HRESULT iCode, const std::string& iObject, const char* iWhat) {
  if (FAILED(iCode))
    throw KELFeaDeckError(iObject,
                          std::string("cannot read its ") + iWhat + " (" + HexCode(iCode) + ")");
}

// Tetrahedron corner nodes of a local face, and for 10 nodes the middle nodes of its edges, as
// indices into the element's nodes.
constexpr int kFaceNodes10[4][6] = {
    {0, 1, 2, 4, 5, 6}, {0, 3, 1, 7, 8, 4}, {1, 3, 2, 8, 9, 5}, {2, 3, 0, 9, 7, 6}};

struct PartEntry {
  KELIFeaPart_var part;
  std::string name;
  std::string elset;
  std::shared_ptr<const KELFeaSolidMesh> mesh;
  const KELFeaMaterial* material = nullptr;
  int64_t firstNode = 1;     // deck number of node 0
  int64_t firstElement = 1;  // deck number of element 0
};

// Faces of the deck as (part, element * 4 + local face).
struct DeckFace {
  size_t part;
  int64_t face;
};

struct DeckSurface {
  std::string name;  // the deck's name
  std::vector<DeckFace> faces;
  double area = 0.0;
  Vec3 areaVector{};  // sum of the faces' outward area vectors
};

struct Scenario {
  ZUMISimScenario_var scenario;
  ZUMISpecObject_var spec;
  std::string name;
  bool perturbation = false;
  bool nonLinear = false;
};

struct Load {
  ZUMISpecObject_var feature;
  std::string name;
  const KELFeaLoadData* data = nullptr;
  std::vector<KELIFeaRelay::Status> status;  // per scenario; Unset where it has no relay
  std::string surface;                       // deck surface of its faces (pressure)
  std::string nset;                          // deck node set of its faces' nodes (supports)
  std::vector<int64_t> nodes;                // deck nodes of its faces, ascending
  // A distributed force's or pressure's share per node (the force is written so, the pressure
  // only spread so by the solver).
  std::vector<std::pair<int64_t, Vec3>> nodalForces;
  std::vector<std::pair<int64_t, double>> nodalMasses;  // gravity: the consistent mass per node
  Vec3 resultant{};                                     // the external force it applies
  // Pretension
  size_t boltPart = 0;
  int64_t referenceNode = 0;
  std::string cut;
  Vec3 normal{};
  std::vector<int64_t> section;  // faces of the cut bolt mesh on the section
  // Nodes of the section (bolt mesh indices): the original, behind the plane, and its copy in
  // front of it.
  std::vector<std::pair<int32_t, int32_t>> pairs;
};

// Whether a relay status puts its resource into the step: the model's rule for loads
// (KELFeaLoadActiveWith), which contacts follow too.
bool IsOn(KELIFeaRelay::Status iStatus) {
  return KELFeaLoadActiveWith(iStatus);
}

class Writer {
 public:
  Writer(const KELFeaModel& iModel, const KELFeaDeckOptions& iOptions)
      : model_(iModel), options_(iOptions) {}
  KELFeaDeck Write();

 private:
  void ReadUnit();
  void ReadSequence();
  void ReadScenarios();
  void ReadParts();
  void ReadFeatures();
  std::vector<KELIFeaRelay::Status> Statuses(const ZUMISpecObject_var& iFeature);
  size_t PartIndex(const KELIFeaPart_var& iPart, const std::string& iObject);
  std::string SurfaceLabel(const KELIFeaSurface_var& iSurface);
  DeckSurface FacesOf(const std::vector<KELIFeaSurface_var>& iSurfaces, const std::string& iObject,
                      const std::string& iName);
  void PrepareLoad(Load& ioLoad);
  void CutBolts();
  void PrepareContacts();
  void AddPair(const std::string& iName, const DeckSurface& iSlave, const DeckSurface& iMaster,
               const KELIMpaSurfaceBasedContactProperty_var& iProperty, bool iSmallSliding,
               bool iTied);
  void WriteMesh();
  void WriteSurface(const DeckSurface& iSurface);
  void WriteNodeSet(const std::string& iName, const std::vector<int64_t>& iNodes);
  void WriteMaterials();
  void WriteSteps();
  void WriteStabilization();
  std::vector<int64_t> FaceNodes(const std::vector<DeckFace>& iFaces) const;
  double FaceArea(const DeckFace& iFace, Vec3* oAreaVector = nullptr) const;
  const double* Node(size_t iPart, int32_t iNode) const {
    return &parts_[iPart].mesh->nodes[static_cast<size_t>(iNode) * 3];
  }

  const KELFeaModel& model_;
  const KELFeaDeckOptions& options_;
  KELFeaDeck deck_;
  DeckText out_;
  KELFeaModelUnit unit_;
  KELFeaUnitSystem system_;
  KELIFeaCmSequence_var sequence_;
  std::string sequenceName_;
  std::vector<Scenario> scenarios_;
  std::vector<PartEntry> parts_;
  std::vector<Load> loads_;
  std::vector<DeckSurface> surfaces_;  // every surface the deck defines, in order
  int64_t nodeCount_ = 0;              // mesh nodes of every part
  int64_t elementCount_ = 0;

  struct Pair {
    std::string name;
    std::string slave, master;
    std::string interaction;
    bool smallSliding = false;
    bool tied = false;
    double slope = 0.0;
    double friction = 0.0;
    bool frictional = false;
    double tolerance = 0.0;
    std::set<size_t> parts;  // of its two sides
  };
  std::vector<Pair> pairs_;
};

void Writer::ReadUnit() {
  const HRESULT hr = KELFeaProductUnit(ZUMBaseUnknown_var(model_.Product()), unit_);
  if (FAILED(hr))
    throw KELFeaDeckError("the product", "its length unit cannot be read (" + HexCode(hr) + ")");
  system_ = KELFeaUnitSystemOf(unit_);
  if (!system_.known)
    throw KELFeaDeckError("length unit " + Quoted(unit_.name),
                          "no consistent unit system for the solver (a model in \"m\" is in "
                          "m-N-Pa-kg, one in \"mm\" in mm-N-MPa-tonne)");
}

void Writer::ReadSequence() {
  KELIFeaSimulation_var simulation = model_.Simulation();
  if (options_.sequence.empty()) {
    Check(simulation->GetCurrentSequence(sequence_), "the simulation", "current cm-sequence");
    if (!sequence_)
      throw KELFeaDeckError("the model", "no cm-sequence to write");
  } else {
    ZUMListValZUMBaseUnknown_var sequences;
    Check(simulation->ListSequences(ZUMString(""), sequences), "the simulation", "cm-sequences");
    for (int i = 1; i <= sequences.Size() && !sequence_; ++i) {
      if (NameOf(sequences[i]) == options_.sequence)
        sequence_ = KELIFeaCmSequence_var(sequences[i]);
    }
    if (!sequence_)
      throw KELFeaDeckError("cm-sequence " + Quoted(options_.sequence), "not in the model");
  }
  sequenceName_ = NameOf(ZUMBaseUnknown_var(sequence_));
}

void Writer::ReadScenarios() {
  const std::string object = "cm-sequence " + Quoted(sequenceName_);
  ZUMISimSequence_var sequence;
  Check(sequence_->GetSequence(sequence), object, "steps");
  ZUMListValZUMISimScenario_var scenarios;
  if (!!sequence)
    Check(sequence->ListScenarios(scenarios), object, "steps");
  if (scenarios.Size() == 0)
    throw KELFeaDeckError(object, "no step");
  for (int i = 1; i <= scenarios.Size(); ++i) {
    Scenario entry;
    entry.scenario = scenarios[i];
    entry.spec = ZUMISpecObject_var(scenarios[i]);
    entry.name = NameOf(ZUMBaseUnknown_var(scenarios[i]));
    const std::string stepObject = "step " + Quoted(entry.name);
    KELIFeaScenario_var scenario(scenarios[i]);
    ZUMBaseUnknown_var step;
    if (!!scenario)
      Check(scenario->GetStep(step), stepObject, "step feature");
    KELIMpaStaticStep_var general(step);
    KELIMpaStaticPerturbationStep_var perturbation(step);
    if (!!general) {
      unsigned char flag = 0;
      Check(general->GetNonLinearFlag(flag), stepObject, "non-linear flag");
      entry.nonLinear = flag != 0;
    } else if (!!perturbation) {
      entry.perturbation = true;
    } else {
      ZUMUnicodeString type;
      if (!!scenario)
        scenario->GetStepType(type);
      throw KELFeaDeckError(stepObject, "a step of type " + Quoted(type.str()) +
                                            " cannot be written (only general static and static "
                                            "perturbation steps can)");
    }
    scenarios_.push_back(entry);
  }
}

void Writer::ReadParts() {
  ZUMListValKELIFeaPart_var parts;
  Check(model_.Product()->ListParts(parts), "the product", "parts");
  if (parts.Size() == 0)
    throw KELFeaDeckError("the product", "no part");
  const KELFeaModelAnalysis& analysis = model_.Analysis();
  std::set<std::string> elsets;
  for (int i = 1; i <= parts.Size(); ++i) {
    PartEntry entry;
    entry.part = parts[i];
    entry.name = parts[i]->GetName().str();
    const std::string object = "part " + Quoted(entry.name);
    const std::string id = KELFeaModel::IdOf(ZUMBaseUnknown_var(parts[i]));
    const auto solid = analysis.solids.find(id);
    if (solid == analysis.solids.end() || !solid->second || solid->second->ElementCount() == 0)
      throw KELFeaDeckError(object, "no volume mesh");
    if (!solid->second->IsWellFormed())
      throw KELFeaDeckError(object, "its volume mesh is malformed");
    entry.mesh = solid->second;
    // The solver stops at an element turned inside out or flat; the deck names it first.
    const KELFeaSolidMesh& mesh = *entry.mesh;
    for (int64_t e = 0; e < mesh.ElementCount(); ++e) {
      const int32_t* n = &mesh.elements[static_cast<size_t>(e * mesh.nodesPerElement)];
      const double* a = &mesh.nodes[static_cast<size_t>(n[0]) * 3];
      const double volume = Dot(Sub(&mesh.nodes[static_cast<size_t>(n[3]) * 3], a),
                                Cross(Sub(&mesh.nodes[static_cast<size_t>(n[1]) * 3], a),
                                      Sub(&mesh.nodes[static_cast<size_t>(n[2]) * 3], a)));
      if (!(volume > 0.0))
        throw KELFeaDeckError(object, "element " + std::to_string(e + 1) +
                                          " of its volume mesh has no positive volume");
    }
    const auto assigned = analysis.partMaterial.find(id);
    if (assigned == analysis.partMaterial.end())
      throw KELFeaDeckError(object, "no material");
    entry.material = analysis.Material(assigned->second);
    if (entry.material == nullptr)
      throw KELFeaDeckError(object, "its material " + Quoted(assigned->second) +
                                        " is not among the model's materials");
    entry.elset = DeckName("PART" + std::to_string(i), entry.name);
    parts_.push_back(entry);
  }
  for (const KELFeaMaterial& material : analysis.materials) {
    const std::string object = "material " + Quoted(material.name);
    if (!(material.young > 0.0) || !std::isfinite(material.young))
      throw KELFeaDeckError(object, "Young's modulus must be a positive number");
    if (!(material.poisson > -1.0 && material.poisson < 0.5))
      throw KELFeaDeckError(object, "Poisson's ratio must lie between -1 and 0.5");
    if (material.density && (!(*material.density >= 0.0) || !std::isfinite(*material.density)))
      throw KELFeaDeckError(object, "the density must be a number of 0 or more");
  }
}

std::vector<KELIFeaRelay::Status> Writer::Statuses(const ZUMISpecObject_var& iFeature) {
  std::vector<KELIFeaRelay::Status> statuses(scenarios_.size(), KELIFeaRelay::Unset);
  KELIFeaSimulationResource_var resource(iFeature);
  if (!resource)
    return statuses;
  for (size_t s = 0; s < scenarios_.size(); ++s) {
    ZUMISpecObject_var relay;
    Check(resource->GetRelay(scenarios_[s].spec, relay), "feature " + Quoted(NameOf(iFeature)),
          "relays");
    KELIFeaRelay_var status(relay);
    KELIFeaRelay::Status value = KELIFeaRelay::Unset;
    if (!!status && SUCCEEDED(status->GetStatus(value)))
      statuses[s] = value;
  }
  return statuses;
}

size_t Writer::PartIndex(const KELIFeaPart_var& iPart, const std::string& iObject) {
  for (size_t p = 0; p < parts_.size(); ++p) {
    if (!!iPart && parts_[p].part == iPart)
      return p;
  }
  throw KELFeaDeckError(iObject, "its part is not in the product");
}

std::string Writer::SurfaceLabel(const KELIFeaSurface_var& iSurface) {
  KELIFeaPart_var part;
  if (!!iSurface)
    iSurface->GetPart(part);
  return (!!part ? part->GetName().str() + "/" : std::string()) +
         (!!iSurface ? iSurface->GetName().str() : std::string());
}

double Writer::FaceArea(const DeckFace& iFace, Vec3* oAreaVector) const {
  const KELFeaSolidMesh& mesh = *parts_[iFace.part].mesh;
  const int32_t* element = &mesh.elements[static_cast<size_t>(iFace.face / 4) *
                                          static_cast<size_t>(mesh.nodesPerElement)];
  const int* corners = KELFeaSolidMesh::FaceCorners(static_cast<int>(iFace.face % 4));
  const double* a = Node(iFace.part, element[corners[0]]);
  const double* b = Node(iFace.part, element[corners[1]]);
  const double* c = Node(iFace.part, element[corners[2]]);
  Vec3 n = Cross(Sub(b, a), Sub(c, a));
  for (double& x : n)
    x *= 0.5;
  if (oAreaVector != nullptr)
    *oAreaVector = n;
  return Norm(n);
}

DeckSurface Writer::FacesOf(const std::vector<KELIFeaSurface_var>& iSurfaces,
                            const std::string& iObject, const std::string& iName) {
  DeckSurface surface;
  surface.name = iName;
  if (iSurfaces.empty())
    throw KELFeaDeckError(iObject, "no region (it acts on no surface)");
  for (const KELIFeaSurface_var& s : iSurfaces) {
    if (!s)
      throw KELFeaDeckError(iObject, "no region (one of its surfaces is missing)");
    const std::string label = "surface " + Quoted(SurfaceLabel(s));
    KELIFeaPart_var part;
    Check(s->GetPart(part), label, "part");
    const size_t p = PartIndex(part, label);
    const std::string name = s->GetName().str();
    const KELFeaSolidMesh::Surface* faces = nullptr;
    for (const KELFeaSolidMesh::Surface& candidate : parts_[p].mesh->surfaces) {
      if (candidate.name == name) {
        faces = &candidate;
        break;
      }
    }
    if (faces == nullptr || faces->faces.empty())
      throw KELFeaDeckError(label, "no element faces in its part's volume mesh");
    for (int64_t face : faces->faces) {
      surface.faces.push_back({p, face});
      Vec3 n;
      surface.area += FaceArea(surface.faces.back(), &n);
      for (int a = 0; a < 3; ++a)
        surface.areaVector[a] += n[a];
    }
  }
  return surface;
}

std::vector<int64_t> Writer::FaceNodes(const std::vector<DeckFace>& iFaces) const {
  std::vector<int64_t> nodes;
  for (const DeckFace& f : iFaces) {
    const KELFeaSolidMesh& mesh = *parts_[f.part].mesh;
    const int32_t* element =
        &mesh.elements[static_cast<size_t>(f.face / 4) * static_cast<size_t>(mesh.nodesPerElement)];
    const int count = mesh.nodesPerElement == 10 ? 6 : 3;
    for (int k = 0; k < count; ++k)
      nodes.push_back(parts_[f.part].firstNode + element[kFaceNodes10[f.face % 4][k]]);
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

void Writer::PrepareLoad(Load& ioLoad) {
  const KELFeaLoadData& data = *ioLoad.data;
  const std::string object = "load " + Quoted(ioLoad.name);
  const std::string prefix = "L" + std::to_string(&ioLoad - loads_.data() + 1);
  for (double v : data.vector) {
    if (!std::isfinite(v))
      throw KELFeaDeckError(object, "its vector is not a finite number");
  }
  if (!std::isfinite(data.value))
    throw KELFeaDeckError(object, "its value is not a finite number");
  switch (data.kind) {
    case KELFeaLoadData::Kind::Fixed:
    case KELFeaLoadData::Kind::Displacement: {
      for (const std::optional<double>& d : data.displacement) {
        if (d && !std::isfinite(*d))
          throw KELFeaDeckError(object, "its displacement is not a finite number");
      }
      if (data.kind == KELFeaLoadData::Kind::Displacement &&
          std::none_of(data.displacement.begin(), data.displacement.end(),
                       [](const std::optional<double>& d) { return d.has_value(); }))
        throw KELFeaDeckError(object, "it prescribes no component of the displacement");
      DeckSurface surface = FacesOf(data.surfaces, object, "");
      ioLoad.nodes = FaceNodes(surface.faces);
      ioLoad.nset = DeckName(prefix, ioLoad.name);
      break;
    }
    case KELFeaLoadData::Kind::Force: {
      DeckSurface surface = FacesOf(data.surfaces, object, "");
      if (!(surface.area > 0.0))
        throw KELFeaDeckError(object, "its surfaces have no area to spread the force over");
      // Consistent nodal forces of a uniform traction: a third of each face's share at its
      // corners for linear faces; for quadratic faces the corners take none and the middle nodes
      // a third each.
      std::map<int64_t, double> weight;
      for (const DeckFace& f : surface.faces) {
        const KELFeaSolidMesh& mesh = *parts_[f.part].mesh;
        const int32_t* element = &mesh.elements[static_cast<size_t>(f.face / 4) *
                                                static_cast<size_t>(mesh.nodesPerElement)];
        const double third = FaceArea(f) / 3.0;
        const int first = mesh.nodesPerElement == 10 ? 3 : 0;
        for (int k = first; k < first + 3; ++k)
          weight[parts_[f.part].firstNode + element[kFaceNodes10[f.face % 4][k]]] += third;
      }
      double total = 0.0;
      for (const auto& [node, w] : weight)
        total += w;
      for (const auto& [node, w] : weight) {
        ioLoad.nodalForces.push_back({node, {}});
        for (int a = 0; a < 3; ++a)
          ioLoad.nodalForces.back().second[a] = data.vector[a] * (w / total);
      }
      // The last node takes the total less the others' sum: as the others add up to nearly the
      // total, that difference is exact, and the forces add up, in the deck's order, to the total
      // as closely as the solver's field of 20 characters writes them (14 significant digits).
      for (int a = 0; a < 3; ++a) {
        double others = 0.0;
        for (size_t k = 0; k + 1 < ioLoad.nodalForces.size(); ++k)
          others += ioLoad.nodalForces[k].second[a];
        ioLoad.nodalForces.back().second[a] = data.vector[a] - others;
      }
      ioLoad.resultant = data.vector;
      break;
    }
    case KELFeaLoadData::Kind::Pressure: {
      DeckSurface surface = FacesOf(data.surfaces, object, DeckName(prefix, ioLoad.name));
      ioLoad.surface = surface.name;
      // A positive pressure pushes against the outward normals. The solver spreads it over the
      // nodes as a distributed force is spread; the shares tell what lands on supports.
      for (int a = 0; a < 3; ++a)
        ioLoad.resultant[a] = -data.value * surface.areaVector[a];
      std::map<int64_t, Vec3> shares;
      for (const DeckFace& f : surface.faces) {
        const KELFeaSolidMesh& mesh = *parts_[f.part].mesh;
        const int32_t* element = &mesh.elements[static_cast<size_t>(f.face / 4) *
                                                static_cast<size_t>(mesh.nodesPerElement)];
        Vec3 n;
        FaceArea(f, &n);
        const int first = mesh.nodesPerElement == 10 ? 3 : 0;
        for (int k = first; k < first + 3; ++k) {
          Vec3& share = shares[parts_[f.part].firstNode + element[kFaceNodes10[f.face % 4][k]]];
          for (int a = 0; a < 3; ++a)
            share[a] -= data.value * n[a] / 3.0;
        }
      }
      ioLoad.nodalForces.assign(shares.begin(), shares.end());
      surfaces_.push_back(std::move(surface));
      break;
    }
    case KELFeaLoadData::Kind::Gravity: {
      bool any = false;
      for (const PartEntry& part : parts_) {
        if (!part.material->density || *part.material->density <= 0.0)
          continue;
        any = true;
        const KELFeaSolidMesh& mesh = *part.mesh;
        const int per = mesh.nodesPerElement;
        // The consistent nodal masses of the elements: a quarter at each corner of a linear
        // tetrahedron; for a quadratic one -1/20 at each corner and 1/5 at each middle node.
        std::vector<double> mass(static_cast<size_t>(mesh.NodeCount()), 0.0);
        double total = 0.0;
        for (int64_t e = 0; e < mesh.ElementCount(); ++e) {
          const int32_t* n = &mesh.elements[static_cast<size_t>(e * per)];
          const double* a = &mesh.nodes[static_cast<size_t>(n[0]) * 3];
          const double m = *part.material->density *
                           Dot(Sub(&mesh.nodes[static_cast<size_t>(n[3]) * 3], a),
                               Cross(Sub(&mesh.nodes[static_cast<size_t>(n[1]) * 3], a),
                                     Sub(&mesh.nodes[static_cast<size_t>(n[2]) * 3], a))) /
                           6.0;
          total += m;
          for (int k = 0; k < per; ++k)
            mass[static_cast<size_t>(n[k])] += per == 4 ? m / 4.0 : (k < 4 ? -m / 20.0 : m / 5.0);
        }
        for (int64_t k = 0; k < mesh.NodeCount(); ++k)
          ioLoad.nodalMasses.push_back({part.firstNode + k, mass[static_cast<size_t>(k)]});
        for (int a = 0; a < 3; ++a)
          ioLoad.resultant[a] += total * data.vector[a];
      }
      if (!any)
        throw KELFeaDeckError(object, "no part has a density for gravity to act on");
      if (!(Norm(data.vector) > 0.0))
        throw KELFeaDeckError(object, "its acceleration is zero");
      break;
    }
    case KELFeaLoadData::Kind::Pretension: {
      // The section is cut into the bolt's mesh, which the deck then holds in place of the
      // part's own (CutBolts).
      DeckSurface cut;
      cut.name = DeckName(prefix, ioLoad.name);
      for (int64_t face : ioLoad.section) {
        cut.faces.push_back({ioLoad.boltPart, face});
        cut.area += FaceArea(cut.faces.back());
      }
      ioLoad.cut = cut.name;
      surfaces_.push_back(std::move(cut));
      break;
    }
  }
}

void Writer::CutBolts() {
  for (Load& load : loads_) {
    const KELFeaLoadData& data = *load.data;
    if (data.kind != KELFeaLoadData::Kind::Pretension)
      continue;
    const std::string object = "load " + Quoted(load.name);
    if (!data.bolt)
      throw KELFeaDeckError(object, "no region (it names no bolt part)");
    load.boltPart = PartIndex(data.bolt, object);
    const double length = Norm(data.section.normal);
    if (!(length > 0.0) || !std::isfinite(length))
      throw KELFeaDeckError(object, "its section plane has no normal");
    for (int a = 0; a < 3; ++a) {
      if (!std::isfinite(data.section.point[a]))
        throw KELFeaDeckError(object, "its section plane's point is not a finite number");
      load.normal[a] = data.section.normal[a] / length;
    }
    PartEntry& bolt = parts_[load.boltPart];
    KELFeaMeshCut cut = KELFeaCutSolidMesh(*bolt.mesh, data.section);
    if (cut.section.empty())
      throw KELFeaDeckError(object, "its section plane does not cut the bolt " + Quoted(bolt.name));
    // The solver's own pretension section gives new nodes only to the elements that have a face
    // on the section, so elements that touch it along an edge or at a corner keep the two halves
    // joined (with tetrahedra most of the force then goes round the section). The deck splits
    // the mesh itself: every element in front of the plane takes a copy of each node of the
    // section, and each copy is held to its original but for a gap along the normal that is the
    // same across the section: the reference node's displacement (see WriteMesh).
    KELFeaSolidMesh& mesh = cut.mesh;
    const int per = mesh.nodesPerElement;
    std::vector<int32_t> copyOf(static_cast<size_t>(mesh.NodeCount()), -1);
    for (int64_t face : cut.section) {
      const int32_t* element = &mesh.elements[static_cast<size_t>(face / 4 * per)];
      for (int k = 0; k < (per == 10 ? 6 : 3); ++k) {
        const int32_t node = element[kFaceNodes10[face % 4][k]];
        if (copyOf[static_cast<size_t>(node)] < 0) {
          copyOf[static_cast<size_t>(node)] = static_cast<int32_t>(mesh.NodeCount());
          for (int a = 0; a < 3; ++a)
            mesh.nodes.push_back(mesh.nodes[static_cast<size_t>(node) * 3 + a]);
          load.pairs.push_back({node, copyOf[static_cast<size_t>(node)]});
        }
      }
    }
    const double level = Dot(data.section.point, load.normal);
    for (int64_t e = 0; e < mesh.ElementCount(); ++e) {
      int32_t* element = &mesh.elements[static_cast<size_t>(e * per)];
      double centre = 0.0;
      for (int c = 0; c < 4; ++c) {
        const double* x = &mesh.nodes[static_cast<size_t>(element[c]) * 3];
        centre += (x[0] * load.normal[0] + x[1] * load.normal[1] + x[2] * load.normal[2]) / 4.0;
      }
      if (centre <= level)
        continue;
      for (int k = 0; k < per; ++k) {
        const int32_t copy = element[k] < static_cast<int32_t>(copyOf.size())
                                 ? copyOf[static_cast<size_t>(element[k])]
                                 : -1;
        if (copy >= 0)
          element[k] = copy;
      }
    }
    load.section = std::move(cut.section);
    bolt.mesh = std::make_shared<const KELFeaSolidMesh>(std::move(cut.mesh));
  }
}

void Writer::ReadFeatures() {
  ZUMListValZUMBaseUnknown_var features;
  Check(sequence_->ListObjectsByInterface(IID_ZUMISpecObject, features),
        "cm-sequence " + Quoted(sequenceName_), "features");
  const KELFeaModelAnalysis& analysis = model_.Analysis();
  for (int i = 1; i <= features.Size(); ++i) {
    ZUMISpecObject_var feature(features[i]);
    if (!feature)
      continue;
    const std::optional<KELFeaLoadData::Kind> kind = KELFeaLoadKindOfType(feature->GetType().str());
    if (!kind)
      continue;
    Load load;
    load.feature = feature;
    load.name = NameOf(ZUMBaseUnknown_var(feature));
    load.status = Statuses(feature);
    // A load that is on in no step is not written, whatever its data.
    if (std::none_of(load.status.begin(), load.status.end(), IsOn))
      continue;
    const auto data = analysis.loads.find(KELFeaModel::IdOf(ZUMBaseUnknown_var(feature)));
    if (data == analysis.loads.end())
      throw KELFeaDeckError("load " + Quoted(load.name),
                            "no region (the model holds no data "
                            "for it)");
    if (data->second.kind != *kind)
      throw KELFeaDeckError("load " + Quoted(load.name),
                            std::string("its data are those of a ") +
                                KELFeaLoadTypeOfKind(data->second.kind) + ", not of a " +
                                feature->GetType().str());
    load.data = &data->second;
    loads_.push_back(load);
  }
  // Bolts are cut first: the cut changes their meshes, which every other load then sees.
  CutBolts();
  for (PartEntry& part : parts_) {
    part.firstNode = nodeCount_ + 1;
    part.firstElement = elementCount_ + 1;
    nodeCount_ += part.mesh->NodeCount();
    elementCount_ += part.mesh->ElementCount();
  }
  int64_t nextReference = nodeCount_ + 1;
  for (Load& load : loads_) {
    PrepareLoad(load);
    if (load.data->kind == KELFeaLoadData::Kind::Pretension)
      load.referenceNode = nextReference++;
  }
}

void Writer::AddPair(const std::string& iName, const DeckSurface& iSlave,
                     const DeckSurface& iMaster,
                     const KELIMpaSurfaceBasedContactProperty_var& iProperty, bool iSmallSliding,
                     bool iTied) {
  const size_t index = pairs_.size() + 1;
  Pair pair;
  pair.name = iName;
  pair.smallSliding = iSmallSliding;
  pair.tied = iTied;
  pair.slave = "CP" + std::to_string(index) + "_SLAVE";
  pair.master = "CP" + std::to_string(index) + "_MASTER";
  pair.interaction = "CP" + std::to_string(index) + "_INTERACTION";
  // The penalty's slope: stiff against the softer side over a typical face size, so that the
  // overclosure stays a small fraction of an element while the solver still converges.
  double young = 0.0;
  for (const DeckSurface* side : {&iSlave, &iMaster}) {
    for (const DeckFace& f : side->faces) {
      const double e = parts_[f.part].material->young;
      young = young == 0.0 ? e : std::min(young, e);
    }
  }
  const double size = std::sqrt(2.0 * iSlave.area / double(iSlave.faces.size()));
  KELIMpaNormalBehavior::EnforcementType enforcement = KELIMpaNormalBehavior::Default;
  if (!!iProperty) {
    unsigned char normal = 0, tangential = 0;
    iProperty->GetNormalBehaviorFlag(normal);
    iProperty->GetTangentialBehaviorFlag(tangential);
    KELIMpaSurfaceBasedContactPropertyProtected_var behaviours(iProperty);
    if (!!behaviours) {
      KELIMpaNormalBehavior_var normalBehaviour;
      behaviours->GetNormalBehavior(normalBehaviour);
      if (normal != 0 && !!normalBehaviour)
        normalBehaviour->GetEnforcementType(enforcement);
      KELIMpaTangentialBehavior_var tangentialBehaviour;
      behaviours->GetTangentialBehavior(tangentialBehaviour);
      if (tangential != 0 && !!tangentialBehaviour) {
        double mu = 0.0;
        tangentialBehaviour->GetFrictionCoefficient(mu);
        // The model holds only finite coefficients of 0 or more.
        pair.friction = mu;
        pair.frictional = mu > 0.0;
      }
    }
  }
  // Enforcements that allow no overclosure get a stiffer penalty: the solver's contact is a
  // penalty method throughout.
  const bool hard = enforcement == KELIMpaNormalBehavior::Direct ||
                    enforcement == KELIMpaNormalBehavior::AugmentedLagrange;
  pair.slope = (hard ? 100.0 : 10.0) * young / size;
  pair.tolerance = unit_.FromMetres(options_.clearanceMetres);
  for (const DeckSurface* side : {&iSlave, &iMaster}) {
    for (const DeckFace& f : side->faces)
      pair.parts.insert(f.part);
  }
  DeckSurface slave = iSlave, master = iMaster;
  slave.name = pair.slave;
  master.name = pair.master;
  surfaces_.push_back(std::move(slave));
  surfaces_.push_back(std::move(master));
  deck_.contactPairs.push_back({iName, pair.slave, pair.master, iTied, iSlave.area});
  pairs_.push_back(pair);
}

void Writer::PrepareContacts() {
  ZUMListValZUMBaseUnknown_var contacts;
  Check(sequence_->ListObjectsByInterface(IID_KELIMpaSurfaceBasedContact, contacts),
        "cm-sequence " + Quoted(sequenceName_), "contacts");
  // Surface pairs that an interaction joins already: a general contact adds no second pair there.
  std::set<std::pair<std::string, std::string>> joined;
  auto sideSurfaces = [&](const ZUMISimLinkAccess_var& iAccess, const std::string& iObject) {
    std::vector<KELIFeaSurface_var> surfaces;
    ZUMListValZUMISimObjectInContext_var linked;
    if (!!iAccess)
      Check(iAccess->ListLinkedObjects(linked, ZUMUnicodeString("MainSupport")), iObject,
            "linked surfaces");
    for (int k = 1; k <= linked.Size(); ++k) {
      ZUMBaseUnknown_var object;
      if (!!linked[k])
        linked[k]->GetObject(object);
      KELIFeaSurface_var surface(object);
      if (!surface)
        throw KELFeaDeckError(iObject, "it links an object that is no surface");
      surfaces.push_back(surface);
    }
    return surfaces;
  };
  for (int i = 1; i <= contacts.Size(); ++i) {
    KELIMpaSurfaceBasedContact_var contact(contacts[i]);
    ZUMISpecObject_var feature(contacts[i]);
    const std::string name = NameOf(contacts[i]);
    const std::string object = "interaction " + Quoted(name);
    const std::vector<KELIFeaRelay::Status> status = Statuses(feature);
    if (std::none_of(status.begin(), status.end(), IsOn))
      continue;
    if (!std::all_of(status.begin(), status.end(), IsOn))
      deck_.notes.push_back(object +
                            " is on in some steps only; the solver's contact pairs hold in every "
                            "step, so it is written for all of them");
    ZUMISimLinkAccess_var masterAccess, slaveAccess;
    Check(contact->GetMasterLinkAccess(masterAccess), object, "master side");
    Check(contact->GetSlaveLinkAccess(slaveAccess), object, "slave side");
    const std::vector<KELIFeaSurface_var> masters = sideSurfaces(masterAccess, object);
    const std::vector<KELIFeaSurface_var> slaves = sideSurfaces(slaveAccess, object);
    if (masters.empty() || slaves.empty())
      throw KELFeaDeckError(object, "no region (a side of it links no surface)");
    unsigned char bonded = 0, small = 0;
    Check(contact->GetBondedFlag(bonded), object, "bonded flag");
    Check(contact->GetSmallSlidingFlag(small), object, "small-sliding flag");
    KELIMpaSurfaceBasedContactProperty_var property;
    contact->GetInteractionProperty(property);
    if (!property && bonded == 0)
      deck_.notes.push_back(object +
                            " has no interaction property: written as frictionless contact "
                            "with a linear penalty");
    for (const KELIFeaSurface_var& m : masters) {
      for (const KELIFeaSurface_var& s : slaves) {
        const std::string a = KELFeaModel::IdOf(ZUMBaseUnknown_var(m));
        const std::string b = KELFeaModel::IdOf(ZUMBaseUnknown_var(s));
        joined.insert({std::min(a, b), std::max(a, b)});
      }
    }
    AddPair(name, FacesOf(slaves, object, ""), FacesOf(masters, object, ""), property, small != 0,
            bonded != 0);
  }

  ZUMListValZUMBaseUnknown_var generals;
  Check(sequence_->ListObjectsByInterface(IID_KELIMpaGeneralContact, generals),
        "cm-sequence " + Quoted(sequenceName_), "general contacts");
  for (int i = 1; i <= generals.Size(); ++i) {
    ZUMISpecObject_var feature(generals[i]);
    const std::string name = NameOf(generals[i]);
    const std::string object = "general contact " + Quoted(name);
    const std::vector<KELIFeaRelay::Status> status = Statuses(feature);
    if (std::none_of(status.begin(), status.end(), IsOn))
      continue;
    // The first assignment that names a property gives the pairs their behaviour.
    KELIMpaSurfaceBasedContactProperty_var property;
    KELIMpaGeneralContact_var general(generals[i]);
    ZUMListValZUMBaseUnknown_var assignments;
    Check(general->ListContactPropertyAssignments(assignments), object, "property assignments");
    for (int k = 1; k <= assignments.Size() && !property; ++k) {
      KELIMpaContactPropertyAssignment_var assignment(assignments[k]);
      if (!!assignment)
        assignment->GetContactProperty(property);
    }
    // The search the tool runs for contacts, on the element faces of the volume meshes.
    std::vector<KELFeaTriangleMesh> meshes;
    std::vector<std::pair<size_t, size_t>> owner;  // part, surface of its volume mesh
    for (size_t p = 0; p < parts_.size(); ++p) {
      for (size_t s = 0; s < parts_[p].mesh->surfaces.size(); ++s) {
        meshes.push_back(parts_[p].mesh->SurfaceTriangles(s));
        owner.push_back({p, s});
      }
    }
    KELFeaSurfacePairQuery query;
    for (size_t k = 0; k < meshes.size(); ++k)
      query.surfaces.push_back({static_cast<int>(owner[k].first), &meshes[k]});
    query.clearance = unit_.FromMetres(options_.clearanceMetres);
    query.minFacingAngle = options_.angle;
    std::vector<KELFeaSurfacePairFound> found;
    if (FAILED(KELFeaSearchSurfacePairs(query, nullptr, found)))
      throw KELFeaDeckError(object, "the contact search that stands in for it failed");
    ZUMListValKELIFeaSurface_var partSurfaces;
    int written = 0;
    for (const KELFeaSurfacePairFound& pair : found) {
      // The model's surfaces of the pair, by the names their faces carry.
      KELIFeaSurface_var sides[2];
      for (int side = 0; side < 2; ++side) {
        const auto [p, s] = owner[static_cast<size_t>(side == 0 ? pair.master : pair.slave)];
        ZUMListValKELIFeaSurface_var list;
        parts_[p].part->ListSurfaces(list);
        for (int k = 1; k <= list.Size() && !sides[side]; ++k) {
          if (list[k]->GetName().str() == parts_[p].mesh->surfaces[s].name)
            sides[side] = list[k];
        }
      }
      if (!sides[0] || !sides[1])
        continue;
      const std::string a = KELFeaModel::IdOf(ZUMBaseUnknown_var(sides[0]));
      const std::string b = KELFeaModel::IdOf(ZUMBaseUnknown_var(sides[1]));
      if (!joined.insert({std::min(a, b), std::max(a, b)}).second)
        continue;
      AddPair(name, FacesOf({sides[1]}, object, ""), FacesOf({sides[0]}, object, ""), property,
              false, false);
      ++written;
    }
    deck_.notes.push_back(object + ": the solver has no general contact; written as " +
                          std::to_string(written) +
                          (written == 1 ? " contact pair" : " contact pairs") +
                          " of the touching surfaces the contact search found");
  }
}

void Writer::WriteSurface(const DeckSurface& iSurface) {
  out_ << "*SURFACE, NAME=" << iSurface.name << ", TYPE=ELEMENT\n";
  for (const DeckFace& f : iSurface.faces) {
    out_.Int(parts_[f.part].firstElement + f.face / 4) << ", S";
    out_.Int(f.face % 4 + 1) << '\n';
  }
}

void Writer::WriteNodeSet(const std::string& iName, const std::vector<int64_t>& iNodes) {
  out_ << "*NSET, NSET=" << iName << '\n';
  for (size_t k = 0; k < iNodes.size(); ++k) {
    out_.Int(iNodes[k]);
    out_ << (k % 16 == 15 || k + 1 == iNodes.size() ? "\n" : ", ");
  }
}

void Writer::WriteMesh() {
  // Linear tetrahedra are far too stiff in bending and around holes: what they give is an
  // estimate, which the user is told rather than left to take for a result.
  std::string linear;
  for (const PartEntry& part : parts_) {
    if (part.mesh->nodesPerElement == 4)
      linear += (linear.empty() ? "" : ", ") + Quoted(part.name);
  }
  if (!linear.empty())
    deck_.notes.push_back(
        "linear tetrahedra (" + linear +
        "): too stiff in bending, they give displacements and stresses too low; mesh with "
        "quadratic ones (import --solid --element tet10) for values to act on");
  out_ << "*NODE\n";
  for (const PartEntry& part : parts_) {
    const std::vector<double>& x = part.mesh->nodes;
    for (int64_t n = 0; n < part.mesh->NodeCount(); ++n) {
      out_.Int(part.firstNode + n) << ", ";
      out_.Real(x[static_cast<size_t>(n) * 3]) << ", ";
      out_.Real(x[static_cast<size_t>(n) * 3 + 1]) << ", ";
      out_.Real(x[static_cast<size_t>(n) * 3 + 2]) << '\n';
    }
  }
  // The pretension sections' reference nodes belong to no element; where they stand does not
  // matter to the solver.
  for (const Load& load : loads_) {
    if (load.referenceNode != 0) {
      out_.Int(load.referenceNode) << ", 0., 0., 0.\n";
    }
  }
  for (const PartEntry& part : parts_) {
    const int per = part.mesh->nodesPerElement;
    out_ << "** " << CommentText(part.name) << '\n';
    out_ << "*ELEMENT, TYPE=" << (per == 10 ? "C3D10" : "C3D4") << ", ELSET=" << part.elset << '\n';
    const std::vector<int32_t>& e = part.mesh->elements;
    for (int64_t k = 0; k < part.mesh->ElementCount(); ++k) {
      out_.Int(part.firstElement + k);
      for (int n = 0; n < per; ++n) {
        out_ << ", ";
        out_.Int(part.firstNode + e[static_cast<size_t>(k * per + n)]);
      }
      out_ << '\n';
    }
  }
}

void Writer::WriteMaterials() {
  std::set<std::string> written;
  for (size_t p = 0; p < parts_.size(); ++p) {
    const KELFeaMaterial& material = *parts_[p].material;
    // One deck material per model material, named after its place in the model's list.
    const size_t index = static_cast<size_t>(&material - model_.Analysis().materials.data()) + 1;
    const std::string deckName = DeckName("MAT" + std::to_string(index), material.name);
    if (written.insert(deckName).second) {
      out_ << "** material " << CommentText(material.name) << '\n';
      out_ << "*MATERIAL, NAME=" << deckName << "\n*ELASTIC\n";
      out_.Real(material.young) << ", ";
      out_.Real(material.poisson) << '\n';
      if (material.density) {
        out_ << "*DENSITY\n";
        out_.Real(*material.density) << '\n';
      }
    }
    out_ << "*SOLID SECTION, ELSET=" << parts_[p].elset << ", MATERIAL=" << deckName << '\n';
  }
}

// A part that no support holds and that touches its neighbours only through contact without
// friction can slide or turn freely while its contacts close, and the solver finds no equilibrium
// (the perturbation step's detected contacts are frictionless). Such a part is held by soft
// springs to the ground at every node, in each direction, of a stiffness the part's own makes
// negligible: 2.5e-6 of its Young's modulus times its mean edge length (on the bolted example
// about 0.6 % of a bolt's axial stiffness over the whole part). Their forces are a small part of
// the load, which the reactions' balance shows; the notes name the parts.
void Writer::WriteStabilization() {
  std::set<size_t> supported, sliding, tied;
  for (const Load& load : loads_) {
    if (load.data->kind != KELFeaLoadData::Kind::Fixed &&
        load.data->kind != KELFeaLoadData::Kind::Displacement)
      continue;
    for (int64_t node : load.nodes) {
      for (size_t p = 0; p < parts_.size(); ++p) {
        if (node >= parts_[p].firstNode && node < parts_[p].firstNode + parts_[p].mesh->NodeCount())
          supported.insert(p);
      }
    }
  }
  for (const Pair& pair : pairs_) {
    if (!pair.tied && !pair.frictional)
      sliding.insert(pair.parts.begin(), pair.parts.end());
  }
  std::vector<size_t> held;
  for (size_t p : sliding) {
    if (!supported.count(p))
      held.push_back(p);
  }
  if (held.empty())
    return;
  int64_t element = elementCount_;
  std::string names;
  std::vector<std::pair<std::string, double>> sets;
  for (size_t p : held) {
    const PartEntry& part = parts_[p];
    const KELFeaSolidMesh& mesh = *part.mesh;
    double edges = 0.0;
    for (int64_t e = 0; e < mesh.ElementCount(); ++e) {
      const int32_t* corners = &mesh.elements[static_cast<size_t>(e * mesh.nodesPerElement)];
      const double* a = Node(p, corners[0]);
      const double* b = Node(p, corners[1]);
      edges += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                         (a[2] - b[2]) * (a[2] - b[2]));
    }
    const double stiffness =
        2.5e-6 * part.material->young * edges / static_cast<double>(mesh.ElementCount());
    for (int dof = 1; dof <= 3; ++dof) {
      const std::string set = part.elset + "_SOFT" + std::to_string(dof);
      out_ << "*ELEMENT, TYPE=SPRING1, ELSET=" << set << '\n';
      for (int64_t n = 0; n < mesh.NodeCount(); ++n) {
        out_.Int(++element) << ", ";
        out_.Int(part.firstNode + n) << '\n';
      }
      sets.emplace_back(set, stiffness);
    }
    for (int dof = 1; dof <= 3; ++dof) {
      out_ << "*SPRING, ELSET=" << sets[sets.size() - 4 + static_cast<size_t>(dof)].first << '\n';
      out_.Int(dof) << "\n";
      out_.Real(stiffness) << '\n';
    }
    names += (names.empty() ? "" : ", ") + Quoted(part.name);
  }
  deck_.notes.push_back(
      "part" + std::string(held.size() == 1 ? " " : "s ") + names + ": no support holds " +
      (held.size() == 1 ? "it" : "them") + " and only contact without friction touches " +
      (held.size() == 1 ? "it" : "them") + ", so soft springs to the ground hold " +
      (held.size() == 1 ? "it" : "them") +
      " against sliding (their forces, a small share of the load, show in the reactions' "
      "balance)");
}

void Writer::WriteSteps() {
  WriteStabilization();
  // Node sets for the reaction forces of each step's supports, made disjoint so that their sums
  // add up to the whole reaction: a node two supports share counts in the first one only.
  std::vector<std::vector<std::string>> printSets(scenarios_.size());
  for (size_t s = 0; s < scenarios_.size(); ++s) {
    std::set<int64_t> taken;
    for (const Load& load : loads_) {
      if (load.nset.empty() || !IsOn(load.status[s]))
        continue;
      std::vector<int64_t> nodes;
      for (int64_t n : load.nodes) {
        if (taken.insert(n).second)
          nodes.push_back(n);
      }
      if (nodes.empty())
        continue;
      const std::string name =
          "RF" + std::to_string(s + 1) + "_" + load.nset.substr(0, load.nset.find('_'));
      WriteNodeSet(name, nodes);
      printSets[s].push_back(name);
    }
  }
  for (const Load& load : loads_) {
    if (load.referenceNode != 0)
      WriteNodeSet(load.cut + "_REF", {load.referenceNode});
  }

  bool written[4] = {false, false, false, false};  // boundary, cload, dsload, dload
  std::vector<bool> pretensioned(loads_.size(), false);
  for (size_t s = 0; s < scenarios_.size(); ++s) {
    const Scenario& scenario = scenarios_[s];
    KELFeaDeck::Step step;
    step.scenario = scenario.name;
    step.perturbation = scenario.perturbation;
    step.supports = printSets[s];
    out_ << "** step " << CommentText(scenario.name)
         << (scenario.perturbation ? " (static perturbation)" : "") << '\n';
    out_ << "*STEP" << (scenario.nonLinear ? ", NLGEOM" : "") << ", INC=1000\n";
    // Contact and non-linear geometry are solved in increments; a linear step in one.
    if (scenario.nonLinear || !pairs_.empty()) {
      out_ << "*STATIC\n0.1, 1., 1e-05, 1.\n";
      // Contact opens and closes over the iterations of an increment: more of them before the
      // solver cuts the increment back (its defaults give up on the bolted example).
      if (!pairs_.empty())
        out_ << "*CONTROLS, PARAMETERS=TIME INCREMENTATION\n20, 30, 9, 200, 10, 4, , 5\n";
    } else
      out_ << "*STATIC\n1., 1., 1e-05, 1.\n";

    // Every kind of load is restated in every step (OP=NEW), so that the deck's loads in a step
    // are exactly the model's: what is off in a step is not carried over from the one before.
    std::map<int64_t, Vec3> forces;
    std::vector<std::string> boundary, fixed, pressure, gravity;
    for (size_t l = 0; l < loads_.size(); ++l) {
      const Load& load = loads_[l];
      if (!IsOn(load.status[s]))
        continue;
      const KELFeaLoadData& data = *load.data;
      switch (data.kind) {
        case KELFeaLoadData::Kind::Fixed:
          boundary.push_back(load.nset + ", 1, 3, 0.");
          break;
        case KELFeaLoadData::Kind::Displacement:
          for (int a = 0; a < 3; ++a) {
            if (data.displacement[a]) {
              DeckText line;
              line << load.nset << ", ";
              line.Int(a + 1) << ", ";
              line.Int(a + 1) << ", ";
              line.Real(*data.displacement[a]);
              boundary.push_back(line.Take());
            }
          }
          break;
        case KELFeaLoadData::Kind::Force:
          for (const auto& [node, f] : load.nodalForces) {
            Vec3& sum = forces[node];
            for (int a = 0; a < 3; ++a)
              sum[a] += f[a];
          }
          break;
        case KELFeaLoadData::Kind::Pressure: {
          DeckText line;
          line << load.surface << ", P, ";
          line.Real(data.value);
          pressure.push_back(line.Take());
          break;
        }
        case KELFeaLoadData::Kind::Gravity: {
          const double g = Norm(data.vector);
          for (const PartEntry& part : parts_) {
            if (!part.material->density || *part.material->density <= 0.0)
              continue;
            DeckText line;
            line << part.elset << ", GRAV, ";
            line.Real(g) << ", ";
            line.Real(data.vector[0] / g) << ", ";
            line.Real(data.vector[1] / g) << ", ";
            line.Real(data.vector[2] / g);
            gravity.push_back(line.Take());
          }
          break;
        }
        case KELFeaLoadData::Kind::Pretension: {
          // Tightened where it is created or modified; where it lives on, the bolt keeps the
          // length it was tightened to, as a tightened nut does.
          if (load.status[s] == KELIFeaRelay::Propagated && pretensioned[l]) {
            DeckText line;
            line.Int(load.referenceNode) << ", 1, 1";
            fixed.push_back(line.Take());
          } else {
            forces[load.referenceNode][0] += data.value;
          }
          pretensioned[l] = true;
          break;
        }
      }
      for (int a = 0; a < 3; ++a)
        step.appliedForce[a] += load.resultant[a];
    }
    // The share of the loads that lands on supported nodes goes straight into the supports: the
    // solver's reactions leave it out.
    std::vector<unsigned char> held(static_cast<size_t>(nodeCount_ + 1) * 3, 0);
    for (const Load& load : loads_) {
      if (load.nset.empty() || !IsOn(load.status[s]))
        continue;
      for (int a = 0; a < 3; ++a) {
        if (load.data->kind == KELFeaLoadData::Kind::Fixed || load.data->displacement[a]) {
          for (int64_t n : load.nodes)
            held[static_cast<size_t>(n) * 3 + a] = 1;
        }
      }
    }
    for (const Load& load : loads_) {
      if (!IsOn(load.status[s]))
        continue;
      for (const auto& [node, f] : load.nodalForces) {
        for (int a = 0; a < 3; ++a)
          step.supportedForce[a] += held[static_cast<size_t>(node) * 3 + a] ? f[a] : 0.0;
      }
      for (const auto& [node, m] : load.nodalMasses) {
        for (int a = 0; a < 3; ++a)
          step.supportedForce[a] +=
              held[static_cast<size_t>(node) * 3 + a] ? m * load.data->vector[a] : 0.0;
      }
    }
    for (size_t l = 0; l < loads_.size(); ++l) {
      if (!IsOn(loads_[l].status[s]))
        pretensioned[l] = false;
    }
    auto block = [&](int iKind, const char* iKeyword, const std::vector<std::string>& iLines) {
      if (iLines.empty() && !written[iKind])
        return;
      out_ << iKeyword << (written[iKind] ? ", OP=NEW\n" : "\n");
      for (const std::string& line : iLines)
        out_ << line << '\n';
      written[iKind] = true;
    };
    block(0, "*BOUNDARY", boundary);
    if (!fixed.empty()) {
      out_ << "*BOUNDARY, FIXED\n";
      for (const std::string& line : fixed)
        out_ << line << '\n';
      written[0] = true;
    }
    std::vector<std::string> cload;
    for (const auto& [node, f] : forces) {
      for (int a = 0; a < 3; ++a) {
        if (f[a] == 0.0)
          continue;
        DeckText line;
        line.Int(node) << ", ";
        line.Int(a + 1) << ", ";
        line.Real(f[a]);
        cload.push_back(line.Take());
      }
    }
    block(1, "*CLOAD", cload);
    block(2, "*DSLOAD", pressure);
    block(3, "*DLOAD", gravity);

    out_ << "*NODE FILE\nU\n*EL FILE\nS\n";
    if (!pairs_.empty())
      out_ << "*CONTACT FILE\nCDIS, CSTR\n";
    for (const std::string& set : step.supports)
      out_ << "*NODE PRINT, NSET=" << set << ", TOTALS=ONLY\nRF\n";
    for (const Load& load : loads_) {
      if (load.referenceNode != 0)
        out_ << "*NODE PRINT, NSET=" << load.cut << "_REF\nU, RF\n";
    }
    out_ << "*END STEP\n";
    deck_.steps.push_back(step);
  }
}

KELFeaDeck Writer::Write() {
  ReadUnit();
  ReadSequence();
  ReadScenarios();
  ReadParts();
  ReadFeatures();
  PrepareContacts();

  size_t estimate = 0;
  for (const PartEntry& part : parts_)
    estimate +=
        static_cast<size_t>(part.mesh->NodeCount()) * 64 +
        static_cast<size_t>(part.mesh->ElementCount()) * (part.mesh->nodesPerElement * 9 + 10);
  out_.Reserve(estimate + 4096);
  out_ << "** " << CommentText(sequenceName_) << ": units " << system_.name << '\n';
  out_ << "*HEADING\n" << CommentText(sequenceName_) << '\n';
  WriteMesh();
  for (const Load& load : loads_) {
    if (!load.nset.empty())
      WriteNodeSet(load.nset, load.nodes);
  }
  for (const DeckSurface& surface : surfaces_)
    WriteSurface(surface);
  WriteMaterials();
  for (const Load& load : loads_) {
    if (load.referenceNode == 0)
      continue;
    // Each copy of a section node moves with its original but for the overlap along the
    // normal: u(copy) - u(original) + n * u(reference, 1) = 0. The reference node's first
    // freedom is then how far the bolt is drawn in, and the force on it the tension across the
    // section (positive pulls the two sides together, as the solver's own pretension does).
    const int64_t first = parts_[load.boltPart].firstNode;
    out_ << "** pretension " << CommentText(load.name) << ": the section's nodes, split\n";
    out_ << "*EQUATION\n";
    for (const auto& [original, copy] : load.pairs) {
      for (int a = 0; a < 3; ++a) {
        const bool gap = load.normal[a] != 0.0;
        out_ << (gap ? "3\n" : "2\n");
        out_.Int(first + copy) << ", ";
        out_.Int(a + 1) << ", 1., ";
        out_.Int(first + original) << ", ";
        out_.Int(a + 1) << ", -1.";
        if (gap) {
          out_ << ", ";
          out_.Int(load.referenceNode) << ", 1, ";
          out_.Real(load.normal[a]);
        }
        out_ << '\n';
      }
    }
    deck_.bolts.push_back(
        {load.name, parts_[load.boltPart].name, load.referenceNode, load.data->value});
  }
  for (const Pair& pair : pairs_) {
    out_ << "** " << (pair.tied ? "tie " : "contact ") << CommentText(pair.name) << '\n';
    if (pair.tied) {
      out_ << "*TIE, NAME=" << pair.interaction.substr(0, pair.interaction.find('_'))
           << ", POSITION TOLERANCE=";
      out_.Real(pair.tolerance) << '\n' << pair.slave << ", " << pair.master << '\n';
      continue;
    }
    out_ << "*SURFACE INTERACTION, NAME=" << pair.interaction << '\n';
    out_ << "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=LINEAR\n";
    out_.Real(pair.slope);
    if (pair.smallSliding) {
      // Node-to-face contact also takes the tension at large clearances: a small fraction of
      // the stress a slope's worth of overclosure would make.
      out_ << ", ";
      out_.Real(pair.slope * pair.tolerance * 1e-3);
    }
    out_ << '\n';
    if (pair.frictional) {
      out_ << "*FRICTION\n";
      out_.Real(pair.friction) << ", ";
      out_.Real(pair.slope / 10.0) << '\n';
    }
    out_ << "*CONTACT PAIR, INTERACTION=" << pair.interaction
         << (pair.smallSliding ? ", TYPE=NODE TO SURFACE, SMALL SLIDING\n"
                               : ", TYPE=SURFACE TO SURFACE\n");
    out_ << pair.slave << ", " << pair.master << '\n';
  }
  WriteSteps();

  for (const PartEntry& part : parts_)
    deck_.parts.push_back({part.name, part.elset, part.firstNode, part.mesh->NodeCount(),
                           part.firstElement, part.mesh->ElementCount()});
  for (const Scenario& scenario : scenarios_) {
    if (scenario.perturbation)
      deck_.notes.push_back("step " + Quoted(scenario.name) +
                            ": the solver has no static perturbation step; written as a linear "
                            "static step that starts from the state the step before it left "
                            "(its results are that state plus the step's response)");
  }
  deck_.units = system_.name;
  deck_.text = out_.Take();
  return std::move(deck_);
}
}  // namespace

KELFeaDeck KELFeaWriteCcxDeck(const KELFeaModel& iModel, const KELFeaDeckOptions& iOptions) {
  Writer writer(iModel, iOptions);
  return writer.Write();
}
