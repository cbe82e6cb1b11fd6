// The readers of the solver's status, printed and results files: on files that ccx writes for a
// small deck, and on a table of malformed ones, each refused with its line and what is wrong.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CcxTestSupport.h"
#include "KELFeaCcxResults.h"
#include "KELFeaCcxRun.h"

namespace {
// Checks the readers of the three text files ccx leaves behind, first on a real run and then on
// text built by hand. A cantilever deck goes through the runner, and the status rows, printed
// forces and result fields read back must agree with its steps, its load and its mesh. FrdLine,
// kNodes and kDisp build small results files that need no solver. The malformed cases count their
// line numbers from those constants, so a line added to either shifts the expected messages. The
// readers report bad input by throwing, and the stress check at the end works on plain arrays
// without any file.
class CcxReadersTest : public CcxTest {};

// A cantilever in two non-linear steps of two increments each: every increment prints and
// writes its results, and each step's last is the one kept.
TEST_F(CcxReadersTest, ReadWhatTheSolverWrites) {
  // The figures below follow from two steps of two increments, each step lasting one unit of time.
  // A step's load is its whole load and not an addition, so the second step carries 300 and not
  // 400.
  CcxCantilever beam;
  beam.loads = {100.0, 300.0};
  beam.nonlinear = true;
  beam.increments = 2;
  Write("beam.inp", beam.Deck());
  // The job is named without its .inp. A failed run ends the test here, as its files could be
  // absent or partial.
  const KELFeaCcxRunResult run = KELFeaRunCcx(folder_, "beam");
  ASSERT_TRUE(run.Succeeded()) << run.message;

  const std::vector<KELFeaCcxIncrement> rows = KELFeaReadCcxSta(Read("beam.sta"));
  // Asserted, because the rows are then indexed. They come in the order of the run: index 2 is the
  // first increment of step 2 and index 3 its second, where the step time is 1.0 and the total
  // time 1.0 + 1.0 = 2.0.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2].step, 2);
  EXPECT_EQ(rows[2].increment, 1);
  EXPECT_TRUE(rows[2].converged);
  EXPECT_DOUBLE_EQ(rows[3].totalTime, 2.0);
  EXPECT_DOUBLE_EQ(rows[3].stepTime, 1.0);

  const KELFeaCcxDat dat = KELFeaReadCcxDat(Read("beam.dat"));
  // FIX as totals and TIP per node, at each of the four increments.
  ASSERT_EQ(dat.forces.size(), 8u);
  // Each increment prints FIX and then TIP, 4 x 2 = 8 blocks, so 6 and 7 are the pair of the last
  // increment.
  const KELFeaCcxDat::Forces& fix = dat.forces[6];
  const KELFeaCcxDat::Forces& tip = dat.forces[7];
  EXPECT_EQ(fix.set, "FIX");
  EXPECT_TRUE(fix.total);
  EXPECT_DOUBLE_EQ(fix.time, 2.0);
  // A total is a single row, hence forces[0], and index 2 is its z component. The reaction is
  // positive because the load acts along -z.
  EXPECT_NEAR(fix.forces[0][2], 300.0, 1e-3);
  EXPECT_EQ(tip.set, "TIP");
  EXPECT_FALSE(tip.total);
  // The tip face has 3 x 3 nodes, and the first one printed is the corner where the other two
  // indices are zero.
  ASSERT_EQ(tip.nodes.size(), 9u);
  EXPECT_EQ(tip.nodes[0], beam.block.Node(beam.block.nx, 0, 0));
  double sum = 0.0;
  for (const auto& f : tip.forces)
    sum += f[2];
  // The loaded nodes' forces are the load, to the solver's residual.
  EXPECT_NEAR(sum, -300.0, 0.05);

  const KELFeaCcxFrd frd = KELFeaReadCcxFrd(Read("beam.frd"));
  // The block has 11 x 3 x 3 = 99 nodes and 10 x 2 x 2 = 40 bricks. Coordinates lie flat, three to
  // a node, so 3 * 98 is the x of the last node.
  ASSERT_EQ(frd.nodeIds.size(), 99u);
  EXPECT_EQ(frd.coordinates[3 * 98], 10.0);
  ASSERT_EQ(frd.elements.size(), 40u);
  EXPECT_EQ(frd.elements[0].type, 1);
  // Nodes are numbered along x first: the next row is 11 further on and the next layer 33. The
  // first brick is therefore 1, 2, 2 + 11, 1 + 11, and then the same four plus 33.
  EXPECT_EQ(frd.elements[0].nodes, (std::vector<int64_t>{1, 2, 13, 12, 34, 35, 46, 45}));
  for (int step : {1, 2}) {
    const KELFeaCcxFrd::Field* disp = frd.Find("DISP", step);
    const KELFeaCcxFrd::Field* stress = frd.Find("STRESS", step);
    ASSERT_NE(disp, nullptr);
    ASSERT_NE(stress, nullptr);
    // Both increments wrote a DISP field for the step; a search by step must give the later one.
    EXPECT_EQ(disp->increment, 2);
    EXPECT_EQ(disp->components, 3);
    EXPECT_EQ(disp->componentNames, (std::vector<std::string>{"D1", "D2", "D3"}));
    EXPECT_EQ(stress->components, 6);
    EXPECT_EQ(disp->nodes.size(), 99u);
    // The tip goes down, further in the second step.
    const int64_t tipIndex = frd.NodeIndex(beam.block.Node(beam.block.nx, 1, 1));
    // Asserted, because -1 cast to size_t would index far outside the values.
    ASSERT_GE(tipIndex, 0);
    // Three values belong to a node, so + 2 picks the z displacement. The limits are loose bounds
    // and not the exact deflection; the second is three times the first, as the load is.
    EXPECT_LT(disp->values[static_cast<size_t>(tipIndex) * 3 + 2], step == 1 ? -0.1 : -0.3);
  }
  // What is not in the file is answered with null or -1 and not with an exception.
  EXPECT_EQ(frd.Find("DISP", 3), nullptr);
  EXPECT_EQ(frd.NodeIndex(100000), -1);
  ExpectNoReports();
}

// Builds one record in the fixed columns of the results file: the key, the id in 10 columns, then
// 12 columns for each value. No separator is added, so a negative value such as -1.00000E+00 fills
// its 12 columns and touches the one before; a reader has to cut by column and not by blanks.
std::string FrdLine(const char* iKey, long long iId, const std::vector<double>& iValues) {
  char text[32];
  std::string line = iKey;
  std::snprintf(text, sizeof text, "%10lld", iId);
  line += text;
  for (double v : iValues) {
    std::snprintf(text, sizeof text, "%12.5E", v);
    line += text;
  }
  return line + "\n";
}

// Four lines: the heading that announces two nodes, the nodes, and the end mark of the block. The
// closing 9999 is left out, so on its own this is a results file that was cut off.
const std::string kNodes =
    "    2C                            2                                     1\n" +
    FrdLine(" -1", 1, {0, 0, 0}) + FrdLine(" -1", 2, {1, 0, 0}) + " -3\n";
const std::string kDisp =
    "    1PSTEP                         1           1           1\n"
    "  100CL  101 1.00000E+00           2                     0    1           1\n"
    " -4  DISP        4    1\n -5  D1          1    2    1    0\n -5  D2          1    2    2    "
    "0\n"
    " -5  D3          1    2    3    0\n -5  ALL         1    2    0    0    1ALL\n";

TEST_F(CcxReadersTest, SmallExponentsAndTheFileOrderOfBricks) {
  // Fortran writes an exponent of three digits without its E.
  const KELFeaCcxDat dat = KELFeaReadCcxDat(
      " total force (fx,fy,fz) for set S and time  0.1000000E+01\n\n"
      "       -1.136930-115  2.5+100  3.000000E+00\n");
  ASSERT_EQ(dat.forces.size(), 1u);
  // Compared exactly: the repaired text must give the same double as the literal.
  EXPECT_EQ(dat.forces[0].forces[0][0], -1.136930e-115);
  EXPECT_EQ(dat.forces[0].forces[0][1], 2.5e100);
  // The 20-node brick's middle nodes of its vertical edges come before those of its top face.
  std::string nodes = "    2C                            20                                    1\n";
  for (int n = 1; n <= 20; ++n)
    nodes += FrdLine(" -1", n, {double(n), 0, 0});
  nodes += " -3\n";
  std::string element =
      "    3C                            1                                     1\n"
      " -1         1    4    0    1\n -2";
  // The twenty node numbers are split over two ' -2' records of ten, which the reader has to join
  // into one element.
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d", n);
    element += text;
  }
  element += "\n -2";
  // Places 13 to 16 of the file hold nodes 17 to 20, and places 17 to 20 hold 13 to 16. The reader
  // must swap the two groups, and the nodes are numbered so that the right order is simply 1 to
  // 20.
  for (int n : {11, 12, 17, 18, 19, 20, 13, 14, 15, 16}) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d", n);
    element += text;
  }
  // The 9999 is needed, since a file without it is refused as unfinished.
  const KELFeaCcxFrd frd = KELFeaReadCcxFrd(nodes + element + "\n -3\n9999\n");
  ASSERT_EQ(frd.elements.size(), 1u);
  std::vector<int64_t> expected;
  for (int n = 1; n <= 20; ++n)
    expected.push_back(n);
  EXPECT_EQ(frd.elements[0].nodes, expected);
  ExpectNoReports();
}

