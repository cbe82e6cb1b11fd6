/*
 * Checks how a general contact is created in a step and how the property of an earlier one is kept
 * for reuse. Storing takes the first assigned property off its contact and gives it a fixed name.
 * A later creation finds it by that name in the cm-sequence and assigns it; otherwise it makes a
 * new property with friction 0.1. The fault tests stop these steps at one call after another and
 * compare the status, the report and what is left in the model.
 */
#include <gtest/gtest.h>

#include "KELFeaHostWrappers.h"
#include "KELFeaModelFixture.h"

namespace {
using S = KELFeaSequenceStepServices;
// The injected code and the one the mapper turns it into differ, so a result shows whether it went
// through the mapper.
const HRESULT kCode = static_cast<HRESULT>(0x80040999u);
const HRESULT kMapped = static_cast<HRESULT>(0x80040909u);
const char* kCreate = "KELFeaSequenceStepServices::CreateGeneralContact";

class GeneralContactTest : public KELFeaTwoStepTest {
 public:
  void SetUp() override {
    KELFeaTwoStepTest::SetUp();
    MakeTwoSteps();
  }
  // The general contacts of the cm-sequence, in creation order.
  std::vector<ZUMISpecObject_var> GeneralContacts() {
    ZUMListValZUMBaseUnknown_var all;
    cm_->ListObjectsByInterface(IID_KELIMpaGeneralContact, all);
    // These lists count from 1, so the loop includes Size().
    std::vector<ZUMISpecObject_var> out;
    for (int i = 1; i <= all.Size(); ++i)
      out.push_back(ZUMISpecObject_var(all[i]));
    return out;
  }
  static std::vector<KELIMpaSurfaceBasedContactProperty_var> AssignedProperties(
      const ZUMISpecObject_var& gc) {
    ZUMListValZUMBaseUnknown_var assignments;
    KELIMpaGeneralContact_var(gc)->ListContactPropertyAssignments(assignments);
    std::vector<KELIMpaSurfaceBasedContactProperty_var> out;
    for (int i = 1; i <= assignments.Size(); ++i) {
      // Declared inside the loop so that it starts out null each time. An assignment without a
      // property then adds a null entry, which is why a caller checks both the count and the
      // entry.
      KELIMpaSurfaceBasedContactProperty_var p;
      KELIMpaContactPropertyAssignment_var(assignments[i])->GetContactProperty(p);
      out.push_back(p);
    }
    return out;
  }
  // Counts the contact properties of the whole cm-sequence, assigned or not, so that a test can
  // tell reuse from a new property.
  int PropertyCount() {
    ZUMListValZUMBaseUnknown_var all;
    cm_->ListObjectsByInterface(IID_KELIMpaSurfaceBasedContactProperty, all);
    return all.Size();
  }
};

TEST_F(GeneralContactTest, NewGeneralContactWithoutStoredPropertyGetsAFrictionProperty) {
  ASSERT_EQ(S::CreateGeneralContact(seq_, step_), S_OK);
  std::vector<ZUMISpecObject_var> contacts = GeneralContacts();
  ASSERT_EQ(contacts.size(), 1u);
  const ZUMISpecObject_var& gc = contacts[0];
  EXPECT_EQ(gc->GetName(), "");
  EXPECT_EQ(RelayStatus(gc, step_), KELIFeaRelay::Created);

  std::vector<KELIMpaSurfaceBasedContactProperty_var> props = AssignedProperties(gc);
  ASSERT_EQ(props.size(), 1u);
  ASSERT_TRUE(props[0] != NULL_var);
  EXPECT_EQ(ZUMISpecObject_var(props[0])->GetName(), "");
  // Starts as FALSE, so a read that writes nothing cannot pass for a set flag.
  unsigned char tangential = FALSE;
  props[0]->GetTangentialBehaviorFlag(tangential);
  EXPECT_EQ(tangential, TRUE);
  KELIMpaTangentialBehavior_var tan;
  KELIMpaSurfaceBasedContactPropertyProtected_var(props[0])->GetTangentialBehavior(tan);
  double friction = 0.0;
  tan->GetFrictionCoefficient(friction);
  EXPECT_DOUBLE_EQ(friction, 0.1);

  KELIMpaContactStabilizationAssignment_var stabAssign;
  KELIMpaGeneralContact_var(gc)->GetContactStabilizationAssignment(stabAssign);
  // Creation also makes a stabilization object and hangs it on the contact's stabilization
  // assignment; both links are followed here.
  KELIMpaContactStabilization_var stab;
  stabAssign->GetContactStabilization(stab);
  EXPECT_TRUE(stab != NULL_var);
  ExpectNoReports();
}

TEST_F(GeneralContactTest, StoredPropertyRoundTrip) {
  ZUMISpecObject_var prop = Build().InteractionProperty(cm_, "Friction-0.3", 0.3);
  ZUMISpecObject_var gc = Build().GeneralContact(step_, "GC-1", {prop});
  // Storing moves the property rather than copying it: the same object gets the fixed name and
  // loses its assignment, but stays in the cm-sequence.
  ASSERT_EQ(Peer::StoreGeneralContactProperty(gc), S_OK);
  EXPECT_EQ(prop->GetName(), "StoredGeneralContactProperty");
  EXPECT_TRUE(AssignedProperties(gc).empty());

  ZUMISpecObject_var found;
  EXPECT_EQ(Peer::GetStoredGeneralContactProperty(seq_, found), S_OK);
  EXPECT_TRUE(found == prop);

  const int before = PropertyCount();
  // Uses the other step, because the stored property belongs to the cm-sequence and not to the
  // step it came from.
  ASSERT_EQ(S::CreateGeneralContact(seq_, preload_), S_OK);
  EXPECT_EQ(PropertyCount(), before);  // no new property
  std::vector<ZUMISpecObject_var> contacts = GeneralContacts();
  ASSERT_EQ(contacts.size(), 2u);
  std::vector<KELIMpaSurfaceBasedContactProperty_var> props = AssignedProperties(contacts[1]);
  ASSERT_EQ(props.size(), 1u);
  // The very same object is assigned, and it keeps the fixed name, so another creation can find it
  // again.
  EXPECT_TRUE(props[0] == prop);
  EXPECT_EQ(prop->GetName(), "StoredGeneralContactProperty");
  ExpectNoReports();
}

TEST_F(GeneralContactTest, OnlyTheFirstOfSeveralAssignmentsIsStored) {
  ZUMISpecObject_var p1 = Build().InteractionProperty(cm_, "P1");
  ZUMISpecObject_var p2 = Build().InteractionProperty(cm_, "P2");
  ZUMISpecObject_var gc = Build().GeneralContact(step_, "GC-1", {p1, p2});
  ASSERT_EQ(Peer::StoreGeneralContactProperty(gc), S_OK);
  EXPECT_EQ(p1->GetName(), "StoredGeneralContactProperty");
  EXPECT_EQ(p2->GetName(), "P2");
  // The second assignment is untouched: P2 keeps both its name and its place on the contact.
  std::vector<KELIMpaSurfaceBasedContactProperty_var> left = AssignedProperties(gc);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0] == p2);
}

