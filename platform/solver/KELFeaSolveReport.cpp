/*
 * Turns a finished solver run into a report by step: largest displacement and stress, reactions
 * against applied load, contact state and bolt forces, written as text or as JSON.
 * KELFeaAddBoltForcePrints works on the deck before the solver reads it, because the bolt forces
 * can only be reported if the deck asks for them. After the run KELFeaReadCcxResults loads the
 * three result files, and KELFeaMakeSolveReport joins them with the deck, which it parses again
 * for surfaces, supports and loads. Printed output is matched to steps by time, and set and
 * surface names are compared in upper case throughout. The text and JSON writers only format the
 * finished report.
 */
#include "KELFeaSolveReport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace {
// The cast to unsigned char in the lambda matters: std::toupper is undefined for negative values,
// which a plain char can hold for non-ASCII bytes.
std::string Upper(std::string iText) {
  std::transform(iText.begin(), iText.end(), iText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return iText;
}

// Reads in binary mode, so line ends arrive as the file has them. A file that cannot be opened
// throws with the short name iName, not the full path.
std::string ReadWhole(const std::string& iPath, const std::string& iName) {
  std::ifstream in(iPath, std::ios::binary);
  if (!in)
    throw KELFeaCcxResultsError(iName, 0, "the solver wrote no such file");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

double Norm(const std::array<double, 3>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Which step each time of the printed output belongs to: the output comes at converged
// increments, in their order, each at the increment's total time. The status file rounds the
// times to six digits.
class StepOfTime {
 public:
  // Keeps pointers into iRows, so that vector must outlive this object and must not be resized
  // meanwhile. Attempts that were cut back are dropped, since nothing is printed at their times.
  explicit StepOfTime(const std::vector<KELFeaCcxIncrement>& iRows) {
    for (const KELFeaCcxIncrement& row : iRows) {
      if (row.converged)
        mRows.push_back(&row);
    }
  }
  // 0 when no increment has that time.
  int Of(double iTime) {
    // The search starts at the last match, not after it, because several sets are printed at the
    // same time. It never goes back, so one object serves one list in time order. A time without a
    // match leaves the cursor where it was.
    for (size_t k = mCursor; k < mRows.size(); ++k) {
      // The tolerance is relative above 1 and absolute below it: at time 250 a difference up to
      // 0.0025 matches, at time 0.1 one up to 0.00001. This absorbs the rounding of the status
      // file.
      if (std::fabs(mRows[k]->totalTime - iTime) <= 1e-5 * std::max(1.0, std::fabs(iTime))) {
        mCursor = k;
        return mRows[k]->step;
      }
    }
    return 0;
  }

 private:
  std::vector<const KELFeaCcxIncrement*> mRows;
  size_t mCursor = 0;
};

// The element faces of the deck's surfaces, "element, Sn" lines under "*SURFACE, NAME=...":
// element * 10 + face -> the surface's name (upper case, as the solver writes names).
std::unordered_map<int64_t, std::string> SurfaceFaces(
    const std::string& iDeck, const std::unordered_set<std::string>& iWanted) {
  // The face number takes the last decimal digit of the key, so face 3 of element 1234 is stored
  // as 12343. SurfaceNodes takes the key apart with / 10 and % 10, and the contact rows build the
  // same key, so the three must change together.
  std::unordered_map<int64_t, std::string> faces;
  std::istringstream in(iDeck);
  std::string line, surface;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.compare(0, 2, "**") == 0)
      continue;
    if (!line.empty() && line[0] == '*') {
      // Any new card ends the surface being read. Without this, the data lines of a following card
      // could be taken for faces of the surface before it.
      surface.clear();
      std::string card = Upper(line);
      // Blanks are removed so that "*SURFACE, NAME = A" and "*SURFACE,NAME=A" read alike. Surfaces
      // made of nodes are passed over, as they have no element faces.
      card.erase(std::remove(card.begin(), card.end(), ' '), card.end());
      if (card.compare(0, 9, "*SURFACE,") != 0 || card.find("TYPE=NODE") != std::string::npos)
        continue;
      const size_t at = card.find("NAME=");
      if (at == std::string::npos)
        continue;
      // When NAME= is the last parameter, find gives npos and the length becomes huge; substr cuts
      // it at the end of the card, so the name is still right.
      const std::string name = card.substr(at + 5, card.find(',', at) - at - 5);
      if (iWanted.count(name) != 0)
        surface = name;
      continue;
    }
    if (surface.empty())
      continue;
    long long element = 0;
    int face = 0;
    // The letter S is matched but not stored, so a full line such as "1234, S3" counts two values.
    // A line that begins with a name instead of an element number yields none and is skipped. A
    // face already in the map keeps its first surface.
    if (std::sscanf(line.c_str(), " %lld , %*[Ss]%d", &element, &face) == 2)
      faces.emplace(static_cast<int64_t>(element) * 10 + face, surface);
  }
  return faces;
}

// The deck's node sets and, per step, the degrees of freedom its boundary conditions hold at
// each node (bit 0 for x, 1 for y, 2 for z). The solver prints a node's whole force, in the
// directions it is free in too (where it is the load applied there): a support's reaction is its
// force in the directions it holds.
struct DeckSupports {
  std::unordered_map<std::string, std::vector<int64_t>> sets;  // upper case names
  std::vector<std::unordered_map<int64_t, unsigned>> held;     // per step of the deck

  // Reads the deck once from top to bottom. Node sets are collected as they come, and the boundary
  // conditions in force are recorded at the end of each step, so held[0] belongs to the first
  // step.
  explicit DeckSupports(const std::string& iDeck) {
    std::istringstream in(iDeck);
    std::string line;
    enum class In { Other, Set, Boundary } in_ = In::Other;
    // Points at a mapped value of sets, which stays valid when the map grows, because an
    // unordered_map does not move its elements on a rehash. It is only used in the Set state,
    // which is entered right after it is assigned.
    std::vector<int64_t>* set = nullptr;
    // Boundary conditions as (node set or node, first dof, last dof), those in force now.
    std::vector<std::tuple<std::string, int, int>> current;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      if (line.compare(0, 2, "**") == 0)
        continue;
      // Data lines go through the same clean-up as cards, so set names in boundary lines are upper
      // case and without blanks, as the keys of sets are.
      std::string card = Upper(line);
      card.erase(std::remove(card.begin(), card.end(), ' '), card.end());
      if (!card.empty() && card[0] == '*') {
        in_ = In::Other;
        // Generated sets list a first node, a last node and a stride instead of single nodes, so
        // their lines must not be read as members.
        if (card.compare(0, 6, "*NSET,") == 0 && card.find("GENERATE") == std::string::npos) {
          const size_t at = card.find("NSET=");
          if (at != std::string::npos) {
            set = &sets[card.substr(at + 5, card.find(',', at) - at - 5)];
            in_ = In::Set;
          }
        } else if (card.compare(0, 9, "*BOUNDARY") == 0) {
          // Conditions carry over from step to step, and those given before the first step count
          // for it too. Only OP=NEW drops what was in force.
          if (card.find("OP=NEW") != std::string::npos)
            current.clear();
          in_ = In::Boundary;
        } else if (card.compare(0, 9, "*END STEP") == 0 || card.compare(0, 8, "*ENDSTEP") == 0) {
          // The conditions are copied into a per-node mask here, at the end of the step, when all
          // cards of the step have been seen.
          Close(current);
        }
        continue;
      }
      std::vector<std::string> fields;
      std::stringstream items(card);
      for (std::string item; std::getline(items, item, ',');)
        fields.push_back(item);
      if (in_ == In::Set) {
        for (const std::string& f : fields) {
          if (!f.empty())
            set->push_back(std::atoll(f.c_str()));
        }
      } else if (in_ == In::Boundary && fields.size() >= 2) {
        // A line without a last degree of freedom holds just the first one: "FIX,2" gives the
        // range 2 to 2, "FIX,1,3" the range 1 to 3.
        const int first = std::atoi(fields[1].c_str());
        const int last =
            fields.size() >= 3 && !fields[2].empty() ? std::atoi(fields[2].c_str()) : first;
        current.emplace_back(fields[0], first, last);
      }
    }
  }

  // The dofs the support set iSet holds in step iStep (0-based); 0 when the deck does not say.
  unsigned Held(size_t iStep, const std::string& iSet) const {
    const auto s = sets.find(Upper(iSet));
    if (iStep >= held.size() || s == sets.end())
      return 0;
    // The mask is the union over the nodes of the set: a direction held at one node counts for the
    // whole set.
    unsigned mask = 0;
    for (int64_t node : s->second) {
      if (const auto it = held[iStep].find(node); it != held[iStep].end())
        mask |= it->second;
    }
    return mask;
  }

 private:
  void Close(const std::vector<std::tuple<std::string, int, int>>& iCurrent) {
    std::unordered_map<int64_t, unsigned> mask;
    for (const auto& [target, first, last] : iCurrent) {
      unsigned bits = 0;
      // Only the three translations have a bit, so the range is clipped to 1..3. A line "FIX,2,6"
      // sets the bits for y and z, which is 6; a line "FIX,4,6" sets none.
      for (int d = std::max(first, 1); d <= std::min(last, 3); ++d)
        bits |= 1u << (d - 1);
      // The target is tried as a set name first and read as a node number only if no set has that
      // name and it begins with a digit. Bits are added with |=, so several conditions on one node
      // combine.
      if (const auto s = sets.find(target); s != sets.end()) {
        for (int64_t node : s->second)
          mask[node] |= bits;
      } else if (!target.empty() && std::isdigit(static_cast<unsigned char>(target[0])) != 0) {
        mask[std::atoll(target.c_str())] |= bits;
      }
    }
    held.push_back(std::move(mask));
  }
};

