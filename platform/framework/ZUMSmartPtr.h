// Smart interface pointers: one reference held, released on every path out of a scope.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>

#include "ZUMTypes.h"

// The null state of every smart pointer.
struct ZUMNullVarT {};
inline constexpr ZUMNullVarT NULL_var{};

namespace zum_detail {
// Asks `source` for interface I; nullptr when the source is null or lacks it. The result
// carries one reference.
template <class I, class J>
I* Query(J* source) {
  if (source == nullptr)
    return nullptr;
  void* out = nullptr;
  if (FAILED(source->QueryInterface(I::ClassIID(), &out)))
    return nullptr;
  return static_cast<I*>(out);
}

// The identity of an object: its ZUMBaseUnknown as its own query answers it. Not retained.
template <class J>
const void* Identity(J* source) {
  ZUMBaseUnknown* unk = Query<ZUMBaseUnknown>(source);
  if (unk == nullptr)
    return nullptr;
  unk->Release();
  return unk;
}
}  // namespace zum_detail

template <class I>
class ZUMSmartPtr {
 public:
  using Interface = I;

  ZUMSmartPtr() noexcept = default;
  ZUMSmartPtr(ZUMNullVarT) noexcept {}
  ZUMSmartPtr(std::nullptr_t) noexcept {}

  // From a pointer of the same interface: the smart pointer takes a reference of its own.
  ZUMSmartPtr(I* p) noexcept : p_(p) {
    if (p_ != nullptr)
      p_->AddRef();
  }
  // From a pointer of another interface: the object is asked for I.
  template <class J, class = std::enable_if_t<!std::is_same_v<J, I>>>
  ZUMSmartPtr(J* p) : p_(zum_detail::Query<I>(p)) {}

  ZUMSmartPtr(const ZUMSmartPtr& other) noexcept : ZUMSmartPtr(other.p_) {}
  ZUMSmartPtr(ZUMSmartPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class J, class = std::enable_if_t<!std::is_same_v<J, I>>>
  ZUMSmartPtr(const ZUMSmartPtr<J>& other) : p_(zum_detail::Query<I>(other.get())) {}

  ~ZUMSmartPtr() { reset(); }

  ZUMSmartPtr& operator=(const ZUMSmartPtr& other) noexcept {
    ZUMSmartPtr copy(other);
    swap(copy);
    return *this;
  }
  ZUMSmartPtr& operator=(ZUMSmartPtr&& other) noexcept {
    ZUMSmartPtr moved(std::move(other));
    swap(moved);
    return *this;
  }
  ZUMSmartPtr& operator=(ZUMNullVarT) noexcept {
    reset();
    return *this;
  }
  ZUMSmartPtr& operator=(I* p) noexcept {
    ZUMSmartPtr copy(p);
    swap(copy);
    return *this;
  }
  template <class J, class = std::enable_if_t<!std::is_same_v<J, I>>>
  ZUMSmartPtr& operator=(const ZUMSmartPtr<J>& other) {
    ZUMSmartPtr converted(other);
    swap(converted);
    return *this;
  }
  template <class J, class = std::enable_if_t<!std::is_same_v<J, I>>>
  ZUMSmartPtr& operator=(J* p) {
    ZUMSmartPtr converted(p);
    swap(converted);
    return *this;
  }

  // Takes over a reference that the caller already owns (no AddRef).
  static ZUMSmartPtr Adopt(I* p) noexcept {
    ZUMSmartPtr sp;
    sp.p_ = p;
    return sp;
  }

  I* operator->() const {
    if (p_ == nullptr)
      ThrowErrorNullVar(I::ClassIID().name);
    return p_;
  }
  I& operator*() const {
    if (p_ == nullptr)
      ThrowErrorNullVar(I::ClassIID().name);
    return *p_;
  }
  I* get() const noexcept { return p_; }
  operator I*() const noexcept { return p_; }
  bool operator!() const noexcept { return p_ == nullptr; }

  void reset() noexcept {
    if (I* p = std::exchange(p_, nullptr))
      p->Release();
  }
  void swap(ZUMSmartPtr& other) noexcept { std::swap(p_, other.p_); }

  // Identity comparison: two smart pointers are equal when they reach the same object.
  template <class J>
  bool operator==(const ZUMSmartPtr<J>& other) const {
    if (p_ == nullptr || other.get() == nullptr)
      return p_ == nullptr && other.get() == nullptr;
    return zum_detail::Identity(p_) == zum_detail::Identity(other.get());
  }
  template <class J>
  bool operator!=(const ZUMSmartPtr<J>& other) const {
    return !(*this == other);
  }
  bool operator==(ZUMNullVarT) const noexcept { return p_ == nullptr; }
  bool operator!=(ZUMNullVarT) const noexcept { return p_ != nullptr; }

 private:
  I* p_ = nullptr;
};

template <class I>
bool operator==(ZUMNullVarT, const ZUMSmartPtr<I>& sp) noexcept {
  return !sp;
}
template <class I>
bool operator!=(ZUMNullVarT, const ZUMSmartPtr<I>& sp) noexcept {
  return !!sp;
}

// Identity of any smart pointer's object, for hashing and ordering; nullptr for a null pointer.
template <class I>
const void* ZUMIdentityOf(const ZUMSmartPtr<I>& sp) {
  return zum_detail::Identity(sp.get());
}

#define ZUM_DECLARE_VAR(Name) using Name##_var = ZUMSmartPtr<Name>;

ZUM_DECLARE_VAR(ZUMBaseUnknown)
