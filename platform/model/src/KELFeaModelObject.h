// What every in-memory model object shares: its document, its id, the gate that each operation
// passes through (fault plan, detached objects), its journal entries, ownership and detaching.
// Private to the platform.
//
// Ownership goes downward only (document -> cm-sequences -> scenarios, features, relays). A
// parent holds its children through KELFeaRef; a child reaches its parent through a raw pointer
// that is cleared when the child is detached, so the graph has no cycles. Objects that refer to
// peers they do not own (an interaction and its property, an assignment and its property) hold
// a reference and look at the peer's detached state when they hand it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KELFeaModel.h"
#include "ZUMComponent.h"
#include "ZUMServices.h"

class KELFeaDocument;
class KELFeaSimulationImpl;
class KELFeaProductImpl;
class KELFeaFactoryImpl;

// An owning reference to a model object of a known class.
template <class T>
class KELFeaRef {
 public:
  KELFeaRef() = default;
  explicit KELFeaRef(T* iObject) noexcept : p_(iObject) {
    if (p_ != nullptr)
      p_->Retain();
  }
  // Takes over the construction reference of a new object.
  static KELFeaRef Adopt(T* iObject) noexcept {
    KELFeaRef r;
    r.p_ = iObject;
    return r;
  }
  KELFeaRef(const KELFeaRef& iOther) noexcept : KELFeaRef(iOther.p_) {}
  KELFeaRef(KELFeaRef&& iOther) noexcept : p_(std::exchange(iOther.p_, nullptr)) {}
  KELFeaRef& operator=(KELFeaRef iOther) noexcept {
    std::swap(p_, iOther.p_);
    return *this;
  }
  ~KELFeaRef() { reset(); }

  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr))
      p->Drop();
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A hash map keyed by non-null pointers, stored flat: one array of key and value pairs probed
// linearly, so that a lookup, an insertion or a removal touches one place of one array instead
// of the scattered nodes of a node-based map. On models of many objects those scattered nodes
// are what a walk over the model waits for.
template <class K, class V>
class KELFeaPointerMap {
 public:
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // The value of iKey, or null.
  V* Find(const K* iKey) noexcept {
    const size_t at = Slot(iKey);
    return at == kNone ? nullptr : &slots_[at].value;
  }
  const V* Find(const K* iKey) const noexcept {
    const size_t at = Slot(iKey);
    return at == kNone ? nullptr : &slots_[at].value;
  }
  bool Contains(const K* iKey) const noexcept { return Slot(iKey) != kNone; }

  // Sets the value of iKey; a null key is ignored.
  void Set(const K* iKey, V iValue) {
    if (iKey == nullptr)
      return;
    if ((size_ + 1) * 2 > slots_.size())
      Grow();
    size_t at = Home(iKey);
    while (slots_[at].key != nullptr) {
      if (slots_[at].key == iKey) {
        slots_[at].value = std::move(iValue);
        return;
      }
      at = (at + 1) & Mask();
    }
    slots_[at].key = iKey;
    slots_[at].value = std::move(iValue);
    ++size_;
  }

  // Removes iKey; false when it was no key.
  bool Erase(const K* iKey) noexcept {
    size_t hole = Slot(iKey);
    if (hole == kNone)
      return false;
    // Backward shift: every later entry of the run that may move up to the hole does, so that no
    // run is ever broken and no tombstone is needed.
    for (size_t next = (hole + 1) & Mask(); slots_[next].key != nullptr;
         next = (next + 1) & Mask()) {
      const size_t home = Home(slots_[next].key);
      const bool stays =
          hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (stays)
        continue;
      slots_[hole] = std::move(slots_[next]);
      hole = next;
    }
    slots_[hole] = Entry();
    --size_;
    return true;
  }

  void clear() noexcept {
    std::vector<Entry> gone;
    gone.swap(slots_);
    size_ = 0;
  }

 private:
  struct Entry {
    const K* key = nullptr;
    V value{};
  };
  static constexpr size_t kNone = static_cast<size_t>(-1);

  size_t Mask() const noexcept { return slots_.size() - 1; }
  size_t Home(const K* iKey) const noexcept {
    // Fibonacci hashing of the address: neighbouring objects spread over the whole table.
    const auto bits = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(iKey));
    return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  size_t Slot(const K* iKey) const noexcept {
    if (slots_.empty() || iKey == nullptr)
      return kNone;
    for (size_t at = Home(iKey);; at = (at + 1) & Mask()) {
      if (slots_[at].key == iKey)
        return at;
      if (slots_[at].key == nullptr)
        return kNone;
    }
  }
  void Grow() {
    std::vector<Entry> old;
    old.swap(slots_);
    const size_t capacity = old.empty() ? 8 : old.size() * 2;
    slots_.resize(capacity);
    shift_ = 64;
    for (size_t c = capacity; c > 1; c >>= 1)
      --shift_;
    size_ = 0;
    for (Entry& e : old) {
      if (e.key != nullptr)
        Set(e.key, std::move(e.value));
    }
  }

