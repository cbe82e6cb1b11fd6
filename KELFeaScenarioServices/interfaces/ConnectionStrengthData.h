// The record of one pin or bolt connection: what it carries, its geometry and material, the
// factor of safety it must reach and its recorded result. Filled argument by argument or from
// the attributes of one XML element; the checker only reads it.
#pragma once

#include "KELFeaSequenceServices_export.h"
#include "ZUMIDOMNode.h"
#include "ZUMString.h"
#include "ZUMTypes.h"

class KELFEA_SERVICES_EXPORT ConnectionStrengthData {
 public:
  ConnectionStrengthData();
  ConnectionStrengthData(const ConnectionStrengthData& iOther);
  ConnectionStrengthData& operator=(const ConnectionStrengthData& iOther);
  virtual ~ConnectionStrengthData();

  // Stores each argument in the field of the same position; nothing is checked.
  void Initialize(ZUMUnicodeString iConnectName, unsigned char iIsPin, double iAxialLoad,
                  double iShearLoad, double iBendingLoad, double iPreLoad, double iNominalDiameter,
                  unsigned char iKnownTensileArea, double iTensileArea, double iThreadCount,
                  double iPinboltStrength, double iSaftyFactor, unsigned char iIsSymmetry,
                  unsigned char iIsFailed);

  // Replaces every field from the attributes of iNode, one attribute per field, named as the
  // field. A missing or unreadable attribute gives the empty name, 0 or 0.0. Always S_OK.
  HRESULT InitializeFromXML(const ZUMIDOMNode_var& iNode);

  ZUMUnicodeString connectName;
  unsigned char isPin;             // 1: a pin; 0: a threaded bolt
  double axialLoad;                // axial force
  double shearLoad;                // shear force
  double bendingLoad;              // bending moment
  double preLoad;                  // preload force
  double nominalDiameter;          // metres
  unsigned char knownTensileArea;  // 1: tensileArea is given and used as it is
  double tensileArea;              // square metres
  double threadCount;              // threads per millimetre of length
  double pinboltStrength;          // strength of the pin or bolt material
  double saftyFactor;              // factor of safety the connection must reach
  unsigned char isSymmetry;        // 1: on a symmetry plane, a bolt carries on half its area
  unsigned char isFailed;          // recorded result: 1 fails, 0 passes
};
