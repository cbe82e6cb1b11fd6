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
// "kelfea COMMAND: reason" and answers false. Warnings (faces left out) go to stderr, one line
// each, and the import still answers true.
bool KELFeaToolImportStep(const char* iCommand, const std::string& iPath,
                          KELFeaCadImportOptions iOptions, bool iProgress,
                          KELFeaCadAssembly& oAssembly);