  std::vector<Entry> slots_;
  size_t size_ = 0;
  unsigned shift_ = 64;
};

// An insertion-ordered list of owned objects with an index, so that membership tests and
// removals cost O(1) amortised however long the list grows: a removal leaves a hole that is
// squeezed out once holes outnumber the members. The index is kept in the members themselves:
// each knows its place in the list of each kind it can belong to (Kind, below
// KELFeaModelObject::kListKinds), and an object belongs to at most one list of a kind at a time.
// A membership test or a removal thus looks at the object and at one place of the list, which
// lies near the places of the objects made about the same time.
template <class T, int Kind = 0>
class KELFeaIndexedList {
 public:
  size_t Size() const noexcept { return count_; }
  bool Empty() const noexcept { return count_ == 0; }
  bool Contains(const T* iObject) const {
    if (iObject == nullptr)
      return false;
    const size_t slot = SlotOf(iObject);
    return slot < items_.size() && items_[slot].get() == iObject;
  }

  // False when the object is null or already a member.
  bool Append(T* iObject) {
    if (iObject == nullptr || Contains(iObject))
      return false;
    SlotOf(iObject) = items_.size();
    items_.emplace_back(iObject);
    ++count_;
    return true;
  }
  // Takes the member out and hands over the list's reference (null when it was no member).
  KELFeaRef<T> Take(const T* iObject) {
    if (!Contains(iObject))
      return KELFeaRef<T>();
    KELFeaRef<T> out = std::move(items_[SlotOf(iObject)]);
    --count_;
    ++holes_;
    if (holes_ > 32 && holes_ > count_)
      Squeeze();
    return out;
  }
  // The members in order; callers that change the list while walking it walk this copy.
  std::vector<T*> Items() const {
    std::vector<T*> out;
    out.reserve(count_);
    for (const KELFeaRef<T>& r : items_) {
      if (r)
        out.push_back(r.get());
    }
    return out;
  }
  // Visits the members in order. Members lie wherever the heap put them, so a long walk would
  // wait on memory at every member: the member a few places ahead is fetched meanwhile.
  template <class F>
  void ForEach(F&& iVisit) const {
    constexpr size_t kAhead = 8;
    const size_t n = items_.size();
    for (size_t k = 0; k < n; ++k) {
      if (k + kAhead < n && items_[k + kAhead])
        __builtin_prefetch(items_[k + kAhead].get());
      if (items_[k])
        iVisit(items_[k].get());
    }
  }
  void Clear() {
    count_ = 0;
    holes_ = 0;
    std::vector<KELFeaRef<T>> gone;
    gone.swap(items_);
  }

 private:
  static size_t& SlotOf(const T* iObject) { return iObject->listSlots_[Kind]; }

  void Squeeze() {
    std::vector<KELFeaRef<T>> kept;
    kept.reserve(count_);
    for (KELFeaRef<T>& r : items_) {
      if (r) {
        SlotOf(r.get()) = kept.size();
        kept.push_back(std::move(r));
      }
    }
    items_.swap(kept);
    holes_ = 0;
  }

  std::vector<KELFeaRef<T>> items_;
  size_t count_ = 0;
  size_t holes_ = 0;
};

// Whether an operation reads or changes the model: a detached object still answers reads from
// what it holds itself, and refuses changes with KELFEA_E_DETACHED.
enum class KELFeaCall { Read, Change };

// What a NullOutput fault does to each output of an operation: smart pointers and strings come
// back empty; lists and plain values are left as the caller gave them.
template <class I>
void KELFeaClearOutput(ZUMSmartPtr<I>& ioOutput) {
  ioOutput.reset();
}
inline void KELFeaClearOutput(ZUMUnicodeString& ioOutput) {
  ioOutput = "";
}
inline void KELFeaClearOutput(ZUMString& ioOutput) {
  ioOutput = "";
}
template <class T>
void KELFeaClearOutput(T&) {}

// The gate of an operation, one line at its top: counts the call in the fault plan and returns
// at once when a fault fires or a detached object is asked for a change.
#define KELFEA_GATE(kind, operation, ...)                                             \
  do {                                                                                \
    HRESULT kelfeaGateCode = S_OK;                                                    \
    if (Stop(KELFeaCall::kind, operation, kelfeaGateCode __VA_OPT__(, ) __VA_ARGS__)) \
      return kelfeaGateCode;                                                          \
  } while (0)

