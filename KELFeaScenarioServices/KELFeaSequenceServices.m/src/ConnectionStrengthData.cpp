#include "ConnectionStrengthData.h"

#include <utility>

#include "KELMpeXMLParser.h"

// The defaults do not describe a checkable joint: with no stated area and a zero diameter, the
// checker's area calculation fails for a positive zero tolerance.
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

// Copies member by member, so a new field must be added here as well as in both constructors and
// Initialize, or assignment silently keeps the old value.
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
  // Stored as given. The check returns its own verdict separately and does not update this field,
  // while the report prints this one.
  isFailed = iIsFailed;
}

HRESULT ConnectionStrengthData::InitializeFromXML(const ZUMIDOMNode_var& iNode) {
  // One reader call per attribute, of the reader that fits the field, in the order of the fields,
  // which is the order files write them in: the reader resumes after the attribute it found last,
  // so an element costs one walk. Each value is preset to its field's default just before its
  // call, so that an attribute that is missing or cannot be read leaves the default, never what
  // an earlier element left: the reader leaves its output alone then, and its result is not
  // needed. Initialize then replaces the whole record at once.
  ZUMUnicodeString name("");
  KELMpeXMLParser::GetNodeStringAttrValue(iNode, ZUMUnicodeString("connectName"), name);
  unsigned char pin = 0;
  KELMpeXMLParser::GetNodeBooleanAttrValue(iNode, ZUMUnicodeString("isPin"), pin);
  double axial = 0.0;
  KELMpeXMLParser::GetNodeDoubleAttrValue(iNode, ZUMUnicodeString("axialLoad"), axial, "%le");
  double shear = 0.0;
  KELMpeXMLParser::GetNodeDoubleAttrValue(iNode, ZUMUnicodeString("shearLoad"), shear, "%le");
  double bending = 0.0;
  KELMpeXMLParser::GetNodeDoubleAttrValue(iNode, ZUMUnicodeString("bendingLoad"), bending, "%le");
  double pre = 0.0;
  KELMpeXMLParser::GetNodeDoubleAttrValue(iNode, ZUMUnicodeString("preLoad"), pre, "%le");
  double diameter = 0.0;
  KELMpeXMLParser::GetNodeDoubleAttrValue(iNode, ZUMUnicodeString("nominalDiameter"), diameter,
                                          "%le");
  unsigned char knownArea = 0;
  KELMpeXMLParser::GetNodeBooleanAttrValue(iNode, ZUMUnicodeString("knownTensileArea"), knownArea);
  double area = 0.0;
  KELMpeXMLParser::GetNodeDoubleAttrValue(iNode, ZUMUnicodeString("tensileArea"), area, "%le");
  double threads = 0.0;
  KELMpeXMLParser::GetNodeDoubleAttrValue(iNode, ZUMUnicodeString("threadCount"), threads, "%le");
  double strength = 0.0;
  KELMpeXMLParser::GetNodeDoubleAttrValue(iNode, ZUMUnicodeString("pinboltStrength"), strength,
                                          "%le");
  double factor = 0.0;
  KELMpeXMLParser::GetNodeDoubleAttrValue(iNode, ZUMUnicodeString("saftyFactor"), factor, "%le");
  unsigned char symmetry = 0;
  KELMpeXMLParser::GetNodeBooleanAttrValue(iNode, ZUMUnicodeString("isSymmetry"), symmetry);
  unsigned char failed = 0;
  KELMpeXMLParser::GetNodeBooleanAttrValue(iNode, ZUMUnicodeString("isFailed"), failed);
  Initialize(std::move(name), pin, axial, shear, bending, pre, diameter, knownArea, area, threads,
             strength, factor, symmetry, failed);
  return S_OK;
}