TEST_F(GeneralContactTest, FirstOfTwoStoredPropertiesWinsAndForeignObjectsAreNeverFound) {
  // A feature of that name that is no interaction property is never found.
  Build().Feature(cm_, "KELFeaStoppingCriterion", "StoredGeneralContactProperty");
  ZUMISpecObject_var found;
  // The name alone is not enough, since the lookup goes through interaction properties only.
  EXPECT_EQ(Peer::GetStoredGeneralContactProperty(seq_, found), E_FAIL);
  EXPECT_TRUE(!found);

  ZUMISpecObject_var first = Build().InteractionProperty(cm_, "StoredGeneralContactProperty");
  Build().InteractionProperty(cm_, "StoredGeneralContactProperty");
  EXPECT_EQ(Peer::GetStoredGeneralContactProperty(seq_, found), S_OK);
  // With two properties of the same name, the one created first is returned.
  EXPECT_TRUE(found == first);
  ExpectNoReports();
}

// The lookup passes over an entry that answers no ZUMISpecObject; when it finds nothing, or
// has no cm-sequence to look in, the caller's output stays as it was.
TEST_F(GeneralContactTest, StoredPropertyLookupPassesOverForeignEntriesAndKeepsTheOutput) {
  ZUMISpecObject_var hidden = Build().InteractionProperty(cm_, "StoredGeneralContactProperty");
  ZUMISpecObject_var second = Build().InteractionProperty(cm_, "StoredGeneralContactProperty");
  Faults().Hide(IID_ZUMISpecObject, hidden);
  ZUMISpecObject_var found;
  EXPECT_EQ(Peer::GetStoredGeneralContactProperty(seq_, found), S_OK);
  EXPECT_TRUE(found == second);
  // Now both candidates are hidden, so the search runs to its end without a match.
  Faults().Hide(IID_ZUMISpecObject, second);
  ZUMISpecObject_var preset = Build().InteractionProperty(cm_, "Other");
  // A non-null start value shows that a failed lookup does not clear the caller's handle.
  found = preset;
  EXPECT_EQ(Peer::GetStoredGeneralContactProperty(seq_, found), E_FAIL);
  EXPECT_TRUE(found == preset);
  Faults().Clear();
  // Checked before the next fault, because finding nothing is silent while a missing cm-sequence
  // is reported.
  ExpectNoReports();

  Faults().NullOutput("ListSequences", -1);
  EXPECT_EQ(Peer::GetStoredGeneralContactProperty(seq_, found), E_FAIL);
  EXPECT_TRUE(found == preset);
  Faults().Clear();
  ExpectReportsFrom(kKELFeaServicesSource,
                    {"KELFeaSequenceStepServices::GetStoredGeneralContactProperty|spCmSequence"});
}

