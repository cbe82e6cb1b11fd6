// Materials, the parts' materials and the data of loads in the model file: what a load puts
// into the model's analysis data, the canonical text a save gives back byte for byte, what the
// reader refuses and where, what a save refuses to write, and files without any of it as
// they always were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KELFeaModel.h"
#include "KELFeaTestFixture.h"
#include "KELFeaToolRun.h"

namespace {

// Every kind of data: two materials (one without density), parts with and without a material,
// each of the six kinds of load, a load whose region is empty, a load without data and a
// feature that carries none. In canonical form.
const char* const kCanonical = R"json({
  "format": "kelfea-model",
  "version": 1,
  "unit": "mm",
  "materials": [
    {"name": "Steel", "young": 210000.0, "poisson": 0.3, "density": 7.85e-09},
    {"name": "Rubber", "young": 10.0, "poisson": 0.49}
  ],
  "parts": [
    {
      "id": "part-1",
      "name": "Plate",
      "material": "Steel",
      "surfaces": [
        {"id": "surf-1", "name": "Top"},
        {"id": "surf-2", "name": "Bottom"}
      ]
    },
    {
      "id": "part-2",
      "name": "Bolt",
      "material": "Rubber",
      "surfaces": [
        {"id": "surf-3", "name": "Head"}
      ]
    },
    {"id": "part-3", "name": "Washer", "surfaces": []}
  ],
  "sequences": [
    {
      "id": "seq-1",
      "name": "Joint",
      "type": "KELFeaMechanicalSequence",
      "scenarios": [
        {
          "id": "scn-1",
          "name": "Preload",
          "step": {"kind": "general", "name": "Preload", "nonLinear": true}
        },
        {
          "id": "scn-2",
          "name": "Service",
          "step": {"kind": "general", "name": "Service", "nonLinear": false}
        }
      ],
      "current": "scn-2",
      "features": [
        {
          "id": "feat-1",
          "type": "KELFeaClampBoundaryCondition",
          "name": "Clamp",
          "surfaces": ["surf-2"]
        },
        {
          "id": "feat-2",
          "type": "KELFeaDisplacementBoundaryCondition",
          "name": "Slide",
          "surfaces": ["surf-1", "surf-2"],
          "displacement": [0.0, null, -0.5]
        },
        {
          "id": "feat-3",
          "type": "KELFeaDistributedForce",
          "name": "Pull",
          "surfaces": ["surf-1"],
          "force": [0.0, 0.0, 1000.0]
        },
        {
          "id": "feat-4",
          "type": "KELFeaPressure",
          "name": "Oil",
          "surfaces": ["surf-3"],
          "pressure": -2.5
        },
        {
          "id": "feat-5",
          "type": "KELFeaGravity",
          "name": "Weight",
          "acceleration": [0.0, 0.0, -9810.0]
        },
        {
          "id": "feat-6",
          "type": "KELFeaBoltPretension",
          "name": "Preload",
          "bolt": "part-2",
          "section": {
            "point": [0.0, 0.0, 5.0],
            "normal": [0.0, 0.0, 2.0]
          },
          "force": 40000.0
        },
        {"id": "feat-7", "type": "KELFeaPressure", "name": "Later", "surfaces": [], "pressure": 1.0},
        {"id": "feat-8", "type": "KELFeaDistributedForce", "name": "Unset"},
        {"id": "feat-9", "type": "KELFeaStoppingCriterion", "name": "Stop"}
      ],
      "resources": [
        {
          "feature": "feat-1",
          "relays": [
            {"scenario": "scn-1", "status": 1},
            {"scenario": "scn-2", "status": 5}
          ]
        },
        {
          "feature": "feat-6",
          "relays": [
            {"scenario": "scn-1", "status": 1},
            {"scenario": "scn-2", "status": 2}
          ]
        },
        {
          "feature": "feat-3",
          "relays": [
            {"scenario": "scn-2", "status": 1}
          ]
        },
        {
          "feature": "feat-9",
          "relays": [
            {"scenario": "scn-2", "status": 1}
          ]
        }
      ]
    }
  ],
  "currentSequence": "seq-1"
}
)json";

// The message of the load of iText, or "loaded".
std::string Refusal(const std::string& iText) {
  // Only the reader's own exception is turned into text. Any other passes through and fails the
  // test. A text that loads by mistake gives "loaded", which then shows up in the comparison with
  // the expected message.
  try {
    KELFeaParseModel(iText);
  } catch (const KELFeaModelFileError& e) {
    return e.what();
  }
  return "loaded";
}

