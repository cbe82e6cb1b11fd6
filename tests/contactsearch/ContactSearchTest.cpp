#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KELFeaContactManager.h"
#include "KELFeaModelContacts.h"
#include "KELFeaModelSearch.h"
#include "KELFeaSurfacePairSearch.h"
#include "KELFeaTestFixture.h"
#include "ZUMComponent.h"
#include "ZUMFmtPath.h"

namespace {
// Small components of our own, so that the engine is exercised without the in-memory model.

struct Releaser {
  // Deleter for Ref that gives back one reference instead of deleting, so an object outlives its
  // Ref for as long as a list, a path or another holder still has a reference to it.
  template <class C>
  void operator()(C* c) const {
    c->Release();
  }
};
// Owns exactly one reference. Passing get() to a _var or a list lets that holder take its own
// reference, and the Ref still releases its own at the end of its scope.
template <class C>
using Ref = std::unique_ptr<C, Releaser>;
// A new component starts with a count of one, and the Ref takes over that first reference without
// adding another.
template <class C, class... Args>
Ref<C> Make(Args&&... args) {
  return Ref<C>(new C(std::forward<Args>(args)...));
}

// An object with no interface but its identity: what a path may designate.
class FakeObject : public ZUMComponentCore, public ZUMBaseUnknown {
 public:
  ZUM_COMPONENT_METHODS

 protected:
  // Hands out the one interface the object has, so a path to it can rest on nothing but its
  // identity.
  void* Cast(const IID& iid) override { return ZUMCastTo<ZUMBaseUnknown>(this, iid); }
};

// A surface with two interfaces and switches for the ways its mesh can be missing: meshCode makes
// the read fail, and hideMesh withdraws the mesh interface altogether. The two take different
// routes through a caller, so they are kept apart.
class FakeSurface : public ZUMComponentCore, public KELIFeaSurface, public KELIFeaSurfaceMesh {
 public:
  ZUM_COMPONENT_METHODS
  explicit FakeSurface(KELFeaTriangleMesh iMesh = {}) : mesh(std::move(iMesh)) {}

  ZUMUnicodeString GetName() override { return "S"; }
  HRESULT GetPart(KELIFeaPart_var& oPart) override {
    oPart = NULL_var;
    return S_OK;
  }
  HRESULT GetMesh(KELFeaTriangleMesh& oMesh) override {
    // A failed read leaves oMesh untouched, so a caller that ignores the code goes on with
    // whatever it held before.
    if (FAILED(meshCode))
      return meshCode;
    oMesh = mesh;
    return S_OK;
  }
  HRESULT SetMesh(const KELFeaTriangleMesh& iMesh) override {
    mesh = iMesh;
    return S_OK;
  }

  // Tests also hand the address of this member straight to the pair search, so the surface has to
  // stay alive while such a query is in use.
  KELFeaTriangleMesh mesh;
  HRESULT meshCode = S_OK;
  bool hideMesh = false;

 protected:
  void* Cast(const IID& iid) override {
    // Both interfaces bring their own ZUMBaseUnknown, so a plain conversion would be ambiguous.
    // Going through KELIFeaSurface each time gives one fixed address as the identity, whichever
    // interface the question came through. Without that, paths built from the surface and from its
    // mesh interface would not compare equal.
    if (&iid == &IID_ZUMBaseUnknown)
      return static_cast<ZUMBaseUnknown*>(static_cast<KELIFeaSurface*>(this));
    return ZUMCastTo<KELIFeaSurface, KELIFeaSurfaceMesh>(this, iid);
  }
  // Makes the surface look as if it did not implement the mesh interface, although the class does.
  // The switch can be changed at any time, since it is read on each query.
  bool Refuses(const IID& iid) const override {
    return hideMesh && &iid == &IID_KELIFeaSurfaceMesh;
  }
};

// A part whose surfaces are appended to the caller's list in the order they were added, duplicates
// included. With a failing listCode nothing is appended.
class FakePart : public ZUMComponentCore, public KELIFeaPart {
 public:
  ZUM_COMPONENT_METHODS
  ZUMUnicodeString GetName() override { return "P"; }
  HRESULT ListSurfaces(ZUMListValKELIFeaSurface_var& oSurfaces) override {
    if (FAILED(listCode))
      return listCode;
    oSurfaces.Append(surfaces);
    return S_OK;
  }
  ZUMListValKELIFeaSurface_var surfaces;
  HRESULT listCode = S_OK;

 protected:
  void* Cast(const IID& iid) override { return ZUMCastTo<KELIFeaPart, ZUMBaseUnknown>(this, iid); }
};

// A product that can answer a search in two ways, by a script of candidates or by its parts. Its
// switches make the script unreadable (scriptCode), absent as an interface (hideScript), or make
// the listing of parts throw (raiseOnListParts).
class FakeProduct : public ZUMComponentCore, public KELIFeaProduct, public KELIFeaCandidateScript {
 public:
  ZUM_COMPONENT_METHODS
  HRESULT GetPrdOccurrence(KELIFeaPrdOccurrence_var& oOccurrence) override {
    oOccurrence = NULL_var;
    return S_OK;
  }
  HRESULT ListParts(ZUMListValKELIFeaPart_var& oParts) override {
    // Throws instead of returning a code, to show that the engine turns an exception from the
    // model into a failing result.
    if (raiseOnListParts)
      throw std::runtime_error("model raised");
    oParts.Append(parts);
    return S_OK;
  }
  HRESULT GetCandidateScript(bool& oScripted,
                             std::vector<KELFeaScriptedCandidate>& oCandidates) override {
    if (FAILED(scriptCode))
      return scriptCode;
    // Whether a script is set is told apart from what it holds, so a script with no candidates
    // differs from no script.
    oScripted = scripted;
    oCandidates = script;
    return S_OK;
  }
  HRESULT SetCandidateScript(const std::vector<KELFeaScriptedCandidate>& iCandidates) override {
    // Replaces the earlier script as a whole. Setting an empty list still marks the product as
    // scripted; ClearCandidateScript is the way back to the geometric search.
    script = iCandidates;
    scripted = true;
    return S_OK;
  }
  HRESULT ClearCandidateScript() override {
    script.clear();
    scripted = false;
    return S_OK;
  }

