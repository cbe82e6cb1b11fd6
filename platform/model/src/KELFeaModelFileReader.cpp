// Model files, second stage: the document to a description, checked before the model is
// touched.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KELFeaModelFileDocument.h"
#include "KELFeaModelFileStages.h"

namespace KELFeaModelFileStages {

// Turns a parsed model document into a Description made of flat lists, stopping at the first fault
// it meets and naming the place where it stands. ReadDescription builds a Reader and calls Read
// once. Read walks materials, parts, geometry files and sequences in that order, while objects
// enter their ids in one shared table and their data in lists that refer to each other by index.
// References stay as written until that walk is done; ResolveAll then turns them into indices and
// checks the rules that span several objects. Because of this split, a reference may name an
// object that stands later in the document.
const char* KindName(Kind iKind) {
  switch (iKind) {
    case Kind::Part:
      return "a part";
    case Kind::Surface:
      return "a surface";
    case Kind::Sequence:
      return "a cm-sequence";
    case Kind::Scenario:
      return "a scenario";
    case Kind::Feature:
      return "a feature";
  }
  // Reached only by a value outside the enumeration, since the switch has no default; a message
  // then still gets a noun.
  return "an object";
}

// Sorts a feature type by the data its features carry. The answer decides which fields ReadFeature
// accepts and which list of the description the feature's index "more" points into. A type that is
// not recognised is not an error: it comes back as Plain, and such a feature may hold an id, a
// type and a name.
Content ContentOf(std::string_view iType) {
  if (iType == kGeneralContact)
    return Content::GeneralContact;
  if (iType == kProperty)
    return Content::Property;
  if (iType == kInteraction)
    return Content::Interaction;
  // Every feature of a file and of a save is asked: the load types are looked up once, and
  // compared as views.
  using K = KELFeaLoadData::Kind;
  // Built at the first call and kept for the later ones. The array holds views, so it relies on
  // the texts behind them lasting as long as it does.
  static const std::string_view kLoadTypes[] = {
      KELFeaLoadTypeOfKind(K::Fixed),      KELFeaLoadTypeOfKind(K::Displacement),
      KELFeaLoadTypeOfKind(K::Force),      KELFeaLoadTypeOfKind(K::Pressure),
      KELFeaLoadTypeOfKind(K::Pretension), KELFeaLoadTypeOfKind(K::Gravity)};
  for (const std::string_view type : kLoadTypes) {
    if (iType == type)
      return Content::Load;
  }
  return Content::Plain;
}

namespace {

// A value of the file as a message shows it.
std::string Shown(const Value& iValue) {
  // The qualified call reaches the function of the same name in the enclosing namespace, which
  // this one hides. Texts go through Quote, other values are shown as the JSON they stand for.
  return iValue.is_string() ? Quote(iValue.text()) : KELFeaModelFileStages::Shown(iValue.ToJson());
}

// The fields of the format's objects, with where the document holds each as a key: a field is
// found by comparing where keys are held, not their texts.
struct Field {
  // One lookup by text for each field and document. After it, Find and the checks for unknown
  // fields compare pointers, which works because the document answers with the very pointer its
  // keys carry.
  Field(const Document& iDocument, const char* iName)
      : name(iName), stored(iDocument.StoredKey(iName)) {}
  const char* name;
  const char* stored;  // null when no key of the document is this field
};

// One instance serves a whole reading. A field added to the format needs a member here, an entry
// in the constructor's list, and a place in the OnlyFields or LoadFields call of each object that
// may hold it; without the last, files that use it are refused as having an unknown field.
struct Fields {
  explicit Fields(const Document& iDocument)
      : format(iDocument, "format"),
        version(iDocument, "version"),
        unit(iDocument, "unit"),
        parts(iDocument, "parts"),
        sequences(iDocument, "sequences"),
        currentSequence(iDocument, "currentSequence"),
        id(iDocument, "id"),
        name(iDocument, "name"),
        geometry(iDocument, "geometry"),
        surfaces(iDocument, "surfaces"),
        mesh(iDocument, "mesh"),
        vertices(iDocument, "vertices"),
        triangles(iDocument, "triangles"),
        type(iDocument, "type"),
        scenarios(iDocument, "scenarios"),
        current(iDocument, "current"),
        features(iDocument, "features"),
        resources(iDocument, "resources"),
        step(iDocument, "step"),
        kind(iDocument, "kind"),
        nonLinear(iDocument, "nonLinear"),
        technique(iDocument, "technique"),
        propertyAssignments(iDocument, "propertyAssignments"),
        stabilization(iDocument, "stabilization"),
        tangential(iDocument, "tangential"),
        normal(iDocument, "normal"),
        bonded(iDocument, "bonded"),
        smallSliding(iDocument, "smallSliding"),
        property(iDocument, "property"),
        master(iDocument, "master"),
        slave(iDocument, "slave"),
        enabled(iDocument, "enabled"),
        friction(iDocument, "friction"),
        enforcement(iDocument, "enforcement"),
        feature(iDocument, "feature"),
        relays(iDocument, "relays"),
        scenario(iDocument, "scenario"),
        status(iDocument, "status"),
        materials(iDocument, "materials"),
        material(iDocument, "material"),
        young(iDocument, "young"),
        poisson(iDocument, "poisson"),
        density(iDocument, "density"),
        displacement(iDocument, "displacement"),
        force(iDocument, "force"),
        pressure(iDocument, "pressure"),
        acceleration(iDocument, "acceleration"),
        bolt(iDocument, "bolt"),
        section(iDocument, "section"),
        point(iDocument, "point") {}
  const Field format;
  const Field version;
  const Field unit;
  const Field parts;
  const Field sequences;
  const Field currentSequence;
  const Field id;
  const Field name;
  const Field geometry;
  const Field surfaces;
  const Field mesh;
  const Field vertices;
  const Field triangles;
  const Field type;
  const Field scenarios;
  const Field current;
  const Field features;
  const Field resources;
  const Field step;
  const Field kind;
  const Field nonLinear;
  const Field technique;
  const Field propertyAssignments;
  const Field stabilization;
  const Field tangential;
  const Field normal;
  const Field bonded;
  const Field smallSliding;
  const Field property;
  const Field master;
  const Field slave;
  const Field enabled;
  const Field friction;
  const Field enforcement;
  const Field feature;
  const Field relays;
  const Field scenario;
  const Field status;
  const Field materials;
  const Field material;
  const Field young;
  const Field poisson;
  const Field density;
  const Field displacement;
  const Field force;
  const Field pressure;
  const Field acceleration;
  const Field bolt;
  const Field section;
  const Field point;
};

// The ids of a file, looked up once for every reference: one flat table, probed in place, and
// sized once for as many ids as the document may hold (a table of nodes would wait for memory
// three times a lookup in a large file). The table starts out as zero bytes, which is what an
// unused slot is: a large one comes zeroed from the system and is not written over once more.
template <class Entry>
class IdTable {
  // Slots come from calloc and go back through free, with no constructor or destructor run for an
  // entry, so an entry must be a type for which plain bytes are enough.
  static_assert(std::is_trivially_copyable_v<Entry>);

 public:
  // Finds the smallest power of two, from 16 up, that holds iMost ids while at most half full. For
  // 20 ids the loop goes 16, 32, 64 and stops, as 64 is not below 40; for 8 ids it stays at 16.
  // The power of two is what lets the probes use a mask in place of a remainder.
  explicit IdTable(size_t iMost) {
    size_t capacity = 16;
    while (capacity < 2 * iMost)
      capacity *= 2;
    Allocate(capacity);
  }
  // The entry of iId, added as iEntry when there is none; false when there was one.
  std::pair<const Entry*, bool> Add(std::string_view iId, const Entry& iEntry) {
    const uint32_t hash = Hash(iId);
    // Linear probing: start at the slot the hash picks and step by one, wrapping at the end. The
    // loop has no bound of its own. It ends because at least half of the slots are unused, which
    // the check before an insertion upholds.
    for (size_t i = hash & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        // Grows before the table would be more than half full. With 16 slots the ninth id gives 2
        // * 9 = 18 > 16, so the table goes to 32 slots and the insertion starts again there, since
        // both the mask and the slots have changed. Entry pointers handed out earlier do not
        // survive this.
        if (2 * (count_ + 1) > capacity_) {
          Grow();
          return Add(iId, iEntry);
        }
        // Only the pointer and the length are stored, not the characters, so the text of an id has
        // to outlive the table. Here it belongs to the document.
        slot.id = iId.data();
        slot.size = iId.size();
        slot.hash = hash;
        slot.used = true;
        slot.entry = iEntry;
        ++count_;
        return {&slot.entry, true};
      }
      // The hash is compared first, so that texts are compared only for ids that share all 32 bits
      // of it.
      if (slot.hash == hash && slot.Id() == iId)
        return {&slot.entry, false};
    }
  }
  const Entry* Find(std::string_view iId) const {
    // Must hash and step exactly as Add does, or ids that were added would not be found. Nothing
    // is ever removed from the table, so the first unused slot on the path proves that the id is
    // absent.
    const uint32_t hash = Hash(iId);
    for (size_t i = hash & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
      const Slot& slot = slots_[i];
      if (!slot.used)
        return nullptr;
      if (slot.hash == hash && slot.Id() == iId)
        return &slot.entry;
    }
  }

