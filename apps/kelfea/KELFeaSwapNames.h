// Names for what a swap makes where the host chooses them: the services create the new step and
// the contacts of the new kind without names (the model calls a step "Step-N"), which a user
// reading the model cannot tell apart.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "KELFeaModel.h"

// What the cm-sequence holds before a swap, by KELFeaModel::IdOf.
struct KELFeaSwapNamesBefore {
  std::set<std::string> objects;           // its scenarios and features
  std::vector<std::string> scenarioNames;  // the names of its scenarios, in order
};
KELFeaSwapNamesBefore KELFeaSwapNamesOf(const ZUMISimSequence_var& iSequence);

// Names what the swap made since iBefore:
// - the new step (scenario and step feature) takes the name of the step it replaced, when that
//   step is gone and no other step has its name;
// - an interaction made without a name is named after its sides, "Upper plate/Bottom face - Lower
//   plate/Top face" (master first; several surfaces of one part on a side give "Part/A+B");
// - an interaction property made without a name after the interaction that refers to it,
//   "... property"; a general contact "General contact", a contact stabilization "Contact
//   stabilization".
// A name that a feature of the cm-sequence has already gets " (2)", " (3)", .... Objects the user
// named, and everything the swap did not make, keep their names.
void KELFeaNameSwapResults(const ZUMISimSequence_var& iSequence,
                           const KELFeaSwapNamesBefore& iBefore);
