// XML reader: the attribute readers, and the conversions of their texts to flags and numbers.

#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "KELMpeXMLStages.h"

using namespace KELMpeXMLStages;

namespace {
// Whether the whole of iText is iWord (written in lower case) in any letter case. Compared up
// to the end of either, so that the text is read once and never measured.
bool IsWordIgnoringCase(const char* iText, const char* iWord) {
  for (; *iWord != '\0'; ++iText, ++iWord) {
    char c = *iText;
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != *iWord)
      return false;
  }
  return *iText == '\0';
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

// The attribute cursor of a handle: the attribute of its node after the one found last through
// it, null for the first.
using Cursor = std::atomic<const void*>;

// The text of the attribute of iNode named iName, or null. A loaded document never has two
// attributes of one name on an element (the scan refuses them), so the first found is the one.
// The search starts at the cursor and goes round: an element read attribute by attribute in the
// order of its text costs one comparison per attribute, one read in any other order at most a
// walk of its list. The cursor is only a hint, kept with the handle so that threads reading
// different elements share nothing; it is atomic so that threads reading through one handle do
// not race on it, and any value it holds leads to the same answer.
const char* FindText(const void* iNode, Cursor& ioCursor, const char* iName) {
  if (iName == nullptr)
    iName = "";
  const void* const start = ioCursor.load(std::memory_order_relaxed);
  const void* a = start != nullptr ? start : FirstAttribute(iNode);
  bool wrapped = start == nullptr;
  for (;;) {
    if (a == nullptr) {
      if (wrapped)
        return nullptr;
      wrapped = true;
      a = FirstAttribute(iNode);
      continue;
    }
    if (wrapped && a == start)
      return nullptr;
    const pugi::xml_attribute attribute = AttributeOf(a);
    const void* const next = RecordOf(attribute.next_attribute());
    if (std::strcmp(attribute.name(), iName) == 0) {
      ioCursor.store(next, std::memory_order_relaxed);
      return attribute.value();
    }
    a = next;
  }
}

HRESULT ReadBoolean(const char* iText, unsigned char& oValue) {
  if ((iText[0] == '1' && iText[1] == '\0') || IsWordIgnoringCase(iText, "true")) {
    oValue = 1;
    return S_OK;
  }
  if ((iText[0] == '0' && iText[1] == '\0') || IsWordIgnoringCase(iText, "false")) {
    oValue = 0;
    return S_OK;
  }
  return E_FAIL;
}

// The readers proper, for both forms of the name. The public functions only reach into the
// handle: calls between them would go through the library's exported symbols.
HRESULT ReadString(const void* iNode, Cursor& ioCursor, const char* iName,
                   ZUMUnicodeString& oValue) {
  if (iNode == nullptr)
    return E_INVALIDARG;
  const char* text = FindText(iNode, ioCursor, iName);
  if (text == nullptr)
    return E_FAIL;
  oValue = text;
  return S_OK;
}

HRESULT ReadBoolean(const void* iNode, Cursor& ioCursor, const char* iName, unsigned char& oValue) {
  if (iNode == nullptr)
    return E_INVALIDARG;
  const char* text = FindText(iNode, ioCursor, iName);
  if (text == nullptr)
    return E_FAIL;
  return ReadBoolean(text, oValue);
}

// The format only names the conversion: all three read a number in C notation alike, whatever
// the process locale.
HRESULT ReadDouble(const void* iNode, Cursor& ioCursor, const char* iName, double& oValue,
                   const char* iFormat) {
  if (iNode == nullptr || !IsDoubleFormat(iFormat))
    return E_INVALIDARG;
  const char* text = FindText(iNode, ioCursor, iName);
  if (text == nullptr)
    return E_FAIL;
  return ParseDouble(text, oValue) ? S_OK : E_FAIL;
}
}  // namespace

const char* KELMpeXMLParser::AttributeText(const ZUMIDOMNode_var& iNode, const char* iName) {
  return FindText(iNode.node_, iNode.lastAttribute_, iName);
}

HRESULT KELMpeXMLParser::GetNodeStringAttrValue(const ZUMIDOMNode_var& iNode, const char* iName,
                                                ZUMUnicodeString& oValue) {
  return ReadString(iNode.node_, iNode.lastAttribute_, iName, oValue);
}

HRESULT KELMpeXMLParser::GetNodeStringAttrValue(const ZUMIDOMNode_var& iNode,
                                                const ZUMUnicodeString& iName,
                                                ZUMUnicodeString& oValue) {
  return ReadString(iNode.node_, iNode.lastAttribute_, iName.CastToCharPtr(), oValue);
}

HRESULT KELMpeXMLParser::GetNodeBooleanAttrValue(const ZUMIDOMNode_var& iNode, const char* iName,
                                                 unsigned char& oValue) {
  return ReadBoolean(iNode.node_, iNode.lastAttribute_, iName, oValue);
}

HRESULT KELMpeXMLParser::GetNodeBooleanAttrValue(const ZUMIDOMNode_var& iNode,
                                                 const ZUMUnicodeString& iName,
                                                 unsigned char& oValue) {
  return ReadBoolean(iNode.node_, iNode.lastAttribute_, iName.CastToCharPtr(), oValue);
}

HRESULT KELMpeXMLParser::GetNodeDoubleAttrValue(const ZUMIDOMNode_var& iNode, const char* iName,
                                                double& oValue, const char* iFormat) {
  return ReadDouble(iNode.node_, iNode.lastAttribute_, iName, oValue, iFormat);
}

HRESULT KELMpeXMLParser::GetNodeDoubleAttrValue(const ZUMIDOMNode_var& iNode,
                                                const ZUMUnicodeString& iName, double& oValue,
                                                const char* iFormat) {
  return ReadDouble(iNode.node_, iNode.lastAttribute_, iName.CastToCharPtr(), oValue, iFormat);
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

HRESULT KELMpeXMLParser::ForEachNodeAttr(const ZUMIDOMNode_var& iNode, AttrVisitor iVisit,
                                         void* iContext) {
  if (!iNode || iVisit == nullptr)
    return E_INVALIDARG;
  for (const void* a = FirstAttribute(iNode.node_); a != nullptr;) {
    const pugi::xml_attribute attribute = AttributeOf(a);
    iVisit(iContext, attribute.name(), attribute.value());
    a = RecordOf(attribute.next_attribute());
  }
  return S_OK;
}

HRESULT KELMpeXMLParser::ReadBooleanText(const char* iText, unsigned char& oValue) {
  if (iText == nullptr)
    return E_INVALIDARG;
  return ReadBoolean(iText, oValue);
}

HRESULT KELMpeXMLParser::ReadDoubleText(const char* iText, double& oValue) {
  if (iText == nullptr)
    return E_INVALIDARG;
  return ParseDouble(iText, oValue) ? S_OK : E_FAIL;
}
