// The installed game started in a folder on another filesystem than its
// data (a tmpfs of its own, mounted in a private mount namespace) finds its
// own data folder before it searches that filesystem at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include "install_support.h"
#include "support/headless_run.h"
#include "support/pictures.h"

namespace {

TEST(InstalledGame, FindsItsDataFromAnotherFilesystemAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  if (!OnPath("unshare")) GTEST_SKIP() << "no unshare";
  const std::string destdir = MakeTempDir(), work = MakeTempDir(), mountPoint = MakeTempDir();
  std::string log;
  ASSERT_EQ(InstallBuild(destdir, "/usr", log), 0) << log;
  const std::string data = destdir + STAKBLOK_INSTALLED_DATA;
  WriteScoreFile(data);
  const std::string keys = "Space 1 Enter Enter Enter Up Left Down";
  WriteFileBytes(work + "/keys.txt", keys);

  // A shape file of no use lies on the tmpfs: a search of it would take
  // that one.
  const std::string script =
      "mount -t tmpfs stakblok-test \"$1\" || exit 99; cd \"$1\" && mkdir decoy && printf x > decoy/STAKBLOK.SHP && "
      "\"$2\" --headless --keys \"$3\" --screenshot \"$4\"; status=$?; cd /; umount \"$1\"; exit $status";
  Program program;
  program.argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", mountPoint,
                  destdir + STAKBLOK_INSTALLED_PROGRAM, work + "/keys.txt", work + "/end.png"};
  program.output = work + "/out.txt";
  program.error = work + "/err.txt";
  const int status = RunProgram(program, 60);
  if (status == 99 || status == 1) {
    const std::string err = ReadFileBytes(program.error);
    if (err.find("unshare") != std::string::npos || err.find("mount") != std::string::npos)
      GTEST_SKIP() << "no private tmpfs here: " << err;
  }
  ASSERT_EQ(status, 0) << ReadFileBytes(program.output) << ReadFileBytes(program.error);
  EXPECT_EQ(ReadFileBytes(program.output),
            "Detecting working directory...OK.\nLoading StakBlok Shapes...OK.\nLoading Font...OK.\n");
  EXPECT_EQ(ReadFileBytes(program.error), "");

  RunOptions reference;
  reference.keys = keys;
  const RunResult built = RunHeadless(reference);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(SamePicture(ReadPicture(work + "/end.png"), built.screen, "other-filesystem-end"));
  EXPECT_EQ(ReadFileBytes(data + "/STAKBLOK.HSC"),
            ReadFileBytes(built.directory + "/STAKBLOK.HSC"));
}

}  // namespace
