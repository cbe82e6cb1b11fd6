/*
 * Puts the library's process-wide diagnostics into a known state before each test and checks them
 * after it. SetUp clears the records and notes the live component count; TearDown compares against
 * both. The Expect methods consume the records they check, so a report that no test claims fails
 * in TearDown.
 */
#include "KELFeaTestFixture.h"

#include <cstdio>

std::string KELFeaHex(HRESULT iCode) {
  // Ten characters and the terminator fit: 0x80040f0f gives "0x80040F0F".
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(iCode));
  return buf;
}

void KELFeaTest::SetUp() {
  KELFeaErrorManager::ClearRecords();
  KELFeaErrorManager::SetCallCodeMapper(nullptr);
  KELFeaErrorManager::_ErrorStatus = 0;
  KELFeaIndentedTraceManager::ClearEvents();
  KELFeaTraceManager::_Timer->SetActive(false);
  KELFeaTraceManager::_Timer->Clear();
  KELFeaTraceManager::_CallStack->SetActive(false);
  KELFeaTraceManager::_CallStack->Clear();
  KELFeaResourceMonitor::Instance()->Clear();
  liveAtStart_ = ZUMLiveComponents();
}

void KELFeaTest::TearDown() {
  // Objects held by the test body are gone by now; whatever is still alive leaked.
  if (checkLive_) {
    EXPECT_EQ(ZUMLiveComponents(), liveAtStart_) << "live components not back to their count";
  }
  // The message is built just when the check fails, so front() is not reached on an empty list.
  EXPECT_TRUE(KELFeaErrorManager::Records().empty())
      << "unexpected report: " << KELFeaErrorManager::Format(KELFeaErrorManager::Records().front());
  KELFeaErrorManager::ClearRecords();
  KELFeaErrorManager::SetCallCodeMapper(nullptr);
}

void KELFeaTest::ExpectReports(const std::vector<std::string>& iExpected) {
  std::vector<std::string> actual;
  for (const KELFeaErrorRecord& r : KELFeaErrorManager::Records()) {
    std::string s = r.function + "|" + r.text;
    if (r.kind == KELFeaErrorRecord::Kind::CallError)
      s += "|" + KELFeaHex(r.code);
    actual.push_back(s);
  }
  EXPECT_EQ(actual, iExpected);
  KELFeaErrorManager::ClearRecords();
}

void KELFeaTest::ExpectReportsFrom(const std::string& iFile,
                                   const std::vector<std::string>& iExpected) {
  // The files and lines are checked first because ExpectReports forgets the records.
  for (const KELFeaErrorRecord& r : KELFeaErrorManager::Records()) {
    EXPECT_EQ(r.file, iFile) << r.function << "|" << r.text;
    EXPECT_GT(r.line, 0) << r.function << "|" << r.text;
  }
  ExpectReports(iExpected);
}
