// The solver's input deck written from a model, and what the results reader needs to know of it.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KELFeaModel.h"

// A model that cannot be written as a deck: the object at fault (a part, surface, feature or
// step, by its name as a user knows it) and why, e.g. part "Upper plate": no material.
class KELFEA_PLATFORM_EXPORT KELFeaDeckError : public std::runtime_error {
 public:
  KELFeaDeckError(const std::string& iObject, const std::string& iReason)
      : std::runtime_error(iObject + ": " + iReason), object(iObject) {}
  std::string object;
};

struct KELFeaDeckOptions {
  // The cm-sequence to write (its name); empty for the simulation's current one.
  std::string sequence;
  // Clearance and facing angle of the search that turns a general contact into contact pairs,
  // as `kelfea contacts` takes them (clearance in metres, converted into the model's unit).
  double clearanceMetres = 0.001;
  double angle = 2.2;
};

// The deck and the map from its names back to the model, for reading its results.
struct KELFeaDeck {
  std::string text;                // the deck, ready to be written as JOB.inp
  std::vector<std::string> notes;  // what the writer tells the user about its mapping
  std::string units;               // the consistent unit system, e.g. "mm-N-MPa-tonne"

  struct Part {
    std::string name;       // the part's name
    std::string elset;      // its element set in the deck
    int64_t firstNode = 0;  // deck number of its first node (numbers run on)
    int64_t nodeCount = 0;
    int64_t firstElement = 0;  // deck number of its first element
    int64_t elementCount = 0;
  };
  std::vector<Part> parts;

  struct Step {
    std::string scenario;                  // the scenario's name
    bool perturbation = false;             // written as a perturbation step
    std::array<double, 3> appliedForce{};  // sum of the external forces the step applies
    // The part of appliedForce that acts on supported nodes, in the supported directions: it
    // goes straight into the supports, and the solver's reaction forces leave it out, so the
    // reactions balance appliedForce - supportedForce.
    std::array<double, 3> supportedForce{};
    std::vector<std::string> supports;  // node sets whose reaction forces the deck prints
  };
  std::vector<Step> steps;  // the deck's steps, in order

  struct ContactPair {
    std::string name;           // the interaction's or general contact's name, as the user knows it
    std::string slave, master;  // the deck's surface names
    bool tied = false;
    double area = 0.0;  // the slave surface's area
  };
  std::vector<ContactPair> contactPairs;

  struct Bolt {
    std::string feature;        // the pretension's name
    std::string part;           // the bolt part's name
    int64_t referenceNode = 0;  // the pretension section's reference node in the deck
    double force = 0.0;         // the pretension asked for
  };
  std::vector<Bolt> bolts;
};

// A volume mesh cut along a plane, for a pretension section: the elements the plane crosses are
// split into tetrahedra on either side of it (the mesh stays conforming; a quadratic mesh stays
// quadratic, straight-sided), so that the section is made of whole element faces on the plane.
struct KELFeaMeshCut {
  KELFeaSolidMesh mesh;  // elements not cut keep their numbers; the surfaces follow the cut
  // The section: faces (element * 4 + local face) on the plane, of elements behind it (the
  // plane's normal points away from them); empty when the plane does not cut the mesh.
  std::vector<int64_t> section;
  // For each face of a piece lying in a face of the element it was cut from: (old face, new
  // face).
  std::vector<std::pair<int64_t, int64_t>> inherited;
};
KELFEA_PLATFORM_EXPORT KELFeaMeshCut KELFeaCutSolidMesh(const KELFeaSolidMesh& iMesh,
                                                        const KELFeaCuttingPlane& iPlane);

// Writes iModel's cm-sequence as a deck. Throws KELFeaDeckError for what cannot be written
// (a load without a region, a part without a material or without a volume mesh, a surface with
// no element faces, a length unit without a consistent unit system, ...): nothing is returned.
KELFEA_PLATFORM_EXPORT KELFeaDeck KELFeaWriteCcxDeck(const KELFeaModel& iModel,
                                                     const KELFeaDeckOptions& iOptions = {});
