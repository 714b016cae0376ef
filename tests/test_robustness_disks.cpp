// Exports onto disks that refuse them: read-only folders, a device that is always full,
// a tiny file system and a file-size limit. A failed export must say why, keep the file
// it would have replaced byte for byte, and leave no temporary file behind.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/telemetry.h"
#include "export/writers.h"
#include "test_robustness_support.h"

namespace bt {
namespace {

using testutil::AppendBlankRecords;
using testutil::Reading;

using testing::FileNames;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

const std::vector<std::string> kOnlyTheOldFile = {"pass1.csv"};
const std::string kOldContents = "Flags;\r\n1.00;\r\n";

// A tmpfs mounted on a folder while the object lives. Mounting needs privileges the
// test may not have; mounted() tells.
class TmpfsMount {
 public:
  TmpfsMount(const std::filesystem::path& where, const std::string& options) : where_(where.string()) {
    mounted_ = ::mount("bt-test", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  bool MakeReadOnly() {
    return ::mount("bt-test", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }

 private:
  std::string where_;
  bool mounted_ = false;
};

TEST(FailingDisk, ReadOnlyFolderKeepsTheOldFile) {
  TempDir dir;
  const std::filesystem::path folder = dir.path() / "readonly";
  std::filesystem::create_directory(folder);
  std::unique_ptr<TmpfsMount> mount;
  if (::geteuid() == 0) {
    // Root writes through permission bits, so only a read-only file system refuses it.
    mount = std::make_unique<TmpfsMount>(folder, "size=64k");
    if (!mount->mounted()) GTEST_SKIP() << "running as root, which ignores permission bits, and cannot mount a tmpfs";
  }
  const std::string target = (folder / "pass1.csv").string();
  WriteBytes(target, kOldContents);
  if (mount) {
    ASSERT_TRUE(mount->MakeReadOnly()) << "cannot remount the tmpfs read-only";
  } else {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }

  const std::string error = WriteFileAtomically(target, "Flags;\r\n2.00;\r\n");
  const std::string newFile = WriteFileAtomically((folder / "pass2.csv").string(), "x");

  std::error_code ignored;  // give the permission back so the folder can be removed
  if (!mount) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
  EXPECT_EQ(error, mount ? "Read-only file system" : "Permission denied");
  EXPECT_EQ(newFile, error);
  EXPECT_EQ(ReadBytes(target), kOldContents);
  EXPECT_EQ(FileNames(folder), kOnlyTheOldFile);
}

TEST(FailingDisk, DevFullReportsNoSpace) {
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  // Small enough to sit in the stream's buffer until the flush, and larger than any buffer.
  for (const std::size_t size : {std::size_t{1}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(WriteFileAtomically("/dev/full", std::string(size, 'x')), "No space left on device");
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full")) << "the device must be written in place";
}

TEST(FailingDisk, FullFileSystemKeepsTheOldFileAndFreesItsSpace) {
  TempDir dir;
  const std::filesystem::path folder = dir.path() / "small";
  std::filesystem::create_directory(folder);
  TmpfsMount mount(folder, "size=64k");
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a 64 kB tmpfs here (needs root or CAP_SYS_ADMIN)";
  const std::string target = (folder / "pass1.csv").string();
  ASSERT_EQ(WriteFileAtomically(target, kOldContents), "");

  auto state = std::make_unique<Reading>();
  AppendBlankRecords(state->store, kRecordCapacity);
  ChannelTexts captions;
  const std::string fullStore = CsvTable(state->store, captions, '.');
  ASSERT_GT(fullStore.size(), 64u * 1024u);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(WriteFileAtomically(target, fullStore), "No space left on device");
    EXPECT_EQ(ReadBytes(target), kOldContents);
    EXPECT_EQ(FileNames(folder), kOnlyTheOldFile);
  }
  // The failed attempts gave their space back: a table that fits still goes in.
  const std::string fits(48 * 1024, 'y');
  EXPECT_EQ(WriteFileAtomically(target, fits), "");
  EXPECT_EQ(ReadBytes(target), fits);
  EXPECT_EQ(FileNames(folder), kOnlyTheOldFile);
}

// A file-size limit fails the write half-way on any file system, without privileges.
TEST(FailingDisk, FileSizeLimitKeepsTheOldFile) {
  TempDir dir;
  const std::string target = dir.File("pass1.csv");
  const std::string old(100 * 1024, 'o');
  WriteBytes(target, old);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 16 * 1024;
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);  // get EFBIG instead of dying
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string error = WriteFileAtomically(target, std::string(64 * 1024, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(error, "File too large");
  EXPECT_EQ(ReadBytes(target), old);
  EXPECT_EQ(FileNames(dir.path()), kOnlyTheOldFile);
}

TEST(FailingDisk, TargetThatCannotBeAFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "pass1.csv");
  EXPECT_EQ(WriteFileAtomically(dir.File("pass1.csv"), "x"), "Is a directory");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "pass1.csv"));
  EXPECT_EQ(WriteFileAtomically(dir.File("missing/pass1.csv"), "x"), "No such file or directory");
  EXPECT_EQ(FileNames(dir.path()), kOnlyTheOldFile);
}

}  // namespace
}  // namespace bt
