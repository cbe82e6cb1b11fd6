// kelfea export MODEL.json -o DECK.inp [--sequence NAME]: the model's cm-sequence as a solver
// input deck (docs/solver.md).
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "KELFeaCcxDeck.h"
#include "KELFeaFileOutput.h"
#include "KELFeaTool.h"
#include "KELFeaToolModel.h"

namespace {
// Shared between Define, which binds the options to its members, and the later run, which reads
// them.
struct ExportArguments {
  std::string model;
  std::string deck;
  std::string sequence;
};

int Export(const ExportArguments& iArgs) {
  // The places are settled before the model is loaded, so an output that is refused costs no
  // reading. The model is entered first, and the output is then checked by the same object.
  KELFeaToolPlaces places("export");
  places.ReadModel(iArgs.model);
  if (!places.Write("-o", iArgs.deck))
    return kKelfeaExitBadInput;
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(iArgs.model);
  if (!model)
    return kKelfeaExitBadInput;
  KELFeaDeckOptions options;
  options.sequence = iArgs.sequence;
  KELFeaDeck deck;
  // Writing the deck only builds text in memory, so when it throws, the output has not been
  // touched and the message can say so. Other kinds of exception pass through.
  try {
    deck = KELFeaWriteCcxDeck(*model, options);
  } catch (const KELFeaDeckError& e) {
    std::fprintf(stderr, "kelfea export: %s; no deck written\n", e.what());
    return kKelfeaExitBadInput;
  }
  std::string error;
  if (!KELFeaWriteFile(iArgs.deck, deck.text, &error)) {
    std::fprintf(stderr, "kelfea export: %s\n", error.c_str());
    return kKelfeaExitBadInput;
  }
  // With the deck on standard output, what the run says goes to standard error.
  std::FILE* out = KELFeaToolStandardOutputTaken() ? stderr : stdout;
  // The totals are summed over the deck's parts. They are cast to long long for printing because
  // the type behind int64_t differs between platforms.
  int64_t nodes = 0, elements = 0;
  for (const KELFeaDeck::Part& part : deck.parts) {
    nodes += part.nodeCount;
    elements += part.elementCount;
  }
  std::fprintf(out, "%s: %zu %s, %lld nodes, %lld elements, %zu %s, %zu contact %s, units %s\n",
               KELFeaToolStandardOutputTaken() ? "standard output" : iArgs.deck.c_str(),
               deck.parts.size(), deck.parts.size() == 1 ? "part" : "parts",
               static_cast<long long>(nodes), static_cast<long long>(elements), deck.steps.size(),
               deck.steps.size() == 1 ? "step" : "steps", deck.contactPairs.size(),
               deck.contactPairs.size() == 1 ? "pair" : "pairs", deck.units.c_str());
  // The notes follow the summary on the same stream, so they cannot end up inside a deck written
  // to standard output.
  for (const std::string& note : deck.notes)
    std::fprintf(out, "note: %s\n", note.c_str());
  return 0;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  auto args = std::make_shared<ExportArguments>();
  KELFeaToolArgument(ioCommand, "MODEL.json", args->model, "the model file");
  KELFeaToolOutputOption(ioCommand, "-o", args->deck,
                         "the deck to write, DECK.inp (- for standard output)")
      ->required();
  KELFeaToolOption(ioCommand, "--sequence", args->sequence,
                   "the cm-sequence to write, by name (default: the model's current one)");
  // The function holds a share of the arguments, which must survive until the parser has filled
  // them and the command runs.
  return [args] { return Export(*args); };
}

// Constructed during static initialization, this object ties the command's name and help to
// Define.
const KELFeaToolRegistration kExport({"export", "export MODEL.json -o DECK.inp [--sequence NAME]",
                                      "the model as a solver input deck", &Define});
}  // namespace