 private:
  struct Slot {
    const char* id;
    size_t size;
    uint32_t hash;
    bool used;
    Entry entry;
    std::string_view Id() const { return std::string_view(id, size); }
  };
  static_assert(std::is_trivially_copyable_v<Slot>);
  // The slots were allocated with calloc, so the unique_ptr has to release them with free; its
  // default delete[] would not match.
  struct Free {
    void operator()(Slot* iSlots) const { std::free(iSlots); }
  };
  void Allocate(size_t iCapacity) {
    // Zeroed memory is part of the contract here: "used" must read as false in a new slot, so
    // malloc would not do as a replacement.
    Slot* slots = static_cast<Slot*>(std::calloc(iCapacity, sizeof(Slot)));
    if (slots == nullptr)
      throw std::bad_alloc();
    // Releases whatever slots_ still holds. Grow moves the old slots out first, because it has yet
    // to copy from them.
    slots_.reset(slots);
    capacity_ = iCapacity;
  }
  // FNV-1a: ids are short, and differ most in their last characters.
  static uint32_t Hash(std::string_view iId) {
    uint32_t h = 2166136261u;
    for (const char c : iId)
      h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    // The mask of a probe keeps only the low bits of the hash. Folding the high bits down lets
    // them take part in the choice of the slot as well.
    return h ^ (h >> 15);
  }
  // Doubles the table and adds the used slots anew, since the position of an id depends on the
  // capacity. The ids held fill at most half of the old table, thus a quarter of the new one, so
  // the calls of Add made here do not lead back into Grow.
  void Grow() {
    std::unique_ptr<Slot[], Free> old = std::move(slots_);
    const size_t oldCapacity = capacity_;
    Allocate(2 * capacity_);
    // Add counts each entry again, so the count has to start from zero or the ids would be counted
    // twice.
    count_ = 0;
    for (size_t i = 0; i < oldCapacity; ++i) {
      if (old[i].used)
        Add(old[i].Id(), old[i].entry);
    }
  }
  std::unique_ptr<Slot[], Free> slots_;
  size_t capacity_ = 0;
  size_t count_ = 0;
};

// Holds the state of one reading: the description as it grows, the table of ids, and the names of
// materials and types. The methods append to the lists of desc_, and an object's index is the
// length of its list at the time it is read, so the order in which they append is part of the
// result. An instance is good for a single Read.
class Reader {
 public:
  // Geometry files named by relative paths are looked for in iFolder (the current directory
  // when empty).
  Reader(const Document& iDocument, std::filesystem::path iFolder)
      : doc_(iDocument), f_(iDocument), folder_(std::move(iFolder)), ids_(doc_.Ids()) {
    // The number of ids in the document is an upper bound for the features, so the list does not
    // move while it is filled.
    featureIds_.reserve(doc_.Ids());
  }

  // Runs the whole reading in a fixed order. Materials come before parts and sequences last, but
  // no step follows a reference by id until ResolveAll, when all the lists are complete.
  Description Read() {
    const Value root(doc_, 0);
    const At at = Where(Places::kDocument);
    Object(root, at);
    // Format and version are checked before the unknown fields, so a file of another kind or
    // version is told so, and not that it has a field this reader does not know.
    const Value format = Member(root, at, f_.format);
    if (!format.is_string() || format.text() != kFormat)
      Fail(at / "format", "not a " + std::string(kFormat) + " file (expected " + Quote(kFormat) +
                              ", found " + Shown(format) + ")");
    const Value version = Member(root, at, f_.version);
    // Compared as an optional: a version that is no integer gives nullopt, which equals no version
    // and ends in the same message. A version written with a fraction of zero, such as 2.0, counts
    // as the integer.
    if (Integer(version) != std::optional<int64_t>(kVersion))
      Fail(at / "version", "unsupported version " + Shown(version) + " (this build reads " +
                               std::to_string(kVersion) + ")");
    OnlyFields(
        root, at,
        {f_.format, f_.version, f_.unit, f_.materials, f_.parts, f_.sequences, f_.currentSequence});
    if (Has(root, f_.unit))
      desc_.unit = ReadUnit(root, at);
    if (Has(root, f_.materials))
      ReadMaterials(root, at);

    const Value parts = ArrayMember(root, at, f_.parts);
    const Places::Id partsAt = desc_.places.Key(Places::kDocument, "parts");
    desc_.parts.reserve(parts.size());
    size_t i = 0;
    for (uint32_t e = parts.First(); e < parts.End(); e = parts.Next(e), ++i)
      ReadPart(parts.At(e), desc_.places.Index(partsAt, i));
    // A separate pass, so that the document's own faults in any part are reported before a
    // geometry file is opened. By then the surfaces of all parts are in desc_.surfaces, where
    // ReadGeometry fills in their meshes.
    for (PartDesc& part : desc_.parts) {
      if (part.geometry)
        ReadGeometry(part);
    }
    const Value sequences = ArrayMember(root, at, f_.sequences);
    const Places::Id sequencesAt = desc_.places.Key(Places::kDocument, "sequences");
    desc_.sequences.reserve(sequences.size());
    i = 0;
    for (uint32_t e = sequences.First(); e < sequences.End(); e = sequences.Next(e), ++i)
      ReadSequence(sequences.At(e), desc_.places.Index(sequencesAt, i));
    // Null is accepted at this point; ResolveAll refuses it later when the file has sequences.
    desc_.currentSequence = RefMember(root, at, f_.currentSequence, true);

    ResolveAll();
    // Moves the result out and leaves desc_ empty of use, which is why Read must not be called a
    // second time on the same Reader.
    return std::move(desc_);
  }

 private:
  // What the table knows of an id: the kind of its object, the object's position in the
  // description's list of that kind, and its place for messages about duplicates.
  struct Entry {
    Kind kind;
    uint32_t index;
    Places::Id where;  // of the object
  };

  At Where(Places::Id iPlace) const { return desc_.Where(iPlace); }
  At Where(const Loc& iLoc) const { return desc_.Where(iLoc); }

  // --- shapes -------------------------------------------------------------------------------

