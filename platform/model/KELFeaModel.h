// The in-memory simulation document: owner of one object graph, its fault plan and its journal.
// Tests and the tool use this header; the library reaches the model only through the interfaces.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "KELFeaModelAnalysis.h"
#include "KELFeaModelContacts.h"
#include "KELFeaModelSearch.h"
#include "KELFeaModelSequences.h"

// Answered by an operation that would change the model through a detached object.
constexpr HRESULT KELFEA_E_DETACHED = static_cast<HRESULT>(0x80040301u);
// Answered by an operation whose argument does not belong to the model it is given to.
constexpr HRESULT KELFEA_E_NOTFOUND = static_cast<HRESULT>(0x80040302u);

// Faults injected into model operations and what the model saw of its callers. An operation is
// named by its interface method name ("ListScenarios", "CreateScenarioAfter", ...); the
// framework services count as the operations "GetSimulationObjectFrom" and "GetSpecManagerFrom".
class KELFEA_PLATFORM_EXPORT KELFeaFaultPlan {
 public:
  enum class Action { None, Fail, NullOutput };

  // Operation iOperation fails with iCode: the first iSkip matching calls pass, then iTimes calls
  // fail (-1: every later call). Only calls on iTarget match, or calls on any object of the
  // document when iTarget is null.
  void Fail(const std::string& iOperation, HRESULT iCode, int iTimes = 1, int iSkip = 0,
            const ZUMBaseUnknown_var& iTarget = NULL_var);
  // Operation iOperation succeeds but leaves its output null (the same counting as Fail).
  void NullOutput(const std::string& iOperation, int iTimes = 1, int iSkip = 0,
                  const ZUMBaseUnknown_var& iTarget = NULL_var);
  // QueryInterface for iid answers no on iTarget, or on every object of the document when null.
  void Hide(const IID& iid, const ZUMBaseUnknown_var& iTarget = NULL_var);
  void Unhide(const IID& iid, const ZUMBaseUnknown_var& iTarget = NULL_var);
  // QueryInterface for iid answers no on every object created from now on (until Clear).
  void HideOnNewObjects(const IID& iid);
  // Removes every fault and hidden interface; the observations stay.
  void Clear();

  // Observations: calls per operation, interfaces asked for, faults that fired (a query refused
  // for a hidden interface counts as one).
  int Calls(const std::string& iOperation) const;
  const std::map<std::string, int>& CallCounts() const { return calls_; }
  const std::set<std::string>& InterfacesAsked() const { return asked_; }
  int Fired() const { return fired_; }
  void ClearObservations();

  // Used by model objects: counts the call and tells what to do with it.
  Action Intercept(const void* iIdentity, const char* iOperation, HRESULT& oCode);
  bool Hides(const void* iIdentity, const IID& iid);
  void Created(const void* iIdentity);

 private:
  struct Fault {
    std::string operation;
    const void* target;
    Action action;
    HRESULT code;
    int skip;
    int times;
  };
  std::vector<Fault> faults_;
  std::set<std::pair<const void*, const IID*>> hidden_;
  std::set<const IID*> hiddenOnNew_;
  std::map<std::string, int> calls_;
  std::set<std::string> asked_;
  int fired_ = 0;
};

class KELFeaDocument;

// One simulation document. Destroying it detaches every object still held elsewhere.
class KELFEA_PLATFORM_EXPORT KELFeaModel {
 public:
  KELFeaModel();
  ~KELFeaModel();
  KELFeaModel(const KELFeaModel&) = delete;
  KELFeaModel& operator=(const KELFeaModel&) = delete;

  KELIFeaSimulation_var Simulation() const;
  KELIFeaProduct_var Product() const;
  // The feature factory of the document (also what GetSpecManagerFrom answers).
  KELIFeaFeatureFactory_var Factory() const;

  // The product's length unit (KELIFeaLengthUnit), read past the fault plan: what the document
  // holds, for callers that are not under test.
  KELFeaModelUnit LengthUnit() const;