  ZUMListValKELIFeaPart_var parts;
  std::vector<KELFeaScriptedCandidate> script;
  bool scripted = false;
  bool hideScript = false;
  bool raiseOnListParts = false;
  HRESULT scriptCode = S_OK;

 protected:
  void* Cast(const IID& iid) override {
    // As with the surface, one of two ZUMBaseUnknown bases is chosen for good, so that the product
    // has a single identity.
    if (&iid == &IID_ZUMBaseUnknown)
      return static_cast<ZUMBaseUnknown*>(static_cast<KELIFeaProduct*>(this));
    return ZUMCastTo<KELIFeaProduct, KELIFeaCandidateScript>(this, iid);
  }
  bool Refuses(const IID& iid) const override {
    return hideScript && &iid == &IID_KELIFeaCandidateScript;
  }
};

// The entry point of a search: it leads to the product and to nothing else.
class FakeOccurrence : public ZUMComponentCore, public ZUMIPLMNavOccurrence {
 public:
  ZUM_COMPONENT_METHODS
  HRESULT GetProduct(KELIFeaProduct_var& oProduct) override {
    // The product is handed out even when productCode is a failure, so a caller has to go by the
    // code and not by whether it received an object.
    oProduct = product;
    return productCode;
  }
  KELIFeaProduct_var product;
  HRESULT productCode = S_OK;

 protected:
  void* Cast(const IID& iid) override {
    return ZUMCastTo<ZUMIPLMNavOccurrence, ZUMBaseUnknown>(this, iid);
  }
};

// Stands for another object, as the entries of a link list do. A path built from it designates the
// object behind it, not this wrapper.
class FakeInContext : public ZUMComponentCore, public ZUMISimObjectInContext {
 public:
  ZUM_COMPONENT_METHODS
  explicit FakeInContext(ZUMBaseUnknown* iObject, HRESULT iCode = S_OK)
      : object(iObject), code(iCode) {}
  HRESULT GetObject(ZUMBaseUnknown_var& oObject) override {
    // Filled in even when the code is a failure, which lets a test pair a valid object with an
    // unreadable link.
    oObject = object;
    return code;
  }
  ZUMUnicodeString GetRole() override { return "MainSupport"; }
  ZUMBaseUnknown_var object;
  HRESULT code;

 protected:
  void* Cast(const IID& iid) override {
    return ZUMCastTo<ZUMISimObjectInContext, ZUMBaseUnknown>(this, iid);
  }
};

// One side of a contact, kept as pairs of role and linked object in the order they were added. The
// same object may be linked more than once.
class FakeLinkAccess : public ZUMComponentCore, public ZUMISimLinkAccess {
 public:
  ZUM_COMPONENT_METHODS
  HRESULT ListLinkedObjects(ZUMListValZUMISimObjectInContext_var& oObjects,
                            const ZUMUnicodeString& iRole) override {
    // Entries under another role are passed over. A role with no entries gives S_OK and appends
    // nothing, so an empty side is not an error.
    for (const auto& [role, linked] : links) {
      if (role == iRole.str())
        oObjects.Append(linked);
    }
    return S_OK;
  }
  HRESULT AddLinkedObject(const ZUMBaseUnknown_var& iObject, const ZUMUnicodeString& iRole,
                          int) override {
    // The object is wrapped before it is stored. The local Ref drops its reference on return, and
    // the _var in links then keeps the wrapper alive.
    Ref<FakeInContext> linked = Make<FakeInContext>(iObject.get());
    links.emplace_back(iRole.str(), ZUMISimObjectInContext_var(linked.get()));
    return S_OK;
  }
  std::vector<std::pair<std::string, ZUMISimObjectInContext_var>> links;

 protected:
  void* Cast(const IID& iid) override {
    return ZUMCastTo<ZUMISimLinkAccess, ZUMBaseUnknown>(this, iid);
  }
};

// A contact of which just the two link accesses matter here; the flags and the interaction
// property are fixed answers that satisfy the interface.
class FakeContact : public ZUMComponentCore, public KELIMpaSurfaceBasedContact {
 public:
  ZUM_COMPONENT_METHODS
  HRESULT GetBondedFlag(unsigned char& oFlag) override {
    oFlag = 0;
    return S_OK;
  }
  HRESULT GetSmallSlidingFlag(unsigned char& oFlag) override {
    oFlag = 0;
    return S_OK;
  }
  HRESULT SetSmallSlidingFlag(unsigned char) override { return S_OK; }
  HRESULT GetMasterLinkAccess(ZUMISimLinkAccess_var& oAccess) override {
    // A side that was not set is handed out as null together with S_OK, so a caller has to check
    // the pointer as well as the code.
    oAccess = master;
    return S_OK;
  }
  HRESULT GetSlaveLinkAccess(ZUMISimLinkAccess_var& oAccess) override {
    oAccess = slave;
    return S_OK;
  }
  HRESULT SetInteractionProperty(const KELIMpaSurfaceBasedContactProperty_var&) override {
    return S_OK;
  }
  HRESULT GetInteractionProperty(KELIMpaSurfaceBasedContactProperty_var& oProperty) override {
    oProperty = NULL_var;
    return S_OK;
  }
  ZUMISimLinkAccess_var master;
  ZUMISimLinkAccess_var slave;

