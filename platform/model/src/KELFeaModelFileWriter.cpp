// Model files, saving: the model as its canonical text, written straight as the model is read.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KELFeaModelFileStages.h"

namespace KELFeaModelFileStages {

namespace {

// ---------------------------------------------------------------------------------------------
// Saving: the model as the canonical text of its file.

// The objects that get an id, by identity: one flat table probed in place, as every reference
// of a large model is looked up in it.
template <class Entry>
class IdentityTable {
 public:
  // False means the identity was already there, and its stored entry stays as it was. A null
  // identity marks an empty slot, so callers must keep null out, as Remember does.
  bool Add(const void* iIdentity, const Entry& iEntry) {
    // Growing before the insertion keeps the table at most half full, so a probe always meets an
    // empty slot and ends. With 64 slots the 32nd entry still fits (2 * 32 = 64), while the 33rd
    // (66 > 64) doubles the table first.
    if (2 * (count_ + 1) > slots_.size())
      Grow();
    // The mask wraps the probe from the last slot to the first. It stands in for a modulo only
    // because the slot count is a power of two: 64 at first, then doubled.
    for (size_t i = Slot(iIdentity);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == nullptr) {
        slots_[i] = {iIdentity, iEntry};
        ++count_;
        return true;
      }
      if (slots_[i].first == iIdentity)
        return false;
    }
  }
  // The result points into slots_, so a later Add that grows the table would leave it dangling.
  // Writer adds entries only in Collect and looks them up afterwards.
  const Entry* Find(const void* iIdentity) const {
    if (iIdentity == nullptr || slots_.empty())
      return nullptr;
    // The walk follows the same path as Add, so an empty slot proves the identity absent. This
    // holds because entries are never removed.
    for (size_t i = Slot(iIdentity);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == nullptr)
        return nullptr;
      if (slots_[i].first == iIdentity)
        return &slots_[i].second;
    }
  }

 private:
  size_t Slot(const void* iIdentity) const {
    const uint64_t h =
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(iIdentity)) * 0x9E3779B97F4A7C15ull;
    // The low bits of the product depend only on the low bits of the address, which alignment
    // makes alike for many objects. Dropping 20 bits takes the slot from better mixed ones.
    return static_cast<size_t>(h >> 20) & (slots_.size() - 1);
  }
  void Grow() {
    // After the swap, old holds the entries and slots_ is the larger, empty table. An empty table
    // starts at 64 slots, since twice zero would leave the mask nothing to work with.
    std::vector<std::pair<const void*, Entry>> old(std::max<size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    // Add counts each entry again as it goes back in. An entry's slot depends on the table size,
    // so entries are reinserted rather than copied across. The doubled table has room for them, so
    // these calls do not grow it again.
    count_ = 0;
    for (const auto& [identity, entry] : old) {
      if (identity != nullptr)
        Add(identity, entry);
    }
  }
  std::vector<std::pair<const void*, Entry>> slots_;
  size_t count_ = 0;
};

class Writer {
 public:
  Writer(const KELFeaModel& iModel, std::string& oText, GeometryTarget* ioGeometry)
      : model_(iModel), out_(oText), geometry_(ioGeometry) {}

  void Write() {
    Collect();
    const Path root;
    out_.BeginObject();
    out_.Key("format");
    out_.String(kFormat);
    out_.Key("version");
    out_.Integer(kVersion);
    WriteUnit(root / "unit");
    WriteMaterials(root / "materials");
    out_.Key("parts");
    out_.BeginArray();
    for (size_t p = 0; p < parts_.size(); ++p)
      WritePart(p, root / "parts" / p);
    out_.End();
    out_.Key("sequences");
    out_.BeginArray();
    for (size_t s = 0; s < sequences_.size(); ++s)
      WriteSequence(s, root / "sequences" / s);
    out_.End();
    KELIFeaCmSequence_var current;
    const Path at = root / "currentSequence";
    Check(model_.Simulation()->GetCurrentSequence(current), at, "GetCurrentSequence");
    out_.Key("currentSequence");
    Ref(current, at);
    out_.End();
  }

 private:
  // Only a model that states its unit writes it: a file loaded without one saves as it was.
  void WriteUnit(const Path& iWhere) {
    KELIFeaLengthUnit_var unit(model_.Product());
    if (!unit)
      return;
    ZUMString name;
    Check(unit->GetLengthUnit(name), iWhere, "GetLengthUnit");
    if (name.IsEmpty())
      return;
    out_.Key("unit");
    out_.String(name.str());
  }

  // Only a model with materials writes the list: a file without one saves as it was.
  void WriteMaterials(const Path& iWhere) {
    const std::vector<KELFeaMaterial>& materials = model_.Analysis().materials;
    if (materials.empty())
      return;
    std::unordered_set<std::string> names;
    out_.Key("materials");
    out_.BeginArray();
    for (size_t i = 0; i < materials.size(); ++i) {
      const KELFeaMaterial& m = materials[i];
      const Path at = iWhere / i;
      if (const KELFeaFieldFault fault = KELFeaMaterialFault(m))
        Fail(FaultAt(at, fault), fault.text);
      CheckText(m.name, at / "name");
      if (!names.insert(m.name).second)
        Fail(at / "name", "a second material named " + Quote(m.name));
      out_.BeginObject();
      out_.Key("name");
      out_.String(m.name);
      out_.Key("young");
      out_.Number(m.young);
      out_.Key("poisson");
      out_.Number(m.poisson);
      if (m.density) {
        out_.Key("density");
        out_.Number(*m.density);
      }
      out_.End();
    }
    out_.End();
  }

  static Path FaultAt(const Path& iWhere, const KELFeaFieldFault& iFault) {
    Path at = iWhere / iFault.field;
    if (iFault.subfield != nullptr)
      at = at / iFault.subfield;
    if (iFault.index >= 0)
      at = at / static_cast<size_t>(iFault.index);
    return at;
  }