  KELFeaFaultPlan& Faults();
  // Makes iSequence the simulation's current cm-sequence; null goes back to the default, the
  // last cm-sequence. Throws std::invalid_argument for a cm-sequence of another model.
  void SetCurrentSequence(const KELIFeaCmSequence_var& iSequence);
  // One entry per model change, in call order, e.g. "RemoveResource GC-1".
  const std::vector<std::string>& Journal() const;
  void ClearJournal();
  // Whether changes are written to the journal (on for a new model). Turned off, the journal
  // keeps what it holds and grows no more: a very large model then takes less memory.
  void SetJournalling(bool iOn);

  // Whether iObject is a model object that has been removed from the document.
  static bool IsDetached(const ZUMBaseUnknown_var& iObject);
  // A stable identifier of a model object within its document, "obj-N" in creation order, kept
  // after it is detached ("" for a foreign object).
  static std::string IdOf(const ZUMBaseUnknown_var& iObject);
  // The id that the model file the object was loaded from gives it, which a save writes again;
  // "" for an object made since the load (a save gives it a new id), a detached or a foreign
  // object.
  static std::string FileIdOf(const ZUMBaseUnknown_var& iObject);

  // What a solver needs beyond what the services see (KELFeaModelAnalysis.h). Not under the
  // fault plan and not journalled: the services never reach it.
  KELFeaModelAnalysis& Analysis() { return *analysis_; }
  const KELFeaModelAnalysis& Analysis() const { return *analysis_; }

  KELFeaDocument& Document() const { return *doc_; }

 private:
  KELFeaDocument* doc_;
  std::unique_ptr<KELFeaModelAnalysis> analysis_;
};

// Builds test and example models in a few lines. Every object it makes is an ordinary model
// object; relays follow the model's own rules unless set explicitly with Relay().
class KELFEA_PLATFORM_EXPORT KELFeaModelBuilder {
 public:
  explicit KELFeaModelBuilder(KELFeaModel& iModel) : model_(iModel) {}

  // A cm-sequence at the end of the simulation's list.
  KELIFeaCmSequence_var Sequence(const std::string& iName,
                                 const std::string& iType = "KELFeaMechanicalSequence");
  // A scenario at the end of the sequence whose step has type iStepType ("KELFeaStaticStep",
  // "KELFeaStaticPerturbationStep" or any other step type).
  ZUMISimScenario_var Scenario(const KELIFeaCmSequence_var& iSequence, const std::string& iName,
                               const std::string& iStepType = "KELFeaStaticStep");
  // A resource of the analysis created in iScenario: relay Created there and Propagated in every
  // later scenario of the sequence.
  ZUMISpecObject_var Resource(const ZUMISimScenario_var& iScenario, const std::string& iType,
                              const std::string& iName);
  // A feature of the cm-sequence that is no resource of any scenario (an interaction property).
  ZUMISpecObject_var Feature(const KELIFeaCmSequence_var& iSequence, const std::string& iType,
                             const std::string& iName);
  // Sets the status of iResource's relay in iScenario, creating the relay when there is none.
  void Relay(const ZUMISpecObject_var& iResource, const ZUMISimScenario_var& iScenario,
             KELIFeaRelay::Status iStatus);
  // Takes iResource's relay in iScenario away.
  void NoRelay(const ZUMISpecObject_var& iResource, const ZUMISimScenario_var& iScenario);

  // An interaction property ("KELFeaSurfaceToSurfaceInteractionProperty") of the cm-sequence.
  ZUMISpecObject_var InteractionProperty(const KELIFeaCmSequence_var& iSequence,
                                         const std::string& iName, double iFriction = 0.0);
  // A general contact created in iScenario with a stabilization assignment (holding a new
  // stabilization when iStabilized) and one property assignment per property given.
  ZUMISpecObject_var GeneralContact(const ZUMISimScenario_var& iScenario, const std::string& iName,
                                    const std::vector<ZUMISpecObject_var>& iProperties = {},
                                    bool iStabilized = true);
  // A surface-to-surface interaction created in iScenario linking the given surfaces under
  // "MainSupport".
  ZUMISpecObject_var Interaction(const ZUMISimScenario_var& iScenario, const std::string& iName,
                                 const std::vector<KELIFeaSurface_var>& iMaster,
                                 const std::vector<KELIFeaSurface_var>& iSlave,
                                 bool iSmallSliding = false, bool iBonded = false);

