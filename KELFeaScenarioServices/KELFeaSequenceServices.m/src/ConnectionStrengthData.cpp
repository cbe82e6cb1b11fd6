#include "ConnectionStrengthData.h"

#include <utility>

#include "KELMpeXMLParser.h"

ConnectionStrengthData::ConnectionStrengthData()
    : connectName(""),
      isPin(0),
      axialLoad(0.0),
      shearLoad(0.0),
      bendingLoad(0.0),
      preLoad(0.0),
      nominalDiameter(0.0),
      knownTensileArea(0),
      tensileArea(0.0),
      threadCount(0.0),
      pinboltStrength(0.0),
      saftyFactor(0.0),
      isSymmetry(0),
      isFailed(0) {}

ConnectionStrengthData::ConnectionStrengthData(const ConnectionStrengthData& iOther)
    : connectName(iOther.connectName),
      isPin(iOther.isPin),
      axialLoad(iOther.axialLoad),
      shearLoad(iOther.shearLoad),
      bendingLoad(iOther.bendingLoad),
      preLoad(iOther.preLoad),
      nominalDiameter(iOther.nominalDiameter),
      knownTensileArea(iOther.knownTensileArea),
      tensileArea(iOther.tensileArea),
      threadCount(iOther.threadCount),
      pinboltStrength(iOther.pinboltStrength),
      saftyFactor(iOther.saftyFactor),
      isSymmetry(iOther.isSymmetry),
      isFailed(iOther.isFailed) {}

ConnectionStrengthData& ConnectionStrengthData::operator=(const ConnectionStrengthData& iOther) {
  connectName = iOther.connectName;
  isPin = iOther.isPin;
  axialLoad = iOther.axialLoad;
  shearLoad = iOther.shearLoad;
  bendingLoad = iOther.bendingLoad;
  preLoad = iOther.preLoad;
  nominalDiameter = iOther.nominalDiameter;
  knownTensileArea = iOther.knownTensileArea;
  tensileArea = iOther.tensileArea;
  threadCount = iOther.threadCount;
  pinboltStrength = iOther.pinboltStrength;
  saftyFactor = iOther.saftyFactor;
  isSymmetry = iOther.isSymmetry;
  isFailed = iOther.isFailed;
  return *this;
}

ConnectionStrengthData::~ConnectionStrengthData() = default;

void ConnectionStrengthData::Initialize(ZUMUnicodeString iConnectName, unsigned char iIsPin,
                                        double iAxialLoad, double iShearLoad, double iBendingLoad,
                                        double iPreLoad, double iNominalDiameter,
                                        unsigned char iKnownTensileArea, double iTensileArea,
                                        double iThreadCount, double iPinboltStrength,
                                        double iSaftyFactor, unsigned char iIsSymmetry,
                                        unsigned char iIsFailed) {
  connectName = std::move(iConnectName);
  isPin = iIsPin;
  axialLoad = iAxialLoad;
  shearLoad = iShearLoad;
  bendingLoad = iBendingLoad;
  preLoad = iPreLoad;
  nominalDiameter = iNominalDiameter;
  knownTensileArea = iKnownTensileArea;
  tensileArea = iTensileArea;
  threadCount = iThreadCount;
  pinboltStrength = iPinboltStrength;
  saftyFactor = iSaftyFactor;
  isSymmetry = iIsSymmetry;
  isFailed = iIsFailed;
}

namespace {
// Each value is preset just before its reader runs, so that an attribute the reader cannot
// give falls back to the default of its field, never to what an earlier attribute left. The
// readers' results are not needed for that. The names are handed over as they are written, and
// asked for in the order files write them, which is the order the reader finds them fastest in.
ZUMUnicodeString ReadName(const ZUMIDOMNode_var& iNode, const char* iAttribute) {
  ZUMUnicodeString value("");
  KELMpeXMLParser::GetNodeStringAttrValue(iNode, iAttribute, value);
  return value;
}

unsigned char ReadFlag(const ZUMIDOMNode_var& iNode, const char* iAttribute) {
  unsigned char value = 0;
  KELMpeXMLParser::GetNodeBooleanAttrValue(iNode, iAttribute, value);
  return value;
}

double ReadDouble(const ZUMIDOMNode_var& iNode, const char* iAttribute) {
  double value = 0.0;
  KELMpeXMLParser::GetNodeDoubleAttrValue(iNode, iAttribute, value, "%le");
  return value;
}
}  // namespace

HRESULT ConnectionStrengthData::InitializeFromXML(const ZUMIDOMNode_var& iNode) {
  // Read in field order into locals first: Initialize replaces the whole record at once.
  ZUMUnicodeString name = ReadName(iNode, "connectName");
  const unsigned char pin = ReadFlag(iNode, "isPin");
  const double axial = ReadDouble(iNode, "axialLoad");
  const double shear = ReadDouble(iNode, "shearLoad");
  const double bending = ReadDouble(iNode, "bendingLoad");
  const double preload = ReadDouble(iNode, "preLoad");
  const double diameter = ReadDouble(iNode, "nominalDiameter");
  const unsigned char knownArea = ReadFlag(iNode, "knownTensileArea");
  const double area = ReadDouble(iNode, "tensileArea");
  const double threads = ReadDouble(iNode, "threadCount");
  const double strength = ReadDouble(iNode, "pinboltStrength");
  const double required = ReadDouble(iNode, "saftyFactor");
  const unsigned char symmetry = ReadFlag(iNode, "isSymmetry");
  const unsigned char failed = ReadFlag(iNode, "isFailed");
  Initialize(std::move(name), pin, axial, shear, bending, preload, diameter, knownArea, area,
             threads, strength, required, symmetry, failed);
  return S_OK;
}