  static void Expect(bool iOk, const Value& iValue, const At& iWhere, const char* iWhat) {
    // The readers below go on to use the value after a check like this one, so they depend on Fail
    // not returning.
    if (!iOk)
      Fail(iWhere, std::string("expected ") + iWhat + ", found " + iValue.type_name());
  }
  // The same for the value of the field iKey of the object at iWhere; the place is made only
  // for the message.
  static void Expect(bool iOk, const Value& iValue, const At& iWhere, const Field& iKey,
                     const char* iWhat) {
    if (!iOk)
      Expect(false, iValue, iWhere / iKey.name, iWhat);
  }
  // An integer as JSON Schema sees one: a number without fraction, also when written "1.0".
  // Values beyond the range of int64_t are no use to the format and come back clamped.
  static std::optional<int64_t> Integer(const Value& iValue) {
    // Asked before the signed case, so that a number above INT64_MAX is clamped here and does not
    // go through integer().
    if (iValue.is_number_unsigned()) {
      uint64_t v = iValue.natural();
      return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
    }
    if (iValue.is_number_integer())
      return iValue.integer();
    if (iValue.is_number_float()) {
      double v = iValue.number();
      // Infinities and NaN have no integer value and give nullopt, as 1.5 does, while 3.0 gives 3.
      // The limits of 9.2e18 lie just inside the range of int64_t, about 9.223e18, so a double
      // that reaches the cast fits; casting one that does not is undefined in C++.
      if (std::isfinite(v) && std::floor(v) == v)
        return v >= 9.2e18 ? INT64_MAX : v <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(v);
    }
    return std::nullopt;
  }
  static void Object(const Value& iValue, const At& iWhere) {
    Expect(iValue.is_object(), iValue, iWhere, "an object");
  }
  // The way to a required field: its absence is a fault of the object, so the message names the
  // object's place and not that of the field. For optional fields, call Has first.
  static Value Member(const Value& iObject, const At& iWhere, const Field& iKey) {
    uint32_t at = 0;
    if (!iObject.Find(iKey.stored, at))
      Fail(iWhere, std::string("missing field ") + Quote(iKey.name));
    return iObject.At(at);
  }
  static bool Has(const Value& iObject, const Field& iKey) {
    uint32_t at = 0;
    return iObject.Find(iKey.stored, at);
  }
  // Of the unknown fields, the first in the order of their names is reported, as a map of
  // them would list them.
  static void OnlyFields(const Value& iObject, const At& iWhere,
                         std::initializer_list<Field> iKeys) {
    std::optional<std::string_view> unknown;
    // An object's entries lie in the document as key, value, key, value. So k stands on a key, k +
    // 1 on its value, and Next(k + 1) steps over the whole value, nested content included, to the
    // next key.
    for (uint32_t k = iObject.First(); k < iObject.End(); k = iObject.Next(k + 1)) {
      const char* stored = iObject.At(k).TextIdentity();
      bool known = false;
      for (const Field& key : iKeys)
        known = known || stored == key.stored;
      const std::string_view key = iObject.At(k).text();
      // Keeps the smallest unknown name seen so far, so the report does not depend on the order in
      // which the file writes its fields. With "zeta" before "alpha", it is "alpha" that gets
      // named.
      if (!known && (!unknown || key < *unknown))
        unknown = key;
    }
    // Fails after the loop and not inside it, since a smaller name may still follow.
    if (unknown)
      Fail(iWhere.ToPointer() / std::string(*unknown), "unknown field " + Quote(*unknown));
  }
  static Value ArrayMember(const Value& iObject, const At& iWhere, const Field& iKey) {
    const Value value = Member(iObject, iWhere, iKey);
    Expect(value.is_array(), value, iWhere, iKey, "an array");
    return value;
  }
  static Value ObjectMember(const Value& iObject, const At& iWhere, const Field& iKey) {
    const Value value = Member(iObject, iWhere, iKey);
    Expect(value.is_object(), value, iWhere, iKey, "an object");
    return value;
  }
  // Texts end up in the model's strings, which stop at a NUL character.
  static std::string_view TextMember(const Value& iObject, const At& iWhere, const Field& iKey) {
    // The view returned points into the document's own text. Callers that keep it beyond the
    // document have to copy it into a string, as the descriptions of parts and surfaces do.
    const Value value = Member(iObject, iWhere, iKey);
    Expect(value.is_string(), value, iWhere, iKey, "a string");
    const std::string_view text = value.text();
    if (text.find('\0') != std::string_view::npos)
      Fail(iWhere / iKey.name, "a text must not contain the NUL character");
    return text;
  }
  static bool BoolMember(const Value& iObject, const At& iWhere, const Field& iKey) {
    const Value value = Member(iObject, iWhere, iKey);
    Expect(value.is_boolean(), value, iWhere, iKey, "true or false");
    return value.boolean();
  }
  // Maps a text to the enumerator listed next to it. The list of expected names grows while the
  // loop looks for a match, so on failure it is complete: three names come out as the first, a
  // comma, the second, "or" and the third.
  template <class E>
  static E EnumMember(const Value& iObject, const At& iWhere, const Field& iKey,
                      const std::vector<std::pair<const char*, E>>& iNames, const char* iWhat) {
    const std::string_view name = TextMember(iObject, iWhere, iKey);
    std::string expected;
    for (size_t i = 0; i < iNames.size(); ++i) {
      if (name == iNames[i].first)
        return iNames[i].second;
      expected += (i == 0 ? "" : i + 1 == iNames.size() ? " or " : ", ") + Quote(iNames[i].first);
    }
    Fail(iWhere / iKey.name,
         "unknown " + std::string(iWhat) + " " + Quote(name) + " (expected " + expected + ")");
  }
  static Ref RefAt(const Value& iValue, const At& iWhere, bool iNullable) {
    Ref ref;
    // The place is recorded even for a null reference, so that a later check can still point at
    // it.
    ref.where = iWhere.ToLoc();
    // Leaves the reference marked as null, the state it starts in. Resolve skips such references,
    // and code that uses the index afterwards has to ask for null first.
    if (iNullable && iValue.is_null())
      return ref;
    Expect(iValue.is_string(), iValue, iWhere, iNullable ? "an id or null" : "an id");
    ref.null = false;
    // Keeps the position of the value in the document and not its text; IdOf fetches the text when
    // the reference is resolved or named in a message.
    ref.id = iValue.Index();
    return ref;
  }
  static Ref RefMember(const Value& iObject, const At& iWhere, const Field& iKey, bool iNullable) {
    return RefAt(Member(iObject, iWhere, iKey), iWhere / iKey.name, iNullable);
  }
  static std::vector<Ref> RefList(const Value& iObject, const At& iWhere, const Field& iKey,
                                  bool iNullable) {
    const Value list = ArrayMember(iObject, iWhere, iKey);
    std::vector<Ref> refs;
    refs.reserve(list.size());
    size_t i = 0;
    for (uint32_t e = list.First(); e < list.End(); e = list.Next(e), ++i)
      refs.push_back(RefAt(list.At(e), iWhere / iKey.name / i, iNullable));
    return refs;
  }
  // The object's id, kept for the model; the highest numbers of ids by prefix with it.
  std::string_view Id(const Value& iObject, Places::Id iWhere, Kind iKind, size_t iIndex) {
    // Ids of parts, surfaces, sequences, scenarios and features share one table, so a surface
    // cannot have the id of a part either. The caller must pass the index its object is going to
    // have and append the object there, since Resolve hands out that number without a further
    // check.
    const std::string_view id = TextMember(iObject, Where(iWhere), f_.id);
    if (id.empty())
      Fail(Where(iWhere) / "id", "an id must not be empty");
    // "first" points to the entry already in the table when the id is a duplicate, which gives the
    // message the place of the earlier object. It is used before the next insertion, which could
    // move the entries.
    auto [first, fresh] = ids_.Add(id, Entry{iKind, static_cast<uint32_t>(iIndex), iWhere});
    if (!fresh)
      Fail(Where(iWhere) / "id", "duplicate id " + Quote(id) + " (first at " +
                                     (Where(first->where) / "id").ToPointer().to_string() + ")");
    // Keeps featureIds_ in step with desc_.features: element k is the id of feature k. The guesses
    // in Resolve return k as the feature's index and would name the wrong feature if the two lists
    // drifted apart.
    if (iKind == Kind::Feature)
      featureIds_.push_back(id);
    gap::NoteFileId(id, desc_.idFloors);
    return id;
  }

  // --- objects ------------------------------------------------------------------------------

  // A file without "unit" is in metres, as every file was before the field; one that names a
  // unit the model does not know is refused, since its coordinates would be read in the wrong
  // scale.
  std::string ReadUnit(const Value& iRoot, const At& iWhere) const {
    const std::string_view unit = TextMember(iRoot, iWhere, f_.unit);
    double metres = 0.0;
    if (KELFeaLengthUnitMetres(unit, metres))
      return std::string(unit);
    const std::vector<std::string> names = KELFeaLengthUnits();
    std::string expected;
    // Joins the names with commas and puts "or" before the last one; with two names there is just
    // the "or".
    for (size_t i = 0; i < names.size(); ++i)
      expected += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + Quote(names[i]);
    Fail(iWhere / "unit", "unknown unit " + Quote(unit) + " (expected " + expected + ")");
  }

