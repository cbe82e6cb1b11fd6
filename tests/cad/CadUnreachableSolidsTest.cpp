// A file whose solids the reader cannot reach from its products is refused with what it holds
// and why, not as a file without solids.
#include <BRepPrimAPI_MakeBox.hxx>

#include <algorithm>
#include <regex>
#include <string>

#include "CadTestSupport.h"

namespace {

class CadUnreachableSolids : public CadTest {
 protected:
  // A one-box file whose product's representation is rewritten into an empty one, tied to the
  // solid's only through MECHANICAL_DESIGN_AND_DRAUGHTING_RELATIONSHIP, as some exporters write.
  std::string TiedOnlyByDesignRelationship(const std::string& iName, bool iCut = true) {
    KELFeaStepBuilder b("MM");
    b.Product(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), "Box");
    std::string text = ReadText(Write(b, "box.step"));
    std::smatch brep;
    static const std::regex kBrep(
        R"(#(\d+) = ADVANCED_BREP_SHAPE_REPRESENTATION\('[^']*',\((#\d+),[^)]*\),(#\d+)\))");
    EXPECT_TRUE(std::regex_search(text, brep, kBrep)) << text;
    const std::string rep = "#" + brep[1].str();
    const std::string items = brep[2].str();
    const std::string context = brep[3].str();
    where_ = rep + " (line " +
             std::to_string(1 + std::count(text.begin(), text.begin() + brep.position(0), '\n')) +
             ")";
    const std::regex definition("SHAPE_DEFINITION_REPRESENTATION\\((#\\d+)," + rep + "\\)");
    EXPECT_TRUE(std::regex_search(text, definition));
    if (iCut) {
      text = std::regex_replace(text, definition, "SHAPE_DEFINITION_REPRESENTATION($1,#90001)");
    }
    const size_t end = text.rfind("ENDSEC;", text.find("END-ISO"));
    text.insert(end, "#90001 = SHAPE_REPRESENTATION('',(" + items + ")," + context +
                         ");\n#90002 = MECHANICAL_DESIGN_AND_DRAUGHTING_RELATIONSHIP('',''," +
                         "#90001," + rep + ");\n");
    return WriteBytes(iName, text);
  }
  std::string where_;  // the solid's representation, "#ID (line N)"
};

TEST_F(CadUnreachableSolids, SolidsTiedOnlyByTheDesignRelationshipAreNamed) {
  const std::string path = TiedOnlyByDesignRelationship("tied.step");
  KELFeaCadAssembly a;
  std::string error;
  EXPECT_EQ(KELFeaImportStep(path, {}, a, &error), E_FAIL);
  EXPECT_EQ(error, path + ": no solids reachable from the file's products: its solids (1 in " +
                       where_ +
                       ") are tied to them only through "
                       "MECHANICAL_DESIGN_AND_DRAUGHTING_RELATIONSHIP, which the reader does not "
                       "follow");
  EXPECT_TRUE(a.parts.empty());
}

// The relationship beside the product's own link to its solid changes nothing: the file imports.
TEST_F(CadUnreachableSolids, TheRelationshipBesideADirectLinkImports) {
  const std::string path = TiedOnlyByDesignRelationship("both.step", false);
  KELFeaCadAssembly a;
  std::string error;
  EXPECT_EQ(KELFeaImportStep(path, {}, a, &error), S_OK) << error;
  EXPECT_EQ(PartNames(a), (std::vector<std::string>{"Box"}));
}

}  // namespace
