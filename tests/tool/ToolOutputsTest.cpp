// The tool's output files, run as the built program: what they replace and what they leave
// alone, places refused before anything is written, failed writes, and a swap whose services
// reported failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KELFeaModel.h"
#include "ToolTestSupport.h"

namespace {
using namespace tool_test;

// Runs the built command-line tool and looks at what its output options do to the file system. The
// tests set up the folder dir_, start the tool through Run, then compare exit status, standard
// error and the files left behind. The $DIR, $EX, $DATA and $XML in arguments and expected
// messages are placeholders, which Expand resolves in the expected texts. Where nothing may
// change, a Snapshot taken before the run is compared with one taken after it, so the folder must
// be fully prepared before the first snapshot.
class ToolOutputsTest : public ToolTest {
 protected:
  // The file holds a model that loads and carries a perturbation step.
  static void ExpectSwappedModel(const fs::path& iPath) {
    // Both checks are needed: the text search shows that a perturbation step was written, and the
    // load shows that the file is complete enough to be read back. A model saved without the swap
    // could pass the load alone.
    const std::string text = KELFeaReadFile(iPath);
    EXPECT_NE(text.find("\"kind\": \"perturbation\""), std::string::npos) << iPath;
    EXPECT_NO_THROW(KELFeaLoadModelFile(iPath.string())) << iPath;
  }
};

// The target's links, mode and the names beside it are kept, whatever lies in wait there.
TEST_F(ToolOutputsTest, SavingKeepsLinksModesAndWhatLiesBeside) {
  // A case has two callbacks, both given the test's folder: prepare sets up what the save will
  // meet, and check runs only after the tool has ended with status 0.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    const char* target;
    std::function<void(const fs::path&)> check;
  };
  const Case cases[] = {
      {"a link planted at the name a save once used for its temporary file",
       [](const fs::path& d) {
         // The link's target is relative, so it resolves beside the link, to victim.txt. A save
         // that opened out.json.saving for writing would follow the link and overwrite victim.txt,
         // which the check would see as changed text.
         std::ofstream(d / "victim.txt") << "victim\n";
         fs::create_symlink("victim.txt", d / "out.json.saving");
       },
       "out.json",
       [](const fs::path& d) {
         EXPECT_EQ(KELFeaReadFile(d / "victim.txt"), "victim\n");
         EXPECT_TRUE(fs::is_symlink(d / "out.json.saving"));
         // symlink_status does not follow links, so this fails if out.json itself has become a
         // link, even one to a good model.
         EXPECT_EQ(fs::symlink_status(d / "out.json").type(), fs::file_type::regular);
         ExpectSwappedModel(d / "out.json");
       }},
      {"a file only its owner may read",
       [](const fs::path& d) {
         std::ofstream(d / "out.json") << "old\n";
         // Mode 0600 is narrower than what a newly created file usually gets, so a save that put a
         // new file in place without carrying the mode over would show here.
         fs::permissions(d / "out.json", fs::perms::owner_read | fs::perms::owner_write);
       },
       "out.json",
       [](const fs::path& d) {
         EXPECT_EQ(fs::status(d / "out.json").permissions(),
                   fs::perms::owner_read | fs::perms::owner_write);
         ExpectSwappedModel(d / "out.json");
       }},
      {"a symbolic link",
       [](const fs::path& d) {
         std::ofstream(d / "real.json") << "old\n";
         fs::create_symlink("real.json", d / "out.json");
       },
       "out.json",
       [](const fs::path& d) {
         // This has to be an ASSERT, because read_symlink throws on a path that is not a link. It
         // leaves only this lambda; the loop over the cases goes on.
         ASSERT_TRUE(fs::is_symlink(d / "out.json"));
         EXPECT_EQ(fs::read_symlink(d / "out.json"), "real.json");
         // Read through the link's target, so the new model must have arrived in real.json and not
         // in a file that took the link's place.
         ExpectSwappedModel(d / "real.json");
       }},
      {"a file of two hard links",
       [](const fs::path& d) {
         std::ofstream(d / "out.json") << "old\n";
         fs::create_hard_link(d / "out.json", d / "other-name.json");
       },
       "out.json",
       [](const fs::path& d) {
         // equivalent compares the files themselves, not their names or contents. Renaming a new
         // file over out.json would part the two names and leave "old" under other-name.json.
         EXPECT_TRUE(fs::equivalent(d / "out.json", d / "other-name.json"));
         EXPECT_EQ(fs::hard_link_count(d / "out.json"), 2u);
         ExpectSwappedModel(d / "other-name.json");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, since the cases share the name out.json and a link or
    // mode left by one would change what the next one tests.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.prepare(dir_);
    const KELFeaToolResult r =
        Run({"swap", "$EX", "--to", "perturbation", "-o", "$DIR/" + std::string(c.target)});
    ASSERT_EQ(r.status, 0) << r.err;
    // The scan after this looks only for names that begin with ".out.json", so the planted
    // out.json.saving and other-name.json do not count as leftovers.
    c.check(dir_);
    // Nothing is left beside the target.
    for (const fs::directory_entry& e : fs::directory_iterator(dir_))
      EXPECT_NE(e.path().filename().string().rfind(".out.json", 0), 0u) << e.path();
  }
}

// A FIFO takes the output as it comes and stays a FIFO.
TEST_F(ToolOutputsTest, AFifoIsWrittenIntoNotReplaced) {
  const fs::path fifo = dir_ / "pairs.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string received;
  // Opening a FIFO for reading waits for a writer, and the other way round, so the reader needs
  // its own thread, started before the tool. In one thread, either side would wait for ever.
  std::thread reader([&] { received = KELFeaReadFile(fifo); });
  const KELFeaToolResult r = Run({"contacts", "$DATA/blocks.json", "-o", fifo.string()});
  if (received.empty()) {
    // A tool that never opened the FIFO would leave the reader waiting for a writer.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // With O_NONBLOCK, opening for writing fails at once when nobody has the FIFO open for
    // reading, so a negative fd means there is no reader to release. Otherwise the open and close
    // give the waiting reader an end of file.
    if (fd >= 0)
      ::close(fd);
  }
  // The join comes before any ASSERT that could leave the test: destroying a thread that is still
  // joinable ends the whole program. It also makes received complete for the comparison below.
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  // The same command into a regular file gives the reference, so the bytes through the FIFO need
  // no expected text of their own.
  ASSERT_EQ(Run({"contacts", "$DATA/blocks.json", "-o", "$DIR/pairs.json"}).status, 0);
  EXPECT_EQ(received, KELFeaReadFile(dir_ / "pairs.json"));
}

// Devices of the test's own (so that nothing of the system's is at stake): written into, never
// replaced, and a device that refuses the bytes says why.
TEST_F(ToolOutputsTest, ADeviceIsWrittenIntoNotReplaced) {
  const fs::path null = dir_ / "null", full = dir_ / "full";
  // On Linux, character devices with major 1 and minors 3 and 7 are the null and full devices.
  // Making nodes takes a privilege that ordinary users lack, so a refusal skips the test and does
  // not fail it.
  if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      ::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "no device nodes can be made here";
  // Making a node does not prove that it can be used: on a file system mounted with nodev, mknod
  // may succeed while open is refused. This trial open tells the two apart.
  const int fd = ::open(null.c_str(), O_WRONLY);
  if (fd < 0)
    GTEST_SKIP() << "device nodes cannot be opened here";
  ::close(fd);

  KELFeaToolResult r = Run({"contacts", "$DATA/blocks.json", "-o", null.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_character_file(null));

  // Writes to the full device fail with ENOSPC, which is where the words after the path come from.
  r = Run({"contacts", "$DATA/blocks.json", "-o", full.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "kelfea contacts: not closed, so their open pieces were not checked for orientation: "
            "Base, Touching block, Near block, Far block, Wall\n"
            "kelfea contacts: cannot write " +
                full.string() + ": No space left on device\n");
  EXPECT_TRUE(fs::is_character_file(full));
}

// Every output place is checked before anything is loaded or written: a place that cannot take
// it, an output over a file the run reads, two outputs into one file. Nothing of the folder
// changes, not even the outputs that were fine.
TEST_F(ToolOutputsTest, OutputsAreCheckedBeforeAnyIsWritten) {
  CopyExample();
  Write("keep.csv", "keep\n");
  Write("afile", "a\n");
  fs::copy_file(KELFeaSourcePath("examples/connections.xml"), dir_ / "c.xml");
  fs::create_directories(dir_ / "plots");
  // A folder bearing the name of a plot file: busy itself is a fine place for --plot, but the file
  // due inside it cannot be written. The check must therefore know the plot names beforehand.
  fs::create_directories(dir_ / "busy" / "001-Flange_bolt_M12_8.8.svg");
  // hard.json and link.obj reach files the run reads under other names, one by a shared inode and
  // one by a symbolic link, so comparing path strings would not find the clash.
  fs::create_hard_link(dir_ / "m.json", dir_ / "hard.json");
  fs::create_symlink("geometry/bolt.obj", dir_ / "link.obj");
  const std::string connections = KELFeaReadFile(dir_ / "c.xml");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Messages repeat the path as it was given, such as $DIR/./c.xml, though the clash is found
  // whatever the spelling. When --plot collides with --csv or --html, --plot is the option
  // refused, even where it comes first on the command line.
  const Case cases[] = {
      {{"check", "$DIR/c.xml", "--csv", "$DIR/keep.csv", "--plot", "$DIR/afile"},
       "kelfea check: cannot write $DIR/afile (--plot): it is not a folder\n"},
      {{"check", "$DIR/c.xml", "--csv", "$DIR/keep.csv", "--plot", "$DIR/afile/plots"},
       "kelfea check: cannot write $DIR/afile/plots (--plot): $DIR/afile is not a folder\n"},
      {{"check", "$DIR/c.xml", "--csv", "$DIR/keep.csv", "--plot", "$DIR/busy"},
       "kelfea check: cannot write $DIR/busy/001-Flange_bolt_M12_8.8.svg (--plot): is a "
       "directory\n"},
      {{"check", "$DIR/c.xml", "--plot", "$DIR/plots", "--csv",
        "$DIR/plots/001-Flange_bolt_M12_8.8.svg"},
       "kelfea check: cannot write $DIR/plots/001-Flange_bolt_M12_8.8.svg (--plot): --csv writes "
       "it too\n"},
      {{"check", "$DIR/c.xml", "--csv", "$DIR/keep.csv", "--html", "$DIR/c.xml"},
       "kelfea check: cannot write $DIR/c.xml (--html): it is the connections file this run "
       "reads\n"},
      {{"check", "$DIR/c.xml", "--csv", "$DIR/keep.csv", "--html", "$DIR/keep.csv"},
       "kelfea check: cannot write $DIR/keep.csv (--html): --csv writes it too\n"},
      {{"check", "$DIR/c.xml", "--plot", "$DIR/plots", "--html",
        "$DIR/plots/001-Flange_bolt_M12_8.8.svg"},
       "kelfea check: cannot write $DIR/plots/001-Flange_bolt_M12_8.8.svg (--plot): --html "
       "writes it too\n"},
      {{"check", "$DIR/c.xml", "--html", "$DIR/plots"},
       "kelfea check: cannot write $DIR/plots (--html): is a directory\n"},
      {{"check", "$DIR/c.xml", "--csv", "$DIR/./c.xml"},
       "kelfea check: cannot write $DIR/./c.xml (--csv): it is the connections file this run "
       "reads\n"},
      {{"check", "-", "--csv", "$DIR/tool-stdin.txt"},
       "kelfea check: cannot write $DIR/tool-stdin.txt (--csv): it is the file on standard input "
       "this run reads\n"},
      {{"contacts", "$DIR/m.json", "-o", "$DIR/m.json"},
       "kelfea contacts: cannot write $DIR/m.json (-o): it is the model this run reads\n"},
      {{"contacts", "$DIR/m.json", "-o", "$DIR/hard.json"},
       "kelfea contacts: cannot write $DIR/hard.json (-o): it is the model this run reads\n"},
      {{"contacts", "$DIR/m.json", "-o", "$DIR/pairs.json", "--vtk", "$DIR/geometry/bolt.obj"},
       "kelfea contacts: cannot write $DIR/geometry/bolt.obj (--vtk): it is a geometry file of the "
       "model this run reads\n"},
      {{"contacts", "$DIR/m.json", "-o", "$DIR/keep.csv", "--vtk", "$DIR/keep.csv"},
       "kelfea contacts: cannot write $DIR/keep.csv (--vtk): -o writes it too\n"},
      {{"swap", "$DIR/m.json", "--to", "perturbation", "-o",
        "$DIR/geometry/../geometry/upper-plate.obj"},
       "kelfea swap: cannot write $DIR/geometry/../geometry/upper-plate.obj (-o): it is a "
       "geometry file of the model this run reads\n"},
      {{"swap", "$DIR/m.json", "--to", "perturbation", "-o", "$DIR/link.obj"},
       "kelfea swap: cannot write $DIR/link.obj (-o): it is a geometry file of the model this run "
       "reads\n"},
      {{"material", "$DIR/m.json", "--part", "all", "--material", "steel", "-o",
        "$DIR/geometry/bolt.obj"},
       "kelfea material: cannot write $DIR/geometry/bolt.obj (-o): it is a geometry file of the "
       "model this run reads\n"},
      {{"contacts", "$DIR/m.json", "--write-to", "$DIR/geometry/bolt.obj"},
       "kelfea contacts: cannot write $DIR/geometry/bolt.obj (--write-to): it is a geometry file "
       "of the model this run reads\n"},
      {{"swap", "$DIR/m.json", "--to", "perturbation", "-o", "$DIR/plots"},
       "kelfea swap: cannot write $DIR/plots (-o): is a directory\n"},
      {{"swap", "$DIR/m.json", "--to", "perturbation", "--json", "$DIR/hard.json"},
       "kelfea swap: cannot write $DIR/hard.json (--json): it is the model this run reads\n"},
      {{"swap", "$DIR/m.json", "--to", "perturbation", "-o", "$DIR/out.json", "--json",
        "$DIR/out.json"},
       "kelfea swap: cannot write $DIR/out.json (--json): -o writes it too\n"},
      {{"swap", "$DIR/m.json", "--to", "perturbation", "--json", "$DIR/geometry/bolt.obj"},
       "kelfea swap: cannot write $DIR/geometry/bolt.obj (--json): it is a geometry file of the "
       "model this run reads\n"},
      {{"set-lcp", "$DIR/m.json", "Preload", "on", "-o", "$DIR/missing/out.json"},
       "kelfea set-lcp: cannot write $DIR/missing/out.json (-o): the folder $DIR/missing does "
       "not exist\n"},
  };
  // Taken once, before all cases, so a change made by one case also fails those after it; the
  // first failure is the one to look at.
  const std::map<std::string, std::string> before = Snapshot();
  KELFeaToolRunOptions options;
  // Every case gets this input, but only the one whose argument is "-" names standard input as its
  // connections file.
  options.input = connections;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const KELFeaToolResult r = Run(c.args, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Expand(c.err));
    EXPECT_EQ(Snapshot(), before);
  }
}

// The commands that change a model may save it back to its own file.
TEST_F(ToolOutputsTest, SwapAndSetLcpMaySaveTheModelBack) {
  const fs::path model = CopyExample();
  // Input and output are the same file here, which contacts refuses with "it is the model this run
  // reads". For swap and set-lcp it is allowed, so the model must be read in full before its file
  // is replaced.
  KELFeaToolResult r = Run({"swap", "$DIR/m.json", "--to", "perturbation", "-o", "$DIR/m.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectSwappedModel(model);
  r = Run({"set-lcp", "$DIR/m.json", "Service load", "off", "-o", "$DIR/m.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A separate run reads the file again, so FullNewton can only come from what set-lcp saved.
  EXPECT_NE(Run({"flags", "$DIR/m.json"}).out.find("Service load: solution technique FullNewton"),
            std::string::npos);
}

// A write that fails (here at a file size limit, as on a full disk) leaves the previous file as
// it was, nothing beside it, and says why.
TEST_F(ToolOutputsTest, AFailedWriteLeavesThePreviousFile) {
  // Made without the size limit, because it is the input of the set-lcp case below and has to be
  // whole.
  ASSERT_EQ(Run({"swap", "$EX", "--to", "perturbation", "-o", "$DIR/pert.json"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    // The file expected to survive, which is not always the argument given: --plot takes the
    // folder plots, while the target is the drawing inside it.
    std::string target;  // in the test's folder
  };
  const Case cases[] = {
      {{"swap", "$EX", "--to", "perturbation", "-o", "$DIR/out.json"}, "out.json"},
      {{"set-lcp", "$DIR/pert.json", "Service load", "off", "-o", "$DIR/out.json"}, "out.json"},
      {{"contacts", "$DATA/blocks.json", "-o", "$DIR/out.json"}, "out.json"},
      {{"contacts", "$DATA/blocks.json", "--vtk", "$DIR/out.vtu"}, "out.vtu"},
      {{"check", "$XML", "--csv", "$DIR/out.csv"}, "out.csv"},
      {{"check", "$XML", "--plot", "$DIR/plots"}, "plots/001-Flange_bolt_M12_8.8.svg"},
      {{"check", "$XML", "--html", "$DIR/out.html"}, "out.html"},
      {{"swap", "$EX", "--to", "perturbation", "--json", "$DIR/out.json"}, "out.json"},
  };
  const fs::path null = "/dev/null";
  KELFeaToolRunOptions options;
  // The size limit applies to regular files, so a report sent to one could hit it as well. With
  // /dev/null, the output under test is the one that fails.
  options.stdoutPath = &null;
  // Bytes: enough for the 9 of "previous\n", but less than any of the outputs here, so each write
  // breaks off partway.
  options.fileSizeLimit = 512;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.target);
    Write(c.target, "previous\n");
    // Taken anew for each case, after the old content is in place, so equality afterwards means
    // both that "previous" survived and that no partial file remains.
    const std::map<std::string, std::string> before = Snapshot();
    const KELFeaToolResult r = Run(c.args, options);
    // Status 2 also shows that the tool ended by itself: SIGXFSZ at its default would have killed
    // it at the limit before it could print "File too large".
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("kelfea " + c.args[0] + ": cannot write " + (dir_ / c.target).string() +
                         ": File too large\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Snapshot(), before);
    fs::remove(dir_ / c.target);
  }
}

// Reports made during a swap mean the model is not what a swap makes: the tool says so after
// them, does not swap back, leaves -o alone and fails.
TEST_F(ToolOutputsTest, ReportsDuringASwapLeaveTheOutputAlone) {
  const std::string report =
      "report: KELFeaSequenceStepServices::StoreGeneralContactProperty: "
      "spSurfaceBasedContactProperty (assertion)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The last case has no -o, so its closing line ends without the "not written" part. The middle
  // one adds --and-back and expects the same words as the first, since the way back is not begun.
  const Case cases[] = {
      {{"swap", "$DATA/unassigned-contact.json", "--to", "perturbation", "-o", "$DIR/out.json"},
       report + "kelfea swap: 1 report during the swap; $DIR/out.json not written\n"},
      {{"swap", "$DATA/unassigned-contact.json", "--to", "perturbation", "--and-back", "-o",
        "$DIR/out.json"},
       report + "kelfea swap: 1 report during the swap; $DIR/out.json not written\n"},
      {{"swap", "$DATA/unassigned-contact.json", "--to", "perturbation"},
       report + "kelfea swap: 1 report during the swap\n"},
  };
  // Written once for all three cases, as none of them may touch it.
  Write("out.json", "previous\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const KELFeaToolResult r = Run(c.args);
    // Status 1 sets a swap that ran and reported failures apart from the refused or failed outputs
    // above, which end with 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Expand(c.err));
    // Position 0 means that the output starts with this heading, so the forward swap was begun;
    // the next check looks for the heading of the way back, which matters in the --and-back case.
    EXPECT_EQ(r.out.find("swap Unassigned contact to a static perturbation step\n"), 0u) << r.out;
    EXPECT_EQ(r.out.find("swap Unassigned contact to a general static step"), std::string::npos)
        << r.out;
    EXPECT_EQ(KELFeaReadFile(dir_ / "out.json"), "previous\n");
  }
}
}  // namespace
