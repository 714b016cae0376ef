// Writing export files: a failed write must never leave a half-written or damaged file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "export/writers.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

class WriteFileAtomically : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bt-export-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    folder_ = pattern;
  }

  void TearDown() override {
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder_, ec);
  }

  // Names in the folder, sorted: shows any temporary file left behind.
  std::vector<std::string> Entries(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> Entries() const { return Entries(folder_); }

  fs::path folder_;
};

// Bytes as a CSV table holds them: CR LF line ends, ISO-8859-1 characters, and a NUL.
const std::string kContent = std::string("Flags;\r\n1,00;\xE9\r\n") + '\0' + "end\r\n";

TEST_F(WriteFileAtomically, WritesANewFileWithTheUsualPermissions) {
  const fs::path target = folder_ / "pass1.csv";
  EXPECT_EQ(bt::WriteFileAtomically(target.string(), kContent), "");
  EXPECT_EQ(ReadWhole(target), kContent);
  EXPECT_EQ(Entries(), std::vector<std::string>{"pass1.csv"});

  // As a plainly created file would be, not private to its owner like a temporary file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(WriteFileAtomically, ReplacesAnExistingFileWhole) {
  const fs::path target = folder_ / "pass1.csv";
  WriteWhole(target, std::string(5000, 'x'));  // longer than the new content: nothing of it may remain
  EXPECT_EQ(bt::WriteFileAtomically(target.string(), kContent), "");
  EXPECT_EQ(ReadWhole(target), kContent);
  EXPECT_EQ(Entries(), std::vector<std::string>{"pass1.csv"});
}

TEST_F(WriteFileAtomically, ReplacedFileKeepsItsPermissionBits) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
    SCOPED_TRACE(mode);
    // Only root may replace a read-only file; for others it is refused (tested below).
    if (mode == 0444 && ::geteuid() != 0) continue;
    const fs::path target = folder_ / "pass1.csv";
    WriteWhole(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    EXPECT_EQ(bt::WriteFileAtomically(target.string(), kContent), "");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(ReadWhole(target), kContent);
    fs::remove(target);
  }
}

TEST_F(WriteFileAtomically, LinkIsFollowedAndItsTargetReplaced) {
  fs::create_directory(folder_ / "real");
  const fs::path target = folder_ / "real" / "pass1.csv";
  WriteWhole(target, "old");
  fs::create_symlink("real/pass1.csv", folder_ / "pass1.csv");            // relative
  fs::create_symlink(folder_ / "pass1.csv", folder_ / "link-to-link.csv");  // a chain
  fs::create_symlink("real/missing.csv", folder_ / "dangling.csv");

  EXPECT_EQ(bt::WriteFileAtomically((folder_ / "link-to-link.csv").string(), kContent), "");
  EXPECT_TRUE(fs::is_symlink(folder_ / "pass1.csv"));
  EXPECT_TRUE(fs::is_symlink(folder_ / "link-to-link.csv"));
  EXPECT_EQ(ReadWhole(target), kContent);
  // A link to a file that does not exist yet makes that file.
  EXPECT_EQ(bt::WriteFileAtomically((folder_ / "dangling.csv").string(), "new"), "");
  EXPECT_TRUE(fs::is_symlink(folder_ / "dangling.csv"));
  EXPECT_EQ(ReadWhole(folder_ / "real" / "missing.csv"), "new");
  EXPECT_EQ(Entries(folder_ / "real"), (std::vector<std::string>{"missing.csv", "pass1.csv"}));
}

TEST_F(WriteFileAtomically, SameFileByAnySpelling) {
  const fs::path log = folder_ / "pass.kss";
  WriteWhole(log, "log");
  fs::create_symlink(log, folder_ / "link.kss");
  fs::create_hard_link(log, folder_ / "hard.kss");
  EXPECT_TRUE(bt::IsSameFile(log.string(), (folder_ / "." / "pass.kss").string()));
  EXPECT_TRUE(bt::IsSameFile(log.string(), (folder_ / "link.kss").string()));
  EXPECT_TRUE(bt::IsSameFile(log.string(), (folder_ / "hard.kss").string()));
  EXPECT_FALSE(bt::IsSameFile(log.string(), (folder_ / "missing.kss").string()));
}

TEST_F(WriteFileAtomically, EmptyContentGivesAnEmptyFile) {
  const fs::path target = folder_ / "empty.tlm";
  WriteWhole(target, "old");
  EXPECT_EQ(bt::WriteFileAtomically(target.string(), ""), "");
  EXPECT_EQ(ReadWhole(target), "");
}

TEST_F(WriteFileAtomically, MissingFolderFailsAndCreatesNothing) {
  const fs::path target = folder_ / "missing" / "pass1.csv";
  EXPECT_EQ(bt::WriteFileAtomically(target.string(), kContent), std::strerror(ENOENT));
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
  EXPECT_TRUE(Entries().empty());
}

TEST_F(WriteFileAtomically, FolderAsTargetFailsAndStaysAsItWas) {
  const fs::path target = folder_ / "pass1.csv";
  fs::create_directory(target);
  WriteWhole(target / "inside", "kept");
  EXPECT_EQ(bt::WriteFileAtomically(target.string(), kContent), std::strerror(EISDIR));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(ReadWhole(target / "inside"), "kept");
  EXPECT_EQ(Entries(), std::vector<std::string>{"pass1.csv"});
}

