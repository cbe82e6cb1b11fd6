// The loads' data through the swap services, which keep load features and move their relays to
// the new step, and which loads act in a step by their relays there.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KELFeaModelFixture.h"

namespace {
using S = KELFeaSequenceStepServices;

// A pre-load step and a service step: a clamp and a pretension created in the pre-load step
// (the pretension modified in the next), a force and a stopping criterion created in the
// service step, a gravity load that is no resource.
const char* const kJoint = R"json({
  "format": "kelfea-model",
  "version": 1,
  "unit": "mm",
  "parts": [
    {"id": "part-1", "name": "Plate", "surfaces": [{"id": "surf-1", "name": "Top"}, {"id": "surf-2", "name": "Bottom"}]},
    {"id": "part-2", "name": "Bolt", "surfaces": [{"id": "surf-3", "name": "Shank"}]}
  ],
  "sequences": [
    {"id": "seq-1", "name": "Joint", "type": "KELFeaMechanicalSequence",
     "scenarios": [
       {"id": "scn-1", "name": "Preload", "step": {"kind": "general", "name": "Preload", "nonLinear": true}},
       {"id": "scn-2", "name": "Service", "step": {"kind": "general", "name": "Service", "nonLinear": true}}
     ],
     "current": "scn-2",
     "features": [
       {"id": "feat-1", "type": "KELFeaClampBoundaryCondition", "name": "Clamp", "surfaces": ["surf-2"]},
       {"id": "feat-2", "type": "KELFeaBoltPretension", "name": "Pretension", "bolt": "part-2",
        "section": {"point": [0, 0, 5], "normal": [0, 0, 1]}, "force": 40000},
       {"id": "feat-3", "type": "KELFeaDistributedForce", "name": "Pull", "surfaces": ["surf-1"], "force": [0, 0, 1000]},
       {"id": "feat-4", "type": "KELFeaStoppingCriterion", "name": "Stop"},
       {"id": "feat-5", "type": "KELFeaGravity", "name": "Weight", "acceleration": [0, 0, -9810]}
     ],
     "resources": [
       {"feature": "feat-1", "relays": [{"scenario": "scn-1", "status": 1}, {"scenario": "scn-2", "status": 5}]},
       {"feature": "feat-2", "relays": [{"scenario": "scn-1", "status": 1}, {"scenario": "scn-2", "status": 2}]},
       {"feature": "feat-3", "relays": [{"scenario": "scn-2", "status": 1}]},
       {"feature": "feat-4", "relays": [{"scenario": "scn-2", "status": 1}]}
     ]}
  ],
  "currentSequence": "seq-1"
}
)json";

class ModelAnalysisStepsTest : public KELFeaModelTest {
 protected:
  // Every feature of the model's only cm-sequence.
  static std::vector<ZUMISpecObject_var> Features(const KELFeaModel& iModel) {
    ZUMListValZUMBaseUnknown_var sequences, features;
    iModel.Simulation()->ListSequences(ZUMString(""), sequences);
    KELIFeaCmSequence_var(sequences[1])->ListObjectsByInterface(IID_ZUMISpecObject, features);
    std::vector<ZUMISpecObject_var> out;
    for (int i = 1; i <= features.Size(); ++i)
      out.emplace_back(features[i]);
    return out;
  }
  static ZUMISpecObject_var Named(const KELFeaModel& iModel, const std::string& iName) {
    for (const ZUMISpecObject_var& f : Features(iModel)) {
      if (f->GetName() == iName.c_str())
        return f;
    }
    return NULL_var;
  }
  static ZUMISimSequence_var SequenceOf(const KELFeaModel& iModel) {
    ZUMListValZUMBaseUnknown_var sequences;
    iModel.Simulation()->ListSequences(ZUMString(""), sequences);
    return Seq(KELIFeaCmSequence_var(sequences[1]));
  }
  // The names of the loads acting in the iPosition-th scenario, each with "=data" or "=none".
  static std::vector<std::string> Active(const KELFeaModel& iModel, int iPosition) {
    ZUMListValZUMISimScenario_var scenarios;
    SequenceOf(iModel)->ListScenarios(scenarios);
    std::vector<std::string> names;
    for (const auto& [feature, data] : KELFeaActiveLoads(iModel, scenarios[iPosition])) {
      const auto it = iModel.Analysis().loads.find(KELFeaModel::IdOf(feature));
      EXPECT_EQ(data, it == iModel.Analysis().loads.end() ? nullptr : &it->second);
      names.push_back(feature->GetName().str() + (data != nullptr ? "=data" : "=none"));
    }
    return names;
  }
};

