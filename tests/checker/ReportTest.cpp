// The report block and the services that write it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CheckerTestSupport.h"
#include "KELFeaConnectionCheckerServices.h"
#include "KELMpeXMLParser.h"

namespace {
using namespace checker_test;
using Checker = KELFeaConnectionCheckerServices;

// Closes the value lines of a block. An empty line follows it, which the expected texts add as a
// separate "\n".
const char kSeparatorLine[] =
    "------------------------------------------------------------------------------\n";

// Starts from an empty std::string because two char arrays cannot be joined with +. The empty name
// still leaves its padding: two spaces before it and five after it, so seven blanks follow the
// colon.
const std::string kDefaultBlock = std::string() +
                                  "Connection Name     :       \n"
                                  "Is Pin              =  0     \n"
                                  "Axial Force         =  0.000000  \n"
                                  "Shear Force         =  0.000000  \n"
                                  "Bending Mom         =  0.000000  \n"
                                  "Pre Load            =  0.000000  \n"
                                  "Nominal Diameter    =  0.000000  \n"
                                  "Known Tensile Area  =  0     \n"
                                  "Tensile Area        =  0.000000  \n"
                                  "Threads Per Length  =  0.000000  \n"
                                  "Pin Bolt Strength   =  0.000000  \n"
                                  "Inputed FOS         =  0.000000  \n"
                                  "Is Symmetry         =  0     \n"
                                  "Pass Or Fail        =  0     \n"
                                  "Calculated FOS      =  0.000000  \n" +
                                  kSeparatorLine + "\n";

// A connections document and its first element.
class ReportTest : public CheckerTest {
 protected:
  // The attributes go into the text unescaped, so they must already be valid XML. Each call loads
  // a new document into root_. A failed load is noted with EXPECT because ASSERT can only leave a
  // function that returns void.
  ZUMIDOMNode_var Element(const std::string& iAttributes) {
    const std::string text = "<connections><connection " + iAttributes + "/></connections>";
    EXPECT_EQ(KELMpeXMLParser::LoadBuffer(text.data(), text.size(), root_), S_OK);
    return root_.GetFirstChildElement();
  }

  // The block DumpDummyData writes for this record and factor.
  static std::string Block(const ConnectionStrengthData& iData, double iFactor) {
    // Runs without a sink, so only the stream text is compared. The status is checked inside the
    // lambda because the return value is needed for the text.
    return Captured(
        [&](FILE* f) { EXPECT_EQ(Checker::DumpDummyData(&iData, iFactor, f, nullptr), S_OK); });
  }

