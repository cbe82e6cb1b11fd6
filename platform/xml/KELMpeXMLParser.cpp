// The XML reader's entry points: a document loaded from a buffer or a file, and why one is
// refused, and where. The stages they go through have a file each (src/KELMpeXMLStages.h).
#include "KELMpeXMLParser.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "KELMpeXMLStages.h"

using namespace KELMpeXMLStages;

namespace {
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

// From this size on, a document is scanned on a thread of its own while the library parses it:
// the scan then costs no time beside the parse. A smaller one is not worth a thread.
constexpr size_t kScanBesideParseFrom = size_t{1} << 20;

// Runs the scan on a thread of its own while iParse runs on this one, and answers whether the
// text is well-formed. iShare(0) and iShare(1) are the two halves of work to be done before the
// parse starts, the second done on the scan's thread before it scans. Where no thread can be
// started, all of it runs here, one after the other, with the same result.
template <class Share, class Parse>
bool ScanBesideParse(WellFormednessScan& ioScan, Share&& iShare, Parse&& iParse) {
  bool wellFormed = false;
  std::atomic<bool> shared{false};
  std::thread scanner;
  try {
    scanner = std::thread([&] {
      iShare(1);
      shared.store(true, std::memory_order_release);
      shared.notify_one();
      wellFormed = ioScan.Run();
    });
  } catch (const std::system_error&) {
    iShare(0);
    iShare(1);
    iParse();
    return ioScan.Run();
  }
  try {
    iShare(0);
    shared.wait(false, std::memory_order_acquire);
    iParse();
  } catch (...) {
    scanner.join();
    throw;
  }
  scanner.join();
  return wellFormed;
}

// Whether the scanner's fault is the one to report: the library's refusal stands for markup the
// scanner could not follow, and otherwise the fault found first in the text is given.
bool ScanFaultFirst(bool iWellFormed, const ScanFault& iFault,
                    const pugi::xml_parse_result& iResult) {
  if (iWellFormed)
    return false;
  if (iResult)
    return true;
  return !iFault.syntax &&
         iFault.offset <= (iResult.offset < 0 ? 0 : static_cast<size_t>(iResult.offset));
}
}  // namespace

HRESULT KELMpeXMLParser::LoadBuffer(const void* iData, size_t iSize, ZUMIDOMNode_var& oRoot,
                                    KELMpeXMLError* oError) {
  oRoot = ZUMIDOMNode_var();
  if (iData == nullptr && iSize != 0) {
    SetError(oError, "no data");
    return E_INVALIDARG;
  }
  static const char kEmpty[] = "";
  const char* text = iData == nullptr ? kEmpty : static_cast<const char*>(iData);

  // The library parses a copy of its own, so the scan may read the text at the same time.
  WellFormednessScan scan(text, iSize);
  auto data = std::make_shared<KELMpeXMLDocumentData>();
  pugi::xml_parse_result result;
  auto parse = [&] {
    result = data->document.load_buffer(text, iSize, kParseOptions, pugi::encoding_utf8);
  };
  bool wellFormed = false;
  if (iSize >= kScanBesideParseFrom) {
    wellFormed = ScanBesideParse(
        scan, [](int) {}, parse);
  } else {
    wellFormed = scan.Run();
    parse();
  }
  if (!result || !wellFormed) {
    if (oError != nullptr) {
      if (ScanFaultFirst(wellFormed, scan.Fault(), result)) {
        oError->message = scan.Fault().message;
        Locate(text, iSize, scan.Fault().offset, *oError);
      } else {
        oError->message = result.description();
        Locate(text, iSize, result.offset < 0 ? 0 : static_cast<size_t>(result.offset), *oError);
      }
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
  data->text = NewTextBuffer(size);
  const size_t got = std::fread(data->text.get(), 1, size, file.get());
  if (got != size || std::ferror(file.get())) {
    // The file changed under us or cannot be read: read what there is.
    std::string content(data->text.get(), got);
    if (!ReadRest(file.get(), content, oError))
      return E_FAIL;
    return LoadBuffer(content.data(), content.size(), oRoot, oError);
  }
  if (const size_t pieces = PieceCount(size); pieces > 1) {
    // A large file in pieces, the text read left as it is for the scan. Whatever stands in the
    // way, the file is read as one document below, which gives its fault.
    auto inPieces = std::make_shared<KELMpeXMLDocumentData>();
    if (const void* root = ParseInPieces(data->text.get(), size, pieces, *inPieces)) {
      oRoot = ZUMIDOMNode_var(std::shared_ptr<const KELMpeXMLDocumentData>(inPieces), root);
      return S_OK;
    }
  }
  // A large file is parsed from a copy, beside the scan of the text read; where memory is too
  // short for the copy, it is scanned and parsed in place as a small one is, with the same result.
  TextBuffer copy;
  if (size >= kScanBesideParseFrom) {
    try {
      copy = NewTextBuffer(size);
    } catch (const std::bad_alloc&) {
    }
  }
  if (copy) {
    // A large file: the library parses a copy in place while the scan reads the text as it was
    // read, on a thread of its own. The text read stays as it is, so both faults are placed in
    // it.
    const TextBuffer read = std::move(data->text);
    data->text = std::move(copy);
    WellFormednessScan scan(read.get(), size);
    pugi::xml_parse_result result;
    // The copy is made in two halves, one on each thread, the memory it goes to being new.
    const size_t half = size / 2;
    auto copy = [&](int iHalf) {
      const size_t from = iHalf == 0 ? 0 : half;
      std::memcpy(data->text.get() + from, read.get() + from, iHalf == 0 ? half : size - half);
    };
    const bool wellFormed = ScanBesideParse(scan, copy, [&] {
      result = data->document.load_buffer_inplace(data->text.get(), size, kParseOptions,
                                                  pugi::encoding_utf8);
    });
    if (!result || !wellFormed) {
      if (oError != nullptr) {
        const bool scanFault = ScanFaultFirst(wellFormed, scan.Fault(), result);
        oError->message = scanFault ? scan.Fault().message : result.description();
        Locate(read.get(), size,
               scanFault ? scan.Fault().offset
                         : (result.offset < 0 ? 0 : static_cast<size_t>(result.offset)),
               *oError);
      }
      return E_FAIL;
    }
  } else {
    // The scan reads the text as it is in the file, so its fault is placed before parsing in
    // place changes the text.
    WellFormednessScan scan(data->text.get(), size);
    const bool wellFormed = scan.Run();
    KELMpeXMLError scanError;
    if (!wellFormed && oError != nullptr) {
      scanError.message = scan.Fault().message;
      Locate(data->text.get(), size, scan.Fault().offset, scanError);
    }
    const pugi::xml_parse_result result = data->document.load_buffer_inplace(
        data->text.get(), size, kParseOptions, pugi::encoding_utf8);
    if (!result || !wellFormed) {
      if (oError != nullptr && ScanFaultFirst(wellFormed, scan.Fault(), result)) {
        *oError = scanError;
      } else if (oError != nullptr) {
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
  }
  pugi::xml_node root = data->document.document_element();
  if (!root) {
    SetError(oError, "No document element found");
    return E_FAIL;
  }
  oRoot = ZUMIDOMNode_var(std::shared_ptr<const KELMpeXMLDocumentData>(data), RecordOf(root));
  return S_OK;
}

size_t KELMpeXMLParser::PieceCountForTests(const ZUMIDOMNode_var& iNode) {
  if (!iNode)
    return 0;
  return std::max<size_t>(1, iNode.document_->pieces.size());
}
