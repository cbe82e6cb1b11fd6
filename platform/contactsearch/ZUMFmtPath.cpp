#include "ZUMFmtPath.h"

#include <new>
#include <string>

#include "KELFeaModelContacts.h"
#include "ZUMComponent.h"

const IID IID_ZUMFmtPath{"ZUMFmtPath"};

namespace {
// A path holds a reference to the identity of its object, so it keeps designating that object for
// as long as the path lives; an empty path designates nothing from the start.
class ZUMFmtPathComponent final : public ZUMComponentCore, public ZUMFmtPath {
 public:
  ZUM_COMPONENT_METHODS
  explicit ZUMFmtPathComponent(ZUMBaseUnknown_var iTarget) : target_(std::move(iTarget)) {}

  ZUMBaseUnknown* GetTargetObject(int) override {
    ZUMBaseUnknown* target = target_.get();
    if (target != nullptr)
      target->AddRef();
    return target;
  }

  bool IsEqual(const ZUMFmtPath* iOther) override {
    if (iOther == nullptr)
      return false;
    if (iOther == this)
      return true;
    const void* mine = target_.get();
    return mine != nullptr && mine == ZUMFmtPathIdentity(iOther);
  }

  const void* Identity() const { return target_.get(); }

 protected:
  void* Cast(const IID& iid) override { return ZUMCastTo<ZUMFmtPath, ZUMBaseUnknown>(this, iid); }

 private:
  ZUMBaseUnknown_var target_;  // the identity of the designated object, or null
};

// The identity of what a path designates, nullptr when it designates nothing. Paths of this
// factory answer without a call; another implementation is asked through its interface.
const void* TargetIdentityOf(const ZUMFmtPath* iPath) {
  if (iPath == nullptr)
    return nullptr;
  if (const auto* own = dynamic_cast<const ZUMFmtPathComponent*>(iPath))
    return own->Identity();
  ZUMBaseUnknown* target = const_cast<ZUMFmtPath*>(iPath)->GetTargetObject(0);
  if (target == nullptr)
    return nullptr;
  const void* identity = zum_detail::Identity(target);
  target->Release();
  return identity;
}

// The identity object itself, with one reference for the caller.
ZUMBaseUnknown_var IdentityObjectOf(ZUMBaseUnknown* iObject) {
  return ZUMBaseUnknown_var::Adopt(zum_detail::Query<ZUMBaseUnknown>(iObject));
}
}  // namespace

const void* ZUMFmtPathIdentity(const ZUMFmtPath* iPath) {
  return TargetIdentityOf(iPath);
}

ZUMFmtPath* ZUMFmtPathFactory::BuildFromObject(ZUMBaseUnknown* iObject) {
  if (iObject == nullptr)
    return nullptr;
  // A linked object stands for another one: the path designates that one, so that a path built
  // from a contact's link and one built from the surface itself are equal.
  ZUMISimObjectInContext_var inContext(iObject);
  ZUMBaseUnknown_var target;
  if (!!inContext) {
    ZUMBaseUnknown_var standsFor;
    if (FAILED(inContext->GetObject(standsFor)))
      return nullptr;
    target = IdentityObjectOf(standsFor.get());
  } else {
    target = IdentityObjectOf(iObject);
  }
  if (!target)
    return nullptr;
  return new ZUMFmtPathComponent(std::move(target));
}

ZUMFmtPath* ZUMFmtPathFactory::BuildEmpty() {
  return new ZUMFmtPathComponent(NULL_var);
}

ZUMFmtListOfPath::ZUMFmtListOfPath(int iReserve) {
  if (iReserve > 0)
    paths_.reserve(static_cast<size_t>(iReserve));
}

ZUMFmtListOfPath::~ZUMFmtListOfPath() {
  RemoveAll();
}

ZUMFmtPath* ZUMFmtListOfPath::operator[](int iIndex) const {
  if (iIndex < 1 || iIndex > Size()) {
    throw ZUMIndexError("path list index " + std::to_string(iIndex) + " outside 1.." +
                        std::to_string(Size()));
  }
  return paths_[static_cast<size_t>(iIndex - 1)];
}

HRESULT ZUMFmtListOfPath::Append(ZUMFmtPath* iPath, unsigned char) {
  // The reference is ours from here on: when there is no room for the entry it is released
  // rather than lost, and the list and its index stay as they were.
  try {
    if (paths_.size() == paths_.capacity())
      paths_.reserve(paths_.empty() ? 4 : 2 * paths_.size());
    const int position = Size() + 1;
    if (iPath != nullptr) {
      // Only the first position of an object is kept: Locate answers the first equal entry.
      if (const void* identity = ZUMFmtPathIdentity(iPath))
        byTarget_.emplace(identity, position);
      else
        byPath_.emplace(iPath, position);
    }
  } catch (const std::bad_alloc&) {
    if (iPath != nullptr)
      iPath->Release();
    return E_OUTOFMEMORY;
  }
  paths_.push_back(iPath);  // capacity reserved above: does not throw
  return S_OK;
}

int ZUMFmtListOfPath::Locate(ZUMFmtPath* iPath) const {
  if (iPath == nullptr)
    return 0;
  // Equal paths designate the same object, so the index by identity finds the first of them; an
  // empty path equals only itself.
  const void* identity = ZUMFmtPathIdentity(iPath);
  if (identity != nullptr) {
    auto found = byTarget_.find(identity);
    return found != byTarget_.end() ? found->second : 0;
  }
  auto found = byPath_.find(iPath);
  return found != byPath_.end() ? found->second : 0;
}

void ZUMFmtListOfPath::RemoveAll() {
  std::vector<ZUMFmtPath*> held;
  held.swap(paths_);
  byTarget_.clear();
  byPath_.clear();
  for (ZUMFmtPath* path : held) {
    if (path != nullptr)
      path->Release();
  }
}