 protected:
  void* Cast(const IID& iid) override {
    return ZUMCastTo<KELIMpaSurfaceBasedContact, ZUMBaseUnknown>(this, iid);
  }
};

// A unit square in the plane z, seen from above counter-clockwise when it faces up.
KELFeaTriangleMesh Square(double z, bool facesUp, double x0 = 0.0) {
  KELFeaTriangleMesh mesh;
  // Four corners as x, y, z triples, twelve numbers in all. x0 slides the square along x, so
  // squares can be moved apart without changing their plane.
  mesh.vertices = {x0, 0, z, x0 + 1, 0, z, x0 + 1, 1, z, x0, 1, z};
  // The winding sets the facing. For 0, 1, 2 the edges (1,0,0) and (1,1,0) have a cross product
  // with z = +1, so the triangle faces up; 0, 2, 1 runs the other way round and gives -1. Two
  // squares face each other when the lower one is built with true and the upper one with false.
  mesh.triangles =
      facesUp ? std::vector<int32_t>{0, 1, 2, 0, 2, 3} : std::vector<int32_t>{0, 2, 1, 0, 3, 2};
  return mesh;
}

// The address that stands for an object whichever of its interfaces iObject points to. Comparing
// raw interface pointers would fail for objects with two interfaces, such as the fake surface.
template <class J>
const void* IdentityOf(J* iObject) {
  return zum_detail::Identity(iObject);
}

// The identities that the entries of a path list designate; nullptr for a null entry or an
// empty path.
std::vector<const void*> Designated(const ZUMFmtListOfPath& iPaths) {
  std::vector<const void*> out;
  // Path lists count from 1 to Size(), and index 0 throws.
  for (int k = 1; k <= iPaths.Size(); ++k)
    out.push_back(ZUMFmtPathIdentity(iPaths[k]));
  return out;
}

// The factory returns a reference that the caller owns. Adopt takes it over without adding one; a
// plain construction from the pointer would leave the path alive after the test.
ZUMFmtPath_var PathTo(ZUMBaseUnknown* iObject) {
  return ZUMFmtPath_var::Adopt(ZUMFmtPathFactory::BuildFromObject(iObject));
}
ZUMFmtPath_var EmptyPath() {
  return ZUMFmtPath_var::Adopt(ZUMFmtPathFactory::BuildEmpty());
}

// The engine with its sixteen arguments as the library passes them; clearance and facing angle
// can be changed.
struct SearchRun {
  // The engine and the searched list stay in place between calls of Run, so a second call on the
  // same SearchRun shows what a search does with earlier results.
  Ref<KELFeaContactManager> engine{new KELFeaContactManager};
  ZUMFmtListOfPath searched{0};
  double clearance = 0.001;
  // In radians; the engine accepts values from 0 to pi. Two surfaces exactly face to face are at
  // pi, so 2.2 allows for a fair amount of tilt.
  double facingAngle = 2.2;

  // The occurrence is the one thing that differs between callers. The mesh part and occurrence
  // lists are passed empty, so what is found comes from the product behind iOccurrence.
  HRESULT Run(ZUMIPLMNavOccurrence_var iOccurrence) {
    ZUMListValKELIFeaPrdOccurrence_var occurrences;
    ZUMListValKELIFeaMeshPart_var meshParts;
    ZUMListValKELIFeaMeshPart_var noMeshParts;
    ZUMListPtrZUMIPLMNavOccurrence noOccurrences(0);
    return engine->SearchContacts(iOccurrence, NULL_var, clearance, 1, occurrences, meshParts,
                                  noMeshParts, noOccurrences, searched, 1, nullptr, nullptr,
                                  nullptr, nullptr, 0, facingAngle);
  }
};

// A product reached through its occurrence, with parts of surfaces.
class ContactSearchEngineTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    product_ = Make<FakeProduct>();
    occurrence_ = Make<FakeOccurrence>();
    occurrence_->product = product_.get();
  }
  void TearDown() override {
    // Released here and not left to the members' destructors, because those run after TearDown and
    // the fixture would still count these objects as live.
    occurrence_.reset();
    product_.reset();
    KELFeaTest::TearDown();
  }
  FakePart* AddPart() {
    Ref<FakePart> part = Make<FakePart>();
    product_->parts.Append(KELIFeaPart_var(part.get()));
    // The local Ref gives up its reference on return. The pointer stays valid while the part is in
    // the product's list, which is until TearDown.
    return part.get();  // held by the product
  }
  FakeSurface* AddSurface(FakePart* iPart, KELFeaTriangleMesh iMesh) {
    Ref<FakeSurface> surface = Make<FakeSurface>(std::move(iMesh));
    iPart->surfaces.Append(KELIFeaSurface_var(surface.get()));
    return surface.get();  // held by the part
  }
  ZUMIPLMNavOccurrence_var Occurrence() { return ZUMIPLMNavOccurrence_var(occurrence_.get()); }

  Ref<FakeProduct> product_;
  Ref<FakeOccurrence> occurrence_;
};

// A script is handed out entry for entry: null candidates, null paths and paths without a target
// keep their places, so positions in the script match the numbers given to GetInteraction.
TEST_F(ContactSearchEngineTest, ScriptedCandidatesComeBackAsTheyStand) {
  Ref<FakeObject> a = Make<FakeObject>();
  Ref<FakeObject> b = Make<FakeObject>();
  Ref<FakeInContext> bLinked = Make<FakeInContext>(b.get());
  using Kind = KELFeaScriptedSupport::Kind;
  // Counts as a candidate although GetInteraction hands out nullptr for it, so a caller cannot
  // take nullptr as the end of the results.
  KELFeaScriptedCandidate nullCandidate;
  nullCandidate.null = true;
  KELFeaScriptedCandidate mixed;
  // Two kinds of nothing: NullPath gives a null entry in the list, while NoTarget gives a real
  // path whose target is null. Designated shows both as nullptr, hence the separate checks on the
  // entries themselves further down.
  mixed.master = {{Kind::Object, a.get()}, {Kind::NullPath, NULL_var}};
  mixed.slave = {{Kind::NoTarget, NULL_var}};
  KELFeaScriptedCandidate slaveOnly;
  slaveOnly.slave = {{Kind::Object, bLinked.get()}};
  product_->SetCandidateScript({nullCandidate, mixed, slaveOnly});
  // A script is not geometry: the search parameters and the parts are not looked at.
  AddSurface(AddPart(), Square(0, true));

  SearchRun run;
  // A negative clearance is refused with E_INVALIDARG in a geometric search, so S_OK here shows
  // that the script is used before the parameters are looked at.
  run.clearance = -1;
  ASSERT_EQ(run.Run(Occurrence()), S_OK);
  ASSERT_EQ(run.engine->GetNumberOfContacts(), 3);
  EXPECT_EQ(run.engine->GetInteraction(1), nullptr);
  // Candidates are numbered 1 to 3; numbers on either side of that range give nullptr and do not
  // raise.
  EXPECT_EQ(run.engine->GetInteraction(0), nullptr);
  EXPECT_EQ(run.engine->GetInteraction(4), nullptr);
  EXPECT_EQ(run.searched.Size(), 0);

  KELFeaInteractionCandidate* second = run.engine->GetInteraction(2);
  ASSERT_NE(second, nullptr);
  ZUMFmtListOfPath master(0), slave(0);
  second->GetMasterSupports(master);
  second->GetSlaveSupports(slave);
  EXPECT_EQ(Designated(master), (std::vector<const void*>{IdentityOf(a.get()), nullptr}));
  EXPECT_EQ(master[2], nullptr);
  ASSERT_EQ(slave.Size(), 1);
  ASSERT_NE(slave[1], nullptr);  // a path, designating nothing
  EXPECT_EQ(slave[1]->GetTargetObject(0), nullptr);

  KELFeaInteractionCandidate* third = run.engine->GetInteraction(3);
  ASSERT_NE(third, nullptr);
  ZUMFmtListOfPath thirdMaster(0), thirdSlave(0);
  third->GetMasterSupports(thirdMaster);
  third->GetSlaveSupports(thirdSlave);
  EXPECT_EQ(thirdMaster.Size(), 0);
  // The linked object's path designates what it stands for.
  EXPECT_EQ(Designated(thirdSlave), (std::vector<const void*>{IdentityOf(b.get())}));
  ExpectNoReports();
}

