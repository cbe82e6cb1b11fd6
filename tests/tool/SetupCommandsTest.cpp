// The commands that set a model up from the command line: step, material, load and show
// --surfaces, run as a program on a small model whose areas and centroids are known exactly.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KELFeaModel.h"
#include "KELFeaModelFixture.h"
#include "ToolTestSupport.h"

namespace {
using namespace tool_test;

// A block of 2 x 3 x 1 mm with its top, bottom and one end face, and a pin whose name holds a
// "/", as after a plain import: parts only.
std::string SmallModel(const std::string& iUnit = "mm") {
  // The expected measures follow from these coordinates: Top is 2 by 3 at z = 1, so its area is 6
  // and its centroid (1, 1.5, 1). Bottom lists its triangles the other way round, which turns its
  // normal to -z. The Pin triangle has two legs of 1, hence area 0.5. Changing a vertex or the
  // order of a triangle changes the messages, distances and normals expected by the tests below.
  return R"({"format": "kelfea-model", "version": 1, "unit": ")" + iUnit + R"(",
  "parts": [
    {"id": "part-1", "name": "Block", "surfaces": [
      {"id": "surf-1", "name": "Top",
       "mesh": {"vertices": [0, 0, 1, 2, 0, 1, 2, 3, 1, 0, 3, 1], "triangles": [0, 1, 2, 0, 2, 3]}},
      {"id": "surf-2", "name": "Bottom",
       "mesh": {"vertices": [0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 3, 0], "triangles": [0, 2, 1, 0, 3, 2]}},
      {"id": "surf-3", "name": "End",
       "mesh": {"vertices": [2, 0, 0, 2, 3, 0, 2, 3, 1, 2, 0, 1], "triangles": [0, 1, 2, 0, 2, 3]}}]},
    {"id": "part-2", "name": "Pin/A", "surfaces": [
      {"id": "surf-4", "name": "Face 1",
       "mesh": {"vertices": [10, 0, 0, 11, 0, 0, 10, 1, 0], "triangles": [0, 1, 2]}}]}],
  "sequences": [], "currentSequence": null}
)";
}

// Each test writes its model to a file, changes it by running commands, and loads the file again
// to look at the result through the model's interfaces. The commands of a test build on each
// other, because without -o each one rewrites the same file.
class SetupCommandsTest : public ToolTest {
 protected:
  // Every test starts from a newly written m.json in millimetres, with parts only: no step,
  // material or load exists until a command adds it.
  void SetUp() override {
    ToolTest::SetUp();
    model_ = Write("m.json", SmallModel()).string();
  }

