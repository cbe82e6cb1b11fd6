// Model files: what a loaded model keeps of the file it came from, so that saving it again
// writes the file's own ids and refers to its geometry files instead of copying their meshes.
// The model's interfaces have no place for either; the objects keep them beside what they hold.

#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "KELFeaModelFileStages.h"
#include "KELFeaModelObject.h"
#include "KELFeaProductImpl.h"

namespace KELFeaModelFileStages::gap {

void KeepFileId(ZUMBaseUnknown* iObject, const std::string& iId) {
  if (KELFeaModelObject* object = KELFeaImplOf<KELFeaModelObject>(iObject))
    object->SetFileId(iId);
}

void ReserveFileIds(KELFeaModel& iModel, size_t iCount) {
  iModel.Document().FileIds().reserve(iCount);
}

void KeepFileIdFloors(KELFeaModel& iModel,
                      const std::unordered_map<std::string, unsigned long long>& iFloors) {
  iModel.Document().FileIdFloors() = iFloors;
}

void KeepGeometry(ZUMBaseUnknown* iPart, const std::string& iWritten, const std::string& iFile) {
  if (KELFeaPartImpl* part = KELFeaImplOf<KELFeaPartImpl>(iPart))
    part->SetGeometry(iWritten, iFile);
}

void KeepMeshFromFile(ZUMBaseUnknown* iSurface) {
  if (KELFeaSurfaceImpl* surface = KELFeaImplOf<KELFeaSurfaceImpl>(iSurface))
    surface->SetMeshFromFile();
}

void KeepSolid(ZUMBaseUnknown* iPart, std::shared_ptr<const KELFeaSolidMesh> iSolid) {
  if (KELFeaPartImpl* part = KELFeaImplOf<KELFeaPartImpl>(iPart))
    part->SetGeometrySolid(std::move(iSolid));
}

const std::string* FileIdOf(ZUMBaseUnknown* iObject) {
  const KELFeaModelObject* object = KELFeaImplOf<KELFeaModelObject>(iObject);
  return object != nullptr && !object->FileId().empty() ? &object->FileId() : nullptr;
}

unsigned long long FileIdFloor(const KELFeaModel& iModel, const std::string& iPrefix) {
  const auto& floors = iModel.Document().FileIdFloors();
  const auto it = floors.find(iPrefix);
  return it != floors.end() ? it->second : 0;
}

bool GeometryOf(ZUMBaseUnknown* iPart, KeptGeometry& oKept) {
  const KELFeaPartImpl* part = KELFeaImplOf<KELFeaPartImpl>(iPart);
  if (part == nullptr || part->GeometryWritten().empty())
    return false;
  oKept.written = &part->GeometryWritten();
  oKept.file = &part->GeometryFile();
  oKept.unchanged = true;
  oKept.solid = part->GeometrySolid().get();
  for (const KELFeaRef<KELFeaSurfaceImpl>& surface : part->Surfaces())
    oKept.unchanged = oKept.unchanged && surface->MeshFromFile();
  return true;
}

void NoteFileId(std::string_view iId,
                std::unordered_map<std::string, unsigned long long>& ioFloors) {
  // Only a number as a save writes one counts: "feat-007" and "feat-7x" can be no new id.
  const size_t dash = iId.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == iId.size())
    return;
  const std::string_view digits = iId.substr(dash + 1);
  if (digits[0] == '0' || digits.size() > 18)
    return;
  unsigned long long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size())
    return;
  unsigned long long& floor = ioFloors[std::string(iId.substr(0, dash + 1))];
  if (number > floor)
    floor = number;
}

}  // namespace KELFeaModelFileStages::gap
