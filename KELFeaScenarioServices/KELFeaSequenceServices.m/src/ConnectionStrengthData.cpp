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
// Each value is preset to its field's default just before the host reader is asked for it, so
// that an attribute that is missing or cannot be read leaves the default, never what an earlier
// element left: the reader leaves its output alone then, and its result is not needed.
ZUMUnicodeString Text(const ZUMIDOMNode_var& iNode, const char* iAttribute) {
  ZUMUnicodeString value("");
  const ZUMUnicodeString name(iAttribute);
  KELMpeXMLParser::GetNodeStringAttrValue(iNode, name, value);
  return value;
}

unsigned char Flag(const ZUMIDOMNode_var& iNode, const char* iAttribute) {
  unsigned char value = 0;
  const ZUMUnicodeString name(iAttribute);
  KELMpeXMLParser::GetNodeBooleanAttrValue(iNode, name, value);
  return value;
}

double Number(const ZUMIDOMNode_var& iNode, const char* iAttribute) {
  double value = 0.0;
  const ZUMUnicodeString name(iAttribute);
  KELMpeXMLParser::GetNodeDoubleAttrValue(iNode, name, value, "%le");
  return value;
}
}  // namespace

HRESULT ConnectionStrengthData::InitializeFromXML(const ZUMIDOMNode_var& iNode) {
  // One reader call per attribute, in the order of the fields, which is the order files write
  // them in: the reader resumes after the attribute it found last, so an element costs one walk.
  // The values are read one after the other (not as arguments, whose order of evaluation is
  // unspecified) and Initialize then replaces the whole record at once.
  ZUMUnicodeString name = Text(iNode, "connectName");
  const unsigned char pin = Flag(iNode, "isPin");
  const double axial = Number(iNode, "axialLoad");
  const double shear = Number(iNode, "shearLoad");
  const double bending = Number(iNode, "bendingLoad");
  const double pre = Number(iNode, "preLoad");
  const double diameter = Number(iNode, "nominalDiameter");
  const unsigned char knownArea = Flag(iNode, "knownTensileArea");
  const double area = Number(iNode, "tensileArea");
  const double threads = Number(iNode, "threadCount");
  const double strength = Number(iNode, "pinboltStrength");
  const double factor = Number(iNode, "saftyFactor");
  const unsigned char symmetry = Flag(iNode, "isSymmetry");
  const unsigned char failed = Flag(iNode, "isFailed");
  Initialize(std::move(name), pin, axial, shear, bending, pre, diameter, knownArea, area, threads,
             strength, factor, symmetry, failed);
  return S_OK;
}
