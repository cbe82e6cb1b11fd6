// A connection record read through the typed attribute readers, one call per attribute, against
// the same element read in one walk of its attributes: every field alike, in whatever order the
// element writes its attributes, whatever a handle read before, and on several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionStrengthData.h"
#include "KELFeaTestFixture.h"
#include "KELMpeXMLParser.h"

namespace {
constexpr const char* kAttributes[] = {
    "connectName",     "isPin",           "axialLoad",        "shearLoad",   "bendingLoad",
    "preLoad",         "nominalDiameter", "knownTensileArea", "tensileArea", "threadCount",
    "pinboltStrength", "saftyFactor",     "isSymmetry",       "isFailed"};
constexpr size_t kCount = sizeof kAttributes / sizeof kAttributes[0];
constexpr bool kIsFlag[kCount] = {false, true,  false, false, false, false, false,
                                  true,  false, false, false, false, true,  true};

// Every field of a record, the numbers to the bit.
std::string Fields(const ConnectionStrengthData& iData) {
  const double numbers[] = {iData.axialLoad,   iData.shearLoad,       iData.bendingLoad,
                            iData.preLoad,     iData.nominalDiameter, iData.tensileArea,
                            iData.threadCount, iData.pinboltStrength, iData.saftyFactor};
  std::string out = iData.connectName.str();
  char text[64];
  for (const int flag : {iData.isPin, iData.knownTensileArea, iData.isSymmetry, iData.isFailed}) {
    std::snprintf(text, sizeof text, "|%d", flag);
    out += text;
  }
  for (const double number : numbers) {
    std::snprintf(text, sizeof text, "|%a", number);
    out += text;
  }
  return out;
}

// The record as one walk of the element's attributes gives it, each text converted as the
// readers convert it: missing or unreadable gives the field's default.
std::string OneWalk(const ZUMIDOMNode_var& iNode) {
  const char* texts[kCount];
  KELMpeXMLParser::GetNodeAttrTexts(iNode, kAttributes, kCount, texts);
  unsigned char flags[kCount] = {};
  double numbers[kCount] = {};
  for (size_t i = 1; i < kCount; ++i) {
    if (texts[i] == nullptr)
      continue;
    if (kIsFlag[i])
      KELMpeXMLParser::ReadBooleanText(texts[i], flags[i]);
    else
      KELMpeXMLParser::ReadDoubleText(texts[i], numbers[i]);
  }
  ConnectionStrengthData data;
  data.Initialize(ZUMUnicodeString(texts[0] != nullptr ? texts[0] : ""), flags[1], numbers[2],
                  numbers[3], numbers[4], numbers[5], numbers[6], flags[7], numbers[8], numbers[9],
                  numbers[10], numbers[11], flags[12], flags[13]);
  return Fields(data);
}

std::string ThroughReaders(const ZUMIDOMNode_var& iNode) {
  ConnectionStrengthData data;
  data.Initialize("stale", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
  EXPECT_EQ(data.InitializeFromXML(iNode), S_OK);
  return Fields(data);
}

// Elements of the connection attributes in any order, some left out, some texts unreadable, and
// attributes of other names (some of them near misses) in between.
std::string MakeConnections(size_t iElements, unsigned iSeed) {
  std::mt19937 random(iSeed);
  const char* const numbers[] = {"1.5",
                                 "-2e3",
                                 "0",
                                 "+0.25",
                                 "1e-300",
                                 "6.02214076e23",
                                 "1,5",
                                 " 2",
                                 "",
                                 "0x10",
                                 "1e999",
                                 "nan",
                                 "-inf",
                                 "12.",
                                 ".5",
                                 "--1",
                                 "3.000000000000000000001"};
  const char* const flags[] = {"1", "0", "true", "FALSE", "True", "yes", "2", "", " 1", "01"};
  const char* const names[] = {"Bolt A", "", "Pin &amp; nut", "&#x42;olt", "M12 x 1.75"};
  const char* const others[] = {"note", "isPinned", "axial", "saftyfactor", "safetyFactor", "x"};
  std::string text = "<connections>\n";
  std::vector<size_t> order(kCount);
  for (size_t e = 0; e < iElements; ++e) {
    for (size_t i = 0; i < kCount; ++i)
      order[i] = i;
    // Mostly the order of the fields, as files write them; otherwise any order.
    if (random() % 3 == 0)
      std::shuffle(order.begin(), order.end(), random);
    text += "  <connection";
    size_t other = random() % std::size(others);  // each other name at most once an element
    for (const size_t i : order) {
      if (random() % 8 == 0 && other < std::size(others))
        text += std::string(" ") + others[other++] + "=\"9\"";
      if (random() % 6 == 0)
        continue;
      const char* value = i == 0       ? names[random() % std::size(names)]
                          : kIsFlag[i] ? flags[random() % std::size(flags)]
                                       : numbers[random() % std::size(numbers)];
      text += std::string(" ") + kAttributes[i] + "=\"" + value + "\"";
    }
    text += "/>\n";
  }
  return text + "</connections>\n";
}

class XMLConnectionRecordTest : public KELFeaTest {
 protected:
  std::vector<ZUMIDOMNode_var> Load(const std::string& iText) {
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(iText.data(), iText.size(), root_), S_OK);
    std::vector<ZUMIDOMNode_var> elements;
    for (ZUMIDOMNode_var n = root_.GetFirstChildElement(); !!n; n = n.GetNextSiblingElement())
      elements.push_back(n);
    return elements;
  }
  ZUMIDOMNode_var root_;
};

TEST_F(XMLConnectionRecordTest, ReadersGiveTheRecordOfOneWalk) {
  const std::vector<ZUMIDOMNode_var> elements = Load(MakeConnections(400, 17));
  ASSERT_EQ(elements.size(), 400u);
  std::mt19937 random(5);
  for (size_t e = 0; e < elements.size(); ++e) {
    SCOPED_TRACE(e);
    const std::string expected = OneWalk(elements[e]);
    // A fresh handle, the same handle once more (its cursor where the first reading left it), and
    // a copy of it after a reader call for some attribute of the element or for none.
    EXPECT_EQ(ThroughReaders(elements[e]), expected);
    EXPECT_EQ(ThroughReaders(elements[e]), expected);
    ZUMIDOMNode_var copy = elements[e];
    ZUMUnicodeString ignored;
    KELMpeXMLParser::GetNodeStringAttrValue(
        copy, random() % 4 == 0 ? "none" : kAttributes[random() % kCount], ignored);
    EXPECT_EQ(ThroughReaders(copy), expected);
  }
}

TEST_F(XMLConnectionRecordTest, ThreadsReadAlikeThroughTheirOwnHandlesAndThroughOneShared) {
  const std::vector<ZUMIDOMNode_var> elements = Load(MakeConnections(2000, 29));
  std::vector<std::string> expected;
  for (const ZUMIDOMNode_var& e : elements)
    expected.push_back(OneWalk(e));
  // Each thread reads every eighth element through the handles all threads share, and the first
  // element through one handle that every thread reads at the same time, whose cursor they all
  // move.
  constexpr size_t kThreads = 8;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<size_t> sharedMismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t e = t; e < elements.size(); e += kThreads) {
        ConnectionStrengthData data;
        data.InitializeFromXML(elements[e]);
        got[t].push_back(Fields(data));
        ConnectionStrengthData shared;
        shared.InitializeFromXML(elements[0]);
        if (Fields(shared) != expected[0])
          ++sharedMismatches[t];
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (size_t t = 0; t < kThreads; ++t) {
    EXPECT_EQ(sharedMismatches[t], 0u) << t;
    for (size_t k = 0; k < got[t].size(); ++k)
      EXPECT_EQ(got[t][k], expected[t + k * kThreads]) << t + k * kThreads;
  }
}
}  // namespace
