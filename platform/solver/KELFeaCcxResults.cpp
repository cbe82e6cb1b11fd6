/*
 * Reads the solver's three text outputs, the status rows, the printed tables and the mesh with its
 * nodal fields, into plain structures. Each reader makes one forward pass through Lines, cuts a
 * line into blank-separated tokens or fixed columns, and converts the pieces with ToInteger and
 * ToReal. Status rows and printed tables are split at blanks, while the mesh and field records go
 * mostly by column because neighbouring numbers may touch. A line that does not fit throws
 * KELFeaCcxResultsError with the file's name and the current line number, so a caller gets a whole
 * result or none.
 */
#include "KELFeaCcxResults.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace {
// Lines of a text as views, without their line ends ("\r\n" too), numbered from 1.
class Lines {
 public:
  // Keeps a view, not a copy: the text must outlive this object and the lines it hands out.
  explicit Lines(std::string_view iText) : mText(iText) {}
  // Returns false at the end of the text and then leaves oLine as it was. A closing line end adds
  // no empty last line: "a\nb\n" gives two lines.
  bool Next(std::string_view& oLine) {
    if (mPos >= mText.size())
      return false;
    size_t end = mText.find('\n', mPos);
    if (end == std::string_view::npos)
      end = mText.size();
    oLine = mText.substr(mPos, end - mPos);
    if (!oLine.empty() && oLine.back() == '\r')
      oLine.remove_suffix(1);
    // One past the line end. For a last line without one this is size + 1, which is why the test
    // above is >= and not ==.
    mPos = end + 1;
    ++mNumber;
    return true;
  }
  // The number of the line last handed out, 0 before the first. After a failed Next it stays at
  // the last line, so an error about a premature end points there.
  int Number() const { return mNumber; }

 private:
  std::string_view mText;
  size_t mPos = 0;
  int mNumber = 0;
};

std::string_view Trim(std::string_view iText) {
  while (!iText.empty() && (iText.front() == ' ' || iText.front() == '\t'))
    iText.remove_prefix(1);
  while (!iText.empty() && (iText.back() == ' ' || iText.back() == '\t'))
    iText.remove_suffix(1);
  return iText;
}

// Any run of blanks and tabs is one separator, so no token is empty and a blank text gives none.
// The tokens are views into iText.
std::vector<std::string_view> Tokens(std::string_view iText) {
  std::vector<std::string_view> out;
  size_t k = 0;
  while (k < iText.size()) {
    while (k < iText.size() && (iText[k] == ' ' || iText[k] == '\t'))
      ++k;
    const size_t start = k;
    while (k < iText.size() && iText[k] != ' ' && iText[k] != '\t')
      ++k;
    if (k > start)
      out.push_back(iText.substr(start, k - start));
  }
  return out;
}

// A whole number or a real: the text is all of it, and a real is finite. Locale-independent.
bool ToReal(std::string_view iText, double& oValue) {
  // On failure oValue may already have been overwritten with the leading part of the text, so
  // callers use it only after true.
  iText = Trim(iText);
  // from_chars accepts a leading minus but not a leading plus.
  if (!iText.empty() && iText.front() == '+')
    iText.remove_prefix(1);
  const char* end = iText.data() + iText.size();
  // Stops at the first character that cannot belong to the number: for "2.084224-115" ptr is left
  // on the second minus sign, which is what the branch below looks for.
  const auto [ptr, ec] = std::from_chars(iText.data(), end, oValue);
  if (ec == std::errc() && ptr == end && !iText.empty())
    return std::isfinite(oValue);
  // Fortran drops the E of an exponent of three digits: "2.084224-115" is 2.084224E-115. A value
  // that small or that large is read as what it is, underflowing to 0 where it must.
  if (ptr != end && ptr != iText.data() && (*ptr == '-' || *ptr == '+') &&
      std::isdigit(static_cast<unsigned char>(ptr[-1])) != 0) {
    int64_t exponent = 0;
    // A plus is skipped for from_chars; a minus stays, as it is the exponent's sign.
    const char* from = *ptr == '+' ? ptr + 1 : ptr;
    const auto [eptr, eec] = std::from_chars(from, end, exponent);
    // The bound lies beyond the range of a double on both sides, so exponents that overflow or
    // underflow still reach the conversion below, while absurd ones are refused here.
    if (eec != std::errc() || eptr != end || exponent < -400 || exponent > 400)
      return false;
    // The number is put together again with its E and converted in one go, "2.084224" and -115
    // becoming "2.084224e-115", so it is rounded only once.
    std::string text(iText.data(), static_cast<size_t>(ptr - iText.data()));
    text += "e" + std::to_string(exponent);
    const auto [rptr, rec] = std::from_chars(text.data(), text.data() + text.size(), oValue);
    // Only underflow becomes a value: "1.0-330" is read as 0, while "1.0+330" is out of range too
    // but falls through to a refusal.
    if (rec == std::errc::result_out_of_range && exponent < 0) {
      oValue = 0.0;
      return true;
    }
    return rec == std::errc() && rptr == text.data() + text.size() && std::isfinite(oValue);
  }
  return false;
}