  // Reads a part and its surfaces. The surfaces of all parts go into one list, desc_.surfaces, and
  // the part keeps their indices. If the first part has two surfaces and the second has three, the
  // second part holds 2, 3 and 4.
  void ReadPart(const Value& iPart, Places::Id iPlace) {
    const At where = Where(iPlace);
    Object(iPart, where);
    OnlyFields(iPart, where, {f_.id, f_.name, f_.material, f_.geometry, f_.surfaces});
    PartDesc part;
    part.where = iPlace;
    part.id = Id(iPart, iPlace, Kind::Part, desc_.parts.size());
    part.name = TextMember(iPart, where, f_.name);
    // Just the name is kept here. Whether a material of that name exists is checked in ResolveAll.
    if (Has(iPart, f_.material))
      part.material = std::string(TextMember(iPart, where, f_.material));
    if (Has(iPart, f_.geometry)) {
      part.geometry = std::string(TextMember(iPart, where, f_.geometry));
      // An empty name would resolve to the folder itself, so it is refused here with a message
      // about the name.
      if (part.geometry->empty())
        Fail(where / "geometry", "a geometry file name must not be empty");
    }
    const Value surfaces = ArrayMember(iPart, where, f_.surfaces);
    const Places::Id surfacesAt = desc_.places.Key(iPlace, "surfaces");
    part.surfaces.reserve(surfaces.size());
    size_t i = 0;
    for (uint32_t e = surfaces.First(); e < surfaces.End(); e = surfaces.Next(e), ++i) {
      const Value s = surfaces.At(e);
      const Places::Id place = desc_.places.Index(surfacesAt, i);
      const At at = Where(place);
      Object(s, at);
      OnlyFields(s, at, {f_.id, f_.name, f_.mesh});
      // The index is the length of the list before this surface is appended, and so is the number
      // stored in part.surfaces below. Nothing may be appended to desc_.surfaces in between.
      const std::string_view id = Id(s, place, Kind::Surface, desc_.surfaces.size());
      SurfaceDesc surface{std::string(TextMember(s, at, f_.name)), place, std::nullopt,
                          std::string(id)};
      uint32_t mesh = 0;
      // A mesh is optional. A surface without one keeps an empty mesh, and for a part with a
      // geometry file that is the only form accepted, as ReadGeometry supplies the mesh later.
      if (s.Find(f_.mesh.stored, mesh)) {
        if (part.geometry)
          Fail(at / "mesh", "the part takes its meshes from its geometry file " +
                                Quote(*part.geometry) + ": a surface of it has no mesh of its own");
        surface.mesh = ReadMesh(s.At(mesh), at / "mesh");
      }
      part.surfaces.push_back(desc_.surfaces.size());
      desc_.surfaces.push_back(std::move(surface));
    }
    // The part is appended last, when its surfaces are done. No other part is read meanwhile, so
    // the index given to Id above still holds.
    desc_.parts.push_back(std::move(part));
  }

  // {"vertices": [x, y, z, ...], "triangles": [i, j, k, ...]}, as KELFeaTriangleMesh holds it.
  KELFeaTriangleMesh ReadMesh(const Value& iMesh, const At& iWhere) const {
    Object(iMesh, iWhere);
    OnlyFields(iMesh, iWhere, {f_.vertices, f_.triangles});
    KELFeaTriangleMesh mesh;
    const At vat = iWhere / "vertices";
    const Value vertices = ArrayMember(iMesh, iWhere, f_.vertices);
    const size_t vertexNumbers = vertices.size();
    // The length is checked before any number is read, so a list of 10 numbers fails as a whole
    // and not as a vertex with missing coordinates.
    if (vertexNumbers % 3 != 0)
      Fail(vat, "vertices come as x, y, z triples: " + std::to_string(vertexNumbers) +
                    " numbers are no whole number of vertices");
    mesh.vertices.reserve(vertexNumbers);
    size_t i = 0;
    for (uint32_t e = vertices.First(); e < vertices.End(); e = vertices.Next(e), ++i) {
      const Value v = vertices.At(e);
      // Tested here, with Expect called only on failure, so that the place of the element is not
      // built for each number of a large mesh.
      if (!v.is_number())
        Expect(false, v, vat / i, "a number");
      mesh.vertices.push_back(v.number());
    }
    const At tat = iWhere / "triangles";
    const Value triangles = ArrayMember(iMesh, iWhere, f_.triangles);
    const size_t indices = triangles.size();
    if (indices % 3 != 0)
      Fail(tat, "triangles come as triples of vertex indices: " + std::to_string(indices) +
                    " indices are no whole number of triangles");
    // Indices are 32-bit: a mesh never has more vertices than they reach.
    const int64_t vertexCount = std::min<int64_t>(vertexNumbers / 3, INT32_MAX);
    mesh.triangles.reserve(indices);
    i = 0;
    for (uint32_t e = triangles.First(); e < triangles.End(); e = triangles.Next(e), ++i) {
      const Value t = triangles.At(e);
      std::optional<int64_t> index = Integer(t);
      if (!index)
        Expect(false, t, tat / i, "a vertex index");
      if (*index < 0 || *index >= vertexCount)
        Fail(tat / i,
             "vertex index " + t.ToJson().dump() +
                 (vertexCount == 0 ? std::string(", but the mesh has no vertices")
                                   : " is outside 0.." + std::to_string(vertexCount - 1) + " (" +
                                         std::to_string(vertexCount) + " vertices)"));
      // The range check above keeps the index below INT32_MAX, so this cast loses nothing.
      mesh.triangles.push_back(static_cast<int32_t>(*index));
    }
    return mesh;
  }

  // The part's surfaces take their meshes from the surfaces of the same name in its geometry
  // file; the file may hold more surfaces than the part names.
  void ReadGeometry(PartDesc& ioPart) {
    const At at = Where(ioPart.where) / "geometry";
    const std::filesystem::path written(*ioPart.geometry);
    // With an empty folder_ the joined path is the written one unchanged, and thus relative to the
    // current directory.
    const std::filesystem::path path = written.is_absolute() ? written : folder_ / written;
    // Kept for the save, which refers to the file from wherever it writes the model.
    std::error_code absoluteError;
    ioPart.geometryFile =
        std::filesystem::absolute(path, absoluteError).lexically_normal().string();
    // When no absolute path can be made, the assignment above leaves nothing useful, so the path
    // is kept as it was joined.
    if (absoluteError)
      ioPart.geometryFile = path.string();
    // A directory would read as a file without surfaces.
    std::error_code error;
    // The error code is there to keep is_directory from throwing. A path that cannot be examined
    // counts as no directory and goes on to the reading below.
    if (std::filesystem::is_directory(path, error))
      Fail(at, "cannot read the geometry file " + Quote(*ioPart.geometry) + ": is a directory");
    if (IsMeshFile(path)) {
      ReadSolidGeometry(ioPart, at, path);
      return;
    }
    std::vector<KELFeaImportedSurface> imported;
    std::string reason;
    if (FAILED(KELFeaImportMeshFile(path.string(), imported, &reason)))
      Fail(at,
           "cannot read the geometry file " + Quote(*ioPart.geometry) + ": " + Printable(reason));
    // A file without surfaces is accepted for a part that names none, since nothing is then asked
    // of it.
    if (imported.empty() && !ioPart.surfaces.empty())
      Fail(at, "the geometry file " + Quote(*ioPart.geometry) + " has no surfaces");
    // Surfaces of one name in the file are one surface (an OBJ's groups are joined the same way).
    std::unordered_map<std::string, size_t> byName;
    std::vector<KELFeaImportedSurface> joined;
    for (KELFeaImportedSurface& s : imported) {
      // The name is copied as the key before the surface is moved into "joined" below. The value
      // is the position the surface takes there if its name is new.
      auto [it, fresh] = byName.emplace(s.name, joined.size());
      if (fresh) {
        joined.push_back(std::move(s));
        continue;
      }
      KELFeaTriangleMesh& mesh = joined[it->second].mesh;
      // Taken before the vertices are appended, because it is the number the appended ones start
      // at. If the mesh has 4 vertices so far, a triangle 0, 1, 2 of the next piece becomes 4, 5,
      // 6.
      const int32_t offset = mesh.VertexCount();
      mesh.vertices.insert(mesh.vertices.end(), s.mesh.vertices.begin(), s.mesh.vertices.end());
      for (int32_t index : s.mesh.triangles)
        mesh.triangles.push_back(index + offset);
    }
    // Surfaces are found by name alone, so two surfaces of one name in the part would both take
    // the same mesh. The map keeps the place of the first for the message.
    std::unordered_map<std::string, Places::Id> named;
    for (size_t index : ioPart.surfaces) {
      SurfaceDesc& surface = desc_.surfaces[index];
      const At nat = Where(surface.where) / "name";
      auto [first, fresh] = named.emplace(surface.name, surface.where);
      if (!fresh)
        Fail(nat, "a second surface named " + Quote(surface.name) +
                      " in a part with a geometry file (first at " +
                      Where(first->second).ToPointer().to_string() + ")");
      auto it = byName.find(surface.name);
      if (it == byName.end())
        Fail(nat, "the geometry file " + Quote(*ioPart.geometry) + " has no surface named " +
                      Quote(surface.name) + " (it has " + NameList(joined) + ")");
      surface.mesh = joined[it->second].mesh;
    }
  }

  // A volume mesh file (.msh, case ignored), as against a file of surfaces only.
  static bool IsMeshFile(const std::filesystem::path& iPath) {
    // The extension includes its dot, so "block.MSH" gives ".msh" and a name without a dot gives
    // an empty text.
    std::string extension = iPath.extension().string();
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can have.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".msh";
  }

