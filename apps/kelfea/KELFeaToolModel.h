// Model access shared by the tool's subcommands.
#pragma once

#include <memory>
#include <string>

#include "KELFeaModel.h"

// Loads a model file; on failure prints "kelfea: FILE:LINE:COLUMN: message" to stderr and
// answers null.
std::unique_ptr<KELFeaModel> KELFeaToolLoadModel(const std::string& iPath);

// A readable name for a model object: its name, else its id.
std::string KELFeaToolName(const ZUMBaseUnknown_var& iObject);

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

// Saves the model through the safe writer; on failure prints "kelfea CMD: cannot write PATH:
// reason" and answers false, the file as it was.
bool KELFeaToolSave(const KELFeaModel& iModel, const std::string& iPath, const char* iCommand);
