// The stages of loading and saving a model file, each in a file of its own:
//
//   KELFeaModelFileParse.cpp    JSON text to a document; duplicate keys, depth, NUL bytes and
//                               numbers out of range refused with their place
//   KELFeaModelFileReader.cpp   document to a checked description (shapes, ids, references,
//                               values, geometry files), before any model object exists
//   KELFeaModelFileBuilder.cpp  description to a fresh model
//   KELFeaModelFileWriter.cpp   model to its canonical text
//   KELFeaModelFileLayout.cpp   the canonical layout, written as the text goes
//   KELFeaModelFile.cpp         the entry points, reading the file and the texts of messages
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELFeaMeshImport.h"
#include "KELFeaModelFileDocument.h"
#include "KELFeaModel.h"
#include "KELFeaMshFile.h"

namespace KELFeaModelFileStages {

using Json = nlohmann::json;
using Pointer = Json::json_pointer;

inline constexpr const char* kFormat = "kelfea-model";
inline constexpr int kVersion = 1;
// Deeper nesting than this is never a model file; refusing it early keeps hostile input cheap.
inline constexpr int kMaxDepth = 64;
// Saved files keep short objects and lists on one line up to this width.
inline constexpr size_t kLineWidth = 100;

inline constexpr const char* kStaticStep = "KELFeaStaticStep";
inline constexpr const char* kPerturbationStep = "KELFeaStaticPerturbationStep";
inline constexpr const char* kGeneralContact = "KELFeaGeneralContact";
inline constexpr const char* kStabilization = "KELFeaContactStabilization";
inline constexpr const char* kInteraction = "KELFeaSurfaceToSurfaceInteraction";
inline constexpr const char* kProperty = "KELFeaSurfaceToSurfaceInteractionProperty";
inline constexpr const char* kRole = "MainSupport";

using Technique = KELIMpaStaticPerturbationStep::SolutionTechnique;
using Enforcement = KELIMpaNormalBehavior::EnforcementType;

inline const std::vector<std::pair<const char*, Technique>> kTechniques = {
    {"FullNewton", Technique::FullNewton}, {"LCP", Technique::LCP}};
inline const std::vector<std::pair<const char*, Enforcement>> kEnforcements = {
    {"Default", KELIMpaNormalBehavior::Default},
    {"Direct", KELIMpaNormalBehavior::Direct},
    {"AugmentedLagrange", KELIMpaNormalBehavior::AugmentedLagrange},
    {"Penalty", KELIMpaNormalBehavior::Penalty},
    {"LinearPenalty", KELIMpaNormalBehavior::LinearPenalty}};

// ---------------------------------------------------------------------------------------------
// Messages (KELFeaModelFile.cpp)

// Texts in messages come from files and paths that may hold anything. Control characters are
// shown as JSON escapes and bytes that are no UTF-8 as \xNN, so that a message never carries
// raw bytes to a terminal or a log and still shows what the file holds.
void Escaped(std::string_view iText, bool iQuoted, std::string& ioOut);
// A text from a file as it stands in a message, e.g. a path or a reason read from a file.
std::string Printable(std::string_view iText);
// A text as a quoted JSON string, or as close to one as a text that is no UTF-8 allows.
std::string Quote(std::string_view iText);
// A value of the file as a message shows it.
std::string Shown(const Json& iValue);
[[noreturn]] void Fail(const Pointer& iWhere, const std::string& iText);
std::string Hex(HRESULT iCode);
// A model operation that fails while a file is loaded or saved leaves nothing sensible to go
// on with; the place in the file tells which object it was.
void Check(HRESULT iCode, const Pointer& iWhere, const char* iOperation);
// Line and column (from 1, in bytes) of a 1-based byte position, counted the way the JSON parser
// counts them; a position past the end stands for the end of the input.
std::pair<int, int> LineAndColumn(std::string_view iText, size_t iByte);

// A place in a file being written, named only when a message needs it.
class Path {
 public:
  Path() {}  // the document; the tokens stay unset until they are used
  Path operator/(const char* iKey) const { return With(Token{iKey, 0}); }
  Path operator/(size_t iIndex) const { return With(Token{nullptr, iIndex}); }
  Pointer ToPointer() const;

