// The pass over a STEP file's text before the kernel reads it: numbers the kernel cannot hold
// are refused with their line, and the line of every entity is noted for the reports that name
// one. Linear in the file; strings, binaries and comments are skipped as the format defines them.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <vector>

#include "KELFeaCadKernel.h"

void KELFeaStepLines::Add(long long iId, int iLine) {
  if (!lines_.empty() && iId <= lines_.back().first) {
    sorted_ = false;
  }
  lines_.emplace_back(iId, iLine);
  ready_ = false;
}

int KELFeaStepLines::Line(long long iId) const {
  const std::vector<std::pair<long long, int>>* table = &lines_;
  if (!sorted_) {
    // Once, on the first question: a file that numbers its entities out of order.
    if (!ready_) {
      byId_ = lines_;
      std::stable_sort(byId_.begin(), byId_.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      ready_ = true;
    }
    table = &byId_;
  }
  const auto it = std::lower_bound(table->begin(), table->end(), iId,
                                   [](const auto& a, long long id) { return a.first < id; });
  return it != table->end() && it->first == iId ? it->second : 0;
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// A token as the message quotes it: long ones shortened.
std::string Quote(const std::string& iText, size_t iBegin, size_t iEnd) {
  const size_t length = iEnd - iBegin;
  return length <= 40 ? iText.substr(iBegin, length) : iText.substr(iBegin, 40) + "...";
}

// The decimal order of magnitude of a real token whose value the conversion found out of range:
// positive for one too large, negative for one too small (which reads as zero, harmlessly).
long long Magnitude(const std::string& iText, size_t iBegin, size_t iEnd) {
  size_t at = iBegin;
  while (at < iEnd && (iText[at] == '+' || iText[at] == '-')) {
    ++at;
  }
  long long integerDigits = 0;  // significant ones, before the point
  for (; at < iEnd && IsDigit(iText[at]); ++at) {
    integerDigits += (integerDigits > 0 || iText[at] != '0') ? 1 : 0;
  }
  long long order = integerDigits - 1;
  if (at < iEnd && iText[at] == '.') {
    ++at;
    long long zeros = 0;
    bool significant = false;
    for (; at < iEnd && IsDigit(iText[at]); ++at) {
      if (!significant && iText[at] == '0') {
        ++zeros;
      } else {
        significant = true;
      }
    }
    if (integerDigits == 0) {
      order = significant ? -(zeros + 1) : -(1LL << 50);
    }
  } else if (integerDigits == 0) {
    order = -(1LL << 50);
  }
  long long exponent = 0;
  if (at < iEnd && (iText[at] == 'E' || iText[at] == 'e')) {
    ++at;
    const bool negative = at < iEnd && iText[at] == '-';
    at += (at < iEnd && (iText[at] == '-' || iText[at] == '+')) ? 1 : 0;
    for (; at < iEnd && IsDigit(iText[at]); ++at) {
      exponent = std::min<long long>(exponent * 10 + (iText[at] - '0'), 1LL << 40);
    }
    exponent = negative ? -exponent : exponent;
  }
  return order + exponent;
}

}  // namespace

HRESULT KELFeaScanStepText(const std::string& iPath, KELFeaStepLines& oLines, std::string* oError) {
  // Read whole in one piece: the scan is one pass over it, and the file is the kernel's to read
  // again after.
  std::ifstream in(iPath, std::ios::binary | std::ios::ate);
  std::string text;
  if (in) {
    text.resize(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())));
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  }
  if (!in) {
    if (oError) {
      *oError = iPath + ": cannot read the file: " + std::strerror(errno);
    }
    return E_FAIL;
  }
  const size_t size = text.size();
  int line = 1;
  auto refuse = [&](int iLine, const std::string& iWhy) {
    if (oError) {
      *oError = iPath + ":" + std::to_string(iLine) + ": " + iWhy;
    }
    return E_FAIL;
  };
  size_t at = 0;
  long long defining = -1;  // the entity whose parameters are being read
  // Every entity defined and every reference made, for the check after the pass: the kernel's
  // reader keeps one of two entities of one number without a word and takes many references to
  // nothing for an absent value, so such a file would come in with a part misnamed or moved.
  struct Reference {
    long long to, from;
    int line;
  };
  std::vector<std::pair<long long, int>> defined;
  std::vector<Reference> references;
  while (at < size) {
    const char c = text[at];
    if (c == ';') {
      defining = -1;
      ++at;
    } else if (c == '\n') {
      ++line;
      ++at;
    } else if (c == '\'' || c == '"') {
      // A string ('' inside is a quote) or a binary; either may run over lines.
      ++at;
      while (at < size) {
        if (text[at] == c) {
          if (c == '\'' && at + 1 < size && text[at + 1] == '\'') {
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        line += text[at] == '\n' ? 1 : 0;
        ++at;
      }
    } else if (c == '/' && at + 1 < size && text[at + 1] == '*') {
      at += 2;
      while (at < size && !(text[at] == '*' && at + 1 < size && text[at + 1] == '/')) {
        line += text[at] == '\n' ? 1 : 0;
        ++at;
      }
      at = std::min(size, at + 2);
    } else if (c == '#' && at + 1 < size && IsDigit(text[at + 1])) {
      const size_t begin = at++;
      long long id = 0;
      while (at < size && IsDigit(text[at])) {
        id = std::min<long long>(id * 10 + (text[at] - '0'), 1LL << 40);
        ++at;
      }
      if (id > 2147483647LL) {
        return refuse(line, "the entity number " + Quote(text, begin, at) +
                                " is beyond the range of 32 bits");
      }
      size_t next = at;
      while (next < size && (text[next] == ' ' || text[next] == '\t' || text[next] == '\r')) {
        ++next;
      }
      if (next < size && text[next] == '=') {
        oLines.Add(id, line);
        defined.emplace_back(id, line);
        defining = id;
      } else if (id == defining) {
        // No schema lets an entity hold itself; the reader would follow it until its stack ends.
        return refuse(line, "#" + std::to_string(id) + " refers to itself");
      } else {
        references.push_back({id, defining, line});
      }
    } else if (IsDigit(c) ||
               ((c == '+' || c == '-' || c == '.') && at + 1 < size &&
                (IsDigit(text[at + 1]) ||
                 (c != '.' && text[at + 1] == '.' && at + 2 < size && IsDigit(text[at + 2]))))) {
      const size_t begin = at;
      at += (c == '+' || c == '-') ? 1 : 0;
      bool real = false;
      while (at < size && IsDigit(text[at])) {
        ++at;
      }
      if (at < size && text[at] == '.') {
        real = true;
        ++at;
        while (at < size && IsDigit(text[at])) {
          ++at;
        }
      }
      if (at < size && (text[at] == 'E' || text[at] == 'e')) {
        size_t exponent = at + 1;
        exponent += (exponent < size && (text[exponent] == '+' || text[exponent] == '-')) ? 1 : 0;
        if (exponent < size && IsDigit(text[exponent])) {
          real = true;
          at = exponent;
          while (at < size && IsDigit(text[at])) {
            ++at;
          }
        }
      }
      if (at < size && text[at] == '#') {
        // "1.#INF", "1.#QNAN": how some runtimes print what is no number.
        size_t end = at + 1;
        while (end < size && IsLetter(text[end])) {
          ++end;
        }
        return refuse(line, Quote(text, begin, end) +
                                " is no finite number (STEP has no infinity and no NaN)");
      }
      const size_t digits = text[begin] == '+' ? begin + 1 : begin;
      if (real) {
        double value = 0.0;
        const auto [end, error] = std::from_chars(text.data() + digits, text.data() + at, value);
        (void)end;
        if (error == std::errc::result_out_of_range && Magnitude(text, begin, at) > 0) {
          return refuse(line,
                        "the real " + Quote(text, begin, at) + " is beyond the range of a double");
        }
      } else {
        size_t first = digits + ((text[digits] == '-') ? 1 : 0);
        while (first + 1 < at && text[first] == '0') {
          ++first;
        }
        if (at - first > 10 || (at - first == 10 && text.compare(first, 10, "2147483647") > 0)) {
          return refuse(
              line, "the integer " + Quote(text, begin, at) + " is beyond the range of 32 bits");
        }
      }
    } else if (IsLetter(c)) {
      const size_t begin = at;
      while (at < size && (IsLetter(text[at]) || IsDigit(text[at]) || text[at] == '-')) {
        ++at;
      }
      if (at - begin <= 8) {
        std::string word = text.substr(begin, at - begin);
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char u) { return static_cast<char>(std::toupper(u)); });
        if (word == "NAN" || word == "INF" || word == "INFINITY" || word == "QNAN" ||
            word == "SNAN") {
          size_t next = at;
          while (next < size && std::isspace(static_cast<unsigned char>(text[next]))) {
            ++next;
          }
          // A name followed by "(" is an entity's type, not a value.
          if (next >= size || text[next] != '(') {
            return refuse(line, Quote(text, begin, at) +
                                    " is no finite number (STEP has no infinity and no NaN)");
          }
        }
      }
    } else if (c == '.' && at + 1 < size && IsLetter(text[at + 1])) {
      // An enumeration (.T., .UNSPECIFIED.): a name, never a number.
      ++at;
      while (at < size && (IsLetter(text[at]) || IsDigit(text[at]))) {
        ++at;
      }
      at += (at < size && text[at] == '.') ? 1 : 0;
    } else {
      ++at;
    }
  }
  // Stable, so that of one number's entities the first in the file comes first.
  std::stable_sort(defined.begin(), defined.end(),
                   [](const auto& iA, const auto& iB) { return iA.first < iB.first; });
  for (size_t i = 1; i < defined.size(); ++i) {
    if (defined[i].first == defined[i - 1].first) {
      return refuse(defined[i].second, "#" + std::to_string(defined[i].first) +
                                           " is defined a second time (first on line " +
                                           std::to_string(defined[i - 1].second) + ")");
    }
  }
  for (const Reference& reference : references) {
    const auto found = std::lower_bound(
        defined.begin(), defined.end(), reference.to,
        [](const std::pair<long long, int>& iEntry, long long iId) { return iEntry.first < iId; });
    if (found == defined.end() || found->first != reference.to) {
      const std::string from =
          reference.from >= 0 ? "#" + std::to_string(reference.from) : std::string("the header");
      return refuse(reference.line, from + " refers to #" + std::to_string(reference.to) +
                                        ", which the file does not define");
    }
  }
  return S_OK;
}
