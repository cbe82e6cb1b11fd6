// The host XML reader: loads a document from a file or a memory buffer and reads typed
// attribute values of a node. It never fetches external entities and expands no entity other
// than the five predefined ones and character references; a document type declaration is skipped
// unread. Numbers are read in C notation whatever the process locale.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

#include "KELFeaPlatform_export.h"
#include "ZUMIDOMNode.h"
#include "ZUMString.h"
#include "ZUMTypes.h"

// Why a document could not be loaded, and where.
struct KELFEA_PLATFORM_EXPORT KELMpeXMLError {
  ZUMString message;
  // 1-based position of the fault; 0 and 0 when it has no place in the text (a file that cannot
  // be opened or read). Lines break at LF, CR LF or a lone CR; columns count characters.
  int line = 0;
  int column = 0;
};

class KELFEA_PLATFORM_EXPORT KELMpeXMLParser {
 public:
  // Loads a UTF-8 document (a byte order mark is allowed). A document that is not well-formed is
  // refused: besides broken markup, a second document element or text outside the document
  // element, two attributes of one name on an element, a character reference that is unfinished
  // or names a character XML does not allow, bytes that are not UTF-8 and characters XML does
  // not allow. On success oRoot holds the document's root element and S_OK is returned.
  // Otherwise oRoot holds no node, oError (when not null) says why and where, and the result is
  // E_FAIL (E_INVALIDARG for a null path, or null data with a nonzero size).
  static HRESULT LoadFile(const char* iPath, ZUMIDOMNode_var& oRoot,
                          KELMpeXMLError* oError = nullptr);
  static HRESULT LoadBuffer(const void* iData, size_t iSize, ZUMIDOMNode_var& oRoot,
                            KELMpeXMLError* oError = nullptr);

  // For tests: the number of pieces the document of iNode was parsed in, 1 for one parse (0 for
  // a handle that holds no node). A large regular file may be parsed by LoadFile in pieces, a
  // run of the document element's children each, on several threads; the handles walk it as
  // one document. KELFEA_XML_PIECES set to a number from 1 up forces the number of pieces of
  // every file, whatever its size.
  static size_t PieceCountForTests(const ZUMIDOMNode_var& iNode);

  // Attribute readers. Each looks for the attribute named exactly iName on iNode itself. On
  // success it writes its output and returns S_OK. When the handle holds no node it returns
  // E_INVALIDARG; when the attribute is missing or its text is not of the type, E_FAIL. In every
  // failing case the output is left as it was.

  // Each comes in two forms that read alike: the name as a host string, and as plain text (a
  // null name is the empty one), which spares a caller with a fixed name making a string of it.
  // An element read attribute after attribute in the order of its text costs one look per
  // attribute.

  // Any text, the empty text included.
  static HRESULT GetNodeStringAttrValue(const ZUMIDOMNode_var& iNode, const ZUMUnicodeString& iName,
                                        ZUMUnicodeString& oValue);
  static HRESULT GetNodeStringAttrValue(const ZUMIDOMNode_var& iNode, const char* iName,
                                        ZUMUnicodeString& oValue);
  // "1", "true" (1) and "0", "false" (0), in any letter case, with nothing around them.
  static HRESULT GetNodeBooleanAttrValue(const ZUMIDOMNode_var& iNode,
                                         const ZUMUnicodeString& iName, unsigned char& oValue);
  static HRESULT GetNodeBooleanAttrValue(const ZUMIDOMNode_var& iNode, const char* iName,
                                         unsigned char& oValue);
  // The whole text must be one number in C notation: an optional sign, digits with an optional
  // point, an optional exponent; "inf", "infinity" and "nan" are accepted too. A value outside
  // the range of a double is refused. iFormat names the conversion, one of "%le", "%lf" and "%lg"
  // (they read alike); any other format gives E_INVALIDARG.
  static HRESULT GetNodeDoubleAttrValue(const ZUMIDOMNode_var& iNode, const ZUMUnicodeString& iName,
                                        double& oValue, const char* iFormat);
  static HRESULT GetNodeDoubleAttrValue(const ZUMIDOMNode_var& iNode, const char* iName,
                                        double& oValue, const char* iFormat);

  // Several attributes of iNode at once: oTexts[i] is the text of the attribute named iNames[i]
  // (the empty text included), or null when iNode has none of that name (a null name has none).
  // The texts lie in the document and stay readable while any handle on it does. One walk of
  // the element's attributes, which costs least when the names are asked for in the order the
  // element writes them. S_OK; E_INVALIDARG, with every text null, when the handle holds no node
  // or names or texts are missing (null with a nonzero iCount).
  static HRESULT GetNodeAttrTexts(const ZUMIDOMNode_var& iNode, const char* const* iNames,
                                  size_t iCount, const char** oTexts);
  // Every attribute of iNode itself, in the order the element writes them: iVisit(iContext,
  // name, text) once for each, with the name as written and the text as the readers above give
  // it (the predefined entities and character references replaced, line ends and white space
  // as XML normalises them in a value). An element never has two attributes of one name (the
  // load refuses them). Name and text lie in the document and stay readable while any handle on
  // it does. S_OK; E_INVALIDARG, with no call, when the handle holds no node or iVisit is null.
  using AttrVisitor = void (*)(void* iContext, const char* iName, const char* iText);
  static HRESULT ForEachNodeAttr(const ZUMIDOMNode_var& iNode, AttrVisitor iVisit, void* iContext);
  // The same with any callable taking (const char* name, const char* text).
  template <class Visit>
  static HRESULT ForEachNodeAttr(const ZUMIDOMNode_var& iNode, Visit&& iVisit) {
    using Callable = std::remove_reference_t<Visit>;
    return ForEachNodeAttr(
        iNode,
        [](void* iContext, const char* iName, const char* iText) {
          (*static_cast<Callable*>(iContext))(iName, iText);
        },
        const_cast<void*>(static_cast<const void*>(std::addressof(iVisit))));
  }

  // The conversions of GetNodeBooleanAttrValue and GetNodeDoubleAttrValue on a text already
  // found (by GetNodeAttrTexts): S_OK with the value, E_FAIL when the text is not of the type
  // (oValue left as it was), E_INVALIDARG for a null text.
  static HRESULT ReadBooleanText(const char* iText, unsigned char& oValue);
  static HRESULT ReadDoubleText(const char* iText, double& oValue);

 private:
  // The text of the attribute of iNode named iName, or null.
  static const char* AttributeText(const ZUMIDOMNode_var& iNode, const char* iName);
};
