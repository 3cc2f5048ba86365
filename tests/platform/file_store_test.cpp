// The POSIX file store where the host says no: a disk that takes no more,
// a folder that may not be written, a file gone between the listing and
// the read. Each fails with its reason, and leaves what was there as it was
// and no temporary file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/file_store.h"
#include "support/headless_run.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `check` in a child process (as user nobody when the tests run as
// root, so that permissions count); its exit status is the number of
// checks that failed there.
int InChild(bool asNobody, int (*check)(const std::string&), const std::string& folder) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(check(folder));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(PosixFileStore, ADiskThatTakesNoMoreLeavesTheFileAsItWas) {
  const std::string folder = MakeTempDir();
  WriteFileBytes(folder + "/STAKBLOK.HSC", "the tables before");
  // The file size limit stands for the full disk: every write past it
  // fails as a full disk's would, in the middle of the file.
  const int failed = InChild(false, [](const std::string& at) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {8, 8};
    setrlimit(RLIMIT_FSIZE, &limit);
    PosixFileStore store;
    int error = 0;
    int failures = 0;
    failures += store.Write(at + "/STAKBLOK.HSC", std::string(100, 'x'), true, error);
    failures += error != EFBIG;
    failures += store.Write(at + "/new.sbr", std::string(100, 'x'), false, error);
    return failures;
  }, folder);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ReadFileBytes(folder + "/STAKBLOK.HSC"), "the tables before");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"STAKBLOK.HSC"}) << "no temporary file is left";
}

TEST(PosixFileStore, AFolderThatMayNotBeWrittenIsSaidBeforeAndAfter) {
  const std::string folder = MakeTempDir();
  WriteFileBytes(folder + "/STAKBLOK.HSC", "the tables");
  fs::permissions(folder + "/STAKBLOK.HSC", fs::perms::all);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const int failed = InChild(true, [](const std::string& at) {
    PosixFileStore store;
    int error = 0;
    int failures = 0;
    // The file itself may be written, but no file can be put beside it.
    failures += store.MayWrite(at + "/STAKBLOK.HSC", error);
    failures += error != EACCES;
    failures += store.Write(at + "/STAKBLOK.HSC", "new tables", true, error);
    failures += error != EACCES;
    failures += store.Write(at + "/game.sbr", "a game", false, error);
    failures += store.MakeFolder(at + "/replays", false, error);
    // It is still read, and its lock still taken.
    std::string bytes;
    failures += store.Read(at + "/STAKBLOK.HSC", 100, bytes, error) != StoredRead::Read || bytes != "the tables";
    const int lock = store.Lock(at + "/STAKBLOK.HSC", true);
    failures += lock < 0;
    store.Unlock(lock);
    return failures;
  }, folder);
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ReadFileBytes(folder + "/STAKBLOK.HSC"), "the tables");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"STAKBLOK.HSC"});
}

TEST(PosixFileStore, AFileGoneBetweenTheListingAndTheReadIsMissingNotAFailure) {
  const std::string folder = MakeTempDir();
  for (const char* name : {"a.sbr", "b.sbr"}) WriteFileBytes(folder + "/" + name, name);
  fs::create_directory(folder + "/not-a-file.sbr");
  PosixFileStore store;
  std::vector<std::string> names;
  ASSERT_TRUE(store.List(folder, names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.sbr", "b.sbr"})) << "files only";
  fs::remove(folder + "/a.sbr");
  std::string bytes;
  int error = 0;
  EXPECT_EQ(store.Read(folder + "/a.sbr", 100, bytes, error), StoredRead::Missing);
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(store.Remove(folder + "/a.sbr"));
  EXPECT_EQ(store.Read(folder + "/b.sbr", 100, bytes, error), StoredRead::Read);
  EXPECT_EQ(bytes, "b.sbr");
}

TEST(PosixFileStore, AFileMadeWhereNoneMayBeReplacedKeepsTheOneThere) {
  // Two copies making the player's file at once: the second keeps the
  // first one's.
  const std::string folder = MakeTempDir();
  PosixFileStore store;
  int error = 0;
  EXPECT_TRUE(store.Write(folder + "/STAKBLOK.HSC", "first", false, error));
  EXPECT_FALSE(store.Write(folder + "/STAKBLOK.HSC", "second", false, error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(ReadFileBytes(folder + "/STAKBLOK.HSC"), "first");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"STAKBLOK.HSC"});
}

}  // namespace