  // A text of the analysis data, held as it is (no ZUMUnicodeString): the same rules as names.
  static void CheckText(const std::string& iText, const Path& iWhere) {
    if (iText.find('\0') != std::string::npos)
      Fail(iWhere, "a text contains the NUL character");
    if (!Utf8(iText))
      Fail(iWhere, "a text is not valid UTF-8");
  }

  // The part's "material", when the model gives it one; it has to be one of the model's.
  void WritePartMaterial(const KELIFeaPart_var& iPart, const Path& iWhere) {
    const auto& assigned = model_.Analysis().partMaterial;
    if (assigned.empty())
      return;
    const auto it = assigned.find(KELFeaModel::IdOf(iPart));
    if (it == assigned.end())
      return;
    if (model_.Analysis().Material(it->second) == nullptr)
      Fail(iWhere / "material", "no material of the model is named " + Quote(it->second));
    out_.Key("material");
    out_.String(it->second);
  }

  // An object with an id: the file's id it was loaded with, else its prefix and number make
  // the id.
  struct Known {
    Kind kind;
    uint32_t number;
    uint32_t sequence;
    // 1 + the index among texts_ of a file's id of another form than the prefix's and a
    // number; 0 for an id of the number. Kept small: every reference is looked up among these.
    uint32_t text;
  };
  struct SequenceParts {
    KELIFeaCmSequence_var sequence;
    std::vector<KELIFeaScenario_var> scenarios;
    std::vector<ZUMISpecObject_var> features;
    std::vector<Known> featureIds;  // of the features, in their order
  };

  static const char* Prefix(Kind iKind) {
    switch (iKind) {
      case Kind::Part:
        return "part-";
      case Kind::Surface:
        return "surf-";
      case Kind::Sequence:
        return "seq-";
      case Kind::Scenario:
        return "scn-";
      case Kind::Feature:
        return "feat-";
    }
    // Reached only by a value that is none of the enumerators above.
    return "";
  }

  // An object loaded from a file keeps the file's id; one made since takes the next number of
  // its kind, above every number of the file's ids of that prefix.
  template <class I>
  Known Remember(const ZUMSmartPtr<I>& iObject, size_t& ioCount, Kind iKind, size_t iSequence,
                 const Path& iWhere) {
    const void* identity = ZUMIdentityOf(iObject);
    if (identity == nullptr)
      Fail(iWhere, "the model listed a null object");
    Known known{iKind, 0, static_cast<uint32_t>(iSequence), 0};
    const std::string* fileId =
        gap::FileIdOf(static_cast<ZUMBaseUnknown*>(const_cast<void*>(identity)));
    // An id of the form the save writes itself (what the tool wrote) is kept as its number:
    // written from that, it costs what a number costs, without going back to the object.
    if (fileId == nullptr) {
      known.number = static_cast<uint32_t>(++ioCount);
    } else if (!Numbered(*fileId, Prefix(iKind), known.number)) {
      texts_.push_back(fileId);
      known.text = static_cast<uint32_t>(texts_.size());
    }
    if (!known_.Add(identity, known))
      Fail(iWhere, "the model lists the same object twice");
    return known;
  }
  // Whether iId is iPrefix and a number as a save writes it (no leading zero), which fits oNumber.
  static bool Numbered(const std::string& iId, std::string_view iPrefix, uint32_t& oNumber) {
    if (iId.size() <= iPrefix.size() || iId.compare(0, iPrefix.size(), iPrefix) != 0 ||
        iId[iPrefix.size()] == '0')
      return false;
    const char* begin = iId.data() + iPrefix.size();
    const char* end = iId.data() + iId.size();
    const auto [at, error] = std::from_chars(begin, end, oNumber);
    return error == std::errc() && at == end && oNumber > 0;
  }
  size_t Floor(Kind iKind) const { return gap::FileIdFloor(model_, Prefix(iKind)); }

  // Every object that gets an id, first, so that references may point forward.
  void Collect() {
    size_t nParts = Floor(Kind::Part), nSurfaces = Floor(Kind::Surface),
           nSequences = Floor(Kind::Sequence), nScenarios = Floor(Kind::Scenario),
           nFeatures = Floor(Kind::Feature);
    const Path root;
    ZUMListValKELIFeaPart_var parts;
    Check(model_.Product()->ListParts(parts), root / "parts", "ListParts");
    for (int i = 1; i <= parts.Size(); ++i) {
      const Path at = root / "parts" / static_cast<size_t>(i - 1);
      Remember(parts[i], nParts, Kind::Part, 0, at);
      ZUMListValKELIFeaSurface_var surfaces;
      Check(parts[i]->ListSurfaces(surfaces), at, "ListSurfaces");
      std::vector<KELIFeaSurface_var> list;
      for (int j = 1; j <= surfaces.Size(); ++j) {
        Remember(surfaces[j], nSurfaces, Kind::Surface, 0,
                 at / "surfaces" / static_cast<size_t>(j - 1));
        list.push_back(surfaces[j]);
      }
      parts_.emplace_back(parts[i], std::move(list));
    }

    ZUMListValZUMBaseUnknown_var sequences;
    Check(model_.Simulation()->ListSequences("", sequences), root / "sequences", "ListSequences");
    for (int i = 1; i <= sequences.Size(); ++i) {
      const size_t index = static_cast<size_t>(i - 1);
      const Path at = root / "sequences" / index;
      SequenceParts sp;
      sp.sequence = sequences[i];
      if (!sp.sequence)
        Fail(at, "the simulation lists an object that is no cm-sequence");
      Remember(sp.sequence, nSequences, Kind::Sequence, index, at);
      ZUMListValKELIFeaScenario_var scenarios;
      Check(sp.sequence->ListFeaScenarios(scenarios), at / "scenarios", "ListFeaScenarios");
      for (int j = 1; j <= scenarios.Size(); ++j) {
        Remember(scenarios[j], nScenarios, Kind::Scenario, index,
                 at / "scenarios" / static_cast<size_t>(j - 1));
        sp.scenarios.push_back(scenarios[j]);
      }
      sp.features = gap::ListFeatures(sp.sequence, at / "features");
      sp.featureIds.reserve(sp.features.size());
      for (size_t j = 0; j < sp.features.size(); ++j)
        sp.featureIds.push_back(
            Remember(sp.features[j], nFeatures, Kind::Feature, index, at / "features" / j));
      sequences_.push_back(std::move(sp));
    }
  }