class KELFeaModelObject : public ZUMComponentCore,
                          public ZUMISimulationObjectProvider,
                          public ZUMISpecManagerProvider {
 public:
  // Kinds of indexed lists an object can be a member of at once: the list of its owner (0), a
  // resource set (1) and a resource set's list of one type (2).
  static constexpr int kListKinds = 3;

  // The identity of the object: the one ZUMBaseUnknown pointer its queries answer.
  ZUMBaseUnknown* Identity() noexcept { return static_cast<ZUMISimulationObjectProvider*>(this); }
  const std::string& Id() const noexcept { return id_; }
  const std::string& Name() const noexcept { return name_; }
  // The id a model file gave the object, kept so that saving it writes the same id again; empty
  // for an object made since, and once the object is detached. The texts lie in the document:
  // a model of a million objects would otherwise carry a string in each.
  const std::string& FileId() const noexcept;
  void SetFileId(std::string iId);
  KELFeaDocument* Document() const noexcept { return doc_; }
  bool IsDetached() const noexcept { return doc_ == nullptr; }
  void Retain() noexcept { CoreAddRef(); }
  void Drop() noexcept { CoreRelease(); }

  // How journal entries name the object: its name, or its id when it has none.
  virtual std::string Label() const { return name_.empty() ? id_ : name_; }
  // The type name that ZUMISpecObject::GetType gives.
  virtual std::string TypeName() const { return std::string(); }
  // Whether the object answers iid to a caller (hidden interfaces count as absent; the ask is
  // recorded like any query).
  bool Answers(const IID& iid);

  // Detaching (KELFeaDocument::Detach): the objects this one owns, so that they follow it, and
  // the dropping of every link to other objects once it is out of the document.
  virtual void CollectOwned(std::vector<KELFeaModelObject*>& oOwned);
  virtual void ClearLinks();

  ZUMBaseUnknown* ProvideSimulationObject() override;
  ZUMBaseUnknown* ProvideSpecManager(const CLSID& iClsid) override;

 protected:
  KELFeaModelObject(KELFeaDocument& iDocument, std::string iName);
  ~KELFeaModelObject() override;

  void* Cast(const IID& iid) override;
  bool Refuses(const IID& iid) const override;

  // The gate (see KELFEA_GATE): true when the operation must return oCode at once.
  template <class... Outputs>
  bool Stop(KELFeaCall iCall, const char* iOperation, HRESULT& oCode, Outputs&... ioOutputs) {
    const KELFeaFaultPlan::Action action = Consult(iCall, iOperation, oCode);
    if (action == KELFeaFaultPlan::Action::NullOutput)
      (KELFeaClearOutput(ioOutputs), ...);
    return action != KELFeaFaultPlan::Action::None;
  }
  // The gate of an operation that answers a value instead of a code: true when a fault fired.
  bool Blocked(const char* iOperation);

  // Whether a change made through this object now goes into the journal: not once detached,
  // nor while the document keeps no journal.
  bool Journalling() const noexcept;
  // One journal entry for a change made through this object, iEntry() being its text. The text
  // is made only when it is written: a model built with the journal off (a loaded file, a
  // benchmark's model) would otherwise spend a tenth of its building on texts it throws away.
  template <class MakeEntry>
  void Journal(MakeEntry&& iEntry) const;

  // The shared body of ZUMISpecObject for the classes that implement it.
  ZUMUnicodeString SpecGetType();
  ZUMUnicodeString SpecGetName();
  HRESULT SpecSetName(const ZUMUnicodeString& iName);
  HRESULT SpecRemoveSubObject(const ZUMISpecObject_var& iSubObject, int iMode);
  // What RemoveSubObject drops: nothing by default (S_FALSE).
  virtual HRESULT DropSubObject(const ZUMISpecObject_var& iSubObject);

 private:
  friend class KELFeaDocument;
  KELFeaFaultPlan::Action Consult(KELFeaCall iCall, const char* iOperation, HRESULT& oCode);

  template <class T, int Kind>
  friend class KELFeaIndexedList;

  KELFeaDocument* doc_;
  size_t liveSlot_ = 0;
  // The object's place in the indexed list of each kind that holds it.
  mutable size_t listSlots_[kListKinds] = {};
  std::string id_;
  std::string name_;
  uint32_t fileId_ = 0;  // 1 + its index among the document's file ids; 0 for none
};

// ZUMISpecObject for a class whose base is KELFeaModelObject.
#define KELFEA_SPEC_OBJECT_METHODS                                                    \
  ZUMUnicodeString GetType() override {                                               \
    return SpecGetType();                                                             \
  }                                                                                   \
  ZUMUnicodeString GetName() override {                                               \
    return SpecGetName();                                                             \
  }                                                                                   \
  HRESULT SetName(const ZUMUnicodeString& iName) override {                           \
    return SpecSetName(iName);                                                        \
  }                                                                                   \
  HRESULT RemoveSubObject(const ZUMISpecObject_var& iSubObject, int iMode) override { \
    return SpecRemoveSubObject(iSubObject, iMode);                                    \
  }