  // Runs a command that must succeed and answers its standard output.
  std::string Ok(const std::vector<std::string>& iArgs) {
    // The checks are EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a
    // function that returns a value. After a failure the test therefore goes on with whatever
    // output there was. Requiring empty standard error makes a mere warning fail the test too, so
    // a run that reports there must call Run directly.
    const KELFeaToolResult r = Run(iArgs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  // The model with two steps, Preload and Service.
  void TwoSteps() {
    // The order counts: Service is added without --after and so lands behind Preload, which the
    // tests rely on when they take steps[0] as Preload and steps[1] as Service. Only Preload is
    // non-linear.
    Ok({"step", model_, "--add", "Preload", "--nonlinear"});
    Ok({"step", model_, "--add", "Service"});
  }

  // An empty path stands for model_. The caller owns the result, which shows the file as it was at
  // the time of the call: a command run later is seen only by loading again.
  std::unique_ptr<KELFeaModel> Load(const std::string& iPath = "") const {
    return KELFeaLoadModelFile(iPath.empty() ? model_ : iPath);
  }

  static KELIFeaCmSequence_var Mechanical(const KELFeaModel& iModel) {
    KELIFeaCmSequence_var cm;
    iModel.Simulation()->GetSequence(ZUMString("KELFeaMechanicalSequence"), ZUMUnicodeString(""),
                                     cm);
    return cm;
  }

  // Goes from the model to its mechanical cm-sequence, from there to the underlying sequence, and
  // lists that one's scenarios in their order. A model without a step has no such cm-sequence to
  // start from, so call this only after a step has been added.
  static std::vector<ZUMISimScenario_var> Steps(const KELFeaModel& iModel) {
    std::vector<ZUMISimScenario_var> steps;
    ZUMISimSequence_var seq;
    Mechanical(iModel)->GetSequence(seq);
    ZUMListValZUMISimScenario_var scenarios;
    seq->ListScenarios(scenarios);
    // The list counts from 1 up to and including Size(), while the vector counts from 0:
    // scenarios[1] becomes steps[0].
    for (int i = 1; i <= scenarios.Size(); ++i)
      steps.push_back(scenarios[i]);
    return steps;
  }

  // The feature of the mechanical cm-sequence named iName.
  static ZUMISpecObject_var Feature(const KELFeaModel& iModel, const std::string& iName) {
    // Walks the features in list order and answers the first whose name matches exactly. Names are
    // what the commands report, such as "Clamp-1", so the tests can find a load without knowing
    // its id.
    ZUMListValZUMBaseUnknown_var features;
    Mechanical(iModel)->ListObjectsByInterface(IID_ZUMISpecObject, features);
    for (int i = 1; i <= features.Size(); ++i) {
      ZUMISpecObject_var feature(features[i]);
      if (feature->GetName().str() == iName)
        return feature;
    }
    // No match gives a null handle, not a failure, so a test that goes on to use the feature
    // should check it with !! first.
    return NULL_var;
  }

  // Takes the base handle so that a scenario can be passed as it is; the name is read through the
  // ZUMISpecObject interface of the same object.
  static std::string Name(const ZUMBaseUnknown_var& iObject) {
    ZUMISpecObject_var spec(iObject);
    return spec->GetName().str();
  }

  // Builds the "Part/Face" form that --surface takes and the reports print, so data and command
  // line can be compared directly. The order of the surfaces is kept, and a test that compares the
  // result checks that order too.
  static std::vector<std::string> SurfaceNames(const KELFeaLoadData& iData) {
    std::vector<std::string> names;
    for (const KELIFeaSurface_var& surface : iData.surfaces) {
      KELIFeaPart_var part;
      surface->GetPart(part);
      names.push_back(part->GetName().str() + "/" + surface->GetName().str());
    }
    return names;
  }

  // Path of the test's model, kept as a string because it goes straight into argument lists and
  // expected messages.
  std::string model_;
};

// Steps go to the end or after the one named; the first makes the mechanical cm-sequence, and a
// step put after another inherits what lives there.
TEST_F(SetupCommandsTest, StepsAreAddedInOrderWithTheirKinds) {
  // The model has no cm-sequence yet, so this one command reports two things: the sequence it made
  // and the step it added as the first.
  EXPECT_EQ(Ok({"step", model_, "--add", "Preload", "--nonlinear"}),
            "made the mechanical cm-sequence Mechanical analysis; step Preload (general static, "
            "non-linear) added as the first step\n");
  // The clamp is created while Preload is the only step. Both later steps thus have to pick it up
  // when they are added, one at the end and one in between; creating it after them would not test
  // that.
  Ok({"load", model_, "--step", "Preload", "--surface", "Block/Bottom", "--fixed"});
  // Without --after the step goes behind the last one, here Preload.
  EXPECT_EQ(Ok({"step", model_, "--add", "Service"}),
            "step Service (general static, linear) added after Preload\n");
  // Service already follows Preload, so this has to insert rather than append: the order becomes
  // Preload, Check, Service.
  EXPECT_EQ(Ok({"step", model_, "--add", "Check", "--kind", "perturbation", "--after", "Preload"}),
            "step Check (static perturbation) added after Preload\n");

  const std::unique_ptr<KELFeaModel> model = Load();
  ASSERT_TRUE(model);
  const std::vector<ZUMISimScenario_var> steps = Steps(*model);
  // Fatal on purpose, since the loop and the checks below index three steps.
  ASSERT_EQ(steps.size(), 3u);
  const char* names[] = {"Preload", "Check", "Service"};
  // Both general steps have the same type, whether linear or not; the difference lies in a flag of
  // the step's spec, which is read separately below.
  const char* types[] = {"KELFeaStaticStep", "KELFeaStaticPerturbationStep", "KELFeaStaticStep"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(Name(steps[i]), names[i]);
    ZUMUnicodeString type;
    KELIFeaScenario_var(steps[i])->GetStepType(type);
    EXPECT_EQ(type.str(), types[i]);
  }
  auto nonLinear = [](const ZUMISimScenario_var& iStep) {
    ZUMISpecObject_var step;
    KELIFeaScenario_var(iStep)->GetStepSpec(step);
    // The start value 9 is neither of the expected answers, so a call that leaves the flag
    // untouched fails the checks instead of passing by chance. The cast to int makes gtest print a
    // number rather than a character.
    unsigned char flag = 9;
    KELIMpaStaticStep_var(step)->GetNonLinearFlag(flag);
    return static_cast<int>(flag);
  };
  EXPECT_EQ(nonLinear(steps[0]), 1);
  EXPECT_EQ(nonLinear(steps[2]), 0);
  const ZUMISpecObject_var clamp = Feature(*model, "Clamp-1");
  // A load is Created in the step it was given and Propagated in those after it. Check shows that
  // this also holds for a step inserted later, and for one of another kind.
  EXPECT_EQ(KELFeaModelTest::RelayStatus(clamp, steps[0]), KELIFeaRelay::Created);
  EXPECT_EQ(KELFeaModelTest::RelayStatus(clamp, steps[1]), KELIFeaRelay::Propagated);
  EXPECT_EQ(KELFeaModelTest::RelayStatus(clamp, steps[2]), KELIFeaRelay::Propagated);
}

// Named materials in the model's units, values given in SI units or with their own, parts by
// name (one whose name holds a "/" too), again, or all of them.
TEST_F(SetupCommandsTest, MaterialsAreConvertedIntoTheModelsUnits) {
  // In mm-N-MPa-tonne one MPa is 1e6 Pa and one t/mm^3 is 1e12 kg/m^3, so 7.85e-09 t/mm^3 is 7850
  // kg/m^3.
  EXPECT_EQ(Ok({"material", model_, "--part", "all", "--material", "steel"}),
            "Steel: E = 210000 MPa, nu = 0.3, density = 7.85e-09 t/mm^3 (mm-N-MPa-tonne)\n"
            "  on Block, Pin/A\n");
  // Naming a part twice counts once, as the single "Pin/A" in the report shows. 70GPa becomes
  // 70000 MPa, and 2.7g/cm^3 is 2700 kg/m^3 or 2.7e-09 t/mm^3. With no --name the material gets
  // the generated name Material-1.
  EXPECT_EQ(Ok({"material", model_, "--part", "Pin/A", "--part", "Pin/A", "--young", "70GPa",
                "--poisson", "0.33", "--density", "2.7g/cm^3"}),
            "Material-1: E = 70000 MPa, nu = 0.33, density = 2.7e-09 t/mm^3 (mm-N-MPa-tonne)\n"
            "  on Pin/A\n");
  // The same values again are the same material, not a second one.
  Ok({"material", model_, "--part", "Block", "--young", "7e10", "--poisson", "0.33", "--density",
      "2700"});

  std::unique_ptr<KELFeaModel> model = Load();
  ASSERT_TRUE(model);
  const KELFeaModelAnalysis& analysis = model->Analysis();
  // Three commands leave two materials: 7e10 Pa and 2700 kg/m^3 convert to the values of
  // Material-1, so that one is used again. Steel stays in the model although Block has moved to
  // Material-1 and no part uses it any more.
  ASSERT_EQ(analysis.materials.size(), 2u);
  const KELFeaMaterial* steel = analysis.Material("Steel");
  ASSERT_NE(steel, nullptr);
  EXPECT_EQ(steel->young, 210000.0);
  EXPECT_EQ(steel->poisson, 0.3);
  EXPECT_EQ(steel->density, 7.85e-9);
  const KELFeaMaterial* light = analysis.Material("Material-1");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->young, 70000.0);
  // This density went through a conversion that may round in the last digits, hence the comparison
  // with a small tolerance. The dereference is there because a material may have no density.
  EXPECT_DOUBLE_EQ(*light->density, 2.7e-9);
  ZUMListValKELIFeaPart_var parts;
  model->Product()->ListParts(parts);
  ASSERT_EQ(parts.Size(), 2);
  // Materials are assigned by part id, not by name. The list counts from 1, so parts[1] is Block
  // and parts[2] is Pin/A; a part without a material makes at() throw, which fails the test.
  EXPECT_EQ(analysis.partMaterial.at(KELFeaModel::IdOf(parts[1])), "Material-1");
  EXPECT_EQ(analysis.partMaterial.at(KELFeaModel::IdOf(parts[2])), "Material-1");

  // A model in metres takes the values in SI units as they are.
  const std::string metres = Write("metres.json", SmallModel("m")).string();
  // Same geometry, but in metres: 70e9 Pa stays 70000000000 Pa, where the millimetre model would
  // hold 70000 MPa.
  EXPECT_EQ(Ok({"material", metres, "--part", "Block", "--material", "aluminium"}),
            "Aluminium: E = 70000000000 Pa, nu = 0.33, density = 2700 kg/m^3 (m-N-Pa-kg)\n"
            "  on Block\n");
  // The assignment destroys the first model, so everything read from it has to be checked above
  // this line.
  model = Load(metres);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->Analysis().Material("Aluminium")->young, 70e9);
}

