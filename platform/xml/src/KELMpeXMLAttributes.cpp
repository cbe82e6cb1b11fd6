// XML reader: the attribute readers, and the conversions of their texts to flags and numbers.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include "KELMpeXMLStages.h"

using namespace KELMpeXMLStages;

namespace {
bool EqualsIgnoringCase(std::string_view iText, std::string_view iWord) {
  if (iText.size() != iWord.size())
    return false;
  for (size_t i = 0; i < iText.size(); ++i) {
    char c = iText[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != iWord[i])
      return false;
  }
  return true;
}

// "%le", "%lf" or "%lg".
bool IsDoubleFormat(const char* iFormat) {
  return iFormat != nullptr && iFormat[0] == '%' && iFormat[1] == 'l' &&
         (iFormat[2] == 'e' || iFormat[2] == 'f' || iFormat[2] == 'g') && iFormat[3] == '\0';
}

bool IsDigit(char iChar) {
  return iChar >= '0' && iChar <= '9';
}

// The powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The numbers that files mostly hold: an optional sign, at most 19 significant digits whose
// value is at most 2^53, with a point and an exponent that leave a power of ten up to 1e22 to
// apply. The digits and the power are then both exact doubles, and one multiplication or
// division rounds the result once, to the nearest double, as std::from_chars does. False for any
// other text (which may still be a number), with oValue untouched.
bool ParseCommonDouble(const char* iText, double& oValue) {
  const char* p = iText;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    ++p;
  const char* const number = p;
  while (*p == '0')
    ++p;
  uint64_t digits = 0;
  const char* significant = p;
  while (IsDigit(*p))
    digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
  ptrdiff_t count = p - significant;
  ptrdiff_t scale = 0;
  bool any = p != number;
  if (*p == '.') {
    const char* const fraction = ++p;
    // Zeros between the point and the first significant digit only scale the value.
    if (digits == 0) {
      while (*p == '0')
        ++p;
    }
    significant = p;
    while (IsDigit(*p))
      digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
    count += p - significant;
    scale = fraction - p;
    any = any || p != fraction;
  }
  // Beyond 19 digits the sum above may have wrapped round; the general conversion reads them.
  if (!any || count > 19 || scale < -400)
    return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    const bool negativeExponent = *p == '-';
    if (*p == '-' || *p == '+')
      ++p;
    if (!IsDigit(*p))
      return false;
    ptrdiff_t exponent = 0;
    for (; IsDigit(*p); ++p) {
      if (exponent > 1000)
        return false;
      exponent = exponent * 10 + (*p - '0');
    }
    scale += negativeExponent ? -exponent : exponent;
  }
  if (*p != '\0' || digits > (uint64_t{1} << 53) || scale < -22 || scale > 22)
    return false;
  double value = static_cast<double>(digits);
  value = scale < 0 ? value / kExactPowersOfTen[-scale] : value * kExactPowersOfTen[scale];
  oValue = negative ? -value : value;
  return true;
}

// std::from_chars reads the C notation without looking at the locale; it only lacks the
// leading plus sign that C allows.
bool ParseDouble(const char* iText, double& oValue) {
  if (ParseCommonDouble(iText, oValue))
    return true;
  const char* first = iText;
  const char* last = first + std::strlen(iText);
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '+' || *first == '-'))
      return false;
  }
  if (first == last)
    return false;
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(first, last, value);
  if (result.ec != std::errc() || result.ptr != last)
    return false;
  oValue = value;
  return true;
}
}  // namespace

// A loaded document never has two attributes of one name on an element (the scan refuses them),
// so the first found is the one. The search starts at the attribute after the one found last
// through the same handle and goes round: an element read attribute by attribute in the order of
// its text costs one comparison per attribute, one read in any other order at most a walk of its
// list.
const char* KELMpeXMLParser::AttributeText(const ZUMIDOMNode_var& iNode, const char* iName) {
  if (iName == nullptr)
    iName = "";
  const void* const start = iNode.LastAttribute();
  const void* a = start != nullptr ? start : FirstAttribute(iNode.node_);
  bool wrapped = start == nullptr;
  for (;;) {
    if (a == nullptr) {
      if (wrapped)
        return nullptr;
      wrapped = true;
      a = FirstAttribute(iNode.node_);
      continue;
    }
    if (wrapped && a == start)
      return nullptr;
    const pugi::xml_attribute attribute = AttributeOf(a);
    if (std::strcmp(attribute.name(), iName) == 0) {
      iNode.SetLastAttribute(RecordOf(attribute.next_attribute()));
      return attribute.value();
    }
    a = RecordOf(attribute.next_attribute());
  }
}