// The swap there and back keeps every load feature as the same object, its data under its id,
// acting in the new step as in the step it replaced; a save writes every load's data again.
TEST_F(ModelAnalysisStepsTest, LoadsKeepTheirDataThroughTheSwapThereAndBack) {
  std::unique_ptr<KELFeaModel> model = KELFeaParseModel(kJoint);
  const std::vector<std::string> loads = {"Clamp", "Pretension", "Pull", "Weight"};
  std::vector<std::pair<ZUMISpecObject_var, std::string>> before;
  for (const std::string& name : loads) {
    before.emplace_back(Named(*model, name), KELFeaModel::IdOf(Named(*model, name)));
    ASSERT_EQ(model->Analysis().loads.count(before.back().second), 1u) << name;
  }
  const ZUMISpecObject_var stop = Named(*model, "Stop");
  const std::vector<std::string> active = {"Clamp=data", "Pretension=data", "Pull=data"};
  EXPECT_EQ(Active(*model, 2), active);

  ZUMISimSequence_var seq = SequenceOf(*model);
  ASSERT_EQ(S::SwapToPertStep(seq), S_OK);
  EXPECT_TRUE(KELFeaModel::IsDetached(stop));  // the swap deletes the service step's criterion
  ZUMListValZUMISimScenario_var scenarios;
  seq->ListScenarios(scenarios);
  ASSERT_EQ(scenarios.Size(), 2);
  ZUMUnicodeString type;
  KELIFeaScenario_var(scenarios[2])->GetStepType(type);
  EXPECT_EQ(type, "KELFeaStaticPerturbationStep");
  EXPECT_EQ(Active(*model, 2), active);
  ASSERT_EQ(S::SwapToGeneralStaticStep(seq), S_OK);
  EXPECT_EQ(Active(*model, 2), active);
  EXPECT_EQ(Active(*model, 1), (std::vector<std::string>{"Clamp=data", "Pretension=data"}));

  for (const auto& [feature, id] : before) {
    SCOPED_TRACE(feature->GetName().str());
    EXPECT_FALSE(KELFeaModel::IsDetached(feature));
    EXPECT_TRUE(Named(*model, feature->GetName().str()) == feature);
    EXPECT_EQ(KELFeaModel::IdOf(feature), id);
  }
  // Saved and loaded again, every load has its data as before.
  std::unique_ptr<KELFeaModel> again = KELFeaParseModel(KELFeaSerializeModel(*model));
  for (const std::string& name : loads) {
    SCOPED_TRACE(name);
    const auto& was = model->Analysis().loads.at(KELFeaModel::IdOf(Named(*model, name)));
    const auto it = again->Analysis().loads.find(KELFeaModel::IdOf(Named(*again, name)));
    ASSERT_NE(it, again->Analysis().loads.end());
    EXPECT_EQ(it->second.kind, was.kind);
    EXPECT_EQ(it->second.surfaces.size(), was.surfaces.size());
    EXPECT_EQ(it->second.vector, was.vector);
    EXPECT_EQ(it->second.value, was.value);
  }
  EXPECT_EQ(Active(*again, 2), active);
  ExpectNoReports();
}

