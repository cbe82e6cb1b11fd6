// The product's length unit: stated by a model file or set on the product, read back as metres
// when none is stated, and saved exactly when stated, so that a file keeps what it had.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KELFeaModelFixture.h"
#include "KELFeaModelSearch.h"
#include "ZUMComponent.h"

namespace {
const HRESULT kCode = static_cast<HRESULT>(0x80040dddu);

std::string File(const std::string& iUnitMember) {
  return "{\n  \"format\": \"kelfea-model\",\n  \"version\": 1,\n" + iUnitMember +
         "  \"parts\": [],\n  \"sequences\": [],\n  \"currentSequence\": null\n}\n";
}

using ModelUnitTest = KELFeaModelTest;

// Every unit the model knows loads, reads back with its scale, and saves as it was; a file
// without a unit is in metres and saves without one, byte for byte.
TEST_F(ModelUnitTest, AFileKeepsTheUnitItStates) {
  const struct {
    const char* unit;  // null: none stated
    double metres;
  } cases[] = {{nullptr, 1.0}, {"m", 1.0},     {"cm", 0.01},  {"mm", 0.001},
               {"um", 1.0e-6}, {"in", 0.0254}, {"ft", 0.3048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit != nullptr ? c.unit : "none");
    const std::string text =
        File(c.unit != nullptr ? "  \"unit\": \"" + std::string(c.unit) + "\",\n" : "");
    std::unique_ptr<KELFeaModel> model = KELFeaParseModel(text);
    KELFeaModelUnit unit;
    ASSERT_EQ(KELFeaProductUnit(model->Product(), unit), S_OK);
    EXPECT_EQ(unit.name, c.unit != nullptr ? c.unit : "m");
    EXPECT_EQ(unit.metres, c.metres);
    EXPECT_EQ(unit.stated, c.unit != nullptr);
    EXPECT_EQ(model->LengthUnit().name, unit.name);
    EXPECT_EQ(model->LengthUnit().metres, unit.metres);
    EXPECT_EQ(model->LengthUnit().stated, unit.stated);
    EXPECT_EQ(KELFeaSerializeModel(*model), text);
  }
  // Wherever the file puts it, the canonical form has it after the version.
  std::unique_ptr<KELFeaModel> model =
      KELFeaParseModel(R"({"parts": [], "sequences": [], "currentSequence": null, "unit": "in",)"
                       R"( "format": "kelfea-model", "version": 1})");
  EXPECT_EQ(KELFeaSerializeModel(*model), File("  \"unit\": \"in\",\n"));
  ExpectNoReports();
}

// Setting the unit: a known name is stated (and journalled), the empty name states none again,
// any other name is refused and changes nothing; the coordinates stay as they are.
TEST_F(ModelUnitTest, SettingTheUnit) {
  KELIFeaSurface_var top = Build().Surface(Build().Part("Plate"), "Top");
  KELFeaTriangleMesh square;
  square.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0};
  square.triangles = {0, 1, 2};
  KELIFeaSurfaceMesh_var(top)->SetMesh(square);
  Model().ClearJournal();
  KELIFeaLengthUnit_var spUnit(Model().Product());
  ASSERT_TRUE(!!spUnit);
  ZUMString name("x");
  EXPECT_EQ(spUnit->GetLengthUnit(name), S_OK);
  EXPECT_EQ(name, "");

  EXPECT_EQ(spUnit->SetLengthUnit(ZUMString("mm")), S_OK);
  for (const char* refused : {"furlong", "MM", " mm", "metres"})
    EXPECT_EQ(spUnit->SetLengthUnit(ZUMString(refused)), E_INVALIDARG) << refused;
  EXPECT_EQ(spUnit->GetLengthUnit(name), S_OK);
  EXPECT_EQ(name, "mm");
  KELFeaTriangleMesh mesh;
  KELIFeaSurfaceMesh_var(top)->GetMesh(mesh);
  EXPECT_EQ(mesh.vertices, square.vertices);
  EXPECT_NE(KELFeaSerializeModel(Model()).find("\n  \"unit\": \"mm\",\n"), std::string::npos);