// iText with its only occurrence of iFrom replaced by iTo; empty when iFrom is not there once.
std::string Replaced(std::string iText, const std::string& iFrom, const std::string& iTo) {
  // The second search starts one character further on, so an overlapping second occurrence counts
  // too. Callers check for the empty result: without that, a pattern that no longer fits the text
  // would leave a case testing nothing. An empty result passed in again gives an empty one for any
  // real pattern, so calls can be nested.
  const size_t at = iText.find(iFrom);
  if (at == std::string::npos || iText.find(iFrom, at + 1) != std::string::npos)
    return "";
  return iText.replace(at, iFrom.size(), iTo);
}

// The feature of the cm-sequence named iName.
ZUMISpecObject_var FeatureNamed(const KELFeaModel& iModel, const std::string& iName) {
  // Walks the sequences and, within them, the objects that have the interface, and returns the
  // first whose name matches. The lists count from 1 up to and including Size(). Names need not be
  // unique in a model, so this fits only texts where one feature bears the name, as in kCanonical.
  ZUMListValZUMBaseUnknown_var sequences;
  iModel.Simulation()->ListSequences(ZUMString(""), sequences);
  for (int s = 1; s <= sequences.Size(); ++s) {
    ZUMListValZUMBaseUnknown_var features;
    KELIFeaCmSequence_var(sequences[s])->ListObjectsByInterface(IID_ZUMISpecObject, features);
    for (int i = 1; i <= features.Size(); ++i) {
      ZUMISpecObject_var feature(features[i]);
      if (feature->GetName() == iName.c_str())
        return feature;
    }
  }
  // A misspelt name ends here rather than in a failure, so a caller sees it only in what it does
  // with the result.
  return NULL_var;
}

// Looks the data up by the feature's id, since the loads are not stored by name. The pointer leads
// into the model's own map and is good only while the model and that entry exist. It is null for a
// feature without data, which find() reports without adding an entry.
const KELFeaLoadData* DataOf(const KELFeaModel& iModel, const std::string& iName) {
  const auto& loads = iModel.Analysis().loads;
  const auto it = loads.find(KELFeaModel::IdOf(FeatureNamed(iModel, iName)));
  return it != loads.end() ? &it->second : nullptr;
}

// "Part/Surface" of each surface.
std::vector<std::string> SurfaceNames(const std::vector<KELIFeaSurface_var>& iSurfaces) {
  // Keeps the order of the list, so a comparison also checks that the surfaces stay in the order
  // of the file. The part's name is included because surfaces of different parts may share a name.
  std::vector<std::string> names;
  for (const KELIFeaSurface_var& s : iSurfaces) {
    KELIFeaPart_var part;
    s->GetPart(part);
    names.push_back(part->GetName().str() + "/" + s->GetName().str());
  }
  return names;
}

class ModelAnalysisFileTest : public KELFeaTest {};

