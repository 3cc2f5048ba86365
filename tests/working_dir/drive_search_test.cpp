// The search behind "DIR STAKBLOK.SHP /S /B" and "CD\": listing order, what
// is passed over, the program's own directories, the drive's root.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

#include "drive_tree.h"
#include "platform/posix/drive_search.h"
#include "platform/run_shell.h"
#include "support/headless_run.h"
#include "support/in_process.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Shape = "STAKBLOK.SHP";

// The first listed path, relative to the tree ("" when nothing is listed).
std::string FirstListed(const DriveTree& tree, const std::vector<std::string>& firstDirs = {}) {
  std::string path;
  if (!FindFirstFile(tree.root, Shape, firstDirs, path)) return "";
  // The slash is part of the comparison: with a tree at /tmp/x, a hit at
  // /tmp/x-beside/STAKBLOK.SHP must not pass for one inside. Such a path comes back marked, so
  // that it matches no expected value and shows up in the failure text.
  if (path.compare(0, tree.root.size() + 1, tree.root + "/") != 0) return "outside the tree: " + path;
  return path.substr(tree.root.size() + 1);
}

// With the error_code overload a current directory that has been removed gives "" instead of an
// exception.
std::string CurrentDirectory() {
  std::error_code error;
  return fs::current_path(error).string();
}

struct OrderCase {
  const char* what;
  std::vector<std::string> files;
  std::string expected;
};

// Each case gets a tree of its own, and the expected path is the one that must win over the
// others. For the unsigned comparison, the first byte of the accented name is 0xC3: 195 as
// unsigned, after z (122), but -61 as a signed char, which would put it first. Likewise a blank
// (32) sorts before a dash (45).
TEST(DriveSearch, ListingOrder) {
  const OrderCase cases[] = {
      {"a directory's files before its subdirectories", {"a/STAKBLOK.SHP", "STAKBLOK.SHP"}, "STAKBLOK.SHP"},
      {"files first at every depth", {"b/a/STAKBLOK.SHP", "b/STAKBLOK.SHP"}, "b/STAKBLOK.SHP"},
      {"depth first, not breadth first", {"b/STAKBLOK.SHP", "a/z/y/STAKBLOK.SHP"}, "a/z/y/STAKBLOK.SHP"},
      {"capitals before small letters", {"a/STAKBLOK.SHP", "B/STAKBLOK.SHP"}, "B/STAKBLOK.SHP"},
      {"bytes compared unsigned", {"\xc3\xa9t\xc3\xa9/STAKBLOK.SHP", "z/STAKBLOK.SHP"}, "z/STAKBLOK.SHP"},
      {"a blank before a dash", {"a-b/STAKBLOK.SHP", "a b/STAKBLOK.SHP"}, "a b/STAKBLOK.SHP"},
      {"a shorter name first", {"ab/STAKBLOK.SHP", "a/x/STAKBLOK.SHP"}, "a/x/STAKBLOK.SHP"},
      {"hidden folders are searched too", {".data/STAKBLOK.SHP"}, ".data/STAKBLOK.SHP"},
      {"deep down", {"1/2/3/4/5/6/7/8/9/10/11/12/STAKBLOK.SHP"}, "1/2/3/4/5/6/7/8/9/10/11/12/STAKBLOK.SHP"},
  };
  for (const OrderCase& c : cases) {
    DriveTree tree;
    for (const std::string& file : c.files) tree.File(file);
    // Folders without any file, which the walk must enter and leave again without a result. It
    // matters where "empty" sorts before the match, as it does before z/STAKBLOK.SHP.
    tree.Folder("empty/folders/only");
    EXPECT_EQ(FirstListed(tree), c.expected) << c.what;
  }
}

// build fills the tree. `outside` is a second tree with STAKBLOK.SHP at its root, so a link that
// is wrongly followed there does lead to a hit.
struct PassCase {
  const char* what;
  std::function<void(DriveTree&, const DriveTree& outside)> build;
  std::string expected;
};

