// The frame every service runs in: argument checks, assertion reports, failed-call reports and
// the early return, written once so that each service reads like its algorithm.
//
// A service defines KELFEA_FUNCTION (its qualified name) at its top with KELFEA_SERVICE and then
// uses the macros below; each report carries the source file, that name and the line.
#pragma once

#include "KELFeaDiagnostics.h"
#include "ZUMTypes.h"

namespace kelfea_frame {
inline void Assertion(const char* iFile, const char* iFunction, int iLine, const char* iText) {
  KELFeaErrorManager::CreateAssertionError(iFile, iFunction, iLine, iText);
}
inline HRESULT CallFailed(const char* iFile, const char* iFunction, int iLine, const char* iCall,
                          HRESULT iCode) {
  return KELFeaErrorManager::CreateErrorOnCall(iFile, iFunction, iLine, iCall, iCode);
}
}  // namespace kelfea_frame

// Names the running service for its reports.
#define KELFEA_SERVICE(Name) static constexpr const char* kelfeaFunction = Name

// Reports iText as a failed assertion of the running service.
#define KELFEA_ASSERT_FAILED(iText) \
  kelfea_frame::Assertion(__FILE__, kelfeaFunction, __LINE__, iText)

// A required object: when null, report its name and return E_FAIL.
#define KELFEA_REQUIRE(spObject)       \
  do {                                 \
    if (!(spObject)) {                 \
      KELFEA_ASSERT_FAILED(#spObject); \
      return E_FAIL;                   \
    }                                  \
  } while (0)

// A required condition: when false, report iText and return E_FAIL.
#define KELFEA_REQUIRE_THAT(iCondition, iText) \
  do {                                         \
    if (!(iCondition)) {                       \
      KELFEA_ASSERT_FAILED(iText);             \
      return E_FAIL;                           \
    }                                          \
  } while (0)

// A tested call: hr = call; when negative, report iCallText with the code and return the code
// the error manager hands back.
#define KELFEA_CHECK_CALL(hr, call, iCallText)                                              \
  do {                                                                                      \
    (hr) = (call);                                                                          \
    if (FAILED(hr))                                                                         \
      return kelfea_frame::CallFailed(__FILE__, kelfeaFunction, __LINE__, iCallText, (hr)); \
  } while (0)

// The same, for the few calls whose failure the service turns into E_FAIL after the report.
#define KELFEA_CHECK_CALL_EFAIL(hr, call, iCallText)                                 \
  do {                                                                               \
    (hr) = (call);                                                                   \
    if (FAILED(hr)) {                                                                \
      kelfea_frame::CallFailed(__FILE__, kelfeaFunction, __LINE__, iCallText, (hr)); \
      return E_FAIL;                                                                 \
    }                                                                                \
  } while (0)

// Takes a raw reference handed out by a host service into a smart pointer of interface I and
// drops the raw reference at once, whether or not the object has I.
template <class I>
ZUMSmartPtr<I> KELFeaTakeRaw(ZUMBaseUnknown* iRaw) {
  ZUMSmartPtr<I> sp(iRaw);
  if (iRaw != nullptr)
    iRaw->Release();
  return sp;
}