// Every kind of load, created in its step with its data, which reads back as given; a surface
// by its name or by a point near it.
TEST_F(SetupCommandsTest, LoadsAreCreatedInTheirStepWithTheirData) {
  TwoSteps();
  EXPECT_EQ(Ok({"load", model_, "--step", "Preload", "--surface", "Block/Bottom", "--fixed"}),
            "Clamp-1 (KELFeaClampBoundaryCondition) created in Preload on Block/Bottom\n");
  // The point lies 0.05 mm above Top, within the 1% of the model's size (about 0.114 mm) that --at
  // allows. The report puts the named surface before the one found by its point, although --at
  // came first. "Pin/A/Face 1" also shows that the first "/" cannot be taken as the divider
  // between part and face.
  EXPECT_EQ(Ok({"load", model_, "--step", "Service", "--at", "1,1.5,1.05", "--surface",
                "Pin/A/Face 1", "--force", "-10,0,-1000", "--name", "Push"}),
            "Push (KELFeaDistributedForce) created in Service on Pin/A/Face 1, Block/Top\n");
  Ok({"load", model_, "--step", "Service", "--surface", "Block/End", "--pressure", "2MPa"});
  // The three components cover the cases: a value, a direction left free, and a negative zero that
  // must be read as a number, not as an option.
  Ok({"load", model_, "--step", "Preload", "--surface", "Block/End", "--displacement",
      "0.1,free,-0"});
  Ok({"load", model_, "--step", "Preload", "--gravity", "0,0,-9.81"});
  // The section is a point followed by a normal. The normal is given with length 2 on purpose, to
  // see below whether it is kept as given.
  EXPECT_EQ(Ok({"load", model_, "--step", "Preload", "--pretension", "20000", "--bolt", "Pin/A",
                "--section", "10,0.5,0,0,0,2"}),
            "Pretension-1 (KELFeaBoltPretension) created in Preload on Pin/A\n");

  const std::unique_ptr<KELFeaModel> model = Load();
  ASSERT_TRUE(model);
  const std::vector<ZUMISimScenario_var> steps = Steps(*model);
  ASSERT_EQ(steps.size(), 2u);
  struct Case {
    const char* name;
    const char* type;
    // Push and Pressure-1 are created in Service, the second step, and so have no relay in Preload
    // before it: a load reaches later steps only.
    int preload;  // relay status, 0 for none
    int service;
  };
  const Case cases[] = {
      {"Clamp-1", "KELFeaClampBoundaryCondition", KELIFeaRelay::Created, KELIFeaRelay::Propagated},
      {"Push", "KELFeaDistributedForce", 0, KELIFeaRelay::Created},
      {"Pressure-1", "KELFeaPressure", 0, KELIFeaRelay::Created},
      {"Displacement-1", "KELFeaDisplacementBoundaryCondition", KELIFeaRelay::Created,
       KELIFeaRelay::Propagated},
      {"Gravity-1", "KELFeaGravity", KELIFeaRelay::Created, KELIFeaRelay::Propagated},
      {"Pretension-1", "KELFeaBoltPretension", KELIFeaRelay::Created, KELIFeaRelay::Propagated},
  };
  const auto& loads = model->Analysis().loads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZUMISpecObject_var feature = Feature(*model, c.name);
    // Fatal, because the next lines call methods on the feature.
    ASSERT_TRUE(!!feature);
    EXPECT_EQ(feature->GetType().str(), c.type);
    EXPECT_EQ(KELFeaModelTest::RelayStatus(feature, steps[0]), c.preload);
    EXPECT_EQ(KELFeaModelTest::RelayStatus(feature, steps[1]), c.service);
    // Load data is kept apart from the feature and found by the feature's id, so both halves have
    // to be there after saving and loading.
    ASSERT_EQ(loads.count(KELFeaModel::IdOf(feature)), 1u);
  }
  // Answers a copy of the data. A load without an entry makes at() throw, which ends the test as
  // failed.
  auto data = [&](const char* iName) {
    return loads.at(KELFeaModel::IdOf(Feature(*model, iName)));
  };
  EXPECT_EQ(SurfaceNames(data("Clamp-1")), std::vector<std::string>{"Block/Bottom"});
  const KELFeaLoadData push = data("Push");
  EXPECT_EQ(SurfaceNames(push), (std::vector<std::string>{"Pin/A/Face 1", "Block/Top"}));
  EXPECT_EQ(push.vector, (std::array<double, 3>{-10, 0, -1000}));
  EXPECT_EQ(data("Pressure-1").value, 2.0);  // MPa in a model in millimetres
  const KELFeaLoadData held = data("Displacement-1");
  // A free component is an empty optional, which differs from one held at 0. The -0 passes as 0.0,
  // since the two compare equal.
  EXPECT_EQ(held.displacement[0], 0.1);
  EXPECT_FALSE(held.displacement[1].has_value());
  EXPECT_EQ(held.displacement[2], 0.0);
  EXPECT_EQ(data("Gravity-1").vector, (std::array<double, 3>{0, 0, -9810}));  // mm/s^2
  const KELFeaLoadData pretension = data("Pretension-1");
  EXPECT_EQ(pretension.value, 20000.0);
  ASSERT_TRUE(!!pretension.bolt);
  EXPECT_EQ(pretension.bolt->GetName().str(), "Pin/A");
  EXPECT_EQ(pretension.section.point, (std::array<double, 3>{10, 0.5, 0}));
  // The normal comes back with its length of 2, not scaled to 1.
  EXPECT_EQ(pretension.section.normal, (std::array<double, 3>{0, 0, 2}));
}