 private:
  struct Token {
    const char* key;  // null for an index
    size_t index;
  };
  Path With(const Token& iToken) const;
  uint8_t count_ = 0;
  // Only the first count_ are set: a path is copied at every step down.
  std::array<Token, 8> tokens_;
};

[[noreturn]] void Fail(const Path& iWhere, const std::string& iText);
void Check(HRESULT iCode, const Path& iWhere, const char* iOperation);
// The same at iWhere's field iKey, the place made only for the message.
inline void Check(HRESULT iCode, const Path& iWhere, const char* iKey, const char* iOperation) {
  if (FAILED(iCode))
    Check(iCode, iWhere / iKey, iOperation);
}

// What a file needs from the model beyond KELFeaModel.h. Each function stands in for an
// operation the model does not offer; keeping them together keeps that gap in one place.
namespace gap {
// Every feature of a cm-sequence, in creation order.
std::vector<ZUMISpecObject_var> ListFeatures(const KELIFeaCmSequence_var& iSequence,
                                             const Path& iWhere);
// The bonded flag has no setter on the contact interface; only the builder makes a bonded
// interaction, and it makes it a resource of the scenario at once.
ZUMISpecObject_var CreateBondedInteraction(KELFeaModelBuilder& iBuild,
                                           const ZUMISimScenario_var& iScenario,
                                           const std::string& iName,
                                           const std::vector<KELIFeaSurface_var>& iMaster,
                                           const std::vector<KELIFeaSurface_var>& iSlave,
                                           bool iSmallSliding);

// What a loaded model keeps of its file for the next save (KELFeaModelFileKept.cpp): the ids,
// the highest numbers of the ids by prefix, and where the parts' meshes came from.
void KeepFileId(ZUMBaseUnknown* iObject, const std::string& iId);
// Room for iCount ids, made once before the objects keep theirs.
void ReserveFileIds(KELFeaModel& iModel, size_t iCount);
void KeepFileIdFloors(KELFeaModel& iModel,
                      const std::unordered_map<std::string, unsigned long long>& iFloors);
void KeepGeometry(ZUMBaseUnknown* iPart, const std::string& iWritten, const std::string& iFile);
void KeepMeshFromFile(ZUMBaseUnknown* iSurface);
// The volume mesh that a part's mesh file gave it.
void KeepSolid(ZUMBaseUnknown* iPart, std::shared_ptr<const KELFeaSolidMesh> iSolid);
// The file's id of the object; null for an object made since the load or a foreign one.
const std::string* FileIdOf(ZUMBaseUnknown* iObject);
// The highest N of the file's ids iPrefix + N (0 when none).
unsigned long long FileIdFloor(const KELFeaModel& iModel, const std::string& iPrefix);
// The geometry file of a part as the load found it.
struct KeptGeometry {
  const std::string* written = nullptr;  // as the model file wrote it
  const std::string* file = nullptr;     // the file as found then, absolute
  // Whether every surface of the part still has the mesh of the file.
  bool unchanged = false;
  // The volume mesh the file gave, for a mesh file; null for a file of surfaces only.
  const KELFeaSolidMesh* solid = nullptr;
};
// False for a part without a geometry file.
bool GeometryOf(ZUMBaseUnknown* iPart, KeptGeometry& oKept);
// Takes the file's highest numbers of ids "PREFIX-N" up to iId's when it is one.
void NoteFileId(std::string_view iId,
                std::unordered_map<std::string, unsigned long long>& ioFloors);
}  // namespace gap

// ---------------------------------------------------------------------------------------------
// Places in the file.

// The places of a description's objects, each kept as one step from a place before it and
// turned into a JSON pointer only when a message names it: a large file has a million places.
class Places {
 public:
  using Id = uint32_t;
  static constexpr Id kDocument = 0;

  Places() { steps_.push_back(Step{kDocument, 0, nullptr}); }
  // iKey is one of the format's own names (a literal, which outlives every description).
  Id Key(Id iParent, const char* iKey) { return Add(Step{iParent, 0, iKey}); }
  Id Index(Id iParent, size_t iIndex) {
    return Add(Step{iParent, static_cast<uint32_t>(iIndex), nullptr});
  }
  Pointer ToPointer(Id iPlace) const;

 private:
  struct Step {
    Id parent;
    uint32_t index;
    const char* key;  // null for an index
  };
  Id Add(const Step& iStep) {
    steps_.push_back(iStep);
    return static_cast<Id>(steps_.size() - 1);
  }
  Blocks<Step> steps_;
};

// A place as a reference keeps it: a place of the description and a field of it, with an index
// into a list in that field.
struct Loc {
  static constexpr uint32_t kNoIndex = UINT32_MAX;
  Places::Id place = Places::kDocument;
  uint32_t index = kNoIndex;
  const char* key = nullptr;
};

// A place being named, a few steps below a place of the description; made and given on without
// a single allocation, turned into a JSON pointer only when a message needs one.
class At {
 public:
  At(const Places& iPlaces, Places::Id iPlace) : places_(&iPlaces), place_(iPlace) {}
  At(const Places& iPlaces, const Loc& iLoc) : At(iPlaces, iLoc.place) {
    if (iLoc.key != nullptr)
      *this = *this / iLoc.key;
    if (iLoc.index != Loc::kNoIndex)
      *this = *this / static_cast<size_t>(iLoc.index);
  }
  At operator/(const char* iKey) const { return With(Token{iKey, 0}); }
  At operator/(size_t iIndex) const { return With(Token{nullptr, iIndex}); }
  Pointer ToPointer() const;
  // The place as a reference keeps it; only for a place of the description, a key and an index.
  Loc ToLoc() const;

