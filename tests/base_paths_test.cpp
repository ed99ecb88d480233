// Where the program finds its resource folder: in a bundle beside the
// executable's folder, or under the prefix it was installed to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/base/paths.hpp"

namespace dn {
namespace {
namespace stdfs = std::filesystem;

TEST(ResourceFolder, BundleFirstThenTheInstalledShareFolder) {
  const stdfs::path root = stdfs::canonical(stdfs::temp_directory_path()) /
                           ("dn-resources-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  const stdfs::path exe = root / "bin" / "dunmar";
  stdfs::create_directories(exe.parent_path());

  // Neither folder there: the bundle's place, as it would be.
  EXPECT_EQ(resource_dir_of(exe), root / "Resources");

  stdfs::create_directories(root / "share" / "dunmar");
  EXPECT_EQ(resource_dir_of(exe), root / "share" / "dunmar");
  // Reached through a link to the executable's folder, still in canonical form.
  stdfs::create_directory_symlink(root / "bin", root / "link");
  EXPECT_EQ(resource_dir_of(root / "link" / "dunmar"), root / "share" / "dunmar");

  stdfs::create_directories(root / "Resources");
  EXPECT_EQ(resource_dir_of(exe), root / "Resources");
  stdfs::remove_all(root);
}
}  // namespace
}  // namespace dn