// The local nodes (from 0) of face iFace (from 1) of an element of the results file's type, as
// the solver numbers faces: corners, then for quadratic tetrahedra the middle nodes of the edges.
std::vector<int> FaceNodes(int iType, int iFace) {
  static const std::vector<std::vector<int>> kTet = {
      {0, 1, 2, 4, 5, 6}, {0, 3, 1, 7, 8, 4}, {1, 3, 2, 8, 9, 5}, {2, 3, 0, 9, 7, 6}};
  static const std::vector<std::vector<int>> kHex = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1},
                                                     {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
  if ((iType == 3 || iType == 6) && iFace >= 1 && iFace <= 4) {
    // Each row lists the three corners before the three middle nodes, so cutting it to three
    // entries leaves the corners that the linear tetrahedron has.
    std::vector<int> nodes = kTet[iFace - 1];
    if (iType == 3)
      nodes.resize(3);
    return nodes;
  }
  // Both hexahedron types answer with the four corners only. Other element types and face numbers
  // out of range give an empty list, which adds no nodes.
  if ((iType == 1 || iType == 4) && iFace >= 1 && iFace <= 6)
    return kHex[iFace - 1];
  return {};
}

// The nodes of each wanted surface's element faces, found through the results file's elements.
std::unordered_map<std::string, std::unordered_set<int64_t>> SurfaceNodes(
    const std::unordered_map<int64_t, std::string>& iFaces, const KELFeaCcxFrd& iFrd) {
  // Maps element number to position once, so that each face is found without a scan of all
  // elements.
  std::unordered_map<int64_t, size_t> elementIndex;
  elementIndex.reserve(iFrd.elements.size());
  for (size_t k = 0; k < iFrd.elements.size(); ++k)
    elementIndex.emplace(iFrd.elements[k].id, k);
  std::unordered_map<std::string, std::unordered_set<int64_t>> nodes;
  for (const auto& [key, surface] : iFaces) {
    const auto it = elementIndex.find(key / 10);
    if (it == elementIndex.end())
      continue;
    const KELFeaCcxFrd::Element& e = iFrd.elements[it->second];
    // The check against the element's node count below keeps a short node list from being read
    // past its end.
    for (int local : FaceNodes(e.type, static_cast<int>(key % 10))) {
      if (static_cast<size_t>(local) < e.nodes.size())
        nodes[surface].insert(e.nodes[static_cast<size_t>(local)]);
    }
  }
  return nodes;
}