 private:
  struct Token {
    const char* key;  // null for an index
    size_t index;
  };
  At With(const Token& iToken) const;
  const Places* places_;
  Places::Id place_;
  uint8_t count_ = 0;
  std::array<Token, 4> tokens_{};
};

[[noreturn]] void Fail(const At& iWhere, const std::string& iText);
void Check(HRESULT iCode, const At& iWhere, const char* iOperation);

// ---------------------------------------------------------------------------------------------
// The description a file gives, checked before the model is touched.

enum class Kind : uint8_t { Part, Surface, Sequence, Scenario, Feature };

const char* KindName(Kind iKind);

// What a feature holds beyond its type and name follows from its type. A load or boundary
// condition (KELFeaLoadKindOfType) may carry its data.
enum class Content : uint8_t { Plain, GeneralContact, Property, Interaction, Load };

Content ContentOf(std::string_view iType);

enum class StepKind { General, Perturbation, Other };

inline constexpr uint32_t kNone = UINT32_MAX;

// A reference by id: where it stands in the file and, once resolved, the index of the object
// among those of its kind. The id itself is read from the document while it is resolved.
struct Ref {
  Loc where;
  uint32_t id = 0;  // the node of the id in the document
  uint32_t index = 0;
  Kind kind = Kind::Feature;
  bool null = true;
};

struct SurfaceDesc {
  std::string name;
  Places::Id where;
  // Inline, or from the part's geometry file; none when the file gives the surface no mesh.
  std::optional<KELFeaTriangleMesh> mesh;
  std::string id;
};
struct PartDesc {
  std::string name;
  std::vector<size_t> surfaces;
  Places::Id where;
  std::optional<std::string> geometry;  // as the file writes it
  std::string geometryFile;             // the file it names, absolute
  std::string id;
  std::optional<std::string> material;  // the name of its material
  // The volume mesh of a geometry file that is a mesh file, its surfaces those of the part in
  // the part's order.
  std::shared_ptr<const KELFeaSolidMesh> solid;
};
struct StepDesc {
  StepKind kind = StepKind::General;
  std::string type;
  std::string name;
  bool nonLinear = false;
  Technique technique = Technique::FullNewton;
};
struct ScenarioDesc {
  std::string name;
  StepDesc step;
  size_t sequence = 0;
  size_t position = 0;  // within its cm-sequence
  Places::Id where;
  std::string id;
};
// A feature: what all of them have; what its type adds lies in the description's list for its
// content, at `more`.
struct FeatureDesc {
  std::string name;
  uint32_t type = 0;  // among the description's types
  uint32_t sequence = 0;
  Places::Id where = Places::kDocument;
  uint32_t more = kNone;
  // Set when the feature is a resource: its place in the cm-sequence's resource list.
  uint32_t resource = kNone;
  Content content = Content::Plain;
  std::string id;
};
struct GeneralContactDesc {
  std::vector<Ref> assignments;
  Ref stabilization;
};
struct PropertyDesc {
  bool tangential = false;
  double friction = 0.0;
  bool normal = false;
  Enforcement enforcement = KELIMpaNormalBehavior::Default;
};
struct InteractionDesc {
  bool bonded = false;
  bool smallSliding = false;
  Ref property;
  std::vector<Ref> master;
  std::vector<Ref> slave;
};
// The data of a load feature, with its surfaces and bolt as references.
struct LoadDesc {
  KELFeaLoadData data;  // the values; surfaces and bolt stay empty
  std::vector<Ref> surfaces;
  Ref bolt;
};
struct MaterialDesc {
  KELFeaMaterial material;
  Places::Id where;
};
struct RelayDesc {
  Ref scenario;
  KELIFeaRelay::Status status = KELIFeaRelay::Unset;
};
struct ResourceDesc {
  Ref feature;
  // Its relays, in the description's list of them.
  uint32_t firstRelay = 0;
  uint32_t relayCount = 0;
  Places::Id where = Places::kDocument;
};
struct SequenceDesc {
  std::string name;
  std::string type;
  std::vector<size_t> scenarios;
  std::vector<size_t> features;
  std::vector<ResourceDesc> resources;
  Ref current;
  Places::Id where;
  std::string id;
};
struct Description {
  Places places;
  // The document's length unit as the file states it; none for a file without "unit".
  std::optional<std::string> unit;
  std::vector<PartDesc> parts;
  std::vector<SurfaceDesc> surfaces;
  std::vector<SequenceDesc> sequences;
  std::vector<ScenarioDesc> scenarios;
  Blocks<FeatureDesc, 10> features;
  std::vector<GeneralContactDesc> contacts;
  std::vector<PropertyDesc> properties;
  std::vector<InteractionDesc> interactions;
  // The data of the load features that carry some (a load feature without data has none here).
  std::vector<LoadDesc> loads;
  std::vector<MaterialDesc> materials;
  Blocks<RelayDesc, 10> relays;
  // The feature types, each once: a file has few of them and many features.
  std::vector<std::string> types;
  Ref currentSequence;
  // The highest N of the ids "PREFIX-N", by PREFIX.
  std::unordered_map<std::string, unsigned long long> idFloors;

