// The solved mesh as a VTK XML grid: the file's arrays read back as a reader of the format reads
// them, against the results they were written from.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "CcxTestSupport.h"
#include "KELFeaCcxResults.h"
#include "KELFeaCcxRun.h"
#include "KELFeaResultsGrid.h"

namespace {
// Solves a small cantilever with ccx, saves one step of its results as a grid file and decodes
// that file with its own base64 reader. Values finds an array by its offset in the appended data
// and turns what Unbase64 returns into numbers, which are compared with the frd data the grid was
// made from. The second test covers a path that cannot be written and a step number without
// fields. Both need the ccx run to succeed first, since the grid is made from beam.frd.
class ResultsGridTest : public CcxTest {};

// Gathers six bits a character and emits a byte whenever eight are there. It stops at the first
// character that is no digit, so the '=' padding ends it and leftover bits are dropped: "TWE="
// gives the two bytes "Ma".
std::string Unbase64(const std::string& iText) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t group = 0;
  int bits = 0;
  for (char c : iText) {
    const size_t v = kDigits.find(c);
    if (v == std::string::npos)
      break;
    group = (group << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((group >> bits) & 0xFF));
    }
  }
  return out;
}

// The values of an appended array: its byte count and its values are encoded apart.
template <typename T>
std::vector<T> Values(const std::string& iAppended, size_t iOffset) {
  // The count is 8 bytes, which base64 pads to 12 characters. It is decoded alone because its
  // padding would end the decoding before the values.
  const std::string count = Unbase64(iAppended.substr(iOffset, 12));
  uint64_t bytes = 0;
  std::memcpy(&bytes, count.data(), 8);
  // Every 3 bytes begun take 4 characters: the 40 int32 values of "part" are 160 bytes, so 162 / 3
  // * 4 = 216 characters.
  const std::string raw = Unbase64(iAppended.substr(iOffset + 12, (bytes + 2) / 3 * 4));
  std::vector<T> values(bytes / sizeof(T));
  std::memcpy(values.data(), raw.data(), values.size() * sizeof(T));
  return values;
}

TEST_F(ResultsGridTest, GridHoldsTheLastStepsFieldsOnTheMesh) {
  CcxCantilever beam;
  beam.loads = {100.0, 300.0};
  Write("beam.inp", beam.Deck());
  ASSERT_TRUE(KELFeaRunCcx(folder_, "beam").Succeeded());
  const KELFeaCcxFrd frd = KELFeaReadCcxFrd(Read("beam.frd"));
  const std::string path = folder_ + "/beam.vtu";
  std::string error;
  ASSERT_TRUE(KELFeaSaveResultsGrid(path, beam.Map(), frd, 2, error)) << error;

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(path.c_str()));
  const pugi::xml_node piece = doc.select_node("/VTKFile/UnstructuredGrid/Piece").node();
  EXPECT_EQ(piece.attribute("NumberOfPoints").as_int(), 99);
  EXPECT_EQ(piece.attribute("NumberOfCells").as_int(), 40);
  std::vector<std::string> names;
  for (const char* data : {"PointData", "CellData"})
    for (pugi::xml_node a : piece.child(data).children("DataArray"))
      names.emplace_back(a.attribute("Name").value());
  EXPECT_EQ(names, (std::vector<std::string>{"displacement", "stress", "vonMises", "node", "part",
                                             "element"}));
  // Offsets count from the character after the underscore that opens the appended data, so
  // everything up to it is cut off.
  std::string appended = doc.select_node("/VTKFile/AppendedData").node().text().get();
  appended = appended.substr(appended.find('_') + 1);
  const pugi::xml_node displacement =
      piece.child("PointData").find_child_by_attribute("DataArray", "Name", "displacement");
  const std::vector<double> u =
      Values<double>(appended, displacement.attribute("offset").as_ullong());
  const KELFeaCcxFrd::Field* disp = frd.Find("DISP", 2);
  ASSERT_NE(disp, nullptr);
  ASSERT_EQ(u.size(), 3 * frd.nodeIds.size());
  // The field has its own node list, so each node is looked up for its place among the grid's
  // points. The values are stored as binary doubles, hence the exact comparison.
  for (size_t k = 0; k < disp->nodes.size(); ++k) {
    const int64_t at = frd.NodeIndex(disp->nodes[k]);
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(u[static_cast<size_t>(at) * 3 + c], disp->values[k * 3 + c]);
  }
  // Every element is the beam's, part 1.
  const pugi::xml_node part =
      piece.child("CellData").find_child_by_attribute("DataArray", "Name", "part");
  EXPECT_EQ(Values<int32_t>(appended, part.attribute("offset").as_ullong()),
            std::vector<int32_t>(40, 1));
  ExpectNoReports();
}

// A grid that cannot be written leaves what was there; a step without fields has none.
TEST_F(ResultsGridTest, FailedWriteLeavesNoPartialFile) {
  CcxCantilever beam;
  Write("beam.inp", beam.Deck());
  ASSERT_TRUE(KELFeaRunCcx(folder_, "beam").Succeeded());
  const KELFeaCcxFrd frd = KELFeaReadCcxFrd(Read("beam.frd"));
  std::string error;
  EXPECT_FALSE(KELFeaSaveResultsGrid(folder_ + "/no-folder/beam.vtu", beam.Map(), frd, 1, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/no-folder"));
  // Step 7 is not an error: the mesh is still saved, only without a displacement array.
  ASSERT_TRUE(KELFeaSaveResultsGrid(folder_ + "/none.vtu", beam.Map(), frd, 7, error)) << error;
  EXPECT_EQ(Read("none.vtu").find("displacement"), std::string::npos);
  ExpectNoReports();
}
}  // namespace