// Finds the node with the largest vector length or von Mises stress in a field. If the field is
// missing, empty or has too few components, oPlace stays untouched; the report writers take node 0
// to mean that there is no value.
void Largest(const KELFeaDeck& iDeck, const KELFeaCcxFrd& iFrd, const KELFeaCcxFrd::Field* iField,
             bool iVonMises, KELFeaResultPlace& oPlace) {
  if (iField == nullptr || iField->components < (iVonMises ? 6 : 3))
    return;
  const size_t n = static_cast<size_t>(iField->components);
  // Starting below zero lets a field of zeros still name its first node. The comparison is strict,
  // so the first of several equal nodes wins, and a value that is not a number is never chosen.
  double best = -1.0;
  size_t at = 0;
  for (size_t k = 0; k < iField->nodes.size(); ++k) {
    // Values lie node after node with n components each, so the stride is the field's own count,
    // even when only the first three or six are used.
    const double* v = iField->values.data() + k * n;
    const double value =
        iVonMises ? KELFeaVonMises(v) : std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (value > best) {
      best = value;
      at = k;
    }
  }
  if (best < 0.0)
    return;
  oPlace.value = best;
  oPlace.node = iField->nodes[at];
  oPlace.part = KELFeaPartOfNode(iDeck, oPlace.node);
  // A node that the results file does not list keeps its value and part, but gets no coordinates.
  if (const int64_t index = iFrd.NodeIndex(oPlace.node); index >= 0) {
    for (int c = 0; c < 3; ++c)
      oPlace.at[c] = iFrd.coordinates[static_cast<size_t>(index) * 3 + c];
  }
}

// The forces the step printed last for each set: per node and as totals.
struct StepForces {
  // The pointers lead into the results given to KELFeaMakeSolveReport and are valid only as long
  // as those are. The keys are upper case set names.
  std::map<std::string, const KELFeaCcxDat::Forces*> nodes, totals;
  const KELFeaCcxDat::ContactStress* contact = nullptr;
};

// Adds up the support forces of a step in the directions the supports hold. Returns nothing if the
// step has no supports or if one of its sets was not printed, since a partial sum would look like
// an imbalance.
std::optional<std::array<double, 3>> Reaction(const std::vector<std::string>& iSupports,
                                              const StepForces& iForces, const DeckSupports& iDeck,
                                              size_t iStep) {
  if (iSupports.empty())
    return std::nullopt;
  std::array<double, 3> sum{};
  std::unordered_set<int64_t> counted;
  for (const std::string& set : iSupports) {
    const std::string name = Upper(set);
    const unsigned held = iDeck.Held(iStep, set);
    // When the deck parser knows no held direction for the set, all three are taken. With a mask
    // of 5 (x and z), a force of (10, 4, -2) adds (10, 0, -2).
    const unsigned mask = held != 0 ? held : 7u;
    // Per node where printed, so that a node in two support sets counts once.
    if (const auto n = iForces.nodes.find(name); n != iForces.nodes.end()) {
      for (size_t k = 0; k < n->second->nodes.size(); ++k) {
        if (!counted.insert(n->second->nodes[k]).second)
          continue;
        for (int c = 0; c < 3; ++c)
          sum[c] += (mask >> c & 1u) != 0 ? n->second->forces[k][c] : 0.0;
      }
    } else if (const auto t = iForces.totals.find(name);
               t != iForces.totals.end() && !t->second->forces.empty()) {
      for (int c = 0; c < 3; ++c)
        sum[c] += (mask >> c & 1u) != 0 ? t->second->forces[0][c] : 0.0;
    } else {
      return std::nullopt;
    }
  }
  return sum;
}

// These words go into both the text and the JSON report, so changing one also changes what readers
// of the JSON see.
const char* StateWord(KELFeaStepReport::State iState) {
  switch (iState) {
    case KELFeaStepReport::State::Converged:
      return "converged";
    case KELFeaStepReport::State::Failed:
      return "failed";
    default:
      return "not run";
  }
}

