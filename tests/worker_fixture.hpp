#pragma once
// A headless application with the program's real context and builder, and
// HOME pointed at a fresh temporary folder that is removed afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/builder.hpp"
#include "src/run.hpp"

namespace dn::test {
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dn-worker-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    data_dir = home / "Library/Application Support/io.dunmar.app";
    worker = data_dir / "dunmar";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(worker, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(home, ec);
  }

  // The application built but not run: no window, no set-up.
  AppHandle built() {
    auto backend = std::make_unique<HeadlessBackend>();
    hb = backend.get();
    auto made = desktop::make_builder().build(desktop::make_context(), std::move(backend));
    EXPECT_TRUE(made) << made.error();
    app.emplace(std::move(*made));
    return app->handle();
  }
  // The application run once: the main window, then the set-up hook.
  AppHandle started() {
    AppHandle handle = built();
    app->run_return(nullptr);
    return handle;
  }

  std::filesystem::path home, data_dir, worker;
  HeadlessBackend* hb = nullptr;
  std::optional<App> app;
};
}  // namespace dn::test
