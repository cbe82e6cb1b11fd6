// kelfea check FILE.xml [--csv FILE] [--plot DIR]: the pin and bolt connection checker on every
// child element of a connections file, its report blocks on standard output, the checker's
// messages on standard error.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "ConnectionStrengthData.h"
#include "KELFeaConnectionCheckerServices.h"
#include "KELFeaFileOutput.h"
#include "KELFeaTool.h"
#include "KELMpeXMLParser.h"

namespace {
using Checker = KELFeaConnectionCheckerServices;

// Filled by the command line parser and read by Check. An empty csv or plotDir means that output
// was not asked for; an input of "-" means standard input.
struct Options {
  std::string input;
  std::string csv;
  std::string plotDir;
};

// The whole of standard input: "-" reads connections piped in.
bool ReadStandardInput(std::string& oText) {
  // Reads in pieces of 65536 bytes. A result of 0 from fread means either the end of the input or
  // an error, so ferror decides the return value; after an error oText still holds what arrived
  // before it.
  char chunk[1 << 16];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
    oText.append(chunk, got);
  return std::ferror(stdin) == 0;
}

// Shortest text that reads back as the same double, independent of the locale; without an
// exponent in the range where numbers of a model usually lie.
std::string Number(double iValue) {
  // Zero needs its own test, because its magnitude lies below the lower limit. 0.00002 prints as
  // 0.00002 and 1e20 as 1e+20. NaN and infinity fail the range test and take the general form,
  // which writes nan or inf. 64 characters hold either form, since the fixed one is limited to
  // magnitudes below 1e15.
  char buf[64];
  const double magnitude = std::fabs(iValue);
  const bool plain = iValue == 0.0 || (magnitude >= 1e-5 && magnitude < 1e15);
  const std::to_chars_result r =
      plain ? std::to_chars(buf, buf + sizeof buf, iValue, std::chars_format::fixed)
            : std::to_chars(buf, buf + sizeof buf, iValue);
  return std::string(buf, r.ptr);
}

// For people: a fixed number of decimals.
std::string Fixed(double iValue, int iDecimals) {
  // Values that are not finite have no decimals to fix, so Number writes them.
  if (!std::isfinite(iValue))
    return Number(iValue);
  // The largest double has 309 digits before the point. With a sign and the point that leaves room
  // for 89 decimals; if more are asked for, to_chars reports an error and Number's shortest text
  // is returned instead.
  char buf[400];
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, iValue, std::chars_format::fixed, iDecimals);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : Number(iValue);
}

// ---------------------------------------------------------------------------------------------
// What the CSV file and the plots show beyond the report block
// ---------------------------------------------------------------------------------------------

struct Ratio {
  // While this is false, value means nothing: CsvRatio leaves the field empty and PlotSvg draws no
  // points from it. That keeps a ratio that could not be computed apart from one that is really 0.
  bool known = false;
  double value = 0.0;
};

// One connection's record together with the results that CsvRow and PlotSvg print. factor and
// failed count only when computed is true; the defaults describe a connection that has not come
// through.
struct Evaluation {
  ConnectionStrengthData data;
  Ratio area;  // the effective tensile area
  Ratio axial, preload, bending, shear;
  bool computed = false;  // the check came through
  double factor = 0.0;
  unsigned char failed = 1;
};

