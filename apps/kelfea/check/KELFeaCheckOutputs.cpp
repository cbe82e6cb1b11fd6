#include "KELFeaCheckOutputs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <stdio_ext.h>
#include <sys/resource.h>
#include <unistd.h>

#include "KELFeaConnectionCheckerServices.h"

namespace kelfea_check {
namespace {
using Checker = KELFeaConnectionCheckerServices;
}  // namespace

// ---------------------------------------------------------------------------------------------
// The checker's messages
// ---------------------------------------------------------------------------------------------

namespace {
// The two residual diagnostics of the check. They differ in the number of the root only.
constexpr char kRoot1Valid[] =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: Root1 is valid !\n";
constexpr char kRoot3Valid[] =
    "KELFeaConnectionCheckerServices::CheckFailureForFOS: Root3 is valid !\n";
constexpr size_t kRoutineLength = sizeof kRoot1Valid - 1;
constexpr size_t kRootNumber = std::string_view(kRoot1Valid).find("Root1") + 4;
static_assert(sizeof kRoot3Valid - 1 == kRoutineLength &&
              std::string_view(kRoot1Valid).substr(0, kRootNumber) ==
                  std::string_view(kRoot3Valid).substr(0, kRootNumber) &&
              std::string_view(kRoot1Valid).substr(kRootNumber + 1) ==
                  std::string_view(kRoot3Valid).substr(kRootNumber + 1) &&
              kRoot3Valid[kRootNumber] == '3');

// Whether the text from iLine on starts with a routine line.
bool StartsWithRoutineLine(const char* iLine, const char* iEnd) {
  return static_cast<size_t>(iEnd - iLine) >= kRoutineLength &&
         (iLine[kRootNumber] == '1' || iLine[kRootNumber] == '3') &&
         std::memcmp(iLine, kRoot1Valid, kRootNumber) == 0 &&
         std::memcmp(iLine + kRootNumber + 1, kRoot1Valid + kRootNumber + 1,
                     kRoutineLength - kRootNumber - 1) == 0;
}

bool WriteRange(const char* iFrom, const char* iTo, FILE* iStream) {
  const size_t size = static_cast<size_t>(iTo - iFrom);
  return size == 0 || std::fwrite(iFrom, 1, size, iStream) == size;
}
}  // namespace

bool PrintMessages(const ZUMString& iMessages, FILE* iStream, bool iVerbose) {
  if (iStream == nullptr)
    return false;
  const char* const text = iMessages.CastToCharPtr();
  const char* const end = text + iMessages.Length();
  bool written = true;
  if (iVerbose) {
    written = WriteRange(text, end, iStream);
  } else {
    // The lines to be shown are written in runs, the routine ones between them left out.
    const char* run = text;
    const char* p = text;
    while (p != end) {
      if (StartsWithRoutineLine(p, end)) {
        written = WriteRange(run, p, iStream) && written;
        p += kRoutineLength;
        run = p;
        continue;
      }
      const void* lineEnd = std::memchr(p, '\n', static_cast<size_t>(end - p));
      p = lineEnd == nullptr ? end : static_cast<const char*>(lineEnd) + 1;
    }
    written = WriteRange(run, end, iStream) && written;
  }
  return written && std::ferror(iStream) == 0;
}

std::string Number(double iValue) {
  char buf[64];
  const double magnitude = std::fabs(iValue);
  const bool plain = iValue == 0.0 || (magnitude >= 1e-5 && magnitude < 1e15);
  const std::to_chars_result r =
      plain ? std::to_chars(buf, buf + sizeof buf, iValue, std::chars_format::fixed)
            : std::to_chars(buf, buf + sizeof buf, iValue);
  return std::string(buf, r.ptr);
}

std::string Fixed(double iValue, int iDecimals) {
  if (!std::isfinite(iValue))
    return Number(iValue);
  char buf[400];
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, iValue, std::chars_format::fixed, iDecimals);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : Number(iValue);
}

Evaluation Evaluate(size_t iIndex, const ConnectionStrengthData& iData, bool iComputed,
                    unsigned char iFailed, double iFactor) {
  Evaluation e;
  e.index = iIndex;
  e.data = iData;
  e.computed = iComputed;
  e.failed = iFailed;
  e.factor = iFactor;
  const ConnectionStrengthData& d = e.data;
  // The area on which the checker works: a bolt without a stated area gets its tensile stress
  // area, a bolt on a symmetry plane half of it; a pin always its stated area, whole.
  if (d.isPin == 0 && d.knownTensileArea == 0) {
    e.area.known = SUCCEEDED(Checker::CalculateTensileStressArea(e.area.value, d.nominalDiameter,
                                                                 d.threadCount, nullptr));
    if (e.area.known && d.isSymmetry != 0)
      e.area.value = e.area.value * 0.5;
  } else {
    e.area = {true, d.tensileArea};
    if (d.isPin == 0 && d.isSymmetry != 0)
      e.area.value = e.area.value * 0.5;
  }
  const double s = d.pinboltStrength;
  e.bending.known = SUCCEEDED(Checker::CalculateBendingLoadRatio(e.bending.value, d.bendingLoad,
                                                                 d.nominalDiameter, s, nullptr));
  if (e.area.known) {
    const double a = e.area.value;
    e.shear.known =
        SUCCEEDED(Checker::CalculateShearLoadRatio(e.shear.value, d.shearLoad, a, s, nullptr));
    e.axial.known = SUCCEEDED(Checker::CalculateAxialLoadRatio(e.axial.value, d.axialLoad, a, s,
                                                               d.preLoad, false, nullptr));
    e.preload.known = SUCCEEDED(Checker::CalculateAxialLoadRatio(e.preload.value, d.axialLoad, a, s,
                                                                 d.preLoad, true, nullptr));
  }
  return e;
}

