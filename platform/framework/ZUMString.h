// Host strings: ZUMString holds 8-bit text, ZUMUnicodeString holds UTF-8 text.
#pragma once

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "ZUMTypes.h"

namespace zum_detail {
// Shared storage and operators for the string classes. Derived is the class that inherits from
// this one, so += can return the full type and the comparisons take that type.
template <class Derived>
class StringBase {
 public:
  StringBase() = default;
  // A null pointer becomes the empty string, here as in += and the comparisons with const char*.
  StringBase(const char* text) : text_(text == nullptr ? "" : text) {}
  // Takes the whole string, embedded zero bytes included; Length() counts those, while a reader of
  // CastToCharPtr() stops at the first.
  explicit StringBase(std::string text) : text_(std::move(text)) {}

  // The pointer is valid only until the string is next modified or destroyed.
  const char* CastToCharPtr() const noexcept { return text_.c_str(); }
  // Counts bytes, not characters: a two-byte UTF-8 character adds 2.
  int Length() const noexcept { return static_cast<int>(text_.size()); }
  bool IsEmpty() const noexcept { return text_.empty(); }
  const std::string& str() const noexcept { return text_; }

  Derived& operator+=(const char* text) {
    if (text != nullptr)
      text_ += text;
    return static_cast<Derived&>(*this);
  }
  Derived& operator+=(const StringBase& other) {
    text_ += other.text_;
    return static_cast<Derived&>(*this);
  }

  // A null b equals an empty string, so == nullptr does not tell null from empty.
  friend bool operator==(const Derived& a, const char* b) { return a.text_ == (b ? b : ""); }
  friend bool operator!=(const Derived& a, const char* b) { return !(a == b); }
  friend bool operator==(const char* b, const Derived& a) { return a == b; }
  friend bool operator!=(const char* b, const Derived& a) { return !(a == b); }
  // Orders by byte value without regard to locale or case: "Z" sorts before "a".
  friend bool operator<(const Derived& a, const Derived& b) { return a.text_ < b.text_; }
  friend std::ostream& operator<<(std::ostream& os, const Derived& s) { return os << s.text_; }

 protected:
  std::string text_;
};
}  // namespace zum_detail

class ZUMString : public zum_detail::StringBase<ZUMString> {
 public:
  using StringBase::StringBase;
  using StringBase::operator+=;
  ZUMString& operator=(const char* text) {
    text_ = text == nullptr ? "" : text;
    return *this;
  }
  friend bool operator==(const ZUMString& a, const ZUMString& b) { return a.str() == b.str(); }
  friend bool operator!=(const ZUMString& a, const ZUMString& b) { return !(a == b); }
};

class ZUMUnicodeString : public zum_detail::StringBase<ZUMUnicodeString> {
 public:
  using StringBase::StringBase;
  using StringBase::operator+=;
  // Implicit, and the bytes are taken over unchanged, with no re-encoding. There is no matching
  // conversion back to ZUMString.
  ZUMUnicodeString(const ZUMString& s) : StringBase(s.str()) {}
  ZUMUnicodeString& operator=(const char* text) {
    text_ = text == nullptr ? "" : text;
    return *this;
  }
  friend bool operator==(const ZUMUnicodeString& a, const ZUMUnicodeString& b) {
    return a.str() == b.str();
  }
  friend bool operator!=(const ZUMUnicodeString& a, const ZUMUnicodeString& b) { return !(a == b); }
  // Mixed comparison is byte for byte too, so the same text in two encodings compares unequal.
  friend bool operator==(const ZUMUnicodeString& a, const ZUMString& b) {
    return a.str() == b.str();
  }
  friend bool operator!=(const ZUMUnicodeString& a, const ZUMString& b) { return !(a == b); }
  friend bool operator==(const ZUMString& b, const ZUMUnicodeString& a) {
    return a.str() == b.str();
  }
  friend bool operator!=(const ZUMString& b, const ZUMUnicodeString& a) { return !(a == b); }
};

// Hashes the same bytes that == compares, so equal strings hash alike, as unordered containers
// require.
template <>
struct std::hash<ZUMString> {
  size_t operator()(const ZUMString& s) const noexcept { return std::hash<std::string>()(s.str()); }
};
template <>
struct std::hash<ZUMUnicodeString> {
  size_t operator()(const ZUMUnicodeString& s) const noexcept {
    return std::hash<std::string>()(s.str());
  }
};