TEST_F(WriteFileAtomically, FullDiskIsReportedAndTheDeviceIsWrittenInPlace) {
  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EQ(bt::WriteFileAtomically("/dev/full", kContent), "No space left on device");
  // Renaming a file over it would have replaced the device.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(WriteFileAtomically, ReadOnlyFolderFailsAndKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is not held back by folder permissions";
  const fs::path target = folder_ / "pass1.csv";
  WriteWhole(target, "earlier export\r\n");
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);

  EXPECT_EQ(bt::WriteFileAtomically(target.string(), kContent), std::strerror(EACCES));
  EXPECT_EQ(ReadWhole(target), "earlier export\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"pass1.csv"});
}

// A write that fails halfway (here: a file size limit, as a full disk would) must leave the
// earlier file byte for byte and remove its temporary file. The limit is set in a child
// process so that it never reaches the test program.
// Content in pieces: each asked for with an empty text, written in order; a write that
// fails asks for no more.
// An existing file the user may not write is refused as a shell's redirection refuses it,
// even where the folder would let a rename replace it: the file stays byte for byte with its
// owner and no temporary file is left. Root writes any file, so the writer runs as "nobody"
// in a child when the tests run as root; the writable file shows that the child can write.
TEST_F(WriteFileAtomically, FileTheUserMayNotWriteIsRefusedAndKeptAsItWas) {
  const bool root = ::geteuid() == 0;
  const uid_t writer = root ? 65534 : ::geteuid();
  const gid_t writerGroup = root ? 65534 : ::getegid();
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    std::string expected;  // what WriteFileAtomically gives
  };
  std::vector<Case> cases = {
      {"one's own read-only file", writer, 0444, std::strerror(EACCES)},
      {"one's own writable file", writer, 0644, ""},
  };
  if (root) cases.push_back({"another user's file", 0, 0644, std::strerror(EACCES)});
  fs::permissions(folder_, fs::perms::all);  // anyone may make and rename files here

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = folder_ / "pass1.csv";
    WriteWhole(target, "earlier export\r\n");
    if (root) {
      ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner == 0 ? 0 : writerGroup), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);

    for (const bool pieces : {false, true}) {
      SCOPED_TRACE(pieces ? "in pieces" : "whole");
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (root && (::setgid(writerGroup) != 0 || ::setuid(writer) != 0)) ::_exit(90);
        const auto one = [](std::string& piece) {
          piece = kContent;
          return false;
        };
        const std::string result = pieces ? bt::WriteFileAtomically(target.string(), one)
                                          : bt::WriteFileAtomically(target.string(), kContent);
        ::_exit(result == c.expected ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "90: cannot drop root, 1: not \"" << c.expected << "\"";

      struct stat info {};
      ASSERT_EQ(::stat(target.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, c.mode);
      EXPECT_EQ(info.st_uid, c.owner);
      EXPECT_EQ(ReadWhole(target), c.expected.empty() ? kContent : "earlier export\r\n");
      EXPECT_EQ(Entries(), std::vector<std::string>{"pass1.csv"});
    }
    fs::remove(target);
  }
}

TEST_F(WriteFileAtomically, ContentInPieces) {
  const fs::path target = folder_ / "pieces.csv";
  int asked = 0;
  const auto threePieces = [&asked](std::string& piece) {
    EXPECT_TRUE(piece.empty());
    piece = "piece " + std::to_string(++asked) + "\r\n";
    return asked < 3;
  };
  EXPECT_EQ(bt::WriteFileAtomically(target.string(), threePieces), "");
  EXPECT_EQ(ReadWhole(target), "piece 1\r\npiece 2\r\npiece 3\r\n");

  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  asked = 0;
  const auto endless = [&asked](std::string& piece) {
    piece.assign(1 << 20, 'x');
    return ++asked < 1000;
  };
  EXPECT_EQ(bt::WriteFileAtomically("/dev/full", endless), "No space left on device");
  EXPECT_LT(asked, 1000);
}

TEST_F(WriteFileAtomically, WriteFailingHalfwayKeepsTheOldFileAndNoTemporary) {
  const fs::path target = folder_ / "pass1.csv";
  const std::string earlier = "Flags;\r\n165.00;\r\n";
  WriteWhole(target, earlier);
  const std::string content(256 * 1024, 'y');

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    std::signal(SIGXFSZ, SIG_IGN);  // get EFBIG from the write instead of being killed
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string error = bt::WriteFileAtomically(target.string(), content);
    const ssize_t written = ::write(pipeFds[1], error.data(), error.size());
    ::_exit(written == static_cast<ssize_t>(error.size()) ? 0 : 3);
  }
  ::close(pipeFds[1]);
  std::string error;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  EXPECT_EQ(error, std::strerror(EFBIG));
  EXPECT_EQ(ReadWhole(target), earlier);
  EXPECT_EQ(Entries(), std::vector<std::string>{"pass1.csv"});
}

}  // namespace