  // A part whose geometry file is a volume mesh: the part's surfaces are the physical groups of
  // surfaces of the same names, and each takes the triangles of its element faces, so that what
  // the contact search sees and what the solver is given are the same faces. The volume mesh
  // keeps exactly the part's surfaces, in the part's order.
  void ReadSolidGeometry(PartDesc& ioPart, const At& iAt, const std::filesystem::path& iPath) {
    KELFeaSolidMesh solid;
    try {
      // A KELFeaMshError is turned into the same kind of message as other faults of a geometry
      // file; exceptions of other types pass through.
      solid = KELFeaReadMshFile(iPath.string());
    } catch (const KELFeaMshError& e) {
      Fail(iAt,
           "cannot read the geometry file " + Quote(*ioPart.geometry) + ": " + Printable(e.what()));
    }
    if (solid.surfaces.empty() && !ioPart.surfaces.empty())
      Fail(iAt, "the geometry file " + Quote(*ioPart.geometry) + " has no surfaces");
    // The reader gives each name once.
    std::unordered_map<std::string, size_t> byName;
    for (size_t i = 0; i < solid.surfaces.size(); ++i)
      byName.emplace(solid.surfaces[i].name, i);
    // Collects the surfaces in the order of the part's list. Groups of the file that the part does
    // not name are not copied and thus drop out of the volume mesh.
    std::vector<KELFeaSolidMesh::Surface> ordered;
    ordered.reserve(ioPart.surfaces.size());
    std::unordered_map<std::string, Places::Id> named;
    for (size_t index : ioPart.surfaces) {
      const SurfaceDesc& surface = desc_.surfaces[index];
      const At nat = Where(surface.where) / "name";
      auto [first, fresh] = named.emplace(surface.name, surface.where);
      if (!fresh)
        Fail(nat, "a second surface named " + Quote(surface.name) +
                      " in a part with a geometry file (first at " +
                      Where(first->second).ToPointer().to_string() + ")");
      auto it = byName.find(surface.name);
      if (it == byName.end())
        Fail(nat, "the geometry file " + Quote(*ioPart.geometry) + " has no surface named " +
                      Quote(surface.name) + " (it has " + NameList(solid.surfaces) + ")");
      ordered.push_back(solid.surfaces[it->second]);
    }
    // Has to come before the loop below: from here on, surface j of the volume mesh is surface j
    // of the part, and SurfaceTriangles(j) relies on that. It also comes after the last message
    // that lists all the names of the file.
    solid.surfaces = std::move(ordered);
    for (size_t j = 0; j < ioPart.surfaces.size(); ++j)
      desc_.surfaces[ioPart.surfaces[j]].mesh = solid.SurfaceTriangles(j);
    // Held as shared and const, so that copies of the part's description refer to one volume mesh
    // that none of them can change.
    ioPart.solid = std::make_shared<const KELFeaSolidMesh>(std::move(solid));
  }

  template <class Surface>
  static std::string NameList(const std::vector<Surface>& iSurfaces) {
    // Keeps the message short for files with many surfaces: of 11 names the first eight are
    // listed, followed by "and 3 more".
    constexpr size_t kShown = 8;
    std::string list;
    for (size_t i = 0; i < iSurfaces.size() && i < kShown; ++i)
      list += (i == 0 ? "" : ", ") + Quote(iSurfaces[i].name);
    if (iSurfaces.size() > kShown)
      list += " and " + std::to_string(iSurfaces.size() - kShown) + " more";
    return list;
  }

  // --- materials and loads -----------------------------------------------------------------

  static double NumberMember(const Value& iObject, const At& iWhere, const Field& iKey) {
    const Value value = Member(iObject, iWhere, iKey);
    Expect(value.is_number(), value, iWhere, iKey, "a number");
    return value.number();
  }
  // A list of three components, x, y and z.
  static Value TripleMember(const Value& iObject, const At& iWhere, const Field& iKey) {
    const Value list = ArrayMember(iObject, iWhere, iKey);
    // The length is checked here so that the callers can index arrays of three while they walk the
    // list.
    if (list.size() != 3)
      Fail(iWhere / iKey.name,
           "expected 3 components (x, y, z), found " + std::to_string(list.size()));
    return list;
  }
  static std::array<double, 3> NumbersMember(const Value& iObject, const At& iWhere,
                                             const Field& iKey) {
    const Value list = TripleMember(iObject, iWhere, iKey);
    std::array<double, 3> numbers{};
    size_t i = 0;
    for (uint32_t e = list.First(); e < list.End(); e = list.Next(e), ++i) {
      const Value v = list.At(e);
      Expect(v.is_number(), v, iWhere / iKey.name / i, "a number");
      numbers[i] = v.number();
    }
    return numbers;
  }
  static At FaultAt(const At& iWhere, const KELFeaFieldFault& iFault) {
    // Builds the place from the outside in: field, then subfield if there is one, then the index
    // if it is not negative. A fault with field "section", subfield "normal" and index 2 ends in
    // section/normal/2.
    At at = iWhere / iFault.field;
    if (iFault.subfield != nullptr)
      at = at / iFault.subfield;
    if (iFault.index >= 0)
      at = at / static_cast<size_t>(iFault.index);
    return at;
  }

  // "materials": [{"name", "young", "poisson", "density"}], names unique.
  void ReadMaterials(const Value& iRoot, const At& iWhere) {
    const Value list = ArrayMember(iRoot, iWhere, f_.materials);
    const Places::Id listAt = desc_.places.Key(Places::kDocument, "materials");
    desc_.materials.reserve(list.size());
    size_t i = 0;
    for (uint32_t e = list.First(); e < list.End(); e = list.Next(e), ++i) {
      const Value m = list.At(e);
      const Places::Id place = desc_.places.Index(listAt, i);
      const At at = Where(place);
      Object(m, at);
      OnlyFields(m, at, {f_.name, f_.young, f_.poisson, f_.density});
      MaterialDesc material{{}, place};
      material.material.name = std::string(TextMember(m, at, f_.name));
      material.material.young = NumberMember(m, at, f_.young);
      material.material.poisson = NumberMember(m, at, f_.poisson);
      // Density may be left out, and then keeps the value a new MaterialDesc has.
      if (Has(m, f_.density))
        material.material.density = NumberMember(m, at, f_.density);
      // The shape is right at this point; this checks the values. The fault names the field, and
      // FaultAt turns that into a place in the file.
      if (const KELFeaFieldFault fault = KELFeaMaterialFault(material.material))
        Fail(FaultAt(at, fault), fault.text);
      auto [first, fresh] = materialNames_.emplace(material.material.name, place);
      if (!fresh)
        Fail(at / "name", "a second material named " + Quote(material.material.name) +
                              " (first at " + Where(first->second).ToPointer().to_string() + ")");
      desc_.materials.push_back(std::move(material));
    }
  }

  // The fields of a load's data, by its kind.
  std::vector<const Field*> DataFields(KELFeaLoadData::Kind iKind) const {
    using K = KELFeaLoadData::Kind;
    // Serves both LoadFields, which allows these fields, and ReadLoad, which asks whether one of
    // them is present. A kind that gains a field needs it here and in the switch of ReadLoad. The
    // pointers lead into f_ and hold as long as the Reader does.
    switch (iKind) {
      case K::Fixed:
        return {&f_.surfaces};
      case K::Displacement:
        return {&f_.surfaces, &f_.displacement};
      case K::Force:
        return {&f_.surfaces, &f_.force};
      case K::Pressure:
        return {&f_.surfaces, &f_.pressure};
      case K::Pretension:
        return {&f_.bolt, &f_.section, &f_.force};
      case K::Gravity:
        return {&f_.acceleration};
    }
    return {};
  }