// A load taken out of the model keeps its data in the analysis (it is keyed by an id that is
// never given again) but is not written; the loads that stay are.
TEST_F(ModelAnalysisStepsTest, ARemovedLoadsDataIsNotWritten) {
  std::unique_ptr<KELFeaModel> model = KELFeaParseModel(kJoint);
  const ZUMISpecObject_var pull = Named(*model, "Pull");
  ASSERT_EQ(KELIFeaSimulationResourceManager_var(SequenceOf(*model))
                ->RemoveResource(pull, ZUMString("CleanAll")),
            S_OK);
  EXPECT_EQ(model->Analysis().loads.count(KELFeaModel::IdOf(pull)), 1u);
  const std::string text = KELFeaSerializeModel(*model);
  EXPECT_EQ(text.find("\"Pull\""), std::string::npos);
  EXPECT_EQ(text.find("1000.0"), std::string::npos);
  EXPECT_NE(text.find("\"force\": 40000.0"), std::string::npos);
  EXPECT_EQ(KELFeaParseModel(text)->Analysis().loads.size(), 3u);
  EXPECT_EQ(Active(*model, 2), (std::vector<std::string>{"Clamp=data", "Pretension=data"}));
  ExpectNoReports();
}

// Each relay status, no relay, a load without data, a feature that is no load, a load that is
// no resource: what acts in the step, in the order of the resource set.
TEST_F(ModelAnalysisStepsTest, ALoadActsInAStepByItsRelayThere) {
  KELIFeaCmSequence_var cm = Build().Sequence("Mechanical");
  ZUMISimScenario_var first = Build().Scenario(cm, "First");
  ZUMISimScenario_var second = Build().Scenario(cm, "Second");
  KELFeaModelAnalysis& analysis = Model().Analysis();
  const struct {
    const char* name;
    const char* type;
    int status;  // in Second; 0 for no relay there
    bool data;
  } cases[] = {
      {"Created", "KELFeaPressure", KELIFeaRelay::Created, true},
      {"Modified", "KELFeaDistributedForce", KELIFeaRelay::Modified, true},
      {"Deactivated", "KELFeaClampBoundaryCondition", KELIFeaRelay::Deactivated, true},
      {"Unset", "KELFeaGravity", KELIFeaRelay::Unset, true},
      {"Propagated", "KELFeaBoltPretension", KELIFeaRelay::Propagated, true},
      {"No relay", "KELFeaDisplacementBoundaryCondition", 0, true},
      {"No data", "KELFeaPressure", KELIFeaRelay::Propagated, false},
      {"No load", "KELFeaStoppingCriterion", KELIFeaRelay::Propagated, false},
  };
  for (const auto& c : cases) {
    ZUMISpecObject_var resource = Build().Resource(first, c.type, c.name);
    if (c.status == 0)
      Build().NoRelay(resource, second);
    else
      Build().Relay(resource, second, static_cast<KELIFeaRelay::Status>(c.status));
    if (c.data)
      analysis.loads[KELFeaModel::IdOf(resource)].kind = *KELFeaLoadKindOfType(c.type);
  }
  ZUMISpecObject_var loose = Build().Feature(cm, "KELFeaPressure", "No resource");
  analysis.loads[KELFeaModel::IdOf(loose)].kind = KELFeaLoadData::Kind::Pressure;

  EXPECT_EQ(Active(Model(), 2), (std::vector<std::string>{"Created=data", "Modified=data",
                                                          "Propagated=data", "No data=none"}));
  EXPECT_EQ(
      Active(Model(), 1),
      (std::vector<std::string>{"Created=data", "Modified=data", "Deactivated=data", "Unset=data",
                                "Propagated=data", "No relay=data", "No data=none"}));
  // The answer reads the model past its fault plan, as the analysis data is.
  Faults().Fail("GetRelay", E_FAIL, -1);
  Faults().Fail("GetStatus", E_FAIL, -1);
  Faults().Fail("ListAnalysisEntities", E_FAIL, -1);
  EXPECT_EQ(KELFeaActiveLoads(Model(), second).size(), 4u);
  Faults().Clear();

  // No scenario, one of another model, one taken out of its model: nothing acts there.
  EXPECT_TRUE(KELFeaActiveLoads(Model(), NULL_var).empty());
  {
    KELFeaModel other;
    KELFeaModelBuilder b(other);
    ZUMISimScenario_var elsewhere = b.Scenario(b.Sequence("Other"), "Elsewhere");
    b.Resource(elsewhere, "KELFeaPressure", "Load");
    EXPECT_TRUE(KELFeaActiveLoads(Model(), elsewhere).empty());
    EXPECT_EQ(KELFeaActiveLoads(other, elsewhere).size(), 1u);
  }
  ASSERT_EQ(KELIFeaSequenceProtected_var(cm)->RemoveScenario(second), S_OK);
  EXPECT_TRUE(KELFeaActiveLoads(Model(), second).empty());
  ExpectNoReports();
}

