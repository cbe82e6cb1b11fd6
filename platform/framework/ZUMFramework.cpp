/*
 * Runs the shared component machinery: an interface query passes through Refuses and Cast, and
 * success adds a reference that the caller must release. Constructors and destructors keep one
 * process-wide live count. The service lookups hold the object's provider interface in a smart
 * pointer for the length of the call and return what the provider answers.
 */
#include <string>

#include "ZUMComponent.h"
#include "ZUMServices.h"

const IID IID_ZUMBaseUnknown{"ZUMBaseUnknown"};
const CLSID CLSID_ZUMBaseUnknown{"CLSID_ZUMBaseUnknown"};
const IID IID_ZUMISimulationObjectProvider{"ZUMISimulationObjectProvider"};
const IID IID_ZUMISpecManagerProvider{"ZUMISpecManagerProvider"};

namespace {
std::atomic<int64_t> g_liveComponents{0};
}

int64_t ZUMLiveComponents() {
  return g_liveComponents.load(std::memory_order_relaxed);
}

void ThrowErrorNullVar(const char* interfaceName) {
  throw ZUMNullVarError(std::string("call through a null ") +
                        (interfaceName != nullptr ? interfaceName : "interface") + "_var");
}

ZUMComponentCore::ZUMComponentCore() {
  g_liveComponents.fetch_add(1, std::memory_order_relaxed);
}

ZUMComponentCore::~ZUMComponentCore() {
  g_liveComponents.fetch_sub(1, std::memory_order_relaxed);
}

bool ZUMComponentCore::Refuses(const IID&) const {
  return false;
}

HRESULT ZUMComponentCore::CoreQueryInterface(const IID& iid, void** oObject) {
  if (oObject == nullptr)
    return E_INVALIDARG;
  *oObject = nullptr;
  // The identity query skips Refuses, since smart pointers compare objects by its answer.
  if (&iid != &IID_ZUMBaseUnknown && Refuses(iid))
    return E_NOINTERFACE;
  void* p = Cast(iid);
  if (p == nullptr)
    return E_NOINTERFACE;
  CoreAddRef();
  *oObject = p;
  return S_OK;
}

uint32_t ZUMComponentCore::CoreRelease() noexcept {
  // fetch_sub returns the count before the decrement, so a count of 1 gives left 0 and deletes the
  // object.
  uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0)
    delete this;
  // After the delete, refs_ no longer exists; only the local may be read.
  return left;
}

ZUMBaseUnknown* ZUMFmtSimulationObjectServices::GetSimulationObjectFrom(ZUMBaseUnknown* iObject) {
  ZUMSmartPtr<ZUMISimulationObjectProvider> provider(iObject);
  if (!provider)
    return nullptr;
  return provider->ProvideSimulationObject();
}

ZUMBaseUnknown* ZUMSimAccessServices::GetSpecManagerFrom(ZUMBaseUnknown* iObject,
                                                         const CLSID& clsid) {
  ZUMSmartPtr<ZUMISpecManagerProvider> provider(iObject);
  if (!provider)
    return nullptr;
  return provider->ProvideSpecManager(clsid);
}