const char* PairWord(KELFeaStepReport::Pair::State iState) {
  switch (iState) {
    case KELFeaStepReport::Pair::State::Closed:
      return "closed";
    case KELFeaStepReport::Pair::State::Open:
      return "open";
    case KELFeaStepReport::Pair::State::Tied:
      return "tied";
    default:
      return "unknown";
  }
}

// Six significant digits, for the text report only: 1234567.8 becomes 1.23457e+06. The JSON report
// gets the full values.
std::string Number(double iValue) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", iValue);
  return text;
}

std::string Vector(const std::array<double, 3>& v) {
  return "(" + Number(v[0]) + ", " + Number(v[1]) + ", " + Number(v[2]) + ")";
}

std::string Place(const KELFeaResultPlace& iPlace) {
  std::string text = Number(iPlace.value) + " at node " + std::to_string(iPlace.node);
  if (!iPlace.part.empty())
    text += " of part \"" + iPlace.part + "\"";
  return text + " " + Vector(iPlace.at);
}
}  // namespace

// Relies on the nodes of a part being numbered without gaps. The upper end is exclusive: a first
// node of 101 and a count of 50 cover 101 to 150. A node outside all ranges gives an empty name.
std::string KELFeaPartOfNode(const KELFeaDeck& iDeck, int64_t iNode) {
  for (const KELFeaDeck::Part& p : iDeck.parts) {
    if (iNode >= p.firstNode && iNode < p.firstNode + p.nodeCount)
      return p.name;
  }
  return "";
}

// Finds the nodes on one side of each bolt's section from the deck's equations, then adds a node
// set and a force request for them to the deck text. Call it once, before the solver reads the
// deck; a second call would add the sets and requests again. The result has one entry per bolt in
// the deck's order, and KELFeaMakeSolveReport relies on that order.
std::vector<KELFeaBoltSection> KELFeaAddBoltForcePrints(KELFeaDeck& ioDeck) {
  std::vector<KELFeaBoltSection> sections(ioDeck.bolts.size());
  std::unordered_map<int64_t, size_t> boltOf;
  for (size_t b = 0; b < ioDeck.bolts.size(); ++b)
    boltOf.emplace(ioDeck.bolts[b].referenceNode, b);
  // The vector keeps the nodes in the order of the deck for writing the set, while the hash set
  // beside it keeps a node that occurs in several equations from being listed twice.
  std::vector<std::vector<int64_t>> side(ioDeck.bolts.size());
  std::vector<std::unordered_set<int64_t>> seen(ioDeck.bolts.size());
  // "*EQUATION": a line with the number of terms, then the terms (node, dof, coefficient).
  std::istringstream in(ioDeck.text);
  std::string line;
  bool inEquations = false;
  int terms = 0;
  std::vector<std::string> fields;
  while (std::getline(in, line)) {
    if (line.compare(0, 2, "**") == 0)
      continue;
    if (!line.empty() && line[0] == '*') {
      inEquations = Upper(line).compare(0, 9, "*EQUATION") == 0;
      terms = 0;
      fields.clear();
      continue;
    }
    if (!inEquations)
      continue;
    std::stringstream items(line);
    std::vector<std::string> now;
    for (std::string item; std::getline(items, item, ',');) {
      // Blank items are dropped, so a trailing comma does not count as a field and shift the
      // groups of three.
      if (item.find_first_not_of(" \t\r") != std::string::npos)
        now.push_back(item);
    }
    // Zero terms means that the next line is a count line. Once it is read, data lines are
    // gathered until the equation is complete.
    if (terms == 0) {
      terms = now.empty() ? 0 : std::atoi(now[0].c_str());
      fields.clear();
      continue;
    }
    fields.insert(fields.end(), now.begin(), now.end());
    // An equation may run over several lines: with 3 terms, nothing is evaluated until 9 fields
    // have been gathered.
    if (static_cast<int>(fields.size()) < 3 * terms)
      continue;
    // An equation of the section ties one node of each side to the reference node: the first
    // node that is no reference node is on the side read.
    int64_t node = 0;
    const size_t* bolt = nullptr;
    int dof = 0;
    double coefficient = 0.0;
    for (int t = 0; t < terms; ++t) {
      const int64_t n = std::atoll(fields[3 * t].c_str());
      if (const auto it = boltOf.find(n); it != boltOf.end()) {
        bolt = &it->second;
        dof = std::atoi(fields[3 * t + 1].c_str());
        coefficient = std::atof(fields[3 * t + 2].c_str());
      } else if (node == 0) {
        node = n;
      }
    }
    // Equations without a bolt's reference node are ordinary constraints of the model and are
    // ignored.
    if (bolt != nullptr && node != 0 && dof >= 1 && dof <= 3) {
      if (seen[*bolt].insert(node).second)
        side[*bolt].push_back(node);
      if (sections[*bolt].normal[dof - 1] == 0.0)
        sections[*bolt].normal[dof - 1] = coefficient;
    }
    // Resetting both makes the next line a count line again, as one card may hold many equations.
    terms = 0;
    fields.clear();
  }
  std::string sets, prints;
  for (size_t b = 0; b < sections.size(); ++b) {
    // The coefficients stay as the equations have them: the forces of the side's nodes weighed
    // by them are what the reference node's degree of freedom carries, whatever their length.
    if (side[b].empty() || Norm(sections[b].normal) == 0.0)
      continue;
    // A bolt passed over above keeps an empty set name, which the report later reads as having no
    // measured section. Numbers start at 1, so the first bolt gets BOLT1_SIDE.
    sections[b].set = "BOLT" + std::to_string(b + 1) + "_SIDE";
    sets += "*NSET, NSET=" + sections[b].set + "\n";
    // The line breaks after 16 numbers or after the last one, so no data line grows beyond 16
    // entries and none ends in a comma.
    for (size_t k = 0; k < side[b].size(); ++k)
      sets += std::to_string(side[b][k]) + (k % 16 == 15 || k + 1 == side[b].size() ? "\n" : ", ");
    prints += "*NODE PRINT, NSET=" + sections[b].set + ", TOTALS=ONLY\nRF\n";
  }
  if (sets.empty())
    return sections;
  // The sets go before the first step, the requests into every step.
  std::string text;
  text.reserve(ioDeck.text.size() + sets.size() + prints.size() * ioDeck.steps.size());
  std::istringstream again(ioDeck.text);
  bool placed = false;
  while (std::getline(again, line)) {
    const std::string card = Upper(line);
    // The flag puts the sets in only once, ahead of the first step, while the requests below are
    // repeated before the end of each step.
    if (!placed && card.compare(0, 5, "*STEP") == 0) {
      text += sets;
      placed = true;
    }
    if (card.compare(0, 9, "*END STEP") == 0)
      text += prints;
    text += line + "\n";
  }
  ioDeck.text = std::move(text);
  return sections;
}