// Reads the record from the node, settles the effective area, derives the load ratios from it and
// runs the factor of safety check last. Each step that fails leaves its own known or computed flag
// false, and the rest still runs as far as it can.
Evaluation Evaluate(const ZUMIDOMNode_var& iNode) {
  Evaluation e;
  e.data.InitializeFromXML(iNode);
  const ConnectionStrengthData& d = e.data;
  // The area on which the checker works: a bolt without a stated area gets its tensile stress
  // area, a bolt on a symmetry plane half of it; a pin always its stated area, whole.
  if (d.isPin == 0 && d.knownTensileArea == 0) {
    // The result goes straight into area.value, so the halving below must wait until the call is
    // known to have succeeded.
    e.area.known = SUCCEEDED(Checker::CalculateTensileStressArea(e.area.value, d.nominalDiameter,
                                                                 d.threadCount, nullptr));
    if (e.area.known && d.isSymmetry != 0)
      e.area.value = e.area.value * 0.5;
  } else {
    // The stated area counts as known even when it is 0; whether a ratio can be made from it is
    // left to the calls below. A bolt with a stated area of 0.0002 on a symmetry plane gets
    // 0.0001, a pin in the same place keeps 0.0002.
    e.area = {true, d.tensileArea};
    if (d.isPin == 0 && d.isSymmetry != 0)
      e.area.value = e.area.value * 0.5;
  }
  const double s = d.pinboltStrength;
  // Bending works from the diameter and not from the area, so it is computed even when the area is
  // unknown.
  e.bending.known = SUCCEEDED(Checker::CalculateBendingLoadRatio(e.bending.value, d.bendingLoad,
                                                                 d.nominalDiameter, s, nullptr));
  // Shear, axial and preload ratios all divide the load over the effective area; without one they
  // stay unknown, and PlotSvg then notes that the load ratios are not available.
  if (e.area.known) {
    const double a = e.area.value;
    e.shear.known =
        SUCCEEDED(Checker::CalculateShearLoadRatio(e.shear.value, d.shearLoad, a, s, nullptr));
    e.axial.known = SUCCEEDED(Checker::CalculateAxialLoadRatio(e.axial.value, d.axialLoad, a, s,
                                                               d.preLoad, false, nullptr));
    // Same inputs as the axial ratio; only the flag before the last argument differs.
    e.preload.known = SUCCEEDED(Checker::CalculateAxialLoadRatio(e.preload.value, d.axialLoad, a, s,
                                                                 d.preLoad, true, nullptr));
  }
  unsigned char computed = 0;
  // Success of the call is not enough: the separate computed flag must be set as well before
  // factor and failed are used. The check gets a pointer to e.data itself, so the ratios are taken
  // before it, from the record as read.
  e.computed =
      SUCCEEDED(Checker::CheckFailureForFOS(&e.data, computed, e.failed, e.factor, nullptr)) &&
      computed != 0;
  return e;
}

// computed is tested first because failed starts as 1: a connection without a factor would
// otherwise be listed as "fail" instead of "error".
const char* Verdict(const Evaluation& iEvaluation) {
  if (!iEvaluation.computed)
    return "error";
  return iEvaluation.failed != 0 ? "fail" : "pass";
}

// ---------------------------------------------------------------------------------------------
// CSV
// ---------------------------------------------------------------------------------------------