TEST_F(ModelAnalysisFileTest, EveryKindOfDataLoadsIntoTheAnalysisAndSavesByteForByte) {
  {
    // The model lives in a block of its own, so it is destroyed before ExpectNoReports runs at the
    // end of the test.
    std::unique_ptr<KELFeaModel> model = KELFeaParseModel(kCanonical);
    const KELFeaModelAnalysis& a = model->Analysis();
    // Fatal, since the entries are indexed below. The materials keep the order of the file, which
    // the save needs to give the same text back.
    ASSERT_EQ(a.materials.size(), 2u);
    EXPECT_EQ(a.materials[0].name, "Steel");
    EXPECT_EQ(a.materials[0].young, 210000.0);
    EXPECT_EQ(a.materials[0].poisson, 0.3);
    // Compared as an optional: a material without a density must hold no value, which is not the
    // same as a density of 0. A 0 would be refused on the way back in.
    EXPECT_EQ(a.materials[0].density, std::optional<double>(7.85e-9));
    EXPECT_EQ(a.materials[1].density, std::nullopt);
    ASSERT_NE(a.Material("Rubber"), nullptr);
    EXPECT_EQ(a.Material("Rubber")->young, 10.0);
    // Names are matched exactly, capitals included. The reader follows the same rule when a part
    // refers to "rubber".
    EXPECT_EQ(a.Material("rubber"), nullptr);

    ZUMListValKELIFeaPart_var parts;
    model->Product()->ListParts(parts);
    ASSERT_EQ(parts.Size(), 3);
    // Two of the three parts name a material. The washer has no entry at all, rather than one with
    // an empty name.
    EXPECT_EQ(a.partMaterial.size(), 2u);
    // The lists of the product count from 1, so parts[1] is the plate, which stands at /parts/0 in
    // the file.
    EXPECT_EQ(a.partMaterial.at(KELFeaModel::IdOf(parts[1])), "Steel");
    EXPECT_EQ(a.partMaterial.at(KELFeaModel::IdOf(parts[2])), "Rubber");
    EXPECT_EQ(a.partMaterial.count(KELFeaModel::IdOf(parts[3])), 0u);

    // Seven features carry data; the load without any and the stopping criterion none.
    EXPECT_EQ(a.loads.size(), 7u);
    using K = KELFeaLoadData::Kind;
    const KELFeaLoadData* clamp = DataOf(*model, "Clamp");
    ASSERT_NE(clamp, nullptr);
    EXPECT_EQ(clamp->kind, K::Fixed);
    EXPECT_EQ(SurfaceNames(clamp->surfaces), std::vector<std::string>{"Plate/Bottom"});
    const KELFeaLoadData* slide = DataOf(*model, "Slide");
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->kind, K::Displacement);
    EXPECT_EQ(SurfaceNames(slide->surfaces),
              (std::vector<std::string>{"Plate/Top", "Plate/Bottom"}));
    // A zero and a null mean different things. The first component is held at 0, the second is
    // left free and holds no value, and the third is moved by -0.5.
    EXPECT_EQ(slide->displacement[0], std::optional<double>(0.0));
    EXPECT_EQ(slide->displacement[1], std::nullopt);
    EXPECT_EQ(slide->displacement[2], std::optional<double>(-0.5));
    const KELFeaLoadData* pull = DataOf(*model, "Pull");
    ASSERT_NE(pull, nullptr);
    EXPECT_EQ(pull->kind, K::Force);
    EXPECT_EQ(pull->vector, (std::array<double, 3>{0.0, 0.0, 1000.0}));
    const KELFeaLoadData* oil = DataOf(*model, "Oil");
    ASSERT_NE(oil, nullptr);
    EXPECT_EQ(oil->kind, K::Pressure);
    // The sign is kept as it is in the file. A pressure may be negative, unlike a pretension
    // force.
    EXPECT_EQ(oil->value, -2.5);
    EXPECT_EQ(SurfaceNames(oil->surfaces), std::vector<std::string>{"Bolt/Head"});
    const KELFeaLoadData* weight = DataOf(*model, "Weight");
    ASSERT_NE(weight, nullptr);
    EXPECT_EQ(weight->kind, K::Gravity);
    EXPECT_EQ(weight->vector, (std::array<double, 3>{0.0, 0.0, -9810.0}));
    // Gravity names no surfaces, and the list stays empty. The reader refuses a "surfaces" field
    // on it.
    EXPECT_TRUE(weight->surfaces.empty());
    const KELFeaLoadData* preload = DataOf(*model, "Preload");
    ASSERT_NE(preload, nullptr);
    EXPECT_EQ(preload->kind, K::Pretension);
    // The file's id "part-2" has become a reference to the part itself, the same object that the
    // product lists second.
    EXPECT_TRUE(preload->bolt == parts[2]);
    EXPECT_EQ(preload->section.point, (std::array<double, 3>{0.0, 0.0, 5.0}));
    // The normal keeps its length of 2. Scaling it to a unit vector on loading would change the
    // saved text and break the comparison at the end of this block.
    EXPECT_EQ(preload->section.normal, (std::array<double, 3>{0.0, 0.0, 2.0}));
    EXPECT_EQ(preload->value, 40000.0);
    const KELFeaLoadData* later = DataOf(*model, "Later");
    ASSERT_NE(later, nullptr);
    // An empty region is still data: the feature has an entry and is saved with "surfaces": [].
    // "Unset" below has no entry and is saved without any of the data fields.
    EXPECT_TRUE(later->surfaces.empty());
    EXPECT_EQ(DataOf(*model, "Unset"), nullptr);
    EXPECT_EQ(DataOf(*model, "Stop"), nullptr);

    // Compares the complete text, so a change in the order of fields, in the number format or in
    // the line breaks fails here as well as a lost value.
    EXPECT_EQ(KELFeaSerializeModel(*model), kCanonical);
    // The services see the features as ever: the model keeps them as plain features.
    EXPECT_EQ(model->Journal().size(), 0u);
  }
  ExpectNoReports();
}

