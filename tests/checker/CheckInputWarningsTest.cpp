// What kelfea check says about the input of a connection: attributes left to their defaults,
// texts that are no number, values that are not finite or in other units than the file's, and
// attributes that name no field, found by a scan of the document's text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "CheckerTestSupport.h"
#include "ConnectionStrengthData.h"
#include "KELFeaCheckOutputs.h"
#include "KELFeaToolRun.h"
#include "KELMpeXMLParser.h"

namespace {
using namespace checker_test;
using namespace kelfea_check;
namespace fs = std::filesystem;
using Warnings = std::vector<std::string>;

class CheckInputWarningsTest : public CheckerTest {
 protected:
  // The warnings of the one child element of iDocument, its unknown attributes from the scan.
  static Warnings Of(const std::string& iElement) {
    const std::string text = "<connections>" + iElement + "</connections>";
    ZUMIDOMNode_var root;
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(text.data(), text.size(), root), S_OK) << text;
    AttributeScan scan;
    EXPECT_TRUE(scan.Scan(text.data(), text.size()));
    EXPECT_EQ(scan.Elements(), 1u);
    const ZUMIDOMNode_var element = root.GetFirstChildElement();
    ConnectionStrengthData data;
    data.InitializeFromXML(element);
    return InputWarnings(element, data, scan.Begin(0), scan.End(0));
  }
};

// A bolt and a pin that state all they need, in the units of the file.
const std::string kBolt =
    "isPin=\"0\" axialLoad=\"16000\" shearLoad=\"7000\" bendingLoad=\"10\" preLoad=\"12000\" "
    "nominalDiameter=\"0.008\" threadCount=\"0.8\" pinboltStrength=\"640e6\" saftyFactor=\"1.5\"";
const std::string kPin =
    "isPin=\"1\" shearLoad=\"30000\" nominalDiameter=\"0.02\" tensileArea=\"3.1416e-4\" "
    "pinboltStrength=\"355e6\" saftyFactor=\"1.5\"";

