// Model files: one simulation document as JSON text (format "kelfea-model", version 1; see
// docs/model-format.md). Loading goes through KELFeaModelBuilder and the public model
// interfaces, saving reads what those interfaces show, so a model file never depends on how the
// in-memory model is put together inside.
//
// Loading reads the JSON into a plain description and checks everything a file can get wrong
// (shape, ids, references, values) before any model object exists, then builds a fresh model
// from the description. Each stage has a file of its own (src/KELFeaModelFileStages.h); this one
// holds the entry points, the reading of the file and the texts of messages.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KELFeaFileOutput.h"
#include "KELFeaModel.h"
#include "KELFeaModelFileDocument.h"
#include "KELFeaModelFileStages.h"

namespace KELFeaModelFileStages {

// ---------------------------------------------------------------------------------------------
// Errors

// Texts in messages come from files and paths that may hold anything. Control characters are
// shown as JSON escapes and bytes that are no UTF-8 as \xNN, so that a message never carries
// raw bytes to a terminal or a log and still shows what the file holds.
void Escaped(std::string_view iText, bool iQuoted, std::string& ioOut) {
  static const char* const kHex = "0123456789abcdef";
  auto control = [&](unsigned iCode) {
    switch (iCode) {
      case '\b':
        ioOut += "\\b";
        return;
      case '\f':
        ioOut += "\\f";
        return;
      case '\n':
        ioOut += "\\n";
        return;
      case '\r':
        ioOut += "\\r";
        return;
      case '\t':
        ioOut += "\\t";
        return;
      default:
        ioOut += "\\u00";
        ioOut += kHex[iCode >> 4];
        ioOut += kHex[iCode & 0xF];
    }
  };
  const size_t n = iText.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(iText[i]);
    if (c < 0x20 || c == 0x7F) {
      control(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (iQuoted && (c == '"' || c == '\\'))
        ioOut += '\\';
      ioOut += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here, 0 when there is none.
    auto at = [&](size_t k) { return i + k < n ? static_cast<unsigned char>(iText[i + k]) : 0u; };
    auto follows = [](unsigned b) { return (b & 0xC0) == 0x80; };
    size_t length = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = follows(at(1)) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      length = at(1) >= lo && at(1) <= hi && follows(at(2)) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      length = at(1) >= lo && at(1) <= hi && follows(at(2)) && follows(at(3)) ? 4 : 0;
    }
    if (length == 0) {
      ioOut += "\\x";
      ioOut += kHex[c >> 4];
      ioOut += kHex[c & 0xF];
      ++i;
    } else if (c == 0xC2 && at(1) < 0xA0) {
      control(at(1));  // U+0080..U+009F, the second set of control characters
      i += 2;
    } else {
      ioOut.append(iText.substr(i, length));
      i += length;
    }
  }
}

// A text from a file as it stands in a message, e.g. a path or a reason read from a file.
std::string Printable(std::string_view iText) {
  std::string out;
  Escaped(iText, false, out);
  return out;
}

// A text as a quoted JSON string, or as close to one as a text that is no UTF-8 allows.
std::string Quote(std::string_view iText) {
  std::string out = "\"";
  Escaped(iText, true, out);
  out += '"';
  return out;
}

// A value of the file as a message shows it.
std::string Shown(const Json& iValue) {
  return iValue.is_string() ? Quote(iValue.get<std::string>()) : iValue.dump(-1, ' ', true);
}

[[noreturn]] void Fail(const Pointer& iWhere, const std::string& iText) {
  std::string where = iWhere.to_string();
  throw KELFeaModelFileError(
      (where.empty() ? std::string("document") : Printable(where)) + ": " + iText, where, 0, 0);
}

std::string Hex(HRESULT iCode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(iCode));
  return buf;
}

// A model operation that fails while a file is loaded or saved leaves nothing sensible to go
// on with; the place in the file tells which object it was.
void Check(HRESULT iCode, const Pointer& iWhere, const char* iOperation) {
  if (FAILED(iCode))
    Fail(iWhere, std::string("the model refused ") + iOperation + " (" + Hex(iCode) + ")");
}