// The builder's helpers make what a file would load, and refuse what it would refuse.
TEST_F(ModelAnalysisStepsTest, TheBuilderChecksDataAsAFileWould) {
  KELIFeaPart_var plate = Build().Part("Plate");
  KELIFeaSurface_var top = Build().Surface(plate, "Top");
  KELIFeaCmSequence_var cm = Build().Sequence("Mechanical");
  ZUMISimScenario_var step = Build().Scenario(cm, "Step");
  ZUMISpecObject_var pull = Build().Resource(step, "KELFeaDistributedForce", "Pull");
  ZUMISpecObject_var stop = Build().Resource(step, "KELFeaStoppingCriterion", "Stop");
  Build().Material({"Steel", 210000.0, 0.3, 7.85e-9});
  Build().Material({"Steel", 200000.0, 0.3, std::nullopt});  // replaces the first
  Build().PartMaterial(plate, "Steel");
  KELFeaLoadData force;
  force.kind = KELFeaLoadData::Kind::Force;
  force.surfaces = {top};
  force.vector = {0.0, 0.0, 10.0};
  Build().LoadData(pull, force);
  ASSERT_EQ(Model().Analysis().materials.size(), 1u);
  EXPECT_EQ(Model().Analysis().materials[0].young, 200000.0);
  EXPECT_EQ(Active(Model(), 1), std::vector<std::string>{"Pull=data"});
  const std::string saved = KELFeaSerializeModel(Model());
  EXPECT_NE(saved.find("\"material\": \"Steel\""), std::string::npos);
  EXPECT_NE(saved.find("\"force\": [0.0, 0.0, 10.0]"), std::string::npos);

  KELFeaModel other;
  KELFeaModelBuilder elsewhere(other);
  KELIFeaSurface_var foreign = elsewhere.Surface(elsewhere.Part("Else"), "Face");
  KELFeaLoadData twice = force;
  twice.surfaces = {top, top};
  KELFeaLoadData away = force;
  away.surfaces = {foreign};
  KELFeaLoadData pretension;
  pretension.kind = KELFeaLoadData::Kind::Pretension;
  const struct {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] {
         Build().Material({"Rubber", 10.0, 0.5, std::nullopt});
       },
       "KELFeaModelBuilder: poisson: Poisson's ratio is a number greater than -1 and less than "
       "0.5"},
      {[&] { Build().PartMaterial(plate, "Rubber"); },
       "KELFeaModelBuilder: no material \"Rubber\""},
      {[&] { Build().LoadData(stop, force); },
       "KELFeaModelBuilder: a feature of type KELFeaStoppingCriterion carries no data of a "
       "KELFeaDistributedForce"},
      {[&] { Build().LoadData(pull, twice); }, "KELFeaModelBuilder: a surface listed twice"},
      {[&] { Build().LoadData(pull, away); },
       "KELFeaModelBuilder: a surface of the load is no object of this model"},
      {[&] { Build().LoadData(Build().Resource(step, "KELFeaBoltPretension", "P"), pretension); },
       "KELFeaModelBuilder: section: a section's normal must not be zero"},
      {[&] {
         pretension.section.normal = {0.0, 0.0, 1.0};
         pretension.value = 1.0;
         Build().LoadData(Build().Resource(step, "KELFeaBoltPretension", "Q"), pretension);
       },
       "KELFeaModelBuilder: the bolt is no object of this model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.call();
      ADD_FAILURE() << "no refusal";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  ExpectNoReports();
}

}  // namespace
