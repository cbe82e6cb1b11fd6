// Model files, saving: the canonical layout, written as the content comes.
//
// Two spaces per level, and a list or object below the document on one line when it holds no
// non-empty list or object and fits the line width; else one member to a line, or for a list
// of numbers three to a line. Whether a list or object goes on one line is known only once it
// is flat and short to its end, so while it may still be, its members wait in its frame as the
// one line they would make; the first non-empty list or object among them, or the line growing
// past the width, lays it out over lines from there on. A member waits at most as long as a line
// is wide, so the text is written in one pass, at the cost of copying each short line once.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "KELFeaModelFileStages.h"

namespace KELFeaModelFileStages {

CanonicalText::CanonicalText(std::string& oText) : out_(oText) {}

void CanonicalText::Key(const char* iKey) {
  key_ = iKey;
}

void CanonicalText::Null() {
  Token("null");
}

void CanonicalText::Bool(bool iValue) {
  Token(iValue ? "true" : "false");
}

void CanonicalText::Integer(int64_t iValue) {
  char buffer[24];
  Token(IntegerToken(iValue, buffer));
}

void CanonicalText::Number(double iValue) {
  // The JSON library's own shortest form, so that a saved file reads as it always has (0.0,
  // 1e-05, 1.7976931348623157e+308).
  char buffer[64];
  const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, iValue);
  Token(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

void CanonicalText::String(std::string_view iText) {
  StringToken(iText, scratch_);
  Token(scratch_);
}

void CanonicalText::Id(std::string_view iPrefix, size_t iNumber) {
  char buffer[48];
  Token(IdToken(iPrefix, iNumber, buffer));
}

// As the JSON library writes a valid UTF-8 text: the two characters JSON quotes and the control
// characters escaped, everything else as it is.
void CanonicalText::AppendEscaped(std::string_view iText, std::string& ioOut) {
  static const char* const kHex = "0123456789abcdef";
  size_t plain = 0;
  for (size_t i = 0; i < iText.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(iText[i]);
    if (c >= 0x20 && c != '"' && c != '\\')
      continue;
    ioOut.append(iText.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        ioOut += "\\\"";
        break;
      case '\\':
        ioOut += "\\\\";
        break;
      case '\b':
        ioOut += "\\b";
        break;
      case '\f':
        ioOut += "\\f";
        break;
      case '\n':
        ioOut += "\\n";
        break;
      case '\r':
        ioOut += "\\r";
        break;
      case '\t':
        ioOut += "\\t";
        break;
      default:
        ioOut += "\\u00";
        ioOut += kHex[c >> 4];
        ioOut += kHex[c & 0xF];
    }
  }
  ioOut.append(iText.substr(plain));
}

void CanonicalText::BeginObject() {
  Open(true, false);
}

void CanonicalText::BeginArray(bool iNumbers) {
  Open(false, iNumbers);
}

void CanonicalText::BeginLines(bool iObject) {
  Open(iObject, false);
  // Laid out as it would be once its first non-empty member came.
  Place(depth_ - 1);
  Lines(frames_[depth_ - 1]);
}

void CanonicalText::Open(bool iObject, bool iNumbers) {
  const char* key = key_;
  key_ = nullptr;
  if (depth_ == frames_.size())
    frames_.emplace_back();
  Frame& frame = frames_[depth_++];
  frame.object = iObject;
  frame.numbers = iNumbers;
  frame.key = key;
  frame.count = 0;
  frame.line.clear();
  frame.items.clear();
  if (depth_ == 1) {
    // The document itself always takes lines of its own.
    frame.placed = true;
    frame.lines = true;
    frame.indent = 0;
    out_ += iObject ? "{\n" : "[\n";
  } else {
    frame.placed = false;
    frame.lines = false;
  }
}

void CanonicalText::End() {
  Frame& frame = frames_[--depth_];
  const char close = frame.object ? '}' : ']';
  if (frame.count == 0) {
    // Empty: a token of the list or object it stands in, like a number.
    key_ = frame.key;
    Token(frame.object ? "{}" : "[]");
    return;
  }
  if (!frame.lines) {
    out_ += frame.line;
    out_ += close;
  } else {
    out_ += '\n';
    out_.append(frame.indent, ' ');
    out_ += close;
  }
}

void CanonicalText::Token(std::string_view iToken) {
  const char* key = key_;
  key_ = nullptr;
  Frame& frame = frames_[depth_ - 1];
  if (!frame.placed)
    Place(depth_ - 1);
  if (frame.lines) {
    Member(frame, key, iToken);
    return;
  }
  // One append for the separator, the key and the token.
  const size_t keyLength = key != nullptr ? std::strlen(key) : 0;
  const size_t separator = frame.count > 0 ? 2 : 0;
  const size_t prefix = separator + (key != nullptr ? keyLength + 4 : 0);
  const size_t start = frame.line.size();
  frame.line.resize(start + prefix + iToken.size());
  char* at = frame.line.data() + start;
  if (separator > 0) {
    *at++ = ',';
    *at++ = ' ';
  }
  if (key != nullptr) {
    *at++ = '"';
    at = std::copy_n(key, keyLength, at);
    *at++ = '"';
    *at++ = ':';
    *at++ = ' ';
  }
  std::copy(iToken.begin(), iToken.end(), at);
  frame.items.push_back(Item{key, start + prefix, frame.line.size()});
  ++frame.count;
  if (frame.column + frame.line.size() + 1 > kLineWidth)
    Lines(frame);
}

// The frame at iLevel gets a member: it is no longer empty, so it has its place in the text, and
// the frame it stands in holds a non-empty list or object and takes lines.
void CanonicalText::Place(size_t iLevel) {
  Frame& frame = frames_[iLevel];
  if (frame.placed)
    return;
  frame.column = Begin(iLevel - 1, frame.key);
  frame.placed = true;
  frame.indent = frames_[iLevel - 1].indent + 2;
  frame.line.assign(1, frame.object ? '{' : '[');
}

// A non-empty list or object begins as a member of the frame at iLevel, which therefore takes
// lines: what stands before it is written, and the column it begins at comes back.
size_t CanonicalText::Begin(size_t iLevel, const char* iKey) {
  Frame& parent = frames_[iLevel];
  Place(iLevel);
  if (!parent.lines)
    Lines(parent);
  Separate(parent);
  // A list or object is never a member of a list of numbers: its line starts with the pad.
  size_t column = parent.indent + 2;
  if (iKey != nullptr) {
    const std::string_view key(iKey);
    Put({"\"", key, "\": "});
    column += key.size() + 4;
  }
  ++parent.count;
  return column;
}

// The pieces appended with one growth of the text: this runs for every member of a file.
void CanonicalText::Put(std::initializer_list<std::string_view> iPieces) {
  size_t length = 0;
  for (const std::string_view piece : iPieces)
    length += piece.size();
  const size_t at = out_.size();
  out_.resize(at + length);
  char* to = out_.data() + at;
  for (const std::string_view piece : iPieces) {
    std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  }
}

// ",\n" and iWidth spaces, or the spaces alone.
void CanonicalText::Pad(bool iSeparate, size_t iWidth) {
  static constexpr std::string_view kPad =
      ",\n                                                                "
      "                                                                ";
  if (iWidth + 2 > kPad.size()) {
    if (iSeparate)
      out_ += ",\n";
    out_.append(iWidth, ' ');
    return;
  }
  out_.append(iSeparate ? kPad.substr(0, iWidth + 2) : kPad.substr(2, iWidth));
}
void CanonicalText::Scalars(
    std::initializer_list<std::pair<std::string_view, std::string_view>> iMembers) {
  if (iMembers.size() == 0) {
    Token("{}");
    return;
  }
  const char* key = key_;
  key_ = nullptr;
  const size_t level = depth_ - 1;
  const size_t column = Begin(level, key);
  const size_t indent = frames_[level].indent + 2;
  // "{", each member and its separator or the closing "}".
  size_t width = column;
  for (const auto& [name, token] : iMembers)
    width += name.size() + 4 + token.size() + 2;
  if (width <= kLineWidth) {
    // One line, no longer than the width: put together here and appended at once.
    char line[kLineWidth + 8];
    char* to = line;
    char separator = '{';
    for (const auto& [name, token] : iMembers) {
      *to++ = separator;
      if (separator == ',')
        *to++ = ' ';
      separator = ',';
      *to++ = '"';
      to = std::copy(name.begin(), name.end(), to);
      *to++ = '"';
      *to++ = ':';
      *to++ = ' ';
      to = std::copy(token.begin(), token.end(), to);
    }
    *to++ = '}';
    out_.append(line, static_cast<size_t>(to - line));
    return;
  }
  out_ += "{\n";
  bool first = true;
  for (const auto& [name, token] : iMembers) {
    Pad(!first, indent + 2);
    first = false;
    Put({"\"", name, "\": ", token});
  }
  out_ += '\n';
  out_.append(indent, ' ');
  out_ += '}';
}
std::string_view CanonicalText::IdToken(std::string_view iPrefix, size_t iNumber,
                                        char (&oBuffer)[48]) {
  char* at = oBuffer;
  *at++ = '"';
  at = std::copy(iPrefix.begin(), iPrefix.end(), at);
  at = std::to_chars(at, oBuffer + sizeof oBuffer - 1, iNumber).ptr;
  *at++ = '"';
  return std::string_view(oBuffer, static_cast<size_t>(at - oBuffer));
}

std::string_view CanonicalText::IntegerToken(int64_t iValue, char (&oBuffer)[24]) {
  const auto end = std::to_chars(oBuffer, oBuffer + sizeof oBuffer, iValue).ptr;
  return std::string_view(oBuffer, static_cast<size_t>(end - oBuffer));
}

void CanonicalText::StringToken(std::string_view iText, std::string& oToken) {
  oToken.assign(1, '"');
  AppendEscaped(iText, oToken);
  oToken += '"';
}

// What stands before a member of a frame that takes lines.
void CanonicalText::Separate(Frame& ioFrame) {
  if (ioFrame.numbers && ioFrame.count % 3 != 0) {
    out_ += ", ";
    return;
  }
  Pad(ioFrame.count > 0, ioFrame.indent + 2);
}
void CanonicalText::Member(Frame& ioFrame, const char* iKey, std::string_view iToken) {
  Separate(ioFrame);
  if (iKey != nullptr)
    Put({"\"", std::string_view(iKey), "\": ", iToken});
  else
    out_ += iToken;
  ++ioFrame.count;
}
// The frame takes lines from here on; the members that waited go first, one to a line (or three
// numbers to a line).
void CanonicalText::Lines(Frame& ioFrame) {
  ioFrame.lines = true;
  out_ += ioFrame.object ? "{\n" : "[\n";
  const size_t waiting = ioFrame.count;
  ioFrame.count = 0;
  for (size_t i = 0; i < waiting; ++i) {
    const Item& item = ioFrame.items[i];
    Member(ioFrame, item.key,
           std::string_view(ioFrame.line).substr(item.begin, item.end - item.begin));
  }
  ioFrame.items.clear();
  ioFrame.line.clear();
}

}  // namespace KELFeaModelFileStages
