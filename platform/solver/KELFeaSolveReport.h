// What a solver run says of the model, step by step: whether each step converged and in how many
// increments, the largest displacement and von Mises stress and where they are, the reactions of
// the supports against the loads applied, the contact pairs open and closed, and the bolts'
// forces. Made from the deck's map back to the model and the solver's output files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KELFeaCcxDeck.h"
#include "KELFeaCcxResults.h"
#include "KELFeaCcxRun.h"

// The solver's output files of a run, read.
struct KELFeaCcxResults {
  std::vector<KELFeaCcxIncrement> increments;  // JOB.sta
  KELFeaCcxDat dat;                            // JOB.dat
  KELFeaCcxFrd frd;                            // JOB.frd
};

// Reads JOB.sta, JOB.dat and JOB.frd of iFolder. Throws KELFeaCcxResultsError for a file that is
// missing or cannot be read (line 0 for one that is missing).
KELFEA_PLATFORM_EXPORT KELFeaCcxResults KELFeaReadCcxResults(const std::string& iFolder,
                                                             const std::string& iJob);

// Where a largest value is: the deck's node, its part, and the node's coordinates.
struct KELFeaResultPlace {
  double value = 0.0;
  int64_t node = 0;  // 0: no value (the field was not written)
  std::string part;
  std::array<double, 3> at{};
};

struct KELFeaStepReport {
  std::string scenario;
  bool perturbation = false;
  enum class State { Converged, Failed, NotRun } state = State::NotRun;
  int increments = 0;              // converged increments
  int cutBacks = 0;                // attempts the solver cut back
  KELFeaResultPlace displacement;  // largest magnitude
  KELFeaResultPlace vonMises;      // largest von Mises stress at a node
  std::array<double, 3> applied{};
  std::optional<std::array<double, 3>> reaction;  // none when the supports' forces are not printed
  // |applied + reaction| over |applied| (over the largest of the two when nothing is applied),
  // when the reaction is known.
  std::optional<double> imbalance;

  struct Pair {
    std::string name;
    std::string slave, master;
    enum class State { Closed, Open, Tied, Unknown } state = State::Unknown;
    int points = 0;  // slave nodes (or printed contact points) under pressure
    double maxPressure = 0.0;
    double meanPressure = 0.0;  // over the active points
  };
  std::vector<Pair> pairs;

  struct Bolt {
    std::string feature, part;
    double pretension = 0.0;      // asked for
    std::optional<double> force;  // in the section, when the reference node's force is printed
  };
  std::vector<Bolt> bolts;
};

struct KELFeaSolveReport {
  std::string model;
  std::string units;  // the consistent unit system, e.g. "mm-N-MPa-tonne"
  bool succeeded = false;
  std::string failure;  // the solver's own words when it failed
  std::vector<std::string> errors, warnings;
  double seconds = 0.0;
  std::vector<KELFeaStepReport> steps;
  std::vector<std::string> notes;  // what the deck writer said of its mapping
};

// Where a bolt's force is read: the nodes on one side of its cut section, whose forces the
// deck prints, and the section's unit normal. The solver prints no force at the section's
// reference node (its force goes through the section's equations), so the force across the
// section is the sum of the forces on the nodes of one side, weighed by the coefficients with
// which the equations tie the reference node to them (the normal, in the deck's scale).
struct KELFeaBoltSection {
  std::string set;  // the node set printed
  std::array<double, 3> normal{};
};
// Adds to iDeck's text, for each bolt whose section the deck ties to its reference node by
// equations, a node set of the nodes on one side and a request to print their forces in every
// step. Answers the sections in the order of iDeck.bolts (an empty set for a bolt whose section
// it does not find).
KELFEA_PLATFORM_EXPORT std::vector<KELFeaBoltSection> KELFeaAddBoltForcePrints(KELFeaDeck& ioDeck);

// The report of a run. iResults may be null (the solver failed before writing them): the steps
// then say only how far the solver came.
KELFEA_PLATFORM_EXPORT KELFeaSolveReport KELFeaMakeSolveReport(
    const KELFeaDeck& iDeck, const KELFeaCcxRunResult& iRun, const KELFeaCcxResults* iResults,
    const std::vector<KELFeaBoltSection>& iSections = {});

// The report as a few lines of text, and as JSON.
KELFEA_PLATFORM_EXPORT std::string KELFeaSolveReportText(const KELFeaSolveReport& iReport);
KELFEA_PLATFORM_EXPORT std::string KELFeaSolveReportJson(const KELFeaSolveReport& iReport);

// The part of deck node iNode, empty when it is no part's.
KELFEA_PLATFORM_EXPORT std::string KELFeaPartOfNode(const KELFeaDeck& iDeck, int64_t iNode);
