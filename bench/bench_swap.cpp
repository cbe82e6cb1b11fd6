// The step swap's resource services on large models: resource organisation, resource deletion,
// relay propagation and the whole swap to a perturbation step, on models of 1,000 to 100,000
// resources over 3 and 30 scenarios.
//
//   BM_OrganizeResources      OrganizeResources for a perturbation target
//   BM_DeleteResources        DeleteResources with the list that OrganizeResources made
//   BM_ProcessResourcesToSwap ProcessResourcesToSwap as the driver calls it: after the deletion
//                             and the creation of the new scenario, with every member of the set
//   BM_SwapToPertStep         SwapToPertStep, the whole swap
//
// Arguments: resources, scenarios. The services change the model, so every iteration works on
// a model of its own, built (and after the call destroyed) outside the timed region: the time
// is set by hand around the one call. The counter ns_per_resource is the time of one call
// divided by the number of resources of the model; it is the figure that must stay flat as the
// model grows.
//
// The model: KELFeaMakeBenchSwapModel (KELFeaBenchModels.h). It writes no journal: a journal of
// the building, emptied just before the call, would leave the call's first allocations to sort
// out hundreds of thousands of freed entries, and kept, would spread the model's objects over
// more memory; both are costs of the test host, not of the services.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "KELFeaBenchModels.h"
#include "KELFeaModel.h"
#include "KELFeaSequenceStepServices.h"
#include "KELFeaTestPeers.h"

namespace {
using Peer = KELFeaSequenceStepServicesTestPeer;
using Clock = std::chrono::steady_clock;

const ZUMString kPerturbation("KELFeaStaticPerturbationStep");

using Bench = KELFeaBenchSwapModel;

Bench MakeModel(int iResources, int iScenarios) {
  return KELFeaMakeBenchSwapModel(iResources, iScenarios);
}

double Since(const Clock::time_point& iStart) {
  return std::chrono::duration<double>(Clock::now() - iStart).count();
}

// Runs iCall once per iteration on a model of its own, prepared by iPrepare; both the
// preparation and the destruction of the model are outside the timed region.
template <class Prepare, class Call>
void Run(benchmark::State& state, Prepare&& iPrepare, Call&& iCall) {
  const int resources = static_cast<int>(state.range(0));
  const int scenarios = static_cast<int>(state.range(1));
  double total = 0;
  for (auto _ : state) {
    auto bench = std::make_unique<Bench>(MakeModel(resources, scenarios));
    auto prepared = iPrepare(*bench);
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(iCall(*bench, prepared));
    const double seconds = Since(start);
    state.SetIterationTime(seconds);
    total += seconds;
    bench.reset();
  }
  state.counters["ns_per_resource"] =
      total * 1e9 / (static_cast<double>(state.iterations()) * resources);
  state.counters["resources"] = resources;
  state.counters["scenarios"] = scenarios;
}

struct Nothing {};

// The list of resources to delete, as the driver has it before the deletion.
ZUMListValZUMISpecObject_var Organized(Bench& ioBench) {
  ZUMListValZUMISpecObject_var resources;
  unsigned char gc = 0;
  unsigned char ss = 0;
  Peer::OrganizeResources(ioBench.sequence, kPerturbation, resources, gc, ss);
  return resources;
}

void BM_OrganizeResources(benchmark::State& state) {
  Run(
      state, [](Bench&) { return Nothing{}; },
      [](Bench& b, Nothing&) {
        ZUMListValZUMISpecObject_var resources;
        unsigned char gc = 0;
        unsigned char ss = 0;
        const HRESULT hr = Peer::OrganizeResources(b.sequence, kPerturbation, resources, gc, ss);
        return hr + resources.Size();
      });
}

void BM_DeleteResources(benchmark::State& state) {
  Run(
      state, [](Bench& b) { return Organized(b); },
      [](Bench& b, ZUMListValZUMISpecObject_var& resources) {
        return Peer::DeleteResources(b.sequence, resources);
      });
}

// What the driver holds when it propagates the relays.
struct Propagation {
  ZUMISimFeatureModelFactory_var factory;
  ZUMISpecObject_var original;
  ZUMISpecObject_var created;
  ZUMListValZUMBaseUnknown_var members;
};

void BM_ProcessResourcesToSwap(benchmark::State& state) {
  Run(
      state,
      [](Bench& b) {
        Propagation p;
        ZUMListValZUMISimScenario_var scenarios;
        b.sequence->ListScenarios(scenarios);
        ZUMISimScenario_var old = scenarios[scenarios.Size() == 2 ? 2 : 1];
        ZUMISimScenario_var preload;
        if (scenarios.Size() == 2)
          preload = scenarios[1];
        Peer::DeleteResources(b.sequence, Organized(b));
        ZUMISimScenario_var fresh;
        b.model->Factory()->CreateScenarioAfter(b.sequence, kPerturbation, preload, fresh);
        p.factory = ZUMISimFeatureModelFactory_var(b.model->Factory());
        p.original = ZUMISpecObject_var(old);
        p.created = ZUMISpecObject_var(fresh);
        ZUMBaseUnknown_var set;
        KELIMpaScenarioAnalysisCase_var(b.sequence)->GetResourceSet(set);
        ZUMISimSet_var(set)->ListAnalysisEntities(p.members);
        return p;
      },
      [](Bench& b, Propagation& p) {
        return Peer::ProcessResourcesToSwap(b.sequence, p.factory, p.original, p.created, p.members,
                                            kPerturbation);
      });
}

void BM_SwapToPertStep(benchmark::State& state) {
  Run(
      state, [](Bench&) { return Nothing{}; },
      [](Bench& b, Nothing&) { return KELFeaSequenceStepServices::SwapToPertStep(b.sequence); });
}

}  // namespace

// Each iteration builds a model of its own, so the larger models run fewer iterations: about
// 200,000 resources per size and at least five.
int main(int argc, char** argv) {
  struct Entry {
    const char* name;
    void (*function)(benchmark::State&);
  };
  const Entry entries[] = {{"BM_OrganizeResources", BM_OrganizeResources},
                           {"BM_DeleteResources", BM_DeleteResources},
                           {"BM_ProcessResourcesToSwap", BM_ProcessResourcesToSwap},
                           {"BM_SwapToPertStep", BM_SwapToPertStep}};
  for (const Entry& e : entries) {
    for (int scenarios : {3, 30}) {
      for (int resources : {1000, 10000, 100000}) {
        benchmark::RegisterBenchmark(e.name, e.function)
            ->Args({resources, scenarios})
            ->Iterations(std::max(5, 200000 / resources))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
