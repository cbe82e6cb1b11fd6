// Reads a STEP assembly into parts with meshed surfaces and makes a model of them: what a
// program that links only the CAD import (and the host library it brings) can do.
//
//   cad-consumer ASSEMBLY.step
//
// Exit status 0 when the assembly was read and its model holds every part, 1 otherwise.
#include <cstdio>
#include <memory>
#include <string>

#include <KELFea/KELFeaCadImport.h>
#include <KELFea/KELFeaCadModel.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cad-consumer ASSEMBLY.step\n");
    return 1;
  }
  KELFeaCadImportOptions options;
  options.unit = "mm";
  KELFeaCadAssembly assembly;
  std::string error;
  if (FAILED(KELFeaImportStep(argv[1], options, assembly, &error))) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  size_t surfaces = 0;
  for (const KELFeaCadPart& part : assembly.parts)
    surfaces += part.surfaces.size();
  const std::unique_ptr<KELFeaModel> model = KELFeaCadModel(assembly, /*boltedAnalysis=*/true);
  std::printf("%zu parts, %zu surfaces, in %s\n", assembly.parts.size(), surfaces,
              assembly.unit.c_str());
  return model != nullptr && !assembly.parts.empty() && surfaces > 0 ? 0 : 1;
}