  // A feature holds its id, type and name and the fields of its data, iData. A field of some
  // load's data on a feature that carries other data, or none, is named as such: "a clamp with
  // a force" says more than "unknown field". The first offending field in the order of names
  // is reported, as OnlyFields does.
  void LoadFields(const Value& iFeature, const At& iWhere, std::string_view iType,
                  const std::vector<const Field*>& iData) const {
    // The fields of all load kinds together, at the level of the feature. It has to cover what
    // DataFields returns, or a misplaced field would be reported merely as unknown.
    const Field* const anyData[] = {&f_.surfaces,     &f_.displacement, &f_.force,  &f_.pressure,
                                    &f_.acceleration, &f_.bolt,         &f_.section};
    std::optional<std::string_view> unknown;
    bool data = false;
    for (uint32_t k = iFeature.First(); k < iFeature.End(); k = iFeature.Next(k + 1)) {
      const char* stored = iFeature.At(k).TextIdentity();
      bool known = stored == f_.id.stored || stored == f_.type.stored || stored == f_.name.stored;
      for (const Field* field : iData)
        known = known || stored == field->stored;
      const std::string_view key = iFeature.At(k).text();
      if (!known && (!unknown || key < *unknown)) {
        unknown = key;
        // "data" belongs to the name currently held in "unknown", so it is worked out anew
        // whenever a smaller name takes over. On a load that allows just surfaces, "pressure"
        // followed by "force" ends with "force" reported.
        data = false;
        for (const Field* field : anyData)
          data = data || stored == field->stored;
      }
    }
    if (!unknown)
      return;
    const Pointer at = iWhere.ToPointer() / std::string(*unknown);
    if (!data)
      Fail(at, "unknown field " + Quote(*unknown));
    // Three messages are possible: the field is no load data at all, the type carries no load
    // data, or the type carries other data, which is then listed.
    if (iData.empty())
      Fail(at, "a feature of type " + Quote(iType) + " carries no load data (" + Quote(*unknown) +
                   " is the data of a load or boundary condition)");
    std::string fields;
    for (size_t i = 0; i < iData.size(); ++i)
      fields += (i == 0 ? "" : i + 1 == iData.size() ? " and " : ", ") + Quote(iData[i]->name);
    Fail(at, "a feature of type " + Quote(iType) + " carries no " + Quote(*unknown) +
                 " (its data: " + fields + ")");
  }

  // A load's data: none at all, as in every file before loads carried any, or every field of
  // its kind.
  void ReadLoad(const Value& iFeature, const At& iWhere, KELFeaLoadData::Kind iKind,
                FeatureDesc& ioFeature) {
    using K = KELFeaLoadData::Kind;
    const std::vector<const Field*> fields = DataFields(iKind);
    bool any = false;
    // One field of the kind is enough to make the load count as given. The reading below then
    // demands the rest, so a force without its surfaces fails with a missing field and is not
    // taken as a load without data.
    for (const Field* field : fields)
      any = any || Has(iFeature, *field);
    // Leaves "more" untouched. ResolveAll compares it with kNone to tell a load without data from
    // one with an entry in desc_.loads.
    if (!any)
      return;
    LoadDesc load;
    load.data.kind = iKind;
    // A pretension acts on a bolt and a section, and gravity on no listed object, so neither has
    // surfaces to read.
    if (iKind != K::Pretension && iKind != K::Gravity)
      load.surfaces = RefList(iFeature, iWhere, f_.surfaces, false);
    switch (iKind) {
      case K::Fixed:
        break;
      case K::Displacement: {
        const Value list = TripleMember(iFeature, iWhere, f_.displacement);
        size_t i = 0;
        for (uint32_t e = list.First(); e < list.End(); e = list.Next(e), ++i) {
          const Value v = list.At(e);
          // A null leaves its component unset, which differs from a prescribed 0. The index still
          // advances in the loop header, so [null, 0, null] sets the second component and no
          // other.
          if (v.is_null())
            continue;
          Expect(v.is_number(), v, iWhere / "displacement" / i, "a number or null");
          load.data.displacement[i] = v.number();
        }
        break;
      }
      case K::Force:
        load.data.vector = NumbersMember(iFeature, iWhere, f_.force);
        break;
      case K::Pressure:
        load.data.value = NumberMember(iFeature, iWhere, f_.pressure);
        break;
      case K::Gravity:
        load.data.vector = NumbersMember(iFeature, iWhere, f_.acceleration);
        break;
      case K::Pretension: {
        load.bolt = RefMember(iFeature, iWhere, f_.bolt, false);
        const At sat = iWhere / "section";
        const Value section = ObjectMember(iFeature, iWhere, f_.section);
        OnlyFields(section, sat, {f_.point, f_.normal});
        load.data.section.point = NumbersMember(section, sat, f_.point);
        load.data.section.normal = NumbersMember(section, sat, f_.normal);
        load.data.value = NumberMember(iFeature, iWhere, f_.force);
        break;
      }
    }
    // Called after the switch because it judges the load's data as a whole; the surfaces and the
    // bolt are references and are checked in ResolveLoad.
    if (const KELFeaFieldFault fault = KELFeaLoadDataFault(load.data))
      Fail(FaultAt(iWhere, fault), fault.text);
    // The index has to be taken before the load is appended, as it is the position the load is
    // about to get.
    ioFeature.more = static_cast<uint32_t>(desc_.loads.size());
    desc_.loads.push_back(std::move(load));
  }

  // Reads a sequence with its scenarios, features and resources. Scenarios and features go into
  // lists shared by all sequences, and the sequence keeps their indices; resources stay in the
  // sequence itself.
  void ReadSequence(const Value& iSeq, Places::Id iPlace) {
    const At where = Where(iPlace);
    Object(iSeq, where);
    OnlyFields(iSeq, where,
               {f_.id, f_.name, f_.type, f_.scenarios, f_.current, f_.features, f_.resources});
    // Fixed at the start and handed to the scenarios and features, although the sequence is
    // appended at the end. That holds because nothing read in between appends a sequence.
    const size_t index = desc_.sequences.size();
    SequenceDesc seq;
    seq.id = Id(iSeq, iPlace, Kind::Sequence, index);
    seq.where = iPlace;
    seq.name = TextMember(iSeq, where, f_.name);
    seq.type = TextMember(iSeq, where, f_.type);
    if (seq.type.empty())
      Fail(where / "type", "a cm-sequence type must not be empty");

    const Value scenarios = ArrayMember(iSeq, where, f_.scenarios);
    const Places::Id scenariosAt = desc_.places.Key(iPlace, "scenarios");
    seq.scenarios.reserve(scenarios.size());
    size_t i = 0;
    for (uint32_t e = scenarios.First(); e < scenarios.End(); e = scenarios.Next(e), ++i) {
      // Noted before the call, while the length of the list is still the index that ReadScenario
      // gives its scenario. The same goes for the features below.
      seq.scenarios.push_back(desc_.scenarios.size());
      ReadScenario(scenarios.At(e), desc_.places.Index(scenariosAt, i), index, i);
    }
    seq.current = RefMember(iSeq, where, f_.current, true);
    const Value features = ArrayMember(iSeq, where, f_.features);
    const Places::Id featuresAt = desc_.places.Key(iPlace, "features");
    seq.features.reserve(features.size());
    i = 0;
    for (uint32_t e = features.First(); e < features.End(); e = features.Next(e), ++i) {
      seq.features.push_back(desc_.features.size());
      ReadFeature(features.At(e), desc_.places.Index(featuresAt, i), index);
    }
    const Value resources = ArrayMember(iSeq, where, f_.resources);
    const Places::Id resourcesAt = desc_.places.Key(iPlace, "resources");
    seq.resources.reserve(resources.size());
    i = 0;
    for (uint32_t e = resources.First(); e < resources.End(); e = resources.Next(e), ++i)
      seq.resources.push_back(ReadResource(resources.At(e), desc_.places.Index(resourcesAt, i)));
    desc_.sequences.push_back(std::move(seq));
  }

  // iPosition counts within the sequence, while the index given to Id counts over all scenarios of
  // the file. ResolveAll uses the position to check the order of relays.
  void ReadScenario(const Value& iScn, Places::Id iPlace, size_t iSequence, size_t iPosition) {
    const At where = Where(iPlace);
    Object(iScn, where);
    OnlyFields(iScn, where, {f_.id, f_.name, f_.step});
    ScenarioDesc scn;
    scn.id = Id(iScn, iPlace, Kind::Scenario, desc_.scenarios.size());
    scn.where = iPlace;
    scn.sequence = iSequence;
    scn.position = iPosition;
    scn.name = TextMember(iScn, where, f_.name);

    const At at = where / "step";
    const Value step = ObjectMember(iScn, where, f_.step);
    const std::string_view kind = TextMember(step, at, f_.kind);
    // The kind decides which other fields a step may have, so it is read before the check for
    // unknown fields. A "technique" on a general step is refused this way.
    if (kind == "general") {
      OnlyFields(step, at, {f_.kind, f_.name, f_.nonLinear});
      scn.step.kind = StepKind::General;
      scn.step.type = kStaticStep;
      scn.step.nonLinear = BoolMember(step, at, f_.nonLinear);
    } else if (kind == "perturbation") {
      OnlyFields(step, at, {f_.kind, f_.name, f_.technique});
      scn.step.kind = StepKind::Perturbation;
      scn.step.type = kPerturbationStep;
      scn.step.technique = EnumMember(step, at, f_.technique, kTechniques, "solution technique");
    } else if (kind == "other") {
      OnlyFields(step, at, {f_.kind, f_.type, f_.name});
      scn.step.kind = StepKind::Other;
      scn.step.type = TextMember(step, at, f_.type);
      if (scn.step.type.empty())
        Fail(at / "type", "a step type must not be empty");
      // Each step type has one way of being written, or saving would not give the file back.
      if (scn.step.type == kStaticStep || scn.step.type == kPerturbationStep)
        Fail(at / "type", "a step of type " + Quote(scn.step.type) + " has kind " +
                              Quote(scn.step.type == kStaticStep ? "general" : "perturbation"));
    } else {
      Fail(at / "kind", "unknown step kind " + Quote(kind) +
                            " (expected \"general\", \"perturbation\" or \"other\")");
    }
    // Common to the three kinds, so it is read once after the branches, each of which allows the
    // field.
    scn.step.name = TextMember(step, at, f_.name);
    desc_.scenarios.push_back(std::move(scn));
  }