// One refused text: which reader gets it and the exact words it must be refused with.
struct Malformed {
  const char* name;
  char file;  // 's'ta, 'd'at, 'f'rd
  std::string text;
  // Compared whole with what(). The readers get only the text, so the file is called JOB here;
  // lines count from 1, blank ones included.
  std::string message;
};

TEST_F(CcxReadersTest, MalformedFilesAreRefusedWithTheirLine) {
  const std::vector<Malformed> cases = {
      {"status row cut short", 's',
       "SUMMARY OF JOB INFORMATION\n  STEP INC\n     1          1     1     2  0.1E+00\n",
       "JOB.sta:3: no row of step, increment, attempt, iterations and times"},
      {"status row of letters", 's', "     1          1     x     2  0.1 0.1 0.1\n",
       "JOB.sta:1: no row of step, increment, attempt, iterations and times"},
      {"numbers before any heading", 'd', "\n        1  2.0  3.0  4.0\n",
       "JOB.dat:2: numbers before any heading"},
      {"heading without its time", 'd', " total force (fx,fy,fz) for set FIX and time  x\n",
       "JOB.dat:1: a heading without its time: total force (fx,fy,fz) for set FIX and time  x"},
      {"force row short of a component", 'd',
       " forces (fx,fy,fz) for set FIX and time  0.1E+01\n\n        1  2.0  3.0\n",
       "JOB.dat:3: a force row is a node and three components"},
      {"two totals", 'd',
       " total force (fx,fy,fz) for set FIX and time  0.1E+01\n 1.0 2.0 3.0\n 1.0 2.0 3.0\n",
       "JOB.dat:3: a second total force row for set FIX"},
      {"total with a node", 'd',
       " total force (fx,fy,fz) for set FIX and time  0.1E+01\n 7 1.0 2.0 3.0\n",
       "JOB.dat:2: a total force row is three components"},
      {"contact row short", 'd',
       " contact stress (slave element+face,press,tang1,tang2) for all contact elements and "
       "time 0.1E+01\n       101          1  1.0E+03  0.0\n",
       "JOB.dat:2: a contact stress row is element, face, pressure and two shear stresses"},
      {"node contact row long", 'd',
       " contact stress (slave node,press,tang1,tang2) for all contact elements and time "
       "0.1E+01\n       101          1  1.0E+03  0.0 0.0\n",
       "JOB.dat:2: a contact stress row is a node, pressure and two shear stresses"},
      {"results cut off", 'f', kNodes,
       "JOB.frd:4: the file ends before its end mark 9999 (the solver did not finish writing "
       "it)"},
      {"binary block", 'f',
       "    2C                            2                                     2\n",
       "JOB.frd:1: a binary block: write the results as text (*NODE FILE and *EL FILE without "
       "OUTPUT=BINARY)"},
      {"coordinate of letters", 'f',
       "    2C                            1                                     1\n -1         1 "
       "0.00000E+00 abc\n",
       "JOB.frd:2: no coordinate: 'abc'"},
      {"node twice", 'f',
       "    2C                            2                                     1\n" +
           FrdLine(" -1", 1, {0, 0, 0}) + FrdLine(" -1", 1, {1, 0, 0}),
       "JOB.frd:3: node 1 is given twice"},
      {"node block cut off", 'f',
       "    2C                            2                                     1\n" +
           FrdLine(" -1", 1, {0, 0, 0}),
       "JOB.frd:2: the file ends inside a block"},
      {"element of unknown type", 'f',
       "    3C                            1                                     1\n -1         1"
       "   99    0    1\n",
       "JOB.frd:2: element 1 is of unknown type 99"},
      {"element short of nodes", 'f',
       "    3C                            1                                     1\n -1         1"
       "    3    0    1\n -2         1         2\n -3\n",
       "JOB.frd:4: element 1 has 2 of its 4 nodes"},
      {"results without their heading", 'f',
       kNodes + "  100CL  101 1.00000E+00           2                     0    1           1\n"
                " -5  D1          1    2    1    0\n",
       "JOB.frd:6: a result block without its ' -4' heading"},
      {"results short of components", 'f',
       kNodes + "  100CL  101 1.00000E+00           2                     0    1           1\n"
                " -4  DISP        4    1\n -5  D1          1    2    1    0\n -1",
       "JOB.frd:8: result block DISP has fewer component records than it declares"},
      {"value of letters", 'f', kNodes + kDisp + " -1         1 1.00000E+00 x\n",
       "JOB.frd:12: no value: 'x'"},
      {"record of another kind", 'f', kNodes + kDisp + " -7\n",
       "JOB.frd:12: a result record that is neither ' -1' nor the block's end ' -3'"},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the readers' own error type is caught. Another exception would leave the loop and end
    // the test, with the remaining cases not run.
    try {
      if (c.file == 's')
        KELFeaReadCcxSta(c.text);
      else if (c.file == 'd')
        KELFeaReadCcxDat(c.text);
      else
        KELFeaReadCcxFrd(c.text);
      // Reached only when the reader returns. It does not end the test, so the later cases still
      // run.
      ADD_FAILURE() << "read without complaint";
    } catch (const KELFeaCcxResultsError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  ExpectNoReports();
}

TEST_F(CcxReadersTest, VonMisesOfKnownStates) {
  // The first three values are the normal stresses and the last three the shears. A single normal
  // stress is its own equivalent, 100.
  const double uniaxial[6] = {100, 0, 0, 0, 0, 0};
  const double shear[6] = {0, 0, 0, 50, 0, 0};
  // Equal normal stresses have no differences between them, so the equivalent stress is zero
  // whatever their size or sign.
  const double hydrostatic[6] = {-70, -70, -70, 0, 0, 0};
  EXPECT_DOUBLE_EQ(KELFeaVonMises(uniaxial), 100.0);
  EXPECT_DOUBLE_EQ(KELFeaVonMises(shear), 50.0 * std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(KELFeaVonMises(hydrostatic), 0.0);
  ExpectNoReports();
}
}  // namespace
