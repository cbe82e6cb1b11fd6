// kelfea contacts --write-to: the pairs the search found, written into the model as
// surface-to-surface interactions.
#pragma once

#include <string>
#include <vector>

#include "KELFeaModel.h"
#include "KELFeaSurfacePairSearch.h"

struct KELFeaContactsWriteOptions {
  bool tie = false;              // --type tie: bonded interactions
  bool groupBySurfaces = false;  // --group-by surfaces: one interaction per pair found
  std::string step;              // --step: a scenario's name or position; empty for the first
  std::string property;          // --property: an existing interaction property by name
  bool frictionGiven = false;    // --friction: a new property with this coefficient
  double friction = 0.0;
  bool smallSliding = false;  // --small-sliding
};

// A searched surface: the model's object and its names as the output shows them.
struct KELFeaContactsSide {
  KELIFeaSurface_var surface;
  std::string part;
  std::string name;
};

// What --write-to did, line by line, for the command's output.
struct KELFeaContactsWritten {
  std::string step;      // the scenario the interactions were made in
  std::string property;  // the property they refer to ("" for none)
  bool newProperty = false;
  std::vector<std::string> added;  // "NAME (N pairs)"
  std::vector<std::string> left;   // "A <-> B: already joined by 'NAME'"
};

// Whether the interactions can be made as iOptions ask (the step and property exist, the options
// agree); false with oError when not. Nothing is changed.
bool KELFeaCheckContactsTarget(KELFeaModel& iModel, const KELFeaContactsWriteOptions& iOptions,
                               std::string& oError);

// Makes the interactions in iModel. False with oError (in words, naming the option) when the
// options cannot be met; the model is then unchanged.
bool KELFeaWriteFoundContacts(KELFeaModel& ioModel, const std::vector<KELFeaContactsSide>& iSides,
                              const std::vector<KELFeaSurfacePairFound>& iPairs,
                              const KELFeaContactsWriteOptions& iOptions,
                              KELFeaContactsWritten& oWritten, std::string& oError);
