// The stages of loading and saving a model file, each in a file of its own:
//
//   KELFeaModelFileParse.cpp    JSON text to a document; duplicate keys, depth, NUL bytes and
//                               numbers out of range refused with their place
//   KELFeaModelFileReader.cpp   document to a checked description (shapes, ids, references,
//                               values, geometry files), before any model object exists
//   KELFeaModelFileBuilder.cpp  description to a fresh model
//   KELFeaModelFileWriter.cpp   model to the content of its canonical file
//   KELFeaModelFileLayout.cpp   content to the canonical text
//   KELFeaModelFile.cpp         the entry points, reading the file and the texts of messages
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELFeaMeshImport.h"
#include "KELFeaModel.h"

namespace KELFeaModelFileStages {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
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
std::pair<int, int> LineAndColumn(const std::string& iText, size_t iByte);

// What a file needs from the model beyond KELFeaModel.h. Each function stands in for an
// operation the model does not offer; keeping them together keeps that gap in one place.
namespace gap {
// Every feature of a cm-sequence, in creation order.
std::vector<ZUMISpecObject_var> ListFeatures(const KELIFeaCmSequence_var& iSequence,
                                             const Pointer& iWhere);
// The bonded flag has no setter on the contact interface; only the builder makes a bonded
// interaction, and it makes it a resource of the scenario at once.
ZUMISpecObject_var CreateBondedInteraction(KELFeaModelBuilder& iBuild,
                                           const ZUMISimScenario_var& iScenario,
                                           const std::string& iName,
                                           const std::vector<KELIFeaSurface_var>& iMaster,
                                           const std::vector<KELIFeaSurface_var>& iSlave,
                                           bool iSmallSliding);
}  // namespace gap

// ---------------------------------------------------------------------------------------------
// The description a file gives, checked before the model is touched.

enum class Kind { Part, Surface, Sequence, Scenario, Feature };

const char* KindName(Kind iKind);

// What a feature holds beyond its type and name follows from its type.
enum class Content { Plain, GeneralContact, Property, Interaction };

Content ContentOf(const std::string& iType);

enum class StepKind { General, Perturbation, Other };

// A reference by id: where it stands in the file and, once resolved, the index of the object
// among those of its kind.
struct Ref {
  bool null = true;
  std::string id;
  Pointer where;
  Kind kind = Kind::Feature;
  size_t index = 0;
};

struct SurfaceDesc {
  std::string name;
  Pointer where;
  // Inline, or from the part's geometry file; none when the file gives the surface no mesh.
  std::optional<KELFeaTriangleMesh> mesh;
};
struct PartDesc {
  std::string name;
  std::vector<size_t> surfaces;
  Pointer where;
  std::optional<std::string> geometry;  // as the file writes it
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
  Pointer where;
};
struct FeatureDesc {
  Content content = Content::Plain;
  std::string type;
  std::string name;
  size_t sequence = 0;
  Pointer where;
  // General contact
  std::vector<Ref> assignments;
  Ref stabilization;
  // Interaction property
  bool tangential = false;
  double friction = 0.0;
  bool normal = false;
  Enforcement enforcement = KELIMpaNormalBehavior::Default;
  // Surface-to-surface interaction
  bool bonded = false;
  bool smallSliding = false;
  Ref property;
  std::vector<Ref> master;
  std::vector<Ref> slave;
  // Set when the feature is a resource: its place in the cm-sequence's resource list.
  std::optional<size_t> resource;
};
struct RelayDesc {
  Ref scenario;
  KELIFeaRelay::Status status = KELIFeaRelay::Unset;
};
struct ResourceDesc {
  Ref feature;
  std::vector<RelayDesc> relays;
  Pointer where;
};
struct SequenceDesc {
  std::string name;
  std::string type;
  std::vector<size_t> scenarios;
  std::vector<size_t> features;
  std::vector<ResourceDesc> resources;
  Ref current;
  Pointer where;
};
struct Description {
  std::vector<PartDesc> parts;
  std::vector<SurfaceDesc> surfaces;
  std::vector<SequenceDesc> sequences;
  std::vector<ScenarioDesc> scenarios;
  std::vector<FeatureDesc> features;
  Ref currentSequence;
};

// ---------------------------------------------------------------------------------------------
// The stages.

// JSON text to a document, refusing duplicate keys and runaway nesting on the way.
Json ParseJson(const std::string& iText);
// Geometry files named by relative paths are looked for in iFolder (the current directory when
// empty).
Description ReadDescription(const Json& iRoot, const std::filesystem::path& iFolder);
std::unique_ptr<KELFeaModel> BuildModel(const Description& iDesc);
// The content of the model's canonical file.
OJson WriteModel(const KELFeaModel& iModel);
// The canonical layout of a model file's content.
std::string Layout(const OJson& iRoot);

}  // namespace KELFeaModelFileStages