// Whatever a command refuses, it says so in words, exits with 2 and leaves the model as it
// was.
TEST_F(SetupCommandsTest, RefusalsNameTheirReasonAndWriteNothing) {
  // The models below are prepared so that each case gets past the earlier checks and meets the
  // refusal it is meant for. The two steps here serve the duplicate name Service and the list of
  // steps in the message about "Later".
  TwoSteps();
  // Puts a Steel into the model, so that the case with --name Steel and other values has something
  // to clash with.
  Ok({"material", model_, "--part", "Block", "--material", "steel"});
  const std::string inches = Write("inches.json", SmallModel("in")).string();
  // A step can be added in inches, since only materials and loads need a consistent unit system.
  // Without it the pressure case would stop at the missing step instead of the unit.
  Ok({"step", inches, "--add", "Preload"});
  const std::string bare = Write("bare.json", SmallModel()).string();
  // Its only surface has no mesh, so --at has nothing to measure a distance to.
  const std::string empty = Write("empty.json", R"({"format": "kelfea-model", "version": 1,
    "unit": "mm", "parts": [{"id": "p", "name": "P", "surfaces": [{"id": "s", "name": "S"}]}],
    "sequences": [], "currentSequence": null})")
                                .string();
  Ok({"step", empty, "--add", "Preload"});
  const std::string noParts = Write("noparts.json", R"({"format": "kelfea-model", "version": 1,
    "unit": "mm", "parts": [], "sequences": [], "currentSequence": null})")
                                  .string();
  // Expected only after a value that is missing in form, such as an empty one or one that looks
  // like an option. A well-formed command line with a wrong value gets the reason alone.
  const std::string usage =
      "usage: kelfea load MODEL.json --step S (--surface PART/FACE | --at "
      "X,Y,Z)... (--fixed | --displacement X,Y,Z | --force FX,FY,FZ | "
      "--pressure P | --pretension F --bolt PART --section X,Y,Z,NX,NY,NZ "
      "| --gravity GX,GY,GZ) [--name NAME] [-o OUT.json] "
      "[--inline-geometry]\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // In the --at cases, (1, 1.5, 3) is 2 mm above Top, far over the limit: the parts span 11 x 3 x
  // 1 mm, a diagonal of 11.4455 mm, and 1% of that is 0.1144552314 mm. (2, 1.5, 1) lies on the
  // edge that Top and End share, so neither is nearer.
  const Case cases[] = {
      {{"step", "$M", "--add", "Service"},
       "kelfea step: the model has a step named \"Service\" already\n"},
      {{"step", "$M", "--add", "X", "--kind", "dynamic"},
       "kelfea step: --kind: 'dynamic' is no kind of step (general or perturbation)\n"},
      {{"step", "$M", "--add", "X", "--kind", "perturbation", "--nonlinear"},
       "kelfea step: --nonlinear is for a general step: a perturbation step is linear about the "
       "state that the step before it leaves\n"},
      {{"step", "$M", "--add", "X", "--after", "Later"},
       "kelfea step: --after: the model has no step \"Later\"\n"},
      {{"material", noParts, "--part", "all", "--material", "steel"},
       "kelfea material: --part all: the model has no parts\n"},
      {{"material", "$M", "--part", "Lid", "--material", "steel"},
       "kelfea material: --part: the model has no part \"Lid\" (parts: Block, Pin/A)\n"},
      {{"material", "$M", "--part", "all", "--material", "oak"},
       "kelfea material: --material: 'oak' is no material the tool knows (steel, stainless, "
       "aluminium, titanium, copper, cast-iron)\n"},
      {{"material", "$M", "--part", "all", "--material", "steel", "--young", "1"},
       "kelfea material: give either --material NAME or --young E and --poisson NU (with "
       "--density RHO if need be)\n"},
      {{"material", "$M", "--part", "all", "--young", "1e9"},
       "kelfea material: --poisson needs a value too\n"},
      {{"material", "$M", "--part", "all", "--young", "0", "--poisson", "0.3"},
       "kelfea material: --young: Young's modulus must be positive\n"},
      {{"material", "$M", "--part", "all", "--young", "1e9", "--poisson", "0.5"},
       "kelfea material: --poisson: Poisson's ratio must lie between -1 and 0.5 (both "
       "excluded)\n"},
      {{"material", "$M", "--part", "all", "--young", "1e9", "--poisson", "0.3", "--density", "-1"},
       "kelfea material: --density: the density must be positive\n"},
      {{"material", "$M", "--part", "all", "--young", "nan", "--poisson", "0.3"},
       "kelfea material: --young: 'nan' is no finite number\n"},
      {{"material", "$M", "--part", "all", "--young", "2psi", "--poisson", "0.3"},
       "kelfea material: --young: 'psi' is no unit here (Pa, kPa, MPa, GPa, N/m^2, N/mm^2, or "
       "none for SI)\n"},
      {{"material", "$M", "--part", "all", "--young", "1e9", "--poisson", "0.3", "--name", "Steel"},
       "kelfea material: the model has a material \"Steel\" with other values; give another "
       "--name\n"},
      {{"material", inches, "--part", "all", "--material", "steel"},
       "kelfea material: a material needs a consistent unit system, and the model is in in: "
       "only models in m (m-N-Pa-kg) or mm (mm-N-MPa-tonne) have one\n"},
      {{"load", inches, "--step", "Preload", "--surface", "Block/Top", "--pressure", "1"},
       "kelfea load: a pressure needs a consistent unit system, and the model is in in: only "
       "models in m (m-N-Pa-kg) or mm (mm-N-MPa-tonne) have one\n"},
      {{"load", "$M", "--step", "Later", "--surface", "Block/Top", "--fixed"},
       "kelfea load: --step: the model has no step \"Later\" (steps: Preload, Service)\n"},
      {{"load", bare, "--step", "Preload", "--surface", "Block/Top", "--fixed"},
       "kelfea load: the model has no step to load; add one first (kelfea step " + bare +
           " --add NAME)\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "Block/Lid", "--fixed"},
       "kelfea load: --surface: the model has no surface \"Block/Lid\" (give it as "
       "\"Part/Face\"; kelfea show $M --surfaces lists them)\n"},
      {{"load", "$M", "--step", "Preload", "--at", "1,1.5,3", "--fixed"},
       "kelfea load: --at 1,1.5,3: no surface is near the point: the nearest, Block/Top, is 2 mm "
       "away, more than 1% of the model's size (0.1144552314 mm)\n"},
      {{"load", "$M", "--step", "Preload", "--at", "2,1.5,1", "--fixed"},
       "kelfea load: --at 2,1.5,1: the point is as near to Block/Top as to Block/End; give a "
       "point inside one face, or name it with --surface\n"},
      {{"load", empty, "--step", "Preload", "--at", "1,1,1", "--fixed"},
       "kelfea load: --at 1,1,1: the model has no meshed surface\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "-x", "--fixed"},
       "kelfea load: --surface: '-x' looks like an option, not a value\n" + usage},
      {{"load", "$M", "--step", "Preload", "--surface", "", "--fixed"},
       "kelfea load: --surface: the value is empty\n" + usage},
      {{"load", "$M", "--step", "Preload", "--at", "1,x,1", "--fixed"},
       "kelfea load: --at: 'x' is no finite number\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "Block/Top", "--force", "1,inf,0"},
       "kelfea load: --force: 'inf' is no finite number\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "Block/Top", "--force", "1,2"},
       "kelfea load: --force: '1,2' is not 3 numbers separated by commas\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "Block/Top", "--pressure", "1e999"},
       "kelfea load: --pressure: '1e999' is no finite number\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "Block/Top"},
       "kelfea load: give one of --fixed, --displacement, --force, --pressure, --pretension, "
       "--gravity\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "Block/Top", "--fixed", "--pressure", "1"},
       "kelfea load: give only one of --fixed, --displacement, --force, --pressure, "
       "--pretension, --gravity\n"},
      {{"load", "$M", "--step", "Preload", "--fixed"},
       "kelfea load: the load needs the surfaces it acts on: give --surface \"Part/Face\" or "
       "--at X,Y,Z\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "Block/Top", "--gravity", "0,0,-9.81"},
       "kelfea load: --gravity acts on every part with a density: give no --surface or --at\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "Block/Top", "--pretension", "1", "--bolt",
        "Pin/A", "--section", "0,0,0,0,0,1"},
       "kelfea load: --pretension acts across its --section: give no --surface or --at\n"},
      {{"load", "$M", "--step", "Preload", "--pretension", "100", "--bolt", "Pin/A"},
       "kelfea load: --pretension needs --bolt PART and --section X,Y,Z,NX,NY,NZ\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "Block/Top", "--fixed", "--bolt", "Pin/A"},
       "kelfea load: --bolt goes with --pretension only\n"},
      {{"load", "$M", "--step", "Preload", "--pretension", "100", "--bolt", "Nail", "--section",
        "0,0,0,0,0,1"},
       "kelfea load: --bolt: the model has no part \"Nail\" (parts: Block, Pin/A)\n"},
      {{"load", "$M", "--step", "Preload", "--pretension", "100", "--bolt", "Pin/A", "--section",
        "0,0,0,0,0,0"},
       "kelfea load: --section: the normal of the plane is zero\n"},
      {{"load", "$M", "--step", "Preload", "--pretension", "-100", "--bolt", "Pin/A", "--section",
        "0,0,0,0,0,1"},
       "kelfea load: --pretension: the force must be positive (it pulls the bolt)\n"},
      {{"load", "$M", "--step", "Preload", "--pretension", "100", "--bolt", "Pin/A", "--section",
        "0,0,0,0,1"},
       "kelfea load: --section: '0,0,0,0,1' is not 6 numbers separated by commas\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "Block/Top", "--displacement",
        "free,free,free"},
       "kelfea load: --displacement: every component is free, so nothing would be held\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "Block/Top", "--displacement", "0,loose,0"},
       "kelfea load: --displacement: 'loose' is no finite number\n"},
      {{"load", "$M", "--step", "Preload", "--surface", "Block/Top", "--displacement", "0,free"},
       "kelfea load: --displacement: '0,free' is not 3 numbers separated by commas (or the word "
       "free)\n"},
  };
  // Taken after all the models are written and before the first refused command. One comparison at
  // the end covers all cases, so a difference there does not tell which case caused it.
  const auto before = Snapshot();
  for (const Case& c : cases) {
    std::vector<std::string> args;
    // $M stands for the model's path, in the arguments as well as in the expected message. The
    // table can then be const and written without joining strings in each case.
    for (const std::string& a : c.args)
      args.push_back(a == "$M" ? model_ : a);
    std::string err = c.err;
    for (size_t at = err.find("$M"); at != std::string::npos; at = err.find("$M"))
      err.replace(at, 2, model_);
    // Names the command and its last argument, for example "material 0.5", so that a failure can
    // be traced to its row. The checks are not fatal, so the rows after it still run.
    SCOPED_TRACE(args[0] + " " + args[args.size() - 1]);
    const KELFeaToolResult r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Snapshot(), before);
}

