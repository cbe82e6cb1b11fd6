// Random models for the tests that check what a swap does against the model files.
#pragma once

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "KELFeaModel.h"

namespace swap_models {
constexpr const char* kStored = "StoredGeneralContactProperty";

// A random model: up to four steps of mostly general static kind, three parts of two surfaces,
// interaction properties, and resources of every kind the swap treats differently, some with
// relays changed by hand; now and then a property already stored and a contact as a swap to a
// perturbation step makes it. Every object made here has a name of its own.
inline void BuildRandom(std::mt19937& ioRandom, KELFeaModel& ioModel) {
  KELFeaModelBuilder b(ioModel);
  auto below = [&ioRandom](int n) {
    return static_cast<int>(ioRandom() % static_cast<unsigned>(n));
  };
  KELIFeaCmSequence_var seq = b.Sequence("Joint");
  std::vector<ZUMISimScenario_var> steps;
  const int stepCount = 1 + below(4);
  for (int i = 0; i < stepCount; ++i) {
    const int kind = below(20);
    steps.push_back(b.Scenario(seq, std::string("Load ") + static_cast<char>('A' + i),
                               kind < 16   ? "KELFeaStaticStep"
                               : kind < 19 ? "KELFeaStaticPerturbationStep"
                                           : "KELFeaFrequencyStep"));
  }
  std::vector<std::vector<KELIFeaSurface_var>> surfaces(3);
  for (int p = 0; p < 3; ++p) {
    KELIFeaPart_var part = b.Part("Part " + std::to_string(p + 1));
    for (int s = 0; s < 2; ++s)
      surfaces[p].push_back(b.Surface(part, "S" + std::to_string(s + 1)));
  }
  auto surfacePair = [&] {
    const int p = below(3);
    const int q = (p + 1 + below(2)) % 3;
    return std::make_pair(surfaces[p][below(2)], surfaces[q][below(2)]);
  };
  std::vector<ZUMISpecObject_var> properties;
  const int propertyCount = 1 + below(3);
  for (int i = 0; i < propertyCount; ++i)
    properties.push_back(
        b.InteractionProperty(seq, "Property " + std::to_string(i + 1), 0.05 + 0.1 * i));
  if (below(10) == 0)
    properties.push_back(b.InteractionProperty(seq, kStored, 0.35));
  auto step = [&] { return steps[below(stepCount)]; };
  const int resourceCount = 2 + below(7);
  bool swapMade = false;
  for (int i = 0; i < resourceCount; ++i) {
    const std::string n = std::to_string(i + 1);
    ZUMISpecObject_var resource;
    switch (below(8)) {
      case 0:
      case 1: {
        std::vector<ZUMISpecObject_var> assigned;
        for (int a = below(3); a > 0; --a)
          assigned.push_back(properties[below(static_cast<int>(properties.size()))]);
        resource = b.GeneralContact(step(), "GC " + n, assigned, below(2) == 0);
        break;
      }
      case 2:
      case 3:
      case 4: {
        const auto [master, slave] = surfacePair();
        const bool bonded = below(5) == 0;
        resource = b.Interaction(step(), "Contact " + n, {master}, {slave}, below(2) == 0, bonded);
        if (below(5) < 3)
          KELIMpaSurfaceBasedContact_var(resource)->SetInteractionProperty(
              KELIMpaSurfaceBasedContactProperty_var(
                  properties[below(static_cast<int>(properties.size()))]));
        break;
      }
      case 5: {
        if (swapMade)
          continue;
        // As the detection makes one: no name, small sliding, a penalty property of its own.
        swapMade = true;
        const auto [master, slave] = surfacePair();
        resource = b.Interaction(steps.front(), "", {master}, {slave}, true);
        ZUMISpecObject_var own = b.Feature(seq, "KELFeaSurfaceToSurfaceInteractionProperty", "");
        KELIMpaSurfaceBasedContactPropertyProtected_var protectedOwn(own);
        KELIMpaNormalBehavior_var normal;
        KELIMpaTangentialBehavior_var tangential;
        protectedOwn->SetNormalBehaviorFlag(TRUE);
        protectedOwn->GetNormalBehavior(normal);
        normal->SetEnforcementType(KELIMpaNormalBehavior::Penalty);
        // Off, but a friction of its own all the same: the checker tells it by that.
        protectedOwn->GetTangentialBehavior(tangential);
        tangential->SetFrictionCoefficient(0.95);
        KELIMpaSurfaceBasedContact_var(resource)->SetInteractionProperty(
            KELIMpaSurfaceBasedContactProperty_var(own));
        break;
      }
      case 6:
        resource = b.Resource(step(), "KELFeaStoppingCriterion", "Stop " + n);
        break;
      default:
        resource = b.Resource(step(), "KELFeaDistributedForce", "Force " + n);
        break;
    }
    if (below(5) == 0) {
      const int change = below(3);
      if (change == 2)
        b.NoRelay(resource, step());
      else
        b.Relay(resource, step(), change == 0 ? KELIFeaRelay::Modified : KELIFeaRelay::Deactivated);
    }
  }
}

}  // namespace swap_models