// Loads status, printed output and field results of a job. A missing file throws, so the caller
// gets all three or none.
KELFeaCcxResults KELFeaReadCcxResults(const std::string& iFolder, const std::string& iJob) {
  KELFeaCcxResults results;
  const std::string base = iFolder + "/" + iJob;
  results.increments = KELFeaReadCcxSta(ReadWhole(base + ".sta", iJob + ".sta"), iJob + ".sta");
  results.dat = KELFeaReadCcxDat(ReadWhole(base + ".dat", iJob + ".dat"), iJob + ".dat");
  results.frd = KELFeaReadCcxFrd(ReadWhole(base + ".frd", iJob + ".frd"), iJob + ".frd");
  return results;
}

// Builds the report from the deck, the run and, if there are any, the results. iResults may be
// null, for instance after a failed run; the step states then come from the run alone and the
// measured values stay empty. iSections must be what KELFeaAddBoltForcePrints returned for this
// deck. Model and units are not set here.
KELFeaSolveReport KELFeaMakeSolveReport(const KELFeaDeck& iDeck, const KELFeaCcxRunResult& iRun,
                                        const KELFeaCcxResults* iResults,
                                        const std::vector<KELFeaBoltSection>& iSections) {
  KELFeaSolveReport report;
  report.succeeded = iRun.Succeeded();
  report.failure = iRun.message;
  report.errors = iRun.errors;
  report.warnings = iRun.warnings;
  report.seconds = iRun.seconds;
  report.notes = iDeck.notes;
  const std::vector<KELFeaCcxIncrement>& rows =
      iResults != nullptr ? iResults->increments : iRun.increments;
  // The last step is the larger of what the solver's output announced and what the status rows
  // show, since either may lag behind the other.
  int lastStep = iRun.lastStep;
  for (const KELFeaCcxIncrement& row : rows)
    lastStep = std::max(lastStep, row.step);

  // The steps in which the deck applies each bolt's pretension as a force on its reference node
  // (a "*CLOAD" line of that node), by step from 0: there the force across the section is the
  // pretension itself, the reference node having nothing else to hold it.
  std::vector<std::unordered_set<int64_t>> applied(iDeck.steps.size());
  {
    std::unordered_set<int64_t> references;
    for (const KELFeaDeck::Bolt& b : iDeck.bolts)
      references.insert(b.referenceNode);
    std::istringstream deck(iDeck.text);
    std::string line;
    // Starts at -1 so that the first *STEP card makes it 0. Loads ahead of any step are ignored.
    int step = -1;
    bool inLoads = false;
    while (std::getline(deck, line)) {
      if (line.compare(0, 2, "**") == 0)
        continue;
      if (!line.empty() && line[0] == '*') {
        const std::string card = Upper(line);
        if (card.compare(0, 5, "*STEP") == 0)
          ++step;
        inLoads = card.compare(0, 6, "*CLOAD") == 0;
        continue;
      }
      const int64_t node = std::atoll(line.c_str());
      if (inLoads && step >= 0 && static_cast<size_t>(step) < applied.size() &&
          references.count(node))
        applied[static_cast<size_t>(step)].insert(node);
    }
  }

  // The printed output of each step, at its last time.
  std::vector<StepForces> printed(iDeck.steps.size() + 1);
  if (iResults != nullptr) {
    // Two objects are needed because the cursor only moves forward: forces and contact rows are
    // separate lists that both start again at the first step.
    StepOfTime forcesStep(rows), contactStep(rows);
    for (const KELFeaCcxDat::Forces& f : iResults->dat.forces) {
      // Step 0 means that no increment has this time, and the block is dropped. Later blocks of
      // the same step overwrite earlier ones, which leaves the values at the end of the step. Slot
      // 0 of printed stays unused, so steps index it from 1.
      const int step = forcesStep.Of(f.time);
      if (step >= 1 && static_cast<size_t>(step) < printed.size())
        (f.total ? printed[step].totals : printed[step].nodes)[Upper(f.set)] = &f;
    }
    for (const KELFeaCcxDat::ContactStress& c : iResults->dat.contact) {
      const int step = contactStep.Of(c.time);
      if (step >= 1 && static_cast<size_t>(step) < printed.size())
        printed[step].contact = &c;
    }
  }
  // Only slave surfaces are collected, in upper case to match what SurfaceFaces compares against.
  std::unordered_set<std::string> slaves;
  for (const KELFeaDeck::ContactPair& p : iDeck.contactPairs)
    slaves.insert(Upper(p.slave));
  const std::unordered_map<int64_t, std::string> faces =
      iResults != nullptr ? SurfaceFaces(iDeck.text, slaves)
                          : std::unordered_map<int64_t, std::string>();
  const std::unordered_map<std::string, std::unordered_set<int64_t>> slaveNodes =
      iResults != nullptr ? SurfaceNodes(faces, iResults->frd)
                          : std::unordered_map<std::string, std::unordered_set<int64_t>>();

  // Without results there is nothing to sum, so an empty text spares the parsing of the deck.
  const DeckSupports supports(iResults != nullptr ? iDeck.text : std::string());
  for (size_t k = 0; k < iDeck.steps.size(); ++k) {
    const int number = static_cast<int>(k + 1);
    const KELFeaDeck::Step& deckStep = iDeck.steps[k];
    KELFeaStepReport s;
    s.scenario = deckStep.scenario;
    s.perturbation = deckStep.perturbation;
    s.applied = deckStep.appliedForce;
    for (const KELFeaCcxIncrement& row : rows) {
      if (row.step == number)
        ++(row.converged ? s.increments : s.cutBacks);
    }
    // In a successful run a step counts as converged if it was begun or has converged increments.
    // In a failed run the last step begun is the one that failed: with lastStep 3, steps 1 and 2
    // converged, 3 failed and 4 was not run. If no step began, all are marked as not run.
    if (report.succeeded)
      s.state = number <= lastStep || s.increments > 0 ? KELFeaStepReport::State::Converged
                                                       : KELFeaStepReport::State::NotRun;
    else
      s.state = number < lastStep    ? KELFeaStepReport::State::Converged
                : number == lastStep ? KELFeaStepReport::State::Failed
                                     : KELFeaStepReport::State::NotRun;
    const StepForces& forces = printed[k + 1];
    if (iResults != nullptr && s.state == KELFeaStepReport::State::Converged) {
      Largest(iDeck, iResults->frd, iResults->frd.Find("DISP", number), false, s.displacement);
      Largest(iDeck, iResults->frd, iResults->frd.Find("STRESS", number), true, s.vonMises);
      s.reaction = Reaction(deckStep.supports, forces, supports, k);
      if (s.reaction) {
        // Applied load and reaction should cancel, so their sum is what is left over. Applied (0,
        // 0, -1000) and reaction (0, 0, 995) leave 5, which against the scale of 1000 is an
        // imbalance of 0.005. A scale of zero gives 0 instead of a division by zero.
        std::array<double, 3> residual{};
        for (int c = 0; c < 3; ++c)
          residual[c] = s.applied[c] + (*s.reaction)[c];
        // A pretension is a load of the step too, one that the bolt and its members hold among
        // themselves: a step of pretension alone has nothing applied and reactions of nearly
        // nothing, which measure against it.
        double tightened = 0.0;
        for (const KELFeaDeck::Bolt& b : iDeck.bolts) {
          if (k < applied.size() && applied[k].count(b.referenceNode))
            tightened = std::max(tightened, std::fabs(b.force));
        }
        const double scale = std::max({Norm(s.applied), Norm(*s.reaction), tightened});
        s.imbalance = scale > 0.0 ? Norm(residual) / scale : 0.0;
      }
    }
    // The contact pressure of the step: at the nodes (the results file's CONTACT field, CPRESS
    // its fourth component, or node-to-face rows printed), or per slave surface from the printed
    // rows of face-to-face contact. Gathered once, so that each pair costs its own nodes only.
    struct Pressed {
      int points = 0;
      double sum = 0.0, max = 0.0;
      void Add(double iPressure) {
        ++points;
        sum += iPressure;
        max = std::max(max, iPressure);
      }
    };
    std::unordered_map<int64_t, double> pressedNodes;
    std::unordered_map<std::string, Pressed> pressedSurfaces;
    // known separates a pair without pressure (open) from a step with no contact output at all,
    // whose pairs keep the state they were created with. atNodes tells which of the two maps was
    // filled.
    bool known = false, atNodes = false;
    if (s.state == KELFeaStepReport::State::Converged && iResults != nullptr) {
      const KELFeaCcxFrd::Field* field = iResults->frd.Find("CONTACT", number);
      // The field of the results file is preferred; the printed rows are used only when it is
      // missing or has no pressure component.
      if (field != nullptr && field->components >= 4) {
        known = atNodes = true;
        const size_t n = static_cast<size_t>(field->components);
        for (size_t k = 0; k < field->nodes.size(); ++k) {
          // Only nodes under pressure are stored, so the point count of a pair is the number of
          // nodes or points that really press.
          if (field->values[k * n + 3] > 0.0)
            pressedNodes[field->nodes[k]] = field->values[k * n + 3];
        }
      } else if (forces.contact != nullptr) {
        known = true;
        atNodes = forces.contact->atNodes;
        for (const KELFeaCcxDat::ContactPoint& point : forces.contact->points) {
          if (point.pressure <= 0.0)
            continue;
          if (atNodes)
            pressedNodes[point.node] = point.pressure;
          else if (const auto it = faces.find(point.element * 10 + point.face); it != faces.end())
            pressedSurfaces[it->second].Add(point.pressure);
        }
      }
    }
    for (const KELFeaDeck::ContactPair& p : iDeck.contactPairs) {
      KELFeaStepReport::Pair pair;
      pair.name = p.name;
      pair.slave = p.slave;
      pair.master = p.master;
      Pressed pressed;
      if (atNodes) {
        // Pressures are looked up by the nodes of the slave surface, so a node shared by two slave
        // surfaces counts for both pairs.
        if (const auto nodes = slaveNodes.find(Upper(p.slave)); nodes != slaveNodes.end()) {
          for (int64_t node : nodes->second) {
            if (const auto it = pressedNodes.find(node); it != pressedNodes.end())
              pressed.Add(it->second);
          }
        }
      } else if (const auto it = pressedSurfaces.find(Upper(p.slave));
                 it != pressedSurfaces.end()) {
        pressed = it->second;
      }
      // A tied pair is marked as such whatever the output holds, and gets no points or pressures.
      if (p.tied) {
        pair.state = KELFeaStepReport::Pair::State::Tied;
      } else if (known) {
        pair.points = pressed.points;
        pair.maxPressure = pressed.max;
        // A plain average over the pressed points, not weighted by area, so it shifts with the
        // mesh density.
        pair.meanPressure = pressed.points > 0 ? pressed.sum / pressed.points : 0.0;
        pair.state = pressed.points > 0 ? KELFeaStepReport::Pair::State::Closed
                                        : KELFeaStepReport::Pair::State::Open;
      }
      s.pairs.push_back(pair);
    }
    for (const KELFeaDeck::Bolt& b : iDeck.bolts) {
      KELFeaStepReport::Bolt bolt{b.feature, b.part, b.force, std::nullopt};
      // One bolt is pushed per pass, so the current size is this bolt's position in the deck and
      // in iSections. The trust check further down relies on the same order.
      const size_t index = s.bolts.size();
      const KELFeaBoltSection* section =
          index < iSections.size() && !iSections[index].set.empty() ? &iSections[index] : nullptr;
      if (s.state == KELFeaStepReport::State::Converged && section != nullptr) {
        // The side's nodes are pulled towards the cut by a bolt in tension.
        if (const auto t = forces.totals.find(Upper(section->set));
            t != forces.totals.end() && !t->second->forces.empty()) {
          const std::array<double, 3>& f = t->second->forces[0];
          // With a normal of (0, 0, 1), a total of (0, 0, -5000) on the side's nodes gives a bolt
          // force of +5000, so tension is positive. If the totals of the set were not printed, the
          // force stays empty.
          bolt.force =
              -(f[0] * section->normal[0] + f[1] * section->normal[1] + f[2] * section->normal[2]);
        }
      } else if (s.state == KELFeaStepReport::State::Converged) {
        // Else the reference node's first degree of freedom, should the deck print its force.
        for (const auto& [set, f] : forces.nodes) {
          // Searches the sets printed per node for the reference node and stops at the first that
          // lists it.
          const auto it = std::find(f->nodes.begin(), f->nodes.end(), b.referenceNode);
          if (it != f->nodes.end()) {
            bolt.force = f->forces[static_cast<size_t>(it - f->nodes.begin())][0];
            break;
          }
        }
      }
      s.bolts.push_back(bolt);
    }
    report.steps.push_back(std::move(s));
  }
  // Where a bolt's pretension is applied as a force, the force read from the section must be
  // that force; where it is not, the reading cannot be trusted in any step (the solver leaves
  // forces out of what it prints, with constraints of some kinds), and the locked steps say so.
  for (size_t b = 0; b < iDeck.bolts.size(); ++b) {
    bool trusted = true;
    for (size_t k = 0; k < report.steps.size() && k < applied.size(); ++k) {
      KELFeaStepReport::Bolt& bolt = report.steps[k].bolts[b];
      if (!applied[k].count(iDeck.bolts[b].referenceNode))
        continue;
      // One applied step that is off by more than 2 percent, or has no measured force, is enough
      // to give up the bolt's readings. For a pretension of 10000, a reading of 9850 passes and
      // 9700 does not. A bolt whose pretension is never applied as a force keeps its readings
      // unchecked.
      trusted = trusted && bolt.force &&
                std::fabs(*bolt.force - bolt.pretension) <= 0.02 * std::fabs(bolt.pretension);
      // The known load replaces the reading here, after the comparison, so the check still sees
      // the measured value.
      if (report.steps[k].state == KELFeaStepReport::State::Converged)
        bolt.force = bolt.pretension;
    }
    // Only the steps without an applied pretension lose their force; the others already hold the
    // pretension itself.
    for (size_t k = 0; k < report.steps.size() && k < applied.size() && !trusted; ++k) {
      if (!applied[k].count(iDeck.bolts[b].referenceNode))
        report.steps[k].bolts[b].force.reset();
    }
  }
  return report;
}

