// What the deck writer cannot write is refused, naming the object, and nothing is returned.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "DeckTestSupport.h"

namespace {
using Kind = KELFeaLoadData::Kind;

// Holds a model that can be written as it stands, so that a refusal comes from what a test changes
// afterwards. The members are public because the lambdas in the case table reach them through a
// DeckRefusalTest& from inside a derived test class, where protected access would not compile.
class DeckRefusalTest : public KELFeaDeckTest {
 public:
  // A block clamped at x- in a step "Load": what each case then spoils.
  void Base() {
    // The handles are overwritten on each call, so a case works on the objects built last. Loops
    // call Reset() first, to keep one case's damage out of the next.
    Build().LengthUnit("mm");
    step_ = Step("Load");
    block_ = Box("Block", {{0, 0, 0}, {10, 10, 10}, {1, 1, 1}, 4});
    clamp_ = Load(step_, "Clamp", On(Kind::Fixed, {SurfaceOf(block_, "x-")}));
  }
  void TearDown() override {
    // Released here because as members they would otherwise live until the fixture is destroyed,
    // which is after the base TearDown has run.
    step_ = NULL_var;
    block_ = NULL_var;
    clamp_ = NULL_var;
    KELFeaDeckTest::TearDown();
  }
  // Answers a reference into the model's own table, so a change made through it is what the writer
  // sees. A feature without load data makes at() throw instead of adding an empty entry.
  KELFeaLoadData& DataOf(const ZUMISpecObject_var& iFeature) {
    return Model().Analysis().loads.at(KELFeaModel::IdOf(ZUMBaseUnknown_var(iFeature)));
  }
  std::string Id(const ZUMBaseUnknown_var& iObject) { return KELFeaModel::IdOf(iObject); }