const char* Verdict(const Evaluation& iEvaluation) {
  if (!iEvaluation.computed)
    return "error";
  return iEvaluation.failed != 0 ? "fail" : "pass";
}

// ---------------------------------------------------------------------------------------------
// CSV
// ---------------------------------------------------------------------------------------------

namespace {
std::string CsvField(const std::string& iText) {
  if (iText.find_first_of(",\"\r\n") == std::string::npos)
    return iText;
  std::string quoted = "\"";
  for (const char c : iText) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string CsvRatio(const Ratio& iRatio) {
  return iRatio.known ? Number(iRatio.value) : std::string();
}
}  // namespace

// The units are those of the example files, SI; forces and strength follow whatever units the
// file uses consistently with the metre.
std::string CsvHeader() {
  return "name,isPin,axialLoad [N],shearLoad [N],bendingLoad [N m],preLoad [N],"
         "nominalDiameter [m],knownTensileArea,tensileArea [m^2],threadCount [1/mm],"
         "pinboltStrength [Pa],saftyFactor,isSymmetry,isFailed,effectiveArea [m^2],axialRatio,"
         "preloadRatio,bendingRatio,shearRatio,factorOfSafety,verdict,warnings\n";
}

std::string CsvRow(const Evaluation& e) {
  const ConnectionStrengthData& d = e.data;
  std::string row = CsvField(d.connectName.str());
  auto add = [&row](const std::string& iField) {
    row += ',';
    row += iField;
  };
  add(std::to_string(d.isPin));
  add(Number(d.axialLoad));
  add(Number(d.shearLoad));
  add(Number(d.bendingLoad));
  add(Number(d.preLoad));
  add(Number(d.nominalDiameter));
  add(std::to_string(d.knownTensileArea));
  add(Number(d.tensileArea));
  add(Number(d.threadCount));
  add(Number(d.pinboltStrength));
  add(Number(d.saftyFactor));
  add(std::to_string(d.isSymmetry));
  add(std::to_string(d.isFailed));
  add(CsvRatio(e.area));
  add(CsvRatio(e.axial));
  add(CsvRatio(e.preload));
  add(CsvRatio(e.bending));
  add(CsvRatio(e.shear));
  add(e.computed ? Number(e.factor) : std::string());
  add(Verdict(e));
  std::string warnings;
  for (const std::string& w : e.warnings)
    warnings += (warnings.empty() ? "" : "; ") + w;
  add(CsvField(warnings));
  row += '\n';
  return row;
}

// ---------------------------------------------------------------------------------------------
// Interaction diagram
// ---------------------------------------------------------------------------------------------

namespace {
std::string XmlEscaped(const std::string& iText) {
  std::string out;
  for (const char c : iText) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// Round steps for the ticks of [iLow, iHigh], about six of them, and the decimals their labels
// need.
void TickStep(double iLow, double iHigh, double& oStep, int& oDecimals) {
  const double raw = (iHigh - iLow) / 6.0;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  const double mantissa = norm <= 1.0   ? 1.0
                          : norm <= 2.0 ? 2.0
                          : norm <= 2.5 ? 2.5
                          : norm <= 5.0 ? 5.0
                                        : 10.0;
  oStep = mantissa * magnitude;
  oDecimals = std::max(0, -static_cast<int>(std::floor(std::log10(oStep) + 1e-9)));
  if (mantissa == 2.5)
    ++oDecimals;
}

std::vector<double> Ticks(double iLow, double iHigh, double iStep) {
  std::vector<double> ticks;
  for (long k = static_cast<long>(std::ceil(iLow / iStep - 1e-9));
       k * iStep <= iHigh + iStep * 1e-9; ++k)
    ticks.push_back(k == 0 ? 0.0 : k * iStep);
  return ticks;
}
}  // namespace

std::string PlotSvg(const Evaluation& e) {
  // Beyond this the limit curve would shrink to a dot; points further out are listed instead.
  const double kReach = 10.0;
  const bool applied = e.axial.known && e.bending.known && e.shear.known;
  const Point load{applied ? e.axial.value + e.bending.value : 0.0, applied ? e.shear.value : 0.0};
  const bool scaled = applied && e.computed;
  const Point limit{load.x * e.factor, load.y * e.factor};
  // The curve on which the applied loads would have exactly the required factor: the limit
  // curve shrunk by it. The distance of the applied point inside it is the margin.
  const double required = e.data.saftyFactor;
  const bool drawRequired = std::isfinite(required) && required > 1e-12;

  std::vector<std::string> notes;
  auto fits = [&](const Point& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) <= kReach &&
           std::fabs(p.y) <= kReach;
  };
  double x0 = 0.0, x1 = 1.2, y0 = 0.0, y1 = 1.2;
  auto include = [&](const Point& p) {
    x0 = std::min(x0, p.x * 1.1);
    x1 = std::max(x1, p.x * 1.1);
    y0 = std::min(y0, p.y * 1.1);
    y1 = std::max(y1, p.y * 1.1);
  };
  if (applied && fits(load))
    include(load);
  if (scaled && fits(limit))
    include(limit);
  if (applied && !fits(load))
    notes.push_back("applied point off the chart: (" + Number(load.x) + ", " + Number(load.y) +
                    ")");
  if (scaled && !fits(limit))
    notes.push_back("point scaled by the factor of safety off the chart: (" + Number(limit.x) +
                    ", " + Number(limit.y) + ")");
  if (!applied)
    notes.push_back("load ratios not available");
  else if (!e.computed)
    notes.push_back("factor of safety not computed");

