// Writes examples/bolted-joint.step: the bolted joint of KELFeaBoltedJointStep.h, in
// millimetres.
#include <cstdio>
#include <string>

#include "KELFeaBoltedJointStep.h"

// Exits with 2 on a wrong argument count, 1 when the file cannot be written and 0 on success. The
// factor 1.0 matches the builder's millimetres.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-bolted-joint-step OUTPUT.step\n");
    return 2;
  }
  KELFeaStepBuilder builder("MM");
  KELFeaBuildBoltedJoint(builder, KELFeaBoltedJoint(), 1.0);
  std::string error;
  if (!builder.Write(argv[1], &error)) {
    std::fprintf(stderr, "make-bolted-joint-step: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