  // Gives each distinct type text one number, in order of first appearance: types A, B, A get 0,
  // 1, 0. The map keeps the view it is given, so iType has to point into the document, while
  // desc_.types holds a copy of its own.
  uint32_t TypeIndex(std::string_view iType) {
    auto [it, fresh] = typeIndex_.emplace(iType, static_cast<uint32_t>(desc_.types.size()));
    if (fresh)
      desc_.types.emplace_back(iType);
    return it->second;
  }

  void ReadFeature(const Value& iFeature, Places::Id iPlace, size_t iSequence) {
    const At where = Where(iPlace);
    Object(iFeature, where);
    FeatureDesc f;
    f.where = iPlace;
    f.sequence = static_cast<uint32_t>(iSequence);
    const std::string_view type = TextMember(iFeature, where, f_.type);
    if (type.empty())
      Fail(where / "type", "a feature type must not be empty");
    f.type = TypeIndex(type);
    f.content = ContentOf(type);
    // Checks the field names before anything else of the feature is read, so a field that does not
    // belong is reported ahead of a bad value or a duplicate id.
    switch (f.content) {
      case Content::Plain:
        LoadFields(iFeature, where, type, {});
        break;
      case Content::Load:
        // The optional is taken without a test: ContentOf answers Load just for the types that
        // belong to a load kind, and this relies on the two lookups agreeing.
        LoadFields(iFeature, where, type, DataFields(*KELFeaLoadKindOfType(std::string(type))));
        break;
      case Content::GeneralContact:
        OnlyFields(iFeature, where,
                   {f_.id, f_.type, f_.name, f_.propertyAssignments, f_.stabilization});
        break;
      case Content::Property:
        OnlyFields(iFeature, where, {f_.id, f_.type, f_.name, f_.tangential, f_.normal});
        break;
      case Content::Interaction:
        OnlyFields(iFeature, where,
                   {f_.id, f_.type, f_.name, f_.bonded, f_.smallSliding, f_.property, f_.master,
                    f_.slave});
        break;
    }
    f.id = Id(iFeature, iPlace, Kind::Feature, desc_.features.size());
    f.name = TextMember(iFeature, where, f_.name);
    // Reads the data by content. Where there is any, it goes into the list for that content and
    // "more" keeps its position there, so "more" can be read only together with "content".
    // References are stored unresolved.
    switch (f.content) {
      case Content::Plain:
        break;
      case Content::Load:
        ReadLoad(iFeature, where, *KELFeaLoadKindOfType(std::string(type)), f);
        break;
      case Content::GeneralContact: {
        GeneralContactDesc gc;
        gc.assignments = RefList(iFeature, where, f_.propertyAssignments, true);
        gc.stabilization = RefMember(iFeature, where, f_.stabilization, true);
        f.more = static_cast<uint32_t>(desc_.contacts.size());
        desc_.contacts.push_back(std::move(gc));
        break;
      }
      case Content::Property: {
        PropertyDesc prop;
        const At tat = where / "tangential";
        const Value tangential = ObjectMember(iFeature, where, f_.tangential);
        OnlyFields(tangential, tat, {f_.enabled, f_.friction});
        prop.tangential = BoolMember(tangential, tat, f_.enabled);
        const Value friction = Member(tangential, tat, f_.friction);
        Expect(friction.is_number(), friction, tat / "friction", "a number");
        prop.friction = friction.number();
        // Written as a negation so that NaN is refused too: any comparison with NaN is false, and
        // "friction < 0" would let it through.
        if (!(prop.friction >= 0.0))
          Fail(tat / "friction", "a friction coefficient is a number of at least 0");
        const At nat = where / "normal";
        const Value normal = ObjectMember(iFeature, where, f_.normal);
        OnlyFields(normal, nat, {f_.enabled, f_.enforcement});
        prop.normal = BoolMember(normal, nat, f_.enabled);
        prop.enforcement = EnumMember(normal, nat, f_.enforcement, kEnforcements, "enforcement");
        f.more = static_cast<uint32_t>(desc_.properties.size());
        desc_.properties.push_back(prop);
        break;
      }
      case Content::Interaction: {
        InteractionDesc in;
        in.bonded = BoolMember(iFeature, where, f_.bonded);
        in.smallSliding = BoolMember(iFeature, where, f_.smallSliding);
        in.property = RefMember(iFeature, where, f_.property, true);
        in.master = RefList(iFeature, where, f_.master, false);
        in.slave = RefList(iFeature, where, f_.slave, false);
        f.more = static_cast<uint32_t>(desc_.interactions.size());
        desc_.interactions.push_back(std::move(in));
        break;
      }
    }
    // Appended last; the cases above add to other lists, so the index passed to Id is still the
    // feature's position.
    desc_.features.push_back(std::move(f));
  }

  ResourceDesc ReadResource(const Value& iRes, Places::Id iPlace) {
    const At where = Where(iPlace);
    Object(iRes, where);
    OnlyFields(iRes, where, {f_.feature, f_.relays});
    ResourceDesc res;
    res.where = iPlace;
    res.feature = RefMember(iRes, where, f_.feature, false);
    const Value relays = ArrayMember(iRes, where, f_.relays);
    // Relays of all resources share one list. A resource's relays are read in one go, so they lie
    // next to each other and a start and a count describe them: after 5 earlier relays, a resource
    // with 2 has firstRelay 5 and relayCount 2, thus relays 5 and 6.
    res.firstRelay = static_cast<uint32_t>(desc_.relays.size());
    const Places::Id relaysAt = desc_.places.Key(iPlace, "relays");
    size_t i = 0;
    for (uint32_t e = relays.First(); e < relays.End(); e = relays.Next(e), ++i) {
      const Value r = relays.At(e);
      const Places::Id place = desc_.places.Index(relaysAt, i);
      const At at = Where(place);
      Object(r, at);
      OnlyFields(r, at, {f_.scenario, f_.status});
      RelayDesc relay;
      relay.scenario = RefMember(r, at, f_.scenario, false);
      const Value status = Member(r, at, f_.status);
      std::optional<int64_t> value = Integer(status);
      Expect(value.has_value(), status, at / "status", "an integer");
      // Checked before the cast to the enumeration, which would accept any number without
      // complaint.
      if (*value < 1 || *value > 5)
        Fail(at / "status", "relay status " + status.ToJson().dump() + " is outside 1..5");
      relay.status = static_cast<KELIFeaRelay::Status>(*value);
      desc_.relays.push_back(relay);
    }
    res.relayCount = static_cast<uint32_t>(i);
    return res;
  }

  // --- references ---------------------------------------------------------------------------

  std::string_view IdOf(const Ref& iRef) const { return Value(doc_, iRef.id).text(); }