  const double w = 600, h = 600, left = 70, right = 30, top = 90, bottom = 60;
  const double pw = w - left - right, ph = h - top - bottom;
  auto sx = [&](double x) { return left + (x - x0) / (x1 - x0) * pw; };
  auto sy = [&](double y) { return top + ph - (y - y0) / (y1 - y0) * ph; };
  auto num = [](double v) { return Fixed(v, 2); };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg +=
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"600\" "
      "viewBox=\"0 0 600 600\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<title>" + XmlEscaped(e.data.connectName.str()) + "</title>\n";
  svg += "<rect width=\"600\" height=\"600\" fill=\"white\"/>\n";
  svg += "<defs><clipPath id=\"plot\"><rect x=\"" + num(left) + "\" y=\"" + num(top) +
         "\" width=\"" + num(pw) + "\" height=\"" + num(ph) + "\"/></clipPath></defs>\n";

  // A light grid and labelled ticks, from 0 along both axes.
  double step = 0.0;
  int decimals = 0;
  svg += "<g class=\"grid\" stroke=\"#e4e4e4\">\n";
  TickStep(x0, x1, step, decimals);
  const std::vector<double> xTicks = Ticks(x0, x1, step);
  const int xDecimals = decimals;
  TickStep(y0, y1, step, decimals);
  const std::vector<double> yTicks = Ticks(y0, y1, step);
  const int yDecimals = decimals;
  for (const double t : xTicks)
    svg += "<line x1=\"" + num(sx(t)) + "\" y1=\"" + num(top) + "\" x2=\"" + num(sx(t)) +
           "\" y2=\"" + num(top + ph) + "\"/>\n";
  for (const double t : yTicks)
    svg += "<line x1=\"" + num(left) + "\" y1=\"" + num(sy(t)) + "\" x2=\"" + num(left + pw) +
           "\" y2=\"" + num(sy(t)) + "\"/>\n";
  svg += "</g>\n";
  svg += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(pw) +
         "\" height=\"" + num(ph) + "\" fill=\"none\" stroke=\"#888\"/>\n";
  svg += "<g class=\"ticks\">\n";
  for (const double t : xTicks) {
    svg += "<line x1=\"" + num(sx(t)) + "\" y1=\"" + num(top + ph) + "\" x2=\"" + num(sx(t)) +
           "\" y2=\"" + num(top + ph + 5) + "\" stroke=\"#888\"/>\n";
    svg += "<text x=\"" + num(sx(t)) + "\" y=\"" + num(top + ph + 18) +
           "\" text-anchor=\"middle\">" + (t == 0.0 ? "0" : Fixed(t, xDecimals)) + "</text>\n";
  }
  for (const double t : yTicks) {
    svg += "<line x1=\"" + num(left - 5) + "\" y1=\"" + num(sy(t)) + "\" x2=\"" + num(left) +
           "\" y2=\"" + num(sy(t)) + "\" stroke=\"#888\"/>\n";
    svg += "<text x=\"" + num(left - 8) + "\" y=\"" + num(sy(t) + 4) + "\" text-anchor=\"end\">" +
           (t == 0.0 ? "0" : Fixed(t, yDecimals)) + "</text>\n";
  }
  svg += "</g>\n";
  // Axes through the origin.
  svg += "<line x1=\"" + num(sx(x0)) + "\" y1=\"" + num(sy(0)) + "\" x2=\"" + num(sx(x1)) +
         "\" y2=\"" + num(sy(0)) + "\" stroke=\"black\"/>\n";
  svg += "<line x1=\"" + num(sx(0)) + "\" y1=\"" + num(sy(y0)) + "\" x2=\"" + num(sx(0)) +
         "\" y2=\"" + num(sy(y1)) + "\" stroke=\"black\"/>\n";
  svg += "<text x=\"" + num(left + pw / 2) + "\" y=\"" + num(h - 16) +
         "\" text-anchor=\"middle\">axial + bending ratio (Ra + Rb)</text>\n";
  svg += "<text x=\"20\" y=\"" + num(top + ph / 2) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 20 " + num(top + ph / 2) +
         ")\">shear ratio (Rs)</text>\n";

