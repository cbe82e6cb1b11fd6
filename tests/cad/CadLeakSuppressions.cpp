// LeakSanitizer for this test program: what the geometry kernel keeps for the process
// (KELFeaCadLeakSuppressions.h).
#include "KELFeaCadLeakSuppressions.h"

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return kKELFeaCadLeakSuppressions;
}
