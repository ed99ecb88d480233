// Folder listings end with the error when the system keeps failing to read.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "plugins/fs/listing.hpp"

namespace dn::plugins::fs {
namespace {
TEST(FsListing, AFailingReadEndsTheListing) {
  // A folder opened only as a path: every read of its entries fails.
  const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DIR* dir = ::fdopendir(fd);
  ASSERT_NE(dir, nullptr) << "fdopendir: " << errno;
  auto entries = list_entries(dir);
  ::closedir(dir);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().errnum, EBADF);
}
}  // namespace
}  // namespace dn::plugins::fs
