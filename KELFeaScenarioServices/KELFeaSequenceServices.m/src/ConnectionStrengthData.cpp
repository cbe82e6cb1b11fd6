/*
 * Holds the loads, dimensions, strength and flags of one connection, and fills them from the
 * attributes of an XML element. InitializeFromXML fetches the attribute texts, converts them
 * through Flag and Number, and hands the values to Initialize, which overwrites the whole record.
 * The conversion is tolerant: a missing attribute becomes an empty name, 0 or 0.0, and no range is
 * checked here. The connection checker takes the filled record as const input for its load ratios
 * and its report.
 */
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

namespace {
// The attributes of a connection element, in the order of the fields and of the files.
constexpr const char* kAttributes[] = {
    "connectName",     "isPin",           "axialLoad",        "shearLoad",   "bendingLoad",
    "preLoad",         "nominalDiameter", "knownTensileArea", "tensileArea", "threadCount",
    "pinboltStrength", "saftyFactor",     "isSymmetry",       "isFailed"};
constexpr size_t kAttributeCount = sizeof kAttributes / sizeof kAttributes[0];

// Each value starts as the default of its field, so that an attribute that is missing or cannot
// be read leaves the default, never what an earlier attribute left. The readers' results are not
// needed for that.
unsigned char Flag(const char* iText) {
  // A missing isPin therefore means a bolt, and a missing knownTensileArea means the area is
  // calculated from diameter and thread count.
  unsigned char value = 0;
  if (iText != nullptr)
    KELMpeXMLParser::ReadBooleanText(iText, value);
  return value;
}

double Number(const char* iText) {
  double value = 0.0;
  if (iText != nullptr)
    KELMpeXMLParser::ReadDoubleText(iText, value);
  return value;
}
}  // namespace

HRESULT ConnectionStrengthData::InitializeFromXML(const ZUMIDOMNode_var& iNode) {
  // All attributes are found in one walk of the element, then converted in field order;
  // Initialize replaces the whole record at once.
  const char* texts[kAttributeCount];
  // The array has no initial values, so this call must set every slot, null marking an absent
  // attribute.
  KELMpeXMLParser::GetNodeAttrTexts(iNode, kAttributes, kAttributeCount, texts);
  // Indexes follow kAttributes: 1, 7, 12 and 13 are flags. Neighbouring doubles swapped by mistake
  // would still compile. C++ leaves argument evaluation order open, so no conversion may depend on
  // another.
  Initialize(ZUMUnicodeString(texts[0] != nullptr ? texts[0] : ""), Flag(texts[1]),
             Number(texts[2]), Number(texts[3]), Number(texts[4]), Number(texts[5]),
             Number(texts[6]), Flag(texts[7]), Number(texts[8]), Number(texts[9]),
             Number(texts[10]), Number(texts[11]), Flag(texts[12]), Flag(texts[13]));
  // Returned even for an element without attributes, so success does not show that anything was
  // read.
  return S_OK;
}