// The same values written another way (integers, fields in another order, an exponent) load
// into the same model and save in the canonical form.
TEST_F(ModelAnalysisFileTest, AnyValidFormSavesCanonically) {
  std::string text = kCanonical;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("young": 210000.0, "poisson": 0.3, "density": 7.85e-09)",
            R"("density": 785e-11, "poisson": 0.3, "young": 210000)"},
           {R"("force": 40000.0)", R"("force": 4e4)"},
           {"\"point\": [0.0, 0.0, 5.0],\n            \"normal\": [0.0, 0.0, 2.0]",
            "\"normal\": [0, 0, 2], \"point\": [0, 0, 5]"},
       }) {
    // The replacements build on each other: a single text carries all three. In numbers, 785e-11
    // is 7.85e-09 and 4e4 is 40000.0, so nothing changes but the spelling.
    text = Replaced(text, from, to);
    ASSERT_FALSE(text.empty()) << from;
  }
  // The temporary model lasts to the end of this statement, long enough for the text to be made
  // from it.
  EXPECT_EQ(KELFeaSerializeModel(*KELFeaParseModel(text)), kCanonical);
  // An empty list of materials is no materials.
  const std::string empty = Replaced(
      kCanonical,
      "  \"materials\": [\n    {\"name\": \"Steel\", \"young\": 210000.0, \"poisson\": 0.3, "
      "\"density\": 7.85e-09},\n    {\"name\": \"Rubber\", \"young\": 10.0, \"poisson\": 0.49}\n  "
      "],\n",
      "  \"materials\": [],\n");
  ASSERT_FALSE(empty.empty());
  // The parts have to lose their materials along with the list. A part that still named "Steel"
  // would be refused, since no material of that name would be left.
  const std::string noMaterials = Replaced(Replaced(empty, "      \"material\": \"Steel\",\n", ""),
                                           "      \"material\": \"Rubber\",\n", "");
  ASSERT_FALSE(noMaterials.empty());
  // The list is empty in the input and absent from the output: a save leaves the field out when
  // the model has no materials.
  EXPECT_EQ(KELFeaSerializeModel(*KELFeaParseModel(noMaterials)),
            Replaced(noMaterials, "  \"materials\": [],\n", ""));
  ExpectNoReports();
}

// A file from before materials and loads carried data loads with none and saves as it was,
// through the file writer too.
TEST_F(ModelAnalysisFileTest, FilesWithoutDataAreAsTheyWere) {
  namespace fs = std::filesystem;
  // Read from the source tree before anything is saved, so the comparison below is against the
  // file as it was delivered and not against the copy.
  const std::string example = KELFeaReadFile(KELFeaSourcePath("examples/bolted-joint.json"));
  // A copy of the example with its geometry files, saved over itself.
  const fs::path dir =
      fs::temp_directory_path() / ("kelfea-analysis-" + std::to_string(::getpid()));
  // A folder left by an earlier run with the same process id would get in the way of the copies
  // below, so it is cleared first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A plain copy of a folder takes the files directly in it and does not go down into subfolders.
  // A subfolder added to the examples would need the recursive option here.
  fs::copy(KELFeaSourcePath("examples/geometry"), dir / "geometry");
  fs::copy_file(KELFeaSourcePath("examples/bolted-joint.json"), dir / "bolted-joint.json");
  {
    std::unique_ptr<KELFeaModel> model = KELFeaLoadModelFile((dir / "bolted-joint.json").string());
    EXPECT_TRUE(model->Analysis().materials.empty());
    EXPECT_TRUE(model->Analysis().partMaterial.empty());
    EXPECT_TRUE(model->Analysis().loads.empty());
    // Saves over the file that was just loaded, so the original exists only as the text in
    // example.
    KELFeaSaveModelFile(*model, (dir / "bolted-joint.json").string());
    EXPECT_EQ(KELFeaReadFile(dir / "bolted-joint.json"), example);
    // The pattern has no closing quote, so it finds both the list "materials" and a part's
    // "material".
    EXPECT_EQ(KELFeaSerializeModel(*model).find("\"material"), std::string::npos);
  }
  // Removed only after the block above has ended, when the model loaded from this folder is gone.
  fs::remove_all(dir);
  ExpectNoReports();
}

