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
