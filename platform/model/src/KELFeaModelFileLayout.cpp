// Model files, saving: the canonical layout of a file's content.

#include <string>

#include "KELFeaModelFileStages.h"

namespace KELFeaModelFileStages {

namespace {

// The canonical layout: two spaces per level, and a list or object below the document on one
// line when it holds no non-empty list or object and fits the line width.
bool Flat(const OJson& iValue) {
  for (const OJson& child : iValue) {
    if (child.is_structured() && !child.empty())
      return false;
  }
  return true;
}

bool Numbers(const OJson& iValue) {
  for (const OJson& child : iValue) {
    if (!child.is_number())
      return false;
  }
  return true;
}

void Inline(const OJson& iValue, std::string& ioOut) {
  if (iValue.is_object()) {
    ioOut += '{';
    bool first = true;
    for (auto it = iValue.begin(); it != iValue.end(); ++it) {
      ioOut += first ? "" : ", ";
      first = false;
      ioOut += OJson(it.key()).dump() + ": ";
      Inline(it.value(), ioOut);
    }
    ioOut += '}';
  } else if (iValue.is_array()) {
    ioOut += '[';
    bool first = true;
    for (const OJson& child : iValue) {
      ioOut += first ? "" : ", ";
      first = false;
      Inline(child, ioOut);
    }
    ioOut += ']';
  } else {
    ioOut += iValue.dump();
  }
}

void Emit(const OJson& iValue, size_t iIndent, size_t iColumn, std::string& ioOut,
          bool iRoot = false) {
  if (!iRoot && (!iValue.is_structured() || iValue.empty() || Flat(iValue))) {
    std::string line;
    Inline(iValue, line);
    if (!iValue.is_structured() || iValue.empty() || iColumn + line.size() <= kLineWidth) {
      ioOut += line;
      return;
    }
  }
  const std::string pad(iIndent + 2, ' ');
  if (iValue.is_array() && Numbers(iValue)) {
    // A mesh's coordinates or indices: one vertex or triangle to a line.
    ioOut += "[\n";
    for (size_t i = 0; i < iValue.size(); i += 3) {
      ioOut += pad;
      for (size_t k = i; k < i + 3 && k < iValue.size(); ++k)
        ioOut += (k == i ? "" : ", ") + iValue[k].dump();
      ioOut += i + 3 < iValue.size() ? ",\n" : "\n";
    }
    ioOut += std::string(iIndent, ' ') + ']';
    return;
  }
  ioOut += iValue.is_object() ? "{\n" : "[\n";
  bool first = true;
  for (auto it = iValue.begin(); it != iValue.end(); ++it) {
    ioOut += first ? "" : ",\n";
    first = false;
    ioOut += pad;
    size_t column = pad.size();
    if (iValue.is_object()) {
      std::string key = OJson(it.key()).dump() + ": ";
      ioOut += key;
      column += key.size();
    }
    Emit(it.value(), iIndent + 2, column, ioOut);
  }
  ioOut += '\n' + std::string(iIndent, ' ') + (iValue.is_object() ? '}' : ']');
}

}  // namespace

std::string Layout(const OJson& iRoot) {
  std::string text;
  Emit(iRoot, 0, 0, text, true);
  text += '\n';
  return text;
}

}  // namespace KELFeaModelFileStages