TEST_F(ContactSearchEngineTest, UnreachableProductFindsNothingAndAnswersNegative) {
  // A failing code unlike E_FAIL and E_INVALIDARG, so the test can tell that the model's own code
  // is passed on unchanged.
  const HRESULT kModelCode = static_cast<HRESULT>(0x80040123u);
  struct Case {
    const char* name;
    std::function<void(FakeOccurrence&, FakeProduct&)> arrange;
    bool nullOccurrence;
    HRESULT expected;
  };
  // Codes returned by the model come back as they are. Where there is no such code the engine
  // picks one: E_INVALIDARG for a null occurrence, E_FAIL for a missing product or an exception.
  const std::vector<Case> cases = {
      {"null occurrence", [](FakeOccurrence&, FakeProduct&) {}, true, E_INVALIDARG},
      {"GetProduct fails", [&](FakeOccurrence& o, FakeProduct&) { o.productCode = kModelCode; },
       false, kModelCode},
      {"no product", [](FakeOccurrence& o, FakeProduct&) { o.product = NULL_var; }, false, E_FAIL},
      {"script unreadable", [&](FakeOccurrence&, FakeProduct& p) { p.scriptCode = kModelCode; },
       false, kModelCode},
      {"model raises", [](FakeOccurrence&, FakeProduct& p) { p.raiseOnListParts = true; }, false,
       E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<FakeProduct> product = Make<FakeProduct>();
    Ref<FakeOccurrence> occurrence = Make<FakeOccurrence>();
    occurrence->product = product.get();
    // Runs after the product has been attached, because the "no product" case takes it away again.
    c.arrange(*occurrence, *product);
    // An engine that found something before: a failed search leaves nothing of it.
    product_->SetCandidateScript({KELFeaScriptedCandidate{}, KELFeaScriptedCandidate{}});
    SearchRun run;
    // The first run goes through the fixture's own product and finds two candidates. The same
    // engine then searches the case's occurrence, so a count of 0 afterwards means the old
    // candidates were dropped.
    ASSERT_EQ(run.Run(Occurrence()), S_OK);
    ASSERT_EQ(run.engine->GetNumberOfContacts(), 2);
    ZUMIPLMNavOccurrence_var target;
    // Left null for the first case, the only one in which the engine receives no occurrence at
    // all.
    if (!c.nullOccurrence)
      target = occurrence.get();
    EXPECT_EQ(run.Run(target), c.expected);
    EXPECT_EQ(run.engine->GetNumberOfContacts(), 0);
    EXPECT_EQ(run.searched.Size(), 0);
  }
  ExpectNoReports();
}

// One surface of the plate and one of the bolt are usable. The others each fail in a single way,
// and a bad one is skipped without failing the search or hiding the good ones beside it.
TEST_F(ContactSearchEngineTest, OnlyUsableMeshesOfTheProductTakePart) {
  FakePart* plate = AddPart();
  FakeSurface* top = AddSurface(plate, Square(0, true));
  FakeSurface* noInterface = AddSurface(plate, Square(0, true));
  noInterface->hideMesh = true;
  FakeSurface* unreadable = AddSurface(plate, Square(0, true));
  unreadable->meshCode = E_FAIL;
  AddSurface(plate, KELFeaTriangleMesh{});
  KELFeaTriangleMesh outside = Square(0, true);
  outside.triangles[4] = 4;  // names a vertex the mesh does not have
  AddSurface(plate, outside);
  KELFeaTriangleMesh notANumber = Square(0, true);
  // The z of the first corner. One coordinate that is not a number is enough to rule out the mesh.
  notANumber.vertices[2] = std::numeric_limits<double>::quiet_NaN();
  AddSurface(plate, notANumber);
  KELFeaTriangleMesh ragged = Square(0, true);
  // Leaves eleven numbers, which no longer divide into x, y, z triples.
  ragged.vertices.pop_back();
  AddSurface(plate, ragged);
  KELFeaTriangleMesh noTriangles = Square(0, true);
  noTriangles.triangles.clear();
  AddSurface(plate, noTriangles);
  // A part whose surfaces cannot be listed takes no part; a surface listed twice takes part once.
  FakePart* hidden = AddPart();
  AddSurface(hidden, Square(1, false));
  hidden->listCode = E_FAIL;
  FakePart* bolt = AddPart();
  FakeSurface* head = AddSurface(bolt, Square(0, false));
  bolt->surfaces.Append(KELIFeaSurface_var(head));
  // The bolt is listed twice and lists its head twice, so the head is reached four times and must
  // still appear once in the searched list.
  product_->parts.Append(KELIFeaPart_var(bolt));

  // Both ways into the geometric search: the product has the script interface but no script is
  // set, or it does not offer the interface at all.
  for (bool hideScript : {false, true}) {
    SCOPED_TRACE(hideScript ? "product without a script" : "script not set");
    product_->hideScript = hideScript;
    SearchRun run;
    EXPECT_EQ(run.Run(Occurrence()), S_OK);
    // The searched surfaces come in the order of parts and surfaces, so the plate's top stands
    // before the bolt's head.
    EXPECT_EQ(Designated(run.searched),
              (std::vector<const void*>{IdentityOf(top), IdentityOf(head)}));
  }
  ExpectNoReports();
}

// Compares the engine with a direct call of the pair search on the same surfaces. The clearance
// and angle given to both have to stay the same, or the two results can no longer be compared.
TEST_F(ContactSearchEngineTest, CandidatesAreThePairsOfTheGeometricSearch) {
  // Two plates touching face to face, a third surface far off on the first plate's part, and a
  // plate pressed into the first from below (an interference fit, a candidate too).
  FakePart* lower = AddPart();
  FakeSurface* lowerTop = AddSurface(lower, Square(0, true));
  FakeSurface* lowerFar = AddSurface(lower, Square(5, true, 10));
  FakePart* upper = AddPart();
  FakeSurface* upperBottom = AddSurface(upper, Square(0.0005, false));
  FakePart* pressed = AddPart();
  FakeSurface* pressedBottom = AddSurface(pressed, Square(-0.0015, false));
  // The order in which the engine meets the surfaces. The query below lists them the same way, so
  // the zero-based master and slave numbers of a pair can be used as indexes here.
  const std::vector<FakeSurface*> order = {lowerTop, lowerFar, upperBottom, pressedBottom};

  SearchRun run;
  run.clearance = 0.002;
  run.facingAngle = 2.5;
  ASSERT_EQ(run.Run(Occurrence()), S_OK);

  // The same query, straight to the pair search: the engine hands out exactly its pairs.
  KELFeaSurfacePairQuery query;
  query.clearance = 0.002;
  query.minFacingAngle = 2.5;
  // The number beside each mesh tells which part it belongs to: the first two surfaces share part
  // 0, and the other two are parts 1 and 2.
  query.surfaces = {{0, &lowerTop->mesh},
                    {0, &lowerFar->mesh},
                    {1, &upperBottom->mesh},
                    {2, &pressedBottom->mesh}};
  const std::vector<KELFeaSurfacePairFound> pairs = KELFeaFindSurfacePairs(query);
  ASSERT_EQ(pairs.size(), 2u);  // the far surface touches nothing
  // The lower top lies at z = 0 and the upper bottom at 0.0005, facing it. The pressed plate's
  // bottom at -0.0015 is past the top, so its gap is negative, yet its size is still within the
  // clearance of 0.002.
  EXPECT_EQ(pairs[0].gap, 0.0005);
  EXPECT_NEAR(pairs[1].gap, -0.0015, 1e-9);
  ASSERT_EQ(run.engine->GetNumberOfContacts(), static_cast<int>(pairs.size()));
  for (size_t k = 0; k < pairs.size(); ++k) {
    // Pairs count from 0 and interactions from 1, so pair k is interaction k + 1.
    KELFeaInteractionCandidate* candidate = run.engine->GetInteraction(static_cast<int>(k) + 1);
    ASSERT_NE(candidate, nullptr);
    ZUMFmtListOfPath master(0), slave(0);
    candidate->GetMasterSupports(master);
    candidate->GetSlaveSupports(slave);
    EXPECT_EQ(Designated(master),
              (std::vector<const void*>{IdentityOf(order[static_cast<size_t>(pairs[k].master)])}));
    EXPECT_EQ(Designated(slave),
              (std::vector<const void*>{IdentityOf(order[static_cast<size_t>(pairs[k].slave)])}));
    // Compared exactly, with no tolerance: the engine is to pass on the figures of the pair search
    // as they are.
    EXPECT_EQ(candidate->gap, pairs[k].gap);
    EXPECT_EQ(candidate->area, pairs[k].area);
  }
  ExpectNoReports();
}

// Clearance has to be finite and not negative, and the angle has to lie between 0 and pi. Each
// case breaks one of these and leaves the other value usable, so a refusal points to a single
// cause.
TEST_F(ContactSearchEngineTest, UnusableSearchParametersAreRefused) {
  AddSurface(AddPart(), Square(0, true));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, double>> cases = {{-0.001, 2.2}, {nan, 2.2},   {inf, 2.2},
                                                        {0.001, -0.1}, {0.001, 4.0}, {0.001, nan}};
  for (const auto& [clearance, angle] : cases) {
    SCOPED_TRACE(std::to_string(clearance) + " " + std::to_string(angle));
    SearchRun run;
    run.clearance = clearance;
    run.facingAngle = angle;
    EXPECT_EQ(run.Run(Occurrence()), E_INVALIDARG);
    EXPECT_EQ(run.engine->GetNumberOfContacts(), 0);
    EXPECT_EQ(run.searched.Size(), 0);
  }
  // The limits themselves are usable.
  SearchRun run;
  run.clearance = 0;
  run.facingAngle = std::numbers::pi;
  EXPECT_EQ(run.Run(Occurrence()), S_OK);
  ExpectNoReports();
}

// Follows the number of live components through a search, the end of the engine and the end of the
// list, to show who holds the paths at each stage.
TEST_F(ContactSearchEngineTest, SupportsOutliveTheEngineAndEverythingIsReleased) {
  Ref<FakeObject> a = Make<FakeObject>();
  using Kind = KELFeaScriptedSupport::Kind;
  KELFeaScriptedCandidate candidate;
  candidate.master = {{Kind::Object, a.get()}, {Kind::NoTarget, NULL_var}};
  product_->SetCandidateScript({candidate});
  // Taken after the object and the script are in place, so later differences come from the engine
  // and its paths alone.
  const int64_t live = ZUMLiveComponents();
  ZUMFmtListOfPath master(0);
  {
    // A plain pointer and not a Ref, so that the result of the last Release can be checked: 0
    // means nobody else held the engine.
    auto* engine = new KELFeaContactManager;
    ZUMFmtListOfPath searched(0);
    ZUMListValKELIFeaPrdOccurrence_var occurrences;
    ZUMListValKELIFeaMeshPart_var meshParts;
    ZUMListPtrZUMIPLMNavOccurrence noOccurrences(0);
    ZUMIPLMNavOccurrence_var occurrence = Occurrence();
    engine->SearchContacts(occurrence, NULL_var, 0.001, 1, occurrences, meshParts, meshParts,
                           noOccurrences, searched, 1, nullptr, nullptr, nullptr, nullptr, 0, 2.2);
    EXPECT_EQ(ZUMLiveComponents(), live + 3);  // the engine and two paths
    // The list takes references of its own to the two paths, which is why they survive the
    // engine's release on the next line.
    engine->GetInteraction(1)->GetMasterSupports(master);
    EXPECT_EQ(engine->Release(), 0u);
  }
  EXPECT_EQ(ZUMLiveComponents(), live + 2);  // the list's references keep the paths
  EXPECT_EQ(Designated(master), (std::vector<const void*>{IdentityOf(a.get()), nullptr}));
  // Drops the last references to both paths and brings the count back to where it began.
  master.RemoveAll();
  EXPECT_EQ(ZUMLiveComponents(), live);
  ExpectNoReports();
}

class ContactSearchPathTest : public KELFeaTest {};

TEST_F(ContactSearchPathTest, PathsAreEqualWhenTheyDesignateTheSameObject) {
  Ref<FakeSurface> surface = Make<FakeSurface>();
  Ref<FakeSurface> other = Make<FakeSurface>();
  // The cast picks one of the surface's two ZUMBaseUnknown bases; without it the conversion is
  // ambiguous and does not compile.
  Ref<FakeInContext> linked = Make<FakeInContext>(static_cast<KELIFeaSurface*>(surface.get()));
  ZUMFmtPath_var viaSurface = PathTo(static_cast<KELIFeaSurface*>(surface.get()));
  ZUMFmtPath_var viaMesh = PathTo(static_cast<KELIFeaSurfaceMesh*>(surface.get()));
  ZUMFmtPath_var viaLink = PathTo(linked.get());
  ZUMFmtPath_var toOther = PathTo(static_cast<KELIFeaSurface*>(other.get()));
  // Nine comparisons over three routes to one object: its surface interface, its mesh interface
  // and a linked object that stands for it. Each path is compared with itself as well, and in both
  // directions with the others.
  for (ZUMFmtPath* a : {viaSurface.get(), viaMesh.get(), viaLink.get()}) {
    for (ZUMFmtPath* b : {viaSurface.get(), viaMesh.get(), viaLink.get()})
      EXPECT_TRUE(a->IsEqual(b));
    EXPECT_FALSE(a->IsEqual(toOther));
    EXPECT_FALSE(toOther->IsEqual(a));
    EXPECT_FALSE(a->IsEqual(nullptr));
  }
  // The target comes back at its identity address although this path was built from the mesh
  // interface. The call adds a reference, so it has to be released by hand below.
  ZUMBaseUnknown* target = viaMesh->GetTargetObject(0);
  EXPECT_EQ(target, IdentityOf(surface.get()));
  target->Release();

  // A path that designates nothing equals only itself.
  ZUMFmtPath_var empty = EmptyPath();
  // Two paths without a target are not equal although neither designates anything; otherwise
  // supports without a target would match each other.
  ZUMFmtPath_var otherEmpty = EmptyPath();
  EXPECT_EQ(empty->GetTargetObject(0), nullptr);
  EXPECT_TRUE(empty->IsEqual(empty));
  EXPECT_FALSE(empty->IsEqual(otherEmpty));
  EXPECT_FALSE(empty->IsEqual(viaSurface));
  EXPECT_FALSE(viaSurface->IsEqual(empty));
  ExpectNoReports();
}

TEST_F(ContactSearchPathTest, NoPathForNothingToDesignate) {
  Ref<FakeObject> object = Make<FakeObject>();
  Ref<FakeInContext> standsForNothing = Make<FakeInContext>(nullptr);
  // The object behind the link is valid and just the code fails, so a null result shows that the
  // code is heeded.
  Ref<FakeInContext> unreadable = Make<FakeInContext>(object.get(), E_FAIL);
  EXPECT_EQ(ZUMFmtPathFactory::BuildFromObject(nullptr), nullptr);
  EXPECT_EQ(ZUMFmtPathFactory::BuildFromObject(standsForNothing.get()), nullptr);
  EXPECT_EQ(ZUMFmtPathFactory::BuildFromObject(unreadable.get()), nullptr);
  EXPECT_EQ(ZUMFmtPathIdentity(nullptr), nullptr);
  ExpectNoReports();
}

TEST_F(ContactSearchPathTest, PathHoldsItsObjectUntilReleased) {
  const int64_t live = ZUMLiveComponents();
  ZUMFmtPath_var path;
  {
    Ref<FakeObject> object = Make<FakeObject>();
    path = PathTo(object.get());
  }
  // The Ref is gone with its scope, yet both the object and the path are live, because the path
  // holds a reference to its object.
  EXPECT_EQ(ZUMLiveComponents(), live + 2);
  ZUMBaseUnknown* target = path->GetTargetObject(0);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->Release(), 1u);  // the path's own reference
  // Ends the path and, through it, the last reference to the object, so both leave the count.
  path = NULL_var;
  EXPECT_EQ(ZUMLiveComponents(), live);
}