  // The limit (k (Ra + Rb))^2 + (k Rs)^3 = 1, k = 1 for the limit itself and the required
  // factor for its curve: for each shear ratio up to 1 / k, both signs of the combined axial
  // ratio.
  auto curve = [&](double k, const std::string& iStyle) {
    for (const double sign : {1.0, -1.0}) {
      if (sign < 0 && x0 >= 0.0)
        continue;
      std::string path;
      const int steps = 240;
      const double top_ = std::min(y1, 1.0 / k);
      for (int i = 0; i <= steps; ++i) {
        const double y = y0 + (top_ - y0) * i / steps;
        const double ky = k * y;
        const double x = sign * std::sqrt(std::max(0.0, 1.0 - ky * ky * ky)) / k;
        path += (i == 0 ? "M" : " L") + num(sx(x)) + " " + num(sy(y));
      }
      svg += "<path d=\"" + path + "\" fill=\"none\" " + iStyle + " clip-path=\"url(#plot)\"/>\n";
    }
  };
  curve(1.0, "stroke=\"#c00\" stroke-width=\"2\"");
  if (drawRequired)
    curve(required, "stroke=\"#e08000\" stroke-width=\"2\" stroke-dasharray=\"7 4\"");
  if (applied && fits(load)) {
    if (scaled && fits(limit)) {
      svg += "<line x1=\"" + num(sx(0)) + "\" y1=\"" + num(sy(0)) + "\" x2=\"" + num(sx(limit.x)) +
             "\" y2=\"" + num(sy(limit.y)) + "\" stroke=\"#06c\" stroke-dasharray=\"4 3\"/>\n";
      svg += "<circle cx=\"" + num(sx(limit.x)) + "\" cy=\"" + num(sy(limit.y)) +
             "\" r=\"5\" fill=\"none\" stroke=\"#06c\" stroke-width=\"2\"/>\n";
    }
    svg += "<circle cx=\"" + num(sx(load.x)) + "\" cy=\"" + num(sy(load.y)) +
           "\" r=\"5\" fill=\"#06c\"/>\n";
  }

  // Legend.
  const std::string factor = e.computed ? Fixed(e.factor, 3) : std::string("not computed");
  svg += "<text x=\"" + num(left) + "\" y=\"24\" font-size=\"15\" font-weight=\"bold\">" +
         XmlEscaped(e.data.connectName.str()) + "</text>\n";
  svg += "<text x=\"" + num(left) + "\" y=\"44\">factor of safety " + XmlEscaped(factor) +
         ", required " + Number(required) + ": " + Verdict(e) + "</text>\n";
  svg += "<text x=\"" + num(left) + "\" y=\"62\" fill=\"#c00\">&#8212; limit (Ra + Rb)&#178; + " +
         "Rs&#179; = 1</text>\n";
  if (drawRequired)
    svg += "<text x=\"" + num(left + pw / 2) + "\" y=\"62\" fill=\"#e08000\">- - limit for the " +
           "required factor " + Number(required) + "</text>\n";
  svg += "<text x=\"" + num(left) + "\" y=\"78\" fill=\"#06c\">&#9679; applied loads  &#9675; " +
         "scaled by the factor of safety</text>\n";
  double noteY = top + 16;
  for (const std::string& note : notes) {
    svg += "<text x=\"" + num(left + pw - 4) + "\" y=\"" + num(noteY) + "\" text-anchor=\"end\">" +
           XmlEscaped(note) + "</text>\n";
    noteY += 16;
  }
  svg += "</svg>\n";
  return svg;
}

std::string PlotFileName(size_t iIndex, size_t iCount, const std::string& iName) {
  const int width = std::max<int>(3, static_cast<int>(std::to_string(iCount).size()));
  std::string index = std::to_string(iIndex);
  index.insert(0, static_cast<size_t>(std::max<int>(0, width - static_cast<int>(index.size()))),
               '0');
  std::string safe;
  for (const char c : iName) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    safe += keep ? c : '_';
    if (safe.size() >= 60)
      break;
  }
  return safe.empty() ? index + ".svg" : index + "-" + safe + ".svg";
}

// ---------------------------------------------------------------------------------------------
// Summary
// ---------------------------------------------------------------------------------------------

namespace {
std::string Counted(size_t iCount, const char* iOne, const char* iMany) {
  return std::to_string(iCount) + " " + (iCount == 1 ? iOne : iMany);
}

std::string Who(const Evaluation& iEvaluation) {
  const std::string name = iEvaluation.data.connectName.str();
  return "#" + std::to_string(iEvaluation.index) + (name.empty() ? "" : " " + name);
}
}  // namespace

std::string Counts(const Tally& iTally) {
  std::string text = Counted(iTally.read, "connection", "connections") + " read, " +
                     std::to_string(iTally.checked) + " checked";
  if (iTally.checked > 0) {
    text += ": " + Counted(iTally.reaching, "reaches its", "reach their") + " required factor, " +
            Counted(iTally.notReaching.size(), "does not", "do not");
  }
  return text;
}

