// The clearance in the model's length unit: the engine takes it in metres and converts it, so that
// the library's 0.001 is a millimetre whatever unit the model is in, for both of its searches.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KELFeaContactManager.h"
#include "KELFeaGeneralContactToTempSurfaceContactAgent.h"
#include "KELFeaModelFixture.h"
#include "KELFeaModelSearch.h"

namespace {
using S = KELFeaSequenceStepServices;

const HRESULT kCode = static_cast<HRESULT>(0x80040dddu);

// A square of iSize in the plane z, counter-clockwise seen from above when it faces up.
KELFeaTriangleMesh Square(double iSize, double iZ, bool iFacesUp) {
  KELFeaTriangleMesh mesh;
  mesh.vertices = {0, 0, iZ, iSize, 0, iZ, iSize, iSize, iZ, 0, iSize, iZ};
  mesh.triangles =
      iFacesUp ? std::vector<int32_t>{0, 1, 2, 0, 2, 3} : std::vector<int32_t>{0, 2, 1, 0, 3, 2};
  return mesh;
}

class ContactSearchUnitTest : public KELFeaTwoStepTest {
 public:
  void SetUp() override {
    KELFeaTwoStepTest::SetUp();
    MakeTwoSteps("Mechanical");
  }
  void TearDown() override {
    lowerTop_ = upperBottom_ = NULL_var;
    KELFeaTwoStepTest::TearDown();
  }

  // Two plates of iSize, the upper one iGap above the lower one, in the unit iUnit ("" for none
  // stated).
  void Plates(const std::string& iUnit, double iSize, double iGap) {
    if (!iUnit.empty())
      Build().LengthUnit(iUnit);
    lowerTop_ = Build().Surface(Build().Part("Lower"), "Top");
    upperBottom_ = Build().Surface(Build().Part("Upper"), "Bottom");
    KELIFeaSurfaceMesh_var(lowerTop_)->SetMesh(Square(iSize, 0.0, true));
    KELIFeaSurfaceMesh_var(upperBottom_)->SetMesh(Square(iSize, iGap, false));
    Model().ClearJournal();
  }

  // The engine with the library's sixteen arguments, iClearance in metres.
  struct Run {
    std::unique_ptr<KELFeaContactManager, void (*)(KELFeaContactManager*)> engine{
        new KELFeaContactManager, [](KELFeaContactManager* e) { e->Release(); }};
    ZUMFmtListOfPath searched{0};
    HRESULT code = S_OK;
  };
  void Search(Run& oRun, double iClearance = 0.001) {
    KELIFeaPrdOccurrence_var occurrence;
    Model().Product()->GetPrdOccurrence(occurrence);
    ZUMIPLMNavOccurrence_var plm;
    occurrence->GetPLMOccurrence(plm);
    ZUMListValKELIFeaPrdOccurrence_var occurrences;
    ZUMListValKELIFeaMeshPart_var meshParts;
    ZUMListPtrZUMIPLMNavOccurrence noOccurrences(0);
    oRun.code = oRun.engine->SearchContacts(plm, NULL_var, iClearance, 1, occurrences, meshParts,
                                            meshParts, noOccurrences, oRun.searched, 1, nullptr,
                                            nullptr, nullptr, nullptr, 0, 2.2);
  }

  // The surface-to-surface interactions of the sequence, each as "master | slave".
  std::vector<std::string> Interactions() const {
    ZUMListValZUMISpecObject_var list;
    KELIFeaSimulationResourceManager_var(seq_)->ListResourcesByType(
        ZUMString("KELFeaSurfaceToSurfaceInteraction"), list);
    std::vector<std::string> sides;
    for (int i = 1; i <= list.Size(); ++i) {
      KELIMpaSurfaceBasedContact_var contact(list[i]);
      ZUMISimLinkAccess_var master, slave;
      contact->GetMasterLinkAccess(master);
      contact->GetSlaveLinkAccess(slave);
      sides.push_back(Linked(master) + " | " + Linked(slave));
    }
    return sides;
  }
  static std::string Linked(const ZUMISimLinkAccess_var& iAccess) {
    ZUMListValZUMISimObjectInContext_var linked;
    iAccess->ListLinkedObjects(linked, ZUMUnicodeString("MainSupport"));
    std::string names;
    for (int i = 1; i <= linked.Size(); ++i) {
      ZUMBaseUnknown_var object;
      linked[i]->GetObject(object);
      names += (names.empty() ? "" : ", ") + KELIFeaSurface_var(object)->GetName().str();
    }
    return names;
  }