// The list takes over the references passed to Append, counts from 1, may hold null entries, and
// finds entries by what they designate and not by their address.
TEST_F(ContactSearchPathTest, ListOwnsItsEntriesAndLocatesByEquality) {
  Ref<FakeObject> a = Make<FakeObject>();
  Ref<FakeObject> b = Make<FakeObject>();
  Ref<FakeObject> absent = Make<FakeObject>();
  const int64_t live = ZUMLiveComponents();
  ZUMFmtListOfPath list(0);
  // Kept as a plain pointer so that this very path can be looked for later. The list owns it after
  // Append, so it is valid until RemoveAll.
  ZUMFmtPath* empty = ZUMFmtPathFactory::BuildEmpty();
  list.Append(ZUMFmtPathFactory::BuildFromObject(a.get()), 0);
  list.Append(nullptr, 0);
  list.Append(empty, 0);
  list.Append(ZUMFmtPathFactory::BuildFromObject(b.get()), 0);
  list.Append(ZUMFmtPathFactory::BuildFromObject(a.get()), 0);
  ASSERT_EQ(list.Size(), 5);
  // Five entries but four new components, as the null entry has no path behind it.
  EXPECT_EQ(ZUMLiveComponents(), live + 4);
  EXPECT_EQ(list[2], nullptr);
  EXPECT_THROW(list[0], ZUMIndexError);
  EXPECT_THROW(list[6], ZUMIndexError);

  // PathTo builds a new path each time, so a match here rests on the designated object. Entries 1
  // and 5 both lead to the same one, and the lower number is returned.
  EXPECT_EQ(list.Locate(PathTo(a.get())), 1);  // the first of two equal entries
  EXPECT_EQ(list.Locate(PathTo(b.get())), 4);
  // 0 stands for not found; it cannot be mistaken for a position, since entries start at 1.
  EXPECT_EQ(list.Locate(PathTo(absent.get())), 0);
  EXPECT_EQ(list.Locate(empty), 3);
  EXPECT_EQ(list.Locate(EmptyPath()), 0);
  // A null path is not found although entry 2 is null.
  EXPECT_EQ(list.Locate(nullptr), 0);

  list.RemoveAll();
  EXPECT_EQ(list.Size(), 0);
  EXPECT_EQ(ZUMLiveComponents(), live);
  EXPECT_EQ(list.Locate(PathTo(a.get())), 0);
  list.Append(ZUMFmtPathFactory::BuildFromObject(b.get()), 0);
  EXPECT_EQ(list.Locate(PathTo(b.get())), 1);
  ExpectNoReports();  // the destructor releases the last entry; the fixture counts it
}

