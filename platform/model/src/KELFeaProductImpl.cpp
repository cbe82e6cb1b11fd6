/*
 * Keeps a product as a tree of parts and surfaces with triangle meshes, and beside it a
 * finite-element model holding mesh parts. Ownership runs downwards through KELFeaRef members,
 * while pointers back to a product or part are raw, and ClearLinks drops both kinds. Interface
 * getters and setters pass a Read or Change gate before they touch state, and the setters then
 * journal what was stored. The building calls NewPart, NewSurface and AddMeshPart have no gate.
 * Parts must be added through NewPart, because it also extends the finite-element models.
 */
#include "KELFeaProductImpl.h"

#include <cmath>

#include "KELFeaSequenceImpl.h"

const IID IID_ZUMIPLMNavOccurrence{"ZUMIPLMNavOccurrence"};
const IID IID_KELIFeaPrdOccurrence{"KELIFeaPrdOccurrence"};
const IID IID_KELIFeaSurface{"KELIFeaSurface"};
const IID IID_KELIFeaPart{"KELIFeaPart"};
const IID IID_KELIFeaProduct{"KELIFeaProduct"};
const IID IID_ZUMIFmtRepManager{"ZUMIFmtRepManager"};
const IID IID_KELIFeaFEMRepManager{"KELIFeaFEMRepManager"};
const IID IID_KELIFeaMeshPart{"KELIFeaMeshPart"};
const IID IID_KELIFeaFEMModel{"KELIFeaFEMModel"};

// ---------------------------------------------------------------------------------------------
// Occurrences
// ---------------------------------------------------------------------------------------------

KELFeaPLMOccurrenceImpl::KELFeaPLMOccurrenceImpl(KELFeaDocument& iDocument,
                                                 KELFeaProductImpl* iProduct)
    : KELFeaModelObject(iDocument, ""), product_(iProduct) {}

KELFeaPLMOccurrenceImpl::~KELFeaPLMOccurrenceImpl() = default;

// Tries the interface this class adds and leaves any other id to the base class. An interface
// added to the class must also be named in the ZUMCastTo list here, or it is not matched at this
// level.
void* KELFeaPLMOccurrenceImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<ZUMIPLMNavOccurrence>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

HRESULT KELFeaPLMOccurrenceImpl::GetProduct(KELIFeaProduct_var& oProduct) {
  KELFEA_GATE(Read, "GetProduct", oProduct);
  oProduct = KELFeaVar<KELIFeaProduct>(product_);
  return S_OK;
}

// The product owns this occurrence, so the pointer back is raw and holds no reference. Nulling it
// keeps an occurrence that a client still holds from pointing at a destroyed product.
void KELFeaPLMOccurrenceImpl::ClearLinks() {
  product_ = nullptr;
}

KELFeaPrdOccurrenceImpl::KELFeaPrdOccurrenceImpl(KELFeaDocument& iDocument,
                                                 KELFeaProductImpl* iProduct, std::string iName)
    : KELFeaModelObject(iDocument, std::move(iName)), product_(iProduct) {}

KELFeaPrdOccurrenceImpl::~KELFeaPrdOccurrenceImpl() = default;

void* KELFeaPrdOccurrenceImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaPrdOccurrence>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

HRESULT KELFeaPrdOccurrenceImpl::GetPLMOccurrence(ZUMIPLMNavOccurrence_var& oOccurrence) {
  KELFEA_GATE(Read, "GetPLMOccurrence", oOccurrence);
  // The null test is needed because PLMOccurrence() is called through product_, which ClearLinks
  // sets to null. An occurrence without a product hands back an empty handle and still returns
  // S_OK, so callers must check the handle as well as the result.
  oOccurrence = product_ != nullptr ? KELFeaVar<ZUMIPLMNavOccurrence>(product_->PLMOccurrence())
                                    : ZUMIPLMNavOccurrence_var();
  return S_OK;
}