  // Product: parts with named surfaces.
  KELIFeaPart_var Part(const std::string& iName);
  KELIFeaSurface_var Surface(const KELIFeaPart_var& iPart, const std::string& iName);
  // States the product's length unit (KELIFeaLengthUnit); throws std::invalid_argument for a
  // name that is no unit.
  void LengthUnit(const std::string& iUnit);

  // The analysis data (KELFeaModelAnalysis.h), checked as the model file checks it: each throws
  // std::invalid_argument for what a model file would refuse. A material is added at the end, or
  // replaces the one of its name.
  void Material(const KELFeaMaterial& iMaterial);
  // iPart is made of the material named iMaterial, which the model has to have.
  void PartMaterial(const KELIFeaPart_var& iPart, const std::string& iMaterial);
  // The data of the load feature iFeature: of the kind its type carries, with values the file
  // takes, surfaces of this model's product (each once) and, for a pretension, a bolt of it.
  void LoadData(const ZUMISpecObject_var& iFeature, KELFeaLoadData iData);

 private:
  KELFeaModel& model_;
};

// A model file that cannot be loaded: where (JSON pointer, line and column when known) and why.
class KELFEA_PLATFORM_EXPORT KELFeaModelFileError : public std::runtime_error {
 public:
  KELFeaModelFileError(const std::string& iMessage, std::string iPointer, int iLine, int iColumn)
      : std::runtime_error(iMessage), pointer(std::move(iPointer)), line(iLine), column(iColumn) {}
  std::string pointer;
  int line;
  int column;
};

// Model files (JSON). Loading is all or nothing: on error nothing is returned.
KELFEA_PLATFORM_EXPORT std::unique_ptr<KELFeaModel> KELFeaParseModel(const std::string& iText);
KELFEA_PLATFORM_EXPORT std::unique_ptr<KELFeaModel> KELFeaLoadModelFile(const std::string& iPath);
// Every surface mesh inline; a part with a volume mesh (Analysis().solids) refers to the mesh
// file it was loaded from by its absolute name, as a model file has no inline form of a volume
// mesh (docs/model-format.md).
KELFEA_PLATFORM_EXPORT std::string KELFeaSerializeModel(const KELFeaModel& iModel);

// How KELFeaSaveModelFile writes the meshes of parts loaded from geometry files.
struct KELFeaSaveOptions {
  // Every surface mesh inline, no geometry file written: the file stands on its own, but for the
  // volume meshes, which stay in their mesh files, referred to by their absolute names.
  bool inlineGeometry = false;
};
// Writes the model file iPath through the safe writer. A part loaded from a geometry file keeps
// referring to it while its meshes are the file's (by a name that finds it from iPath's folder);
// one whose meshes changed refers to a new OBJ file beside iPath, written first (see
// KELFeaModelGeometryOutputs). A part with a volume mesh refers to its mesh file; a save in which
// its surfaces would no longer be its element faces (their meshes changed since the load), or of
// a volume mesh that no loaded mesh file holds, throws KELFeaModelFileError naming the part before
// anything is written. Ids the model was loaded with are kept.
KELFEA_PLATFORM_EXPORT void KELFeaSaveModelFile(const KELFeaModel& iModel, const std::string& iPath,
                                                const KELFeaSaveOptions& iOptions = {});
// Every geometry file a save of iModel to iPath may write without inlineGeometry, one per part
// loaded from a geometry file, whether or not its meshes changed: what a caller checks before
// anything is written.
KELFEA_PLATFORM_EXPORT std::vector<std::string> KELFeaModelGeometryOutputs(
    const KELFeaModel& iModel, const std::string& iPath);
// The geometry files the parts of a loaded model were read from, as the loader found them (from
// the model file's folder), one per part that has one: what a run reads besides the model file.
KELFEA_PLATFORM_EXPORT std::vector<std::string> KELFeaModelGeometryInputs(
    const KELFeaModel& iModel);