TEST_F(ContactSearchPathTest, CandidateHandsOutNewReferencesAfterWhatTheListHeld) {
  Ref<FakeObject> a = Make<FakeObject>();
  Ref<FakeObject> b = Make<FakeObject>();
  KELFeaInteractionCandidate candidate;
  candidate.master = {PathTo(a.get()), NULL_var, EmptyPath()};
  candidate.slave = {PathTo(b.get())};
  ZUMFmtListOfPath paths(0);
  // An entry already in the list, to show that both calls append: it stays at 1, the three masters
  // take 2 to 4 and the slave takes 5.
  paths.Append(ZUMFmtPathFactory::BuildFromObject(b.get()), 0);
  EXPECT_EQ(candidate.GetMasterSupports(paths), S_OK);
  EXPECT_EQ(candidate.GetSlaveSupports(paths), S_OK);
  ASSERT_EQ(paths.Size(), 5);
  EXPECT_EQ(paths[2], candidate.master[0].get());  // the candidate's own path, not a copy
  EXPECT_EQ(paths[3], nullptr);
  EXPECT_EQ(paths[4], candidate.master[2].get());
  EXPECT_EQ(paths[5], candidate.slave[0].get());
  // Gives back the list's references alone, which the checks below confirm by reading the
  // candidate's own paths.
  paths.RemoveAll();
  // The candidate still holds its paths.
  EXPECT_EQ(ZUMFmtPathIdentity(candidate.master[0]), IdentityOf(a.get()));
  EXPECT_EQ(ZUMFmtPathIdentity(candidate.slave[0]), IdentityOf(b.get()));
  ExpectNoReports();
}

