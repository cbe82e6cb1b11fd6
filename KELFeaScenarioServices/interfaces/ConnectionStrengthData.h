/// @file
/// The record of one pin or bolt connection.
#pragma once

#include "KELFeaSequenceServices_export.h"
#include "ZUMIDOMNode.h"
#include "ZUMString.h"
#include "ZUMTypes.h"

/// The record of one pin or bolt connection: what it carries, its geometry and material, the
/// factor of safety it must reach and its recorded result. Filled argument by argument or from
/// the attributes of one XML element; the checker only reads it. Lengths are in metres; forces,
/// the moment and the strength in any units consistent with the metre (newtons, newton-metres,
/// pascals), so that every load ratio is dimensionless.
class KELFEA_SERVICES_EXPORT ConnectionStrengthData {
 public:
  /// An empty name, every flag 0 and every number 0.0.
  ConnectionStrengthData();
  /// Copies every field.
  ConnectionStrengthData(const ConnectionStrengthData& iOther);
  /// Assigns every field. @return this record.
  ConnectionStrengthData& operator=(const ConnectionStrengthData& iOther);
  virtual ~ConnectionStrengthData();

  /// Stores each argument in the field of the same position (the fields below, in order);
  /// nothing is checked or converted.
  void Initialize(ZUMUnicodeString iConnectName, unsigned char iIsPin, double iAxialLoad,
                  double iShearLoad, double iBendingLoad, double iPreLoad, double iNominalDiameter,
                  unsigned char iKnownTensileArea, double iTensileArea, double iThreadCount,
                  double iPinboltStrength, double iSaftyFactor, unsigned char iIsSymmetry,
                  unsigned char iIsFailed);

  /// Replaces every field from the attributes of one element, one attribute per field, named as
  /// the field ("saftyFactor" included), each through the XML reader's own reader of its type
  /// (KELMpeXMLParser::GetNodeStringAttrValue, GetNodeBooleanAttrValue, GetNodeDoubleAttrValue
  /// with "%le"), so a text reads as the reader reads it: flags "0", "1", "true" or "false" in any
  /// letter case, numbers in C notation whatever the locale. A missing or unreadable attribute
  /// gives the empty name, 0 or 0.0. Child elements are not read.
  /// @param[in] iNode the element; a handle that holds no node gives the default record.
  /// @return S_OK, always.
  HRESULT InitializeFromXML(const ZUMIDOMNode_var& iNode);

  ZUMUnicodeString connectName;    ///< name of the connection, free text
  unsigned char isPin;             ///< 1: a pin; 0: a threaded bolt
  double axialLoad;                ///< axial force
  double shearLoad;                ///< shear force
  double bendingLoad;              ///< bending moment
  double preLoad;                  ///< preload force
  double nominalDiameter;          ///< nominal diameter, metres
  unsigned char knownTensileArea;  ///< 1: tensileArea is given and used as it is
  double tensileArea;              ///< tensile area, square metres
  double threadCount;              ///< threads per millimetre of length
  double pinboltStrength;          ///< strength of the pin or bolt material
  double saftyFactor;              ///< factor of safety the connection must reach
  unsigned char isSymmetry;        ///< 1: on a symmetry plane, a bolt carries on half its area
  unsigned char isFailed;          ///< recorded result: 1 fails, 0 passes
};