  // Every question is a call into the model: a pointer that is the identity of an object with
  // an id is that object (no other object can be where it is while the model holds both), so
  // only other pointers are asked for their identity.
  template <class I>
  const Known* Find(const ZUMSmartPtr<I>& iObject) const {
    if (const Known* known = known_.Find(static_cast<const void*>(iObject.get())))
      return known;
    return known_.Find(ZUMIdentityOf(iObject));
  }
  void WriteId(const Known& iKnown) {
    if (iKnown.text != 0)
      out_.String(*texts_[iKnown.text - 1]);
    else
      out_.Id(Prefix(iKnown.kind), iKnown.number);
  }
  // iScratch holds the token of a file's id, which may need escapes.
  std::string_view IdToken(const Known& iKnown, char (&oBuffer)[48], std::string& iScratch) const {
    if (iKnown.text == 0)
      return CanonicalText::IdToken(Prefix(iKnown.kind), iKnown.number, oBuffer);
    CanonicalText::StringToken(*texts_[iKnown.text - 1], iScratch);
    return iScratch;
  }
  // A relay's scenario: one of the few of its cm-sequence, each asked for its identity once.
  // An interface pointer stands for one object while the model holds it.
  const Known* ScenarioOf(const ZUMISpecObject_var& iScenario) {
    for (const auto& [pointer, known] : scenarios_) {
      if (pointer == iScenario.get() && pointer != nullptr)
        return known;
    }
    const Known* known = Find(iScenario);
    scenarios_[next_] = {iScenario.get(), known};
    next_ = (next_ + 1) % scenarios_.size();
    return known;
  }
  template <class I>
  void Id(const ZUMSmartPtr<I>& iObject, const Path& iWhere) {
    const Known* known = Find(iObject);
    if (known == nullptr)
      Fail(iWhere, "refers to an object that is not part of the model");
    WriteId(*known);
  }
  template <class I>
  void Ref(const ZUMSmartPtr<I>& iObject, const Path& iWhere) {
    if (!iObject)
      out_.Null();
    else
      Id(iObject, iWhere);
  }

  // Names and types go out as they are; a text the file could not carry stops the save rather
  // than being changed on the way.
  static const std::string& Text(const ZUMUnicodeString& iText, const Path& iWhere,
                                 const char* iKey) {
    // The path is built inside the lambda, so a text that passes the checks costs no path.
    return Text(iText, [&] { return iWhere / iKey; });
  }
  // iWhere() makes the place, for a message.
  template <class Where>
  static const std::string& Text(const ZUMUnicodeString& iText, Where&& iWhere) {
    // The result refers to the string inside iText, so iText must outlive its use. WriteFeature
    // therefore keeps type and name in local variables.
    const std::string& text = iText.str();
    // Needs its own test, because a zero byte is valid UTF-8 and would pass the check below.
    if (text.find('\0') != std::string::npos)
      Fail(iWhere(), "a text contains the NUL character");
    if (!Utf8(text))
      Fail(iWhere(), "a text is not valid UTF-8");
    return text;
  }
  // Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, nothing cut off.
  static bool Utf8(std::string_view iText) {
    const size_t n = iText.size();
    // Reading past the end gives 0, which is neither a continuation byte nor inside any lo..hi
    // range below. A sequence cut off by the end of the text thus fails without a separate length
    // test: a final C3 sees 0 as its second byte.
    auto at = [&](size_t k) { return k < n ? static_cast<unsigned char>(iText[k]) : 0u; };
    auto follows = [](unsigned b) { return (b & 0xC0) == 0x80; };
    for (size_t i = 0; i < n;) {
      const unsigned c = at(i);
      if (c < 0x80) {
        ++i;
      } else if (c >= 0xC2 && c <= 0xDF && follows(at(i + 1))) {
        i += 2;
      } else if (c >= 0xE0 && c <= 0xEF) {
        // After E0 a second byte below A0 would encode something under U+0800, which fits in two
        // bytes. After ED a second byte above 9F would give a surrogate: ED A0 80 would be U+D800
        // and is refused.
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        if (!(at(i + 1) >= lo && at(i + 1) <= hi && follows(at(i + 2))))
          return false;
        i += 3;
      } else if (c >= 0xF0 && c <= 0xF4) {
        // The same narrowing for four bytes: F0 needs at least 90, since less would stay below
        // U+10000, and F4 allows at most 8F, as F4 90 80 80 would already be U+110000.
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        if (!(at(i + 1) >= lo && at(i + 1) <= hi && follows(at(i + 2)) && follows(at(i + 3))))
          return false;
        i += 4;
      } else {
        // Catches a stray continuation byte, the leads C0 and C1 that could only start overlong
        // forms, F5 and above, and a two-byte lead without its second byte.
        return false;
      }
    }
    return true;
  }
  // The field iKey of the object at iWhere.
  void WriteText(const char* iKey, const ZUMUnicodeString& iText, const Path& iWhere) {
    const std::string& text = Text(iText, iWhere, iKey);
    out_.Key(iKey);
    out_.String(text);
  }