// Writes the report for people, one block per step. Details follow only for converged steps;
// failed ones and those not run end after their state line.
std::string KELFeaSolveReportText(const KELFeaSolveReport& iReport) {
  std::ostringstream out;
  out << (iReport.succeeded ? "solved" : "not solved");
  if (!iReport.model.empty())
    out << " " << iReport.model;
  out << " in " << Number(iReport.seconds) << " s";
  if (!iReport.units.empty())
    out << " (units " << iReport.units << ")";
  out << "\n";
  if (!iReport.succeeded)
    out << "  the solver failed: " << iReport.failure << "\n";
  for (size_t k = 0; k < iReport.steps.size(); ++k) {
    const KELFeaStepReport& s = iReport.steps[k];
    out << "step " << k + 1 << " \"" << s.scenario << "\""
        << (s.perturbation ? " (perturbation)" : "") << ": " << StateWord(s.state);
    if (s.state != KELFeaStepReport::State::NotRun) {
      out << (s.state == KELFeaStepReport::State::Converged ? " in " : " after ") << s.increments
          << (s.increments == 1 ? " increment" : " increments");
      if (s.cutBacks > 0)
        out << " (" << s.cutBacks << (s.cutBacks == 1 ? " cut back" : " cut backs") << ")";
    }
    out << "\n";
    if (s.state != KELFeaStepReport::State::Converged)
      continue;
    if (s.displacement.node != 0)
      out << "  largest displacement " << Place(s.displacement) << "\n";
    if (s.vonMises.node != 0)
      out << "  largest von Mises stress " << Place(s.vonMises) << "\n";
    // The imbalance is set whenever the reaction is, so testing the reaction alone is enough
    // before reading both.
    if (s.reaction)
      out << "  reactions " << Vector(*s.reaction) << " against applied " << Vector(s.applied)
          << ": imbalance " << Number(*s.imbalance) << "\n";
    else
      out << "  applied " << Vector(s.applied) << ", reactions not printed\n";
    for (const KELFeaStepReport::Pair& p : s.pairs) {
      out << "  contact \"" << p.name << "\" (" << p.slave << " on " << p.master
          << "): " << PairWord(p.state);
      if (p.state == KELFeaStepReport::Pair::State::Closed)
        out << ", " << p.points << " points, mean pressure " << Number(p.meanPressure)
            << ", largest " << Number(p.maxPressure);
      out << "\n";
    }
    for (const KELFeaStepReport::Bolt& b : s.bolts) {
      out << "  bolt \"" << b.feature << "\" (part \"" << b.part << "\"): ";
      if (b.force)
        out << "force " << Number(*b.force) << " (pretension " << Number(b.pretension) << ")\n";
      else
        out << "force not measured: the solver does not print the force across its section here "
               "(pretension "
            << Number(b.pretension) << ")\n";
    }
  }
  for (const std::string& w : iReport.warnings)
    out << "solver warning: " << w << "\n";
  return out.str();
}