// Line and column (from 1, in bytes) of a 1-based byte position, counted the way the JSON parser
// counts them; a position past the end stands for the end of the input.
std::pair<int, int> LineAndColumn(std::string_view iText, size_t iByte) {
  size_t end = std::min(iByte > 0 ? iByte - 1 : 0, iText.size());
  int line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < end; ++i) {
    if (iText[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return {line, static_cast<int>(end - lineStart + 1)};
}

Path Path::With(const Token& iToken) const {
  if (count_ == tokens_.size())
    throw std::logic_error("a place too deep in a model file");
  Path out;
  std::copy_n(tokens_.begin(), count_, out.tokens_.begin());
  out.count_ = static_cast<uint8_t>(count_ + 1);
  out.tokens_[count_] = iToken;
  return out;
}

Pointer Path::ToPointer() const {
  Pointer p;
  for (uint8_t i = 0; i < count_; ++i)
    p = tokens_[i].key != nullptr ? p / tokens_[i].key : p / tokens_[i].index;
  return p;
}

void Fail(const Path& iWhere, const std::string& iText) {
  Fail(iWhere.ToPointer(), iText);
}

void Check(HRESULT iCode, const Path& iWhere, const char* iOperation) {
  if (FAILED(iCode))
    Fail(iWhere, std::string("the model refused ") + iOperation + " (" + Hex(iCode) + ")");
}

Pointer Places::ToPointer(Id iPlace) const {
  std::vector<const Step*> chain;
  for (Id at = iPlace; at != kDocument; at = steps_[at].parent)
    chain.push_back(&steps_[at]);
  Pointer p;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    p = (*it)->key != nullptr ? p / (*it)->key : p / static_cast<size_t>((*it)->index);
  return p;
}

At At::With(const Token& iToken) const {
  if (count_ == tokens_.size())
    throw std::logic_error("a place too far below a place of the description");
  At out = *this;
  out.tokens_[out.count_++] = iToken;
  return out;
}

Pointer At::ToPointer() const {
  Pointer p = places_->ToPointer(place_);
  for (uint8_t i = 0; i < count_; ++i)
    p = tokens_[i].key != nullptr ? p / tokens_[i].key : p / tokens_[i].index;
  return p;
}

Loc At::ToLoc() const {
  Loc loc;
  loc.place = place_;
  uint8_t i = 0;
  if (i < count_ && tokens_[i].key != nullptr)
    loc.key = tokens_[i++].key;
  if (i < count_ && tokens_[i].key == nullptr)
    loc.index = static_cast<uint32_t>(tokens_[i++].index);
  if (i != count_)
    throw std::logic_error("a place that a reference cannot keep");
  return loc;
}

void Fail(const At& iWhere, const std::string& iText) {
  Fail(iWhere.ToPointer(), iText);
}

void Check(HRESULT iCode, const At& iWhere, const char* iOperation) {
  if (FAILED(iCode))
    Fail(iWhere, std::string("the model refused ") + iOperation + " (" + Hex(iCode) + ")");
}

// ---------------------------------------------------------------------------------------------
// What a file needs from the model beyond KELFeaModel.h. Each function stands in for an
// operation the model does not offer; keeping them together keeps that gap in one place.
namespace gap {

// Every feature of a cm-sequence, in creation order. Every feature answers ZUMISpecObject and
// nothing else the cm-sequence lists by interface does.
std::vector<ZUMISpecObject_var> ListFeatures(const KELIFeaCmSequence_var& iSequence,
                                             const Path& iWhere) {
  ZUMListValZUMBaseUnknown_var objects;
  Check(iSequence->ListObjectsByInterface(IID_ZUMISpecObject, objects), iWhere,
        "ListObjectsByInterface");
  std::vector<ZUMISpecObject_var> features;
  features.reserve(objects.Size());
  for (int i = 1; i <= objects.Size(); ++i) {
    ZUMISpecObject_var feature(objects[i]);
    if (!!feature)
      features.push_back(feature);
  }
  return features;
}

// The bonded flag has no setter on the contact interface; only the builder makes a bonded
// interaction, and it makes it a resource of the scenario at once.
ZUMISpecObject_var CreateBondedInteraction(KELFeaModelBuilder& iBuild,
                                           const ZUMISimScenario_var& iScenario,
                                           const std::string& iName,
                                           const std::vector<KELIFeaSurface_var>& iMaster,
                                           const std::vector<KELIFeaSurface_var>& iSlave,
                                           bool iSmallSliding) {
  return iBuild.Interaction(iScenario, iName, iMaster, iSlave, iSmallSliding, true);
}

}  // namespace gap

}  // namespace KELFeaModelFileStages

namespace {

using namespace KELFeaModelFileStages;

// ---------------------------------------------------------------------------------------------
// Reading the file.

// What a file that is no regular file is, as a message says it.
std::string FileKind(mode_t iMode) {
  if (S_ISFIFO(iMode))
    return " (it is a FIFO)";
  if (S_ISCHR(iMode))
    return " (it is a character device)";
  if (S_ISBLK(iMode))
    return " (it is a block device)";
  if (S_ISSOCK(iMode))
    return " (it is a socket)";
  return "";
}

[[noreturn]] void FailFile(const char* iWhat, const std::string& iPath,
                           const std::string& iReason) {
  throw KELFeaModelFileError(std::string(iWhat) + " " + Printable(iPath) + ": " + iReason, "", 0,
                             0);
}

// The text of a model file, in pages of its own that go as soon as the text is parsed. A string
// would take a fresh mapping of the heap's for a large file at every load (a 35 MB file: 8,600
// page faults, each a trap and a page zeroed) and a second copy of every byte; these pages are
// asked for as huge pages and made present in one call, and the file is read straight into them.
// Where the system refuses either, the pages come one at a time as they are first written.
class ModelText {
 public:
  ModelText() = default;
  ModelText(const ModelText&) = delete;
  ModelText& operator=(const ModelText&) = delete;
  ~ModelText() {
    if (data_ != nullptr)
      ::munmap(data_, capacity_);
  }

  std::string_view View() const { return std::string_view(data_, size_); }
  // Room for iMore bytes after the text; false when no memory is left.
  bool Reserve(size_t iMore) {
    if (size_ + iMore <= capacity_)
      return true;
    const size_t capacity = Pages(std::max(size_ + iMore, 2 * capacity_));
    void* pages = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (pages == MAP_FAILED)
      return false;
    if (capacity >= kHugePage) {
      // Both are advice: a system without them gives ordinary pages, faulted as they are used.
      ::madvise(pages, capacity, MADV_HUGEPAGE);
      ::madvise(static_cast<char*>(pages) + capacity_, capacity - capacity_, MADV_POPULATE_WRITE);
    }
    data_ = static_cast<char*>(pages);
    capacity_ = capacity;
    return true;
  }
  char* End() { return data_ + size_; }
  size_t Room() const { return capacity_ - size_; }
  void Grow(size_t iBytes) { size_ += iBytes; }

 private:
  static constexpr size_t kHugePage = size_t{1} << 21;
  // Whole pages; huge ones from the size of one up.
  static size_t Pages(size_t iBytes) {
    const size_t page = iBytes >= kHugePage ? kHugePage : size_t{4096};
    return (iBytes + page - 1) / page * page;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Only a regular file is read: a FIFO would hold the load until something writes to it, and a
// device such as /dev/zero would never end. The type is looked at before the file is opened, so
// that opening has no effect on a device, and again on what was opened, which is opened
// non-blocking in case it changed in between.
void ReadModelText(const std::string& iPath, ModelText& oText) {
  auto refuseType = [&](mode_t iMode) {
    if (S_ISDIR(iMode))
      FailFile("cannot open", iPath, "is a directory");
    if (!S_ISREG(iMode))
      FailFile("cannot open", iPath, "is not a regular file" + FileKind(iMode));
  };
  struct stat info {};
  if (::stat(iPath.c_str(), &info) != 0)
    FailFile("cannot open", iPath, std::strerror(errno));
  refuseType(info.st_mode);
  int fd = -1;
  do {
    fd = ::open(iPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    FailFile("cannot open", iPath, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &info) != 0)
    FailFile("cannot open", iPath, std::strerror(errno));
  refuseType(info.st_mode);

  // One byte beyond the size, so that the end of the file is seen without growing the pages; a
  // file that grows meanwhile is read to its end all the same, the pages doubling as it does.
  size_t want = static_cast<size_t>(std::max<off_t>(info.st_size, 0)) + 1;
  for (;;) {
    if (!oText.Reserve(want))
      throw std::bad_alloc();
    const ssize_t got = ::read(fd, oText.End(), oText.Room());
    if (got == 0)
      break;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      FailFile("cannot read", iPath, std::strerror(errno));
    }
    oText.Grow(static_cast<size_t>(got));
    want = 1;
  }
}

// Each stage's input goes as soon as the next one has what it needs: the text once it is parsed,
// the document once it is described.
std::unique_ptr<KELFeaModel> Build(Document iDocument, const std::filesystem::path& iFolder) {
  Description desc = ReadDescription(iDocument, iFolder);
  iDocument = Document();
  return BuildModel(desc);
}

}  // namespace

// Geometry files of relative names are looked for in the current directory.
std::unique_ptr<KELFeaModel> KELFeaParseModel(const std::string& iText) {
  return Build(ParseJson(iText), std::filesystem::path());
}

// Geometry files of relative names are looked for in the model file's folder.
std::unique_ptr<KELFeaModel> KELFeaLoadModelFile(const std::string& iPath) {
  Document document;
  {
    ModelText text;
    ReadModelText(iPath, text);
    document = ParseJson(text.View());
  }
  return Build(std::move(document), std::filesystem::path(iPath).parent_path());
}

std::string KELFeaSerializeModel(const KELFeaModel& iModel) {
  std::string text;
  WriteModel(iModel, text);
  return text;
}

std::vector<std::string> KELFeaModelGeometryOutputs(const KELFeaModel& iModel,
                                                    const std::string& iPath) {
  const std::filesystem::path folder = std::filesystem::path(iPath).parent_path();
  std::vector<std::string> paths;
  for (const std::string& name : GeometryNames(iModel, iPath)) {
    if (!name.empty())
      paths.push_back((folder / name).string());
  }
  return paths;
}

void KELFeaSaveModelFile(const KELFeaModel& iModel, const std::string& iPath,
                         const KELFeaSaveOptions& iOptions) {
  std::string text;
  std::string error;
  if (iOptions.inlineGeometry) {
    WriteModel(iModel, text);
  } else {
    GeometryTarget target;
    target.folder = std::filesystem::path(iPath).parent_path();
    target.names = GeometryNames(iModel, iPath);
    WriteModel(iModel, text, &target);
    // The geometry files first: a model file never refers to one that is not there.
    for (const auto& [path, obj] : target.files) {
      if (!KELFeaWriteFile(path, obj, &error))
        throw KELFeaModelFileError(error, "", 0, 0);
    }
  }
  if (!KELFeaWriteFile(iPath, text, &error))
    throw KELFeaModelFileError(error, "", 0, 0);
}

std::vector<std::string> KELFeaModelGeometryInputs(const KELFeaModel& iModel) {
  std::vector<std::string> files;
  ZUMListValKELIFeaPart_var parts;
  iModel.Product()->ListParts(parts);
  for (int i = 1; i <= parts.Size(); ++i) {
    gap::KeptGeometry kept;
    if (!!parts[i] && gap::GeometryOf(parts[i].get(), kept))
      files.push_back(*kept.file);
  }
  return files;
}
