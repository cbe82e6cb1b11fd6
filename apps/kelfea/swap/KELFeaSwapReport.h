// What a step swap did to a sequence, in an engineer's words: read from the model before and
// after the swap and told as steps replaced and changed, resources deleted, moved and kept,
// contacts created, the general contact's property stored or taken up, and what looks wrong.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELFeaModel.h"
#include "KELFeaToolModel.h"

// A step as the report shows it.
struct KELFeaSwapStep {
  std::string name;
  std::string type;       // the step's feature type, KELFeaStaticStep, ...
  int nonLinear = -1;     // general static steps: 0 or 1; -1 for other steps
  std::string technique;  // perturbation steps: "LCP", "FullNewton"; empty for other steps
};

struct KELFeaSwapSide {
  std::string part;
  std::string surface;
};

// An object of the report with what is to be said about it.
struct KELFeaSwapItem {
  std::string name;
  std::string kind;    // "general contact", "stopping criterion", ...
  std::string detail;  // a sentence ending the line, may be empty
};

struct KELFeaSwapContact {
  std::string name;  // empty for a contact without a name
  std::string kind;  // "surface-to-surface interaction" or "general contact"
  std::string step;  // where it is created
  std::vector<KELFeaSwapSide> master, slave;
  bool bonded = false;
  bool smallSliding = false;
  std::vector<std::string> properties;  // what each property is, in words
  std::string stabilization;
};

struct KELFeaSwapWarning {
  // "step renamed", "relay changed", "step of another kind", "left unused", "orientation", ...
  std::string kind;
  std::string text;
};

struct KELFeaSwapReport {
  std::string sequence;
  std::string target;  // "KELFeaStaticStep" or "KELFeaStaticPerturbationStep"
  HRESULT result = S_OK;
  std::vector<std::string> reports;  // the error manager's reports during the swap
  // --fix-orientation: asked for, and what it turned before the swap ("" for nothing).
  bool orientationFix = false;
  std::string turned;

  struct Replacement {
    KELFeaSwapStep before, after;
  };
  std::vector<Replacement> replaced;
  std::vector<KELFeaSwapStep> created, removed;
  std::vector<KELFeaSwapItem> changed;  // name: the step; detail: what changed

  std::vector<KELFeaSwapItem> deleted, moved, kept, madeResources;
  std::vector<KELFeaSwapContact> contacts;
  std::vector<KELFeaSwapItem> stored, takenUp;
  std::vector<KELFeaSwapWarning> warnings;
  std::vector<KELFeaSwapStep> steps;  // the sequence's steps after the swap
};

// The sequence's state: what the report compares. Taken before and after a swap.
class KELFeaSwapState {
 public:
  KELFeaSwapState();
  ~KELFeaSwapState();
  KELFeaSwapState(KELFeaSwapState&&) noexcept;
  KELFeaSwapState& operator=(KELFeaSwapState&&) noexcept;

  static KELFeaSwapState Of(const ZUMISimSequence_var& iSequence);

  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// The interaction properties that an earlier swap made for the contacts it detected, which this
// swap (back to a general static step) deleted: nothing uses them now. A round trip that kept
// them would leave the model with properties it did not have; the tool removes them.
std::vector<ZUMBaseUnknown_var> KELFeaSwapLeftovers(const KELFeaSwapState& iBefore,
                                                    const KELFeaSwapState& iAfter);

// The report of one swap of iSequence to iTarget from the states before and after it.
KELFeaSwapReport KELFeaMakeSwapReport(const KELFeaToolNames& iNames, const std::string& iSequence,
                                      const std::string& iTarget, const KELFeaSwapState& iBefore,
                                      const KELFeaSwapState& iAfter);

// The report as text for standard output, and as JSON.
std::string KELFeaSwapReportText(const KELFeaSwapReport& iReport);
nlohmann::ordered_json KELFeaSwapReportJson(const KELFeaSwapReport& iReport);

// A feature type in words: "general contact" for KELFeaGeneralContact, "static perturbation
// step" for KELFeaStaticPerturbationStep.
std::string KELFeaKindName(const std::string& iType);