  EXPECT_EQ(spUnit->SetLengthUnit(ZUMString("")), S_OK);
  EXPECT_EQ(KELFeaSerializeModel(Model()).find("\"unit\""), std::string::npos);
  EXPECT_EQ(Model().Journal(),
            (std::vector<std::string>{"SetLengthUnit Product mm", "SetLengthUnit Product -"}));

  // A refused change and a fault leave the unit as it was.
  Build().LengthUnit("in");
  Faults().Fail("SetLengthUnit", kCode);
  EXPECT_EQ(spUnit->SetLengthUnit(ZUMString("m")), kCode);
  EXPECT_THROW(Build().LengthUnit("furlong"), std::invalid_argument);
  KELFeaModelUnit unit;
  EXPECT_EQ(KELFeaProductUnit(Model().Product(), unit), S_OK);
  EXPECT_EQ(unit.name, "in");
  EXPECT_EQ(unit.metres, 0.0254);
  // The document's own reading passes no gate.
  Faults().Fail("GetLengthUnit", kCode, -1);
  Faults().Hide(IID_KELIFeaLengthUnit);
  EXPECT_EQ(Model().LengthUnit().name, "in");
  ExpectNoReports();
}

// What the contact search makes of a product's unit: its code when it cannot be read, metres
// when the product does not answer for it, and a refusal for a name that is no unit (a product
// of another host may answer anything).
class ForeignUnit : public ZUMComponentCore, public KELIFeaLengthUnit {
 public:
  ZUM_COMPONENT_METHODS
  HRESULT GetLengthUnit(ZUMString& oUnit) override {
    oUnit = "furlong";
    return S_OK;
  }
  HRESULT SetLengthUnit(const ZUMString&) override { return E_FAIL; }

 protected:
  void* Cast(const IID& iid) override {
    return ZUMCastTo<KELIFeaLengthUnit, ZUMBaseUnknown>(this, iid);
  }
};

TEST_F(ModelUnitTest, ReadingTheUnitOfAProduct) {
  Build().LengthUnit("mm");
  KELFeaModelUnit unit;
  unit.name = "kept";
  Faults().Fail("GetLengthUnit", kCode);
  EXPECT_EQ(KELFeaProductUnit(Model().Product(), unit), kCode);
  EXPECT_EQ(unit.name, "kept");

  Faults().Hide(IID_KELIFeaLengthUnit, Model().Product());
  EXPECT_EQ(KELFeaProductUnit(Model().Product(), unit), S_OK);
  EXPECT_EQ(unit.name, "m");
  EXPECT_FALSE(unit.stated);
  EXPECT_EQ(KELFeaProductUnit(NULL_var, unit), S_OK);
  EXPECT_EQ(unit.metres, 1.0);

  auto* foreign = new ForeignUnit;
  unit.name = "kept";
  EXPECT_EQ(KELFeaProductUnit(ZUMBaseUnknown_var(static_cast<KELIFeaLengthUnit*>(foreign)), unit),
            E_INVALIDARG);
  EXPECT_EQ(unit.name, "kept");
  foreign->Release();

  // A millimetre in each unit, as the search converts its clearance.
  const struct {
    const char* unit;
    double millimetre;
  } cases[] = {{"m", 0.001}, {"cm", 0.1}, {"mm", 1.0}, {"um", 1000.0}};
  for (const auto& c : cases) {
    KELFeaModelUnit u;
    ASSERT_TRUE(KELFeaLengthUnitMetres(c.unit, u.metres));
    EXPECT_EQ(u.FromMetres(0.001), c.millimetre) << c.unit;
  }
  EXPECT_EQ(KELFeaLengthUnitNames(), "m, cm, mm, um, in, ft");
  ExpectNoReports();
}
}  // namespace
