// The implementation side of components: reference counting, live counting and interface casts.
// A component class derives from ZUMComponentCore and from the interfaces it implements, puts
// ZUM_COMPONENT_METHODS in its body and answers Cast() for the identifiers it implements.
#pragma once

#include <atomic>

#include "ZUMSmartPtr.h"

class KELFEA_PLATFORM_EXPORT ZUMComponentCore {
 public:
  ZUMComponentCore();
  ZUMComponentCore(const ZUMComponentCore&) = delete;
  ZUMComponentCore& operator=(const ZUMComponentCore&) = delete;

  uint32_t RefCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

 protected:
  virtual ~ZUMComponentCore();

  // The interface pointer for iid, or nullptr when the component does not implement it. The
  // answer for IID_ZUMBaseUnknown is the component's identity and must not vary.
  virtual void* Cast(const IID& iid) = 0;
  // Lets a component refuse an interface it implements (used by test fault injection).
  virtual bool Refuses(const IID& iid) const;

  HRESULT CoreQueryInterface(const IID& iid, void** oObject);
  uint32_t CoreAddRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t CoreRelease() noexcept;

 private:
  std::atomic<uint32_t> refs_{1};
};

// Casts `self` to the first interface of Is... whose identifier is iid.
template <class... Is, class Self>
void* ZUMCastTo(Self* self, const IID& iid) {
  void* out = nullptr;
  ((out == nullptr && &iid == &Is::ClassIID() ? (out = static_cast<Is*>(self), 0) : 0), ...);
  return out;
}

// Creates a component on the heap and hands it out through a smart pointer; the construction
// reference is handed over to the smart pointer.
template <class I, class C, class... Args>
ZUMSmartPtr<I> ZUMCreate(Args&&... args) {
  C* object = new C(std::forward<Args>(args)...);
  ZUMSmartPtr<I> sp(static_cast<I*>(object));
  object->Release();
  return sp;
}

#define ZUM_COMPONENT_METHODS                                       \
  HRESULT QueryInterface(const IID& iid, void** oObject) override { \
    return CoreQueryInterface(iid, oObject);                        \
  }                                                                 \
  uint32_t AddRef() override {                                      \
    return CoreAddRef();                                            \
  }                                                                 \
  uint32_t Release() override {                                     \
    return CoreRelease();                                           \
  }
