// Result codes, flags, interface identifiers and the root interface of every component.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "KELFeaPlatform_export.h"

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);

constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}

constexpr unsigned char TRUE = 1;
constexpr unsigned char FALSE = 0;

// An interface identifier. Identifiers are compared by address: each interface has exactly one
// identifier object, defined in the platform library.
struct IID {
  const char* name;
};
using CLSID = IID;

inline bool operator==(const IID& a, const IID& b) {
  return &a == &b;
}
inline bool operator!=(const IID& a, const IID& b) {
  return &a != &b;
}

// Declares the identifier of an interface and binds it to the interface class, so that smart
// pointers and casts find it from the type.
#define ZUM_DECLARE_IID(Name) extern KELFEA_PLATFORM_EXPORT const IID IID_##Name;
#define ZUM_INTERFACE_IID(Name)  \
 public:                         \
  static const IID& ClassIID() { \
    return IID_##Name;           \
  }

ZUM_DECLARE_IID(ZUMBaseUnknown)
extern KELFEA_PLATFORM_EXPORT const CLSID CLSID_ZUMBaseUnknown;

// The root of every interface: reference counting and interface query.
class KELFEA_PLATFORM_EXPORT ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMBaseUnknown)
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** oObject) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~ZUMBaseUnknown() = default;
};

// Raised by a call through a null smart pointer.
class KELFEA_PLATFORM_EXPORT ZUMNullVarError : public std::logic_error {
 public:
  explicit ZUMNullVarError(const std::string& what) : std::logic_error(what) {}
};

// Raised by a list index outside 1..Size().
class KELFEA_PLATFORM_EXPORT ZUMIndexError : public std::out_of_range {
 public:
  explicit ZUMIndexError(const std::string& what) : std::out_of_range(what) {}
};

[[noreturn]] KELFEA_PLATFORM_EXPORT void ThrowErrorNullVar(const char* interfaceName);

// Number of components alive in the process: every component counts itself while it exists.
KELFEA_PLATFORM_EXPORT int64_t ZUMLiveComponents();