TEST_F(GeneralContactTest, StoreFailures) {
  ZUMISpecObject_var none;
  EXPECT_EQ(Peer::StoreGeneralContactProperty(none), E_INVALIDARG);
  ZUMISpecObject_var criterion = Build().Resource(step_, "KELFeaStoppingCriterion", "SC");
  EXPECT_EQ(Peer::StoreGeneralContactProperty(criterion), E_FAIL);

  // Without any assignment: E_FAIL, nothing reported, nothing renamed.
  ZUMISpecObject_var bare = Build().GeneralContact(step_, "GC-bare");
  EXPECT_EQ(Peer::StoreGeneralContactProperty(bare), E_FAIL);

  ZUMISpecObject_var prop = Build().InteractionProperty(cm_, "P");
  ZUMISpecObject_var gc = Build().GeneralContact(step_, "GC-1", {prop});
  ZUMListValZUMBaseUnknown_var assignments;
  KELIMpaGeneralContact_var(gc)->ListContactPropertyAssignments(assignments);
  // From here on the faults move one step further along each time: the assignment, then its
  // property, then the property's ZUMISpecObject interface.
  Faults().Hide(IID_KELIMpaContactPropertyAssignment, assignments[1]);
  EXPECT_EQ(Peer::StoreGeneralContactProperty(gc), E_FAIL);
  Faults().Clear();
  Faults().NullOutput("GetContactProperty");
  EXPECT_EQ(Peer::StoreGeneralContactProperty(gc), E_FAIL);
  Faults().Hide(IID_ZUMISpecObject, prop);
  EXPECT_EQ(Peer::StoreGeneralContactProperty(gc), E_FAIL);
  Faults().Clear();
  // After all these failures the property still has its name and its assignment, so nothing is
  // changed before the last check has passed.
  EXPECT_EQ(prop->GetName(), "P");
  EXPECT_EQ(AssignedProperties(gc).size(), 1u);
  const std::string f = "KELFeaSequenceStepServices::StoreGeneralContactProperty|";
  // Six calls give four reports. The null contact and the contact without assignments fail
  // silently.
  ExpectReports(
      {f + "spGC", f + "spCPA", f + "spSurfaceBasedContactProperty", f + "spPropertyObject"});
}

TEST_F(GeneralContactTest, NullArgumentsCreateNothing) {
  ZUMISimSequence_var noSeq;
  ZUMISimScenario_var noScenario;
  // Null arguments are refused with E_INVALIDARG before anything is created, and without a report.
  EXPECT_EQ(S::CreateGeneralContact(noSeq, step_), E_INVALIDARG);
  EXPECT_EQ(S::CreateGeneralContact(seq_, noScenario), E_INVALIDARG);
  ZUMISpecObject_var found;
  EXPECT_EQ(Peer::GetStoredGeneralContactProperty(noSeq, found), E_INVALIDARG);
  EXPECT_TRUE(GeneralContacts().empty());
  ExpectNoReports();
}