// Existing contacts over four surfaces, linked the way the model links them.
class ContactSearchPairMapTest : public KELFeaTest {
 protected:
  void SetUp() override {
    KELFeaTest::SetUp();
    for (auto& s : surfaces_)
      s = Make<FakeSurface>();
  }
  void TearDown() override {
    // Contacts hold their links and these hold surfaces, so the list is emptied before the
    // surfaces are released. All of it has to happen ahead of the fixture's own teardown.
    contacts_.RemoveAll();
    for (auto& s : surfaces_)
      s.reset();
    KELFeaTest::TearDown();
  }
  KELIFeaSurface* S(int i) { return surfaces_[static_cast<size_t>(i)].get(); }
  // The pair map keys its entries by non-const void pointers; the cast matches that type, and
  // nothing is written through the pointer.
  void* Id(int i) { return const_cast<void*>(IdentityOf(S(i))); }

  // A contact linking the masters and slaves under iRole; a side given as nullptr has no access.
  FakeContact* AddContact(const std::vector<int>* iMasters, const std::vector<int>* iSlaves,
                          const char* iRole = "MainSupport") {
    Ref<FakeContact> contact = Make<FakeContact>();
    auto side = [&](const std::vector<int>* iSide) {
      // Starts out null and is returned so when no side is asked for. An empty vector is
      // different: it gives an access with nothing linked.
      ZUMISimLinkAccess_var access;
      if (iSide == nullptr)
        return access;
      Ref<FakeLinkAccess> link = Make<FakeLinkAccess>();
      for (int i : *iSide)
        link->AddLinkedObject(ZUMBaseUnknown_var(S(i)), iRole, 0);
      access = link.get();
      return access;
    };
    contact->master = side(iMasters);
    contact->slave = side(iSlaves);
    contacts_.Append(ZUMBaseUnknown_var(contact.get()));
    // Stays valid after return because contacts_ holds the contact until TearDown.
    return contact.get();
  }

  // A sorted copy of the map's entries, so a comparison does not depend on their order in the map
  // but still shows a pair that was entered twice.
  std::multiset<std::pair<void*, void*>> Entries(const KELFeaPairMap& iMap) {
    return {iMap.begin(), iMap.end()};
  }

  std::vector<Ref<FakeSurface>> surfaces_ = std::vector<Ref<FakeSurface>>(5);
  ZUMListValZUMBaseUnknown_var contacts_;
};

