// Loads a model, swaps its mechanical step to a static perturbation step and back, reads what
// each swap left, and checks one bolted connection: the quickstart of docs/library.md.
//
//   consumer MODEL.json
//
// Exit status 0 when every step went as described, 1 otherwise.
#include <cstdio>
#include <memory>

#include <KELFea/KELFeaConnectionCheckerServices.h>
#include <KELFea/KELFeaDiagnostics.h>
#include <KELFea/KELFeaModel.h>
#include <KELFea/KELFeaSequenceStepServices.h>

namespace {
using Services = KELFeaSequenceStepServices;

// The analysis sequence of the model's mechanical cm-sequence, or null.
ZUMISimSequence_var MechanicalSequence(const KELFeaModel& iModel) {
  KELIFeaCmSequence_var cm;
  iModel.Simulation()->GetSequence(ZUMString("KELFeaMechanicalSequence"), ZUMUnicodeString(""), cm);
  ZUMISimSequence_var sequence;
  if (!!cm)
    cm->GetSequence(sequence);
  return sequence;
}

// The surface-to-surface interactions of the sequence that carry the small-sliding flag: what a
// swap to a perturbation step puts in place of a general contact.
int SmallSlidingInteractions(const ZUMISimSequence_var& iSequence) {
  ZUMListValZUMISpecObject_var interactions;
  KELIFeaSimulationResourceManager_var(iSequence)->ListResourcesByType(
      ZUMString("KELFeaSurfaceToSurfaceInteraction"), interactions);
  int count = 0;
  for (int i = 1; i <= interactions.Size(); ++i)
    count += Services::IsSmallSlidingContact(interactions[i]);
  return count;
}

// A swap answers a code, and reports to the error manager whatever it met on the way; it goes on
// past the failures of the services it calls, so only both together say it went as it should.
bool Swap(ZUMISimSequence_var& ioSequence, bool iToPerturbation) {
  KELFeaErrorManager::ClearRecords();
  const HRESULT hr = iToPerturbation ? Services::SwapToPertStep(ioSequence)
                                     : Services::SwapToGeneralStaticStep(ioSequence);
  for (const KELFeaErrorRecord& record : KELFeaErrorManager::Records())
    std::fprintf(stderr, "%s\n", KELFeaErrorManager::Format(record).c_str());
  return SUCCEEDED(hr) && KELFeaErrorManager::Records().empty();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer MODEL.json\n");
    return 1;
  }
  // 1. Load the model (KELFeaModelFileError says where a file is wrong).
  std::unique_ptr<KELFeaModel> model;
  try {
    model = KELFeaLoadModelFile(argv[1]);
  } catch (const KELFeaModelFileError& e) {
    std::fprintf(stderr, "%s:%d:%d: %s\n", argv[1], e.line, e.column, e.what());
    return 1;
  }
  ZUMISimSequence_var sequence = MechanicalSequence(*model);
  if (!sequence) {
    std::fprintf(stderr, "no mechanical sequence in %s\n", argv[1]);
    return 1;
  }

  // 2. Swap the step to a static perturbation step and read the result.
  if (!Swap(sequence, true))
    return 1;
  ZUMString kind("none");
  Services::GetLastStaticStepType(sequence, kind);
  ZUMListValZUMISimScenario_var scenarios;
  sequence->ListScenarios(scenarios);
  ZUMISimScenario_var step = scenarios[scenarios.Size()];
  unsigned char lcp = 0;
  Services::IsLCPSetforPertStep(step, lcp);
  const int interactions = SmallSlidingInteractions(sequence);
  std::printf("after the swap: %s step, LCP %s, %d small-sliding interactions\n",
              kind.CastToCharPtr(), lcp ? "on" : "off", interactions);
  if (!(kind == "Perturbation") || !lcp || interactions == 0)
    return 1;

  // 3. Swap back: a general contact again, the small-sliding interactions gone.
  if (!Swap(sequence, false))
    return 1;
  Services::GetLastStaticStepType(sequence, kind);
  std::printf("after the swap back: %s step, %d small-sliding interactions\n", kind.CastToCharPtr(),
              SmallSlidingInteractions(sequence));
  if (!(kind == "General") || SmallSlidingInteractions(sequence) != 0)
    return 1;

  // 4. Check a connection: an M12 bolt (metres, newtons, pascals; threads per millimetre).
  ConnectionStrengthData bolt;
  bolt.Initialize("Flange bolt M12", /*isPin*/ 0, /*axial*/ 20000.0, /*shear*/ 8000.0,
                  /*bending*/ 15.0, /*preload*/ 25000.0, /*diameter*/ 0.012,
                  /*knownTensileArea*/ 0, /*tensileArea*/ 0.0, /*threads*/ 0.5714286,
                  /*strength*/ 640e6, /*required factor*/ 1.5, /*symmetry*/ 0, /*failed*/ 0);
  unsigned char computed = 0, failed = 1;
  double factor = 0.0;
  ZUMString messages;
  if (FAILED(KELFeaConnectionCheckerServices::CheckFailureForFOS(&bolt, computed, failed, factor,
                                                                 &messages))) {
    std::fprintf(stderr, "%s", messages.CastToCharPtr());
    return 1;
  }
  std::printf("%s: factor of safety %.3f, %s\n", bolt.connectName.CastToCharPtr(), factor,
              failed ? "fails" : "passes");
  return computed && !failed ? 0 : 1;
}
