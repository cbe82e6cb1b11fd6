// Reading what the solver writes beside the job: the status file (JOB.sta: the increments of each
// step), the printed output (JOB.dat: the node forces and contact stresses the deck asks for) and
// the results file (JOB.frd: the nodes, the elements and the fields at the nodes, in the solver's
// ASCII results format). Each reader takes the whole text and costs time linear in it; a text it
// cannot read is refused with the file, the line and what is wrong there.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "KELFeaCcxRun.h"
#include "KELFeaPlatform_export.h"

class KELFEA_PLATFORM_EXPORT KELFeaCcxResultsError : public std::runtime_error {
 public:
  KELFeaCcxResultsError(const std::string& iFile, int iLine, const std::string& iWhat)
      : std::runtime_error(iFile + ":" + std::to_string(iLine) + ": " + iWhat),
        file(iFile),
        line(iLine) {}
  std::string file;
  int line;
};

// ---------------------------------------------------------------------------------------------
// JOB.sta
// ---------------------------------------------------------------------------------------------

// One row of the status file; false for a line that is none (the heading, a blank line).
KELFEA_PLATFORM_EXPORT bool KELFeaParseCcxStaRow(const std::string& iLine,
                                                 KELFeaCcxIncrement& oRow);
// Every row of a status file. Throws KELFeaCcxResultsError for a line that begins like a row and
// is no whole one.
KELFEA_PLATFORM_EXPORT std::vector<KELFeaCcxIncrement> KELFeaReadCcxSta(
    const std::string& iText, const std::string& iFile = "JOB.sta");

// ---------------------------------------------------------------------------------------------
// JOB.dat
// ---------------------------------------------------------------------------------------------

struct KELFeaCcxDat {
  // "forces (fx,fy,fz) for set S and time T" (one row per node) and "total force (fx,fy,fz) for
  // set S and time T" (their sum).
  struct Forces {
    std::string set;  // as the solver writes it (upper case)
    double time = 0.0;
    bool total = false;  // the sum alone; else the nodes' forces
    std::vector<int64_t> nodes;
    std::vector<std::array<double, 3>> forces;  // per node, or the one sum
  };
  std::vector<Forces> forces;

  // "contact stress (slave element+face,press,tang1,tang2) for all contact elements and time T"
  // (face-to-face contact) or "contact stress (slave node,press,tang1,tang2) ..." (node-to-face).
  struct ContactPoint {
    int64_t element = 0;  // face-to-face: the slave element and its face
    int face = 0;
    int64_t node = 0;  // node-to-face: the slave node
    double pressure = 0.0;
    double shear1 = 0.0;
    double shear2 = 0.0;
  };
  struct ContactStress {
    double time = 0.0;
    bool atNodes = false;              // node-to-face rows
    std::vector<ContactPoint> points;  // the active contact points only
  };
  std::vector<ContactStress> contact;
  // Blocks of other kinds, skipped: their headings, for a caller that wants to know.
  std::vector<std::string> skipped;
};

// Throws KELFeaCcxResultsError for a row that does not fit its block.
KELFEA_PLATFORM_EXPORT KELFeaCcxDat KELFeaReadCcxDat(const std::string& iText,
                                                     const std::string& iFile = "JOB.dat");

// ---------------------------------------------------------------------------------------------
// JOB.frd
// ---------------------------------------------------------------------------------------------

struct KELFeaCcxFrd {
  std::vector<int64_t> nodeIds;
  std::vector<double> coordinates;  // x, y, z per node, in nodeIds' order

  struct Element {
    int64_t id = 0;
    int type = 0;  // the format's element type: 1 he8, 2 pe6, 3 te4, 4 he20, 5 pe15, 6 te10, ...
    int material = 0;
    std::vector<int64_t> nodes;  // in the solver's element numbering (the file's order undone)
  };
  std::vector<Element> elements;

  // A field at the nodes: the last one the file holds of that name in that step.
  struct Field {
    std::string name;  // "DISP", "STRESS", ...
    int step = 0;
    int increment = 0;
    double time = 0.0;
    int components = 0;                       // values per node
    std::vector<std::string> componentNames;  // "D1", "D2", ...
    std::vector<int64_t> nodes;
    std::vector<double> values;  // components values per node, in nodes' order
  };
  std::vector<Field> fields;  // in the order of the file's first block of each name and step

  // The field named iName in step iStep, null when the file has none.
  KELFEA_PLATFORM_EXPORT const Field* Find(const std::string& iName, int iStep) const;
  // The index in nodeIds of node iId, -1 when the file has no such node.
  KELFEA_PLATFORM_EXPORT int64_t NodeIndex(int64_t iId) const;

  std::unordered_map<int64_t, int64_t> nodeIndex;  // node id -> index, filled by the reader
};

// Nodes per element of a type of the format, 0 for a type it does not know.
KELFEA_PLATFORM_EXPORT int KELFeaFrdNodesPerElement(int iType);

// Reads the ASCII results file. Throws KELFeaCcxResultsError for what it cannot read (a binary
// file among them).
KELFEA_PLATFORM_EXPORT KELFeaCcxFrd KELFeaReadCcxFrd(const std::string& iText,
                                                     const std::string& iFile = "JOB.frd");

// The von Mises stress of the six components xx, yy, zz, xy, yz, zx.
KELFEA_PLATFORM_EXPORT double KELFeaVonMises(const double* iStress);