  KELIFeaSurface_var lowerTop_, upperBottom_;
};

struct UnitCase {
  const char* name;
  const char* unit;
  double size;
  double gap;  // in the model's unit
  bool found;
};

void PrintTo(const UnitCase& iCase, std::ostream* oStream) {
  *oStream << iCase.name;
}

class ClearanceUnitTest : public ContactSearchUnitTest,
                          public ::testing::WithParamInterface<UnitCase> {};

// A 0.5 mm fit counts in every unit, a gap of more than 1 mm in none, and a model that states no
// unit is in metres, whatever its numbers were meant as.
TEST_P(ClearanceUnitTest, TheClearanceIsAMillimetreInEveryUnit) {
  const UnitCase& c = GetParam();
  Plates(c.unit, c.size, c.gap);
  Run run;
  Search(run);
  EXPECT_EQ(run.code, S_OK);
  EXPECT_EQ(run.searched.Size(), 2);
  ASSERT_EQ(run.engine->GetNumberOfContacts(), c.found ? 1 : 0);
  if (c.found) {
    // What the search measures stays in the model's unit.
    EXPECT_NEAR(run.engine->GetInteraction(1)->gap, c.gap, 1e-9 * c.size);
    EXPECT_NEAR(run.engine->GetInteraction(1)->area, c.size * c.size, 1e-9 * c.size * c.size);
  }
  // Reading the unit changes nothing.
  EXPECT_TRUE(Model().Journal().empty());
  ExpectNoReports();
}

INSTANTIATE_TEST_SUITE_P(
    Units, ClearanceUnitTest,
    ::testing::Values(UnitCase{"MmHalfAMillimetreApart", "mm", 10, 0.5, true},
                      UnitCase{"MHalfAMillimetreApart", "m", 0.01, 0.0005, true},
                      UnitCase{"MmTwoMillimetresApart", "mm", 10, 2, false},
                      UnitCase{"NoneStatedHalfAMillimetreApart", "", 0.01, 0.0005, true},
                      UnitCase{"NoneStatedNumbersMeantAsMm", "", 10, 0.5, false},
                      UnitCase{"InchesAThirdOfAMillimetreApart", "in", 1, 0.013, true},
                      UnitCase{"InchesOneAndAQuarterMillimetresApart", "in", 1, 0.05, false},
                      UnitCase{"UmHalfAMillimetreApart", "um", 10000, 500, true},
                      UnitCase{"CmOneAndAHalfMillimetresApart", "cm", 1, 0.15, false}),
    [](const ::testing::TestParamInfo<UnitCase>& iInfo) { return std::string(iInfo.param.name); });

// A unit that cannot be read ends the search with its code and nothing found; a product that
// does not answer for its unit, or answers none, is in metres; a scripted search reads no unit;
// a clearance that no double holds once converted is refused.
TEST_F(ContactSearchUnitTest, WhatTheUnitsReadingMayAnswer) {
  Plates("mm", 10, 0.5);
  {
    Faults().Fail("GetLengthUnit", kCode);
    Run run;
    Search(run);
    EXPECT_EQ(run.code, kCode);
    EXPECT_EQ(run.engine->GetNumberOfContacts(), 0);
    EXPECT_EQ(run.searched.Size(), 0);
  }
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden ? "hidden" : "no output");
    Faults().Clear();
    if (hidden)
      Faults().Hide(IID_KELIFeaLengthUnit, Model().Product());
    else
      Faults().NullOutput("GetLengthUnit");
    Run run;
    Search(run);
    EXPECT_EQ(run.code, S_OK);
    EXPECT_EQ(run.engine->GetNumberOfContacts(), 0);  // 0.001 mm: 0.5 mm is too far
  }
  Faults().Clear();
  {
    Run run;
    Search(run, 1e300);
    EXPECT_EQ(run.code, S_OK);  // 1e303 mm is a number still
    // Against such a clearance the plates' common area is negligible (a square of half of it).
    EXPECT_EQ(run.engine->GetNumberOfContacts(), 0);
  }
  {
    Build().LengthUnit("um");
    Run run;
    Search(run, 1e305);
    EXPECT_EQ(run.code, E_INVALIDARG);
    EXPECT_EQ(run.engine->GetNumberOfContacts(), 0);
  }
  Faults().ClearObservations();
  KELFeaScriptedCandidate candidate;
  candidate.master.push_back({KELFeaScriptedSupport::Kind::Object, lowerTop_});
  candidate.slave.push_back({KELFeaScriptedSupport::Kind::Object, upperBottom_});
  KELIFeaCandidateScript_var(Model().Product())->SetCandidateScript({candidate});
  Faults().Fail("GetLengthUnit", kCode, -1);
  {
    Run run;
    Search(run);
    EXPECT_EQ(run.code, S_OK);
    EXPECT_EQ(run.engine->GetNumberOfContacts(), 1);
  }
  EXPECT_EQ(Faults().Calls("GetLengthUnit"), 0);
  ExpectNoReports();
}

// Both searches of the library go through the engine and so through its conversion: the LCP
// detection and the temporary agent find the 0.5 mm fit of a model in millimetres.
TEST_F(ContactSearchUnitTest, TheDetectionFindsTheFitInMillimetres) {
  Plates("mm", 10, 0.5);
  EXPECT_EQ(S::DetectAndCreateLCPContacts(seq_, preload_), S_OK);
  EXPECT_EQ(Interactions(), std::vector<std::string>{"Top | Bottom"});
  ExpectNoReports();
}

TEST_F(ContactSearchUnitTest, TheAgentFindsTheFitInMillimetres) {
  Plates("mm", 10, 0.5);
  // What the agent needs besides: a general contact, and an existing contact to compare with.
  Build().GeneralContact(step_, "GC");
  KELIFeaSurface_var a = Build().Surface(Build().Part("A"), "A");
  KELIFeaSurface_var b = Build().Surface(Build().Part("B"), "B");
  Build().Interaction(step_, "Existing", {a}, {b});
  {
    KELFeaGeneralContactToTempSurfaceContactAgent agent(seq_);
    EXPECT_EQ(Interactions(), (std::vector<std::string>{"A | B", "Top | Bottom"}));
  }
  EXPECT_EQ(Interactions(), std::vector<std::string>{"A | B"});
  ExpectNoReports();
}
}  // namespace