  // Holds the connections element of the document loaded last; Element hands out its first child.
  ZUMIDOMNode_var root_;
};

// With no shear or bending, the expected factor follows from the axial load alone: 50 / 1e-4 is a
// stress of 5e5, and 1e6 / 5e5 gives 2.0. That is above the required 1.5. There is no isFailed
// attribute here, so a test can append one without creating a duplicate.
const char kSoundPin[] =
    "connectName=\"Pin 1\" isPin=\"1\" axialLoad=\"50\" shearLoad=\"0\" bendingLoad=\"0\" "
    "preLoad=\"30\" nominalDiameter=\"0.02\" knownTensileArea=\"0\" tensileArea=\"1e-4\" "
    "threadCount=\"0\" pinboltStrength=\"1e6\" saftyFactor=\"1.5\" isSymmetry=\"0\"";

TEST_F(ReportTest, BlockOfADefaultRecord) {
  const ConnectionStrengthData data;
  ZUMString sink;
  EXPECT_EQ(
      Captured([&](FILE* f) { EXPECT_EQ(Checker::DumpDummyData(&data, 0.0, f, &sink), S_OK); }),
      kDefaultBlock);
  // A successful dump leaves the sink alone; it is for messages, and the block goes to the stream
  // only.
  EXPECT_TRUE(sink.IsEmpty());
}

TEST_F(ReportTest, ValuesInTheirFields) {
  ConnectionStrengthData data;
  // The name carries "%d" and a two-byte UTF-8 character, so it must reach the output as plain
  // data and never as a format. The numbers probe the six decimals: 1e-7 rounds to 0.000000, while
  // 2.01e-4 keeps its digits as 0.000201. The last two arguments are the symmetry flag and the
  // recorded failure flag.
  data.Initialize("Bolt 50%d \xC3\xA9", 1, 1000.0, -2.5, 1e-7, 123456789.125, 0.016, 1, 2.01e-4,
                  0.5, 6.4e8, 1.5, 1, 1);
  // A hex escape swallows every hex digit after it, so "\xA9" must be followed by a character such
  // as the space here.
  const std::string expected = std::string() +
                               "Connection Name     :  Bolt 50%d \xC3\xA9     \n"
                               "Is Pin              =  1     \n"
                               "Axial Force         =  1000.000000  \n"
                               "Shear Force         =  -2.500000  \n"
                               "Bending Mom         =  0.000000  \n"
                               "Pre Load            =  123456789.125000  \n"
                               "Nominal Diameter    =  0.016000  \n"
                               "Known Tensile Area  =  1     \n"
                               "Tensile Area        =  0.000201  \n"
                               "Threads Per Length  =  0.500000  \n"
                               "Pin Bolt Strength   =  640000000.000000  \n"
                               "Inputed FOS         =  1.500000  \n"
                               "Is Symmetry         =  1     \n"
                               "Pass Or Fail        =  1     \n"
                               "Calculated FOS      =  1000.000000  \n" +
                               kSeparatorLine + "\n";
  // The factor is no part of the record. It is passed separately and appears only in the last
  // value line.
  EXPECT_EQ(Block(data, 1000.0), expected);
  // Blocks written one after another stay apart.
  EXPECT_EQ(Captured([&](FILE* f) {
              Checker::DumpDummyData(&data, 1000.0, f, nullptr);
              Checker::DumpDummyData(&data, 1000.0, f, nullptr);
            }),
            expected + expected);
}

// The block as the C formatted output writes it, with the formats of the report.
std::string PrintfBlock(const ConnectionStrengthData& d, double iFactor) {
  // Serves as an independent reference: the same record goes through snprintf line by line, and
  // the result must equal the dumped block. A change to a label, a width or the padding in the
  // report has to be made here too.
  std::string out;
  // snprintf returns the length it wanted to write, so appending that many characters is correct
  // only if nothing was cut off. The longest number used, -1.7976931348623157e308, needs 317
  // characters with %f and fits along with its label.
  char line[1024];
  auto add = [&](int iLength) { out.append(line, static_cast<size_t>(iLength)); };
  add(std::snprintf(line, sizeof line, "Connection Name     :  %s     \n",
                    d.connectName.CastToCharPtr()));
  add(std::snprintf(line, sizeof line, "Is Pin              =  %d     \n", d.isPin));
  // The width 8 is exactly that of "0.000000", so finite values are never padded. It shows only on
  // short texts: infinity becomes "inf" with five blanks before it.
  add(std::snprintf(line, sizeof line, "Axial Force         =  %8.6f  \n", d.axialLoad));
  add(std::snprintf(line, sizeof line, "Shear Force         =  %8.6f  \n", d.shearLoad));
  add(std::snprintf(line, sizeof line, "Bending Mom         =  %8.6f  \n", d.bendingLoad));
  add(std::snprintf(line, sizeof line, "Pre Load            =  %8.6f  \n", d.preLoad));
  add(std::snprintf(line, sizeof line, "Nominal Diameter    =  %8.6f  \n", d.nominalDiameter));
  add(std::snprintf(line, sizeof line, "Known Tensile Area  =  %d     \n", d.knownTensileArea));
  add(std::snprintf(line, sizeof line, "Tensile Area        =  %8.6f  \n", d.tensileArea));
  add(std::snprintf(line, sizeof line, "Threads Per Length  =  %8.6f  \n", d.threadCount));
  add(std::snprintf(line, sizeof line, "Pin Bolt Strength   =  %8.6f  \n", d.pinboltStrength));
  add(std::snprintf(line, sizeof line, "Inputed FOS         =  %8.6f  \n", d.saftyFactor));
  add(std::snprintf(line, sizeof line, "Is Symmetry         =  %d     \n", d.isSymmetry));
  add(std::snprintf(line, sizeof line, "Pass Or Fail        =  %d     \n", d.isFailed));
  add(std::snprintf(line, sizeof line, "Calculated FOS      =  %8.6f  \n", iFactor));
  return out + kSeparatorLine + "\n";
}

TEST_F(ReportTest, BlockIsTheFormattedOutputByteForByte) {
  // Halfway cases (1/128 at six decimals), the extremes of a double, both zeros, infinities and
  // NaNs of either sign, and values of every magnitude.
  std::vector<double> values = {
      0.0078125, -0.0078125, 2.5e-7, 0.0000005, 999999.9999995, 1e308, -1.7976931348623157e308,
      4.9e-324,  0.0,        -0.0,   INFINITY,  -INFINITY,      NAN,   -NAN,
      1e-7,      12345678.5, 0.1};
  // A fixed seed gives the same values on each run, so a mismatch can be repeated. The unsigned
  // arithmetic wraps modulo 2^64 by definition.
  uint64_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Gives exponents from -20 to 19, from values that round to zero at six decimals up to numbers
    // with many digits before the point.
    const int exponent = static_cast<int>((state >> 33) % 40) - 20;
    // The upper 53 bits fit a double exactly. Divided by 2^53 they lie in [0, 1), and the shift by
    // 0.5 yields both signs.
    const double mantissa = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    values.push_back(mantissa * std::pow(10.0, exponent));
  }
  // Each record takes a window of ten neighbouring values, nine for its fields and the tenth for
  // the factor. Moving by 3 puts most values into several different fields. With 17 fixed and 2000
  // generated values, i runs from 0 to 2007, which makes 670 records. Adding 10 on the left avoids
  // an unsigned subtraction.
  for (size_t i = 0; i + 10 <= values.size(); i += 3) {
    ConnectionStrengthData d;
    d.Initialize("n%s", static_cast<unsigned char>(i % 256), values[i], values[i + 1],
                 values[i + 2], values[i + 3], values[i + 4], 255, values[i + 5], values[i + 6],
                 values[i + 7], values[i + 8], 1, static_cast<unsigned char>(i % 2));
    // Stops at the first mismatch and prints i, the start of the window, from which the record can
    // be rebuilt.
    ASSERT_EQ(Block(d, values[i + 9]), PrintfBlock(d, values[i + 9])) << i;
  }
}

