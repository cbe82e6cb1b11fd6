// The connection record: default state, copies, and reading it from an XML element.
#include <gtest/gtest.h>

#include <string>

#include "CheckerTestSupport.h"
#include "ConnectionStrengthData.h"
#include "KELMpeXMLParser.h"

namespace {
using checker_test::CheckerTest;

// Every field, in declaration order, as text: one comparison shows which field differs.
std::string Fields(const ConnectionStrengthData& d) {
  // The numbers go through std::to_string, which keeps six decimals, so two doubles that differ
  // only beyond the sixth compare as equal here. The flags come out as plain integers, so a flag
  // of 2 would show as 2 and not as set.
  return std::string(d.connectName.CastToCharPtr()) + "|" + std::to_string(d.isPin) + "|" +
         std::to_string(d.axialLoad) + "|" + std::to_string(d.shearLoad) + "|" +
         std::to_string(d.bendingLoad) + "|" + std::to_string(d.preLoad) + "|" +
         std::to_string(d.nominalDiameter) + "|" + std::to_string(d.knownTensileArea) + "|" +
         std::to_string(d.tensileArea) + "|" + std::to_string(d.threadCount) + "|" +
         std::to_string(d.pinboltStrength) + "|" + std::to_string(d.saftyFactor) + "|" +
         std::to_string(d.isSymmetry) + "|" + std::to_string(d.isFailed);
}

// The text opens with the bar because the default name is empty.
const char kDefaultFields[] =
    "|0|0.000000|0.000000|0.000000|0.000000|0.000000|0|0.000000|0.000000|0.000000|0.000000|0|0";

// The nine numbers all differ, so a field stored in another's place changes the text. Each is a
// half, which a double holds exactly, so the six decimals are exact too.
ConnectionStrengthData Sample() {
  ConnectionStrengthData d;
  d.Initialize("Bolt A", 1, 1.5, 2.5, 3.5, 4.5, 5.5, 1, 6.5, 7.5, 8.5, 9.5, 1, 1);
  return d;
}

const char kSampleFields[] =
    "Bolt A|1|1.500000|2.500000|3.500000|4.500000|5.500000|1|6.500000|7.500000|8.500000|9.500000|"
    "1|1";

// The text needs one wrapping element, which becomes the root; the element handed back is the
// first inside it. A failed load is reported with EXPECT because ASSERT returns without a value
// and cannot be used in a function that returns one.
ZUMIDOMNode_var FirstElement(const std::string& iText) {
  ZUMIDOMNode_var root;
  EXPECT_EQ(KELMpeXMLParser::LoadBuffer(iText.data(), iText.size(), root), S_OK);
  return root.GetFirstChildElement();
}

class ConnectionStrengthDataTest : public CheckerTest {};

TEST_F(ConnectionStrengthDataTest, DefaultState) {
  const ConnectionStrengthData d;
  EXPECT_EQ(Fields(d), kDefaultFields);
  EXPECT_TRUE(d.connectName.IsEmpty());
}

TEST_F(ConnectionStrengthDataTest, InitializeCopyAndAssignKeepEveryField) {
  const ConnectionStrengthData source = Sample();
  EXPECT_EQ(Fields(source), kSampleFields);

  const ConnectionStrengthData copy(source);
  EXPECT_EQ(Fields(copy), kSampleFields);

  ConnectionStrengthData assigned;
  // Binding the result and comparing addresses shows that assignment yields the left-hand object
  // itself.
  ConnectionStrengthData& result = (assigned = source);
  EXPECT_EQ(&result, &assigned);
  EXPECT_EQ(Fields(assigned), kSampleFields);

  // Nothing is checked or converted on the way in.
  ConnectionStrengthData odd;
  odd.Initialize("", 2, -1.0, 0.0, 0.0, 0.0, 0.0, 9, 0.0, 0.0, 0.0, -3.0, 5, 4);
  EXPECT_EQ(odd.isPin, 2);
  EXPECT_EQ(odd.knownTensileArea, 9);
  EXPECT_EQ(odd.saftyFactor, -3.0);
  EXPECT_EQ(odd.isSymmetry, 5);
  EXPECT_EQ(odd.isFailed, 4);
}

TEST_F(ConnectionStrengthDataTest, FromXMLReadsEveryAttribute) {
  // The flags are spelt "true", "TRUE" and "1", and all must read as 1. The nested child carries
  // its own connectName, which must not replace that of the element being read.
  ZUMIDOMNode_var e = FirstElement(
      "<c><connection connectName=\"Bolt A\" isPin=\"true\" axialLoad=\"1.5\" shearLoad=\"2.5\" "
      "bendingLoad=\"3.5\" preLoad=\"4.5\" nominalDiameter=\"5.5\" knownTensileArea=\"1\" "
      "tensileArea=\"6.5\" threadCount=\"7.5\" pinboltStrength=\"8.5\" saftyFactor=\"9.5\" "
      "isSymmetry=\"TRUE\" isFailed=\"1\"><child connectName=\"other\"/></connection></c>");
  ConnectionStrengthData d;
  EXPECT_EQ(d.InitializeFromXML(e), S_OK);
  EXPECT_EQ(Fields(d), kSampleFields);
}

TEST_F(ConnectionStrengthDataTest, MissingMisspeltOrMalformedAttributesFallBackToTheDefault) {
  struct Case {
    const char* element;
    const char* fields;
  };
  // A number counts only if the whole text is one: a prefix parse such as strtod would give 1 for
  // "1,5", 2 for " 2" and 16 for "0x10", where 0 is expected. Signs and exponents are accepted, so
  // "-2e1" gives -20.
  const Case cases[] = {
      {"<connection/>", kDefaultFields},
      {"<anything-at-all/>", kDefaultFields},  // the element's name is not looked at
      // The required factor is read only under its own spelling.
      {"<connection safetyFactor=\"2\" SaftyFactor=\"2\" saftyfactor=\"2\"/>", kDefaultFields},
      {"<connection isPin=\"yes\" axialLoad=\"1,5\" shearLoad=\" 2\" preLoad=\"\" "
       "nominalDiameter=\"0x10\" tensileArea=\"1e999\" isFailed=\"2\"/>",
       kDefaultFields},
      // One unreadable attribute leaves the others alone.
      {"<connection connectName=\"B\" axialLoad=\"oops\" shearLoad=\"-2e1\" saftyFactor=\"+1.5\"/>",
       "B|0|0.000000|-20.000000|0.000000|0.000000|0.000000|0|0.000000|0.000000|0.000000|1.500000|"
       "0|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    ConnectionStrengthData d = Sample();  // every field replaced, none kept from before
    // The result is S_OK even when attributes were unreadable, so a caller cannot learn from it
    // that a default was used.
    EXPECT_EQ(d.InitializeFromXML(FirstElement(std::string("<c>") + c.element + "</c>")), S_OK);
    EXPECT_EQ(Fields(d), c.fields);
  }
}

TEST_F(ConnectionStrengthDataTest, SecondElementReplacesTheFirst) {
  ZUMIDOMNode_var first = FirstElement(
      "<c><a connectName=\"A\" isPin=\"1\" axialLoad=\"10\" saftyFactor=\"2\" isFailed=\"1\"/>"
      "<b connectName=\"B\" shearLoad=\"3\"/></c>");
  ConnectionStrengthData d;
  d.InitializeFromXML(first);
  EXPECT_EQ(d.connectName, "A");
  EXPECT_EQ(d.axialLoad, 10.0);
  // The second element has no axialLoad, saftyFactor or flags, so the 10, the 2 and the ones left
  // by the first must return to zero.
  d.InitializeFromXML(first.GetNextSiblingElement());
  EXPECT_EQ(Fields(d),
            "B|0|0.000000|3.000000|0.000000|0.000000|0.000000|0|0.000000|0.000000|0.000000|"
            "0.000000|0|0");

  // A handle without a node reads as an element without attributes.
  d.InitializeFromXML(first);
  // The record was just refilled from the first element, so the defaults expected below can only
  // come from this call clearing it.
  EXPECT_EQ(d.InitializeFromXML(ZUMIDOMNode_var()), S_OK);
  EXPECT_EQ(Fields(d), kDefaultFields);
}
}  // namespace
