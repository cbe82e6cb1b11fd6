// XML reader: a large file parsed in pieces, a run of the document element's children each, on
// several threads. Each piece is scanned and parsed on its own; the pieces are used only when every
// scan and every parse accepts its piece, so a file that is refused is refused by one parse, with
// the fault and the place of one parse.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "KELMpeXMLStages.h"

namespace KELMpeXMLStages {

namespace {
// From this size on a file is parsed in pieces on several threads, a piece to about every
// kPieceSize bytes and at most kMostPieces of them.
constexpr size_t kPiecesFrom = size_t{4} << 20;
constexpr size_t kPieceSize = size_t{1} << 20;
constexpr size_t kMostPieces = 16;

// Where the next iEnd lies at or after iFrom, or iSize.
size_t FindFrom(const char* iText, size_t iSize, size_t iFrom, std::string_view iEnd) {
  if (iFrom >= iSize)
    return iSize;
  const void* at = ::memmem(iText + iFrom, iSize - iFrom, iEnd.data(), iEnd.size());
  return at == nullptr ? iSize : static_cast<size_t>(static_cast<const char*>(at) - iText);
}

bool IsTagNameEnd(char iChar) {
  return iChar == ' ' || iChar == '\t' || iChar == '\r' || iChar == '\n' || iChar == '>' ||
         iChar == '/';
}

// The cuts of a document into pieces, as far as they can be guessed from the text alone: the
// document element's start tag and the offsets of starts of its children near iCount - 1 even
// points. The scan of the whole text later tells whether the guess holds; false when the text
// gives no guess (no children, a document element that closes itself, markup not understood).
struct PieceCuts {
  size_t rootOffset = 0;
  size_t rootLength = 0;
  std::string_view rootName;
  std::vector<size_t> offsets;  // the starts of pieces 1 on
};

bool GuessCuts(const char* iText, size_t iSize, size_t iCount, PieceCuts& oCuts) {
  size_t p = 0;
  if (iSize >= 3 && std::memcmp(iText, "\xEF\xBB\xBF", 3) == 0)
    p = 3;
  const auto starts = [&](size_t iAt, std::string_view iWord) {
    return iSize - iAt >= iWord.size() && std::memcmp(iText + iAt, iWord.data(), iWord.size()) == 0;
  };
  // Up to the document element: declaration, comments, processing instructions, doctype.
  for (;;) {
    p = FindFrom(iText, iSize, p, "<");
    if (p == iSize)
      return false;
    if (starts(p, "<?")) {
      p = FindFrom(iText, iSize, p + 2, "?>") + 2;
    } else if (starts(p, "<!--")) {
      p = FindFrom(iText, iSize, p + 4, "-->") + 3;
    } else if (starts(p, "<!DOCTYPE")) {
      const size_t close = FindFrom(iText, iSize, p, ">");
      const size_t subset = FindFrom(iText, iSize, p, "[");
      p = subset < close ? FindFrom(iText, iSize, FindFrom(iText, iSize, subset, "]>"), ">") + 1
                         : close + 1;
    } else if (starts(p, "<!") || starts(p, "</")) {
      return false;
    } else {
      break;
    }
    if (p > iSize)
      return false;
  }
  // The document element's start tag, '>' inside its values passed over.
  const size_t open = p;
  size_t nameEnd = open + 1;
  while (nameEnd < iSize && !IsTagNameEnd(iText[nameEnd]))
    ++nameEnd;
  if (nameEnd == open + 1 || nameEnd >= iSize)
    return false;
  size_t q = nameEnd;
  while (q < iSize && iText[q] != '>') {
    if (iText[q] == '"' || iText[q] == '\'') {
      q = FindFrom(iText, iSize, q + 1, std::string_view(iText + q, 1));
      if (q == iSize)
        return false;
    }
    ++q;
  }
  if (q == iSize || iText[q - 1] == '/')
    return false;
  oCuts.rootOffset = open;
  oCuts.rootLength = q + 1 - open;
  oCuts.rootName = std::string_view(iText + open + 1, nameEnd - open - 1);
  // The first child: its start tag, with the line's indentation before it, is what the other
  // children's starts are looked for by.
  p = q + 1;
  for (;;) {
    p = FindFrom(iText, iSize, p, "<");
    if (p == iSize || starts(p, "</"))
      return false;
    if (starts(p, "<?")) {
      p = FindFrom(iText, iSize, p + 2, "?>");
    } else if (starts(p, "<!--")) {
      p = FindFrom(iText, iSize, p + 4, "-->");
    } else if (starts(p, "<![CDATA[")) {
      p = FindFrom(iText, iSize, p + 9, "]]>");
    } else if (starts(p, "<!")) {
      return false;
    } else {
      break;
    }
  }
  const size_t child = p;
  size_t childNameEnd = child + 1;
  while (childNameEnd < iSize && !IsTagNameEnd(iText[childNameEnd]))
    ++childNameEnd;
  size_t line = child;
  while (line > q + 1 && (iText[line - 1] == ' ' || iText[line - 1] == '\t'))
    --line;
  if (line > q + 1 && iText[line - 1] == '\n')
    --line;
  const std::string_view pattern(iText + line, childNameEnd - line);
  const size_t lead = child - line;  // bytes of the pattern before '<'
  size_t from = child + 1;
  for (size_t k = 1; k < iCount; ++k) {
    for (size_t at = std::max(from, iSize / iCount * k);;) {
      at = FindFrom(iText, iSize, at, pattern);
      if (at + pattern.size() >= iSize)
        return !oCuts.offsets.empty();
      if (IsTagNameEnd(iText[at + pattern.size()])) {
        oCuts.offsets.push_back(at + lead);
        from = at + lead + 1;
        break;
      }
      ++at;
    }
  }
  return !oCuts.offsets.empty();
}

}  // namespace

size_t PieceCount(size_t iSize) {
  if (const char* forced = std::getenv("KELFEA_XML_PIECES")) {
    size_t count = 0;
    const char* end = forced + std::strlen(forced);
    const auto [at, error] = std::from_chars(forced, end, count);
    if (error == std::errc() && at == end && count >= 1)
      return std::min<size_t>(count, 64);
  }
  if (iSize < kPiecesFrom)
    return 1;
  const size_t threads = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::min({threads, kMostPieces, iSize / kPieceSize});
}

const void* ParseInPieces(const char* iText, size_t iSize, size_t iCount,
                          KELMpeXMLDocumentData& ioData) {
  PieceCuts cuts;
  if (!GuessCuts(iText, iSize, iCount, cuts))
    return nullptr;
  const size_t count = cuts.offsets.size() + 1;
  std::vector<std::unique_ptr<KELMpeXMLDocumentData::Piece>> pieces;
  try {
    for (size_t k = 0; k < count; ++k)
      pieces.push_back(std::make_unique<KELMpeXMLDocumentData::Piece>());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const std::string_view rootTag(iText + cuts.rootOffset, cuts.rootLength);
  std::atomic<bool> failed{false};
  // The pieces whose memory ran short on another thread (in that thread's pool, where the
  // system's limits may leave less than in the calling thread's), parsed again by the calling
  // thread once the others are done.
  std::unique_ptr<std::atomic<bool>[]> again;
  try {
    again.reset(new std::atomic<bool>[count]);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (size_t k = 0; k < count; ++k)
    again[k].store(false, std::memory_order_relaxed);
  // Parses piece k; false when its memory ran short.
  auto parse = [&](size_t k) -> bool {
    KELMpeXMLDocumentData::Piece& piece = *pieces[k];
    try {
      const size_t from = k == 0 ? 0 : cuts.offsets[k - 1];
      const size_t to = k + 1 == count ? iSize : cuts.offsets[k];
      // The piece's own bytes are scanned as the whole text would be: the first up to where
      // the document element's start tag was guessed, each but the last ending with only the
      // document element open, so that the next begins with a start tag of one of its children.
      WellFormednessScan scan =
          k == 0 ? WellFormednessScan(iText, to) : WellFormednessScan(iText, from, to);
      if (!scan.Run() || (k + 1 != count && scan.Depth() != 1) ||
          (k == 0 &&
           (scan.RootTagOffset() != cuts.rootOffset || scan.RootTagLength() != cuts.rootLength))) {
        failed.store(true, std::memory_order_relaxed);
        return true;
      }
      const size_t before = k == 0 ? 0 : rootTag.size();
      const size_t after = k + 1 == count ? 0 : cuts.rootName.size() + 3;
      const size_t size = before + (to - from) + after;
      piece.text = NewTextBuffer(size);
      char* out = piece.text.get();
      std::memcpy(out, rootTag.data(), before);
      std::memcpy(out + before, iText + from, to - from);
      if (after != 0) {
        char* close = out + before + (to - from);
        close[0] = '<';
        close[1] = '/';
        std::memcpy(close + 2, cuts.rootName.data(), cuts.rootName.size());
        close[after - 1] = '>';
      }
      const pugi::xml_parse_result result =
          piece.document.load_buffer_inplace(out, size, kParseOptions, pugi::encoding_utf8);
      if (result.status == pugi::status_out_of_memory) {
        piece.document.reset();
        piece.text.reset();
        return false;
      }
      if (!result || !piece.document.document_element())
        failed.store(true, std::memory_order_relaxed);
    } catch (const std::bad_alloc&) {
      piece.document.reset();
      piece.text.reset();
      return false;
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
    }
    return true;
  };
  // The pieces are taken in turn by the threads that could be started and by this one: a thread
  // that cannot start (no memory for its stack, a limit of the system's) leaves its pieces to the
  // others, down to this thread alone, with the same pieces and the same tree.
  std::atomic<size_t> next{0};
  // A thread whose memory ran short takes no more pieces.
  auto take = [&] {
    for (size_t k; !failed.load(std::memory_order_relaxed) &&
                   (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      if (!parse(k)) {
        again[k].store(true, std::memory_order_relaxed);
        return;
      }
    }
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(count - 1);
    for (size_t k = 1; k < count; ++k)
      threads.emplace_back(take);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  take();
  for (std::thread& thread : threads)
    thread.join();
  // What is left: the pieces given back, and those no thread took once the calling thread's own
  // memory ran short.
  for (size_t k = next.load(std::memory_order_relaxed); k < count; ++k)
    again[k].store(true, std::memory_order_relaxed);
  for (size_t k = 0; k < count && !failed.load(std::memory_order_relaxed); ++k) {
    if (again[k].load(std::memory_order_relaxed) && !parse(k))
      return nullptr;
  }
  if (failed.load(std::memory_order_relaxed))
    return nullptr;
  std::vector<const void*> roots;
  try {
    roots.reserve(count);
    for (const auto& piece : pieces)
      roots.push_back(RecordOf(piece->document.document_element()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  ioData.pieces = std::move(pieces);
  ioData.roots = std::move(roots);
  return ioData.roots[0];
}

}  // namespace KELMpeXMLStages