// -o writes the changed model elsewhere (or to standard output, the report then on standard
// error) and leaves the input as it was; without it the model itself is rewritten.
TEST_F(SetupCommandsTest, OutputsElsewhereOrInPlace) {
  const std::string original = KELFeaReadFile(model_);
  const fs::path out = dir_ / "out.json";
  EXPECT_EQ(Ok({"step", model_, "--add", "Preload", "-o", out.string()}),
            "made the mechanical cm-sequence Mechanical analysis; step Preload (general static, "
            "linear) added as the first step\n");
  EXPECT_EQ(KELFeaReadFile(model_), original);
  std::unique_ptr<KELFeaModel> saved = Load(out.string());
  ASSERT_TRUE(saved);
  EXPECT_EQ(Steps(*saved).size(), 1u);

  // Uses Run and not Ok, because with "-o -" the report goes to standard error, which Ok requires
  // to be empty. Standard output then holds the model alone and can be parsed as it is.
  const KELFeaToolResult piped = Run(
      {"load", out.string(), "--step", "Preload", "--surface", "Block/Top", "--fixed", "-o", "-"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "Clamp-1 (KELFeaClampBoundaryCondition) created in Preload on Block/Top\n");
  saved = KELFeaParseModel(piped.out);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(!!Feature(*saved, "Clamp-1"));
  // Lets go of the parsed model now; otherwise it would still exist while the next one is loaded,
  // as an assignment frees the old value last.
  saved.reset();

  // The model is rewritten where it stands, and what it held stays.
  Ok({"material", out.string(), "--part", "Block", "--material", "steel"});
  // The clamp went to standard output only, so out.json still holds just its step, and now gains
  // the material beside it.
  saved = Load(out.string());
  ASSERT_TRUE(saved);
  EXPECT_EQ(Steps(*saved).size(), 1u);
  EXPECT_EQ(saved->Analysis().materials.size(), 1u);
  // A rewrite that cannot be written whole (a file size limit, as on a full disk) leaves the
  // model as it was, and says why.
  const std::string before = KELFeaReadFile(out);
  KELFeaToolRunOptions limited;
  // The model's text is much longer than 100, so the write must fail partway. That the file keeps
  // its old content shows that it is not cut short before the new text is complete. "File too
  // large" is the system's own wording for this error.
  limited.fileSizeLimit = 100;
  const KELFeaToolResult full = Run({"step", out.string(), "--add", "Later"}, limited);
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "kelfea step: cannot write " + out.string() + ": File too large\n");
  EXPECT_EQ(KELFeaReadFile(out), before);
  // An output that cannot take the model is refused before anything is done.
  const KELFeaToolResult clash = Run({"step", model_, "--add", "X", "-o", "$DIR"});
  EXPECT_EQ(clash.status, 2);
  EXPECT_EQ(clash.err, "kelfea step: cannot write " + dir_.string() + " (-o): is a directory\n");
}