TEST_F(ModelAnalysisFileTest, InconsistentDataIsRefusedWhereItStands) {
  // Places in a message count from 0 while the ids in the text count from 1, so "feat-6", the
  // bolt, is at features/5.
  const std::string f = "/sequences/0/features/";
  // A row makes one change to kCanonical, and the reader must stop at exactly that place. Limits
  // are tried on the limit itself: a Poisson's ratio of 0.5 or -1 and a density of 0.0 are
  // refused. The normal [0, -0.0, 0e5] shows that zero is judged by value and not by spelling.
  // When the whole list of materials goes, the first part that names one is reported.
  const struct {
    // Has to occur exactly once in kCanonical, line breaks and indentation included. That is why
    // some rows take in part of the next line: "name": "Preload" alone appears three times, and
    // only the one followed by "bolt" is the feature.
    const char* from;
    // May be empty, which removes the text. Rows that drop a field use this, and their "from"
    // takes in a comma so that the rest is still valid JSON.
    const char* to;
    // The message with its place in front. For a list entry given twice it names both: with
    // surf-2, surf-1, surf-2 the fault is at surfaces/2 and the first is at surfaces/0.
    std::string message;
  } cases[] = {
      // Materials.
      {R"({"name": "Rubber", "young": 10.0, "poisson": 0.49})", R"(7)",
       "/materials/1: expected an object, found number"},
      {R"("name": "Rubber")", R"("name": "Rubber", "colour": "black")",
       "/materials/1/colour: unknown field \"colour\""},
      {R"("name": "Rubber", )", "", "/materials/1: missing field \"name\""},
      {R"("name": "Rubber")", R"("name": "")",
       "/materials/1/name: a material's name must not be empty"},
      {R"("name": "Rubber")", R"("name": "Steel")",
       "/materials/1/name: a second material named \"Steel\" (first at /materials/0)"},
      {R"("young": 10.0)", R"("young": 0)",
       "/materials/1/young: Young's modulus is a finite number greater than 0"},
      {R"("young": 10.0)", R"("young": -1e3)",
       "/materials/1/young: Young's modulus is a finite number greater than 0"},
      {R"("young": 10.0)", R"("young": "10")",
       "/materials/1/young: expected a number, found string"},
      {R"("poisson": 0.49)", R"("poisson": 0.5)",
       "/materials/1/poisson: Poisson's ratio is a number greater than -1 and less than 0.5"},
      {R"("poisson": 0.49)", R"("poisson": -1)",
       "/materials/1/poisson: Poisson's ratio is a number greater than -1 and less than 0.5"},
      {R"("density": 7.85e-09)", R"("density": 0.0)",
       "/materials/0/density: a density is a finite number greater than 0"},
      {R"("material": "Rubber")", R"("material": "rubber")",
       "/parts/1/material: no material is named \"rubber\""},
      {R"(  "materials": [
    {"name": "Steel", "young": 210000.0, "poisson": 0.3, "density": 7.85e-09},
    {"name": "Rubber", "young": 10.0, "poisson": 0.49}
  ],
)",
       "", "/parts/0/material: no material is named \"Steel\" (the file has no materials)"},
      {R"("material": "Rubber")", R"("material": null)",
       "/parts/1/material: expected a string, found null"},
      // Loads: fields of another kind, or on a type that carries none.
      {R"("name": "Clamp",)", R"("name": "Clamp", "force": [1, 0, 0],)",
       f + "0/force: a feature of type \"KELFeaClampBoundaryCondition\" carries no \"force\" "
           "(its data: \"surfaces\")"},
      {R"("name": "Weight",)", R"("name": "Weight", "surfaces": ["surf-1"],)",
       f + "4/surfaces: a feature of type \"KELFeaGravity\" carries no \"surfaces\" (its data: "
           "\"acceleration\")"},
      {R"("name": "Preload",
          "bolt")",
       R"("name": "Preload", "pressure": 1,
          "bolt")",
       f + "5/pressure: a feature of type \"KELFeaBoltPretension\" carries no \"pressure\" (its "
           "data: \"bolt\", \"section\" and \"force\")"},
      {R"("name": "Stop"})", R"("name": "Stop", "surfaces": ["surf-1"]})",
       f + "8/surfaces: a feature of type \"KELFeaStoppingCriterion\" carries no load data "
           "(\"surfaces\" is the data of a load or boundary condition)"},
      {R"("name": "Stop"})", R"("name": "Stop", "colour": 1})",
       f + "8/colour: unknown field \"colour\""},
      {R"("name": "Clamp",)", R"("name": "Clamp", "colour": 1,)",
       f + "0/colour: unknown field \"colour\""},
      // Loads: some of the data, not all.
      {R"("displacement": [0.0, null, -0.5])", R"("colour": 1)",
       f + "1/colour: unknown field \"colour\""},
      {R"(,
          "displacement": [0.0, null, -0.5])",
       "", f + "1: missing field \"displacement\""},
      {R"("surfaces": ["surf-1"],
          "force")",
       R"("force")", f + "2: missing field \"surfaces\""},
      {R"(,
          "force": 40000.0)",
       "", f + "5: missing field \"force\""},
      // Loads: references.
      {R"("surfaces": ["surf-2"])", R"("surfaces": ["part-1"])",
       f + "0/surfaces/0: \"part-1\" is a part, expected a surface"},
      {R"("surfaces": ["surf-2"])", R"("surfaces": ["surf-9"])",
       f + "0/surfaces/0: no object has the id \"surf-9\""},
      {R"("surfaces": ["surf-2"])", R"("surfaces": [null])",
       f + "0/surfaces/0: expected an id, found null"},
      {R"("surfaces": ["surf-2"])", R"("surfaces": "surf-2")",
       f + "0/surfaces: expected an array, found string"},
      {R"("surfaces": ["surf-1", "surf-2"])", R"("surfaces": ["surf-2", "surf-1", "surf-2"])",
       f + "1/surfaces/2: the surface \"surf-2\" is listed twice (first at " + f + "1/surfaces/0)"},
      {R"("bolt": "part-2")", R"("bolt": "surf-3")",
       f + "5/bolt: \"surf-3\" is a surface, expected a part"},
      {R"("bolt": "part-2")", R"("bolt": null)", f + "5/bolt: expected an id, found null"},
      // Loads: values.
      {R"("displacement": [0.0, null, -0.5])", R"("displacement": [null, null, null])",
       f + "1/displacement: a prescribed displacement fixes at least one component (all three are "
           "null)"},
      {R"("displacement": [0.0, null, -0.5])", R"("displacement": [0.0, null])",
       f + "1/displacement: expected 3 components (x, y, z), found 2"},
      {R"("displacement": [0.0, null, -0.5])", R"("displacement": [0.0, "free", -0.5])",
       f + "1/displacement/1: expected a number or null, found string"},
      {R"("force": [0.0, 0.0, 1000.0])", R"("force": [0.0, null, 1000.0])",
       f + "2/force/1: expected a number, found null"},
      {R"("force": [0.0, 0.0, 1000.0])", R"("force": [0, 0, 0, 1])",
       f + "2/force: expected 3 components (x, y, z), found 4"},
      {R"("force": [0.0, 0.0, 1000.0])", R"("force": 1000.0)",
       f + "2/force: expected an array, found number"},
      {R"("pressure": -2.5)", R"("pressure": [2.5])",
       f + "3/pressure: expected a number, found array"},
      {R"("acceleration": [0.0, 0.0, -9810.0])", R"("acceleration": [])",
       f + "4/acceleration: expected 3 components (x, y, z), found 0"},
      {R"("normal": [0.0, 0.0, 2.0])", R"("normal": [0, -0.0, 0e5])",
       f + "5/section/normal: a section's normal must not be zero"},
      {R"("point": [0.0, 0.0, 5.0])", R"("point": [0.0, 0.0, true])",
       f + "5/section/point/2: expected a number, found boolean"},
      {R"("point": [0.0, 0.0, 5.0],)", "", f + "5/section: missing field \"point\""},
      {R"("point": [0.0, 0.0, 5.0],)", R"("point": [0.0, 0.0, 5.0], "radius": 6,)",
       f + "5/section/radius: unknown field \"radius\""},
      {R"("force": 40000.0)", R"("force": 0)",
       f + "5/force: a pretension force is a finite number greater than 0"},
      {R"("force": 40000.0)", R"("force": -40000.0)",
       f + "5/force: a pretension force is a finite number greater than 0"},
      {R"("force": 40000.0)", R"("force": [0, 0, 40000.0])",
       f + "5/force: expected a number, found array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Starts from the untouched text again, so the rows do not affect each other and may stand in
    // any order.
    const std::string text = Replaced(kCanonical, c.from, c.to);
    // Fatal: it ends the test at the first row whose pattern does not fit. After a change to
    // kCanonical the rows behind that one have not been tried.
    ASSERT_FALSE(text.empty()) << "not in the text once: " << c.from;
    EXPECT_EQ(Refusal(text), c.message);
  }
  ExpectNoReports();
}