std::string SummaryText(const Tally& iTally) {
  std::string text = "kelfea check: " + Counts(iTally) + "\n";
  for (const Evaluation& e : iTally.notReaching)
    text += "  " + Who(e) + ": factor of safety " + Fixed(e.factor, 3) + ", required " +
            Number(e.data.saftyFactor) + "\n";
  if (!iTally.unchecked.empty()) {
    text += "kelfea check: " + std::to_string(iTally.unchecked.size()) + " could not be checked:\n";
    for (const Evaluation& e : iTally.unchecked)
      text += "  " + Who(e) + "\n";
  }
  if (iTally.warnings != 0)
    text += "kelfea check: " + WarningCounts(iTally) + "\n";
  return text;
}

std::string WarningCounts(const Tally& iTally) {
  std::string text = Counted(iTally.warnings, "warning", "warnings") + " about the input";
  if (iTally.warned != 0)
    text += ", on " + Counted(iTally.warned, "connection", "connections");
  return text;
}

// ---------------------------------------------------------------------------------------------
// Checking the connections
// ---------------------------------------------------------------------------------------------

std::vector<ZUMIDOMNode_var> ConnectionElements(const ZUMIDOMNode_var& iRoot) {
  // Each handle is made once and moved into place.
  std::vector<ZUMIDOMNode_var> elements;
  ZUMIDOMNode_var n = iRoot.GetFirstChildElement();
  while (!!n) {
    ZUMIDOMNode_var next = n.GetNextSiblingElement();
    elements.push_back(std::move(n));
    n = std::move(next);
  }
  return elements;
}

void Count(Tally& ioTally, const CheckedConnection& iConnection) {
  ++ioTally.read;
  if (!iConnection.warnings.empty()) {
    ioTally.warnings += iConnection.warnings.size();
    ++ioTally.warned;
  }
  if (!iConnection.checked) {
    ioTally.unchecked.push_back(iConnection.evaluation.value());
    return;
  }
  ++ioTally.checked;
  if (iConnection.failed != 0)
    ioTally.notReaching.push_back(iConnection.evaluation.value());
  else
    ++ioTally.reaching;
}

namespace {
// Connections are handed to the threads this many at a time: enough that taking a piece costs
// nothing beside checking it, few enough that the threads share a file of some thousands evenly.
constexpr size_t kPiece = 256;
// Below this many connections a file is checked on one thread: threads would cost more than
// they save.
constexpr size_t kFewestForThreads = 2048;
// With the threads the processors allow, each has at least this many connections to check.
constexpr size_t kConnectionsPerThread = 1024;
constexpr unsigned kMostDefaultThreads = 16;

// One connection through the checker: its record, the check, the block, the messages. Exactly
// what one thread does for each connection.
CheckedConnection CheckOne(const ZUMIDOMNode_var& iElement, size_t iIndex, std::FILE* iReport,
                           std::FILE* iMessages, ZUMString& ioSink, const CheckWork& iWork) {
  // What OutputPinBoltCheckerData does, in its steps, so that the verdict comes out of the same
  // computation as the block: the same bytes, the same messages in the same order.
  ConnectionStrengthData data;
  data.InitializeFromXML(iElement);
  ioSink = "";
  CheckedConnection c;
  c.index = iIndex;
  unsigned char computed = 0;
  c.checked = SUCCEEDED(KELFeaConnectionCheckerServices::CheckFailureForFOS(
                  &data, computed, c.failed, c.factor, &ioSink)) &&
              computed != 0;
  c.reported = SUCCEEDED(KELFeaConnectionCheckerServices::DumpDummyData(
      &data, c.checked ? c.factor : 0.0, iReport, &ioSink));
  // What the input leaves to guesses comes first: it explains the checker's failures after it.
  c.warnings = InputWarnings(iElement, data);
  if (!c.warnings.empty()) {
    const std::string lines = WarningLines(iIndex, data.connectName.str(), c.warnings);
    std::fwrite(lines.data(), 1, lines.size(), iMessages);
  }
  if (!ioSink.IsEmpty())
    PrintMessages(ioSink, iMessages, iWork.verbose);
  if (iWork.afterCheck)
    iWork.afterCheck(data, c);
  return c;
}

// A stream that appends every write to a text, unbuffered, so that what it has taken is the
// text's size at any time. The text can be changed between writes.
class TextStream {
 public:
  TextStream() {
    cookie_io_functions_t io{};
    io.write = &TextStream::Append;
    stream_ = fopencookie(this, "w", io);
    if (stream_ == nullptr || std::setvbuf(stream_, nullptr, _IONBF, 0) != 0) {
      if (stream_ != nullptr)
        std::fclose(stream_);
      throw std::bad_alloc();
    }
  }
  ~TextStream() { std::fclose(stream_); }
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  std::FILE* Into(std::string& ioText) {
    text_ = &ioText;
    return stream_;
  }
  // A write that failed (the memory ran out) leaves its mark on the stream.
  void Check() const {
    if (std::ferror(stream_) != 0)
      throw std::bad_alloc();
  }

 private:
  static ssize_t Append(void* iCookie, const char* iBytes, size_t iSize) {
    try {
      static_cast<TextStream*>(iCookie)->text_->append(iBytes, iSize);
    } catch (...) {
      return 0;
    }
    return static_cast<ssize_t>(iSize);
  }

