// The fixture every test uses: live components and error-manager records checked around each
// test, so that a missing Release, a cycle or an unexpected report fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KELFeaDiagnostics.h"
#include "ZUMTypes.h"

class KELFeaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The reports made since SetUp (or the last ExpectReports/ClearReports).
  static const std::vector<KELFeaErrorRecord>& Reports() { return KELFeaErrorManager::Records(); }
  // Checks that exactly these reports were made, in order, then forgets them. Each expected
  // entry is "function|text" for an assertion or "function|text|code" for a failed call, code as
  // 0x%08X.
  void ExpectReports(const std::vector<std::string>& iExpected);
  void ExpectNoReports() { ExpectReports({}); }
  // The same, and every one of these reports names iFile as its source file and a line.
  void ExpectReportsFrom(const std::string& iFile, const std::vector<std::string>& iExpected);

  // Set false by a test that deliberately leaves components alive (none should).
  bool checkLive_ = true;

 private:
  int64_t liveAtStart_ = 0;
};

// The source files that the library's reports name, as the build gives them.
inline constexpr const char* kKELFeaServicesSource =
    "KELFeaScenarioServices/KELFeaSequenceServices.m/src/KELFeaSequenceStepServices.cpp";
inline constexpr const char* kKELFeaAgentSource =
    "KELFeaScenarioServices/KELFeaSequenceServices.m/src/"
    "KELFeaGeneralContactPreservedGeometryAgent.cpp";

// "0x%08X" of a code, as ExpectReports writes it.
std::string KELFeaHex(HRESULT iCode);
