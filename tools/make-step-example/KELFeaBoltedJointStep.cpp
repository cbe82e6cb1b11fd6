/*
 * Scales the joint's dimensions into builder units, then fills one assembly with two plates, a
 * bolt and a nut. Products are shaped and their faces named in their own coordinates before
 * translations place them. Bolt and nut are single products placed at both holes, so their face
 * names serve both instances.
 */
#include "KELFeaBoltedJointStep.h"

#include <gp_Vec.hxx>

namespace {

gp_Trsf At(double iX, double iY, double iZ) {
  gp_Trsf place;
  place.SetTranslation(gp_Vec(iX, iY, iZ));
  return place;
}

}  // namespace

void KELFeaBuildBoltedJoint(KELFeaStepBuilder& iBuilder, const KELFeaBoltedJoint& iJoint,
                            double iMillimetre) {
  const double mm = iMillimetre;
  const double length = iJoint.plateLength * mm;
  const double width = iJoint.plateWidth * mm;
  const double thickness = iJoint.plateThickness * mm;
  std::vector<KELFeaHole> holes;
  for (int i = 0; i < 2; ++i) {
    holes.push_back({iJoint.holeX[i] * mm, width / 2.0, iJoint.holeDiameter[i] * mm});
  }
  // The shank passes both plates and the nut and sticks out below: 2 x 10 + 10 + 2 = 32 mm by
  // default.
  const double shankLength =
      (2.0 * iJoint.plateThickness + iJoint.nutThickness + iJoint.protrusion) * mm;

  const TDF_Label assembly = iBuilder.Assembly("Bolted joint");
  // The plates are two solids of their own, the lower one from z = 0 to the plate thickness, the
  // upper one on it.
  const char* plateNames[2] = {"Lower plate", "Upper plate"};
  for (int p = 0; p < 2; ++p) {
    const TDF_Label plate =
        iBuilder.Product(KELFeaPlate(length, width, thickness, holes), plateNames[p]);
    iBuilder.NameFaces(plate, [&](const TopoDS_Face& iFace) -> std::string {
      // The test runs in the plate's own coordinates, so the top is at z = thickness for the upper
      // plate too.
      if (KELFeaIsPlane(iFace, gp::DZ(), thickness)) {
        return "Top face";
      }
      if (KELFeaIsPlane(iFace, -gp::DZ(), 0.0)) {
        return "Bottom face";
      }
      for (int h = 0; h < 2; ++h) {
        // Holes are told apart by radius alone, 6.5 and 7.5 mm by default, and the first match
        // wins, so the diameters have to differ.
        if (KELFeaIsCylinder(iFace, holes[static_cast<size_t>(h)].diameter / 2.0)) {
          return "Bolt hole " + std::to_string(h + 1);
        }
      }
      return {};
    });
    iBuilder.Place(assembly, plate, At(0.0, 0.0, p * thickness));
  }

  const TDF_Label bolt =
      iBuilder.Product(KELFeaBolt(iJoint.shankDiameter * mm, shankLength, iJoint.headDiameter * mm,
                                  iJoint.headHeight * mm),
                       "Bolt M12");
  iBuilder.NameFaces(bolt, [&](const TopoDS_Face& iFace) -> std::string {
    if (KELFeaIsPlane(iFace, -gp::DZ(), 0.0)) {
      return "Head underside";
    }
    if (KELFeaIsCylinder(iFace, iJoint.shankDiameter * mm / 2.0)) {
      return "Shank";
    }
    return {};
  });
  const TDF_Label nut = iBuilder.Product(
      KELFeaNut(iJoint.shankDiameter * mm, iJoint.nutDiameter * mm, iJoint.nutThickness * mm),
      "Nut M12");
  iBuilder.NameFaces(nut, [&](const TopoDS_Face& iFace) -> std::string {
    if (KELFeaIsPlane(iFace, gp::DZ(), 0.0)) {
      return "Bearing face";
    }
    if (KELFeaIsCylinder(iFace, iJoint.shankDiameter * mm / 2.0)) {
      return "Bore";
    }
    return {};
  });
  for (int h = 0; h < 2; ++h) {
    const KELFeaHole& hole = holes[static_cast<size_t>(h)];
    // By default the head rests at z = 20 mm and the shank ends at -12, 2 mm below the nut, which
    // fills 0 to -10.
    iBuilder.Place(assembly, bolt, At(hole.x, hole.y, 2.0 * thickness));
    iBuilder.Place(assembly, nut, At(hole.x, hole.y, 0.0));
  }
}