  std::FILE* stream_ = nullptr;
  std::string* text_ = nullptr;
};

// The streams of one thread into the memory of the piece it checks.
struct PieceStreams {
  TextStream report;
  TextStream messages;
};

// A piece of the file's connections, checked into memory by whichever thread took it. Pieces
// take turns in a few of these, which keep their memory from one piece to the next.
struct Piece {
  std::vector<CheckedConnection> connections;
  std::string report;
  std::string messages;
  std::vector<size_t> reportEnds;   // where each connection's block ends in report
  std::vector<size_t> messageEnds;  // where its printed messages end in messages
  size_t ready = SIZE_MAX;          // the piece whose check this holds
  // The piece whose check ran short of memory: the writing thread checks it again, straight
  // onto the streams.
  size_t givenUp = SIZE_MAX;
};

// What a thread that cannot start, or whose memory runs short, raises: the run then goes on with
// the threads it has, down to the calling thread alone.
bool IsShortOfResources(const std::exception_ptr& iFailure) {
  try {
    std::rethrow_exception(iFailure);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::system_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

void CheckPiece(const std::vector<ZUMIDOMNode_var>& iConnections, size_t iBegin, size_t iEnd,
                const CheckWork& iWork, PieceStreams& ioStreams, Piece& oPiece) {
  oPiece.connections.clear();
  oPiece.report.clear();
  oPiece.messages.clear();
  oPiece.reportEnds.clear();
  oPiece.messageEnds.clear();
  std::FILE* const report = ioStreams.report.Into(oPiece.report);
  std::FILE* const messages = ioStreams.messages.Into(oPiece.messages);
  ZUMString sink;
  for (size_t i = iBegin; i < iEnd; ++i) {
    oPiece.connections.push_back(CheckOne(iConnections[i], i + 1, report, messages, sink, iWork));
    oPiece.reportEnds.push_back(oPiece.report.size());
    oPiece.messageEnds.push_back(oPiece.messages.size());
  }
  ioStreams.report.Check();
  ioStreams.messages.Check();
}

// Blocks that follow one another on the report with nothing written in between may go to it in
// one write, as long as the stream then hands the same bytes on to its file by the time anything
// else is written: a stream that buffers fully, with a buffer of B bytes holding P, takes a block
// shorter than B by copying it, writing the buffer out whenever it is full, so that after blocks
// of n bytes in all it has written out all but ((P + n - 1) mod B) + 1 of them, and holds those.
// One write of the n bytes leaves the same (a full buffer is written out, then whole buffers of
// the rest, then the rest is copied), but for P + n a multiple of B beyond B, where it would leave
// the buffer empty; the last byte is written on its own then. JoinableRoom gives B for such a
// stream (fully buffered, no error shown), 0 for any other (a terminal's line buffering, an
// unbuffered stream, one whose buffer is not yet made), whose blocks are then written one by one.
size_t JoinableRoom(std::FILE* iStream) {
  const size_t room = __fbufsize(iStream);
  if (room < 128 || __flbf(iStream) != 0 || __fwritable(iStream) == 0 || std::ferror(iStream) != 0)
    return 0;
  return room;
}

// Writes iSize bytes of blocks, each shorter than iRoom, with the effect of writing them one by
// one (see JoinableRoom); false when the stream takes less or shows an error.
bool ReportRun(const char* iBytes, size_t iSize, size_t iRoom, std::FILE* iStream) {
  const size_t total = __fpending(iStream) + iSize;
  size_t first = iSize;
  if (total > iRoom && total % iRoom == 0)
    first = iSize - 1;
  bool written = std::fwrite(iBytes, 1, first, iStream) == first;
  if (first != iSize)
    written = std::fwrite(iBytes + first, 1, 1, iStream) == 1 && written;
  return written && std::ferror(iStream) == 0;
}

// The connections on several threads. The calling thread writes the pieces in order and, while
// the next one is not ready, checks one itself; no thread takes a piece more than a few per
// thread ahead of the one being written, so that a large file is never held in memory whole.
class SharedCheck {
 public:
  SharedCheck(const std::vector<ZUMIDOMNode_var>& iConnections, unsigned iThreads,
              const CheckWork& iWork)
      : connections_(iConnections),
        work_(iWork),
        count_((iConnections.size() + kPiece - 1) / kPiece),
        slots_(std::min<size_t>(4 * static_cast<size_t>(iThreads), count_)) {
    // A thread that cannot be started (no memory for its stack, a limit of the system's) leaves
    // the work to those that could, and to the calling thread, which writes every piece.
    try {
      threads_.reserve(iThreads - 1);
      for (unsigned t = 1; t < iThreads; ++t)
        threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  ~SharedCheck() { Stop(); }
  SharedCheck(const SharedCheck&) = delete;
  SharedCheck& operator=(const SharedCheck&) = delete;

  size_t Write(std::FILE* iReport, std::FILE* iMessages) {
    size_t failures = 0;
    const bool joinBlocks = !work_.inOrderWrites && iReport != iMessages;
    for (size_t k = 0; k < count_; ++k) {
      if (!WaitFor(k)) {
        failures += Direct(k, iReport, iMessages);
        Written(k);
        continue;
      }
      Piece& piece = slots_[k % slots_.size()];
      size_t reportAt = 0;
      size_t messagesAt = 0;
      for (size_t j = 0; j < piece.connections.size();) {
        // The blocks of j and of the connections after it that show no messages, up to one that
        // shows some (included), when they can go to the report in one write (see ReportRun);
        // otherwise the block of j alone, with the write the checker makes on one thread.
        size_t end = j + 1;
        size_t endAt = piece.reportEnds[j];
        bool reported = false;
        const size_t room = joinBlocks ? JoinableRoom(iReport) : 0;
        if (room != 0 && endAt - reportAt < room) {
          while (end < piece.connections.size() && piece.messageEnds[end - 1] == messagesAt &&
                 piece.reportEnds[end] - piece.reportEnds[end - 1] < room)
            endAt = piece.reportEnds[end++];
          reported = ReportRun(piece.report.data() + reportAt, endAt - reportAt, room, iReport);
        } else {
          const size_t blockSize = endAt - reportAt;
          reported =
              std::fwrite(piece.report.data() + reportAt, 1, blockSize, iReport) == blockSize &&
              std::ferror(iReport) == 0;
        }
        reportAt = endAt;
        if (piece.messageEnds[end - 1] != messagesAt) {
          std::fwrite(piece.messages.data() + messagesAt, 1,
                      piece.messageEnds[end - 1] - messagesAt, iMessages);
          messagesAt = piece.messageEnds[end - 1];
        }
        for (; j < end; ++j) {
          CheckedConnection& c = piece.connections[j];
          c.reported = reported;
          if (!c.reported || !c.checked)
            ++failures;
          if (work_.inOrder)
            work_.inOrder(c);
        }
      }
      Written(k);
    }
    return failures;
  }

 private:
  // Threads that wait for room are woken a quarter of the pieces ahead at a time: waking them is
  // a cost of this thread, which the others wait for.
  void Written(size_t k) {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = k + 1;
    if (written_ % std::max<size_t>(slots_.size() / 4, 1) == 0)
      more_.notify_all();
  }

  // Piece k checked by the calling thread straight onto the streams, as one thread checks every
  // connection: what is left when no memory could be had to check it into.
  size_t Direct(size_t k, std::FILE* iReport, std::FILE* iMessages) {
    size_t failures = 0;
    ZUMString sink;
    const size_t begin = k * kPiece;
    const size_t end = std::min(begin + kPiece, connections_.size());
    for (size_t i = begin; i < end; ++i) {
      CheckedConnection c = CheckOne(connections_[i], i + 1, iReport, iMessages, sink, work_);
      if (!c.reported || !c.checked)
        ++failures;
      if (work_.inOrder)
        work_.inOrder(c);
    }
    return failures;
  }

  // Takes the next piece that may be taken, or none (false) when there is none left or the
  // run stops; the lock is held.
  bool Take(size_t& oPiece) {
    if (stopping_ || next_ == count_ || next_ >= written_ + slots_.size())
      return false;
    oPiece = next_++;
    return true;
  }

  // Checks piece k and says so; the lock is not held. False when memory ran short.
  bool Check(size_t k, PieceStreams& ioStreams) {
    std::exception_ptr failure;
    try {
      const size_t begin = k * kPiece;
      const size_t end = std::min(begin + kPiece, connections_.size());
      CheckPiece(connections_, begin, end, work_, ioStreams, slots_[k % slots_.size()]);
    } catch (...) {
      failure = std::current_exception();
    }
    // Memory that ran short gives the piece back to the writing thread, which checks it again
    // without it; anything else stops the run.
    const bool givenUp = failure && IsShortOfResources(failure);
    std::lock_guard<std::mutex> lock(mutex_);
    Piece& slot = slots_[k % slots_.size()];
    slot.ready = k;
    slot.givenUp = givenUp ? k : SIZE_MAX;
    if (failure && !givenUp && !failure_) {
      failure_ = failure;
      stopping_ = true;
      more_.notify_all();
    }
    ready_.notify_one();
    return !givenUp;
  }

  void Work() {
    std::unique_ptr<PieceStreams> streams;
    try {
      streams = std::make_unique<PieceStreams>();
    } catch (...) {
      // A thread without its streams leaves its share to the others.
      const std::exception_ptr failure = std::current_exception();
      if (IsShortOfResources(failure))
        return;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_)
        failure_ = failure;
      stopping_ = true;
      more_.notify_all();
      ready_.notify_one();
      return;
    }
    for (;;) {
      size_t k = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        more_.wait(
            lock, [&] { return stopping_ || next_ == count_ || next_ < written_ + slots_.size(); });
        if (!Take(k))
          return;
      }
      // A thread whose memory ran short stops taking pieces.
      if (!Check(k, *streams))
        return;
    }
  }

  // Until piece k is ready, the calling thread checks pieces itself when it may take one. True
  // when the piece is ready in memory; false when it is to be checked straight onto the streams:
  // its check ran short of memory, or the calling thread has none to check it into and no other
  // thread has taken it.
  bool WaitFor(size_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (failure_)
        std::rethrow_exception(failure_);
      const Piece& slot = slots_[k % slots_.size()];
      if (slot.ready == k)
        return slot.givenUp != k;
      if (!mineShort_) {
        size_t mine = 0;
        if (Take(mine)) {
          lock.unlock();
          bool checked = false;
          try {
            if (!streams_)
              streams_ = std::make_unique<PieceStreams>();
            checked = Check(mine, *streams_);
          } catch (const std::bad_alloc&) {
            // The streams could not be made: the piece taken is given back as short of memory.
            std::lock_guard<std::mutex> relock(mutex_);
            slots_[mine % slots_.size()].ready = mine;
            slots_[mine % slots_.size()].givenUp = mine;
          } catch (const std::system_error&) {
            std::lock_guard<std::mutex> relock(mutex_);
            slots_[mine % slots_.size()].ready = mine;
            slots_[mine % slots_.size()].givenUp = mine;
          }
          lock.lock();
          mineShort_ = mineShort_ || !checked;
          continue;
        }
      } else if (next_ == k) {
        // Nobody has taken the piece written next: this thread checks it onto the streams.
        ++next_;
        return false;
      }
      ready_.wait(lock);
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      more_.notify_all();
    }
    for (std::thread& t : threads_)
      t.join();
    threads_.clear();
  }

  const std::vector<ZUMIDOMNode_var>& connections_;
  const CheckWork& work_;
  const size_t count_;  // pieces
  std::vector<Piece> slots_;
  std::unique_ptr<PieceStreams> streams_;  // the calling thread's
  bool mineShort_ = false;                 // the calling thread ran short of memory
  std::mutex mutex_;
  std::condition_variable more_;   // a piece may be taken, or the run stops
  std::condition_variable ready_;  // a piece is ready, or the run stops
  size_t next_ = 0;                // the next piece to take
  size_t written_ = 0;             // pieces written
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};
}  // namespace

bool ThreadsFromEnvironment(unsigned& oThreads, std::string* oWhy) {
  oThreads = 0;
  const char* text = std::getenv("KELFEA_THREADS");
  if (text == nullptr || *text == '\0')
    return true;
  unsigned value = 0;
  const char* end = text + std::strlen(text);
  const std::from_chars_result r = std::from_chars(text, end, value);
  if (r.ec != std::errc() || r.ptr != end || value == 0 || value > kMostCheckThreads) {
    if (oWhy != nullptr)
      *oWhy = std::string("KELFEA_THREADS=") + text + ": not a number of threads from 1 to " +
              std::to_string(kMostCheckThreads);
    return false;
  }
  oThreads = value;
  return true;
}

unsigned CheckThreads(size_t iCount, unsigned iRequested) {
  const size_t pieces = std::max<size_t>((iCount + kPiece - 1) / kPiece, 1);
  if (iRequested != 0)
    return static_cast<unsigned>(std::min<size_t>(std::min(iRequested, kMostCheckThreads), pieces));
  if (iCount < kFewestForThreads)
    return 1;
  const unsigned processors = std::max(std::thread::hardware_concurrency(), 1u);
  const size_t byWork = std::max<size_t>(iCount / kConnectionsPerThread, 1);
  return static_cast<unsigned>(
      std::min<size_t>(std::min(processors, kMostDefaultThreads), std::min(byWork, pieces)));
}

namespace {
// The threads that an address-space limit leaves room for, beside the calling one. Each thread
// takes the room of its stack and of the C library's memory pool it gets (64 MB reserved on this
// system's 64-bit processors), and what the threads hold stays out of reach of the calling
// thread, which writes the outputs and keeps the summary's lists; half of the room left beyond
// what the process holds already goes to threads, the rest stays for the work that one thread
// does too. Without a limit, no bound.
unsigned ThreadsTheAddressSpaceAllows(unsigned iThreads) {
  rlimit space{};
  if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY)
    return iThreads;
  rlimit stack{};
  size_t stackSize = size_t{8} << 20;
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
    stackSize = static_cast<size_t>(stack.rlim_cur);
  constexpr size_t kPool = size_t{64} << 20;
  size_t held = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    unsigned long pages = 0;
    if (std::fscanf(statm, "%lu", &pages) == 1)
      held = static_cast<size_t>(pages) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::fclose(statm);
  }
  const size_t limit = static_cast<size_t>(space.rlim_cur);
  const size_t room = limit > held ? (limit - held) / 2 : 0;
  const size_t others = room / (stackSize + kPool);
  return static_cast<unsigned>(std::min<size_t>(iThreads, others + 1));
}
}  // namespace

size_t CheckConnections(const std::vector<ZUMIDOMNode_var>& iConnections, unsigned iThreads,
                        std::FILE* iReport, std::FILE* iMessages, const CheckWork& iWork) {
  if (iThreads > 1)
    iThreads = ThreadsTheAddressSpaceAllows(iThreads);
  if (iThreads <= 1 || iConnections.size() <= kPiece) {
    size_t failures = 0;
    ZUMString sink;
    for (size_t i = 0; i < iConnections.size(); ++i) {
      CheckedConnection c = CheckOne(iConnections[i], i + 1, iReport, iMessages, sink, iWork);
      if (!c.reported || !c.checked)
        ++failures;
      if (iWork.inOrder)
        iWork.inOrder(c);
    }
    return failures;
  }
  SharedCheck check(iConnections, iThreads, iWork);
  return check.Write(iReport, iMessages);
}

}  // namespace kelfea_check
