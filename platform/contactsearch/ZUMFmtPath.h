// Model paths: the designation of model objects (surfaces) handed out by the contact search.
#pragma once

#include <unordered_map>
#include <vector>

#include "ZUMSmartPtr.h"

ZUM_DECLARE_IID(ZUMFmtPath)

// A path designating one model object. Two paths are equal when they designate the same object.
class KELFEA_PLATFORM_EXPORT ZUMFmtPath : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(ZUMFmtPath)
 public:
  // The designated object with one reference for the caller, or nullptr when it designates
  // nothing (any longer).
  virtual ZUMBaseUnknown* GetTargetObject(int iMode) = 0;
  virtual bool IsEqual(const ZUMFmtPath* iOther) = 0;
};
ZUM_DECLARE_VAR(ZUMFmtPath)

// The identity (the ZUMBaseUnknown its query answers) of the object iPath designates, not
// retained; nullptr for a null path or one that designates nothing. Paths are equal exactly when
// this is the same non-null value, or when they are the same path.
KELFEA_PLATFORM_EXPORT const void* ZUMFmtPathIdentity(const ZUMFmtPath* iPath);

class KELFEA_PLATFORM_EXPORT ZUMFmtPathFactory {
 public:
  // A new path designating iObject (for a linked object in context: the object it stands for),
  // with one reference for the caller; nullptr for a null object.
  static ZUMFmtPath* BuildFromObject(ZUMBaseUnknown* iObject);
  // A path that designates nothing, with one reference for the caller.
  static ZUMFmtPath* BuildEmpty();
};

// A list of paths, 1-based, owning one reference to each path it holds (entries may be null).
class KELFEA_PLATFORM_EXPORT ZUMFmtListOfPath {
 public:
  explicit ZUMFmtListOfPath(int iReserve = 0);
  ~ZUMFmtListOfPath();
  ZUMFmtListOfPath(const ZUMFmtListOfPath&) = delete;
  ZUMFmtListOfPath& operator=(const ZUMFmtListOfPath&) = delete;

  int Size() const { return static_cast<int>(paths_.size()); }
  // The entry at iIndex (1-based), not retained; throws ZUMIndexError outside 1..Size().
  ZUMFmtPath* operator[](int iIndex) const;
  // Takes over the caller's reference of iPath (which may be null).
  HRESULT Append(ZUMFmtPath* iPath, unsigned char iMode);
  // The 1-based position of a path equal to iPath, or 0.
  int Locate(ZUMFmtPath* iPath) const;
  void RemoveAll();

 private:
  std::vector<ZUMFmtPath*> paths_;
  // First position of each designated object, and of each path that designates nothing, so that
  // Locate does not walk the list.
  std::unordered_map<const void*, int> byTarget_;
  std::unordered_map<const ZUMFmtPath*, int> byPath_;
};
