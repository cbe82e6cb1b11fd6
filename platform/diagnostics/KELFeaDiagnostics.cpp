/*
 * Collects error records, trace lines, scope events and resource marks in memory, where they stay
 * until cleared. Both kinds of error report turn null strings into empty ones and go through Keep
 * into one process-wide list. A traced scope adds an opening and a closing event to a second
 * shared list and prints through its channel, indented by a depth that all channels share.
 */
#include "KELFeaDiagnostics.h"

#include <cstdio>

unsigned char KELFeaErrorManager::_ErrorStatus = 0;

namespace {
struct ErrorState {
  std::vector<KELFeaErrorRecord> records;
  bool echo = false;
  std::function<HRESULT(HRESULT)> mapper;
};
// Built on first use, so errors reported during static initialisation elsewhere already find it
// constructed.
ErrorState& State() {
  static ErrorState state;
  return state;
}

void Keep(KELFeaErrorRecord record) {
  ErrorState& s = State();
  // Echoing comes first because the record is moved from below.
  if (s.echo)
    std::fprintf(stderr, "%s\n", KELFeaErrorManager::Format(record).c_str());
  s.records.push_back(std::move(record));
}

std::vector<KELFeaTraceScopeEvent>& ScopeEvents() {
  static std::vector<KELFeaTraceScopeEvent> events;
  return events;
}
int g_depth = 0;

ZUMTrace g_callStack("CallStack");
ZUMTrace g_timer("Timer");
}  // namespace

void KELFeaErrorManager::CreateAssertionError(const char* iFile, const char* iFunction, int iLine,
                                              const char* iExpression) {
  KELFeaErrorRecord r;
  r.kind = KELFeaErrorRecord::Kind::Assertion;
  r.file = iFile ? iFile : "";
  r.function = iFunction ? iFunction : "";
  r.line = iLine;
  r.text = iExpression ? iExpression : "";
  Keep(std::move(r));
}

HRESULT KELFeaErrorManager::CreateErrorOnCall(const char* iFile, const char* iFunction, int iLine,
                                              const char* iCall, HRESULT iCode) {
  KELFeaErrorRecord r;
  r.kind = KELFeaErrorRecord::Kind::CallError;
  r.file = iFile ? iFile : "";
  r.function = iFunction ? iFunction : "";
  r.line = iLine;
  r.text = iCall ? iCall : "";
  r.code = iCode;
  Keep(std::move(r));
  // The record already holds the original code; the mapper changes only what the caller gets back.
  const auto& mapper = State().mapper;
  return mapper ? mapper(iCode) : iCode;
}

const std::vector<KELFeaErrorRecord>& KELFeaErrorManager::Records() {
  return State().records;
}
void KELFeaErrorManager::ClearRecords() {
  State().records.clear();
}
void KELFeaErrorManager::SetEcho(bool iEcho) {
  State().echo = iEcho;
}
void KELFeaErrorManager::SetCallCodeMapper(std::function<HRESULT(HRESULT)> iMapper) {
  State().mapper = std::move(iMapper);
}

std::string KELFeaErrorManager::Format(const KELFeaErrorRecord& r) {
  std::string line = r.function + ": " + r.text;
  if (r.kind == KELFeaErrorRecord::Kind::CallError) {
    char code[32];
    // The cast makes a negative HRESULT print as its eight hex digits: E_INVALIDARG ends the line
    // with "(code 0x80070057)".
    std::snprintf(code, sizeof code, " (code 0x%08X)", static_cast<unsigned>(r.code));
    line += code;
  } else {
    line += " (assertion)";
  }
  return line;
}

ZUMTrace::ZUMTrace(const char* iName) : name_(iName ? iName : "") {}

void ZUMTrace::TraPrint(const char* iFormat, ...) {
  if (!active_ || iFormat == nullptr)
    return;
  va_list args;
  va_start(args, iFormat);
  va_list copy;
  // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
  // real pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, iFormat, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n));
    // The extra one is room for the terminator, which lands on the string's own: five characters
    // pass a size of 6.
    std::vsnprintf(text.data(), text.size() + 1, iFormat, args);
  }
  va_end(args);
  if (echo_)
    std::fputs(text.c_str(), stderr);
  // Empty output, or a formatting error (negative n), still adds an empty line.
  lines_.push_back(std::move(text));
}

ZUMTrace* KELFeaTraceManager::_CallStack = &g_callStack;
ZUMTrace* KELFeaTraceManager::_Timer = &g_timer;

KELFeaIndentedTraceManager::KELFeaIndentedTraceManager(const char* iFunction, const char* iFile,
                                                       int iLine, ZUMTrace*& iChannel, int iLevel)
    : channel_(iChannel) {
  event_.function = iFunction ? iFunction : "";
  event_.file = iFile ? iFile : "";
  event_.line = iLine;
  event_.channel = channel_ ? channel_->Name() : "";
  event_.level = iLevel;
  // Recorded before the channel is looked at, so a null or inactive channel loses no event.
  ScopeEvents().push_back(event_);
  if (channel_ != nullptr) {
    // The width pads an empty string: depth 3 gives six spaces.
    channel_->TraPrint("%*s> %s (%s:%d)\n", 2 * g_depth, "", event_.function.c_str(),
                       event_.file.c_str(), iLine);
  }
  ++g_depth;
}

KELFeaIndentedTraceManager::~KELFeaIndentedTraceManager() {
  // Lowered before printing, as the constructor raises it after, so both lines of a scope align.
  --g_depth;
  KELFeaTraceScopeEvent closing = event_;
  closing.opened = false;
  ScopeEvents().push_back(closing);
  if (channel_ != nullptr) {
    channel_->TraPrint("%*s< %s\n", 2 * g_depth, "", event_.function.c_str());
  }
}

const std::vector<KELFeaTraceScopeEvent>& KELFeaIndentedTraceManager::Events() {
  return ScopeEvents();
}
void KELFeaIndentedTraceManager::ClearEvents() {
  ScopeEvents().clear();
}

KELFeaResourceMonitor* KELFeaResourceMonitor::Instance() {
  static KELFeaResourceMonitor monitor;
  return &monitor;
}

void KELFeaResourceMonitor::Mark(const ZUMString& iPoint) {
  marks_.push_back(iPoint.str());
}
