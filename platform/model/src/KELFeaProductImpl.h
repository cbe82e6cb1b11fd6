// The analysed product (occurrences, parts, surfaces with their meshes, the scripted contact
// candidates, the length unit) and the finite-element model of each cm-sequence. Private to the
// platform.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KELFeaModelObject.h"
#include "KELFeaModelSearch.h"
#include "KELFeaSolidMesh.h"

class KELFeaProductImpl;
class KELFeaPartImpl;

class KELFeaPLMOccurrenceImpl final : public KELFeaModelObject, public ZUMIPLMNavOccurrence {
 public:
  KELFeaPLMOccurrenceImpl(KELFeaDocument& iDocument, KELFeaProductImpl* iProduct);
  ZUM_COMPONENT_METHODS

  HRESULT GetProduct(KELIFeaProduct_var& oProduct) override;
  void ClearLinks() override;

 protected:
  // The destructor is protected, so outside code can neither delete the object nor place it on the
  // stack; its lifetime is left to the reference held by the product. The other classes here
  // follow the same pattern.
  ~KELFeaPLMOccurrenceImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaProductImpl* product_;
};

class KELFeaPrdOccurrenceImpl final : public KELFeaModelObject, public KELIFeaPrdOccurrence {
 public:
  KELFeaPrdOccurrenceImpl(KELFeaDocument& iDocument, KELFeaProductImpl* iProduct,
                          std::string iName);
  ZUM_COMPONENT_METHODS

  HRESULT GetPLMOccurrence(ZUMIPLMNavOccurrence_var& oOccurrence) override;
  ZUMUnicodeString GetName() override { return SpecGetName(); }
  void ClearLinks() override;

 protected:
  ~KELFeaPrdOccurrenceImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaProductImpl* product_;
};

class KELFeaSurfaceImpl final : public KELFeaModelObject,
                                public KELIFeaSurface,
                                public KELIFeaSurfaceMesh {
 public:
  KELFeaSurfaceImpl(KELFeaDocument& iDocument, KELFeaPartImpl* iPart, std::string iName);
  ZUM_COMPONENT_METHODS

  ZUMUnicodeString GetName() override { return SpecGetName(); }
  HRESULT GetPart(KELIFeaPart_var& oPart) override;
  HRESULT GetMesh(KELFeaTriangleMesh& oMesh) override;
  HRESULT SetMesh(const KELFeaTriangleMesh& iMesh) override;

  // Whether the mesh is the one the part's geometry file gave at the load: every change of the
  // mesh goes through SetMesh, which clears it.
  bool MeshFromFile() const noexcept { return meshFromFile_; }
  void SetMeshFromFile() noexcept { meshFromFile_ = true; }

  // "PART/SURFACE".
  std::string Label() const override;
  void ClearLinks() override;

 protected:
  ~KELFeaSurfaceImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaPartImpl* part_;
  KELFeaTriangleMesh mesh_;
  bool meshFromFile_ = false;
};

class KELFeaPartImpl final : public KELFeaModelObject, public KELIFeaPart {
 public:
  KELFeaPartImpl(KELFeaDocument& iDocument, KELFeaProductImpl* iProduct, std::string iName);
  ZUM_COMPONENT_METHODS

  ZUMUnicodeString GetName() override { return SpecGetName(); }
  HRESULT ListSurfaces(ZUMListValKELIFeaSurface_var& oSurfaces) override;

  // Returns a borrowed pointer. Unlike SetMesh, this call passes no gate and writes no journal
  // line itself.
  KELFeaSurfaceImpl* NewSurface(const std::string& iName);

  // The geometry file the part's meshes were loaded from: its name as the model file wrote it
  // and the file as it was found then (an absolute path); both empty for a part without one.
  const std::string& GeometryWritten() const noexcept { return geometryWritten_; }
  const std::string& GeometryFile() const noexcept { return geometryFile_; }
  void SetGeometry(std::string iWritten, std::string iFile) {
    geometryWritten_ = std::move(iWritten);
    geometryFile_ = std::move(iFile);
  }
  // The volume mesh that the geometry file gave, when it is a mesh file; null otherwise. Held so
  // that a save can tell whether the model's volume mesh of the part is still the file's.
  const std::shared_ptr<const KELFeaSolidMesh>& GeometrySolid() const noexcept {
    return geometrySolid_;
  }
  void SetGeometrySolid(std::shared_ptr<const KELFeaSolidMesh> iSolid) {
    geometrySolid_ = std::move(iSolid);
  }
  const std::vector<KELFeaRef<KELFeaSurfaceImpl>>& Surfaces() const noexcept { return surfaces_; }

  void CollectOwned(std::vector<KELFeaModelObject*>& oOwned) override;
  void ClearLinks() override;

 protected:
  ~KELFeaPartImpl() override;
  void* Cast(const IID& iid) override;