  void WritePart(size_t iIndex, const Path& iWhere) {
    const auto& [part, surfaces] = parts_[iIndex];
    out_.BeginObject();
    out_.Key("id");
    Id(part, iWhere);
    WriteText("name", part->GetName(), iWhere);
    WritePartMaterial(part, iWhere);
    const bool referred = WriteSolidGeometry(iIndex, iWhere) || WriteGeometry(iIndex, iWhere);
    out_.Key("surfaces");
    out_.BeginArray();
    for (size_t j = 0; j < surfaces.size(); ++j) {
      const Path at = iWhere / "surfaces" / j;
      out_.BeginObject();
      out_.Key("id");
      Id(surfaces[j], at);
      WriteText("name", surfaces[j]->GetName(), at);
      // A part that refers to a geometry file has its meshes there; every other mesh goes
      // inline.
      KELIFeaSurfaceMesh_var meshed(surfaces[j]);
      if (!!meshed && !referred) {
        KELFeaTriangleMesh mesh;
        Check(meshed->GetMesh(mesh), at / "mesh", "GetMesh");
        if (!mesh.vertices.empty() || !mesh.triangles.empty()) {
          // The model holds finite coordinates only (SetMesh refuses others).
          out_.Key("mesh");
          out_.BeginObject();
          out_.Key("vertices");
          out_.BeginArray(true);
          for (double v : mesh.vertices)
            out_.Number(v);
          out_.End();
          out_.Key("triangles");
          out_.BeginArray(true);
          for (int32_t t : mesh.triangles)
            out_.Integer(t);
          out_.End();
          out_.End();
        }
      }
      out_.End();
    }
    out_.End();
    out_.End();
  }

  // A part with a volume mesh refers to the mesh file it was loaded from in every save, the text
  // of KELFeaSerializeModel included (there by the file's absolute name: that text comes from no
  // folder), since a model file has no inline form of a volume mesh. That holds while the model's
  // volume mesh of the part is the file's and the part's surfaces still have the meshes of its
  // element faces (a surface made since holds none of them); any other volume mesh stops the
  // save, as it would be lost or contradict the surfaces. False for a part without a volume mesh.
  bool WriteSolidGeometry(size_t iIndex, const Path& iWhere) {
    const KELIFeaPart_var& part = parts_[iIndex].first;
    const auto& solids = model_.Analysis().solids;
    const auto found = solids.find(KELFeaModel::IdOf(part));
    if (found == solids.end() || !found->second)
      return false;
    const std::string name = Text(part->GetName(), iWhere, "name");
    gap::KeptGeometry kept;
    if (!gap::GeometryOf(part.get(), kept) || kept.solid != found->second.get())
      Fail(iWhere, "the part " + Quote(name) +
                       " has a volume mesh that is not the one of its geometry file: a model file "
                       "refers to a volume mesh in the mesh file it was loaded from and holds no "
                       "other");
    if (!kept.unchanged)
      Fail(iWhere, "the part " + Quote(name) +
                       " has a volume mesh, and the meshes of its surfaces changed since it was "
                       "loaded from " +
                       Quote(*kept.written) +
                       ": saved, its surfaces would no longer be the faces of its elements");
    out_.Key("geometry");
    if (geometry_ != nullptr)
      out_.String(Reference(*kept.written, *kept.file));
    else
      out_.String(std::filesystem::path(*kept.written).is_absolute() ? *kept.written : *kept.file);
    return true;
  }

  // The part's "geometry", when it keeps one: the reference it was loaded with while its meshes
  // are the file's, else a new geometry file beside the model with its meshes now. False when
  // its meshes go inline: every mesh of a save without a target, of a part that had no geometry
  // file, and of one whose surfaces an OBJ file cannot give back as they are.
  bool WriteGeometry(size_t iIndex, const Path& iWhere) {
    if (geometry_ == nullptr)
      return false;
    const auto& [part, surfaces] = parts_[iIndex];
    gap::KeptGeometry kept;
    if (!gap::GeometryOf(part.get(), kept))
      return false;
    if (kept.unchanged) {
      out_.Key("geometry");
      out_.String(Reference(*kept.written, *kept.file));
      return true;
    }
    if (iIndex >= geometry_->names.size() || geometry_->names[iIndex].empty())
      return false;
    std::string obj;
    if (!ObjText(part, surfaces, iWhere, obj))
      return false;
    const std::string& name = geometry_->names[iIndex];
    geometry_->files.emplace_back((geometry_->folder / name).string(), std::move(obj));
    out_.Key("geometry");
    out_.String(name);
    return true;
  }

  // The geometry file as the model written into the target's folder finds it: as it was written
  // where that still names the file, else a relative name that does, else the absolute name.
  std::string Reference(const std::string& iWritten, const std::string& iFile) const {
    namespace fs = std::filesystem;
    const fs::path written(iWritten);
    if (written.is_absolute())
      return iWritten;
    std::error_code error;
    const fs::path& folder = geometry_->folder;
    if (fs::equivalent(folder / written, iFile, error) && !error)
      return iWritten;
    const fs::path from = fs::weakly_canonical(
        folder.empty() ? fs::current_path(error) : fs::absolute(folder, error), error);
    if (!error) {
      const fs::path to = fs::weakly_canonical(iFile, error);
      if (!error) {
        const fs::path relative = to.lexically_relative(from);
        // A name that climbs all the way up to the root says no more than the absolute one
        // and breaks when the folders are moved together.
        size_t up = 0, depth = 0;
        for (const fs::path& step : relative)
          up += step == ".." ? 1 : 0;
        for (const fs::path& step : from.relative_path())
          depth += step.empty() ? 0 : 1;
        if (!relative.empty() && up < depth && fs::equivalent(folder / relative, iFile, error) &&
            !error)
          return relative.generic_string();
      }
    }
    return iFile;
  }

