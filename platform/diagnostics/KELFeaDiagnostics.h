// Host diagnostics: the error manager, trace channels and the resource monitor. Each records
// what it receives so that tests and the tool can read it back.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "ZUMString.h"
#include "ZUMTypes.h"

struct KELFEA_PLATFORM_EXPORT KELFeaErrorRecord {
  enum class Kind { Assertion, CallError };
  Kind kind = Kind::Assertion;
  std::string file;
  std::string function;
  int line = 0;
  std::string text;
  HRESULT code = S_OK;  // the failing code of a call error; S_OK for an assertion
};

class KELFEA_PLATFORM_EXPORT KELFeaErrorManager {
 public:
  // A required pointer or condition did not hold.
  static void CreateAssertionError(const char* iFile, const char* iFunction, int iLine,
                                   const char* iExpression);
  // A model call failed with iCode; returns the code that the caller is to report.
  static HRESULT CreateErrorOnCall(const char* iFile, const char* iFunction, int iLine,
                                   const char* iCall, HRESULT iCode);

  // Process-wide status byte (0: no error).
  static unsigned char _ErrorStatus;

  // Records, in the order received.
  static const std::vector<KELFeaErrorRecord>& Records();
  static void ClearRecords();
  // Echo every record to stderr as one line (function, text, code).
  static void SetEcho(bool iEcho);
  // The code CreateErrorOnCall hands back for a failing code; by default the code itself.
  static void SetCallCodeMapper(std::function<HRESULT(HRESULT)> iMapper);
  // One line per record: "function: text" or "function: text (code 0x...)".
  static std::string Format(const KELFeaErrorRecord& iRecord);
};

// A trace channel. It prints only while active; every printed line is kept.
class KELFEA_PLATFORM_EXPORT ZUMTrace {
 public:
  explicit ZUMTrace(const char* iName);
  const char* Name() const { return name_.c_str(); }

  void SetActive(bool iActive) { active_ = iActive; }
  bool IsActive() const { return active_; }

  // printf-style output; nothing happens while the channel is inactive.
  void TraPrint(const char* iFormat, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  const std::vector<std::string>& Lines() const {
    return lines_;
  }
  void Clear() {
    lines_.clear();
  }
  // Also write printed text to stderr.
  void SetEcho(bool iEcho) {
    echo_ = iEcho;
  }

 private:
  std::string name_;
  bool active_ = false;
  bool echo_ = false;
  std::vector<std::string> lines_;
};

class KELFEA_PLATFORM_EXPORT KELFeaTraceManager {
 public:
  static ZUMTrace* _CallStack;
  static ZUMTrace* _Timer;
};

// One opened or closed call-stack scope, as the indented trace manager saw it.
struct KELFEA_PLATFORM_EXPORT KELFeaTraceScopeEvent {
  bool opened = true;
  std::string function;
  std::string file;
  int line = 0;
  std::string channel;
  int level = 0;
};

// A scoped trace: entry on construction, exit on destruction. Every scope is recorded; the
// channel prints an indented line only while it is active.
class KELFEA_PLATFORM_EXPORT KELFeaIndentedTraceManager {
 public:
  KELFeaIndentedTraceManager(const char* iFunction, const char* iFile, int iLine,
                             ZUMTrace*& iChannel, int iLevel);
  ~KELFeaIndentedTraceManager();
  KELFeaIndentedTraceManager(const KELFeaIndentedTraceManager&) = delete;
  KELFeaIndentedTraceManager& operator=(const KELFeaIndentedTraceManager&) = delete;

  static const std::vector<KELFeaTraceScopeEvent>& Events();
  static void ClearEvents();

 private:
  KELFeaTraceScopeEvent event_;
  ZUMTrace* channel_;
};

class KELFEA_PLATFORM_EXPORT KELFeaResourceMonitor {
 public:
  static KELFeaResourceMonitor* Instance();
  void Mark(const ZUMString& iPoint);
  const std::vector<std::string>& Marks() const { return marks_; }
  void Clear() { marks_.clear(); }

 private:
  KELFeaResourceMonitor() = default;
  std::vector<std::string> marks_;
};
