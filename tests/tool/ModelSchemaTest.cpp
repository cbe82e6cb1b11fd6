// The model format's JSON Schema against the files that ship and the files the tool saves,
// checked by a validator of its own (Debian's python3-jsonschema), not by the loader.
#include <cstdlib>
#include <string>
#include <vector>

#include "ToolTestSupport.h"

namespace {
using namespace tool_test;

class ModelSchemaTest : public ToolTest {
 protected:
  // The Python with jsonschema: KELFEA_PYTHON, else Debian's, else the PATH's; empty when none
  // of them has the module.
  std::string Python() const {
    std::vector<std::string> candidates;
    if (const char* set = std::getenv("KELFEA_PYTHON"))
      candidates.push_back(set);
    candidates.push_back("/usr/bin/python3");
    const std::string onPath = FindOnPath({"python3"});
    if (!onPath.empty())
      candidates.push_back(onPath);
    for (const std::string& python : candidates) {
      if (::access(python.c_str(), X_OK) == 0 &&
          RunProgram({python, "-c", "import jsonschema"}, dir_ / "probe.out", dir_ / "probe.err",
                     60) == 0)
        return python;
    }
    return "";
  }

  // The validator on iFiles: its status, its output in oOut.
  int Validate(const std::string& iPython, const std::vector<std::string>& iFiles,
               std::string& oOut) const {
    std::vector<std::string> args = {iPython,
                                     KELFeaSourcePath("tests/tool/validate-model-schema.py"),
                                     KELFeaSourcePath("docs/model-format.schema.json")};
    for (const std::string& f : iFiles)
      args.push_back(Expand(f));
    const int status = RunProgram(args, dir_ / "validate.out", dir_ / "validate.err", 120);
    oOut = KELFeaReadFile(dir_ / "validate.out") + KELFeaReadFile(dir_ / "validate.err");
    return status;
  }
};

TEST_F(ModelSchemaTest, TheExampleAndSavedSwapsHoldTheSchema) {
  const std::string python = Python();
  if (python.empty())
    GTEST_SKIP() << "no Python with the jsonschema module (Debian package python3-jsonschema; "
                    "KELFEA_PYTHON names another Python): the schema is not checked";
  const fs::path model = CopyExample();
  ASSERT_EQ(
      Run({"swap", "$DIR/m.json", "--to", "perturbation", "-o", "$DIR/perturbation.json"}).status,
      0);
  ASSERT_EQ(
      Run({"swap", "$DIR/m.json", "--to", "perturbation", "--and-back", "-o", "$DIR/back.json"})
          .status,
      0);
  ASSERT_EQ(Run({"swap", "$DIR/m.json", "--to", "general", "-o", "$DIR/general.json"}).status, 0);
  ASSERT_EQ(
      Run({"set-lcp", "$DIR/perturbation.json", "Service load", "off", "-o", "$DIR/newton.json"})
          .status,
      0);
  // A model that states its unit, as an import writes it.
  std::string text = KELFeaReadFile(model);
  text.replace(text.find("\"version\": 1,"), 13, "\"version\": 1,\n  \"unit\": \"mm\",");
  Write("mm.json", text);
  std::string out;
  EXPECT_EQ(Validate(python,
                     {model.string(), "$DIR/perturbation.json", "$DIR/back.json",
                      "$DIR/general.json", "$DIR/newton.json", "$DIR/mm.json"},
                     out),
            0)
      << out;
  EXPECT_EQ(out, "");
}

// The check is a real one: a file the schema refuses is named with the place of each fault.
TEST_F(ModelSchemaTest, AFileOutsideTheSchemaIsRefused) {
  const std::string python = Python();
  if (python.empty())
    GTEST_SKIP() << "no Python with the jsonschema module (Debian package python3-jsonschema)";
  std::string text = KELFeaReadFile(KELFeaSourcePath("examples/bolted-joint.json"));
  text.replace(text.find("\"version\": 1"), 12, "\"version\": 2");
  text.replace(text.find("\"status\": 2"), 11, "\"status\": 7");
  text.replace(text.find("\"version\": 2,"), 13, "\"version\": 2,\n  \"unit\": \"furlong\",");
  const fs::path bad = Write("bad.json", text);
  std::string out;
  EXPECT_EQ(Validate(python, {bad.string()}, out), 1);
  EXPECT_NE(out.find(bad.string() + ": /version: 1 was expected\n"), std::string::npos) << out;
  EXPECT_NE(out.find(bad.string() + ": /sequences/0/resources/1/relays/1/status: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(bad.string() + ": /unit: 'furlong' is not one of "), std::string::npos) << out;
}
}  // namespace