// A smart pointer of interface I to an object of the model (null for null).
template <class I, class T>
ZUMSmartPtr<I> KELFeaVar(T* iObject) {
  return iObject != nullptr ? ZUMSmartPtr<I>(static_cast<I*>(iObject)) : ZUMSmartPtr<I>();
}
inline ZUMBaseUnknown_var KELFeaUnknown(KELFeaModelObject* iObject) {
  return iObject != nullptr ? ZUMBaseUnknown_var(iObject->Identity()) : ZUMBaseUnknown_var();
}

// The model object of class T behind an interface pointer, or null for a null pointer, a
// foreign object or a model object of another class. Queries are not involved, so hidden
// interfaces and fault plans do not change what the model recognises as its own.
template <class T, class I>
T* KELFeaImplOf(I* iObject) {
  return iObject != nullptr ? dynamic_cast<T*>(iObject) : nullptr;
}
template <class T, class I>
T* KELFeaImplOf(const ZUMSmartPtr<I>& iObject) {
  return KELFeaImplOf<T>(iObject.get());
}

// How journal entries name any object: a model object by its label, a foreign one by "?",
// nothing by "-".
std::string KELFeaLabel(ZUMBaseUnknown* iObject);

// The document: owner of the object graph, its fault plan and its journal.
class KELFeaDocument {
 public:
  KELFeaDocument();
  ~KELFeaDocument();
  KELFeaDocument(const KELFeaDocument&) = delete;
  KELFeaDocument& operator=(const KELFeaDocument&) = delete;

  KELFeaFaultPlan& Plan() noexcept { return plan_; }
  std::vector<std::string>& JournalEntries() noexcept { return journal_; }
  bool Journalling() const noexcept { return journalling_; }
  // One journal entry, iEntry() being its text, made only while the journal is written.
  template <class MakeEntry>
  void Journal(MakeEntry&& iEntry) {
    if (journalling_)
      journal_.push_back(iEntry());
  }
  void SetJournalling(bool iOn) noexcept { journalling_ = iOn; }

  // The highest number N of the ids "PREFIX-N" of the file the document was loaded from, by
  // PREFIX: a save numbers the objects made since above them, so that no new id is one of the
  // file's, not even one of an object deleted since.
  std::unordered_map<std::string, unsigned long long>& FileIdFloors() noexcept {
    return fileIdFloors_;
  }
  // The ids the objects were loaded with (KELFeaModelObject::FileId).
  std::vector<std::string>& FileIds() noexcept { return fileIds_; }

  KELFeaSimulationImpl* Simulation() const noexcept { return simulation_.get(); }
  KELFeaProductImpl* Product() const noexcept { return product_.get(); }
  KELFeaFactoryImpl* Factory() const noexcept { return factory_.get(); }

  // Takes a new object into the document and gives it its id.
  std::string Enrol(KELFeaModelObject* iObject);
  // Detaches iRoot and everything it owns: each leaves the document, then drops its links. The
  // objects stay alive as long as someone else holds them.
  void Detach(KELFeaModelObject* iRoot);

 private:
  friend class KELFeaModelObject;
  // Takes iObject out of the live objects.
  void Withdraw(KELFeaModelObject* iObject) noexcept;

  KELFeaFaultPlan plan_;
  std::vector<std::string> journal_;
  bool journalling_ = true;
  // The objects in the document, each of which knows its place here (liveSlot_), so that
  // enrolling and withdrawing cost the same however many objects the document holds.
  std::vector<KELFeaModelObject*> live_;
  size_t liveHoles_ = 0;
  unsigned long long nextId_ = 1;
  std::unordered_map<std::string, unsigned long long> fileIdFloors_;
  std::vector<std::string> fileIds_;
  KELFeaRef<KELFeaSimulationImpl> simulation_;
  KELFeaRef<KELFeaProductImpl> product_;
  KELFeaRef<KELFeaFactoryImpl> factory_;
};

inline const std::string& KELFeaModelObject::FileId() const noexcept {
  static const std::string kNone;
  return fileId_ != 0 && doc_ != nullptr ? doc_->FileIds()[fileId_ - 1] : kNone;
}

inline void KELFeaModelObject::SetFileId(std::string iId) {
  if (doc_ == nullptr)
    return;
  if (fileId_ != 0) {
    doc_->FileIds()[fileId_ - 1] = std::move(iId);
    return;
  }
  doc_->FileIds().push_back(std::move(iId));
  fileId_ = static_cast<uint32_t>(doc_->FileIds().size());
}

inline bool KELFeaModelObject::Journalling() const noexcept {
  return doc_ != nullptr && doc_->Journalling();
}

template <class MakeEntry>
void KELFeaModelObject::Journal(MakeEntry&& iEntry) const {
  if (Journalling())
    doc_->JournalEntries().push_back(iEntry());
}