  // The part's meshes as a Wavefront OBJ file, one object ("o NAME") per surface, which the
  // loader reads back as the same surfaces. False for surfaces that such a file cannot carry:
  // a name that is empty, has a control character or starts or ends with a space (the reader
  // trims them), two surfaces of one name, and a surface without triangles (it would not be in
  // the file at all).
  bool ObjText(const KELIFeaPart_var& iPart, const std::vector<KELIFeaSurface_var>& iSurfaces,
               const Path& iWhere, std::string& oText) const {
    std::unordered_set<std::string> names;
    std::vector<KELFeaTriangleMesh> meshes(iSurfaces.size());
    for (size_t j = 0; j < iSurfaces.size(); ++j) {
      const Path at = iWhere / "surfaces" / j;
      const std::string name = Text(iSurfaces[j]->GetName(), at, "name");
      if (name.empty() || name.front() == ' ' || name.back() == ' ' ||
          std::any_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }) ||
          !names.insert(name).second)
        return false;
      KELIFeaSurfaceMesh_var meshed(iSurfaces[j]);
      if (!meshed)
        return false;
      Check(meshed->GetMesh(meshes[j]), at / "mesh", "GetMesh");
      if (meshes[j].triangles.empty())
        return false;
    }
    // The part's name as a comment, on one line whatever it holds.
    std::string title = Text(iPart->GetName(), iWhere, "name");
    std::replace_if(
        title.begin(), title.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
    oText = "# " + title + "\n";
    char buffer[64];
    auto number = [&](double iValue) {
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, iValue);
      oText.append(buffer, result.ptr);
    };
    auto integer = [&](int64_t iValue) {
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, iValue);
      oText.append(buffer, result.ptr);
    };
    int64_t offset = 1;  // OBJ counts vertices from 1, through the whole file
    for (size_t j = 0; j < iSurfaces.size(); ++j) {
      const KELFeaTriangleMesh& mesh = meshes[j];
      oText += "o " + iSurfaces[j]->GetName().str() + "\n";
      for (size_t v = 0; v + 2 < mesh.vertices.size(); v += 3) {
        oText += "v ";
        number(mesh.vertices[v]);
        oText += ' ';
        number(mesh.vertices[v + 1]);
        oText += ' ';
        number(mesh.vertices[v + 2]);
        oText += '\n';
      }
      for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        oText += "f ";
        integer(offset + mesh.triangles[t]);
        oText += ' ';
        integer(offset + mesh.triangles[t + 1]);
        oText += ' ';
        integer(offset + mesh.triangles[t + 2]);
        oText += '\n';
      }
      offset += static_cast<int64_t>(mesh.vertices.size() / 3);
    }
    return true;
  }

  void WriteSequence(size_t iIndex, const Path& iWhere) {
    const SequenceParts& sp = sequences_[iIndex];
    out_.BeginObject();
    out_.Key("id");
    Id(sp.sequence, iWhere);
    ZUMISpecObject_var spec(sp.sequence);
    if (!spec)
      Fail(iWhere, "the cm-sequence has no name or type (no ZUMISpecObject)");
    WriteText("name", spec->GetName(), iWhere);
    WriteText("type", sp.sequence->GetSequenceType(), iWhere);

    out_.Key("scenarios");
    out_.BeginArray();
    for (size_t j = 0; j < sp.scenarios.size(); ++j)
      WriteScenario(sp.scenarios[j], iWhere / "scenarios" / j);
    out_.End();

    KELIFeaCurrentObject_var holder(sp.sequence);
    ZUMBaseUnknown_var current;
    if (!!holder)
      Check(holder->GetCurrent(current), iWhere / "current", "GetCurrent");
    out_.Key("current");
    Ref(current, iWhere / "current");

    out_.Key("features");
    out_.BeginArray();
    for (size_t j = 0; j < sp.features.size(); ++j)
      WriteFeature(sp.features[j], sp.featureIds[j], iWhere / "features", j);
    out_.End();

    out_.Key("resources");
    WriteResources(sp, iIndex, iWhere / "resources");
    out_.End();
  }

  void WriteScenario(const KELIFeaScenario_var& iScenario, const Path& iWhere) {
    out_.BeginObject();
    out_.Key("id");
    Id(iScenario, iWhere);
    ZUMISpecObject_var spec(iScenario);
    if (!spec)
      Fail(iWhere, "the scenario has no name or type (no ZUMISpecObject)");
    WriteText("name", spec->GetName(), iWhere);

    const Path at = iWhere / "step";
    ZUMUnicodeString type;
    Check(iScenario->GetStepType(type), at, "GetStepType");
    ZUMISpecObject_var step;
    Check(iScenario->GetStepSpec(step), at, "GetStepSpec");
    if (!step)
      Fail(at, "the scenario has no step");
    out_.Key("step");
    out_.BeginObject();
    // The type text picks the form, and the step must then offer the matching interface. A
    // disagreement between the two stops the save.
    if (type == kStaticStep) {
      KELIMpaStaticStep_var general(step);
      if (!general)
        Fail(at, "the step is no general static step");
      unsigned char flag = 0;
      Check(general->GetNonLinearFlag(flag), at / "nonLinear", "GetNonLinearFlag");
      out_.Key("kind");
      out_.String("general");
      WriteText("name", step->GetName(), at);
      out_.Key("nonLinear");
      out_.Bool(flag != 0);
    } else if (type == kPerturbationStep) {
      KELIMpaStaticPerturbationStep_var perturbation(step);
      if (!perturbation)
        Fail(at, "the step is no static perturbation step");
      Technique technique = Technique::FullNewton;
      Check(perturbation->GetSolutionTechnique(technique), at / "technique",
            "GetSolutionTechnique");
      out_.Key("kind");
      out_.String("perturbation");
      WriteText("name", step->GetName(), at);
      out_.Key("technique");
      out_.String(NameOf(kTechniques, technique, at / "technique"));
    } else {
      // For any other type the file keeps just the type and the name of the step, not its
      // settings.
      out_.Key("kind");
      out_.String("other");
      WriteText("type", type, at);
      WriteText("name", step->GetName(), at);
    }
    out_.End();
    out_.End();
  }

  template <class E>
  static const char* NameOf(const std::vector<std::pair<const char*, E>>& iNames, E iValue,
                            const Path& iWhere) {
    for (const auto& [name, value] : iNames) {
      if (value == iValue)
        return name;
    }
    // No return follows, so this function relies on Fail not coming back. So do callers that use a
    // pointer right after testing it for null.
    Fail(iWhere, "the model holds the value " + std::to_string(static_cast<int>(iValue)) +
                     ", which has no name");
  }

  // iKnown: what Collect made of the feature, which it saw in the same order.
  // The feature iIndex of the list at iList.
  void WriteFeature(const ZUMISpecObject_var& iFeature, const Known& iKnown, const Path& iList,
                    size_t iIndex) {
    const Known* known = &iKnown;
    const ZUMUnicodeString type = iFeature->GetType();
    const std::string& typeText = Text(type, [&] { return iList / iIndex / "type"; });
    const ZUMUnicodeString name = iFeature->GetName();
    const std::string& nameText = Text(name, [&] { return iList / iIndex / "name"; });
    const Content content = ContentOf(typeText);
    char idToken[48];
    const KELFeaLoadData* load = content == Content::Load ? LoadOf(iFeature) : nullptr;
    if (content == Content::Plain || (content == Content::Load && load == nullptr)) {
      // The most common feature, and one line: written whole.
      CanonicalText::StringToken(typeText, typeToken_);
      CanonicalText::StringToken(nameText, nameToken_);
      out_.Scalars({{"id", IdToken(*known, idToken, idScratch_)},
                    {"type", typeToken_},
                    {"name", nameToken_}});
      return;
    }
    const Path iWhere = iList / iIndex;
    out_.BeginObject();
    out_.Key("id");
    WriteId(*known);
    out_.Key("type");
    out_.String(typeText);
    out_.Key("name");
    out_.String(nameText);
    switch (content) {
      case Content::Plain:
        break;
      case Content::Load:
        WriteLoad(*load, typeText, iWhere);
        break;
      case Content::GeneralContact: {
        KELIMpaGeneralContact_var gc(iFeature);
        if (!gc)
          Fail(iWhere, "the feature is no general contact");
        const Path pat = iWhere / "propertyAssignments";
        ZUMListValZUMBaseUnknown_var assignments;
        Check(gc->ListContactPropertyAssignments(assignments), pat,
              "ListContactPropertyAssignments");
        out_.Key("propertyAssignments");
        out_.BeginArray();
        for (int i = 1; i <= assignments.Size(); ++i) {
          const Path at = pat / static_cast<size_t>(i - 1);
          KELIMpaContactPropertyAssignment_var assignment(assignments[i]);
          if (!assignment)
            Fail(at, "the general contact lists something that is no property assignment");
          KELIMpaSurfaceBasedContactProperty_var prop;
          Check(assignment->GetContactProperty(prop), at, "GetContactProperty");
          Ref(prop, at);
        }
        out_.End();
        const Path sat = iWhere / "stabilization";
        KELIMpaContactStabilizationAssignment_var assignment;
        Check(gc->GetContactStabilizationAssignment(assignment), sat,
              "GetContactStabilizationAssignment");
        KELIMpaContactStabilization_var stabilization;
        if (!!assignment)
          Check(assignment->GetContactStabilization(stabilization), sat, "GetContactStabilization");
        out_.Key("stabilization");
        Ref(stabilization, sat);
        break;
      }
      case Content::Property: {
        KELIMpaSurfaceBasedContactProperty_var read(iFeature);
        KELIMpaSurfaceBasedContactPropertyProtected_var prop(iFeature);
        if (!read || !prop)
          Fail(iWhere, "the feature is no interaction property");
        const Path tat = iWhere / "tangential";
        const Path nat = iWhere / "normal";
        unsigned char tflag = 0, nflag = 0;
        Check(read->GetTangentialBehaviorFlag(tflag), tat / "enabled", "GetTangentialBehaviorFlag");
        Check(read->GetNormalBehaviorFlag(nflag), nat / "enabled", "GetNormalBehaviorFlag");
        KELIMpaTangentialBehavior_var tangential;
        Check(prop->GetTangentialBehavior(tangential), tat, "GetTangentialBehavior");
        KELIMpaNormalBehavior_var normal;
        Check(prop->GetNormalBehavior(normal), nat, "GetNormalBehavior");
        if (!tangential || !normal)
          Fail(iWhere, "the property lacks its tangential or normal behaviour");
        double friction = 0.0;
        Check(tangential->GetFrictionCoefficient(friction), tat / "friction",
              "GetFrictionCoefficient");
        if (!std::isfinite(friction))
          Fail(tat / "friction", "the friction coefficient is not a finite number");
        Enforcement enforcement = KELIMpaNormalBehavior::Default;
        Check(normal->GetEnforcementType(enforcement), nat / "enforcement", "GetEnforcementType");
        out_.Key("tangential");
        out_.BeginObject();
        out_.Key("enabled");
        out_.Bool(tflag != 0);
        out_.Key("friction");
        out_.Number(friction);
        out_.End();
        out_.Key("normal");
        out_.BeginObject();
        out_.Key("enabled");
        out_.Bool(nflag != 0);
        out_.Key("enforcement");
        out_.String(NameOf(kEnforcements, enforcement, nat / "enforcement"));
        out_.End();
        break;
      }
      case Content::Interaction: {
        KELIMpaSurfaceBasedContact_var contact(iFeature);
        if (!contact)
          Fail(iWhere, "the feature is no surface-to-surface interaction");
        unsigned char bonded = 0, smallSliding = 0;
        Check(contact->GetBondedFlag(bonded), iWhere / "bonded", "GetBondedFlag");
        Check(contact->GetSmallSlidingFlag(smallSliding), iWhere / "smallSliding",
              "GetSmallSlidingFlag");
        KELIMpaSurfaceBasedContactProperty_var prop;
        Check(contact->GetInteractionProperty(prop), iWhere / "property", "GetInteractionProperty");
        ZUMISimLinkAccess_var master, slave;
        Check(contact->GetMasterLinkAccess(master), iWhere / "master", "GetMasterLinkAccess");
        Check(contact->GetSlaveLinkAccess(slave), iWhere / "slave", "GetSlaveLinkAccess");
        out_.Key("bonded");
        out_.Bool(bonded != 0);
        out_.Key("smallSliding");
        out_.Bool(smallSliding != 0);
        out_.Key("property");
        Ref(prop, iWhere / "property");
        out_.Key("master");
        Linked(master, iWhere / "master");
        out_.Key("slave");
        Linked(slave, iWhere / "slave");
        break;
      }
    }
    out_.End();
  }

  // The data of a load feature, null when it has none.
  const KELFeaLoadData* LoadOf(const ZUMISpecObject_var& iFeature) const {
    const auto& loads = model_.Analysis().loads;
    if (loads.empty())
      return nullptr;
    const auto it = loads.find(KELFeaModel::IdOf(iFeature));
    return it != loads.end() ? &it->second : nullptr;
  }

  // The fields of a load's data in the format's order; data that the file could not read back
  // as it stands (of another kind than the feature's type, a value the loader refuses, a surface
  // or bolt that is no object of the product) stops the save.
  void WriteLoad(const KELFeaLoadData& iData, const std::string& iType, const Path& iWhere) {
    using K = KELFeaLoadData::Kind;
    if (KELFeaLoadKindOfType(iType) != iData.kind)
      Fail(iWhere, "the feature's load data is that of a " +
                       Quote(KELFeaLoadTypeOfKind(iData.kind)) + ", not of its type");
    if (const KELFeaFieldFault fault = KELFeaLoadDataFault(iData))
      Fail(FaultAt(iWhere, fault), fault.text);
    if (iData.kind != K::Pretension && iData.kind != K::Gravity) {
      const Path at = iWhere / "surfaces";
      std::unordered_set<const void*> seen;
      out_.Key("surfaces");
      out_.BeginArray();
      for (size_t i = 0; i < iData.surfaces.size(); ++i) {
        const Known* known = Find(iData.surfaces[i]);
        if (known == nullptr || known->kind != Kind::Surface)
          Fail(at / i, "the load acts on something that is no surface of the product");
        if (!seen.insert(ZUMIdentityOf(iData.surfaces[i])).second)
          Fail(at / i, "the load lists this surface twice");
        WriteId(*known);
      }
      out_.End();
    }
    auto triple = [&](const char* iKey, const std::array<double, 3>& iValues) {
      out_.Key(iKey);
      out_.BeginArray(true);
      for (double v : iValues)
        out_.Number(v);
      out_.End();
    };
    switch (iData.kind) {
      case K::Fixed:
        break;
      case K::Displacement:
        out_.Key("displacement");
        out_.BeginArray();
        for (const std::optional<double>& v : iData.displacement) {
          if (v)
            out_.Number(*v);
          else
            out_.Null();
        }
        out_.End();
        break;
      case K::Force:
        triple("force", iData.vector);
        break;
      case K::Pressure:
        out_.Key("pressure");
        out_.Number(iData.value);
        break;
      case K::Gravity:
        triple("acceleration", iData.vector);
        break;
      case K::Pretension: {
        const Known* bolt = Find(iData.bolt);
        if (bolt == nullptr || bolt->kind != Kind::Part)
          Fail(iWhere / "bolt", "the bolt is no part of the product");
        out_.Key("bolt");
        WriteId(*bolt);
        out_.Key("section");
        out_.BeginObject();
        triple("point", iData.section.point);
        triple("normal", iData.section.normal);
        out_.End();
        out_.Key("force");
        out_.Number(iData.value);
        break;
      }
    }
  }

  void Linked(const ZUMISimLinkAccess_var& iAccess, const Path& iWhere) {
    out_.BeginArray();
    // Without link access the array is written empty and the save goes on.
    if (!!iAccess) {
      ZUMListValZUMISimObjectInContext_var linked;
      Check(iAccess->ListLinkedObjects(linked, kRole), iWhere, "ListLinkedObjects");
      for (int i = 1; i <= linked.Size(); ++i) {
        const Path at = iWhere / static_cast<size_t>(i - 1);
        ZUMBaseUnknown_var object;
        if (!!linked[i])
          Check(linked[i]->GetObject(object), at, "GetObject");
        const Known* known = Find(object);
        // The table mixes objects of five kinds, so being known is not enough: a linked part or
        // feature has an id too, and must be refused here.
        if (known == nullptr || known->kind != Kind::Surface)
          Fail(at, "the interaction links something that is no surface of the product");
        WriteId(*known);
      }
    }
    out_.End();
  }

  void WriteResources(const SequenceParts& iSeq, size_t iIndex, const Path& iWhere) {
    KELIMpaScenarioAnalysisCase_var analysis(iSeq.sequence);
    if (!analysis)
      Fail(iWhere, "the cm-sequence is no analysis case");
    ZUMBaseUnknown_var set;
    Check(analysis->GetResourceSet(set), iWhere, "GetResourceSet");
    ZUMISimSet_var simSet(set);
    if (!simSet)
      Fail(iWhere, "the cm-sequence has no resource set");
    ZUMListValZUMBaseUnknown_var members;
    Check(simSet->ListAnalysisEntities(members), iWhere, "ListAnalysisEntities");
    out_.BeginArray();
    // Places are made only for a message: a large model has a million of them.
    for (int i = 1; i <= members.Size(); ++i) {
      auto at = [&] { return iWhere / static_cast<size_t>(i - 1); };
      const Known* known = Find(members[i]);
      if (known == nullptr || known->kind != Kind::Feature || known->sequence != iIndex)
        Fail(at(), "a resource that is no feature of this cm-sequence");
      KELIFeaSimulationResource_var resource(members[i]);
      if (!resource)
        Fail(at(), "the resource has no relays to list");
      ZUMListValZUMISpecObject_var relays;
      HRESULT hr = resource->ListRelays(relays);
      if (FAILED(hr))
        Check(hr, at() / "relays", "ListRelays");
      // With relays, a resource holds a list of objects and takes lines.
      const bool lines = relays.Size() > 0;
      if (lines)
        out_.BeginLines(true);
      else
        out_.BeginObject();
      out_.Key("feature");
      WriteId(*known);
      out_.Key("relays");
      if (lines)
        out_.BeginLines(false);
      else
        out_.BeginArray();
      for (int j = 1; j <= relays.Size(); ++j) {
        auto rat = [&] { return at() / "relays" / static_cast<size_t>(j - 1); };
        KELIFeaRelay_var relay(relays[j]);
        if (!relay)
          Fail(rat(), "the resource lists something that is no relay");
        ZUMISpecObject_var scenario;
        hr = relay->GetScenario(scenario);
        if (FAILED(hr))
          Check(hr, rat() / "scenario", "GetScenario");
        const Known* where = ScenarioOf(scenario);
        if (where == nullptr || where->kind != Kind::Scenario || where->sequence != iIndex)
          Fail(rat() / "scenario", "a relay in no scenario of this cm-sequence");
        KELIFeaRelay::Status status = KELIFeaRelay::Unset;
        hr = relay->GetStatus(status);
        if (FAILED(hr))
          Check(hr, rat() / "status", "GetStatus");
        if (status < 1 || status > 5)
          Fail(rat() / "status", "relay status " + std::to_string(status) + " is outside 1..5");
        char scenarioToken[48], statusToken[24];
        out_.Scalars(
            {{"scenario", IdToken(*where, scenarioToken, idScratch_)},
             {"status", CanonicalText::IntegerToken(static_cast<int>(status), statusToken)}});
      }
      out_.End();
      out_.End();
    }
    out_.End();
  }

  const KELFeaModel& model_;
  CanonicalText out_;
  GeometryTarget* geometry_;
  std::string typeToken_, nameToken_, idScratch_;
  IdentityTable<Known> known_;
  // The file's ids that are no prefix and number, which the objects keep while the save runs.
  std::vector<const std::string*> texts_;
  // The cache of ScenarioOf. Its second pointers lead into known_ and stay valid because nothing
  // is added there once Collect is done.
  std::array<std::pair<const ZUMISpecObject*, const Known*>, 4> scenarios_{};
  size_t next_ = 0;
  std::vector<std::pair<KELIFeaPart_var, std::vector<KELIFeaSurface_var>>> parts_;
  std::vector<SequenceParts> sequences_;
};

}  // namespace

