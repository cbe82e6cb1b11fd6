// The bolted joint of examples/bolted-joint.step: two plates, one on the other, each with two
// holes, and two bolts M12 with their nuts. The shank in hole 1 has a radial clearance inside
// the contact search's clearance of 1 mm, the shank in hole 2 one outside it.
#pragma once

#include <string>

#include "KELFeaStepBuilder.h"

struct KELFeaBoltedJoint {
  // Lengths in millimetres.
  double plateLength = 100.0;
  double plateWidth = 40.0;
  double plateThickness = 10.0;
  double holeX[2] = {30.0, 70.0};
  double holeDiameter[2] = {13.0, 15.0};  // radial clearance 0.5 mm and 1.5 mm
  double shankDiameter = 12.0;
  double headDiameter = 18.0;
  double headHeight = 8.0;
  double nutDiameter = 18.0;
  double nutThickness = 10.0;
  double protrusion = 2.0;  // of the shank below the nut
};

// Builds the joint into iBuilder, whose unit is iMillimetre builder units long (1 for a builder
// in millimetres, 0.001 for one in metres): the assembly "Bolted joint" of the products "Upper
// plate", "Lower plate", "Bolt M12" (twice) and "Nut M12" (twice), with the faces "Top face",
// "Bottom face", "Bolt hole 1", "Bolt hole 2" on the plates, "Head underside" and "Shank" on
// the bolt and "Bearing face" and "Bore" on the nut named.
void KELFeaBuildBoltedJoint(KELFeaStepBuilder& iBuilder, const KELFeaBoltedJoint& iJoint,
                            double iMillimetre);