std::string CsvField(const std::string& iText) {
  // Text without a comma, quote or line break goes out unchanged. Otherwise the field is wrapped
  // in quotes and each quote inside is doubled, so that a name like 5" bolt becomes "5"" bolt".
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

// An empty field stands for a ratio that could not be computed; a 0 would read as a connection
// without that load.
std::string CsvRatio(const Ratio& iRatio) {
  return iRatio.known ? Number(iRatio.value) : std::string();
}

// The column names must stay in the order in which CsvRow adds its fields; nothing checks one
// against the other, so a new column has to go into both at the same place.
std::string CsvHeader() {
  return "name,isPin,axialLoad,shearLoad,bendingLoad,preLoad,nominalDiameter,knownTensileArea,"
         "tensileArea,threadCount,pinboltStrength,saftyFactor,isSymmetry,isFailed,effectiveArea,"
         "axialRatio,preloadRatio,bendingRatio,shearRatio,factorOfSafety,verdict\n";
}

std::string CsvRow(const Evaluation& e) {
  const ConnectionStrengthData& d = e.data;
  std::string row = CsvField(d.connectName.str());
  // Puts the comma before the field, so the name, which is already in the row, needs none and the
  // row has no trailing comma. It does no quoting: what is passed in are numbers, empty strings
  // and the fixed words of Verdict.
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
  // This is the field of the record; the result in e.failed reaches the row through Verdict.
  add(std::to_string(d.isFailed));
  add(CsvRatio(e.area));
  add(CsvRatio(e.axial));
  add(CsvRatio(e.preload));
  add(CsvRatio(e.bending));
  add(CsvRatio(e.shear));
  // Left empty when the check did not come through, since factor then holds no result.
  add(e.computed ? Number(e.factor) : std::string());
  add(Verdict(e));
  row += '\n';
  return row;
}

// ---------------------------------------------------------------------------------------------
// Interaction diagram
// ---------------------------------------------------------------------------------------------

std::string XmlEscaped(const std::string& iText) {
  // Works character by character on the original text, so the ampersands of the entities it adds
  // are not escaped again.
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

// A file name that stays inside the plot directory whatever the connection is called.
std::string PlotFileName(size_t iIndex, size_t iCount, const std::string& iName) {
  // The index is padded to at least three digits, or to as many as the count has, so that names
  // sort in file order: 7 of 12 gives 007, 7 of 1500 gives 0007. The index also keeps the files of
  // connections with equal names apart.
  const int width = std::max<int>(3, static_cast<int>(std::to_string(iCount).size()));
  std::string index = std::to_string(iIndex);
  // The difference is held at 0 or above before the cast, because a negative number would turn
  // into a huge size_t.
  index.insert(0, static_cast<size_t>(std::max<int>(0, width - static_cast<int>(index.size()))),
               '0');
  std::string safe;
  for (const char c : iName) {
    // Path separators, spaces and each byte of a non-ASCII character become an underscore: "A/B 1"
    // as connection 7 gives 007-A_B_1.svg. Dots may stay, because the index in front keeps the
    // result from being "." or "..".
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    safe += keep ? c : '_';
    // Limits the name's part to 60 characters, so that a long connection name does not run into
    // the file system's limit on names.
    if (safe.size() >= 60)
      break;
  }
  return safe.empty() ? index + ".svg" : index + "-" + safe + ".svg";
}

// A position in the diagram's own units, load ratios and not pixels: x is axial plus bending, y is
// shear.
struct Point {
  double x = 0.0;
  double y = 0.0;
};

// Builds the SVG text in three stages: the points and the range of the axes that shows them, then
// frame, axes and limit curve, then the points, legend and notes. Later elements are painted over
// earlier ones.
std::string PlotSvg(const Evaluation& e) {
  // Beyond this the limit curve would shrink to a dot; points further out are listed instead.
  const double kReach = 10.0;
  const bool applied = e.axial.known && e.bending.known && e.shear.known;
  // Without all three ratios the point is set to the origin, but applied keeps it from being
  // drawn.
  const Point load{applied ? e.axial.value + e.bending.value : 0.0, applied ? e.shear.value : 0.0};
  const bool scaled = applied && e.computed;
  // Both coordinates grow by the same factor, so this point lies on the line from the origin
  // through the applied one. Ratios of 0.4 axial, 0.1 bending and 0 shear with a factor of 2 give
  // (0.5, 0) and (1, 0), and the latter lies on the limit curve.
  const Point limit{load.x * e.factor, load.y * e.factor};

  std::vector<std::string> notes;
  // NaN and infinity must be kept out here, since a single such point would spoil the range and
  // with it every coordinate in the drawing.
  auto fits = [&](const Point& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) <= kReach &&
           std::fabs(p.y) <= kReach;
  };
  // The starting range shows the limit curve's quadrant up to 1.2. include only widens it, with a
  // tenth to spare: a point at x = 2 moves x1 to 2.2, one at 0.5 changes nothing, one at -2 moves
  // x0 to -2.2. So the range contains 0 and is at least 1.2 wide, and the divisions in sx and sy
  // cannot be by zero.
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

  const double w = 600, h = 600, left = 70, right = 30, top = 70, bottom = 60;
  // The plot area is 500 by 470 pixels inside the margins.
  const double pw = w - left - right, ph = h - top - bottom;
  auto sx = [&](double x) { return left + (x - x0) / (x1 - x0) * pw; };
  // SVG counts y downwards, so the axis is turned over: y0 lands at pixel 540, the bottom of the
  // frame, and y1 at 70, the top.
  auto sy = [&](double y) { return top + ph - (y - y0) / (y1 - y0) * ph; };
  auto num = [](double v) { return Fixed(v, 2); };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg +=
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"600\" "
      "viewBox=\"0 0 600 600\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<title>" + XmlEscaped(e.data.connectName.str()) + "</title>\n";
  svg += "<rect width=\"600\" height=\"600\" fill=\"white\"/>\n";
  // The curve is cut at the frame by this clip path. It is needed for negative shear: with y0 at
  // -2.2 the curve starts at x = 3.41, far right of an x1 of 1.2.
  svg += "<defs><clipPath id=\"plot\"><rect x=\"" + num(left) + "\" y=\"" + num(top) +
         "\" width=\"" + num(pw) + "\" height=\"" + num(ph) + "\"/></clipPath></defs>\n";
  svg += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(pw) +
         "\" height=\"" + num(ph) + "\" fill=\"none\" stroke=\"#888\"/>\n";
  // Axes through the origin.
  svg += "<line x1=\"" + num(sx(x0)) + "\" y1=\"" + num(sy(0)) + "\" x2=\"" + num(sx(x1)) +
         "\" y2=\"" + num(sy(0)) + "\" stroke=\"black\"/>\n";
  svg += "<line x1=\"" + num(sx(0)) + "\" y1=\"" + num(sy(y0)) + "\" x2=\"" + num(sx(0)) +
         "\" y2=\"" + num(sy(y1)) + "\" stroke=\"black\"/>\n";
  // Both marks lie inside the range, as x1 and y1 are at least 1.2.
  for (const double t : {0.5, 1.0}) {
    svg += "<text x=\"" + num(sx(t)) + "\" y=\"" + num(sy(0) + 16) + "\" text-anchor=\"middle\">" +
           Number(t) + "</text>\n";
    svg += "<text x=\"" + num(sx(0) - 6) + "\" y=\"" + num(sy(t) + 4) + "\" text-anchor=\"end\">" +
           Number(t) + "</text>\n";
  }
  svg += "<text x=\"" + num(left + pw / 2) + "\" y=\"" + num(h - 20) +
         "\" text-anchor=\"middle\">axial + bending ratio (Ra + Rb)</text>\n";
  svg += "<text x=\"20\" y=\"" + num(top + ph / 2) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 20 " + num(top + ph / 2) +
         ")\">shear ratio (Rs)</text>\n";

  // The limit (Ra + Rb)^2 + Rs^3 = 1: for each shear ratio up to 1, both signs of the combined
  // axial ratio.
  for (const double sign : {1.0, -1.0}) {
    // The branch with negative x lies outside the frame unless a point has pulled x0 below 0.
    if (sign < 0 && x0 >= 0.0)
      continue;
    std::string path;
    const int steps = 240;
    // The curve ends at a shear ratio of 1, where x reaches 0; above that the equation has no real
    // x.
    const double top_ = std::min(y1, 1.0);
    for (int i = 0; i <= steps; ++i) {
      const double y = y0 + (top_ - y0) * i / steps;
      // Solves the limit for x: a shear ratio of 0.5 gives the root of 0.875, about 0.935. The max
      // keeps a rounding error near y = 1 from putting a negative number under the root, which
      // would write nan into the path.
      const double x = sign * std::sqrt(std::max(0.0, 1.0 - y * y * y));
      path += (i == 0 ? "M" : " L") + num(sx(x)) + " " + num(sy(y));
    }
    svg += "<path d=\"" + path +
           "\" fill=\"none\" stroke=\"#c00\" stroke-width=\"2\" "
           "clip-path=\"url(#plot)\"/>\n";
  }
  if (applied && fits(load)) {
    if (scaled && fits(limit)) {
      svg += "<line x1=\"" + num(sx(0)) + "\" y1=\"" + num(sy(0)) + "\" x2=\"" + num(sx(limit.x)) +
             "\" y2=\"" + num(sy(limit.y)) + "\" stroke=\"#06c\" stroke-dasharray=\"4 3\"/>\n";
      svg += "<circle cx=\"" + num(sx(limit.x)) + "\" cy=\"" + num(sy(limit.y)) +
             "\" r=\"5\" fill=\"none\" stroke=\"#06c\" stroke-width=\"2\"/>\n";
    }
    // Drawn after the dashed line, so that the filled dot stays visible on top of it.
    svg += "<circle cx=\"" + num(sx(load.x)) + "\" cy=\"" + num(sy(load.y)) +
           "\" r=\"5\" fill=\"#06c\"/>\n";
  }

  // Legend.
  const std::string factor = e.computed ? Fixed(e.factor, 3) : std::string("not computed");
  svg += "<text x=\"" + num(left) + "\" y=\"24\" font-size=\"15\" font-weight=\"bold\">" +
         XmlEscaped(e.data.connectName.str()) + "</text>\n";
  svg += "<text x=\"" + num(left) + "\" y=\"44\">factor of safety " + XmlEscaped(factor) +
         ", required " + Number(e.data.saftyFactor) + ": " + Verdict(e) + "</text>\n";
  svg += "<text x=\"" + num(left + pw - 4) + "\" y=\"" + num(top + 16) +
         "\" text-anchor=\"end\" fill=\"#c00\">(Ra + Rb)&#178; + Rs&#179; = 1</text>\n";
  svg += "<text x=\"" + num(left + pw - 4) + "\" y=\"" + num(top + 32) +
         "\" text-anchor=\"end\" fill=\"#06c\">&#9679; applied loads  &#9675; scaled by the "
         "factor of safety</text>\n";
  // Starts one line of 16 pixels below the two legend lines, and each note moves down by the same
  // step.
  double noteY = top + 48;
  for (const std::string& note : notes) {
    svg += "<text x=\"" + num(left + pw - 4) + "\" y=\"" + num(noteY) + "\" text-anchor=\"end\">" +
           XmlEscaped(note) + "</text>\n";
    noteY += 16;
  }
  svg += "</svg>\n";
  return svg;
}

// ---------------------------------------------------------------------------------------------
// The command
// ---------------------------------------------------------------------------------------------

int Check(const Options& options) {
  // "-" is recognised here once; shownName is only for messages, options.input remains the path to
  // open.
  const bool fromStdin = options.input == "-";
  const std::string shownName = fromStdin ? std::string("<stdin>") : options.input;

  // Every output place is known good before anything is read or written.
  KELFeaToolPlaces places("check");
  // The input is registered first, so that the output places are checked with the input already
  // known.
  if (fromStdin)
    places.Read("/dev/stdin", "the file on standard input");
  else
    places.Read(options.input, "the connections file");
  if (!places.Write("--csv", options.csv) || !places.WriteInto("--plot", options.plotDir))
    return kKelfeaExitBadInput;

  ZUMIDOMNode_var root;
  KELMpeXMLError error;
  HRESULT hr = E_FAIL;
  if (fromStdin) {
    std::string text;
    if (!ReadStandardInput(text)) {
      std::fprintf(stderr, "kelfea check: %s: cannot read standard input\n", shownName.c_str());
      return kKelfeaExitBadInput;
    }
    hr = KELMpeXMLParser::LoadBuffer(text.data(), text.size(), root, &error);
  } else {
    hr = KELMpeXMLParser::LoadFile(options.input.c_str(), root, &error);
  }
  if (FAILED(hr)) {
    // A line above 0 means that the error has a position in the text; otherwise only the name and
    // the message are printed.
    if (error.line > 0) {
      std::fprintf(stderr, "kelfea check: %s:%d:%d: %s\n", shownName.c_str(), error.line,
                   error.column, error.message.CastToCharPtr());
    } else {
      std::fprintf(stderr, "kelfea check: %s: %s\n", shownName.c_str(),
                   error.message.CastToCharPtr());
    }
    return kKelfeaExitBadInput;
  }

  // The plots' names come from the connections; in a folder that exists already, each is
  // checked like any output, so that none of them replaces an input or the CSV file.
  const std::filesystem::path plotDir(options.plotDir);
  std::vector<std::filesystem::path> plots;
  if (!options.plotDir.empty()) {
    // The connections are counted before any name is made, because PlotFileName pads the index to
    // the width of the count.
    size_t count = 0;
    for (ZUMIDOMNode_var n = root.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement())
      ++count;
    plots.reserve(count);
    for (ZUMIDOMNode_var n = root.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement()) {
      // The record is read here for its name alone; the loop below reads the node again.
      ConnectionStrengthData data;
      data.InitializeFromXML(n);
      plots.push_back(plotDir / PlotFileName(plots.size() + 1, count, data.connectName.str()));
    }
    struct stat st;
    // When stat finds no folder there are no files in it to be replaced, and the check of each
    // name is skipped.
    if (::stat(plotDir.c_str(), &st) == 0) {
      for (const std::filesystem::path& plot : plots) {
        if (!places.Write("--plot", plot.string()))
          return kKelfeaExitBadInput;
      }
    }
  }

  // Nothing is replaced before the run's end: the CSV file goes to a file of its own beside its
  // place until it is complete.
  std::unique_ptr<KELFeaOutputFile> csv;
  std::string failure;
  // Opened before the first connection is checked, so that a CSV place that cannot be opened ends
  // the run before any report block is printed. From here on a null csv means that no CSV file was
  // asked for.
  if (!options.csv.empty()) {
    csv = std::make_unique<KELFeaOutputFile>(options.csv);
    if (!csv->Open(&failure)) {
      std::fprintf(stderr, "kelfea check: %s\n", failure.c_str());
      return kKelfeaExitBadInput;
    }
    csv->Write(CsvHeader());
  }
  if (!options.plotDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(plotDir, ec);
    // The error code is tested and not the return value, which is false also when the folder
    // exists already.
    if (ec) {
      std::fprintf(stderr, "kelfea check: cannot make the folder %s: %s\n", options.plotDir.c_str(),
                   ec.message().c_str());
      return kKelfeaExitBadInput;
    }
  }

  // Reports of large models go to files and pipes in large pieces; the messages, many and short,
  // too. A terminal keeps its line by line output.
  if (isatty(fileno(stdout)) == 0)
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
  // setvbuf must come before the first output on its stream. The messages printed further up in
  // this function all end the run, so none of them precedes this call on the way here.
  if (isatty(fileno(stderr)) == 0)
    std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);

  int status = 0;
  bool extraWritten = true;
  // Raised at the start of each round, so it counts from 1. This walk visits the same elements in
  // the same order as the one that filled plots, which makes plots[index - 1] the current
  // connection's file.
  size_t index = 0;
  ZUMString messages;
  for (ZUMIDOMNode_var node = root.GetFirstChildElement(); !!node;
       node = node.GetNextSiblingElement()) {
    ++index;
    // A connection that fails sets the exit status, but the loop goes on to the remaining ones.
    if (Checker::OutputPinBoltCheckerData(node, stdout, &messages) != 0)
      status = 1;
    // Written by length and not as a format string, since a percent sign in the messages would
    // otherwise be taken as a conversion.
    if (!messages.IsEmpty())
      std::fwrite(messages.CastToCharPtr(), 1, static_cast<size_t>(messages.Length()), stderr);
    // Evaluate reads the record and runs the check a second time, so it is left out when only the
    // report was asked for.
    if (!csv && plots.empty())
      continue;
    const Evaluation evaluation = Evaluate(node);
    if (csv)
      csv->Write(CsvRow(evaluation));
    // A diagram that cannot be written is reported and remembered in extraWritten; the other
    // connections still get their blocks, rows and diagrams.
    if (!plots.empty() &&
        !KELFeaWriteFile(plots[index - 1].string(), PlotSvg(evaluation), &failure)) {
      std::fprintf(stderr, "kelfea check: %s\n", failure.c_str());
      extraWritten = false;
    }
  }

  // Commit comes after the last row, since it is what puts the finished file in its place. A
  // failure here does not undo the report, it only changes the exit status.
  if (csv && !csv->Commit(&failure)) {
    std::fprintf(stderr, "kelfea check: %s\n", failure.c_str());
    extraWritten = false;
  }
  std::fflush(stderr);
  // A lost CSV file or diagram outranks a failed connection: kKelfeaExitBadInput is returned even
  // when status is 1.
  return extraWritten ? status : kKelfeaExitBadInput;
}

// The options must outlive this function, because they are filled and read only after it has
// returned. The returned function holds a copy of the shared pointer and so keeps them alive until
// Check runs.
KELFeaToolRun Define(CLI::App& ioCommand) {
  auto options = std::make_shared<Options>();
  KELFeaToolArgument(ioCommand, "FILE.xml", options->input,
                     "the connections file; - reads it from standard input", true);
  KELFeaToolOption(ioCommand, "--csv", options->csv, "a CSV file with a row per connection");
  KELFeaToolOption(ioCommand, "--plot", options->plotDir,
                   "a folder for an interaction diagram per connection (made when missing)");
  return [options] { return Check(*options); };
}

// Constructed at program start, before main; nothing else in this file refers to Define.
const KELFeaToolRegistration kCheck({"check", "check FILE.xml|- [--csv FILE] [--plot DIR]",
                                     "pin and bolt connection report, factor of safety per "
                                     "connection",
                                     &Define});
}  // namespace
