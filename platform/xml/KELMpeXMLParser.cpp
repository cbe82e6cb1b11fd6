#include "KELMpeXMLParser.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include <pugixml.hpp>

// What every handle into one document shares: the parsed tree and, for a document parsed in
// place, the text that its names and values point into.
class KELMpeXMLDocumentData {
 public:
  // Tells this document from every other one loaded by the process, even one that later takes
  // the same address.
  const unsigned long long serial = ++lastSerial;
  std::unique_ptr<char[]> text;
  pugi::xml_document document;

 private:
  static inline std::atomic<unsigned long long> lastSerial{0};
};

namespace {
// The five predefined entities and character references are the only ones replaced; a
// document type declaration is skipped without being interpreted, so nothing is fetched and
// no declared entity grows the text. Line ends are normalised as XML requires.
constexpr unsigned int kParseOptions = pugi::parse_default;

pugi::xml_node NodeOf(const void* iNode) {
  return pugi::xml_node(static_cast<pugi::xml_node_struct*>(const_cast<void*>(iNode)));
}

const void* RecordOf(const pugi::xml_node& iNode) {
  return iNode.internal_object();
}

// Where byte iOffset lies in the text, as a reader of the file counts it.
void Locate(const char* iText, size_t iSize, size_t iOffset, KELMpeXMLError& oError) {
  if (iOffset > iSize)
    iOffset = iSize;
  int line = 1;
  int column = 1;
  for (size_t i = 0; i < iOffset; ++i) {
    const unsigned char c = static_cast<unsigned char>(iText[i]);
    if (c == '\n' || (c == '\r' && (i + 1 >= iSize || iText[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if (c != '\r' && (c & 0xC0) != 0x80) {
      // UTF-8 continuation bytes belong to the character before them.
      ++column;
    }
  }
  oError.line = line;
  oError.column = column;
}

void SetError(KELMpeXMLError* oError, const char* iMessage) {
  if (oError == nullptr)
    return;
  oError->message = iMessage;
  oError->line = 0;
  oError->column = 0;
}

// The attributes of the node last read on this thread, laid out flat: elements are read attribute
// by attribute, by the thousand, and a walk down the document's own list of attributes for each
// one costs far more than a look along this array. Each entry keeps the first eight bytes and the
// length of the name, so that most names are told apart without reading them.
struct AttributeEntry {
  uint64_t head;
  size_t length;
  const char* name;
  const char* value;
};

struct AttributeIndex {
  unsigned long long document = 0;
  const void* record = nullptr;
  std::vector<AttributeEntry> entries;
};

uint64_t NameHead(const char* iName, size_t iLength) {
  uint64_t head = 0;
  std::memcpy(&head, iName, std::min<size_t>(iLength, sizeof head));
  return head;
}

const AttributeIndex& IndexOf(const KELMpeXMLDocumentData* iDocument, const void* iRecord) {
  thread_local AttributeIndex index;
  if (index.record != iRecord || index.document != iDocument->serial) {
    index.document = iDocument->serial;
    index.record = iRecord;
    index.entries.clear();
    for (pugi::xml_attribute a = NodeOf(iRecord).first_attribute(); a; a = a.next_attribute()) {
      const char* name = a.name();
      const size_t length = std::strlen(name);
      index.entries.push_back(AttributeEntry{NameHead(name, length), length, name, a.value()});
    }
  }
  return index;
}

// The text of the first attribute of the node named exactly iName, or null.
const char* AttributeText(const KELMpeXMLDocumentData* iDocument, const void* iRecord,
                          const ZUMUnicodeString& iName) {
  const char* name = iName.CastToCharPtr();
  const size_t length = std::strlen(name);
  const uint64_t head = NameHead(name, length);
  for (const AttributeEntry& e : IndexOf(iDocument, iRecord).entries) {
    if (e.head == head && e.length == length &&
        (length <= sizeof head ||
         std::memcmp(e.name + sizeof head, name + sizeof head, length - sizeof head) == 0))
      return e.value;
  }
  return nullptr;
}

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

bool IsDoubleFormat(const char* iFormat) {
  return iFormat != nullptr &&
         (std::strcmp(iFormat, "%le") == 0 || std::strcmp(iFormat, "%lf") == 0 ||
          std::strcmp(iFormat, "%lg") == 0);
}

// std::from_chars reads the C notation without looking at the locale; it only lacks the
// leading plus sign that C allows.
bool ParseDouble(std::string_view iText, double& oValue) {
  const char* first = iText.data();
  const char* last = first + iText.size();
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

// ---------------------------------------------------------------------------------------------
// Node handle
// ---------------------------------------------------------------------------------------------

ZUMUnicodeString ZUMIDOMNode_var::GetNodeName() const {
  if (node_ == nullptr)
    return ZUMUnicodeString("");
  return ZUMUnicodeString(NodeOf(node_).name());
}

ZUMIDOMNode_var ZUMIDOMNode_var::GetFirstChildElement() const {
  if (node_ == nullptr)
    return ZUMIDOMNode_var();
  for (pugi::xml_node child = NodeOf(node_).first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element)
      return ZUMIDOMNode_var(document_, RecordOf(child));
  }
  return ZUMIDOMNode_var();
}

ZUMIDOMNode_var ZUMIDOMNode_var::GetNextSiblingElement() const {
  if (node_ == nullptr)
    return ZUMIDOMNode_var();
  for (pugi::xml_node next = NodeOf(node_).next_sibling(); next; next = next.next_sibling()) {
    if (next.type() == pugi::node_element)
      return ZUMIDOMNode_var(document_, RecordOf(next));
  }
  return ZUMIDOMNode_var();
}

// ---------------------------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------------------------

HRESULT KELMpeXMLParser::LoadBuffer(const void* iData, size_t iSize, ZUMIDOMNode_var& oRoot,
                                    KELMpeXMLError* oError) {
  oRoot = ZUMIDOMNode_var();
  if (iData == nullptr && iSize != 0) {
    SetError(oError, "no data");
    return E_INVALIDARG;
  }
  static const char kEmpty[] = "";
  const char* text = iData == nullptr ? kEmpty : static_cast<const char*>(iData);

  auto data = std::make_shared<KELMpeXMLDocumentData>();
  const pugi::xml_parse_result result =
      data->document.load_buffer(text, iSize, kParseOptions, pugi::encoding_utf8);
  if (!result) {
    if (oError != nullptr) {
      oError->message = result.description();
      Locate(text, iSize, result.offset < 0 ? 0 : static_cast<size_t>(result.offset), *oError);
    }
    return E_FAIL;
  }
  pugi::xml_node root = data->document.document_element();
  if (!root) {
    // Not reached with the options above (the parser refuses a document without an element),
    // kept so that a change of options cannot hand out an empty root.
    if (oError != nullptr) {
      oError->message = "No document element found";
      Locate(text, iSize, iSize, *oError);
    }
    return E_FAIL;
  }
  oRoot = ZUMIDOMNode_var(std::shared_ptr<const KELMpeXMLDocumentData>(data), RecordOf(root));
  return S_OK;
}

namespace {
using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr OpenForReading(const char* iPath, KELMpeXMLError* oError) {
  FilePtr file(std::fopen(iPath, "rb"), &std::fclose);
  if (!file) {
    const std::string message = std::string("cannot open: ") + std::strerror(errno);
    SetError(oError, message.c_str());
  }
  return file;
}

bool ReadRest(std::FILE* iFile, std::string& ioContent, KELMpeXMLError* oError) {
  char chunk[1 << 16];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, iFile)) > 0)
    ioContent.append(chunk, got);
  if (std::ferror(iFile)) {
    const std::string message = std::string("cannot read: ") + std::strerror(errno);
    SetError(oError, message.c_str());
    return false;
  }
  return true;
}
}  // namespace

HRESULT KELMpeXMLParser::LoadFile(const char* iPath, ZUMIDOMNode_var& oRoot,
                                  KELMpeXMLError* oError) {
  oRoot = ZUMIDOMNode_var();
  if (iPath == nullptr) {
    SetError(oError, "no file name");
    return E_INVALIDARG;
  }
  FilePtr file = OpenForReading(iPath, oError);
  if (!file)
    return E_FAIL;

  // A regular file is read into one buffer of its size and parsed where it lies, as large
  // connection files are; anything else (a pipe, a device) is read to its end and copied.
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::string content;
    if (!ReadRest(file.get(), content, oError))
      return E_FAIL;
    return LoadBuffer(content.data(), content.size(), oRoot, oError);
  }
  const size_t size = static_cast<size_t>(info.st_size);
  auto data = std::make_shared<KELMpeXMLDocumentData>();
  data->text.reset(new char[size + 1]);
  const size_t got = std::fread(data->text.get(), 1, size, file.get());
  if (got != size || std::ferror(file.get())) {
    // The file changed under us or cannot be read: read what there is.
    std::string content(data->text.get(), got);
    if (!ReadRest(file.get(), content, oError))
      return E_FAIL;
    return LoadBuffer(content.data(), content.size(), oRoot, oError);
  }
  const pugi::xml_parse_result result = data->document.load_buffer_inplace(
      data->text.get(), size, kParseOptions, pugi::encoding_utf8);
  if (!result) {
    if (oError != nullptr) {
      // Parsing in place changed the text; the position is counted in the file as it is.
      oError->message = result.description();
      std::string original;
      std::rewind(file.get());
      ReadRest(file.get(), original, nullptr);
      Locate(original.data(), original.size(),
             result.offset < 0 ? 0 : static_cast<size_t>(result.offset), *oError);
    }
    return E_FAIL;
  }
  pugi::xml_node root = data->document.document_element();
  if (!root) {
    SetError(oError, "No document element found");
    return E_FAIL;
  }
  oRoot = ZUMIDOMNode_var(std::shared_ptr<const KELMpeXMLDocumentData>(data), RecordOf(root));
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Attribute readers
// ---------------------------------------------------------------------------------------------

HRESULT KELMpeXMLParser::GetNodeStringAttrValue(const ZUMIDOMNode_var& iNode,
                                                const ZUMUnicodeString& iName,
                                                ZUMUnicodeString& oValue) {
  if (!iNode)
    return E_INVALIDARG;
  const char* text = AttributeText(iNode.document_.get(), iNode.node_, iName);
  if (text == nullptr)
    return E_FAIL;
  oValue = text;
  return S_OK;
}

HRESULT KELMpeXMLParser::GetNodeBooleanAttrValue(const ZUMIDOMNode_var& iNode,
                                                 const ZUMUnicodeString& iName,
                                                 unsigned char& oValue) {
  if (!iNode)
    return E_INVALIDARG;
  const char* text = AttributeText(iNode.document_.get(), iNode.node_, iName);
  if (text == nullptr)
    return E_FAIL;
  const std::string_view value(text);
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

HRESULT KELMpeXMLParser::GetNodeDoubleAttrValue(const ZUMIDOMNode_var& iNode,
                                                const ZUMUnicodeString& iName, double& oValue,
                                                const char* iFormat) {
  if (!iNode || !IsDoubleFormat(iFormat))
    return E_INVALIDARG;
  const char* text = AttributeText(iNode.document_.get(), iNode.node_, iName);
  if (text == nullptr)
    return E_FAIL;
  return ParseDouble(text, oValue) ? S_OK : E_FAIL;
}