TEST_F(ReportTest, DumpWithoutRecordOrStream) {
  const ConnectionStrengthData data;
  ZUMString sink("earlier\n");
  EXPECT_EQ(
      Captured([&](FILE* f) { EXPECT_EQ(Checker::DumpDummyData(nullptr, 1.0, f, &sink), E_FAIL); }),
      "");
  EXPECT_EQ(Checker::DumpDummyData(&data, 1.0, nullptr, &sink), E_FAIL);
  // Each failed call adds its message after what the sink already held, so two failures leave the
  // message twice.
  EXPECT_EQ(sink, ("earlier\n" + kNothingToDump + kNothingToDump).c_str());
  // The sink is optional on the failure path as well.
  EXPECT_EQ(Checker::DumpDummyData(nullptr, 1.0, nullptr, nullptr), E_FAIL);
}

TEST_F(ReportTest, ConnectionFromXML) {
  ZUMIDOMNode_var e = Element(kSoundPin);
  ConnectionStrengthData data;
  // Builds the reference by hand: read the record from the element, run the check, and keep its
  // factor and its texts. The service must arrive at the same results from the element alone.
  data.InitializeFromXML(e);
  unsigned char computed = 0, failed = 0;
  double factor = 0.0;
  ZUMString checkSink;
  // ASSERT, because the comparisons below mean nothing without a valid factor.
  ASSERT_EQ(Checker::CheckFailureForFOS(&data, computed, failed, factor, &checkSink), S_OK);
  ASSERT_NEAR(factor, 2.0, 1e-12);

  // The same texts as the check, and the block of the record with the computed factor.
  ZUMString sink;
  EXPECT_EQ(Captured([&](FILE* f) { EXPECT_EQ(Checker::TestDummyData(e, f, &sink), S_OK); }),
            Block(data, factor));
  EXPECT_EQ(sink, checkSink);
  EXPECT_EQ(sink, (Repeat(kRoot1, 3) + Repeat(kRoot3, 3)).c_str());

  // This service reports 0 for success and 1 for failure, unlike the HRESULT of TestDummyData, and
  // it writes the same block.
  EXPECT_EQ(
      Captured([&](FILE* f) { EXPECT_EQ(Checker::OutputPinBoltCheckerData(e, f, nullptr), 0); }),
      Block(data, factor));
}

TEST_F(ReportTest, PassOrFailShowsTheRecordedFlag) {
  ZUMIDOMNode_var e = Element(std::string(kSoundPin) + " isFailed=\"true\"");
  // The recorded flag wins; the computed factor 2.0 is above the required 1.5.
  const std::string block = Captured([&](FILE* f) { Checker::TestDummyData(e, f, nullptr); });
  EXPECT_NE(block.find("Pass Or Fail        =  1     \n"), std::string::npos) << block;
  EXPECT_NE(block.find("Calculated FOS      =  2.000000  \n"), std::string::npos) << block;
}

TEST_F(ReportTest, FailedComputationIsWrittenAndReportedAsFailure) {
  // A bolt without threads and without a known area: its tensile stress area cannot be formed.
  ZUMIDOMNode_var e = Element(
      "connectName=\"B\" isPin=\"0\" axialLoad=\"5\" nominalDiameter=\"0.012\" threadCount=\"0\" "
      "pinboltStrength=\"1e6\" saftyFactor=\"1.5\"");
  ConnectionStrengthData data;
  data.InitializeFromXML(e);
  // When the factor cannot be computed, the block is still written, with 0.000000 as the
  // calculated factor, and only the status tells of the failure.
  const std::string expected = Block(data, 0.0);

  ZUMString sink("earlier\n");
  EXPECT_EQ(Captured([&](FILE* f) { EXPECT_EQ(Checker::TestDummyData(e, f, &sink), E_FAIL); }),
            expected);
  // TestDummyData appends to the sink, so the earlier text survives.
  EXPECT_EQ(sink, ("earlier\n" + kAreaFailure).c_str());

  EXPECT_EQ(
      Captured([&](FILE* f) { EXPECT_EQ(Checker::OutputPinBoltCheckerData(e, f, &sink), 1); }),
      expected);
  // OutputPinBoltCheckerData empties the sink first. Neither "earlier" nor the message of the call
  // before is left.
  EXPECT_EQ(sink, kAreaFailure.c_str());
}

