// LeakSanitizer for the tool, which imports STEP: what the geometry kernel keeps for the process
// (KELFeaCadLeakSuppressions.h). Without the sanitizer the hook is never called.
#include "KELFeaCadLeakSuppressions.h"

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return kKELFeaCadLeakSuppressions;
}

// The list of suppressions used would otherwise end every run's standard error.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
  return "print_suppressions=0";
}
