// STEP assemblies for the tool's subcommands: read, with the kernel's work reported as progress
// and what was left out said on stderr.
#pragma once

#include <string>

#include "KELFeaCadImport.h"

// True for a file name the tool reads as STEP (".step" or ".stp", case ignored).
bool KELFeaToolIsStep(const std::string& iPath);

// Empty when iPath is a regular file (links followed) or cannot be looked at (the import then
// says why: missing, unreadable); otherwise why it is refused: "not a regular file (a FIFO)".
std::string KELFeaToolStepFileRefusal(const std::string& iPath);

// Imports iPath, refusing what is no regular file (KELFeaToolStepFileRefusal); on failure prints
// "kelfea COMMAND: reason" and answers false. Warnings (what was left out or found faulty) go to
// stderr, one line each, "kelfea COMMAND: warning: PATH: ..."; the import still answers true,
// unless iStrict, where any warning refuses the file ("kelfea COMMAND: PATH: refused (--strict):
// N warnings") and the answer is false.
bool KELFeaToolImportStep(const char* iCommand, const std::string& iPath,
                          KELFeaCadImportOptions iOptions, bool iProgress,
                          KELFeaCadAssembly& oAssembly, bool iStrict = false);