// Writes the report for programs, including the errors and notes that the text leaves out. Keys
// keep the order in which they are added here.
std::string KELFeaSolveReportJson(const KELFeaSolveReport& iReport) {
  using OJson = nlohmann::ordered_json;
  // A place without a node becomes null, so a reader can tell a missing value from a true zero.
  // Reaction, imbalance and bolt force are treated alike below.
  auto place = [](const KELFeaResultPlace& p) {
    if (p.node == 0)
      return OJson();
    return OJson{{"value", p.value}, {"node", p.node}, {"part", p.part}, {"at", p.at}};
  };
  OJson out = OJson::object();
  out["model"] = iReport.model;
  out["units"] = iReport.units;
  out["succeeded"] = iReport.succeeded;
  if (!iReport.succeeded)
    out["failure"] = iReport.failure;
  out["seconds"] = iReport.seconds;
  out["errors"] = iReport.errors;
  out["warnings"] = iReport.warnings;
  out["notes"] = iReport.notes;
  OJson steps = OJson::array();
  for (const KELFeaStepReport& s : iReport.steps) {
    OJson j = OJson::object();
    j["scenario"] = s.scenario;
    j["perturbation"] = s.perturbation;
    j["state"] = StateWord(s.state);
    j["increments"] = s.increments;
    j["cutBacks"] = s.cutBacks;
    j["largestDisplacement"] = place(s.displacement);
    j["largestVonMises"] = place(s.vonMises);
    j["applied"] = s.applied;
    j["reaction"] = s.reaction ? OJson(*s.reaction) : OJson();
    j["imbalance"] = s.imbalance ? OJson(*s.imbalance) : OJson();
    OJson pairs = OJson::array();
    for (const KELFeaStepReport::Pair& p : s.pairs)
      pairs.push_back({{"name", p.name},
                       {"slave", p.slave},
                       {"master", p.master},
                       {"state", PairWord(p.state)},
                       {"points", p.points},
                       {"meanPressure", p.meanPressure},
                       {"maxPressure", p.maxPressure}});
    j["contactPairs"] = std::move(pairs);
    OJson bolts = OJson::array();
    for (const KELFeaStepReport::Bolt& b : s.bolts)
      bolts.push_back({{"feature", b.feature},
                       {"part", b.part},
                       {"pretension", b.pretension},
                       {"force", b.force ? OJson(*b.force) : OJson()}});
    j["bolts"] = std::move(bolts);
    steps.push_back(std::move(j));
  }
  out["steps"] = std::move(steps);
  // Names and solver messages may hold bytes that are not valid UTF-8. With the default handler
  // dump would throw on them; replace puts a substitute character in their place, so the report is
  // still written.
  return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