TEST(DriveSearch, PassesOverWhatDoesNotOpenAsTheShapeFile) {
  const PassCase cases[] = {
      {"a link to a folder elsewhere is not followed",
       [](DriveTree& t, const DriveTree& o) { t.Link("a", o.root); }, ""},
      {"a link to a folder inside is not followed either",
       [](DriveTree& t, const DriveTree&) {
         // The link a sorts before z, so a search that followed it would list a/STAKBLOK.SHP. The
         // expected path therefore proves that the link was passed over, not merely that the file
         // was found.
         t.File("z/STAKBLOK.SHP");
         t.Link("a", t.Path("z"));
       },
       "z/STAKBLOK.SHP"},
      {"a link named STAKBLOK.SHP is not a file",
       [](DriveTree& t, const DriveTree& o) { t.Link("a/STAKBLOK.SHP", o.Path("STAKBLOK.SHP")); }, ""},
      {"a folder named STAKBLOK.SHP is not a file, but is searched",
       [](DriveTree& t, const DriveTree&) { t.File("a/STAKBLOK.SHP/x/STAKBLOK.SHP"); },
       "a/STAKBLOK.SHP/x/STAKBLOK.SHP"},
      {"small letters do not open as STAKBLOK.SHP here",
       [](DriveTree& t, const DriveTree&) {
         // Both other spellings lie in folders that sort before c, so accepting either of them
         // would change the result. This relies on file names that keep letter case apart.
         t.File("a/stakblok.shp");
         t.File("b/StakBlok.Shp");
         t.File("c/STAKBLOK.SHP");
       },
       "c/STAKBLOK.SHP"},
      {"beside the capital name, any spelling lists that folder",
       [](DriveTree& t, const DriveTree&) {
         t.File("a/Stakblok.shp");
         t.File("a/STAKBLOK.SHP");
       },
       "a/STAKBLOK.SHP"},
      {"a longer or shorter name is another file",
       [](DriveTree& t, const DriveTree&) {
         t.File("a/STAKBLOK.SHP.BAK");
         t.File("a/XSTAKBLOK.SHP");
         t.File("a/STAKBLOK.SH");
       },
       ""},
  };
  // An expected "" means that nothing at all may be listed, while a hit in the other tree would
  // come back as "outside the tree: ...".
  for (const PassCase& c : cases) {
    DriveTree tree, outside;
    outside.File("STAKBLOK.SHP");
    c.build(tree, outside);
    EXPECT_EQ(FirstListed(tree), c.expected) << c.what;
  }
}

// The four closed places sort before f, so the search has to get past each kind of refusal and go
// on. Every file is created before Mode closes its folder, since a test run without privileges
// could not add it afterwards.
TEST(DriveSearch, PassesOverWhatMayNotBeRead) {
  DriveTree tree;
  tree.File("a/STAKBLOK.SHP");
  tree.Mode("a", 0);  // neither listed nor entered
  tree.File("b/c/STAKBLOK.SHP");
  tree.Mode("b", 0311);  // entered, but not listed
  tree.File("d/STAKBLOK.SHP");
  tree.Mode("d/STAKBLOK.SHP", 0);  // listed, but the file does not open
  tree.File("e/STAKBLOK.SHP");
  tree.Mode("e", 0644);  // listed, but nothing in it opens
  tree.File("f/STAKBLOK.SHP");
  // Root may read all of these whatever their mode, hence the child with another user. The child
  // returns its finding as text, because a failed EXPECT in a forked process would not be counted
  // in this one.
  const ChildOutcome outcome = RunInChild(ChildSetup::Unprivileged, [&]() -> std::string {
    const std::string found = FirstListed(tree);
    return found == "f/STAKBLOK.SHP" ? "" : "listed \"" + found + "\"";
  });
  if (!outcome.ran) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(outcome.failure, "");
}

TEST(DriveSearch, OwnDataDirectoriesFirstWhereTheyLieOnTheDrive) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string executable;  // relative to the tree; "../" leaves it
    std::string expected;
  };
  // Relative to the tree, like the other paths in the cases, and already normalized: with data at
  // ../share/stakblok, opt/bin gives opt/share/stakblok.
  const std::string data = InstalledDataBeside("opt/bin");  // opt/share/stakblok
  const Case cases[] = {
      {"the executable's own folder first", {"a/STAKBLOK.SHP", "opt/bin/STAKBLOK.SHP", data + "/STAKBLOK.SHP"},
       "opt/bin/stakblok", "opt/bin/STAKBLOK.SHP"},
      {"then the installed data", {"a/STAKBLOK.SHP", data + "/STAKBLOK.SHP"}, "opt/bin/stakblok",
       data + "/STAKBLOK.SHP"},
      {"then the drive", {"a/STAKBLOK.SHP", data + "/other"}, "opt/bin/stakblok", "a/STAKBLOK.SHP"},
      {"an executable off the drive adds nothing", {"a/STAKBLOK.SHP"}, "../bin/stakblok", "a/STAKBLOK.SHP"},
  };
  // a/ sorts before opt/, so a plain search would list a/STAKBLOK.SHP in the first two cases as
  // well; only the own directories put opt/ in front. In the third, the file "other" makes the
  // data folder exist without a shape file in it.
  for (const Case& c : cases) {
    DriveTree tree;
    for (const std::string& file : c.files) tree.File(file);
    // An executable outside the tree is not created; only its path is handed over.
    if (c.executable.rfind("../", 0) != 0) tree.File(c.executable, "program");
    EXPECT_EQ(FirstListed(tree, OwnDataDirectories(tree.Path(c.executable))), c.expected) << c.what;
  }
  // Off the drive: a folder beside it, even one whose name begins the same.
  DriveTree drive;
  // For a tree at /tmp/x this is /tmp/x-beside: the drive's path is a prefix of its text, yet it
  // does not lie below the drive. The drive itself is empty, so any hit must come from here.
  const std::string beside = drive.root + "-beside";
  fs::create_directories(beside + "/bin");
  WriteFileBytes(beside + "/bin/STAKBLOK.SHP", "shapes");
  EXPECT_EQ(FirstListed(drive, OwnDataDirectories(beside + "/bin/stakblok")), "");
  // No DriveTree owns this folder, so the test removes it itself.
  fs::remove_all(beside);
}

