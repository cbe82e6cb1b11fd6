// Host value lists, indexed from 1 to Size().
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ZUMSmartPtr.h"
#include "ZUMTypes.h"

// Owns its entries by value; with a smart pointer as T, each non-null entry holds a reference
// until it is removed. The index operators and RemovePosition go through Check, the iterators do
// not.
template <class T>
class ZUMListVal {
 public:
  ZUMListVal() = default;
  // A negative count would become a huge size_t, so it counts as 0. The list starts empty either
  // way.
  explicit ZUMListVal(int reserve) { items_.reserve(reserve > 0 ? reserve : 0); }

  int Size() const noexcept { return static_cast<int>(items_.size()); }
  T& operator[](int index) { return items_[Check(index)]; }
  const T& operator[](int index) const { return items_[Check(index)]; }

  void Append(const T& item) { items_.push_back(item); }
  void Append(T&& item) { items_.push_back(std::move(item)); }
  template <class U>
  void Append(const ZUMListVal<U>& other) {
    items_.reserve(items_.size() + other.Size());
    // Each entry is converted by constructing a T. For smart pointers that is an interface query,
    // and an entry lacking the interface is appended as null, so positions still match.
    for (int i = 1; i <= other.Size(); ++i)
      items_.push_back(T(other[i]));
  }
  void Append(const ZUMListVal& other) {
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
  }
  void RemoveAll() noexcept { items_.clear(); }
  // Removes the entry at index (1-based).
  void RemovePosition(int index) { items_.erase(items_.begin() + Check(index)); }

  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }
  auto begin() noexcept { return items_.begin(); }
  auto end() noexcept { return items_.end(); }

 private:
  // Turns a 1-based index into a vector offset: with three entries, 1 gives 0 and 3 gives 2, while
  // 0 and 4 throw. An empty list rejects every index.
  size_t Check(int index) const {
    if (index < 1 || index > Size()) {
      throw ZUMIndexError("list index " + std::to_string(index) + " outside 1.." +
                          std::to_string(Size()));
    }
    return static_cast<size_t>(index - 1);
  }
  std::vector<T> items_;
};

// A list of plain pointers that does not own what it points to.
template <class T>
class ZUMListPtr {
 public:
  explicit ZUMListPtr(int reserve = 0) { items_.reserve(reserve > 0 ? reserve : 0); }
  int Size() const noexcept { return static_cast<int>(items_.size()); }
  T* operator[](int index) const {
    if (index < 1 || index > Size())
      throw ZUMIndexError("list index outside 1..Size()");
    return items_[index - 1];
  }
  void Append(T* item) { items_.push_back(item); }
  void RemoveAll() noexcept { items_.clear(); }

 private:
  std::vector<T*> items_;
};

// Name_var must already be declared where this is used.
#define ZUM_DECLARE_LIST(Name) using ZUMListVal##Name##_var = ZUMListVal<Name##_var>;
ZUM_DECLARE_LIST(ZUMBaseUnknown)