  // References name features mostly in the order the file lists them: a list of resources
  // follows the list of features, a contact's property and stabilization stand next to it. So
  // the few features from iNear on are tried first, by the texts of their ids, which lie next to
  // each other in the document, before the table of ids, whose entries a large file scatters
  // over megabytes. Ids are unique (Id refuses a second one), so a feature whose id is the text
  // is the one the table would give.
  void Resolve(Ref& ioRef, std::optional<Kind> iKind, size_t iNear = kNoGuess) {
    // Null references were let through or refused when they were read, so there is nothing to
    // report here; the index stays unset.
    if (ioRef.null)
      return;
    const std::string_view id = IdOf(ioRef);
    // kNoGuess is SIZE_MAX, and adding kGuesses to it would wrap around, so it is ruled out before
    // the loop. A guess of 7 tries features 7 to 10, as far as they exist; a miss costs a few
    // comparisons and falls through to the table.
    if (iKind == Kind::Feature && iNear != kNoGuess) {
      for (size_t k = iNear; k < iNear + kGuesses && k < featureIds_.size(); ++k) {
        if (featureIds_[k] == id) {
          ioRef.kind = Kind::Feature;
          ioRef.index = static_cast<uint32_t>(k);
          return;
        }
      }
    }
    const Entry* it = ids_.Find(id);
    if (it == nullptr)
      Fail(Where(ioRef.where), "no object has the id " + Quote(id));
    // Without a kind, an object of any kind is accepted and its kind is recorded in the reference.
    // With one, the message tells both what was found and what was wanted.
    if (iKind && it->kind != *iKind)
      Fail(Where(ioRef.where),
           Quote(id) + " is " + KindName(it->kind) + ", expected " + KindName(*iKind));
    ioRef.kind = it->kind;
    ioRef.index = it->index;
  }
  // Checks the type as well as the kind, through the feature's index into desc_.types. A null
  // reference passes, so a contact without a stabilization or an interaction without a property is
  // accepted here.
  void ResolveFeature(Ref& ioRef, const char* iType, size_t iNear) {
    Resolve(ioRef, Kind::Feature, iNear);
    if (!ioRef.null && desc_.types[desc_.features[ioRef.index].type] != iType)
      Fail(Where(ioRef.where), Quote(IdOf(ioRef)) + " is a feature of type " +
                                   Quote(desc_.types[desc_.features[ioRef.index].type]) +
                                   ", expected " + Quote(iType));
  }

  // Runs once the lists are complete. Features come first, then the materials of parts, then the
  // sequences with their resources and relays. The check for bonded interactions has to follow the
  // sequences, because it reads what the loop over resources writes.
  void ResolveAll() {
    for (size_t k = 0; k < desc_.features.size(); ++k) {
      const FeatureDesc& f = desc_.features[k];
      // Starts one feature before the referring one, so that neighbours on both sides are tried:
      // feature 5 tries 4, 5, 6 and 7. Feature 0 has none before it and starts at itself.
      const size_t near = k > 0 ? k - 1 : 0;
      if (f.content == Content::GeneralContact) {
        GeneralContactDesc& gc = desc_.contacts[f.more];
        for (Ref& r : gc.assignments)
          ResolveFeature(r, kProperty, near);
        ResolveFeature(gc.stabilization, kStabilization, near);
      } else if (f.content == Content::Interaction) {
        InteractionDesc& in = desc_.interactions[f.more];
        ResolveFeature(in.property, kProperty, near);
        for (Ref& r : in.master)
          Resolve(r, Kind::Surface);
        for (Ref& r : in.slave)
          Resolve(r, Kind::Surface);
      } else if (f.content == Content::Load && f.more != kNone) {
        ResolveLoad(desc_.loads[f.more]);
      }
    }
    for (const PartDesc& part : desc_.parts) {
      // Parts name their material by text, so this is a lookup by name and leaves the text as it
      // is.
      if (part.material && materialNames_.count(*part.material) == 0)
        Fail(Where(part.where) / "material",
             "no material is named " + Quote(*part.material) +
                 (desc_.materials.empty() ? std::string(" (the file has no materials)") : ""));
    }
    for (size_t s = 0; s < desc_.sequences.size(); ++s) {
      SequenceDesc& seq = desc_.sequences[s];
      // No kind is asked for, so the current object of a sequence may be of any kind that has an
      // id.
      Resolve(seq.current, std::nullopt);
      size_t next = 0;  // the feature after the one the resource before is
      for (size_t k = 0; k < seq.resources.size(); ++k) {
        ResourceDesc& res = seq.resources[k];
        Resolve(res.feature, Kind::Feature, next);
        // The reference cannot be null, as ReadResource refuses that, so the index is set. If
        // resources follow the order of the features, the next one is then found at the first
        // guess or shortly after.
        next = res.feature.index + 1;
        FeatureDesc& f = desc_.features[res.feature.index];
        const At at = Where(res.feature.where);
        if (f.sequence != s)
          Fail(at, Quote(IdOf(res.feature)) + " is a feature of another cm-sequence");
        // "resource" is a position in the list of the feature's own sequence. The check above has
        // made sure that this is the sequence at hand, so seq.resources is the right list for the
        // place of the earlier one.
        if (f.resource != kNone)
          Fail(at, Quote(IdOf(res.feature)) + " is already a resource (at " +
                       Where(seq.resources[f.resource].where).ToPointer().to_string() + ")");
        // Links the feature back to its resource. The check for a second resource and the one for
        // bonded interactions both depend on it.
        f.resource = static_cast<uint32_t>(k);
        // Relays come in scenario order, as the model lists them, one per scenario.
        std::optional<size_t> previous;
        for (uint32_t j = res.firstRelay; j < res.firstRelay + res.relayCount; ++j) {
          RelayDesc& relay = desc_.relays[j];
          Resolve(relay.scenario, Kind::Scenario);
          const ScenarioDesc& scn = desc_.scenarios[relay.scenario.index];
          const At rat = Where(relay.scenario.where);
          if (scn.sequence != s)
            Fail(rat, Quote(IdOf(relay.scenario)) + " is a scenario of another cm-sequence");
          // Positions have to rise strictly, which rules out duplicates along with a wrong order.
          // Scenarios may be skipped: 0, 2, 3 passes, 0, 2, 2 fails as a second relay, and 2, 0
          // fails for its order.
          if (previous && scn.position <= *previous)
            Fail(rat, scn.position == *previous
                          ? "a second relay in the scenario " + Quote(IdOf(relay.scenario))
                          : "relays have to follow the order of the scenarios");
          previous = scn.position;
        }
      }
    }
    for (size_t k = 0; k < desc_.features.size(); ++k) {
      const FeatureDesc& f = desc_.features[k];
      // kNone at this point means that no sequence lists the feature as a resource, as all of them
      // have been gone through.
      if (desc_.Bonded(f) && f.resource == kNone)
        Fail(Where(f.where) / "bonded",
             "a bonded interaction has to be a resource of its cm-sequence");
    }
    Resolve(desc_.currentSequence, Kind::Sequence);
    // Null is right only for a file without sequences. Resolve has let it pass, so it is refused
    // here.
    if (desc_.currentSequence.null && !desc_.sequences.empty())
      Fail(Where(Places::kDocument) / "currentSequence",
           "a simulation with cm-sequences has a current one");
  }

  // A load acts on each of its surfaces once: a force spread over a surface listed twice would
  // count its area twice.
  void ResolveLoad(LoadDesc& ioLoad) {
    // Keyed by the resolved index, with pointers to the references for the place of the first
    // mention. They point into ioLoad.surfaces, which must not change its size during the loop.
    std::unordered_map<uint32_t, const Ref*> seen;
    for (Ref& r : ioLoad.surfaces) {
      Resolve(r, Kind::Surface);
      auto [first, fresh] = seen.emplace(r.index, &r);
      if (!fresh)
        Fail(Where(r.where), "the surface " + Quote(IdOf(r)) + " is listed twice (first at " +
                                 Where(first->second->where).ToPointer().to_string() + ")");
    }
    // Loads other than a pretension never had their bolt read, so it is still null and Resolve
    // returns at once.
    Resolve(ioLoad.bolt, Kind::Part);
  }

  static constexpr size_t kNoGuess = SIZE_MAX;
  static constexpr size_t kGuesses = 4;

  // Declared before ids_ because members are initialised in the order of declaration, and the size
  // of the table is taken from the document through doc_.
  const Document& doc_;
  const Fields f_;
  const std::filesystem::path folder_;
  Description desc_;
  // Ids as the document holds them; a description outlives no document it is read from.
  IdTable<Entry> ids_;
  // The ids of the features, in the order of the features.
  std::vector<std::string_view> featureIds_;
  // The keys are views into the document, which has to stay alive while the Reader works.
  std::unordered_map<std::string_view, uint32_t> typeIndex_;
  // The materials' names, with where each stands.
  std::unordered_map<std::string, Places::Id> materialNames_;
};

}  // namespace

Description ReadDescription(const Document& iDocument, const std::filesystem::path& iFolder) {
  // The Reader lasts for this one expression and the description is moved out of it, so its tables
  // are gone when the caller gets the result.
  return Reader(iDocument, iFolder).Read();
}

}  // namespace KELFeaModelFileStages
