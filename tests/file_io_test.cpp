// Whole-file reads: regular files of sizes around the buffer's first guess,
// and a pipe, whose size is not known before it ends.
#include "framework/base/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace dn {
namespace {
namespace stdfs = std::filesystem;

// The bytes repeat every 26, since 7 and 26 share no factor, so a dropped or misplaced chunk
// shows: i=0 gives 'a', i=1 'h', i=4 'c' (28 % 26 = 2).
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i * 7 % 26);
  return out;
}

TEST(FileIo, WholeFilesOfEverySize) {
  const stdfs::path file = stdfs::temp_directory_path() / ("file-io-" + std::to_string(::getpid()));
  for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 100000u}) {
    const std::string content = pattern(size);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    auto whole = read_whole_file(file);
    ASSERT_TRUE(whole) << size;
    EXPECT_EQ(*whole, content) << size;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // read_rest reads from the fresh descriptor's start, so it must yield the same bytes as
    // read_whole_file.
    auto rest = read_rest(fd);
    ::close(fd);
    ASSERT_TRUE(rest) << size;
    EXPECT_EQ(std::string(rest->begin(), rest->end()), content) << size;
  }
  stdfs::remove(file);
  // Once the file is gone, the error carries ENOENT.
  EXPECT_EQ(read_whole_file(file).error().errnum, ENOENT);
}

TEST(FileIo, PipeReadToItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string content = pattern(300000);
  // The writer gets its own thread because 300000 bytes exceed what the pipe holds, so writing
  // everything first would block. Closing the write end gives read_rest its end of file.
  std::thread writer([&] {
    EXPECT_TRUE(write_all(fds[1], content));
    ::close(fds[1]);
  });
  auto rest = read_rest(fds[0]);
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(rest);
  EXPECT_EQ(std::string(rest->begin(), rest->end()), content);
  // An invalid descriptor fails with EBADF.
  EXPECT_EQ(read_rest(-1).error().errnum, EBADF);
}
}  // namespace
}  // namespace dn