TEST_F(CheckInputWarningsTest, WhatEachConnectionSays) {
  struct Case {
    const char* what;
    std::string element;
    Warnings warnings;
  };
  const Case cases[] = {
      {"a bolt that states what it needs", "<c " + kBolt + "/>", {}},
      // Loads left out are loads that are not there; the area of a bolt whose area is computed,
      // the thread of a pin and the flags that default sensibly need not be given.
      {"a pin that states what it needs", "<c " + kPin + "/>", {}},
      {"a bolt with a known area",
       "<c isPin=\"0\" axialLoad=\"1\" nominalDiameter=\"0.02\" knownTensileArea=\"1\" "
       "tensileArea=\"245e-6\" pinboltStrength=\"640e6\" preLoad=\"0\" saftyFactor=\"1.5\" "
       "isFailed=\"1\" isSymmetry=\"true\" xmlns=\"urn:x\" xml:lang=\"en\"/>",
       {}},
      {"nothing at all",
       "<c/>",
       {"isPin is missing, 0 is used",
        "axialLoad, shearLoad and bendingLoad are all missing, 0 is used",
        "nominalDiameter is missing, 0 is used", "threadCount is missing, 0 is used",
        "pinboltStrength is missing, 0 is used", "saftyFactor is missing, 0 is used"}},
      {"a pin without its area",
       "<c isPin=\"1\" shearLoad=\"1\" nominalDiameter=\"0.02\" "
       "pinboltStrength=\"355e6\" saftyFactor=\"1.5\"/>",
       {"tensileArea is missing, 0 is used"}},
      {"a bolt whose stated area would be ignored",
       "<c " + kBolt + " tensileArea=\"36.6e-6\"/>",
       {"knownTensileArea is missing, 0 is used"}},
      {"texts that are no number or flag",
       "<c " + kBolt.substr(kBolt.find("shearLoad")) +
           " isPin=\"yes\" axialLoad=\"16 kN\" tensileArea=\"\" isSymmetry=\"2\"/>",
       {"isPin=\"yes\" is no flag (0, 1, true, false), 0 is used",
        "axialLoad=\"16 kN\" is no number, 0 is used", "tensileArea=\"\" is no number, 0 is used",
        "isSymmetry=\"2\" is no flag (0, 1, true, false), 0 is used"}},
      {"not finite where the check needs it",
       "<c isPin=\"1\" axialLoad=\"nan\" shearLoad=\"-inf\" nominalDiameter=\"0.02\" "
       "tensileArea=\"1e-4\" threadCount=\"nan\" pinboltStrength=\"355e6\" saftyFactor=\"inf\"/>",
       {"axialLoad=\"nan\" is not a finite number: the connection cannot be checked",
        "shearLoad=\"-inf\" is not a finite number: the connection cannot be checked",
        "saftyFactor=\"inf\" is not a finite number: the connection cannot be checked"}},
      {"N-mm-MPa input",
       "<c isPin=\"0\" axialLoad=\"16000\" nominalDiameter=\"8\" threadCount=\"0.8\" "
       "pinboltStrength=\"640\" saftyFactor=\"1.5\" preLoad=\"0\"/>",
       {"nominalDiameter=\"8\" is over 1 m: millimetres? Lengths are in metres",
        "pinboltStrength=\"640\" is under 1e6 Pa: megapascals? Strengths are in pascals"}},
      {"the other ends of the ranges",
       "<c isPin=\"0\" axialLoad=\"1\" preLoad=\"0\" nominalDiameter=\"1\" threadCount=\"571\" "
       "pinboltStrength=\"2e10\" saftyFactor=\"1.5\"/>",
       {"threadCount=\"571\" is over 20 threads per mm: threadCount is threads per millimetre",
        "pinboltStrength=\"2e10\" is over 1e10 Pa, beyond any material: strengths are in "
        "pascals"}},
      {"a thread given as a pitch in metres, an area in mm^2",
       "<c isPin=\"0\" axialLoad=\"1\" preLoad=\"0\" nominalDiameter=\"0.008\" "
       "threadCount=\"0.00125\" pinboltStrength=\"1e6\" saftyFactor=\"1.5\"/>"
       "",
       {"threadCount=\"0.00125\" is under 0.02 threads per mm: threadCount is threads per "
        "millimetre"}},
      {"an area in mm^2",
       "<c " + kPin.substr(kPin.find("pinbolt")) +
           " isPin=\"1\" shearLoad=\"1\" nominalDiameter=\"0.02\" "
           "tensileArea=\"314.16\"/>",
       {"tensileArea=\"314.16\" is over 1 m^2: square millimetres? Areas are in square metres"}},
      // What the check does not use is not judged.
      {"a pin's thread and a computed area's stated one",
       "<c " + kPin + " threadCount=\"5000\"/><!-- -->",
       {}},
      {"names of no field",
       "<c " + kBolt.substr(0, kBolt.find(" saftyFactor")) +
           " safetyFactor=\"1.5\" SaftyFactor=\"2\" diameter=\"8\" colour=\"red &amp; &lt;\"/>",
       {"saftyFactor is missing, 0 is used",
        "unknown attribute safetyFactor=\"1.5\" is ignored; did you mean saftyFactor?",
        "unknown attribute SaftyFactor=\"2\" is ignored; did you mean saftyFactor?",
        "unknown attribute diameter=\"8\" is ignored; did you mean nominalDiameter?",
        "unknown attribute colour=\"red &amp; &lt;\" is ignored"}},
      {"a long text, and one of several lines",
       "<c " + kBolt + " note=\"" + std::string(70, 'x') + "\" axialload=\"1&#10;2\"/>",
       {"unknown attribute note=\"" + std::string(60, 'x') + "...\" is ignored",
        "unknown attribute axialload=\"1&#10;2\" is ignored; did you mean axialLoad?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Of(c.element), c.warnings);
  }
  // A decoded text is shown on one line.
  EXPECT_EQ(Of("<c " + kPin + " isFailed=\"1&#10;\"/>"),
            Warnings{"isFailed=\"1?\" is no flag (0, 1, true, false), 0 is used"});
}

TEST_F(CheckInputWarningsTest, FieldsThatNamesResemble) {
  struct Case {
    const char* name;
    const char* field;  // null: none
  };
  const Case cases[] = {
      {"safetyFactor", "saftyFactor"},
      {"AXIALLOAD", "axialLoad"},
      {"isPn", "isPin"},
      {"tensilArea", "tensileArea"},
      {"strength", "pinboltStrength"},
      {"area", "tensileArea"},
      {"Name", "connectName"},
      {"x", nullptr},
      {"colour", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* field = ResemblingField(c.name);
    EXPECT_EQ(field == nullptr ? std::string("(none)") : std::string(field),
              c.field == nullptr ? std::string("(none)") : std::string(c.field));
  }
}

// The scan follows the markup of any well-formed document: declarations, comments, sections and
// instructions hide what looks like tags, and only the document element's children count.
TEST_F(CheckInputWarningsTest, ScanFindsTheChildrenOfTheDocumentElement) {
  const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE c [ <!ENTITY e \"<x a='1'>\"> <!-- ]> <y b=\"2\"/> --> <?pi ]>?> ]>\n"
      "<c top=\"1\">\n"
      "  <!-- <a hidden=\"1\"/> -->\n"
      "  <a one = '1' isPin=\"0\" two='a\"b>c'><inner three=\"3\"/><![CDATA[<b four=\"4\"/>]]>"
      "</a>\n"
      "  <?pi <b five=\"5\"/> ?>\n"
      "  <b/>\n"
      "  <b\n six=\"6\"\n/>\n"
      "</c>\n<!-- after -->\n";
  ZUMIDOMNode_var root;
  ASSERT_EQ(KELMpeXMLParser::LoadBuffer(text.data(), text.size(), root), S_OK);
  AttributeScan scan;
  ASSERT_TRUE(scan.Scan(text.data(), text.size()));
  ASSERT_EQ(scan.Elements(), ConnectionElements(root).size());
  auto names = [&](size_t i) {
    std::vector<std::string> found;
    for (const UnknownAttribute* u = scan.Begin(i); u != scan.End(i); ++u)
      found.push_back(u->name + "=" + u->text);
    return found;
  };
  EXPECT_EQ(names(0), (std::vector<std::string>{"one=1", "two=a\"b>c"}));
  EXPECT_EQ(names(1), std::vector<std::string>{});
  EXPECT_EQ(names(2), std::vector<std::string>{"six=6"});

  // Markup that ends the text, however short, is read.
  for (const std::string end : {"<!---->", "<?p?>", "<!--x-->"}) {
    const std::string short_ = "<c><a x=\"1\"/></c>" + end;
    ASSERT_TRUE(scan.Scan(short_.data(), short_.size())) << end;
    EXPECT_EQ(scan.Elements(), 1u);
  }

  // A text that is no document is not taken for one.
  for (const std::string bad :
       {"<c><a x=\"1/></c>", "<c><a>", "<c><!-- </c>", "<c><a x></a></c>"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(scan.Scan(bad.data(), bad.size()));
    EXPECT_EQ(scan.Elements(), 0u);
  }
  EXPECT_FALSE(scan.Scan(nullptr, 0));

  // A scan that failed, or that found other connections than the reader (the file changed
  // between the two reads), is said once and not used.
  ASSERT_TRUE(scan.Scan(text.data(), text.size()));
  const std::string said =
      "kelfea check: c.xml: its text, read again, is not the document loaded (did it change?): "
      "attributes that name no field are not looked for\n";
  EXPECT_EQ(ScanMismatch(scan, true, 3, "c.xml"), std::nullopt);
  EXPECT_EQ(ScanMismatch(scan, true, 4, "c.xml"), said);
  EXPECT_EQ(ScanMismatch(scan, false, 3, "c.xml"), said);
}

// Whatever the reader loads, the scan finds the same connections in: the seed files of the
// fuzzing, and documents put together at random from every kind of markup, with attributes of no
// field whose names the scan must find, in parts and in one piece.
TEST_F(CheckInputWarningsTest, ScanAgreesWithTheReader) {
  int loaded = 0;
  auto agree = [&](const std::string& iText, const std::vector<std::vector<std::string>>* iNames) {
    ZUMIDOMNode_var root;
    if (FAILED(KELMpeXMLParser::LoadBuffer(iText.data(), iText.size(), root)))
      return;
    ++loaded;
    AttributeScan scan;
    ASSERT_TRUE(scan.Scan(iText.data(), iText.size()));
    ASSERT_EQ(scan.Elements(), ConnectionElements(root).size());
    if (iNames == nullptr)
      return;
    ASSERT_EQ(iNames->size(), scan.Elements());
    for (size_t i = 0; i < iNames->size(); ++i) {
      std::vector<std::string> found;
      for (const UnknownAttribute* u = scan.Begin(i); u != scan.End(i); ++u)
        found.push_back(u->name);
      ASSERT_EQ(found, (*iNames)[i]) << i;
    }
  };
  for (const fs::directory_entry& seed :
       fs::directory_iterator(KELFeaSourcePath("fuzz/corpus/check"))) {
    SCOPED_TRACE(seed.path().string());
    agree(KELFeaReadFile(seed.path()), nullptr);
  }

  std::mt19937 random(11);
  auto pick = [&](std::initializer_list<std::string> iChoices) {
    return std::string(iChoices.begin()[random() % iChoices.size()]);
  };
  // Markup between elements that holds what looks like tags and attributes.
  auto between = [&]() {
    return pick({"", "\n  ", "<!-- <c a=\"1\"/> -> - -->", "<?pi <c b='2'/> ?>",
                 "text &amp; > more", "<![CDATA[<c x=\"3\"/> ]] >]]>",
                 "&#60;c y=&quot;4&quot;/&#62;"});
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::vector<std::string>> names;
    std::string text = pick({"", "\xEF\xBB\xBF"}) + pick({"", "<?xml version=\"1.0\"?>\n"}) +
                       pick({"", "<!DOCTYPE r [ <!ENTITY e \"<c z='>'/>\"> <!-- ]> --> ]>\n",
                             "<!DOCTYPE r SYSTEM \"a>b.dtd\">"}) +
                       between() + "<r" + pick({"", " top=\"1\""}) + ">";
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      text += between();
      std::vector<std::string> unknown;
      std::string element = "<" + pick({"c", "connection", "a.b-c"});
      const int attributes = static_cast<int>(random() % 5);
      for (int a = 0; a < attributes; ++a) {
        const std::string name = pick({"isPin", "axialLoad", "saftyFactor", "n" + std::to_string(a),
                                       "xmlns:p", "p:n" + std::to_string(a)});
        if (element.find(" " + name + "=") != std::string::npos ||
            element.find("\n" + name + "=") != std::string::npos)
          continue;
        if (name[0] == 'n' || name[0] == 'p')
          unknown.push_back(name);
        element += pick({" ", "\n", "\t "}) + name + pick({"=", " = "}) +
                   pick({"\"1\"", "'a\"b>c'", "\"x'y&gt;\"", "\"\""});
      }
      if (random() % 3 == 0) {
        element += "><inner n9=\"1\">" + between() + "<deep/></inner>" + between() + "</" +
                   element.substr(1, element.find_first_of(" \n\t") - 1) + ">";
      } else {
        element += pick({"/>", " />"});
      }
      // The name of an element without attributes ends at its own end.
      if (element.find("></") != std::string::npos || element.find("/>") != std::string::npos)
        names.push_back(unknown);
      text += element;
    }
    text += between() + "</r>" + pick({"", "\n", "<!-- end -->", "<?end?>"});
    SCOPED_TRACE(text);
    agree(text, &names);
    // The same document, long enough to be scanned in parts.
    if (round % 50 == 0) {
      std::string large = text.substr(0, text.rfind("</r>"));
      const size_t body = large.size();
      while (large.size() < (size_t{3} << 20))
        large += "<c isPin=\"1\" n=\"2\"/><!-- <c/> -->\n";
      large += "</r>";
      ZUMIDOMNode_var root;
      if (SUCCEEDED(KELMpeXMLParser::LoadBuffer(large.data(), large.size(), root))) {
        AttributeScan scan;
        ASSERT_TRUE(scan.Scan(large.data(), large.size()));
        ASSERT_EQ(scan.Elements(), ConnectionElements(root).size()) << body;
      }
    }
  }
  // Many of the documents were ones the reader loads (text before the document element is not).
  EXPECT_GT(loaded, 100);
}

// A large document is scanned in parts side by side; a part that begins inside a comment does
// not agree with the one before, and the text is scanned again in one piece. Either way the scan
// finds what one piece finds, also with the parts read as they are scanned.
TEST_F(CheckInputWarningsTest, LargeDocumentsInPartsAsInOnePiece) {
  auto document = [](bool iCommentOverParts) {
    std::string text = "<connections>\n";
    for (int i = 0; i < 60000; ++i) {
      text += "<c isPin=\"1\" n" + std::to_string(i % 10) + "=\"" + std::to_string(i) + "\"/>\n";
      if (iCommentOverParts && i == 30000) {
        text += "<!--";
        for (int j = 0; j < 40000; ++j)
          text += "<x bogus=\"1\"/>";
        text += "-->";
      }
    }
    return text + "</connections>\n";
  };
  for (const bool comment : {false, true}) {
    SCOPED_TRACE(comment ? "a comment over several parts" : "connections only");
    const std::string text = document(comment);
    ASSERT_GT(text.size(), size_t{1} << 20);
    AttributeScan scan;
    ASSERT_TRUE(scan.Scan(text.data(), text.size()));
    ASSERT_EQ(scan.Elements(), 60000u);
    for (const size_t i : {size_t{0}, size_t{29999}, size_t{30001}, size_t{59999}}) {
      ASSERT_EQ(scan.End(i) - scan.Begin(i), 1);
      EXPECT_EQ(scan.Begin(i)->name, "n" + std::to_string(i % 10));
      EXPECT_EQ(scan.Begin(i)->text, std::to_string(i));
    }
    // Read as it is scanned, a few bytes at a time, so that markup is cut at every place.
    for (const size_t most : {size_t{7}, size_t{1} << 16}) {
      AttributeScan read;
      ASSERT_TRUE(read.Scan(text.size(), [&](size_t iAt, char* oBytes, size_t iSize) {
        const size_t n = std::min(iSize, most);
        std::memcpy(oBytes, text.data() + iAt, n);
        return n;
      }));
      ASSERT_EQ(read.Elements(), scan.Elements());
      for (const size_t i : {size_t{0}, size_t{29999}, size_t{30001}, size_t{59999}})
        EXPECT_EQ(read.Begin(i)->text, std::to_string(i));
    }
    // A text that cannot be read leaves nothing found.
    AttributeScan read;
    EXPECT_FALSE(read.Scan(text.size(), [](size_t, char*, size_t) { return size_t{0}; }));
    EXPECT_EQ(read.Elements(), 0u);
  }
}

// kelfea check, run as a program: the warnings after each block, the summary's count, the marked
// rows, and --strict, the same on one thread and on several.
class CheckWarningsCommandTest : public CheckerTest {
 protected:
  void SetUp() override {
    CheckerTest::SetUp();
    dir_ = fs::path(::testing::TempDir()) /
           ("kelfea_warn_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ::unsetenv("KELFEA_THREADS");
    fs::remove_all(dir_);
    CheckerTest::TearDown();
  }
  fs::path Write(const char* iName, const std::string& iText) {
    const fs::path path = dir_ / iName;
    std::ofstream(path, std::ios::binary) << iText;
    return path;
  }
  KELFeaToolResult Check(std::vector<std::string> iArgs, const std::string& iThreads = "1") {
    ::setenv("KELFEA_THREADS", iThreads.c_str(), 1);
    iArgs.insert(iArgs.begin(), "check");
    KELFeaToolResult r = KELFeaRunTool(iArgs, dir_);
    ::unsetenv("KELFEA_THREADS");
    return r;
  }
  fs::path dir_;
};

TEST_F(CheckWarningsCommandTest, WarningsFollowTheirBlockAndCount) {
  const std::string misspelt = "<c connectName=\"Cover bolt M8\" " +
                               kBolt.substr(0, kBolt.find(" saftyFactor")) +
                               " safetyFactor=\"1.5\"/>";
  const std::string clean = "<c connectName=\"Hinge pin\" " + kPin + "/>";
  const fs::path file = Write("c.xml", "<connections>" + clean + misspelt + "</connections>");
  const fs::path csv = dir_ / "c.csv";
  const fs::path html = dir_ / "c.html";
  const KELFeaToolResult run =
      Check({file.string(), "--csv", csv.string(), "--html", html.string()});
  EXPECT_EQ(run.status, 0);
  // The second block comes before its warnings, which come before the checker's messages (none
  // without --verbose) and the summary.
  EXPECT_EQ(run.err,
            "kelfea check: #2 Cover bolt M8: saftyFactor is missing, 0 is used\n"
            "kelfea check: #2 Cover bolt M8: unknown attribute safetyFactor=\"1.5\" is ignored; "
            "did you mean saftyFactor?\n"
            "kelfea check: 2 connections read, 2 checked: 2 reach their required factor, 0 do "
            "not\n"
            "kelfea check: 2 warnings about the input, on 1 connection\n");
  const std::string rows = KELFeaReadFile(csv);
  EXPECT_NE(rows.find(",verdict,warnings\n"), std::string::npos);
  EXPECT_NE(rows.find(",pass,\n"), std::string::npos);  // the pin: no warnings
  EXPECT_NE(rows.find(",pass,\"saftyFactor is missing, 0 is used; unknown attribute "
                      "safetyFactor=\"\"1.5\"\" is ignored; did you mean saftyFactor?\"\n"),
            std::string::npos)
      << rows;
  const std::string page = KELFeaReadFile(html);
  EXPECT_NE(page.find("<p id=\"warnings\">2 warnings about the input, on 1 connection: the rows "
                      "marked say which.</p>"),
            std::string::npos);
  EXPECT_NE(page.find("data-warnings=\"2\""), std::string::npos);
  EXPECT_NE(page.find("<td class=\"warnings\" data-v=\"2\">saftyFactor is missing, 0 is "
                      "used<br>unknown attribute safetyFactor=&quot;1.5&quot; is ignored; did you "
                      "mean saftyFactor?</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<td class=\"warnings\" data-v=\"0\"></td>"), std::string::npos);

  // --strict: any warning gives 3, as a connection below its factor does; a clean file 0.
  EXPECT_EQ(Check({file.string(), "--strict"}).status, 3);
  const fs::path cleanFile = Write("clean.xml", "<connections>" + clean + "</connections>");
  const KELFeaToolResult quiet = Check({cleanFile.string(), "--strict"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err,
            "kelfea check: 1 connection read, 1 checked: 1 reaches its required factor, 0 do "
            "not\n");
  // A connection that cannot be checked still gives 1, the worse news.
  const fs::path broken = Write("broken.xml", "<connections>" + misspelt + "<c " + kPin +
                                                  " axialLoad=\"nan\"/>" + "</connections>");
  EXPECT_EQ(Check({broken.string(), "--strict"}).status, 1);
}

TEST_F(CheckWarningsCommandTest, ManyThreadsWarnAsOne) {
  std::string text = "<connections>\n";
  for (int i = 0; i < 3000; ++i) {
    std::string c = "<c connectName=\"c" + std::to_string(i) + "\" " + kBolt;
    if (i % 7 == 0)
      c += " safetyFactr=\"2\"";
    if (i % 11 == 0)
      c = "<c connectName=\"c" + std::to_string(i) + "\" " + kPin + " axialLoad=\"5 kN\"";
    text += c + "/>\n";
  }
  const fs::path file = Write("many.xml", text + "</connections>\n");
  const KELFeaToolResult one = Check({file.string(), "--verbose"}, "1");
  const KELFeaToolResult four = Check({file.string(), "--verbose"}, "4");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(four.status, one.status);
  EXPECT_TRUE(four.out == one.out);
  EXPECT_TRUE(four.err == one.err);
  EXPECT_NE(one.err.find("kelfea check: #2997 c2996: unknown attribute safetyFactr=\"2\" is "
                         "ignored; did you mean saftyFactor?\n"),
            std::string::npos);
  EXPECT_NE(one.err.find("kelfea check: 663 warnings about the input, on 663 connections\n"),
            std::string::npos)
      << one.err.substr(one.err.size() - 300);
}
}  // namespace
