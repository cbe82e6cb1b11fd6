// A model file's JSON as the reader goes over it: every value one node of 16 bytes, in document
// order, each container followed by its members (an object's as key, value, key, value, ...) and
// knowing where its members end. Texts lie in blocks of their own that never move, and a key
// that repeats is held once. A file of a hundred thousand resources takes about a third of the
// memory a tree of JSON values would, and the whole document goes in one step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace KELFeaModelFileStages {

// Elements that never move once added, in blocks of 2^kShift, so that growing never copies what
// is there or holds it twice. A block is not cleared first: each element is written when it is
// added (a large file's blocks would be written twice over).
template <class T, unsigned kShift = 12>
class Blocks {
 public:
  T& operator[](size_t iIndex) { return blocks_[iIndex >> kShift][iIndex & kMask]; }
  const T& operator[](size_t iIndex) const { return blocks_[iIndex >> kShift][iIndex & kMask]; }
  size_t size() const { return size_; }
  T& push_back(T iValue) {
    if ((size_ & kMask) == 0)
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(size_t{1} << kShift));
    T& slot = (*this)[size_++];
    slot = std::move(iValue);
    return slot;
  }

 private:
  static constexpr size_t kMask = (size_t{1} << kShift) - 1;
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0;
};

class Document {
 public:
  enum class Type : uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

  // One value. A string's text starts with its length (a size_t) in the text blocks.
  struct Node {
    union {
      bool boolean;
      int64_t integer;
      uint64_t natural;
      double real;
      const char* text;
    } value;
    uint32_t end;  // the index after the node's members
    Type type;
  };

  const Node& operator[](uint32_t iIndex) const { return nodes_[iIndex]; }
  uint32_t size() const { return static_cast<uint32_t>(nodes_.size()); }

  // Building, in document order; a container's end and its count of members are set when it
  // closes.
  uint32_t Add(const Node& iNode) {
    if (nodes_.size() >= UINT32_MAX)
      throw std::bad_alloc();
    const uint32_t index = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(iNode).end = index + 1;
    return index;
  }
  void Close(uint32_t iContainer, size_t iCount) {
    nodes_[iContainer].end = size();
    nodes_[iContainer].value.natural = iCount;
  }
  const char* StoreText(std::string_view iText);
  // How many keys "id" the document holds: as many ids as it may have.
  size_t Ids() const { return ids_; }
  void CountId() { ++ids_; }
  // A key's text, held once however often it comes.
  const char* StoreKey(std::string_view iKey);
  // Where the text of the key iKey is held, null when no key of the document has that text.
  const char* StoredKey(std::string_view iKey) const {
    auto it = keys_.find(iKey);
    return it == keys_.end() ? nullptr : it->second;
  }

  static std::string_view TextOf(const char* iStored) {
    size_t length = 0;
    std::memcpy(&length, iStored, sizeof length);
    return std::string_view(iStored + sizeof length, length);
  }

 private:
  Blocks<Node> nodes_;
  std::vector<std::unique_ptr<char[]>> texts_;
  std::unordered_map<std::string_view, const char*> keys_;
  struct Recent {
    std::string_view text;
    const char* stored = nullptr;
  };
  std::array<Recent, 64> recent_{};
  size_t ids_ = 0;
  char* free_ = nullptr;
  size_t room_ = 0;
};

// A value of a document, read the way the reader reads JSON.
class Value {
 public:
  using Type = Document::Type;

  Value(const Document& iDocument, uint32_t iIndex) : doc_(&iDocument), at_(iIndex) {}

  uint32_t Index() const { return at_; }
  Type type() const { return Node().type; }
  bool is_null() const { return type() == Type::Null; }
  bool is_boolean() const { return type() == Type::Boolean; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }
  bool is_number() const {
    return type() == Type::Integer || type() == Type::Unsigned || type() == Type::Float;
  }
  bool is_number_unsigned() const { return type() == Type::Unsigned; }
  // Signed or unsigned, as the JSON library counts them.
  bool is_number_integer() const { return type() == Type::Integer || type() == Type::Unsigned; }
  bool is_number_float() const { return type() == Type::Float; }
  // The JSON library's name of the type, as messages give it.
  const char* type_name() const;

  bool boolean() const { return Node().value.boolean; }
  int64_t integer() const { return Node().value.integer; }
  uint64_t natural() const { return Node().value.natural; }
  // Any number, as a double.
  double number() const;
  std::string_view text() const { return Document::TextOf(Node().value.text); }
  // Where the text of a string is kept: the same for every key of the same text.
  const char* TextIdentity() const { return Node().value.text; }

  // Elements of an array, members of an object.
  size_t size() const { return is_array() || is_object() ? Node().value.natural : 0; }
  bool empty() const { return Node().end == at_ + 1; }
  // The first element or member: for an object, its key; Next steps over a whole value, and
  // an object's member value is the node after its key.
  uint32_t First() const { return at_ + 1; }
  uint32_t End() const { return Node().end; }
  uint32_t Next(uint32_t iIndex) const { return (*doc_)[iIndex].end; }
  Value At(uint32_t iIndex) const { return Value(*doc_, iIndex); }

  // The value of the member whose key is held at iStoredKey (see Document::StoredKey), or false
  // when the object has none.
  bool Find(const char* iStoredKey, uint32_t& oValue) const {
    if (iStoredKey == nullptr)
      return false;
    for (uint32_t i = First(); i < End(); i = Next(i + 1)) {
      if ((*doc_)[i].value.text == iStoredKey) {
        oValue = i + 1;
        return true;
      }
    }
    return false;
  }

  // The value as the JSON library holds it, for messages.
  nlohmann::json ToJson() const;

 private:
  const Document::Node& Node() const { return (*doc_)[at_]; }
  const Document* doc_;
  uint32_t at_;
};

}  // namespace KELFeaModelFileStages