// The place a refusal names is the pointer of the exception, not only its words.
TEST_F(ModelAnalysisFileTest, TheRefusalCarriesItsPointer) {
  // The section is inside the feature, so the pointer has to go two levels below features/5 to
  // reach the normal.
  const std::string text =
      Replaced(kCanonical, R"("normal": [0.0, 0.0, 2.0])", R"("normal": [0, 0, 0])");
  try {
    KELFeaParseModel(text);
    ADD_FAILURE() << "loaded";
  } catch (const KELFeaModelFileError& e) {
    EXPECT_EQ(e.pointer, "/sequences/0/features/5/section/normal");
    // The text is valid JSON and the fault is in what it says, so the pointer gives the place and
    // the line stays 0.
    EXPECT_EQ(e.line, 0);
  }
  ExpectNoReports();
}

// A save never writes a file that would not load: what the model holds against the rules stops
// it at the place it would have written.
TEST_F(ModelAnalysisFileTest, ASaveRefusesDataThatWouldNotLoadAgain) {
  // JSON has no way to write NaN or an infinity, so these values cannot come from a file. They can
  // only get into a model through code, which is what the changes below do.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  using Analysis = KELFeaModelAnalysis;
  const std::string f = "/sequences/0/features/";
  // A row spoils a good model in one way, and the save must refuse it at the place where that
  // value would have been written.
  const struct {
    const char* name;
    // Called with the model and with its own analysis data. The functions capture nan and inf by
    // reference, which holds because they are only called inside this test. In the row with the
    // NUL the name is built with its length, 7, since a plain literal would end at "Rub". In the
    // row that drops the last material the second part still refers to "Rubber", so the refusal is
    // at the part.
    std::function<void(KELFeaModel&, Analysis&)> change;
    // Close to the reader's words but not the same throughout. For a second material of one name
    // the reader adds where the first one is, and the save does not.
    std::string message;
  } cases[] = {
      {"young NaN", [&](KELFeaModel&, Analysis& a) { a.materials[0].young = nan; },
       "/materials/0/young: Young's modulus is a finite number greater than 0"},
      {"young infinite", [&](KELFeaModel&, Analysis& a) { a.materials[1].young = inf; },
       "/materials/1/young: Young's modulus is a finite number greater than 0"},
      {"poisson NaN", [&](KELFeaModel&, Analysis& a) { a.materials[1].poisson = nan; },
       "/materials/1/poisson: Poisson's ratio is a number greater than -1 and less than 0.5"},
      {"density infinite", [&](KELFeaModel&, Analysis& a) { a.materials[0].density = inf; },
       "/materials/0/density: a density is a finite number greater than 0"},
      {"material unnamed", [&](KELFeaModel&, Analysis& a) { a.materials[1].name.clear(); },
       "/materials/1/name: a material's name must not be empty"},
      {"material twice", [&](KELFeaModel&, Analysis& a) { a.materials[1].name = "Steel"; },
       "/materials/1/name: a second material named \"Steel\""},
      {"material name NUL",
       [&](KELFeaModel&, Analysis& a) { a.materials[1].name = std::string("Rub\0ber", 7); },
       "/materials/1/name: a text contains the NUL character"},
      {"material name no UTF-8",
       [&](KELFeaModel&, Analysis& a) { a.materials[1].name = "Rub\xff"; },
       "/materials/1/name: a text is not valid UTF-8"},
      {"part's material gone", [&](KELFeaModel&, Analysis& a) { a.materials.pop_back(); },
       "/parts/1/material: no material of the model is named \"Rubber\""},
      {"displacement NaN",
       [&](KELFeaModel& m, Analysis& a) {
         // The brackets would add an empty entry if the id were not in the map. "Slide" has its
         // data from the file, so this changes the entry that is there.
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Slide"))].displacement[2] = nan;
       },
       f + "1/displacement/2: a displacement component is a finite number or null"},
      {"displacement free everywhere",
       [&](KELFeaModel& m, Analysis& a) {
         // The middle component is null in the file already. With the first and third cleared as
         // well, none is fixed, which is the same fault the reader refuses as [null, null, null].
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Slide"))].displacement[0].reset();
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Slide"))].displacement[2].reset();
       },
       f + "1/displacement: a prescribed displacement fixes at least one component (all three are "
           "null)"},
      {"force infinite",
       [&](KELFeaModel& m, Analysis& a) {
         // A negative infinity has to be caught as well, so a test against an upper limit alone
         // would not be enough. Position 1 in the vector is the /1 in the message.
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Pull"))].vector[1] = -inf;
       },
       f + "2/force/1: a force component is a finite number"},
      {"pressure NaN",
       [&](KELFeaModel& m, Analysis& a) {
         // The one number "value" serves two kinds of load: here it is the pressure, and for
         // "Preload" further down it is the pretension force. The kind decides which rule and
         // which words apply.
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Oil"))].value = nan;
       },
       f + "3/pressure: a pressure is a finite number"},
      {"acceleration NaN",
       [&](KELFeaModel& m, Analysis& a) {
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Weight"))].vector[0] = nan;
       },
       f + "4/acceleration/0: an acceleration component is a finite number"},
      {"section point infinite",
       [&](KELFeaModel& m, Analysis& a) {
         // The point and the normal are checked component by component with different words, so a
         // message tells which of the two is wrong.
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Preload"))].section.point[1] = inf;
       },
       f + "5/section/point/1: a coordinate is a finite number"},
      {"section normal NaN",
       [&](KELFeaModel& m, Analysis& a) {
         // The other two components are 0, but the message is about the NaN: a component that is
         // not finite is reported as itself and not as a zero normal.
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Preload"))].section.normal[2] = nan;
       },
       f + "5/section/normal/2: a normal component is a finite number"},
      {"section normal zero",
       [&](KELFeaModel& m, Analysis& a) {
         // Empty braces set all three components to 0.
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Preload"))].section.normal = {};
       },
       f + "5/section/normal: a section's normal must not be zero"},
      {"pretension NaN",
       [&](KELFeaModel& m, Analysis& a) {
         // NaN is neither greater than 0 nor less than it. A check written as "refuse if the force
         // is 0 or less" would let it through, so the rule has to be put the other way round.
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Preload"))].value = nan;
       },
       f + "5/force: a pretension force is a finite number greater than 0"},
      {"bolt gone",
       [&](KELFeaModel& m, Analysis& a) {
         // Leaves the kind and the force in place and takes away only the part, so the refusal
         // must come from the reference itself.
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Preload"))].bolt = NULL_var;
       },
       f + "5/bolt: the bolt is no part of the product"},
      {"surface of another model",
       [&](KELFeaModel& m, Analysis& a) {
         KELFeaModel other;
         KELFeaModelBuilder b(other);
         // The surface is a real one, but of the other model's product, so a check for null would
         // not find it. It goes in after "Bolt/Head" and is therefore at surfaces/1. The brackets
         // are those of the model under test, which is left with a reference to something foreign.
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Oil"))].surfaces.push_back(
             b.Surface(b.Part("Elsewhere"), "Face"));
       },
       f + "3/surfaces/1: the load acts on something that is no surface of the product"},
      {"surface twice",
       [&](KELFeaModel& m, Analysis& a) {
         KELFeaLoadData& clamp = a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Clamp"))];
         // Appending a vector's own element is allowed, even when the vector has to grow. The
         // second entry is the same surface, so the fault is at surfaces/1.
         clamp.surfaces.push_back(clamp.surfaces[0]);
       },
       f + "0/surfaces/1: the load lists this surface twice"},
      {"another kind",
       [&](KELFeaModel& m, Analysis& a) {
         // Only the kind changes, and the feature itself is still a clamp. Without this check the
         // save would have to write either a pressure under the type of a clamp or data that the
         // type does not describe.
         a.loads[KELFeaModel::IdOf(FeatureNamed(m, "Clamp"))].kind = KELFeaLoadData::Kind::Pressure;
       },
       f + "0: the feature's load data is that of a \"KELFeaPressure\", not of its type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model for a row, because the change leaves it unfit for the next one.
    std::unique_ptr<KELFeaModel> model = KELFeaParseModel(kCanonical);
    // The change works on the data inside the model and not on a copy, so the save below sees it.
    c.change(*model, model->Analysis());
    try {
      KELFeaSerializeModel(*model);
      // Reached only if the save returned a text, which means that bad data got through.
      ADD_FAILURE() << "saved";
    } catch (const KELFeaModelFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  ExpectNoReports();
}

// Data the model keeps for a feature that is no longer in it, or for a feature whose type
// carries none, is not written; the rest of the file is as it was.
TEST_F(ModelAnalysisFileTest, DataOfFeaturesThatCarryNoneIsNotWritten) {
  {
    std::unique_ptr<KELFeaModel> model = KELFeaParseModel(kCanonical);
    KELFeaModelAnalysis& a = model->Analysis();
    // Any load's data will do, since it is the feature's type that keeps it out of the file. It is
    // copied, so the entry it comes from stays as it is and is still written.
    a.loads[KELFeaModel::IdOf(FeatureNamed(*model, "Stop"))] = a.loads.begin()->second;
    // An id that no feature of the model has. The save goes through the features and finds no use
    // for this entry, and it does not refuse it either.
    a.loads["obj-999999"] = a.loads.begin()->second;
    // Neither entry may leave a trace, so the text must equal the canonical one to the last byte.
    // This differs from the test above, where wrong data on a feature that can carry a load stops
    // the save.
    EXPECT_EQ(KELFeaSerializeModel(*model), kCanonical);
  }
  ExpectNoReports();
}

}  // namespace
