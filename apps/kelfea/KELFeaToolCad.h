// STEP assemblies for the tool's subcommands: read, with the kernel's work reported as progress
// and what was left out said on stderr.
#pragma once

#include <string>

#include "KELFeaCadImport.h"

// True for a file name the tool reads as STEP (".step" or ".stp", case ignored).
bool KELFeaToolIsStep(const std::string& iPath);

// Imports iPath; on failure prints "kelfea COMMAND: reason" and answers false. Warnings (faces
// left out) go to stderr, one line each, and the import still answers true.
bool KELFeaToolImportStep(const char* iCommand, const std::string& iPath,
                          KELFeaCadImportOptions iOptions, bool iProgress,
                          KELFeaCadAssembly& oAssembly);