// Each way CreateGeneralContact can fail, with its report and its result.
TEST_F(GeneralContactTest, CreateFailuresInOrder) {
  // A failed call is reported with its raw code but returned as the mapped one; the table below
  // expects kCode in the text and kMapped as the result.
  KELFeaErrorManager::SetCallCodeMapper([](HRESULT c) { return c == kCode ? kMapped : c; });
  struct Case {
    const char* name;
    std::function<void(GeneralContactTest&)> inject;
    std::string report;
    HRESULT result;
  };
  const std::string code = "|" + KELFeaHex(kCode);
  // The cases follow the order in which creation works. The three CreateFeature faults differ only
  // in their last argument (none, 1, 2) and hit the general contact, the stabilization and the
  // property in turn. No property is stored in this model, so each run that gets that far has to
  // make a new one.
  std::vector<Case> cases = {
      {"no cm-sequence", [](GeneralContactTest& t) { t.Faults().NullOutput("ListSequences", -1); },
       "spCmSequence", E_FAIL},
      {"no general contact",
       [](GeneralContactTest& t) { t.Faults().NullOutput("CreateFeature", 1); }, "spGeneralContact",
       E_FAIL},
      {"not a resource",
       [](GeneralContactTest& t) { t.Faults().Hide(IID_KELIFeaSimulationResource); },
       "spSimResource", E_FAIL},
      {"scenario lacks KELIFeaSimScenario",
       [](GeneralContactTest& t) { t.Faults().Hide(IID_KELIFeaSimScenario); }, "spFeaSimScenario",
       E_FAIL},
      {"no general contact interface",
       [](GeneralContactTest& t) { t.Faults().Hide(IID_KELIMpaGeneralContact); }, "spGC", E_FAIL},
      {"assignment creation fails",
       [](GeneralContactTest& t) { t.Faults().Fail("CreateContactPropertyAssignment", kCode); },
       "spGC->CreateContactPropertyAssignment(spContactPropertyAssign)" + code, kMapped},
      {"no assignment",
       [](GeneralContactTest& t) { t.Faults().NullOutput("CreateContactPropertyAssignment"); },
       "spContactPropertyAssign", E_FAIL},
      {"no stabilization",
       [](GeneralContactTest& t) { t.Faults().NullOutput("CreateFeature", 1, 1); },
       "spGeneralContactStabilization", E_FAIL},
      {"stabilization lacks interface",
       [](GeneralContactTest& t) { t.Faults().Hide(IID_KELIMpaContactStabilization); },
       "spStabilization", E_FAIL},
      {"no property", [](GeneralContactTest& t) { t.Faults().NullOutput("CreateFeature", 1, 2); },
       "spGeneralContactInteractionProperty", E_FAIL},
      {"property lacks protected interface",
       [](GeneralContactTest& t) {
         t.Faults().Hide(IID_KELIMpaSurfaceBasedContactPropertyProtected);
       },
       "spProp", E_FAIL},
      {"tangential flag fails",
       [](GeneralContactTest& t) { t.Faults().Fail("SetTangentialBehaviorFlag", kCode); },
       "spProp->SetTangentialBehaviorFlag( TRUE )" + code, kMapped},
      {"tangential behaviour fails",
       [](GeneralContactTest& t) { t.Faults().Fail("GetTangentialBehavior", kCode); },
       "spProp->GetTangentialBehavior( spTan )" + code, kMapped},
      {"friction fails",
       [](GeneralContactTest& t) { t.Faults().Fail("SetFrictionCoefficient", kCode); },
       "spTan->SetFrictionCoefficient( dfriction )" + code, kMapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject(*this);
    EXPECT_EQ(S::CreateGeneralContact(seq_, step_), c.result);
    // Must come before the next round, or a hidden interface would stop the next case too early
    // and bring up the wrong report.
    Faults().Clear();
    ExpectReportsFrom(kKELFeaServicesSource, {std::string(kCreate) + "|" + c.report});
  }
}

TEST_F(GeneralContactTest, FailedPropertyAssignmentIsReturnedUnreported) {
  Faults().Fail("SetContactProperty", kCode);
  // Unlike the failing calls in the table above, this one hands its code straight back and leaves
  // no report.
  EXPECT_EQ(S::CreateGeneralContact(seq_, step_), kCode);
  ExpectNoReports();
}

TEST_F(GeneralContactTest, MissingStabilizationAssignmentRaises) {
  Faults().NullOutput("GetContactStabilizationAssignment");
  // A null stabilization assignment is used without a test, so the caller gets an exception here
  // and not an HRESULT.
  EXPECT_THROW(S::CreateGeneralContact(seq_, step_), ZUMNullVarError);
  ExpectNoReports();
}
// The new general contact is added to the scenario it is given with the flag set; a scenario of
// another host sees that flag.
TEST_F(GeneralContactTest, GeneralContactIsAddedWithTheFlagSet) {
  KELFeaHostLog log;
  // Wraps step_ in a scenario of another class that logs the calls it gets, which makes the flag
  // passed to AddResource visible.
  ZUMISimScenario_var host = ZUMCreate<ZUMISimScenario, KELFeaHostScenario>(step_, &log);
  ASSERT_EQ(S::CreateGeneralContact(seq_, host), S_OK);
  EXPECT_EQ(log, KELFeaHostLog{"AddResource 1"});
  std::vector<ZUMISpecObject_var> contacts = GeneralContacts();
  ASSERT_EQ(contacts.size(), 1u);
  // The contact still ends up as created in step_, so the wrapper passes the call on.
  EXPECT_EQ(RelayStatus(contacts[0], step_), KELIFeaRelay::Created);
  ExpectNoReports();
}
}  // namespace