HRESULT KELMpeXMLParser::GetNodeStringAttrValue(const ZUMIDOMNode_var& iNode, const char* iName,
                                                ZUMUnicodeString& oValue) {
  if (!iNode)
    return E_INVALIDARG;
  const char* text = AttributeText(iNode, iName);
  if (text == nullptr)
    return E_FAIL;
  oValue = text;
  return S_OK;
}

HRESULT KELMpeXMLParser::GetNodeBooleanAttrValue(const ZUMIDOMNode_var& iNode, const char* iName,
                                                 unsigned char& oValue) {
  if (!iNode)
    return E_INVALIDARG;
  const char* text = AttributeText(iNode, iName);
  if (text == nullptr)
    return E_FAIL;
  return ReadBooleanText(text, oValue);
}

HRESULT KELMpeXMLParser::GetNodeDoubleAttrValue(const ZUMIDOMNode_var& iNode, const char* iName,
                                                double& oValue, const char* iFormat) {
  if (!iNode || !IsDoubleFormat(iFormat))
    return E_INVALIDARG;
  const char* text = AttributeText(iNode, iName);
  if (text == nullptr)
    return E_FAIL;
  return ReadDoubleText(text, oValue);
}

HRESULT KELMpeXMLParser::GetNodeAttrTexts(const ZUMIDOMNode_var& iNode, const char* const* iNames,
                                          size_t iCount, const char** oTexts) {
  if (iCount != 0 && (iNames == nullptr || oTexts == nullptr))
    return E_INVALIDARG;
  for (size_t i = 0; i < iCount; ++i)
    oTexts[i] = nullptr;
  if (!iNode)
    return E_INVALIDARG;
  // The element's attributes in their order, each matched first with the name after the one
  // matched last, as a caller asks for them in the order files write them.
  size_t next = 0;
  size_t left = iCount;
  for (const void* a = FirstAttribute(iNode.node_); a != nullptr && left != 0;) {
    const pugi::xml_attribute attribute = AttributeOf(a);
    const char* const name = attribute.name();
    size_t match = iCount;
    if (next < iCount && oTexts[next] == nullptr && iNames[next] != nullptr &&
        std::strcmp(name, iNames[next]) == 0) {
      match = next;
    } else {
      for (size_t i = 0; i < iCount; ++i) {
        if (oTexts[i] == nullptr && iNames[i] != nullptr && std::strcmp(name, iNames[i]) == 0) {
          match = i;
          break;
        }
      }
    }
    if (match != iCount) {
      oTexts[match] = attribute.value();
      next = match + 1;
      --left;
    }
    a = RecordOf(attribute.next_attribute());
  }
  // A name asked for twice gets the same text both times.
  for (size_t i = 0; i < iCount && left != 0; ++i) {
    if (oTexts[i] != nullptr || iNames[i] == nullptr)
      continue;
    for (size_t j = 0; j < iCount; ++j) {
      if (oTexts[j] != nullptr && std::strcmp(iNames[i], iNames[j]) == 0) {
        oTexts[i] = oTexts[j];
        break;
      }
    }
  }
  return S_OK;
}

HRESULT KELMpeXMLParser::ReadBooleanText(const char* iText, unsigned char& oValue) {
  if (iText == nullptr)
    return E_INVALIDARG;
  const std::string_view value(iText);
  if (value == "1" || EqualsIgnoringCase(value, "true")) {
    oValue = 1;
    return S_OK;
  }
  if (value == "0" || EqualsIgnoringCase(value, "false")) {
    oValue = 0;
    return S_OK;
  }
  return E_FAIL;
}

HRESULT KELMpeXMLParser::ReadDoubleText(const char* iText, double& oValue) {
  if (iText == nullptr)
    return E_INVALIDARG;
  return ParseDouble(iText, oValue) ? S_OK : E_FAIL;
}

HRESULT KELMpeXMLParser::GetNodeStringAttrValue(const ZUMIDOMNode_var& iNode,
                                                const ZUMUnicodeString& iName,
                                                ZUMUnicodeString& oValue) {
  return GetNodeStringAttrValue(iNode, iName.CastToCharPtr(), oValue);
}

HRESULT KELMpeXMLParser::GetNodeBooleanAttrValue(const ZUMIDOMNode_var& iNode,
                                                 const ZUMUnicodeString& iName,
                                                 unsigned char& oValue) {
  return GetNodeBooleanAttrValue(iNode, iName.CastToCharPtr(), oValue);
}

HRESULT KELMpeXMLParser::GetNodeDoubleAttrValue(const ZUMIDOMNode_var& iNode,
                                                const ZUMUnicodeString& iName, double& oValue,
                                                const char* iFormat) {
  return GetNodeDoubleAttrValue(iNode, iName.CastToCharPtr(), oValue, iFormat);
}