 private:
  KELFeaProductImpl* product_;
  std::vector<KELFeaRef<KELFeaSurfaceImpl>> surfaces_;
  std::string geometryWritten_;
  std::string geometryFile_;
  std::shared_ptr<const KELFeaSolidMesh> geometrySolid_;
};

class KELFeaProductImpl final : public KELFeaModelObject,
                                public KELIFeaProduct,
                                public KELIFeaCandidateScript,
                                public KELIFeaLengthUnit {
 public:
  explicit KELFeaProductImpl(KELFeaDocument& iDocument);
  ZUM_COMPONENT_METHODS

  HRESULT GetPrdOccurrence(KELIFeaPrdOccurrence_var& oOccurrence) override;
  HRESULT ListParts(ZUMListValKELIFeaPart_var& oParts) override;
  HRESULT GetCandidateScript(bool& oScripted,
                             std::vector<KELFeaScriptedCandidate>& oCandidates) override;
  HRESULT SetCandidateScript(const std::vector<KELFeaScriptedCandidate>& iCandidates) override;
  HRESULT ClearCandidateScript() override;
  HRESULT GetLengthUnit(ZUMString& oUnit) override;
  HRESULT SetLengthUnit(const ZUMString& iUnit) override;

  KELFeaPartImpl* NewPart(const std::string& iName);
  // SetLengthUnit without its gate (the builder's way); false for a name that is no unit.
  bool StateUnit(const std::string& iUnit);
  const std::string& Unit() const noexcept { return unit_; }
  const std::vector<KELFeaRef<KELFeaPartImpl>>& Parts() const noexcept { return parts_; }
  KELFeaPrdOccurrenceImpl* Occurrence() const noexcept { return occurrence_.get(); }
  KELFeaPLMOccurrenceImpl* PLMOccurrence() const noexcept { return plmOccurrence_.get(); }

  void CollectOwned(std::vector<KELFeaModelObject*>& oOwned) override;
  void ClearLinks() override;

 protected:
  ~KELFeaProductImpl() override;
  void* Cast(const IID& iid) override;

 private:
  std::vector<KELFeaRef<KELFeaPartImpl>> parts_;
  KELFeaRef<KELFeaPrdOccurrenceImpl> occurrence_;
  KELFeaRef<KELFeaPLMOccurrenceImpl> plmOccurrence_;
  bool scripted_ = false;
  std::vector<KELFeaScriptedCandidate> script_;
  std::string unit_;  // empty: none stated (metres)
};

// Holds no state of its own; it exists to be handed out as the model's root and to answer for two
// interfaces.
class KELFeaRepManagerImpl final : public KELFeaModelObject,
                                   public KELIFeaFEMRepManager,
                                   public ZUMIFmtRepManager {
 public:
  explicit KELFeaRepManagerImpl(KELFeaDocument& iDocument);
  ZUM_COMPONENT_METHODS

 protected:
  ~KELFeaRepManagerImpl() override;
  void* Cast(const IID& iid) override;
};

// Carries just a name taken from a part at creation, with no geometry and no pointer to that part.
class KELFeaMeshPartImpl final : public KELFeaModelObject, public KELIFeaMeshPart {
 public:
  KELFeaMeshPartImpl(KELFeaDocument& iDocument, std::string iName);
  ZUM_COMPONENT_METHODS

  ZUMUnicodeString GetName() override { return SpecGetName(); }

 protected:
  ~KELFeaMeshPartImpl() override;
  void* Cast(const IID& iid) override;
};

// The finite-element model of one cm-sequence: the root representation manager and one mesh
// part per part of the product, in part order.
class KELFeaFEMModelImpl final : public KELFeaModelObject, public KELIFeaFEMModel {
 public:
  explicit KELFeaFEMModelImpl(KELFeaDocument& iDocument);
  ZUM_COMPONENT_METHODS

  HRESULT GetRootFEMRepManager(KELIFeaFEMRepManager_var& oManager) override;
  HRESULT ListMeshParts(ZUMListValKELIFeaMeshPart_var& oParts) override;

  // To be called once per new part, in part order. A skipped or repeated call would shift every
  // later mesh part against its part.
  void AddMeshPart(const KELFeaPartImpl* iPart);

  void CollectOwned(std::vector<KELFeaModelObject*>& oOwned) override;
  void ClearLinks() override;

 protected:
  ~KELFeaFEMModelImpl() override;
  void* Cast(const IID& iid) override;

 private:
  // Created in the constructor, so GetRootFEMRepManager has a manager to return until ClearLinks
  // resets it.
  KELFeaRef<KELFeaRepManagerImpl> root_;
  // Entry i stands for part i of the product. Nothing stored here records that relation, so
  // entries must not be reordered.
  std::vector<KELFeaRef<KELFeaMeshPartImpl>> meshParts_;
};
