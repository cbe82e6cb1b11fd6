/*
 * Drives the error, trace, scope and resource recorders and reads back what each one stored. The
 * records are reached through static or shared access and compared by exact count, so entries left
 * over from an earlier test would make these checks fail.
 */
#include <gtest/gtest.h>

#include "KELFeaDiagnostics.h"
#include "KELFeaTestFixture.h"

namespace {
class DiagnosticsTest : public KELFeaTest {};

TEST_F(DiagnosticsTest, ErrorManagerKeepsReportsInOrderAndHandsBackTheCode) {
  KELFeaErrorManager::CreateAssertionError("a.cpp", "A::F", 10, "spThing");
  HRESULT hr = KELFeaErrorManager::CreateErrorOnCall("a.cpp", "A::G", 20, "sp->Do()", E_FAIL);
  EXPECT_EQ(hr, E_FAIL);
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_EQ(Reports()[0].kind, KELFeaErrorRecord::Kind::Assertion);
  EXPECT_EQ(Reports()[0].file, "a.cpp");
  EXPECT_EQ(Reports()[0].line, 10);
  EXPECT_EQ(Reports()[1].code, E_FAIL);
  // An assertion report has two fields, function and expression; a failed call adds its code in
  // hex, here E_FAIL as 0x80004005.
  ExpectReports({"A::F|spThing", "A::G|sp->Do()|0x80004005"});
}

TEST_F(DiagnosticsTest, CallCodeMapperChangesWhatTheCallerGets) {
  KELFeaErrorManager::SetCallCodeMapper([](HRESULT) { return E_INVALIDARG; });
  EXPECT_EQ(KELFeaErrorManager::CreateErrorOnCall("f", "F", 1, "call", E_FAIL), E_INVALIDARG);
  // The report keeps the E_FAIL passed in, although the caller received the mapped E_INVALIDARG.
  ExpectReports({"F|call|0x80004005"});
}

TEST_F(DiagnosticsTest, TraceChannelPrintsOnlyWhileActive) {
  ZUMTrace* timer = KELFeaTraceManager::_Timer;
  timer->TraPrint("Timer START :: %s, phase %s\n", "A", "B");
  EXPECT_TRUE(timer->Lines().empty());
  timer->SetActive(true);
  timer->TraPrint("Timer START :: %s, phase %s\n", "ContactSearch", "SearchContacts");
  // One line, not two: text printed while the channel was inactive is dropped, not held until
  // activation.
  ASSERT_EQ(timer->Lines().size(), 1u);
  EXPECT_EQ(timer->Lines()[0], "Timer START :: ContactSearch, phase SearchContacts\n");
}

TEST_F(DiagnosticsTest, IndentedScopeIsRecordedOnEveryPathOut) {
  try {
    // Declared inside the try block so that unwinding destroys it before the handler runs; its
    // destructor is what records the closing event.
    KELFeaIndentedTraceManager scope("X::Clean", "x.cpp", 5, KELFeaTraceManager::_CallStack, 2);
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  const auto& events = KELFeaIndentedTraceManager::Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].opened);
  EXPECT_EQ(events[0].function, "X::Clean");
  EXPECT_EQ(events[0].channel, "CallStack");
  EXPECT_EQ(events[0].level, 2);
  EXPECT_FALSE(events[1].opened);
}

TEST_F(DiagnosticsTest, ResourceMonitorRecordsMarks) {
  KELFeaResourceMonitor::Instance()->Mark(ZUMString("ContactSearch_SearchContacts-Start"));
  ASSERT_EQ(KELFeaResourceMonitor::Instance()->Marks().size(), 1u);
  EXPECT_EQ(KELFeaResourceMonitor::Instance()->Marks()[0], "ContactSearch_SearchContacts-Start");
}
}  // namespace