TEST(DriveSearch, OwnDataDirectoriesBesideTheExecutable) {
  // The installed data as seen from the program, as the build set it
  // (../share/stakblok unless the data goes elsewhere).
  const std::string data = STAKBLOK_DATA_FROM_PROGRAM;
  // The results are plain joined text: the ".." in the data path is kept, not resolved. A program
  // in the root must not yield a double slash, and a bare name has no folder to offer.
  EXPECT_EQ(OwnDataDirectories("/usr/games/stakblok"), (std::vector<std::string>{"/usr/games", "/usr/games/" + data}));
  EXPECT_EQ(OwnDataDirectories("/stakblok"), (std::vector<std::string>{"/", "/" + data}));
  EXPECT_TRUE(OwnDataDirectories("stakblok").empty());
}

// Another filesystem inside the drive, and the drive's root of a directory.
TEST(DriveSearch, StaysOnOneFilesystem) {
  DriveTree tree;
  tree.Folder("a");
  tree.File("b/STAKBLOK.SHP");
  tree.Folder("c/y");
  tree.Folder("with space");
  tree.Folder("m/x");
  // Taken before any mount is made. The tree's own filesystem may begin anywhere above the tree,
  // so m/x is only required to give the same answer inside the child.
  const std::string treeDrive = DriveRootOf(tree.root);
  // The mounts live in the child's private namespace and vanish with it. The parent, and the
  // tree's removal, see only the plain folders.
  const ChildOutcome outcome = RunInChild(ChildSetup::OwnMounts, [&]() -> std::string {
    if (mount("none", tree.Path("a").c_str(), "tmpfs", 0, nullptr) != 0 ||
        mount("none", tree.Path("with space").c_str(), "tmpfs", 0, nullptr) != 0 ||
        mount(tree.Path("b").c_str(), tree.Path("c").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "cannot mount";
    // Written after the mount, which hides what a/ held before. Since a sorts before b, entering
    // the tmpfs would list this file instead of the one in b.
    WriteFileBytes(tree.Path("a/STAKBLOK.SHP"), "shapes");
    fs::create_directories(tree.Path("a/x"));
    std::string failures;
    // The tmpfs at a/ is passed over, as is a/ given as an own directory.
    const std::string found = FirstListed(tree, {tree.Path("a")});
    if (found != "b/STAKBLOK.SHP") failures += "listed \"" + found + "\"; ";
    // The bind mount c shares its device number with the rest of the tree, so comparing device
    // numbers alone would not find it. The blank in "with space" matters because Linux writes it
    // as \040 in its mount tables.
    const std::pair<std::string, std::string> roots[] = {
        {tree.Path("a/x"), tree.Path("a")},
        {tree.Path("a"), tree.Path("a")},
        {tree.Path("with space"), tree.Path("with space")},
        {tree.Path("c/y"), tree.Path("c")},  // a bind mount is a root of its own
        {tree.Path("m/x"), treeDrive},
    };
    for (const auto& [directory, root] : roots)
      if (DriveRootOf(directory) != root) failures += directory + " on " + DriveRootOf(directory) + "; ";
    // "CD\" without --drive: to the mount point.
    StartInProcess("", 0, false);
    SetDriveRoot("");
    // Needs no way back: the current directory changes in the child only.
    if (chdir(tree.Path("a/x").c_str()) != 0) return "cannot change directory";
    RunShell("CD\\");
    if (CurrentDirectory() != tree.Path("a")) failures += "CD\\ went to " + CurrentDirectory();
    return failures;
  });
  if (!outcome.ran) GTEST_SKIP() << "no private mount namespace";
  EXPECT_EQ(outcome.failure, "");
}

// The reference is what the stat command prints for %m, the mount point of a file.
TEST(DriveSearch, DriveRootAgreesWithTheSystem) {
  for (const std::string& directory : {fs::canonical(fs::temp_directory_path()).string(), BuildDir(),
                                       std::string("/"), std::string("/proc/self")}) {
    // Links are resolved once, here, so that both sides judge the same path: /proc/self would
    // otherwise mean a different process for stat than for the test.
    const std::string real = fs::canonical(directory).string();
    FILE* pipe = popen(("stat -c %m '" + real + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char text[4096] = {};
    const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
    pclose(pipe);
    if (!read) GTEST_SKIP() << "stat cannot name mount points here";
    std::string expected = text;
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(DriveRootOf(real), expected) << real;
  }
}

// The two commands through RunShell, with a --drive folder.
class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    StartInProcess("", 0, false);
    start_ = CurrentDirectory();
  }
  // A test's DriveTree is gone by the time this runs, and the current directory may have been
  // inside it. Without the way back, later tests would start in a removed folder.
  void TearDown() override {
    SetDriveRoot("");
    DeleteShellOutput("STAKBLOK.TMP");
    if (chdir(start_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << start_;
  }
  std::string start_;
};

TEST_F(ShellCommands, ChangeToTheDriveRootThenListIntoMemory) {
  DriveTree tree;
  tree.File("games/Stak Blok/STAKBLOK.SHP");
  tree.File("games/z/STAKBLOK.SHP");
  tree.Folder("start/deep");
  ASSERT_EQ(chdir(tree.Path("start/deep").c_str()), 0);
  // A drive given by a path that is not yet the real one.
  SetDriveRoot(tree.Path("start/deep/../.."));
  // The order is that of the real use: the change of directory first, then the listing. S (83)
  // sorts before z (122), so the folder with a blank in its name is the one listed.
  RunShell("CD\\");
  EXPECT_EQ(CurrentDirectory(), tree.root);
  RunShell("DIR STAKBLOK.SHP /S /B > STAKBLOK.TMP");
  std::string line;
  ASSERT_TRUE(ShellOutputFirstLine("STAKBLOK.TMP", line));
  EXPECT_EQ(line, tree.Path("games/Stak Blok/STAKBLOK.SHP"));
  EXPECT_FALSE(fs::exists(tree.Path("STAKBLOK.TMP"))) << "nothing is written to the drive";
  EXPECT_TRUE(ShellOutputFirstLine("stakblok.tmp", line)) << "the shell's names know no letter case";
  EXPECT_FALSE(ShellOutputFirstLine("OTHER.TMP", line));
  DeleteShellOutput("STAKBLOK.TMP");
  EXPECT_FALSE(ShellOutputFirstLine("STAKBLOK.TMP", line));

  // The redirection starts its output afresh: a search that finds nothing
  // leaves it empty.
  RunShell("DIR STAKBLOK.SHP /S /B > STAKBLOK.TMP");
  fs::remove_all(tree.Path("games"));
  // Small letters, doubled blanks, swapped switches and no blank after ">" must still be
  // understood. A shell that ignored this line would leave the earlier listing in place, and the
  // check below would fail.
  RunShell("dir  STAKBLOK.SHP  /b /s >STAKBLOK.TMP");
  EXPECT_FALSE(ShellOutputFirstLine("STAKBLOK.TMP", line));
}

// The tree holds a matching file and a folder x, so a command accepted by mistake would have
// something to list or a place to go. Each command is checked for the message, for no output and
// for an unchanged directory.
TEST_F(ShellCommands, RefusesOtherCommands) {
  DriveTree tree;
  tree.File("x/STAKBLOK.SHP");
  ASSERT_EQ(chdir(tree.root.c_str()), 0);
  for (const char* command : {"DEL STAKBLOK.SHP", "DIR STAKBLOK.SHP > STAKBLOK.TMP", "DIR STAKBLOK.SHP /S /B",
                              "DIR x/STAKBLOK.SHP /S /B > STAKBLOK.TMP", "CD x", ""}) {
    testing::internal::CaptureStderr();
    RunShell(command);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unsupported shell command"), std::string::npos) << command;
    std::string line;
    EXPECT_FALSE(ShellOutputFirstLine("STAKBLOK.TMP", line)) << command;
    EXPECT_EQ(CurrentDirectory(), tree.root) << command;
  }
}

}  // namespace
