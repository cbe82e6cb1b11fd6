// Model access shared by the tool's subcommands.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "KELFeaModel.h"

// Loads a model file; on failure prints "kelfea: FILE:LINE:COLUMN: message" to stderr and
// answers null.
std::unique_ptr<KELFeaModel> KELFeaToolLoadModel(const std::string& iPath);
class KELFeaToolPlaces;
// The same, for a run that writes outputs: the geometry files of the model loaded are noted as
// read with ioPlaces, and a model whose geometry file an output would replace is refused (null,
// after saying why).
std::unique_ptr<KELFeaModel> KELFeaToolLoadModel(const std::string& iPath,
                                                 KELFeaToolPlaces& ioPlaces);

// A readable name for a model object: its name, else its id.
std::string KELFeaToolName(const ZUMBaseUnknown_var& iObject);

// Objects as the model file names them: the names the loaded objects had before the run changed
// any (parts and their surfaces, cm-sequences, their scenarios and their features), and the ids
// the loader kept.
class KELFeaToolNames {
 public:
  // Learns the names and ids of the model just loaded, before the run changes anything.
  void Learn(const KELFeaModel& iModel);
  // The object's name as the file gave it, else the file's id, else its name now; empty for an
  // object without any of these (one the run made without a name).
  std::string Of(const ZUMBaseUnknown_var& iObject) const;
  // The file's id of the object; empty for one the file does not hold.
  std::string FileId(const ZUMBaseUnknown_var& iObject) const;

 private:
  struct Entry {
    std::string name;
    std::string id;
  };
  void Remember(const ZUMBaseUnknown_var& iObject, const std::string& iName,
                const std::string& iId);
  std::unordered_map<std::string, Entry> known_;
};

// A normal behaviour's enforcement as the model file names it ("Penalty", ...).
const char* KELFeaToolEnforcementName(KELIMpaNormalBehavior::EnforcementType iType);
// A number in the shortest form that reads back to it.
std::string KELFeaToolNumber(double iValue);

// The relay status as a word ("Created", "Propagated", ...).
const char* KELFeaToolStatusName(KELIFeaRelay::Status iStatus);

// Prints the error manager's reports to stderr, one line each (function, text, code), forgets
// them and answers how many there were.
int KELFeaToolFlushReports();

// The analysis sequence of the first cm-sequence of iType (every type for ""), or null.
ZUMISimSequence_var KELFeaToolSequence(KELFeaModel& iModel, const char* iType = "");

// Finds a scenario of the sequence by name (or 1-based position); null when there is none.
ZUMISimScenario_var KELFeaToolScenario(const ZUMISimSequence_var& iSequence,
                                       const std::string& iNameOrPosition);

class KELFeaToolPlaces;

// Checks with the run's places every geometry file that saving iModel to iPath may write beside
// it (one per part loaded from a geometry file; none with iInlineGeometry or without iPath), as
// outputs of -o. False, after saying why on stderr, when one is refused. Called before anything
// is written.
bool KELFeaToolCheckSaveOutputs(KELFeaToolPlaces& ioPlaces, const KELFeaModel& iModel,
                                const std::string& iPath, bool iInlineGeometry);

// Saves the model through the safe writer, keeping its ids and its references to geometry files
// (every mesh inline with iInlineGeometry); on failure prints "kelfea CMD: cannot write PATH:
// reason" and answers false, the file as it was.
bool KELFeaToolSave(const KELFeaModel& iModel, const std::string& iPath, const char* iCommand,
                    bool iInlineGeometry = false);

// The option --inline-geometry of a command that saves the model.
inline constexpr const char* kKelfeaInlineGeometryHelp =
    "write every mesh into the saved model instead of referring to the geometry files (the "
    "saved file then stands on its own)";
