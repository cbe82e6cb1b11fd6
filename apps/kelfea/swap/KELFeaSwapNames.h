// Names for what a swap makes where the host chooses them: the services create the new step and
// the contacts of the new kind without names (the model calls a step "Step-N"), which a user
// reading the model cannot tell apart.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "KELFeaModel.h"

// What the cm-sequence holds before a swap, by KELFeaModel::IdOf.
struct KELFeaSwapNamesBefore {
  std::set<std::string> objects;                     // its scenarios and features
  std::vector<std::string> scenarioNames;            // the names of its scenarios, in order
  std::map<std::string, std::string> propertyNames;  // its interaction properties' names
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

// The name a property had before this swap stored it as "StoredGeneralContactProperty", kept in
// the model (KELFeaModel::NamesBeforeStored) and so in the file it is saved to. A property stored
// before, and still so named, keeps the name noted then.
void KELFeaNoteStoredNames(KELFeaModel& ioModel, const ZUMISimSequence_var& iSequence,
                           const KELFeaSwapNamesBefore& iBefore);

// After a swap back to a general static step: each stored property that a general contact made
// by the swap has taken up again gets back the name noted when it was stored. Answers, for each,
// the name it had (the stored name) and the name it has again.
std::vector<std::pair<std::string, std::string>> KELFeaRestoreStoredNames(
    KELFeaModel& ioModel, const ZUMISimSequence_var& iSequence,
    const KELFeaSwapNamesBefore& iBefore);

// After a swap back to a general static step: the general contact the swap made takes the
// contact stabilization that the general contact of before left unused (the services make a new
// one, and the old one would stay behind with nothing using it), and the new one goes. Answers
// the name of the stabilization taken up again, "" when there was none to take up.
std::string KELFeaReuseStabilization(const ZUMISimSequence_var& iSequence,
                                     const KELFeaSwapNamesBefore& iBefore);
