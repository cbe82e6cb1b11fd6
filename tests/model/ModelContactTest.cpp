// Contacts, interaction properties, link accesses and the product of the in-memory model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KELFeaModelFixture.h"
#include "KELFeaModelSearch.h"

namespace {
// Sets up a cm-sequence with one scenario and two parts: the plate with surfaces Top and Bottom,
// the bolt with Head. The sequence comes before its scenario and each part before its surfaces,
// since the builder takes the owner as an argument. The tests then work through the interfaces and
// use the builder for shortcuts.
class ModelContactTest : public KELFeaModelTest {
 protected:
  void SetUp() override {
    KELFeaModelTest::SetUp();
    cm_ = Build().Sequence("Seq");
    step_ = Build().Scenario(cm_, "Step-1");
    plate_ = Build().Part("Plate");
    bolt_ = Build().Part("Bolt");
    top_ = Build().Surface(plate_, "Top");
    bottom_ = Build().Surface(plate_, "Bottom");
    head_ = Build().Surface(bolt_, "Head");
  }
  void TearDown() override {
    // The handles are cleared first so that the fixture holds none of them while the base class
    // tears down.
    cm_ = NULL_var;
    step_ = NULL_var;
    plate_ = bolt_ = NULL_var;
    top_ = bottom_ = head_ = NULL_var;
    KELFeaModelTest::TearDown();
  }
  // Creates the feature through the sequence with an empty name, without the builder's extra
  // settings, so tests see the state a type starts with. The check is an EXPECT because ASSERT
  // cannot be used in a function that returns a value; after a failure the test goes on with
  // whatever handle came back.
  ZUMISpecObject_var NewFeature(const char* iType) {
    ZUMBaseUnknown_var feature;
    EXPECT_EQ(cm_->CreateFeature(ZUMString(iType), ZUMUnicodeString(""), feature), S_OK);
    return feature;
  }
  // The objects linked to a side under iRole, as their ids.
  static std::vector<std::string> Linked(const ZUMISimLinkAccess_var& iAccess, const char* iRole) {
    ZUMListValZUMISimObjectInContext_var objects;
    iAccess->ListLinkedObjects(objects, ZUMUnicodeString(iRole));
    std::vector<std::string> out;
    // The list types count from 1 to Size() inclusive.
    for (int i = 1; i <= objects.Size(); ++i) {
      ZUMBaseUnknown_var object;
      objects[i]->GetObject(object);
      out.push_back(KELFeaModel::IdOf(object) + ":" + objects[i]->GetRole().str());
    }
    return out;
  }
  KELIFeaCmSequence_var cm_;
  ZUMISimScenario_var step_;
  KELIFeaPart_var plate_, bolt_;
  KELIFeaSurface_var top_, bottom_, head_;
};

TEST_F(ModelContactTest, EachContactTypeAnswersItsOwnInterfaces) {
  // The flags say which of the four contact interfaces a type must answer. The stopping criterion
  // answers none of them, but like the others it is a simulation resource and an excitation.
  struct Case {
    const char* type;
    bool surfaceContact, general, stabilization, property;
  };
  for (const Case& c : {
           Case{"KELFeaSurfaceToSurfaceInteraction", true, false, false, false},
           Case{"KELFeaGeneralContact", false, true, false, false},
           Case{"KELFeaContactStabilization", false, false, true, false},
           Case{"KELFeaSurfaceToSurfaceInteractionProperty", false, false, false, true},
           Case{"KELFeaStoppingCriterion", false, false, false, false},
       }) {
    SCOPED_TRACE(c.type);
    ZUMISpecObject_var f = NewFeature(c.type);
    EXPECT_EQ(f->GetType(), c.type);
    // Building a handle from a handle of another type asks the object for that interface, and the
    // result is null if the object does not have it.
    EXPECT_EQ(KELIMpaSurfaceBasedContact_var(f) != NULL_var, c.surfaceContact);
    EXPECT_EQ(KELIMpaGeneralContact_var(f) != NULL_var, c.general);
    EXPECT_EQ(KELIMpaContactStabilization_var(f) != NULL_var, c.stabilization);
    EXPECT_EQ(KELIMpaSurfaceBasedContactProperty_var(f) != NULL_var, c.property);
    // The two property interfaces come together: one type answers both or neither.
    EXPECT_EQ(KELIMpaSurfaceBasedContactPropertyProtected_var(f) != NULL_var, c.property);
    EXPECT_TRUE(KELIFeaSimulationResource_var(f) != NULL_var);
    EXPECT_TRUE(ZUMISimExcitation_var(f) != NULL_var);
  }
}

TEST_F(ModelContactTest, GeneralContactAssignments) {
  ZUMISpecObject_var p1 = Build().InteractionProperty(cm_, "P1", 0.3);
  ZUMISpecObject_var p2 = Build().InteractionProperty(cm_, "P2");
  KELIMpaGeneralContact_var gc(NewFeature("KELFeaGeneralContact"));

  // Every general contact has its stabilization assignment from the start, holding nothing.
  KELIMpaContactStabilizationAssignment_var stabAssign;
  ASSERT_EQ(gc->GetContactStabilizationAssignment(stabAssign), S_OK);
  ASSERT_TRUE(stabAssign != NULL_var);
  KELIMpaContactStabilization_var stab;
  stabAssign->GetContactStabilization(stab);
  EXPECT_TRUE(!stab);
  KELIMpaContactStabilization_var newStab(NewFeature("KELFeaContactStabilization"));
  EXPECT_EQ(stabAssign->SetContactStabilization(newStab), S_OK);
  stabAssign->GetContactStabilization(stab);
  EXPECT_TRUE(stab == newStab);

  KELIMpaContactPropertyAssignment_var a1, a2;
  ASSERT_EQ(gc->CreateContactPropertyAssignment(a1), S_OK);
  ASSERT_EQ(gc->CreateContactPropertyAssignment(a2), S_OK);
  EXPECT_EQ(a1->SetContactProperty(KELIMpaSurfaceBasedContactProperty_var(p1)), S_OK);
  EXPECT_EQ(a2->SetContactProperty(KELIMpaSurfaceBasedContactProperty_var(p2)), S_OK);
  KELIMpaSurfaceBasedContactProperty_var got;
  a1->GetContactProperty(got);
  // The handles are of different interfaces, and the comparison holds because both lead to the
  // same object.
  EXPECT_TRUE(got == p1);

  ZUMListValZUMBaseUnknown_var listed;
  gc->ListContactPropertyAssignments(listed);
  ASSERT_EQ(listed.Size(), 2);
  // Assignments are listed in the order they were created.
  EXPECT_TRUE(listed[1] == a1);
  EXPECT_TRUE(listed[2] == a2);

  EXPECT_EQ(gc->RemoveContactPropertyAssignment(a1), S_OK);
  EXPECT_TRUE(KELFeaModel::IsDetached(a1));
  // The handle still reaches the removed assignment, but changing it is refused with an error of
  // its own.
  EXPECT_EQ(a1->SetContactProperty(KELIMpaSurfaceBasedContactProperty_var(p2)), KELFEA_E_DETACHED);
  // The list is emptied before it is filled again, so the count of 1 does not depend on whether
  // the call clears or appends.
  listed.RemoveAll();
  gc->ListContactPropertyAssignments(listed);
  ASSERT_EQ(listed.Size(), 1);
  EXPECT_TRUE(listed[1] == a2);
  EXPECT_FALSE(KELFeaModel::IsDetached(p1));  // the property is no part of the assignment
  // Removing twice and removing null give different errors: the first object is no longer in the
  // contact, the second is no object at all.
  EXPECT_EQ(gc->RemoveContactPropertyAssignment(a1), KELFEA_E_NOTFOUND);
  EXPECT_EQ(gc->RemoveContactPropertyAssignment(NULL_var), E_INVALIDARG);

  // Properties and stabilizations of another model are refused; null clears.
  KELFeaModel other;
  // These objects have the right types and differ only in the model that owns them, so the refusal
  // can come from ownership alone.
  KELFeaModelBuilder b(other);
  KELIFeaCmSequence_var x = b.Sequence("X");
  KELIMpaSurfaceBasedContactProperty_var foreign(b.InteractionProperty(x, "F"));
  KELIMpaContactStabilization_var foreignStab(b.Feature(x, "KELFeaContactStabilization", "S"));
  EXPECT_EQ(a2->SetContactProperty(foreign), KELFEA_E_NOTFOUND);
  EXPECT_EQ(stabAssign->SetContactStabilization(foreignStab), KELFEA_E_NOTFOUND);
  // A refused call leaves the earlier property in place.
  a2->GetContactProperty(got);
  EXPECT_TRUE(got == p2);
  EXPECT_EQ(a2->SetContactProperty(NULL_var), S_OK);
  a2->GetContactProperty(got);
  EXPECT_TRUE(!got);
  EXPECT_EQ(stabAssign->SetContactStabilization(NULL_var), S_OK);
  stabAssign->GetContactStabilization(stab);
  EXPECT_TRUE(!stab);
}

TEST_F(ModelContactTest, BuilderGeneralContactHoldsItsStabilizationAndProperties) {
  ZUMISpecObject_var p = Build().InteractionProperty(cm_, "P", 0.25);
  // The same property is given twice and must yield two assignments, so the builder does not merge
  // duplicates.
  ZUMISpecObject_var stabilized = Build().GeneralContact(step_, "GC-1", {p, p});
  // The last argument turns the stabilization off; left out, as for GC-1, the contact gets one.
  ZUMISpecObject_var bare = Build().GeneralContact(step_, "GC-2", {}, false);
  EXPECT_EQ(RelayStatus(stabilized, step_), KELIFeaRelay::Created);

  KELIMpaContactStabilizationAssignment_var sa;
  KELIMpaContactStabilization_var stab;
  KELIMpaGeneralContact_var(stabilized)->GetContactStabilizationAssignment(sa);
  sa->GetContactStabilization(stab);
  EXPECT_TRUE(stab != NULL_var);
  EXPECT_EQ(ZUMISpecObject_var(stab)->GetType(), "KELFeaContactStabilization");
  // The assignment object is there even for the bare contact; only what it holds is null.
  KELIMpaGeneralContact_var(bare)->GetContactStabilizationAssignment(sa);
  sa->GetContactStabilization(stab);
  EXPECT_TRUE(!stab);

  ZUMListValZUMBaseUnknown_var assignments;
  KELIMpaGeneralContact_var(stabilized)->ListContactPropertyAssignments(assignments);
  EXPECT_EQ(assignments.Size(), 2);
  // Only the general contacts are resources; property and stabilization are features.
  EXPECT_EQ(ResourceNames(Seq(cm_)), (std::vector<std::string>{"GC-1", "GC-2"}));

  // The property's behaviours exist from the start; positive friction switches tangential on.
  unsigned char flag = 9;
  KELIMpaSurfaceBasedContactProperty_var(p)->GetTangentialBehaviorFlag(flag);
  EXPECT_EQ(flag, TRUE);
  KELIMpaTangentialBehavior_var tan;
  KELIMpaSurfaceBasedContactPropertyProtected_var(p)->GetTangentialBehavior(tan);
  double friction = 0.0;
  tan->GetFrictionCoefficient(friction);
  EXPECT_DOUBLE_EQ(friction, 0.25);
  // The builder throws on a bad friction value, while the interface answers with an error code.
  EXPECT_THROW(Build().InteractionProperty(cm_, "Bad", -0.1), std::invalid_argument);
}

TEST_F(ModelContactTest, PropertyBehavioursAndTheirLimits) {
  KELIMpaSurfaceBasedContactPropertyProtected_var prop(
      NewFeature("KELFeaSurfaceToSurfaceInteractionProperty"));
  // A second interface on the same object: what is set through prop has to be seen through reader.
  KELIMpaSurfaceBasedContactProperty_var reader(prop);
  unsigned char flag = 9;
  reader->GetTangentialBehaviorFlag(flag);
  EXPECT_EQ(flag, FALSE);
  reader->GetNormalBehaviorFlag(flag);
  EXPECT_EQ(flag, FALSE);
  EXPECT_EQ(prop->SetNormalBehaviorFlag(TRUE), S_OK);
  reader->GetNormalBehaviorFlag(flag);
  EXPECT_EQ(flag, TRUE);

  KELIMpaTangentialBehavior_var tan;
  KELIMpaNormalBehavior_var norm;
  ASSERT_EQ(prop->GetTangentialBehavior(tan), S_OK);
  ASSERT_EQ(prop->GetNormalBehavior(norm), S_OK);
  ASSERT_TRUE(tan != NULL_var && norm != NULL_var);
  // NaN compares false with everything, so a test for negative values alone would let it through,
  // and infinity as well.
  for (double bad :
       {-0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(tan->SetFrictionCoefficient(bad), E_INVALIDARG) << bad;
  EXPECT_EQ(tan->SetFrictionCoefficient(0.1), S_OK);
  double friction = 0.0;
  tan->GetFrictionCoefficient(friction);
  EXPECT_DOUBLE_EQ(friction, 0.1);

  // Starts from a value other than the expected one, so that Default can only come from the
  // getter.
  KELIMpaNormalBehavior::EnforcementType type = KELIMpaNormalBehavior::Direct;
  norm->GetEnforcementType(type);
  EXPECT_EQ(type, KELIMpaNormalBehavior::Default);
  EXPECT_EQ(norm->SetEnforcementType(KELIMpaNormalBehavior::Penalty), S_OK);
  // A value outside the accepted ones is refused, and the Penalty set before it stays.
  EXPECT_EQ(norm->SetEnforcementType(static_cast<KELIMpaNormalBehavior::EnforcementType>(5)),
            E_INVALIDARG);
  norm->GetEnforcementType(type);
  EXPECT_EQ(type, KELIMpaNormalBehavior::Penalty);
}

TEST_F(ModelContactTest, InteractionLinksFlagsAndProperty) {
  // Top and bottom go to the master side and head to the slave side; both flags are passed as true
  // and read back below.
  ZUMISpecObject_var ia = Build().Interaction(step_, "I", {top_, bottom_}, {head_}, true, true);
  KELIMpaSurfaceBasedContact_var contact(ia);
  unsigned char flag = 0;
  contact->GetBondedFlag(flag);
  EXPECT_EQ(flag, TRUE);
  contact->GetSmallSlidingFlag(flag);
  EXPECT_EQ(flag, TRUE);
  // Cleared through the interface to show that the flag given to the builder is not fixed.
  EXPECT_EQ(contact->SetSmallSlidingFlag(FALSE), S_OK);
  contact->GetSmallSlidingFlag(flag);
  EXPECT_EQ(flag, FALSE);

  ZUMISimLinkAccess_var master, slave;
  contact->GetMasterLinkAccess(master);
  contact->GetSlaveLinkAccess(slave);
  // The ids are taken from the surfaces, so the expected strings do not depend on how the model
  // numbers its objects.
  const std::string T = KELFeaModel::IdOf(top_), B = KELFeaModel::IdOf(bottom_),
                    H = KELFeaModel::IdOf(head_);
  EXPECT_EQ(Linked(master, "MainSupport"),
            (std::vector<std::string>{T + ":MainSupport", B + ":MainSupport"}));
  EXPECT_EQ(Linked(slave, "MainSupport"), (std::vector<std::string>{H + ":MainSupport"}));

  // The linked object is the surface itself, with its part.
  ZUMListValZUMISimObjectInContext_var objects;
  slave->ListLinkedObjects(objects, ZUMUnicodeString("MainSupport"));
  ZUMBaseUnknown_var object;
  objects[1]->GetObject(object);
  KELIFeaSurface_var surface(object);
  ASSERT_TRUE(surface != NULL_var);
  KELIFeaPart_var part;
  surface->GetPart(part);
  EXPECT_TRUE(part == bolt_);
  EXPECT_EQ(part->GetName(), "Bolt");

  // Roles keep apart; the empty role lists every link.
  EXPECT_EQ(slave->AddLinkedObject(ZUMBaseUnknown_var(top_), ZUMUnicodeString("Other"), 0), S_OK);
  // The null object is refused and adds no link, as the two listings after it show.
  EXPECT_EQ(slave->AddLinkedObject(NULL_var, ZUMUnicodeString("MainSupport"), 0), E_INVALIDARG);
  EXPECT_EQ(Linked(slave, "MainSupport"), (std::vector<std::string>{H + ":MainSupport"}));
  EXPECT_EQ(Linked(slave, ""), (std::vector<std::string>{H + ":MainSupport", T + ":Other"}));

  ZUMISpecObject_var prop = Build().InteractionProperty(cm_, "P");
  KELIMpaSurfaceBasedContactProperty_var got;
  // The builder sets no property on an interaction, so it starts with null.
  contact->GetInteractionProperty(got);
  EXPECT_TRUE(!got);
  EXPECT_EQ(contact->SetInteractionProperty(KELIMpaSurfaceBasedContactProperty_var(prop)), S_OK);
  contact->GetInteractionProperty(got);
  EXPECT_TRUE(got == prop);
  // Once the property leaves the model the interaction no longer hands it out.
  EXPECT_EQ(KELIFeaSimulationResourceManager_var(cm_)->RemoveResource(prop, ZUMString("CleanAll")),
            S_OK);
  contact->GetInteractionProperty(got);
  EXPECT_TRUE(!got);
  // The handle prop is still held here, but the object is out of the model, so it cannot be
  // assigned again.
  EXPECT_EQ(contact->SetInteractionProperty(KELIMpaSurfaceBasedContactProperty_var(prop)),
            KELFEA_E_NOTFOUND);

  // A null surface among the supports makes the builder throw.
  EXPECT_THROW(Build().Interaction(step_, "Bad", {KELIFeaSurface_var()}, {}),
               std::invalid_argument);
}

TEST_F(ModelContactTest, ProductPartsSurfacesAndFiniteElementModel) {
  KELIFeaProduct_var product = Model().Product();
  ZUMListValKELIFeaPart_var parts;
  product->ListParts(parts);
  ASSERT_EQ(parts.Size(), 2);
  // Parts and surfaces are listed in creation order, counted from 1: Plate comes before Bolt, and
  // Top before Bottom.
  EXPECT_TRUE(parts[1] == plate_);
  ZUMListValKELIFeaSurface_var surfaces;
  plate_->ListSurfaces(surfaces);
  ASSERT_EQ(surfaces.Size(), 2);
  EXPECT_EQ(surfaces[2]->GetName(), "Bottom");

  // Goes from the product to its occurrence, on to the PLM occurrence and back, and must arrive at
  // the same product.
  KELIFeaPrdOccurrence_var occurrence;
  product->GetPrdOccurrence(occurrence);
  ZUMIPLMNavOccurrence_var plm;
  occurrence->GetPLMOccurrence(plm);
  KELIFeaProduct_var back;
  plm->GetProduct(back);
  EXPECT_TRUE(back == product);

  // One mesh part per part, for cm-sequences made before and after the parts.
  KELIFeaCmSequence_var later = Build().Sequence("Later");
  Build().Part("Nut");
  for (const KELIFeaCmSequence_var& cm : {cm_, later}) {
    KELIFeaFEMModel_var fem;
    cm->GetFEMModel(fem);
    ZUMListValKELIFeaMeshPart_var meshParts;
    fem->ListMeshParts(meshParts);
    std::vector<std::string> names;
    for (int i = 1; i <= meshParts.Size(); ++i)
      names.push_back(meshParts[i]->GetName().str());
    EXPECT_EQ(names, (std::vector<std::string>{"Plate", "Bolt", "Nut"}));
    KELIFeaFEMRepManager_var root;
    fem->GetRootFEMRepManager(root);
    EXPECT_TRUE(root != NULL_var);
    // The root manager has to answer this second interface as well.
    EXPECT_TRUE(ZUMIFmtRepManager_var(root) != NULL_var);
  }
}

TEST_F(ModelContactTest, SurfaceMeshesAreCheckedAndTheScriptIsKept) {
  // The surface itself answers the mesh interface; there is no separate mesh object to look up.
  KELIFeaSurfaceMesh_var mesh(top_);
  ASSERT_TRUE(mesh != NULL_var);
  // Nine coordinates make three vertices, and the three indices 0, 1, 2 make one triangle.
  KELFeaTriangleMesh triangle{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}};
  EXPECT_EQ(mesh->SetMesh(triangle), S_OK);
  KELFeaTriangleMesh got;
  mesh->GetMesh(got);
  EXPECT_EQ(got.TriangleCount(), 1);

  struct Case {
    const char* name;
    KELFeaTriangleMesh mesh;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case breaks one rule: four coordinates leave one over after the first vertex, two indices
  // do not fill a triangle, index 3 lies past the three vertices 0 to 2, an index is negative, or
  // a coordinate is NaN.
  for (const Case& c : {Case{"partial vertex", {{0, 0, 0, 1}, {}}},
                        Case{"partial triangle", {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1}}},
                        Case{"index out of range", {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3}}},
                        Case{"negative index", {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, -1, 2}}},
                        Case{"not finite", {{0, 0, nan, 1, 0, 0, 0, 1, 0}, {0, 1, 2}}}}) {
    EXPECT_EQ(mesh->SetMesh(c.mesh), E_INVALIDARG) << c.name;
  }
  mesh->GetMesh(got);
  EXPECT_EQ(got.TriangleCount(), 1);  // unchanged