void KELFeaPrdOccurrenceImpl::ClearLinks() {
  product_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Parts and surfaces
// ---------------------------------------------------------------------------------------------

KELFeaSurfaceImpl::KELFeaSurfaceImpl(KELFeaDocument& iDocument, KELFeaPartImpl* iPart,
                                     std::string iName)
    : KELFeaModelObject(iDocument, std::move(iName)), part_(iPart) {}

KELFeaSurfaceImpl::~KELFeaSurfaceImpl() = default;

void* KELFeaSurfaceImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaSurface, KELIFeaSurfaceMesh>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

// Prefixes the part's label while the surface is attached: surface "S1" of a part labelled "P1"
// gives "P1/S1". After ClearLinks only the surface's own label remains.
std::string KELFeaSurfaceImpl::Label() const {
  const std::string own = KELFeaModelObject::Label();
  return part_ != nullptr ? part_->Label() + "/" + own : own;
}

HRESULT KELFeaSurfaceImpl::GetPart(KELIFeaPart_var& oPart) {
  KELFEA_GATE(Read, "GetPart", oPart);
  oPart = KELFeaVar<KELIFeaPart>(part_);
  return S_OK;
}

HRESULT KELFeaSurfaceImpl::GetMesh(KELFeaTriangleMesh& oMesh) {
  KELFEA_GATE(Read, "GetMesh", oMesh);
  oMesh = mesh_;
  return S_OK;
}

HRESULT KELFeaSurfaceImpl::SetMesh(const KELFeaTriangleMesh& iMesh) {
  KELFEA_GATE(Change, "SetMesh");
  // The check comes before any assignment, so a rejected mesh leaves the old mesh, the file flag
  // and the journal as they were.
  if (!iMesh.IsWellFormed())
    return E_INVALIDARG;
  mesh_ = iMesh;
  // Cleared even when the new mesh equals the old one, since nothing is compared. A loader must
  // therefore call SetMeshFromFile after SetMesh, not before it.
  meshFromFile_ = false;
  Journal([&] { return "SetMesh " + Label() + " " + std::to_string(mesh_.TriangleCount()); });
  return S_OK;
}

void KELFeaSurfaceImpl::ClearLinks() {
  part_ = nullptr;
}

KELFeaPartImpl::KELFeaPartImpl(KELFeaDocument& iDocument, KELFeaProductImpl* iProduct,
                               std::string iName)
    : KELFeaModelObject(iDocument, std::move(iName)), product_(iProduct) {}

KELFeaPartImpl::~KELFeaPartImpl() = default;

void* KELFeaPartImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaPart>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

HRESULT KELFeaPartImpl::ListSurfaces(ZUMListValKELIFeaSurface_var& oSurfaces) {
  KELFEA_GATE(Read, "ListSurfaces", oSurfaces);
  for (const KELFeaRef<KELFeaSurfaceImpl>& surface : surfaces_)
    oSurfaces.Append(KELFeaVar<KELIFeaSurface>(surface.get()));
  return S_OK;
}

// The list adopts the new surface's construction reference, so the returned pointer is borrowed
// and must not be released by the caller. It stays good when the vector grows, because only the
// references move. Names are not checked for duplicates.
KELFeaSurfaceImpl* KELFeaPartImpl::NewSurface(const std::string& iName) {
  surfaces_.push_back(
      KELFeaRef<KELFeaSurfaceImpl>::Adopt(new KELFeaSurfaceImpl(*Document(), this, iName)));
  return surfaces_.back().get();
}

// Appends borrowed pointers to direct children without clearing oOwned or adding references.
// Collected surfaces must be used, or held, before ClearLinks empties the list.
void KELFeaPartImpl::CollectOwned(std::vector<KELFeaModelObject*>& oOwned) {
  for (const KELFeaRef<KELFeaSurfaceImpl>& surface : surfaces_)
    oOwned.push_back(surface.get());
}

// Only the links go; the geometry names and the shared volume mesh stay until the part is
// destroyed.
void KELFeaPartImpl::ClearLinks() {
  product_ = nullptr;
  surfaces_.clear();
}

// ---------------------------------------------------------------------------------------------
// Product
// ---------------------------------------------------------------------------------------------

KELFeaProductImpl::KELFeaProductImpl(KELFeaDocument& iDocument)
    : KELFeaModelObject(iDocument, "Product"),
      occurrence_(KELFeaRef<KELFeaPrdOccurrenceImpl>::Adopt(
          new KELFeaPrdOccurrenceImpl(iDocument, this, "Product"))),
      plmOccurrence_(
          KELFeaRef<KELFeaPLMOccurrenceImpl>::Adopt(new KELFeaPLMOccurrenceImpl(iDocument, this))) {
}

KELFeaProductImpl::~KELFeaProductImpl() = default;

void* KELFeaProductImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaProduct, KELIFeaCandidateScript, KELIFeaLengthUnit>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

HRESULT KELFeaProductImpl::GetPrdOccurrence(KELIFeaPrdOccurrence_var& oOccurrence) {
  KELFEA_GATE(Read, "GetPrdOccurrence", oOccurrence);
  oOccurrence = KELFeaVar<KELIFeaPrdOccurrence>(occurrence_.get());
  return S_OK;
}

HRESULT KELFeaProductImpl::ListParts(ZUMListValKELIFeaPart_var& oParts) {
  KELFEA_GATE(Read, "ListParts", oParts);
  for (const KELFeaRef<KELFeaPartImpl>& part : parts_)
    oParts.Append(KELFeaVar<KELIFeaPart>(part.get()));
  return S_OK;
}

// The flag and the list must be read together: true with no candidates is a script that names
// none, while false means there is no script.
HRESULT KELFeaProductImpl::GetCandidateScript(bool& oScripted,
                                              std::vector<KELFeaScriptedCandidate>& oCandidates) {
  KELFEA_GATE(Read, "GetCandidateScript", oScripted, oCandidates);
  oScripted = scripted_;
  oCandidates = script_;
  return S_OK;
}

HRESULT KELFeaProductImpl::SetCandidateScript(
    const std::vector<KELFeaScriptedCandidate>& iCandidates) {
  KELFEA_GATE(Change, "SetCandidateScript");
  // Set whatever the size of the list, so passing an empty vector still counts as scripted.
  // ClearCandidateScript is the way back to unscripted.
  scripted_ = true;
  script_ = iCandidates;
  Journal([&] { return "SetCandidateScript " + Label() + " " + std::to_string(script_.size()); });
  return S_OK;
}

HRESULT KELFeaProductImpl::ClearCandidateScript() {
  KELFEA_GATE(Change, "ClearCandidateScript");
  scripted_ = false;
  script_.clear();
  Journal([&] { return "ClearCandidateScript " + Label(); });
  return S_OK;
}

HRESULT KELFeaProductImpl::GetLengthUnit(ZUMString& oUnit) {
  KELFEA_GATE(Read, "GetLengthUnit", oUnit);
  oUnit = unit_.c_str();
  return S_OK;
}

HRESULT KELFeaProductImpl::SetLengthUnit(const ZUMString& iUnit) {
  KELFEA_GATE(Change, "SetLengthUnit");
  return StateUnit(iUnit.str()) ? S_OK : E_INVALIDARG;
}

// An empty name skips the lookup and is accepted, which returns the product to no stated unit. For
// other names the lookup serves only as a test and the metres value is dropped. A refused name
// changes nothing and is not journalled.
bool KELFeaProductImpl::StateUnit(const std::string& iUnit) {
  double metres = 0.0;
  if (!iUnit.empty() && !KELFeaLengthUnitMetres(iUnit, metres))
    return false;
  unit_ = iUnit;
  // An empty unit is written as "-" so that the journal entry still has a last field.
  Journal([&] { return "SetLengthUnit " + Label() + " " + (unit_.empty() ? "-" : unit_); });
  return true;
}

// Every finite-element model gets a mesh part for the new part.
KELFeaPartImpl* KELFeaProductImpl::NewPart(const std::string& iName) {
  parts_.push_back(KELFeaRef<KELFeaPartImpl>::Adopt(new KELFeaPartImpl(*Document(), this, iName)));
  KELFeaPartImpl* part = parts_.back().get();
  // Covers the sequences that exist now: with two of them, one new part creates two mesh parts. A
  // sequence created later is not reached by this loop and needs its mesh parts added when it is
  // set up. Appending in both lists keeps mesh parts in part order.
  for (const KELFeaRef<KELFeaCmSequenceImpl>& sequence : Document()->Simulation()->Sequences())
    sequence->FEMModel()->AddMeshPart(part);
  return part;
}

void KELFeaProductImpl::CollectOwned(std::vector<KELFeaModelObject*>& oOwned) {
  for (const KELFeaRef<KELFeaPartImpl>& part : parts_)
    oOwned.push_back(part.get());
  oOwned.push_back(occurrence_.get());
  oOwned.push_back(plmOccurrence_.get());
}

// The script may hold objects of this document: it goes with the links.
void KELFeaProductImpl::ClearLinks() {
  parts_.clear();
  occurrence_.reset();
  plmOccurrence_.reset();
  scripted_ = false;
  // Swapping empties script_ first; the candidates are destroyed with the local at the end of the
  // function. If releasing one of their objects leads back to this product, it finds an empty
  // script rather than a vector in the middle of being cleared.
  std::vector<KELFeaScriptedCandidate> gone;
  gone.swap(script_);
}

// ---------------------------------------------------------------------------------------------
// Finite-element model
// ---------------------------------------------------------------------------------------------

KELFeaRepManagerImpl::KELFeaRepManagerImpl(KELFeaDocument& iDocument)
    : KELFeaModelObject(iDocument, "") {}

KELFeaRepManagerImpl::~KELFeaRepManagerImpl() = default;

void* KELFeaRepManagerImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaFEMRepManager, ZUMIFmtRepManager>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

KELFeaMeshPartImpl::KELFeaMeshPartImpl(KELFeaDocument& iDocument, std::string iName)
    : KELFeaModelObject(iDocument, std::move(iName)) {}

KELFeaMeshPartImpl::~KELFeaMeshPartImpl() = default;

void* KELFeaMeshPartImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaMeshPart>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

KELFeaFEMModelImpl::KELFeaFEMModelImpl(KELFeaDocument& iDocument)
    : KELFeaModelObject(iDocument, ""),
      root_(KELFeaRef<KELFeaRepManagerImpl>::Adopt(new KELFeaRepManagerImpl(iDocument))) {}

KELFeaFEMModelImpl::~KELFeaFEMModelImpl() = default;

void* KELFeaFEMModelImpl::Cast(const IID& iid) {
  if (void* p = ZUMCastTo<KELIFeaFEMModel>(this, iid))
    return p;
  return KELFeaModelObject::Cast(iid);
}

HRESULT KELFeaFEMModelImpl::GetRootFEMRepManager(KELIFeaFEMRepManager_var& oManager) {
  KELFEA_GATE(Read, "GetRootFEMRepManager", oManager);
  oManager = KELFeaVar<KELIFeaFEMRepManager>(root_.get());
  return S_OK;
}

HRESULT KELFeaFEMModelImpl::ListMeshParts(ZUMListValKELIFeaMeshPart_var& oParts) {
  KELFEA_GATE(Read, "ListMeshParts", oParts);
  for (const KELFeaRef<KELFeaMeshPartImpl>& part : meshParts_)
    oParts.Append(KELFeaVar<KELIFeaMeshPart>(part.get()));
  return S_OK;
}

// Copies only the name and keeps no pointer to iPart, so a mesh part does not depend on the part's
// lifetime, nor does it follow a later change of name. iPart must not be null.
void KELFeaFEMModelImpl::AddMeshPart(const KELFeaPartImpl* iPart) {
  meshParts_.push_back(
      KELFeaRef<KELFeaMeshPartImpl>::Adopt(new KELFeaMeshPartImpl(*Document(), iPart->Name())));
}

void KELFeaFEMModelImpl::CollectOwned(std::vector<KELFeaModelObject*>& oOwned) {
  oOwned.push_back(root_.get());
  for (const KELFeaRef<KELFeaMeshPartImpl>& part : meshParts_)
    oOwned.push_back(part.get());
}

// Releases the model's own references; a root manager or mesh part that a client still holds lives
// on until that client lets go.
void KELFeaFEMModelImpl::ClearLinks() {
  root_.reset();
  meshParts_.clear();
}