  ZUMISimScenario_var step_;
  KELIFeaPart_var block_;
  ZUMISpecObject_var clamp_;
};

// Runs a table of single faults: each case rebuilds the sound model, spoils one thing and expects
// the writer to throw with exactly the object and reason listed.
TEST_F(DeckRefusalTest, EachRefusalNamesTheObjectAndWhy) {
  struct Case {
    const char* object;
    const char* reason;
    // Called after Base() and just before the deck is written, with the fixture whose model it
    // changes. It may be empty when the fault lies in the options.
    std::function<void(DeckRefusalTest&)> spoil;
    KELFeaDeckOptions options = {};
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Where a limit is itself excluded, the case uses the limit: a Young's modulus of 0.0 and a
  // Poisson's ratio of 0.5 are both refused.
  const std::vector<Case> cases = {
      {"length unit \"cm\"",
       "no consistent unit system for the solver (a model in \"m\" is in m-N-Pa-kg, one in "
       "\"mm\" in mm-N-MPa-tonne)",
       [](DeckRefusalTest& t) { t.Build().LengthUnit("cm"); }},
      {"part \"Block\"", "no material",
       [](DeckRefusalTest& t) { t.Model().Analysis().partMaterial.clear(); }},
      {"part \"Block\"", "no volume mesh",
       [](DeckRefusalTest& t) { t.Model().Analysis().solids.clear(); }},
      {"part \"Block\"", "its volume mesh is malformed",
       [](DeckRefusalTest& t) {
         // The mesh is copied, spoiled and stored again under the same id, so another holder of
         // the first mesh does not see the change.
         auto mesh = std::make_shared<KELFeaSolidMesh>(
             *t.Model().Analysis().solids.at(t.Id(ZUMBaseUnknown_var(t.block_))));
         // The block is a single cell with 8 corner nodes, so node index 1000 points far outside
         // the node table.
         mesh->elements[0] = 1000;
         t.Model().Analysis().solids[t.Id(ZUMBaseUnknown_var(t.block_))] = mesh;
       }},
      {"part \"Block\"", "element 2 of its volume mesh has no positive volume",
       [](DeckRefusalTest& t) {
         auto mesh = std::make_shared<KELFeaSolidMesh>(
             *t.Model().Analysis().solids.at(t.Id(ZUMBaseUnknown_var(t.block_))));
         // With four nodes per element, entries 4 to 7 belong to the second tetrahedron. Swapping
         // two of its corners keeps the indices valid but turns the sign of its volume; the
         // message counts from 1, hence "element 2".
         std::swap(mesh->elements[5], mesh->elements[6]);
         t.Model().Analysis().solids[t.Id(ZUMBaseUnknown_var(t.block_))] = mesh;
       }},
      {"part \"Block\"", "its material \"Brass\" is not among the model's materials",
       [](DeckRefusalTest& t) {
         t.Model().Analysis().partMaterial[t.Id(ZUMBaseUnknown_var(t.block_))] = "Brass";
       }},
      {"part \"Lid\"", "no volume mesh", [](DeckRefusalTest& t) { t.Build().Part("Lid"); }},
      {"material \"Steel\"", "Young's modulus must be a positive number",
       [](DeckRefusalTest& t) { t.Model().Analysis().materials[0].young = 0.0; }},
      {"material \"Steel\"", "Poisson's ratio must lie between -1 and 0.5",
       [](DeckRefusalTest& t) { t.Model().Analysis().materials[0].poisson = 0.5; }},
      {"material \"Steel\"", "the density must be a number of 0 or more",
       [](DeckRefusalTest& t) { t.Model().Analysis().materials[0].density = -1.0; }},
      {"load \"Clamp\"", "no region (it acts on no surface)",
       [](DeckRefusalTest& t) { t.DataOf(t.clamp_).surfaces.clear(); }},
      {"load \"Clamp\"", "no region (the model holds no data for it)",
       [](DeckRefusalTest& t) { t.Model().Analysis().loads.clear(); }},
      {"load \"Clamp\"", "no region (one of its surfaces is missing)",
       [](DeckRefusalTest& t) { t.DataOf(t.clamp_).surfaces.push_back(NULL_var); }},
      {"surface \"Block/Side\"", "no element faces in its part's volume mesh",
       [](DeckRefusalTest& t) {
         // This surface is added to the part by name alone, and the volume mesh has no side called
         // "Side" to supply its faces.
         t.DataOf(t.clamp_).surfaces = {t.Build().Surface(t.block_, "Side")};
       }},
      {"surface \"Block/x+\"", "no element faces in its part's volume mesh",
       [](DeckRefusalTest& t) {
         auto mesh = std::make_shared<KELFeaSolidMesh>(
             *t.Model().Analysis().solids.at(t.Id(ZUMBaseUnknown_var(t.block_))));
         // Entry 1 is the x+ side. The surface keeps its place in the mesh but loses its faces,
         // and the clamp is moved onto it below so that the writer has to look for them.
         mesh->surfaces[1].faces.clear();
         t.Model().Analysis().solids[t.Id(ZUMBaseUnknown_var(t.block_))] = mesh;
         t.DataOf(t.clamp_).surfaces = {t.SurfaceOf(t.block_, "x+")};
       }},
      {"load \"Clamp\"",
       "its data are those of a KELFeaDistributedForce, not of a KELFeaClampBoundaryCondition",
       [](DeckRefusalTest& t) { t.DataOf(t.clamp_).kind = Kind::Force; }},
      {"load \"Move\"", "it prescribes no component of the displacement",
       [](DeckRefusalTest& t) {
         t.Load(t.step_, "Move", On(Kind::Displacement, {t.SurfaceOf(t.block_, "x+")}));
       }},
      {"load \"Move\"", "its displacement is not a finite number",
       [nan](DeckRefusalTest& t) {
         KELFeaLoadData move = On(Kind::Displacement, {t.SurfaceOf(t.block_, "x+")});
         // Setting one component is enough to get past the check for a displacement that
         // prescribes nothing, so the finite check is the one that answers.
         move.displacement[1] = nan;
         t.Load(t.step_, "Move", move);
       }},
      {"load \"Push\"", "its value is not a finite number",
       [nan](DeckRefusalTest& t) {
         KELFeaLoadData push = On(Kind::Pressure, {t.SurfaceOf(t.block_, "x+")});
         push.value = nan;
         t.Load(t.step_, "Push", push);
       }},
      {"load \"Pull\"", "its vector is not a finite number",
       [](DeckRefusalTest& t) {
         KELFeaLoadData pull = On(Kind::Force, {t.SurfaceOf(t.block_, "x+")});
         // Infinity here, where the neighbouring cases use NaN: the check has to turn down both.
         pull.vector[2] = std::numeric_limits<double>::infinity();
         t.Load(t.step_, "Pull", pull);
       }},
      {"load \"Weight\"", "no part has a density for gravity to act on",
       [](DeckRefusalTest& t) {
         // Base() gives the steel no density, so a sound acceleration still has nothing to act on.
         KELFeaLoadData weight = On(Kind::Gravity, {});
         weight.vector = {0.0, 0.0, -9810.0};
         t.Load(t.step_, "Weight", weight);
       }},
      {"load \"Weight\"", "its acceleration is zero",
       [](DeckRefusalTest& t) {
         // A density, in tonne per cubic millimetre to suit a model in mm, gets this case past the
         // previous refusal and on to the zero acceleration.
         t.Model().Analysis().materials[0].density = 7.85e-9;
         t.Load(t.step_, "Weight", On(Kind::Gravity, {}));
       }},
      {"load \"Bolt load\"", "no region (it names no bolt part)",
       [](DeckRefusalTest& t) {
         KELFeaLoadData bolt = On(Kind::Pretension, {});
         // The normal is filled in so that the missing bolt part is the one thing wrong. The next
         // case turns this round, with a bolt but no normal.
         bolt.section.normal = {1.0, 0.0, 0.0};
         t.Load(t.step_, "Bolt load", bolt);
       }},
      {"load \"Bolt load\"", "its section plane has no normal",
       [](DeckRefusalTest& t) {
         KELFeaLoadData bolt = On(Kind::Pretension, {});
         bolt.bolt = t.block_;
         t.Load(t.step_, "Bolt load", bolt);
       }},
      {"load \"Bolt load\"", "its section plane's point is not a finite number",
       [nan](DeckRefusalTest& t) {
         KELFeaLoadData bolt = On(Kind::Pretension, {});
         bolt.bolt = t.block_;
         bolt.section = {{nan, 0.0, 0.0}, {1.0, 0.0, 0.0}};
         t.Load(t.step_, "Bolt load", bolt);
       }},
      {"load \"Bolt load\"", "its section plane does not cut the bolt \"Block\"",
       [](DeckRefusalTest& t) {
         KELFeaLoadData bolt = On(Kind::Pretension, {});
         bolt.bolt = t.block_;
         // The block spans x from 0 to 10, so a plane at x = 20 misses it altogether.
         bolt.section = {{20.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
         t.Load(t.step_, "Bolt load", bolt);
       }},
      {"step \"Modes\"",
       "a step of type \"KELFeaFrequencyStep\" cannot be written (only general static and static "
       "perturbation steps can)",
       [](DeckRefusalTest& t) { t.Build().Scenario(t.cm_, "Modes", "KELFeaFrequencyStep"); }},
      {"cm-sequence \"Other\"", "not in the model", [](DeckRefusalTest&) {},
       KELFeaDeckOptions{"Other"}},
      {"cm-sequence \"Empty\"", "no step", [](DeckRefusalTest& t) { t.Build().Sequence("Empty"); }},
      {"interaction \"Joint\"", "no region (a side of it links no surface)",
       [](DeckRefusalTest& t) {
         // The first side has a surface and the second list is empty, which is enough for a
         // refusal.
         t.Build().Interaction(t.step_, "Joint", {t.SurfaceOf(t.block_, "z+")}, {});
       }},
      {"cm-sequence \"Analysis\"", "cannot read its steps (0x80004005)",
       [](DeckRefusalTest& t) { t.Faults().Fail("ListScenarios", E_FAIL); }},
      {"the product", "its length unit cannot be read (0x80004005)",
       [](DeckRefusalTest& t) { t.Faults().Fail("GetLengthUnit", E_FAIL); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object + std::string(": ") + c.reason);
    // A fresh model for each case: spoiled materials, meshes or loads would otherwise still be
    // there and could be refused first.
    Reset();
    Base();
    c.spoil(*this);
    try {
      KELFeaWriteCcxDeck(Model(), c.options);
      // ADD_FAILURE does not stop the test, so the remaining cases still run. An exception of
      // another type is not caught here and ends the whole test.
      ADD_FAILURE() << "no refusal";
    } catch (const KELFeaDeckError& e) {
      EXPECT_EQ(e.object, c.object);
      // The full text is the object, a colon and the reason, as in: part "Block": no material.
      EXPECT_EQ(std::string(e.what()), std::string(c.object) + ": " + c.reason);
    }
  }
}

// A model call that fails stops the deck, naming what could not be read and the call's code.
TEST_F(DeckRefusalTest, AFailingModelCallIsRefusedWithItsCode) {
  struct Case {
    const char* operation;
    const char* text;
    // Most cases leave this empty and go through the current cm-sequence. Naming one makes the
    // writer list the sequences instead, which the ListSequences case needs.
    KELFeaDeckOptions options = {};
    int skip = 0;  // calls that pass first
  };
  // The code in each text is E_FAIL, 0x80004005, the result injected below.
  const std::vector<Case> cases = {
      {"GetCurrentSequence", "the simulation: cannot read its current cm-sequence (0x80004005)"},
      {"ListSequences", "the simulation: cannot read its cm-sequences (0x80004005)",
       KELFeaDeckOptions{"Analysis"}},
      {"GetSequence", "cm-sequence \"Analysis\": cannot read its steps (0x80004005)"},
      {"GetStep", "step \"Load\": cannot read its step feature (0x80004005)"},
      {"GetNonLinearFlag", "step \"Load\": cannot read its non-linear flag (0x80004005)"},
      {"ListParts", "the product: cannot read its parts (0x80004005)"},
      {"ListObjectsByInterface", "cm-sequence \"Analysis\": cannot read its features (0x80004005)"},
      {"GetRelay", "feature \"Clamp\": cannot read its relays (0x80004005)"},
      // The surface's label asks for its part first.
      {"GetPart", "surface \"Block/x-\": cannot read its part (0x80004005)", {}, 1},
      {"GetMasterLinkAccess", "interaction \"Joint\": cannot read its master side (0x80004005)"},
      {"GetSlaveLinkAccess", "interaction \"Joint\": cannot read its slave side (0x80004005)"},
      {"ListLinkedObjects", "interaction \"Joint\": cannot read its linked surfaces (0x80004005)"},
      {"GetBondedFlag", "interaction \"Joint\": cannot read its bonded flag (0x80004005)"},
      {"GetSmallSlidingFlag",
       "interaction \"Joint\": cannot read its small-sliding flag (0x80004005)"},
      {"ListContactPropertyAssignments",
       "general contact \"All\": cannot read its property assignments (0x80004005)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    Reset();
    Base();
    // The lid starts at z = 10, where the block ends, so the joined sides lie on each other. Joint
    // and general contact are built for every case, because the later operations in the table are
    // called for them.
    KELIFeaPart_var lid = Box("Lid", {{0, 0, 10}, {10, 10, 10}, {1, 1, 1}, 4});
    Build().Interaction(step_, "Joint", {SurfaceOf(block_, "z+")}, {SurfaceOf(lid, "z-")});
    Build().GeneralContact(step_, "All");
    // Set after the model is built, so that building it cannot use up the fault. With a skip of 1,
    // the GetPart call made for the label passes and the following one fails.
    Faults().Fail(c.operation, E_FAIL, 1, c.skip);
    try {
      KELFeaWriteCcxDeck(Model(), c.options);
      ADD_FAILURE() << "no refusal";
    } catch (const KELFeaDeckError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

// The odd ones: a link that is no surface, a bolt of another model, a search that cannot run.
TEST_F(DeckRefusalTest, WhatTheModelLinksMustBeItsOwn) {
  // One model goes through three faults in turn. Each is switched off after its refusal, so the
  // next write gets far enough to meet the following one.
  Base();
  KELFeaModel other;
  KELIFeaPart_var stranger = KELFeaModelBuilder(other).Part("Stranger");
  KELFeaLoadData bolt = On(Kind::Pretension, {});
  bolt.bolt = stranger;
  // A valid normal leaves the foreign part as the reason for the refusal.
  bolt.section.normal = {1.0, 0.0, 0.0};
  ZUMISpecObject_var tighten = Load(step_, "Bolt load", bolt);
  try {
    KELFeaWriteCcxDeck(Model());
    ADD_FAILURE() << "no refusal";
  } catch (const KELFeaDeckError& e) {
    EXPECT_STREQ(e.what(), "load \"Bolt load\": its part is not in the product");
  }
  // Deactivated in the step, the bolt load no longer stops the writer, which then reaches the
  // interaction.
  Build().Relay(tighten, step_, KELIFeaRelay::Deactivated);
  ZUMISpecObject_var joint =
      Build().Interaction(step_, "Joint", {SurfaceOf(block_, "z+")}, {SurfaceOf(block_, "z-")});
  ZUMISimLinkAccess_var master;
  KELIMpaSurfaceBasedContact_var(joint)->GetMasterLinkAccess(master);
  // The joint already has a proper surface on both sides. Linking the part itself to the master
  // side as well shows that one wrong link among good ones is refused.
  master->AddLinkedObject(ZUMBaseUnknown_var(block_), ZUMUnicodeString("MainSupport"), 0);
  try {
    KELFeaWriteCcxDeck(Model());
    ADD_FAILURE() << "no refusal";
  } catch (const KELFeaDeckError& e) {
    EXPECT_STREQ(e.what(), "interaction \"Joint\": it links an object that is no surface");
  }
  Build().Relay(joint, step_, KELIFeaRelay::Deactivated);
  Build().GeneralContact(step_, "All");
  KELFeaDeckOptions options;
  // A negative clearance makes the contact search fail, and the writer reports that under the
  // general contact's name.
  options.clearanceMetres = -1.0;
  try {
    KELFeaWriteCcxDeck(Model(), options);
    ADD_FAILURE() << "no refusal";
  } catch (const KELFeaDeckError& e) {
    EXPECT_STREQ(e.what(),
                 "general contact \"All\": the contact search that stands in for it "
                 "failed");
  }
}

// Without any cm-sequence or part there is nothing to write.
TEST_F(DeckRefusalTest, AnEmptyModelIsRefused) {
  KELFeaModel empty;
  try {
    KELFeaWriteCcxDeck(empty);
    ADD_FAILURE() << "no refusal";
  } catch (const KELFeaDeckError& e) {
    EXPECT_STREQ(e.what(), "the model: no cm-sequence to write");
  }
  KELFeaModelBuilder build(empty);
  // With a cm-sequence and a step in place the first check passes, and the second write stops at
  // the missing part instead.
  build.Scenario(build.Sequence("Analysis"), "Load");
  try {
    KELFeaWriteCcxDeck(empty);
    ADD_FAILURE() << "no refusal";
  } catch (const KELFeaDeckError& e) {
    EXPECT_STREQ(e.what(), "the product: no part");
  }
}
}  // namespace