  KELIFeaCandidateScript_var script(Model().Product());
  ASSERT_TRUE(script != NULL_var);
  // Starts as true, the opposite of what is expected, so the false below has to be written by the
  // getter.
  bool scripted = true;
  std::vector<KELFeaScriptedCandidate> candidates;
  script->GetCandidateScript(scripted, candidates);
  EXPECT_FALSE(scripted);
  KELFeaScriptedCandidate pair;
  // The first candidate pairs a real surface with a support of kind NullPath that carries no
  // object. The second has its null flag set and no supports. Both must come back in this order.
  pair.master.push_back({KELFeaScriptedSupport::Kind::Object, ZUMBaseUnknown_var(top_)});
  pair.slave.push_back({KELFeaScriptedSupport::Kind::NullPath, NULL_var});
  EXPECT_EQ(script->SetCandidateScript({pair, KELFeaScriptedCandidate{true, {}, {}}}), S_OK);
  script->GetCandidateScript(scripted, candidates);
  EXPECT_TRUE(scripted);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_TRUE(candidates[0].master[0].object == top_);
  EXPECT_TRUE(candidates[1].null);
  // Clearing is more than setting an empty list: the script also reports itself as not scripted.
  // The vector still holds the two candidates from the last read, so the getter has to empty it.
  EXPECT_EQ(script->ClearCandidateScript(), S_OK);
  script->GetCandidateScript(scripted, candidates);
  EXPECT_FALSE(scripted);
  EXPECT_TRUE(candidates.empty());
}
}  // namespace