  At Where(Places::Id iPlace) const { return At(places, iPlace); }
  At Where(const Loc& iLoc) const { return At(places, iLoc); }
  bool Bonded(const FeatureDesc& iFeature) const {
    return iFeature.content == Content::Interaction && interactions[iFeature.more].bonded;
  }
};

// The canonical text of a model file, written as its content comes (see
// KELFeaModelFileLayout.cpp). Keys are the format's own names, written as they are.
class CanonicalText {
 public:
  explicit CanonicalText(std::string& oText);
  // The key of the next value, in an object.
  void Key(const char* iKey);
  void BeginObject();
  // iNumbers: a list of numbers only, three to a line when it takes lines.
  void BeginArray(bool iNumbers = false);
  // An object (or list) that will hold a non-empty list or object, and so takes lines: the same
  // text as BeginObject gives it, without waiting to see.
  void BeginLines(bool iObject);
  void End();
  void Null();
  void Bool(bool iValue);
  void Integer(int64_t iValue);
  void Number(double iValue);
  // A valid UTF-8 text.
  void String(std::string_view iText);
  // The string iPrefix followed by iNumber (short: an id).
  void Id(std::string_view iPrefix, size_t iNumber);

  // An object of scalar members only, each given as its token (below): laid out as BeginObject,
  // Key and the tokens and End would lay it out, without a frame of its own.
  void Scalars(std::initializer_list<std::pair<std::string_view, std::string_view>> iMembers);

  // Tokens, for Scalars.
  static std::string_view IdToken(std::string_view iPrefix, size_t iNumber, char (&oBuffer)[48]);
  static std::string_view IntegerToken(int64_t iValue, char (&oBuffer)[24]);
  static void StringToken(std::string_view iText, std::string& oToken);
  static void AppendEscaped(std::string_view iText, std::string& ioOut);

 private:
  struct Item {
    const char* key;
    size_t begin;
    size_t end;
  };
  struct Frame {
    bool object = false;
    bool numbers = false;
    bool placed = false;  // has its place in the text: it has a member
    bool lines = false;   // takes lines
    const char* key = nullptr;
    size_t count = 0;
    size_t indent = 0;
    size_t column = 0;
    std::string line;  // while it may go on one line: the line so far
    std::vector<Item> items;
  };
  void Open(bool iObject, bool iNumbers);
  void Token(std::string_view iToken);
  void Place(size_t iLevel);
  size_t Begin(size_t iLevel, const char* iKey);
  void Put(std::initializer_list<std::string_view> iPieces);
  void Pad(bool iSeparate, size_t iWidth);
  void Separate(Frame& ioFrame);
  void Member(Frame& ioFrame, const char* iKey, std::string_view iToken);
  void Lines(Frame& ioFrame);

  std::string& out_;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  const char* key_ = nullptr;
  std::string scratch_;
};

// ---------------------------------------------------------------------------------------------
// The stages.

// JSON text to a document, refusing duplicate keys and runaway nesting on the way.
Document ParseJson(std::string_view iText);
// Geometry files named by relative paths are looked for in iFolder (the current directory when
// empty).
Description ReadDescription(const Document& iDocument, const std::filesystem::path& iFolder);
std::unique_ptr<KELFeaModel> BuildModel(const Description& iDesc);
// What a save writes besides the model's text. With one, a part loaded from a geometry file
// keeps referring to it while its meshes are the file's, and otherwise refers to a new geometry
// file of the target's; without one, every mesh goes inline.
struct GeometryTarget {
  std::filesystem::path folder;  // of the model file written
  // By part, in the product's order: the name of the geometry file its meshes go to when they
  // changed since the load (empty for a part without a geometry file).
  std::vector<std::string> names;
  // Filled by the save: the geometry files to write, each its path and its text.
  std::vector<std::pair<std::string, std::string>> files;
};
// Writes the model's canonical file to oText.
void WriteModel(const KELFeaModel& iModel, std::string& oText,
                GeometryTarget* ioGeometry = nullptr);
// The names of GeometryTarget::names for a save of iModel to iPath.
std::vector<std::string> GeometryNames(const KELFeaModel& iModel, const std::string& iPath);

}  // namespace KELFeaModelFileStages