TEST_F(ReportTest, NoStreamOrNoNode) {
  ZUMIDOMNode_var e = Element(kSoundPin);
  ZUMString sink("earlier\n");
  EXPECT_EQ(Checker::TestDummyData(e, nullptr, &sink), E_FAIL);
  EXPECT_EQ(Captured([&](FILE* f) {
              EXPECT_EQ(Checker::TestDummyData(ZUMIDOMNode_var(), f, &sink), E_FAIL);
            }),
            "");
  // Without a stream or a node the service returns before it adds any text, unlike DumpDummyData,
  // which reports that there is nothing to dump.
  EXPECT_EQ(sink, "earlier\n");

  EXPECT_EQ(Checker::OutputPinBoltCheckerData(e, nullptr, &sink), 1);
  // The sink is emptied even when the call fails for lack of a stream. It is filled again below so
  // that the case without a node shows the same.
  EXPECT_EQ(sink, "");
  sink = "earlier\n";
  EXPECT_EQ(Captured([&](FILE* f) {
              EXPECT_EQ(Checker::OutputPinBoltCheckerData(ZUMIDOMNode_var(), f, &sink), 1);
            }),
            "");
  EXPECT_EQ(sink, "");
}

TEST_F(ReportTest, ReusedSinkIsCleared) {
  ZUMIDOMNode_var e = Element(kSoundPin);
  ZUMString sink("text of an earlier connection\n");
  Captured([&](FILE* f) { EXPECT_EQ(Checker::OutputPinBoltCheckerData(e, f, &sink), 0); });
  EXPECT_EQ(sink, (Repeat(kRoot1, 3) + Repeat(kRoot3, 3)).c_str());
  // A second run with the same sink must give the texts once, not twice.
  Captured([&](FILE* f) { EXPECT_EQ(Checker::OutputPinBoltCheckerData(e, f, &sink), 0); });
  EXPECT_EQ(sink, (Repeat(kRoot1, 3) + Repeat(kRoot3, 3)).c_str());
}

TEST_F(ReportTest, WriteErrorsAreFailures) {
  ZUMIDOMNode_var e = Element(kSoundPin);
  const ConnectionStrengthData data;
  {
    // Unbuffered: the first write already fails.
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // The mode has to be set before anything else is done with the stream. On /dev/full each write
    // that reaches the device fails for lack of space.
    std::setvbuf(full, nullptr, _IONBF, 0);
    ZUMString sink;
    EXPECT_EQ(Checker::DumpDummyData(&data, 1.0, full, &sink), E_FAIL);
    EXPECT_EQ(Checker::TestDummyData(e, full, &sink), E_FAIL);
    // This call empties the sink before it writes, so the comparison below sees its texts alone
    // and not those of the calls above.
    EXPECT_EQ(Checker::OutputPinBoltCheckerData(e, full, &sink), 1);
    // The sink carries the checker's own texts only.
    EXPECT_EQ(sink, (Repeat(kRoot1, 3) + Repeat(kRoot3, 3)).c_str());
    std::fclose(full);
  }
  {
    // Buffered: the failure shows when the buffer is first written out, and the stream's error
    // flag makes every later block fail too.
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // With a null buffer the size is only a hint to the library, so the loop does not count on a
    // particular block failing. A block is over 480 bytes, and twenty of them come to more than
    // 9600.
    std::setvbuf(full, nullptr, _IOFBF, 1024);
    int firstFailure = -1;
    for (int i = 0; i < 20 && firstFailure < 0; ++i) {
      if (Checker::DumpDummyData(&data, 1.0, full, nullptr) == E_FAIL)
        firstFailure = i;
    }
    EXPECT_GE(firstFailure, 0);
    // The error flag stays set until clearerr, so these calls must fail even if their own text
    // would fit into the buffer.
    EXPECT_EQ(Checker::DumpDummyData(&data, 1.0, full, nullptr), E_FAIL);
    EXPECT_EQ(Checker::TestDummyData(e, full, nullptr), E_FAIL);
    std::clearerr(full);
    std::fclose(full);
  }
}
}  // namespace