// The first two contacts give all the expected pairs. Each of the others lacks something a pair
// needs, and would add an entry or fail if it were not skipped.
TEST_F(ContactSearchPairMapTest, MapPairsEveryMasterObjectWithEverySlaveObject) {
  const std::vector<int> a{0}, b{1}, cd{2, 3}, bb{1, 1}, none{};
  AddContact(&a, &b);
  // Masters 2 and 3 against slave 1, linked twice, give the two pairs (2,1) and (3,1) and not
  // four.
  AddContact(&cd, &bb);              // each side object once, however often linked
  AddContact(&a, &cd, "OtherRole");  // not a support link
  AddContact(nullptr, &b);           // no master side
  AddContact(&a, nullptr);           // no slave side
  AddContact(&none, &b);             // nothing linked on the master side
  // An object without the contact interface and a null entry may both stand in the list; they are
  // passed over.
  Ref<FakeObject> notAContact = Make<FakeObject>();
  contacts_.Append(ZUMBaseUnknown_var(notAContact.get()));
  contacts_.Append(ZUMBaseUnknown_var());

  // Counted after the contacts are made, since their links hold references too. Equal counts after
  // the build mean the map added none, so its keys are valid only while the surfaces live.
  std::vector<uint32_t> refs;
  for (auto& s : surfaces_)
    refs.push_back(s->RefCount());
  KELFeaPairMap map;
  ZUMListValZUMBaseUnknown_var unused;
  KELFeaContactProximityServices::BuildPairMap(contacts_, unused, map);
  using P = std::pair<void*, void*>;
  EXPECT_EQ(Entries(map), (std::multiset<P>{P{Id(0), Id(1)}, P{Id(2), Id(1)}, P{Id(3), Id(1)}}));
  // The map holds identities only.
  for (size_t i = 0; i < surfaces_.size(); ++i)
    EXPECT_EQ(surfaces_[i]->RefCount(), refs[i]);
  ExpectNoReports();
}

// Contacts are stored as master and slave, but a candidate with the two swapped is the same
// contact to the user of the lookup, so both directions have to match.
TEST_F(ContactSearchPairMapTest, ExistingPairIsFoundInEitherOrientation) {
  const std::vector<int> a{0}, b{1};
  AddContact(&a, &b);
  KELFeaPairMap map;
  KELFeaContactProximityServices::BuildPairMap(contacts_, ZUMListValZUMBaseUnknown_var(), map);
  Ref<FakeInContext> aLinked = Make<FakeInContext>(S(0));

  struct Case {
    const char* name;
    std::vector<ZUMFmtPath_var> master, slave;
    unsigned char expected;
  };
  // A match needs one support from each side that together form a known pair. With surfaces 0 and
  // 1 known, masters 2 and 0 against slave 1 match through 0, whereas masters 0 and 1 against
  // slave 2 do not, because both known surfaces are on the same side.
  const std::vector<Case> cases = {
      {"same orientation", {PathTo(S(0))}, {PathTo(S(1))}, 1},
      {"swapped", {PathTo(S(1))}, {PathTo(S(0))}, 1},
      {"through a linked object", {PathTo(aLinked.get())}, {PathTo(S(1))}, 1},
      {"among other supports", {PathTo(S(2)), NULL_var, PathTo(S(0))}, {PathTo(S(1))}, 1},
      {"one side only matches", {PathTo(S(0))}, {PathTo(S(2))}, 0},
      {"both on one side", {PathTo(S(0)), PathTo(S(1))}, {PathTo(S(2))}, 0},
      {"other pair", {PathTo(S(2))}, {PathTo(S(3))}, 0},
      {"no master support", {}, {PathTo(S(1))}, 0},
      {"master without target", {NULL_var, EmptyPath()}, {PathTo(S(1))}, 0},
      {"slave without target", {PathTo(S(0))}, {EmptyPath()}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KELFeaInteractionCandidate candidate;
    candidate.master = c.master;
    candidate.slave = c.slave;
    EXPECT_EQ(KELFeaContactProximityServices::IsAlreadyExisting(&candidate, map), c.expected);
  }
  // A null candidate counts as not existing. The search can hand one out, so its result may be
  // passed here unchecked.
  EXPECT_EQ(KELFeaContactProximityServices::IsAlreadyExisting(nullptr, map), 0);
  KELFeaInteractionCandidate known;
  known.master = {PathTo(S(0))};
  known.slave = {PathTo(S(1))};
  // The same pair that matches above is not found in an empty map, so the answer depends on the
  // map passed in and not on anything kept from earlier calls.
  EXPECT_EQ(KELFeaContactProximityServices::IsAlreadyExisting(&known, KELFeaPairMap{}), 0);
  ExpectNoReports();
}

TEST_F(ContactSearchPairMapTest, ScriptedCandidatesAgainstExistingContacts) {
  // The way a search's caller uses the two services together.
  const std::vector<int> a{0}, b{1};
  AddContact(&a, &b);
  KELFeaPairMap map;
  KELFeaContactProximityServices::BuildPairMap(contacts_, ZUMListValZUMBaseUnknown_var(), map);

  Ref<FakeProduct> product = Make<FakeProduct>();
  Ref<FakeOccurrence> occurrence = Make<FakeOccurrence>();
  occurrence->product = product.get();
  using Kind = KELFeaScriptedSupport::Kind;
  // The first candidate is the existing contact with its sides swapped, 1 against 0; the second
  // shares surface 0 with it but meets surface 4. The expected answers are therefore 1 and 0.
  KELFeaScriptedCandidate known, fresh;
  known.master = {{Kind::Object, S(1)}};
  known.slave = {{Kind::Object, S(0)}};
  fresh.master = {{Kind::Object, S(0)}};
  fresh.slave = {{Kind::Object, S(4)}};
  product->SetCandidateScript({known, fresh});
  SearchRun run;
  ASSERT_EQ(run.Run(ZUMIPLMNavOccurrence_var(occurrence.get())), S_OK);
  ASSERT_EQ(run.engine->GetNumberOfContacts(), 2);
  EXPECT_EQ(KELFeaContactProximityServices::IsAlreadyExisting(run.engine->GetInteraction(1), map),
            1);
  EXPECT_EQ(KELFeaContactProximityServices::IsAlreadyExisting(run.engine->GetInteraction(2), map),
            0);
  ExpectNoReports();
}
}  // namespace