// Each surface with its exact area, centroid and mean normal, in the model's unit.
TEST_F(SetupCommandsTest, ShowSurfacesListsEveryFaceWithItsMeasures) {
  // The pin's centroid is the mean of its corners: x = (10 + 11 + 10) / 3 = 10.3333 and y = 1 / 3,
  // printed to six significant digits. Surfaces come in the order of the file, part by part.
  EXPECT_EQ(Ok({"show", model_, "--surfaces"}),
            "surfaces (area in mm^2, centroid in mm, mean normal):\n"
            "  Block/Top: area 6, centroid (1, 1.5, 1), normal (0, 0, 1)\n"
            "  Block/Bottom: area 6, centroid (1, 1.5, 0), normal (0, 0, -1)\n"
            "  Block/End: area 3, centroid (2, 1.5, 0.5), normal (1, 0, 0)\n"
            "  Pin/A/Face 1: area 0.5, centroid (10.3333, 0.333333, 0), normal (0, 0, 1)\n");
  // A surface without a mesh is listed as such.
  const std::string bare = Write("nomesh.json", R"({"format": "kelfea-model", "version": 1,
    "parts": [{"id": "p", "name": "P", "surfaces": [{"id": "s", "name": "S"}]}],
    "sequences": [], "currentSequence": null})")
                               .string();
  // This file states no unit, so the heading falls back to metres.
  EXPECT_EQ(Ok({"show", bare, "--surfaces"}),
            "surfaces (area in m^2, centroid in m, mean normal):\n  P/S: no mesh\n");
}
}  // namespace
