// Files put on disk whole: the new-file writer never touches a file that is
// there, a replacement leaves no temporary file, and folders are made with
// their parents.
#include "framework/base/file_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "framework/base/file_io.hpp"
#include "tests/support/error_number.hpp"
#include "tests/support/temp_folder.hpp"

namespace dn {
namespace {
namespace stdfs = std::filesystem;

class FileWrite : public ::testing::Test {
 protected:
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(root), {}));
  }
  test::TempFolder temp{"file-write"};
  const stdfs::path root = temp.path();
};

TEST_F(FileWrite, ANewFileIsNeverWrittenOverWhatIsThere) {
  EXPECT_EQ(test::error_number(write_new_file(root / "a", "first", true)), 0);
  EXPECT_EQ(test::error_number(write_new_file(root / "a", "second", false)), EEXIST);
  EXPECT_EQ(read_whole_file(root / "a").value(), "first");
  EXPECT_EQ(test::error_number(write_new_file(root / "missing/a", "x", false)), ENOENT);
}

TEST_F(FileWrite, AReplacementLeavesOnlyTheTarget) {
  std::ofstream(root / "t.tmp") << "left by an earlier run";
  EXPECT_EQ(test::error_number(
                replace_file(root / "t", "new", {.temporary_name = "t.tmp", .flush = true})),
            0);
  EXPECT_EQ(read_whole_file(root / "t").value(), "new");
  EXPECT_EQ(entries(), 1u);
  // A folder in the target's place: the rename fails and the temporary goes.
  stdfs::create_directory(root / "d");
  EXPECT_EQ(test::error_number(replace_file(root / "d", "x", {.temporary_name = "d.tmp"})), EISDIR);
  EXPECT_FALSE(stdfs::exists(root / "d.tmp"));
}

// Without a name of its own, the temporary file gets a fresh hidden one;
// `no_replace` keeps what is there, and `permissions` are set exactly.
TEST_F(FileWrite, AFreshTemporaryFileAndTheRenameOptions) {
  const std::string one = fresh_temporary_name(), two = fresh_temporary_name();
  EXPECT_NE(one, two);
  EXPECT_TRUE(one.starts_with('.'));
  std::ofstream(root / "t") << "old";
  EXPECT_EQ(test::error_number(replace_file(root / "t", "new", {.no_replace = true})), EEXIST);
  EXPECT_EQ(read_whole_file(root / "t").value(), "old");
  EXPECT_EQ(entries(), 1u);
  const mode_t was = ::umask(0077);
  EXPECT_EQ(test::error_number(replace_file(root / "t", "new", {.permissions = 0646})), 0);
  EXPECT_EQ(test::error_number(replace_file(root / "n", "new", {.no_replace = true})), 0);
  ::umask(was);
  EXPECT_EQ(read_whole_file(root / "t").value(), "new");
  EXPECT_EQ(stdfs::status(root / "t").permissions(), static_cast<stdfs::perms>(0646));
  EXPECT_EQ(stdfs::status(root / "n").permissions(), static_cast<stdfs::perms>(0600));
  EXPECT_EQ(entries(), 2u);
}

TEST_F(FileWrite, FoldersAreMadeWithTheirParents) {
  EXPECT_EQ(test::error_number(make_folders(root / "a/b/c")), 0);
  EXPECT_TRUE(stdfs::is_directory(root / "a/b/c"));
  EXPECT_EQ(test::error_number(make_folders(root / "a/b/c")), 0);
  std::ofstream(root / "f") << "x";
  EXPECT_EQ(test::error_number(make_folders(root / "f")), EEXIST);
  EXPECT_EQ(test::error_number(make_folders(root / "f/g")), ENOTDIR);
}
}  // namespace
}  // namespace dn