// Strict: the whole trimmed text must be the number, so "12U", "1.0", "+3" and anything beyond 64
// bits are refused.
bool ToInteger(std::string_view iText, int64_t& oValue) {
  iText = Trim(iText);
  const char* end = iText.data() + iText.size();
  const auto [ptr, ec] = std::from_chars(iText.data(), end, oValue);
  return ec == std::errc() && ptr == end && !iText.empty();
}

bool StartsWith(std::string_view iText, std::string_view iStart) {
  return iText.substr(0, iStart.size()) == iStart;
}

// A fixed-width field of a line; empty where the line is shorter.
std::string_view Field(std::string_view iLine, size_t iStart, size_t iWidth) {
  // substr throws for a start beyond the text's end; here a short line gives an empty field, which
  // the number conversions then refuse. A field that is only partly there comes back shortened.
  if (iStart >= iLine.size())
    return {};
  return iLine.substr(iStart, iWidth);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// JOB.sta
// ---------------------------------------------------------------------------------------------

bool KELFeaParseCcxStaRow(const std::string& iLine, KELFeaCcxIncrement& oRow) {
  // The columns are step, increment, attempt, iterations, total time, step time and increment
  // time. "1 2 1U 4 0.5 0.5 0.25" is attempt 1 of increment 2, not converged.
  const std::vector<std::string_view> t = Tokens(iLine);
  if (t.size() != 7)
    return false;
  int64_t step = 0, increment = 0, attempt = 0, iterations = 0;
  std::string_view att = t[2];
  // The mark is glued to the attempt number and has to come off before ToInteger, which accepts
  // digits only. A lone "U" leaves an empty text and so no row.
  const bool cutBack = !att.empty() && att.back() == 'U';
  if (cutBack)
    att.remove_suffix(1);
  // Filled aside and copied at the end, so oRow is untouched when the line is no row.
  KELFeaCcxIncrement row;
  if (!ToInteger(t[0], step) || !ToInteger(t[1], increment) || !ToInteger(att, attempt) ||
      !ToInteger(t[3], iterations) || !ToReal(t[4], row.totalTime) || !ToReal(t[5], row.stepTime) ||
      !ToReal(t[6], row.incrementTime) || step < 1)
    return false;
  row.step = static_cast<int>(step);
  row.increment = static_cast<int>(increment);
  row.attempt = static_cast<int>(attempt);
  row.iterations = static_cast<int>(iterations);
  row.converged = !cutBack;
  oRow = row;
  return true;
}

std::vector<KELFeaCcxIncrement> KELFeaReadCcxSta(const std::string& iText,
                                                 const std::string& iFile) {
  std::vector<KELFeaCcxIncrement> rows;
  Lines lines(iText);
  std::string_view line;
  while (lines.Next(line)) {
    const std::string_view text = Trim(line);
    // Titles and column headings do not start with a digit and are passed over. A line that does
    // must be a complete row: one cut off in the middle is an error, not skipped.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) != 0))
      continue;
    KELFeaCcxIncrement row;
    if (!KELFeaParseCcxStaRow(std::string(text), row))
      throw KELFeaCcxResultsError(iFile, lines.Number(),
                                  "no row of step, increment, attempt, iterations and times");
    rows.push_back(row);
  }
  return rows;
}

// ---------------------------------------------------------------------------------------------
// JOB.dat
// ---------------------------------------------------------------------------------------------

namespace {
// The time at the end of a heading ("... and time  0.1000000E+01").
bool HeadingTime(std::string_view iHeading, double& oTime) {
  // The last " time " counts, and all that follows it must be a number; 6 is the length of the
  // searched text.
  const size_t at = iHeading.rfind(" time ");
  return at != std::string_view::npos && ToReal(iHeading.substr(at + 6), oTime);
}

// The set named in a heading ("... for set FIX and time ...").
std::string HeadingSet(std::string_view iHeading) {
  // The name ends at the next blank: "forces (fx,fy,fz) for set FIX and time 0.1E+01" gives "FIX".
  // An empty result means no name was found.
  const size_t at = iHeading.find(" for set ");
  if (at == std::string_view::npos)
    return "";
  const std::vector<std::string_view> rest = Tokens(iHeading.substr(at + 9));
  return rest.empty() ? "" : std::string(rest.front());
}
}  // namespace

// A small state machine: a line starting with a letter is a heading that opens a block, and any
// other non-blank line is a row of the block last opened. Rows go into the entry the heading
// appended, so dat.forces.back() or dat.contact.back() is the open block. Blank lines do not close
// a block.
KELFeaCcxDat KELFeaReadCcxDat(const std::string& iText, const std::string& iFile) {
  KELFeaCcxDat dat;
  enum class Block { None, Forces, Total, Contact, Skipped } block = Block::None;
  Lines lines(iText);
  std::string_view line;
  auto fail = [&](const std::string& iWhat) {
    throw KELFeaCcxResultsError(iFile, lines.Number(), iWhat);
  };
  while (lines.Next(line)) {
    const std::string_view text = Trim(line);
    if (text.empty())
      continue;
    const char first = text.front();
    if (std::isalpha(static_cast<unsigned char>(first)) != 0) {
      double time = 0.0;
      const bool forces = StartsWith(text, "forces (fx,fy,fz) for set ");
      const bool total = StartsWith(text, "total force (fx,fy,fz) for set ");
      // Face-to-face contact prints a row per integration point of the slave faces, node-to-face
      // contact one per slave node.
      const bool contactFaces =
          StartsWith(text, "contact stress (slave element+face,press,tang1,tang2)");
      const bool contactNodes = StartsWith(text, "contact stress (slave node,press,tang1,tang2)");
      const bool contact = contactFaces || contactNodes;
      if (!forces && !total && !contact) {
        // The heading of an unread table is kept for the caller, and its rows are dropped until
        // the next heading.
        dat.skipped.emplace_back(text);
        block = Block::Skipped;
        continue;
      }
      if (!HeadingTime(text, time))
        fail("a heading without its time: " + std::string(text));
      if (contact) {
        dat.contact.push_back({time, contactNodes, {}});
        block = Block::Contact;
        continue;
      }
      KELFeaCcxDat::Forces f;
      f.set = HeadingSet(text);
      if (f.set.empty())
        fail("a heading without its set: " + std::string(text));
      f.time = time;
      f.total = total;
      // Appended before its rows are read: a heading with no rows leaves an entry with empty
      // forces.
      dat.forces.push_back(std::move(f));
      block = forces ? Block::Forces : Block::Total;
      continue;
    }
    if (block == Block::Skipped)
      continue;
    if (block == Block::None)
      fail("numbers before any heading");
    const std::vector<std::string_view> t = Tokens(text);
    if (block == Block::Contact) {
      KELFeaCcxDat::ContactPoint p;
      int64_t first = 0, face = 0;
      // Index of the pressure, after the identifying numbers: 1 for "node p t1 t2" (4 tokens), 2
      // for "element face p t1 t2" (5 tokens).
      const size_t at = dat.contact.back().atNodes ? 1 : 2;
      if (t.size() != at + 3 || !ToInteger(t[0], first) || (at == 2 && !ToInteger(t[1], face)) ||
          !ToReal(t[at], p.pressure) || !ToReal(t[at + 1], p.shear1) ||
          !ToReal(t[at + 2], p.shear2))
        fail(at == 1 ? "a contact stress row is a node, pressure and two shear stresses"
                     : "a contact stress row is element, face, pressure and two shear stresses");
      (at == 1 ? p.node : p.element) = first;
      p.face = static_cast<int>(face);
      dat.contact.back().points.push_back(p);
      continue;
    }
    KELFeaCcxDat::Forces& f = dat.forces.back();
    // A row per node starts with the node number, so it has 4 tokens and the components start at
    // 1; a total has 3 and they start at 0.
    const size_t offset = block == Block::Forces ? 1 : 0;
    std::array<double, 3> v{};
    int64_t node = 0;
    if (t.size() != 3 + offset || (offset == 1 && !ToInteger(t[0], node)) ||
        !ToReal(t[offset], v[0]) || !ToReal(t[offset + 1], v[1]) || !ToReal(t[offset + 2], v[2]))
      fail(block == Block::Forces ? "a force row is a node and three components"
                                  : "a total force row is three components");
    // A total block holds one row, so its forces have at most one entry.
    if (block == Block::Total && !f.forces.empty())
      fail("a second total force row for set " + f.set);
    // In a per-node block, nodes and forces run in parallel; in a total block, nodes stays empty.
    if (offset == 1)
      f.nodes.push_back(node);
    f.forces.push_back(v);
  }
  return dat;
}

// ---------------------------------------------------------------------------------------------
// JOB.frd
// ---------------------------------------------------------------------------------------------

int KELFeaFrdNodesPerElement(int iType) {
  // Indexed by the file's element type, for example 10 nodes for type 6 and 20 for type 4. The 0
  // returned for an unknown type is what Elements tests for.
  static const int kNodes[] = {0, 8, 6, 4, 20, 15, 10, 3, 6, 4, 8, 2, 3};
  return iType >= 1 && iType <= 12 ? kNodes[iType] : 0;
}

// Name and step must match exactly; nullptr when there is no such field. The pointer goes into the
// fields vector, so it lasts only as long as that is not changed.
const KELFeaCcxFrd::Field* KELFeaCcxFrd::Find(const std::string& iName, int iStep) const {
  for (const Field& f : fields) {
    if (f.step == iStep && f.name == iName)
      return &f;
  }
  return nullptr;
}

// Turns a node number of the file into its position in nodeIds, or -1 if unknown. The node's
// coordinates start at three times that position.
int64_t KELFeaCcxFrd::NodeIndex(int64_t iId) const {
  const auto it = nodeIndex.find(iId);
  return it == nodeIndex.end() ? -1 : it->second;
}

namespace {
// The file writes the middle nodes of the 20-node brick's vertical edges before those of its top
// face, and likewise for the 15-node wedge; the solver's numbering has them the other way round.
void UndoFileOrder(KELFeaCcxFrd::Element& ioElement) {
  std::vector<int64_t>& n = ioElement.nodes;
  // The rotation swaps the last two groups: for the brick, entries 16-19 move to 12-15 and the
  // former 12-15 to 16-19; for the wedge, 12-14 and 9-11 change places.
  if (ioElement.type == 4 && n.size() == 20)
    std::rotate(n.begin() + 12, n.begin() + 16, n.end());
  else if (ioElement.type == 5 && n.size() == 15)
    std::rotate(n.begin() + 9, n.begin() + 12, n.end());
}

// Walks the file once: Read recognises a block by its heading, and the block's method consumes
// lines up to the block's end record. All of them advance the same mLines, so each must stop
// exactly at its end for the next heading to be seen.
class FrdReader {
 public:
  FrdReader(const std::string& iText, const std::string& iFile) : mLines(iText), mFile(iFile) {}

  KELFeaCcxFrd Read() {
    std::string_view line;
    bool ended = false;
    while (mLines.Next(line)) {
      // Compared with its leading blanks, since the headings are set in fixed columns.
      const std::string_view key = Field(line, 0, 6);
      if (StartsWith(Trim(line), "9999")) {
        ended = true;
        break;
      }
      if (key == "    2C")
        Nodes(line);
      else if (key == "    3C")
        Elements(line);
      else if (key == "    1P")
        Step(line);
      else if (key == "  100C")
        Results(line);
      // Headings ("    1C", "    1U"), and blocks of kinds not read here, are passed over.
    }
    // Without the end mark a half-written file that happens to stop between two blocks would pass
    // for a complete one.
    if (!ended)
      Fail("the file ends before its end mark 9999 (the solver did not finish writing it)");
    // Moves the collected data out, so a reader is good for a single Read.
    return std::move(mFrd);
  }

 private:
  [[noreturn]] void Fail(const std::string& iWhat) const {
    throw KELFeaCcxResultsError(mFile, mLines.Number(), iWhat);
  }

  // The format flag at the end of a block's first line: 0 short, 1 long, 2 binary.
  int Format(std::string_view iLine) {
    // The heading matched a key of six characters, so the line is long enough for this substr.
    const std::vector<std::string_view> t = Tokens(iLine.substr(6));
    int64_t format = -1;
    if (t.empty() || !ToInteger(t.back(), format))
      Fail("a block heading without its format");
    // Refused with advice to the user, as the rest of the block could not be read as lines.
    if (format == 2 || format == 3)
      Fail(
          "a binary block: write the results as text (*NODE FILE and *EL FILE without "
          "OUTPUT=BINARY)");
    if (format != 0 && format != 1)
      Fail("a block of unknown format " + std::to_string(format));
    return static_cast<int>(format);
  }

  int64_t Integer(std::string_view iText, const char* iWhat) {
    int64_t v = 0;
    if (!ToInteger(iText, v))
      Fail(std::string("no ") + iWhat + ": '" + std::string(Trim(iText)) + "'");
    return v;
  }

  double Real(std::string_view iText, const char* iWhat) {
    double v = 0.0;
    if (!ToReal(iText, v))
      Fail(std::string("no ") + iWhat + ": '" + std::string(Trim(iText)) + "'");
    return v;
  }

  // The next line of a block: its record key (" -1", " -2", " -3", ...), or a failure at the end.
  std::string_view Record(std::string_view& oLine) {
    // Every block has to close with its own end record, so running out of lines here is a failure,
    // not an end.
    if (!mLines.Next(oLine))
      Fail("the file ends inside a block");
    return Field(oLine, 0, 3);
  }

  void Nodes(std::string_view iHeading) {
    const int format = Format(iHeading);
    // Node numbers take 5 columns in the short format and 10 in the long one. The coordinates, 12
    // columns each, therefore start at column 8 or 13, counted from 0.
    const size_t idWidth = format == 0 ? 5 : 10;
    std::string_view line;
    for (;;) {
      const std::string_view key = Record(line);
      if (key == " -3")
        return;
      if (key != " -1")
        Fail("a node record that is neither ' -1' nor the block's end ' -3'");
      const int64_t id = Integer(Field(line, 3, idWidth), "node number");
      const size_t at = 3 + idWidth;
      // Cut by column, not at blanks: "-1.00000E+00" fills all 12 columns and touches its
      // neighbour.
      const double x = Real(Field(line, at, 12), "coordinate");
      const double y = Real(Field(line, at + 12, 12), "coordinate");
      const double z = Real(Field(line, at + 24, 12), "coordinate");
      // The position is the size before the push below, which keeps nodeIds, nodeIndex and
      // coordinates in step. A repeated number would break that, hence the failure.
      if (!mFrd.nodeIndex.emplace(id, static_cast<int64_t>(mFrd.nodeIds.size())).second)
        Fail("node " + std::to_string(id) + " is given twice");
      mFrd.nodeIds.push_back(id);
      mFrd.coordinates.insert(mFrd.coordinates.end(), {x, y, z});
    }
  }

  void Elements(std::string_view iHeading) {
    const int format = Format(iHeading);
    const size_t idWidth = format == 0 ? 5 : 10;
    std::string_view line;
    for (;;) {
      std::string_view key = Record(line);
      if (key == " -3")
        return;
      if (key != " -1")
        Fail("an element record that is neither ' -1' nor the block's end ' -3'");
      KELFeaCcxFrd::Element e;
      e.id = Integer(Field(line, 3, idWidth), "element number");
      // After the number come type, group and material, separated by blanks; the group is not
      // kept. The min keeps substr from throwing on a short line.
      const std::vector<std::string_view> t =
          Tokens(line.substr(std::min(line.size(), 3 + idWidth)));
      if (t.size() < 3)
        Fail("an element record without its type, group and material");
      e.type = static_cast<int>(Integer(t[0], "element type"));
      e.material = static_cast<int>(Integer(t[2], "material number"));
      const int count = KELFeaFrdNodesPerElement(e.type);
      if (count == 0)
        Fail("element " + std::to_string(e.id) + " is of unknown type " + std::to_string(e.type));
      // The nodes may run over several ' -2' lines. How many a line holds is taken from its
      // length, and the type's node count says when the element is complete.
      while (static_cast<int>(e.nodes.size()) < count) {
        key = Record(line);
        if (key != " -2")
          Fail("element " + std::to_string(e.id) + " has " + std::to_string(e.nodes.size()) +
               " of its " + std::to_string(count) + " nodes");
        for (size_t at = 3; at < line.size() && static_cast<int>(e.nodes.size()) < count;
             at += idWidth) {
          // Padding at the end of a line: the remaining nodes are on the next one.
          if (Trim(Field(line, at, idWidth)).empty())
            break;
          e.nodes.push_back(Integer(Field(line, at, idWidth), "node number"));
        }
      }
      // Only once all nodes are there, as the reordering works on the complete list.
      UndoFileOrder(e);
      mFrd.elements.push_back(std::move(e));
    }
  }

  // "    1PSTEP   result  increment  step".
  void Step(std::string_view iLine) {
    // Other headings starting with 1P are passed over.
    if (!StartsWith(Field(iLine, 4, 6), "1PSTEP"))
      return;
    const std::vector<std::string_view> t = Tokens(iLine.substr(10));
    if (t.size() < 3)
      Fail("a step heading without result, increment and step numbers");
    // Remembered for the result blocks that follow, which do not get their step from their own
    // heading. The result number t[0] is required but not used.
    mIncrement = static_cast<int>(Integer(t[1], "increment number"));
    mStep = static_cast<int>(Integer(t[2], "step number"));
  }

  void Results(std::string_view iHeading) {
    const int format = Format(iHeading);
    const size_t idWidth = format == 0 ? 5 : 10;
    KELFeaCcxFrd::Field f;
    f.step = mStep;
    f.increment = mIncrement;
    // iHeading views the whole text, not a line buffer, so it would stay valid while Record moves
    // on.
    f.time = Real(Field(iHeading, 12, 12), "time");
    std::string_view line;
    if (Record(line) != " -4")
      Fail("a result block without its ' -4' heading");
    f.name = std::string(Trim(Field(line, 5, 8)));
    const int64_t declared = Integer(Field(line, 13, 5), "component count");
    // Components flagged as derived (the magnitude "ALL") hold no values of their own.
    for (int64_t k = 0; k < declared; ++k) {
      // Derived components have a record too, so one is consumed for each declared component
      // whether or not it is kept.
      if (Record(line) != " -5")
        Fail("result block " + f.name + " has fewer component records than it declares");
      // Added first and taken back below if derived: a block declaring D1, D2, D3 and ALL ends
      // with three components.
      f.componentNames.emplace_back(Trim(Field(line, 5, 8)));
      const std::vector<std::string_view> t =
          Tokens(line.substr(std::min(line.size(), size_t{13})));
      // The flag is followed by the name of what it is derived from ("1ALL").
      if (t.size() >= 5 && t[4].substr(0, 1) == "1")
        f.componentNames.pop_back();
    }
    // The number of values read per node, which may be less than the declared count.
    f.components = static_cast<int>(f.componentNames.size());
    const size_t perLine = 6;
    for (;;) {
      std::string_view key = Record(line);
      if (key == " -3")
        break;
      if (key != " -1")
        Fail("a result record that is neither ' -1' nor the block's end ' -3'");
      f.nodes.push_back(Integer(Field(line, 3, idWidth), "node number"));
      for (int c = 0; c < f.components; ++c) {
        const size_t column = static_cast<size_t>(c) % perLine;
        // The first six values stand on the node's ' -1' line, and each further six on a ' -2'
        // line with the same columns. For c = 6 the column is 0 again and the next line is
        // fetched; c > 0 keeps the first value from doing so.
        if (c > 0 && column == 0 && Record(line) != " -2")
          Fail("node " + std::to_string(f.nodes.back()) + " of " + f.name + " lacks values");
        // Values are stored node by node: component c of the i-th node in f.nodes is at i *
        // components + c.
        f.values.push_back(Real(Field(line, 3 + idWidth + 12 * column, 12), "value"));
      }
    }
    // A later increment of the step replaces what an earlier one wrote.
    for (KELFeaCcxFrd::Field& known : mFrd.fields) {
      if (known.step == f.step && known.name == f.name) {
        // Takes over the old entry's place, so a step has one field of each name and Find has a
        // single match.
        known = std::move(f);
        return;
      }
    }
    mFrd.fields.push_back(std::move(f));
  }

  Lines mLines;
  std::string mFile;
  KELFeaCcxFrd mFrd;
  // Stay 0 until the first step heading; results before it would be filed under step 0.
  int mStep = 0;
  int mIncrement = 0;
};
}  // namespace

KELFeaCcxFrd KELFeaReadCcxFrd(const std::string& iText, const std::string& iFile) {
  return FrdReader(iText, iFile).Read();
}

// Takes six values, the three normal stresses first and then the three shear stresses, whose order
// among themselves does not matter. Uniaxial 100 gives sqrt(0.5 * (100² + 100²)) = 100; equal
// normal stresses without shear give 0.
double KELFeaVonMises(const double* s) {
  const double a = s[0] - s[1], b = s[1] - s[2], c = s[2] - s[0];
  return std::sqrt(0.5 * (a * a + b * b + c * c) + 3.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]));
}