// OUT.json's part with upper-plate.obj gets OUT.upper-plate.obj, or OUT.upper-plate-2.obj and
// so on when that name is another part's or any geometry file the model was loaded from: a save
// never writes over a file it read.
namespace {
// A model written into a stream (standard output, /dev/fd/N, a FIFO, a device) has no folder of
// its own: files "beside" it would land in /dev or next to a pipe. Its changed meshes go inline.
bool CanHoldFilesBeside(const std::filesystem::path& iTarget) {
  namespace fs = std::filesystem;
  const std::string text = fs::absolute(iTarget).lexically_normal().generic_string();
  if (text.rfind("/dev/", 0) == 0 || text.rfind("/proc/", 0) == 0)
    return false;
  std::error_code error;
  const fs::file_status status = fs::status(iTarget, error);
  return !fs::exists(status) || fs::is_regular_file(status);
}
}  // namespace

std::vector<std::string> GeometryNames(const KELFeaModel& iModel, const std::string& iPath) {
  namespace fs = std::filesystem;
  const fs::path target(iPath);
  const fs::path folder = target.parent_path();
  const std::string stem = target.stem().string();
  std::vector<std::string> names;
  if (!CanHoldFilesBeside(target))
    return names;
  std::vector<std::string> sources;
  ZUMListValKELIFeaPart_var parts;
  if (FAILED(iModel.Product()->ListParts(parts)))
    return names;
  for (int i = 1; i <= parts.Size(); ++i) {
    gap::KeptGeometry kept;
    if (gap::GeometryOf(parts[i].get(), kept))
      sources.push_back(*kept.file);
  }
  auto isSource = [&](const std::string& iName) {
    std::error_code error;
    const fs::path candidate = fs::absolute(folder / iName, error).lexically_normal();
    for (const std::string& source : sources) {
      if (candidate == fs::path(source) || (fs::equivalent(candidate, source, error) && !error))
        return true;
    }
    return false;
  };
  std::unordered_set<std::string> taken{target.filename().string()};
  for (int i = 1; i <= parts.Size(); ++i) {
    gap::KeptGeometry kept;
    // A part from a mesh file only ever refers to it: its surfaces changed, the save refuses,
    // and without its volume mesh its meshes go inline.
    if (!gap::GeometryOf(parts[i].get(), kept) || kept.solid != nullptr) {
      names.emplace_back();
      continue;
    }
    const std::string base = stem + "." + fs::path(*kept.file).stem().string();
    std::string name = base + ".obj";
    for (int k = 2; taken.count(name) > 0 || isSource(name); ++k)
      name = base + "-" + std::to_string(k) + ".obj";
    taken.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

void WriteModel(const KELFeaModel& iModel, std::string& oText, GeometryTarget* ioGeometry) {
  Writer(iModel, oText, ioGeometry).Write();
  oText += '\n';
}

}  // namespace KELFeaModelFileStages
