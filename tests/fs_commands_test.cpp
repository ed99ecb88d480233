// The five file commands, called on the fs plugin of a headless application
// whose home folder is a fresh temporary folder.
#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/context.hpp"
#include "framework/app/invoke.hpp"
#include "framework/base/child_process.hpp"
#include "framework/base/process.hpp"
#include "framework/headless/hang_deadline.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/builder.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/fs/scope.hpp"
#include "plugins/fs/write_file.hpp"
#include "tests/support/forked_child.hpp"
#include "tests/support/temp_folder.hpp"

namespace dn {
namespace {
namespace stdfs = std::filesystem;

class FsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(data / "dunmar");
    stdfs::create_directories(home / "Dunmar");
    ::setenv("HOME", home.c_str(), 1);
    auto backend = std::make_unique<HeadlessBackend>();
    hb = backend.get();
    auto built = Builder()
                     .plugin(plugins::fs::make())
                     .build(config::generated_context({}), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
    app->run_return(nullptr);
  }
  void TearDown() override { app.reset(); }

  using Answer = std::shared_ptr<std::optional<InvokeResponse>>;
  // Hands the call to the plugin; its answer comes while the loop turns.
  Answer send(const std::string& command, InvokeBody body, Headers headers = {}) {
    auto answer = std::make_shared<std::optional<InvokeResponse>>();
    Invoke invoke;
    invoke.command = command;
    invoke.body = std::move(body);
    invoke.headers = std::move(headers);
    invoke.app = app->handle();
    invoke.window_label = invoke.webview_label = "main";
    // Answers from the worker pool come back through the main loop, as the bridge's do.
    HeadlessBackend* loop = hb;
    invoke.reply = CallAnswer([answer, loop](InvokeResponse r) {
      loop->post([answer, r = std::move(r)] { *answer = r; });
    });
    EXPECT_TRUE(app->handle().plugin("fs")->handle(invoke)) << command;
    return answer;
  }
  InvokeResponse call(const std::string& command, InvokeBody body, Headers headers = {}) {
    Answer answer = send(command, std::move(body), std::move(headers));
    hb->pump_until([&] { return answer->has_value(); });
    return answer->value_or(InvokeResponse::err(Json("no answer")));
  }
  static Headers write_headers(const std::string& path, std::optional<std::string> options) {
    Headers headers;
    headers.set("path", path);
    if (options) headers.set("options", *options);
    return headers;
  }
  // The JSON answer, or the error text prefixed with "error: ".
  std::string json(const std::string& command, const std::string& path, Json options = nullptr) {
    Json body{{"path", path}};
    if (!options.is_null()) body["options"] = options;
    return text_of(call(command, body));
  }
  static std::string text_of(const InvokeResponse& r) {
    switch (r.kind) {
      case InvokeResponse::Kind::OkJson:
        return r.json;
      case InvokeResponse::Kind::OkRaw:
        return "raw:" + std::string(r.raw.begin(), r.raw.end());
      case InvokeResponse::Kind::Err:
        return "error: " + (r.error.is_string() ? r.error.get<std::string>() : r.error.dump());
    }
    return {};
  }
  std::string write(const std::string& path, const std::string& text,
                    std::optional<std::string> options = std::nullopt) {
    return text_of(
        call("write_text_file", Bytes(text.begin(), text.end()), write_headers(path, options)));
  }
  static std::string slurp(const stdfs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test::TempFolder temp{"fs-commands"};
  const stdfs::path root = temp.path(), home = root / "home",
                    data = home / "Library/Application Support/io.dunmar.app";
  HeadlessBackend* hb = nullptr;
  std::optional<App> app;
};

TEST_F(FsCommandsTest, ExistsInsideAndOutside) {
  const std::string file = (data / "dunmar/here.txt").native();
  EXPECT_EQ(json("exists", file), "false");
  std::ofstream(file) << "x";
  EXPECT_EQ(json("exists", file), "true");
  EXPECT_EQ(json("exists", "file://" + (home / "Dunmar/a/../here").native()), "false");
  EXPECT_EQ(json("exists", "/etc/hosts"), "error: forbidden path: /etc/hosts");
  EXPECT_EQ(json("exists", "$APPDATA/dunmar/here.txt"),
            "error: forbidden path: $APPDATA/dunmar/here.txt");
}

TEST_F(FsCommandsTest, BaseFolders) {
  std::ofstream(data / "dunmar/notes.txt") << "n";
  EXPECT_EQ(json("exists", "dunmar/notes.txt", {{"baseDir", 14}}), "true");
  EXPECT_EQ(json("exists", "notes.txt", {{"baseDir", 14}}),
            "error: forbidden path: " + (data / "notes.txt").native());
  EXPECT_EQ(json("exists", "/tmp/x", {{"baseDir", 14}}), "error: forbidden path: /tmp/x");
  for (int unknown : {19, 22, 23}) {
    EXPECT_EQ(json("exists", "x", {{"baseDir", unknown}}), "error: unknown path");
  }
  EXPECT_EQ(json("read_dir", "x", {{"baseDir", 24}}),
            "error: invalid args `options` for command `read_dir`: invalid value: 24, expected "
            "one of: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, "
            "22, 23");
  EXPECT_EQ(json("exists", "Dunmar", {{"baseDir", 21}, {"other", 1}}), "true");
  EXPECT_EQ(write("x.txt", "w", R"({"baseDir":21})"),
            "error: forbidden path: " + (home / "x.txt").native());
  EXPECT_EQ(write("x.txt", "w", R"({"baseDir":99})"), "error: forbidden path: x.txt");
}

TEST_F(FsCommandsTest, ArgumentErrors) {
  const std::string traversal =
      "illegal path: cannot traverse directory, rewrite the path without the use of `../`";
  EXPECT_EQ(json("mkdir", "a/../b"),
            "error: invalid args `path` for command `mkdir`: invalid value: string \"a/../b\", "
            "expected " +
                traversal);
  EXPECT_EQ(write("a/../b", "x"), "error: " + traversal);
  EXPECT_EQ(json("exists", "http://example.com/a"), "error: URL is not a valid path");
  EXPECT_EQ(text_of(call("read_text_file", Json::object())),
            "error: invalid args `path` for command `read_text_file`: command read_text_file "
            "missing required key path");
  EXPECT_EQ(text_of(call("exists", Json{{"path", 5}})),
            "error: invalid args `path` for command `exists`: invalid type: integer `5`, "
            "expected a string representing an file URL or a path");
  EXPECT_EQ(text_of(call("read_dir", Bytes{1})),
            "error: invalid args `path` for command `read_dir`: command read_dir expected a value "
            "for key path but the IPC call used a bytes payload");
  EXPECT_EQ(text_of(call("write_text_file", Bytes{})), "error: missing file path");
  Headers bad;
  bad.set("path", "%ff");
  EXPECT_EQ(text_of(call("write_text_file", Bytes{}, bad)), "error: path is not a valid UTF-8");
  Headers ok;
  ok.set("path", (home / "Dunmar/body.txt").native());
  EXPECT_EQ(text_of(call("write_text_file", Json{{"a", 1}}, ok)), "error: unexpected invoke body");
  EXPECT_FALSE(stdfs::exists(home / "Dunmar/body.txt"));
  EXPECT_EQ(text_of(call("write_text_file", Json::array({104, 361, -1, "x", 1.5}), ok)), "null");
  EXPECT_EQ(slurp(home / "Dunmar/body.txt"), "hi");
}

TEST_F(FsCommandsTest, WriteAndReadText) {
  const stdfs::path file = home / "Dunmar/a b.txt";
  const std::string header = "file://" + (home / "Dunmar/a%20b.txt").native();
  EXPECT_EQ(write(header, "one", "undefined"), "null");
  EXPECT_EQ(json("read_text_file", file.native()), "raw:one");
  EXPECT_EQ(write(file.native(), "two", R"({"append":true})"), "null");
  EXPECT_EQ(slurp(file), "onetwo");
  EXPECT_EQ(write(file.native(), "x"), "null");
  EXPECT_EQ(slurp(file), "x");
  // A repeated key gives all defaults: the file is truncated, not appended to.
  EXPECT_EQ(write(file.native(), "y", R"({"append":true,"append":true})"), "null");
  EXPECT_EQ(slurp(file), "y");
  EXPECT_EQ(write(file.native(), ""), "null");
  EXPECT_EQ(slurp(file), "");
  const std::string open_failed = "error: failed to open file at path: ";
  EXPECT_EQ(
      write(file.native(), "z", R"({"createNew":true})").rfind(open_failed + file.native(), 0), 0u);
  const stdfs::path missing = home / "Dunmar/missing.txt";
  EXPECT_EQ(write(missing.native(), "z", R"({"create":false})"),
            open_failed + missing.native() + " with error: No such file or directory (os error 2)");
  EXPECT_EQ(json("read_text_file", missing.native()),
            open_failed + missing.native() + " with error: No such file or directory (os error 2)");
  EXPECT_EQ(write((home / "Dunmar/m.txt").native(), "", R"({"mode":384})"), "null");
  struct stat st {};
  ASSERT_EQ(::stat((home / "Dunmar/m.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FsCommandsTest, FoldersAndListings) {
  const stdfs::path dir = home / "Dunmar/new";
  EXPECT_EQ(
      json("mkdir", (dir / "a/b").native()).rfind("error: failed to create directory at path: ", 0),
      0u);
  EXPECT_EQ(json("mkdir", (dir / "a/b").native(), {{"recursive", true}, {"mode", 0700}}), "null");
  EXPECT_EQ(json("mkdir", (dir / "a/b").native(), {{"recursive", true}}), "null");
  EXPECT_EQ(json("mkdir", (dir / "a/b").native()),
            "error: failed to create directory at path: " + (dir / "a/b").native() +
                " with error: File exists (os error 17)");
  EXPECT_EQ(json("mkdir", dir.native(), {{"recursive", "yes"}}),
            "error: invalid args `options` for command `mkdir`: invalid type: string \"yes\", "
            "expected a boolean");
  EXPECT_EQ(json("read_dir", (dir / "a/b").native()), "[]");
  std::ofstream(dir / "a/f.txt") << "f";
  stdfs::create_symlink("f.txt", dir / "a/l");
  Json listing = Json::parse(json("read_dir", (dir / "a").native()));
  ASSERT_EQ(listing.size(), 3u);
  std::map<std::string, std::string> kinds;
  for (const Json& e : listing) kinds[e["name"]] = e.dump();
  EXPECT_EQ(kinds["b"], R"({"isDirectory":true,"isFile":false,"isSymlink":false,"name":"b"})");
  EXPECT_EQ(kinds["l"], R"({"isDirectory":false,"isFile":false,"isSymlink":true,"name":"l"})");
  // Keys in the order name, isDirectory, isFile, isSymlink.
  EXPECT_EQ(json("read_dir", (dir / "a/b").native()), "[]");
  const std::string one = json("read_dir", (dir / "a").native());
  EXPECT_NE(one.find(R"({"name":"f.txt","isDirectory":false,"isFile":true,"isSymlink":false})"),
            std::string::npos);
  EXPECT_EQ(json("read_dir", (dir / "a/f.txt").native()),
            "error: failed to read directory at path: " + (dir / "a/f.txt").native() +
                " with error: Not a directory (os error 20)");
}

TEST_F(FsCommandsTest, PicksWidenTheScope) {
  const stdfs::path elsewhere = root / "picked";
  stdfs::create_directories(elsewhere);
  std::ofstream(elsewhere / "p.txt") << "picked";
  EXPECT_EQ(json("read_text_file", (elsewhere / "p.txt").native()),
            "error: forbidden path: " + (elsewhere / "p.txt").native());
  app->handle().state<plugins::fs::RuntimeScope>()->allow_folder(elsewhere, false);
  EXPECT_EQ(json("read_text_file", (elsewhere / "p.txt").native()), "raw:picked");
}
TEST_F(FsCommandsTest, DropsWidenTheScope) {
  const stdfs::path dropped = root / "dropped";
  stdfs::create_directories(dropped / "folder/sub");
  std::ofstream(dropped / "file.txt") << "file";
  std::ofstream(dropped / "folder/sub/deep.txt") << "deep";
  std::ofstream(dropped / "other.txt") << "other";
  auto* window = hb->window("main");
  ASSERT_TRUE(window && window->hooks.window_event);
  window->hooks.window_event(
      "main", "bridge://drag-drop",
      {{"paths", {(dropped / "file.txt").native(), (dropped / "folder").native()}},
       {"position", {{"x", 0}, {"y", 0}}}});
  EXPECT_EQ(json("read_text_file", (dropped / "file.txt").native()), "raw:file");
  EXPECT_EQ(json("read_text_file", (dropped / "folder/sub/deep.txt").native()), "raw:deep");
  EXPECT_EQ(json("read_text_file", (dropped / "other.txt").native()),
            "error: forbidden path: " + (dropped / "other.txt").native());
}

// Links inside the Dunmar folder that lead outside: nothing is made, changed
// or read through them, whether the link is absolute, relative or a link to
// a link whose target is missing.
TEST_F(FsCommandsTest, LinkedFoldersLeadNowhereOutside) {
  const stdfs::path outside = root / "outside";
  stdfs::create_directories(outside / "real");
  std::ofstream(outside / "real/secret.txt") << "secret";
  const stdfs::path in = home / "Dunmar";
  stdfs::create_directory_symlink(outside / "real", in / "abs");
  stdfs::create_directory_symlink("../../outside/real", in / "rel");
  stdfs::create_symlink(outside / "missing", in / "dangling");
  stdfs::create_symlink(in / "dangling", in / "chain");
  for (const char* link : {"abs", "rel", "dangling", "chain"}) {
    const std::string new_file = (in / link / "new.txt").native();
    const std::string new_dir = (in / link / "d/e").native();
    EXPECT_EQ(write(new_file, "x"), "error: forbidden path: " + new_file) << link;
    EXPECT_EQ(json("mkdir", new_dir, {{"recursive", true}}), "error: forbidden path: " + new_dir);
    EXPECT_EQ(json("mkdir", (in / link / "d").native()),
              "error: forbidden path: " + (in / link / "d").native());
    EXPECT_EQ(json("exists", (in / link / "secret.txt").native()),
              "error: forbidden path: " + (in / link / "secret.txt").native());
  }
  EXPECT_EQ(json("read_text_file", (in / "rel/secret.txt").native()),
            "error: forbidden path: " + (in / "rel/secret.txt").native());
  std::vector<std::string> after;
  for (const auto& e : stdfs::recursive_directory_iterator(outside)) {
    after.push_back(e.path().lexically_relative(outside).native());
  }
  EXPECT_EQ(after, (std::vector<std::string>{"real", "real/secret.txt"}));
  EXPECT_EQ(slurp(outside / "real/secret.txt"), "secret");

  // A link that stays inside still works, for new entries too.
  stdfs::create_directories(in / "sub");
  stdfs::create_directory_symlink(in / "sub", in / "inner");
  EXPECT_EQ(write((in / "inner/n.txt").native(), "n"), "null");
  EXPECT_EQ(json("mkdir", (in / "inner/m").native()), "null");
  EXPECT_EQ(slurp(in / "sub/n.txt"), "n");
  EXPECT_TRUE(stdfs::is_directory(in / "sub/m"));
}

// A folder swapped for a link to the outside while commands run: every
// call either works inside or fails, and nothing appears outside.
TEST_F(FsCommandsTest, FolderSwappedForALinkDuringCallsNeverLeadsOutside) {
  const stdfs::path outside = root / "outside";
  stdfs::create_directories(outside);
  const stdfs::path swapped = home / "Dunmar/swapped";
  const stdfs::path link = home / "Dunmar/link";
  stdfs::create_directories(swapped);
  stdfs::create_directory_symlink(outside, link);
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    // Exchanges the real folder and the link, over and over.
    while (!stop) {
      ::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
  });
  for (int i = 0; i < 300; ++i) {
    write((swapped / ("f" + std::to_string(i % 3) + ".txt")).native(), "x");
    json("mkdir", (swapped / "d").native(), {{"recursive", true}});
  }
  stop = true;
  swapper.join();
  EXPECT_TRUE(stdfs::is_empty(outside)) << "a call reached outside";
}

TEST_F(FsCommandsTest, NulBytesNeverReachTheSystem) {
  const stdfs::path in = home / "Dunmar";
  std::ofstream(in / "inside.txt") << "inside";
  const std::string nul_file = (in / "inside.txt").native() + std::string(1, '\0');
  EXPECT_EQ(json("exists", nul_file), "false");
  EXPECT_EQ(json("read_text_file", nul_file), "error: failed to open file at path: " + nul_file +
                                                  " with error: the path holds a NUL byte");
  EXPECT_EQ(
      json("read_text_file", "file://" + (in / "inside.txt").native() + "%00"),
      "error: failed to open file at path: " + nul_file + " with error: the path holds a NUL byte");
  EXPECT_EQ(json("mkdir", (in / "d").native() + std::string(1, '\0') + "x")
                .rfind("error: failed to create directory at path: ", 0),
            0u);
  EXPECT_EQ(json("read_dir", (in).native() + std::string(1, '\0'))
                .rfind("error: failed to read directory at path: ", 0),
            0u);
  EXPECT_EQ(
      write((in / "nul%00.txt").native(), "x").rfind("error: failed to open file at path: ", 0),
      0u);
  EXPECT_FALSE(stdfs::exists(in / "nul"));
  EXPECT_FALSE(stdfs::exists(in / "d"));
}

TEST_F(FsCommandsTest, FileUrlsReadAsBrowsersReadThem) {
  const stdfs::path in = home / "Dunmar";
  std::ofstream(in / "inside.txt") << "inside";
  std::ofstream(home / "secret.txt") << "secret";
  // Backslashes separate: this names the home folder's secret.txt.
  EXPECT_EQ(json("read_text_file", "file://" + in.native() + "\\..\\secret.txt"),
            "error: forbidden path: " + (home / "secret.txt").native());
  // "D" is the host here, not a folder.
  EXPECT_EQ(json("exists", "file://D\\inside.txt"), "error: URL is not a valid path");
  EXPECT_EQ(json("read_text_file", "file://" + in.native() + "/in\tsi\nde.txt"), "raw:inside");
  EXPECT_EQ(json("read_text_file", " file://" + in.native() + "\\x\\%2e%2E\\inside.txt "),
            "raw:inside");
}

TEST_F(FsCommandsTest, WrittenModesKeepOnlyPermissionBits) {
  const stdfs::path file = home / "Dunmar/m.txt";
  EXPECT_EQ(write(file.native(), "", R"({"mode":3456})"), "null");  // 06600
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Links that lead round in a loop name nothing: the path is judged as
// written, exists answers false and the commands fail as the system does.
// A loop through a link outside stays outside.
TEST_F(FsCommandsTest, LinkLoopsNameNothing) {
  const stdfs::path in = home / "Dunmar";
  stdfs::create_symlink(in / "b", in / "a");
  stdfs::create_symlink(in / "a", in / "b");
  stdfs::create_symlink("d", in / "c");
  stdfs::create_symlink("c", in / "d");
  stdfs::create_symlink("self", in / "self");
  const std::string loop = " with error: Too many levels of symbolic links (os error 40)";
  for (const char* name : {"a", "b", "c", "self"}) {
    const std::string link = (in / name).native();
    EXPECT_EQ(json("exists", link), "false") << name;
    EXPECT_EQ(json("exists", link + "/x"), "false") << name;
    EXPECT_EQ(json("read_text_file", link), "error: failed to open file at path: " + link + loop);
    EXPECT_EQ(json("read_dir", link), "error: failed to read directory at path: " + link + loop);
    EXPECT_EQ(json("mkdir", link), "error: failed to create directory at path: " + link +
                                       " with error: File exists (os error 17)");
  }
  const stdfs::path outside = root / "outside";
  stdfs::create_directories(outside);
  stdfs::create_symlink(in / "out", outside / "back");
  stdfs::create_symlink(outside / "back", in / "out");
  EXPECT_EQ(json("exists", (in / "out").native()),
            "error: forbidden path: " + (in / "out").native());
}

// A path that ends in a separator or "." names a folder, as the system reads
// it: a file named so is not reached.
TEST_F(FsCommandsTest, TrailingSeparatorAsksForAFolder) {
  const stdfs::path in = home / "Dunmar";
  std::ofstream(in / "inside.txt") << "inside";
  stdfs::create_directories(in / "sub");
  std::ofstream(in / "sub/f") << "f";
  const std::string file = (in / "inside.txt").native();
  const std::string not_a_folder = " with error: Not a directory (os error 20)";
  for (const std::string& path : {file + "/", file + "/.", file + "//", "file://" + file + "/"}) {
    EXPECT_EQ(json("exists", path), "false") << path;
    const std::string shown = path.starts_with("file:") ? file + "/" : path;
    EXPECT_EQ(json("read_text_file", path),
              "error: failed to open file at path: " + shown + not_a_folder);
    EXPECT_EQ(json("read_dir", path),
              "error: failed to read directory at path: " + shown + not_a_folder);
  }
  EXPECT_EQ(json("read_text_file", file), "raw:inside");
  EXPECT_EQ(json("exists", (in / "sub/").native()), "true");
  EXPECT_EQ(json("read_dir", (in / "sub/").native()),
            R"([{"name":"f","isDirectory":false,"isFile":true,"isSymlink":false}])");
  EXPECT_EQ(json("mkdir", (in / "made/").native()), "null");
  EXPECT_TRUE(stdfs::is_directory(in / "made"));
  const std::string fresh = (in / "fresh.txt/").native();
  const std::string is_a_folder = " with error: Is a directory (os error 21)";
  EXPECT_EQ(write(fresh, "x"), "error: failed to open file at path: " + fresh + is_a_folder);
  EXPECT_FALSE(stdfs::exists(in / "fresh.txt"));
  EXPECT_EQ(write(file + "/", "x"),
            "error: failed to open file at path: " + file + "/" + not_a_folder);
  EXPECT_EQ(slurp(in / "inside.txt"), "inside");
}

// A folder opens for reading, and reading it fails; FIFOs and devices are
// refused before any read.
TEST_F(FsCommandsTest, ReadsTakeRegularFilesOnly) {
  for (const stdfs::path& folder : {home / "Dunmar", home / "Dunmar/"}) {
    EXPECT_EQ(json("read_text_file", folder.native()),
              "error: failed to read file as text at path: " + folder.native() +
                  " with error: Is a directory (os error 21)");
  }
  const stdfs::path fifo = home / "Dunmar/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(
      json("read_text_file", fifo.native()),
      "error: failed to open file at path: " + fifo.native() + " with error: not a regular file");
  app->handle().state<plugins::fs::RuntimeScope>()->allow_file("/dev/zero");
  EXPECT_EQ(json("read_text_file", "/dev/zero"),
            "error: failed to open file at path: /dev/zero with error: not a regular file");
  // Larger than the limit: refused before a byte is read (the file is sparse).
  const stdfs::path big = home / "Dunmar/big";
  std::ofstream(big).close();
  stdfs::resize_file(big, (256ull << 20) + 1);
  EXPECT_EQ(json("read_text_file", big.native()),
            "error: failed to read file as text at path: " + big.native() +
                " with error: the file is larger than 268435456 bytes");
}

// Writes to a FIFO are refused at once, so that none of them holds a worker
// of the pool: far more of them than it has workers, then a read, and all
// of them answer. Nothing is made beside the FIFO, and no device is written.
TEST_F(FsCommandsTest, WritesTakeRegularFilesOnly) {
  const stdfs::path in = home / "Dunmar";
  const stdfs::path fifo = in / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(in / "after.txt") << "after";
  std::vector<Answer> writes;
  for (int i = 0; i < 100; ++i) {
    writes.push_back(send("write_text_file", Bytes{'x'},
                          write_headers(fifo.native(), i % 2 == 0 ? std::nullopt
                                                                  : std::optional<std::string>(
                                                                        R"({"append":true})"))));
  }
  Answer read = send("read_text_file", Json{{"path", (in / "after.txt").native()}});
  ASSERT_TRUE(hb->pump_until([&] {
    return read->has_value() && std::all_of(writes.begin(), writes.end(),
                                            [](const Answer& a) { return a->has_value(); });
  }));
  EXPECT_EQ(text_of(**read), "raw:after");
  for (const Answer& w : writes) {
    EXPECT_EQ(text_of(**w), "error: failed to open file at path: " + fifo.native() +
                                " with error: not a regular file");
  }
  std::set<std::string> names;
  for (const auto& e : stdfs::directory_iterator(in)) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"after.txt", "fifo"}));
  app->handle().state<plugins::fs::RuntimeScope>()->allow_file("/dev/null");
  EXPECT_EQ(write("/dev/null", "x"),
            "error: failed to open file at path: /dev/null with error: not a regular file");
}

// A write without `append` puts a new file in the old one's place, whole;
// one with it adds to the file where it is. Whatever happens, no temporary
// file is left beside it.
TEST_F(FsCommandsTest, WritesReplaceTheFileWhole) {
  const stdfs::path in = home / "Dunmar";
  const stdfs::path file = in / "f.txt";
  const std::string open_failed = "error: failed to open file at path: " + file.native();
  struct Case {
    const char* name;
    std::optional<mode_t> before;  // bits of the file there before, with "old" in it
    std::optional<std::string> options;
    std::string answer;
    std::optional<std::string> after;  // the file's text afterwards; none when it is missing
    std::optional<mode_t> bits;
    bool same_file = false;  // the same inode as before
    std::size_t size_limit = 0;
  } cases[] = {
      {"a file there keeps its bits", 0606, R"({"mode":384})", "null", "new", 0606},
      {"a new file gets mode", std::nullopt, R"({"mode":416})", "null", "new", 0640},
      {"a new file by default", std::nullopt, std::nullopt, "null", "new", 0666 & ~0022},
      {"createNew on a file there", 0644, R"({"createNew":true})",
       open_failed + " with error: File exists (os error 17)", "old", 0644, true},
      {"createNew on a missing file", std::nullopt, R"({"createNew":true,"mode":384})", "null",
       "new", 0600},
      {"create false on a missing file", std::nullopt, R"({"create":false})",
       open_failed + " with error: No such file or directory (os error 2)", std::nullopt},
      {"a failed write leaves the old file", 0644, std::nullopt,
       "error: failed to write bytes to file at path: " + file.native() +
           " with error: File too large (os error 27)",
       "old", 0644, true, 2},
      {"append stays in place", 0604, R"({"append":true,"mode":384})", "null", "oldnew", 0604,
       true},
      {"append to a missing file", std::nullopt, R"({"append":true,"mode":384})", "null", "new",
       0600},
  };
  const mode_t umask_was = ::umask(0022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(file);
    ino_t inode = 0;
    struct stat st {};
    if (c.before) {
      std::ofstream(file) << "old";
      ::chmod(file.c_str(), *c.before);
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      inode = st.st_ino;
    }
    std::string answer;
    if (c.size_limit > 0) {
      // Files may not grow past the limit: the bytes cannot be written.
      rlimit was{};
      ::getrlimit(RLIMIT_FSIZE, &was);
      auto* const handler = ::signal(SIGXFSZ, SIG_IGN);
      rlimit limited = was;
      limited.rlim_cur = c.size_limit;
      ::setrlimit(RLIMIT_FSIZE, &limited);
      answer = write(file.native(), "new text", c.options);
      ::setrlimit(RLIMIT_FSIZE, &was);
      ::signal(SIGXFSZ, handler);
    } else {
      answer = write(file.native(), "new", c.options);
    }
    EXPECT_EQ(answer, c.answer);
    if (!c.after) {
      EXPECT_FALSE(stdfs::exists(file));
    } else {
      EXPECT_EQ(slurp(file), *c.after);
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, *c.bits);
      if (c.before) {
        EXPECT_EQ(st.st_ino == inode, c.same_file);
      }
    }
    for (const auto& e : stdfs::directory_iterator(in)) {
      EXPECT_EQ(e.path(), file) << "left beside it";
    }
  }
  ::umask(umask_was);
}

// Through a link inside the scope, the file it names is replaced and the
// link stays a link.
TEST_F(FsCommandsTest, WritesThroughALinkReplaceWhatItNames) {
  const stdfs::path in = home / "Dunmar";
  stdfs::create_directories(in / "sub");
  std::ofstream(in / "sub/target.txt") << "old";
  stdfs::create_symlink("sub/target.txt", in / "link.txt");
  EXPECT_EQ(write((in / "link.txt").native(), "new"), "null");
  EXPECT_TRUE(stdfs::is_symlink(in / "link.txt"));
  EXPECT_EQ(slurp(in / "sub/target.txt"), "new");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(in / "sub"), {}), 1);
}

// What a file is besides its bytes: its owner, group, permission bits,
// number of names and extended attributes with their values.
std::string identity_of(const stdfs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return "missing";
  std::string out = fmt::format("owner {} group {} bits {:o} names {}", st.st_uid, st.st_gid,
                                st.st_mode & 07777, st.st_nlink);
  std::string list(1 << 16, '\0');
  list.resize(static_cast<std::size_t>(
      std::max<ssize_t>(::llistxattr(file.c_str(), list.data(), list.size()), 0)));
  std::set<std::string> names;
  for (std::size_t at = 0; at < list.size(); at = list.find('\0', at) + 1)
    names.insert(list.c_str() + at);
  for (const std::string& name : names) {
    std::string value(1 << 16, '\0');
    value.resize(static_cast<std::size_t>(
        std::max<ssize_t>(::lgetxattr(file.c_str(), name.c_str(), value.data(), value.size()), 0)));
    out += " " + name + "=";
    for (const unsigned char byte : value) out += fmt::format("{:02x}", byte);
  }
  return out;
}

constexpr uid_t kNobody = 65534;
bool as_root() { return ::geteuid() == 0; }

// A POSIX ACL as the attributes system.posix_acl_access and _default hold
// it: version 2, then each entry's tag, permissions and id, little-endian.
constexpr std::uint32_t kOwnerEntry = 0x01, kUserEntry = 0x02, kGroupEntry = 0x04,
                        kMaskEntry = 0x10, kOthersEntry = 0x20, kNoId = ~0u;
std::string acl_of(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::string out;
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(2, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return out;
}

// The permissions of the owner, of user kNobody, of the owning group, the
// mask and those of others.
std::string acl_with_nobody(std::uint16_t owner, std::uint16_t nobody, std::uint16_t group,
                            std::uint16_t mask, std::uint16_t others) {
  return acl_of({{kOwnerEntry, owner, kNoId},
                 {kUserEntry, nobody, kNobody},
                 {kGroupEntry, group, kNoId},
                 {kMaskEntry, mask, kNoId},
                 {kOthersEntry, others, kNoId}});
}

// Gives the file an owner and group, which only root may give, and bits.
std::string owned_by(const stdfs::path& file, uid_t owner, gid_t group, mode_t bits) {
  if (!as_root()) return "only root gives a file another user or a group its owner is not in";
  ::chmod(file.c_str(), bits);
  return ::chown(file.c_str(), owner, group) == 0 ? std::string() : std::strerror(errno);
}

// A target the write must leave what it was, apart from its bytes.
struct KeptCase {
  const char* id;
  // Makes the file (holding "old") what the case needs and adds its other
  // names; answers why the case cannot be made here, or nothing.
  std::function<std::string(const stdfs::path& file, std::vector<stdfs::path>& names)> make;
  bool replaced;           // a new file takes the name; otherwise the old one is rewritten
  bool by_nobody = false;  // the write runs as user kNobody
};

std::string set_attribute(const stdfs::path& file, const char* name, const std::string& value) {
  if (::setxattr(file.c_str(), name, value.data(), value.size(), 0) == 0) return {};
  return fmt::format("the test folder's file system takes no {} ({})", name, std::strerror(errno));
}

const KeptCase kKeptCases[] = {
    {"TwoNames",
     [](const stdfs::path& file, std::vector<stdfs::path>& names) {
       names.push_back(file.parent_path() / "other-name.txt");
       stdfs::create_hard_link(file, names.back());
       return std::string();
     },
     false},
    {"AGroupOfTheWriters",
     [](const stdfs::path& file, std::vector<stdfs::path>&) {
       // Root may give any group; another writer one it is in.
       gid_t group = 100;
       if (!as_root()) {
         std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
         groups.resize(static_cast<std::size_t>(
             std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
         const auto other = std::ranges::find_if(groups, [](gid_t g) { return g != ::getegid(); });
         if (other == groups.end()) return std::string("the writer is in no other group");
         group = *other;
       }
       ::chmod(file.c_str(), 0640);
       return ::chown(file.c_str(), static_cast<uid_t>(-1), group) == 0 ? std::string()
                                                                        : std::strerror(errno);
     },
     true},
    {"AnotherUsersFileWrittenByRoot",
     [](const stdfs::path& file, std::vector<stdfs::path>&) {
       return owned_by(file, kNobody, 100, 0640);
     },
     true},
    {"AnotherUsersFile",
     [](const stdfs::path& file, std::vector<stdfs::path>&) {
       return owned_by(file, 1234, 1234, 0666);
     },
     false, true},
    {"AGroupTheWriterIsNotIn",
     [](const stdfs::path& file, std::vector<stdfs::path>&) {
       return owned_by(file, kNobody, 100, 0640);
     },
     false, true},
    {"AUserAttribute",
     [](const stdfs::path& file, std::vector<stdfs::path>&) {
       return set_attribute(file, "user.dunmar.note", "kept");
     },
     true},
    {"AnAcl",
     [](const stdfs::path& file, std::vector<stdfs::path>&) {
       return set_attribute(file, "system.posix_acl_access", acl_with_nobody(6, 4, 4, 4, 0));
     },
     true},
    {"AnAttributeTheWriterMayNotSet",
     [](const stdfs::path& file, std::vector<stdfs::path>&) {
       // Only a writer with CAP_SYS_ADMIN may set a security attribute.
       if (auto why = owned_by(file, kNobody, kNobody, 0644); !why.empty()) return why;
       return set_attribute(file, "security.dunmar.note", "kept");
     },
     false, true},
    {"AFolderAclTheFileLacks",
     [](const stdfs::path& file, std::vector<stdfs::path>&) {
       // A file made in the folder would let kNobody read and write it.
       return set_attribute(file.parent_path(), "system.posix_acl_default",
                            acl_with_nobody(7, 6, 5, 7, 5));
     },
     true},
};

void PrintTo(const KeptCase& c, std::ostream* out) { *out << c.id; }

class FsWriteKeeps : public FsCommandsTest, public ::testing::WithParamInterface<KeptCase> {};

// A write leaves the file what it was: each of its names shows the new
// text, and its owner, group, bits and attributes are as before. Where a
// new file could be made so it takes the name; otherwise the old one is
// rewritten in place. No temporary file is left.
TEST_P(FsWriteKeeps, TheFileStaysWhatItWas) {
  const KeptCase& c = GetParam();
  const stdfs::path in = home / "Dunmar";
  const stdfs::path file = in / "kept.txt";
  std::ofstream(file) << "old";
  std::vector<stdfs::path> names{file};
  if (const std::string why = c.make(file, names); !why.empty()) GTEST_SKIP() << why;
  const std::string before = identity_of(file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const ino_t inode = st.st_ino;
  if (c.by_nobody) {
    // The folder lets the writer make its temporary file there, so only
    // what it may not give the new file keeps it from replacing.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(in.c_str(), 0777), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(2);
      ::_exit(plugins::fs::write_file(file, "new", {}) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    EXPECT_EQ(write(file.native(), "new"), "null");
  }
  for (const stdfs::path& name : names) EXPECT_EQ(slurp(name), "new") << name;
  EXPECT_EQ(identity_of(file), before);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino != inode, c.replaced);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(in), {}), std::ssize(names));
}

INSTANTIATE_TEST_SUITE_P(Targets, FsWriteKeeps, ::testing::ValuesIn(kKeptCases),
                         [](const auto& info) { return std::string(info.param.id); });

// Enters a user namespace of the calling process's own that maps only the
// caller's user and group, as root, as rootless containers do; answers why
// it cannot. The process must have one thread.
std::string enter_user_namespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0)
    return fmt::format("no user namespace of the test's own: {}", std::strerror(errno));
  for (const auto& [file, text] :
       {std::pair<const char*, std::string>{"/proc/self/setgroups", "deny"},
        {"/proc/self/uid_map", fmt::format("0 {} 1", uid)},
        {"/proc/self/gid_map", fmt::format("0 {} 1", gid)}}) {
    std::ofstream out(file);
    if (!(out << text << std::flush)) return fmt::format("{} could not be written", file);
  }
  return {};
}

// A folder's default ACL, under which a new file is made.
struct DefaultAclCase {
  const char* id;
  std::string acl;
  bool in_user_namespace;  // the file is made from a user namespace of its own
};

const DefaultAclCase kDefaultAclCases[] = {
    {"WithAMask", acl_with_nobody(7, 7, 7, 7, 5), false},
    {"WithoutAMask",
     acl_of({{kOwnerEntry, 7, kNoId}, {kGroupEntry, 5, kNoId}, {kOthersEntry, 4, kNoId}}), false},
    {"NamingAUserTheNamespaceDoesNotMap",
     acl_of({{kOwnerEntry, 6, kNoId},
             {kUserEntry, 6, 4321},
             {kGroupEntry, 4, kNoId},
             {kMaskEntry, 6, kNoId},
             {kOthersEntry, 4, kNoId}}),
     true},
};

void PrintTo(const DefaultAclCase& c, std::ostream* out) { *out << c.id; }

class FsNewFileAcl : public FsCommandsTest, public ::testing::WithParamInterface<DefaultAclCase> {};

// In a folder with a default ACL, a new file gets what open(O_CREAT) with
// its mode gives there: the ACL masked by the mode, and no umask; also in a
// user namespace that has no id for a user the ACL names.
TEST_P(FsNewFileAcl, AsOpenMakesIt) {
  const DefaultAclCase& c = GetParam();
  const stdfs::path in = home / "Dunmar/shared";
  stdfs::create_directories(in);
  if (const std::string why = set_attribute(in, "system.posix_acl_default", c.acl); !why.empty())
    GTEST_SKIP() << why;
  const std::pair<mode_t, std::optional<std::string>> modes[] = {{0666, {}},
                                                                 {0640, R"({"mode":416})"}};
  const auto opened = [&](mode_t mode) { return in / fmt::format("opened-{:o}", mode); };
  const auto written = [&](mode_t mode) { return in / fmt::format("written-{:o}", mode); };
  // Opens a file with each mode and writes one with it; what failed.
  const auto make_both = [&](const auto& write_new) {
    std::string failed;
    for (const auto& [mode, options] : modes) {
      const int fd = ::open(opened(mode).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0) failed += fmt::format("open {:o}: {}\n", mode, std::strerror(errno));
      if (fd >= 0) ::close(fd);
      if (const std::string why = write_new(written(mode), mode, options); !why.empty())
        failed += fmt::format("write {:o}: {}\n", mode, why);
    }
    return failed;
  };
  const mode_t umask_was = ::umask(0022);
  if (c.in_user_namespace) {
    // The fixture's application has threads, which a process entering a
    // user namespace may not have: the child writes as the command does.
    const test::ForkedChild child = test::fork_child([&](int report) {
      std::string out = enter_user_namespace();
      out = !out.empty() ? "skip: " + out
                         : make_both([](const stdfs::path& file, mode_t mode, const auto&) {
                             auto done = plugins::fs::write_file(file, "new", {.mode = mode});
                             return done ? std::string() : done.error().error.text;
                           });
      test::report_and_exit(report, out);
    });
    ASSERT_GE(child.pid, 0);
    const test::ChildEnd end = test::finish_child(child);
    ::umask(umask_was);
    ASSERT_FALSE(end.hung) << "the child did not answer before the deadline";
    EXPECT_EQ(describe_wait_status(end.wait_status), "exit status: 0");
    if (end.report.starts_with("skip: ")) GTEST_SKIP() << end.report.substr(6);
    EXPECT_EQ(end.report, "");
  } else {
    EXPECT_EQ(make_both([&](const stdfs::path& file, mode_t, const auto& options) {
                const std::string answer = write(file.native(), "new", options);
                return answer == "null" ? std::string() : answer;
              }),
              "");
    ::umask(umask_was);
  }
  for (const auto& [mode, options] : modes)
    EXPECT_EQ(identity_of(written(mode)), identity_of(opened(mode))) << fmt::format("{:o}", mode);
}

INSTANTIATE_TEST_SUITE_P(Folders, FsNewFileAcl, ::testing::ValuesIn(kDefaultAclCases),
                         [](const auto& info) { return std::string(info.param.id); });

// Mounts a small file system of the kind at `at`, in a mount namespace of
// the calling process's own: a tmpfs of 2 MiB, an image of 3 MiB (which
// leaves less than 2 MiB for files), or of 128 MiB for btrfs, which makes
// none smaller. Answers why it cannot.
std::string mount_of_its_own(const std::string& kind, const stdfs::path& at,
                             const stdfs::path& image) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fmt::format("no mount namespace of the test's own: {}", std::strerror(errno));
  if (kind == "tmpfs") {
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=2m") != 0)
      return fmt::format("no tmpfs of the test's own: {}", std::strerror(errno));
    return {};
  }
  std::ofstream(image).close();
  if (::truncate(image.c_str(), kind == "btrfs" ? 128 << 20 : 3 << 20) != 0)
    return std::strerror(errno);
  const std::vector<std::string> make =
      kind == "btrfs"
          ? std::vector<std::string>{"/sbin/mkfs.btrfs", "-q", "-f", image.native()}
          : std::vector<std::string>{"/sbin/mkfs." + kind, "-q", "-F", "-m", "0", image.native()};
  for (const std::vector<std::string>& argv :
       {make, std::vector<std::string>{"/bin/mount", "-o", "loop", image.native(), at.native()}}) {
    const auto ran = run_child(argv);
    if (!ran || !exited_cleanly(ran->wait_status))
      return fmt::format("{} failed: {}", describe_command(argv),
                         ran ? describe_wait_status(ran->wait_status) : ran.error().text);
  }
  return {};
}

// A write that cannot finish, on a full device or at the file size limit,
// run in a child process of its own that starts as the program starts: on
// a small file system in a mount namespace of its own, or under a file size
// limit of 2 MiB.
struct FailedWriteCase {
  const char* id;
  bool two_names;           // the file has a second name, so it is written in place
  const char* file_system;  // of the child's own, full; none: the size limit is met
  bool append = false;
  std::size_t old_size = 0;  // of the file's old text; 0: a short text
  std::size_t new_size = 3 << 20;
  // Room left on the file system once the file is there: 0 where it is
  // small enough as made.
  std::size_t left_free = 0;
};

constexpr std::size_t kKiB = 1024;
const FailedWriteCase kFailedWriteCases[] = {
    {"OneNameFullTmpfs", false, "tmpfs"},
    {"TwoNamesFullTmpfs", true, "tmpfs"},
    {"OneNameFullExt4", false, "ext4"},
    {"TwoNamesFullExt4", true, "ext4"},
    {"OneNameSizeLimit", false, nullptr},
    {"TwoNamesSizeLimit", true, nullptr},
    // Overwriting takes new room, though the file has its blocks.
    {"TwoNamesNearlyFullBtrfs", true, "btrfs", false, 512 * kKiB, 512 * kKiB, 200 * kKiB},
    // Nothing can be reserved.
    {"TwoNamesNearlyFullExt2", true, "ext2", false, 512 * kKiB, 1024 * kKiB, 200 * kKiB},
    {"AppendSizeLimit", false, nullptr, true},
    {"AppendFullTmpfs", false, "tmpfs", true},
};

void PrintTo(const FailedWriteCase& c, std::ostream* out) { *out << c.id; }

class FsWriteFails : public FsCommandsTest, public ::testing::WithParamInterface<FailedWriteCase> {
 protected:
  static constexpr std::size_t kRoom = 2 << 20;  // the file size limit

  static std::string old_text() {
    const FailedWriteCase& c = GetParam();
    return c.old_size == 0 ? std::string("the old text") : std::string(c.old_size, 'o');
  }

  // The fixture's application starts in the child, once the file system or
  // the limit is in place.
  void SetUp() override {}

  // Fills the file system of `in` up to `left` bytes of room, with a file
  // outside the folder.
  static void fill_up_to(const stdfs::path& in, std::size_t left) {
    ::sync();
    struct statvfs now {};
    if (::statvfs(in.c_str(), &now) != 0) ::_exit(6);
    const std::size_t room = now.f_bavail * now.f_frsize;
    if (room <= left) return;
    const int fd =
        ::open((in.parent_path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(1 << 16, 'f');
    for (std::size_t to_go = room - left; fd >= 0 && to_go > 0;) {
      const ssize_t n = ::write(fd, block.data(), std::min(block.size(), to_go));
      if (n <= 0) break;  // fuller than it said: so much the better
      to_go -= static_cast<std::size_t>(n);
    }
    if (fd < 0 || ::fsync(fd) != 0 || ::close(fd) != 0) ::_exit(6);
    ::sync();
  }

  // What the child reports: "skip: " and why, or the answer followed by a
  // line for each entry of the file's folder ("old" for one that holds the
  // old text) and, on a file system of its own, whether the write left it
  // the free room it had.
  [[noreturn]] void write_in_child(int report) {
    const FailedWriteCase& c = GetParam();
    const stdfs::path in = home / "Dunmar/files";
    stdfs::create_directories(home / "Dunmar");
    if (c.file_system) {
      if (const std::string why = mount_of_its_own(c.file_system, home / "Dunmar", root / "image");
          !why.empty())
        test::report_and_exit(report, "skip: " + why);
    }
    // Whatever the test program was given, the start-up alone decides.
    ::signal(SIGXFSZ, SIG_DFL);
    prepare_process();
    FsCommandsTest::SetUp();
    if (!app) ::_exit(4);
    stdfs::create_directories(in);
    const stdfs::path file = in / "kept.txt";
    const std::string old = old_text();
    std::ofstream(file) << old;
    if (c.two_names) stdfs::create_hard_link(file, in / "other-name.txt");
    if (c.left_free > 0) fill_up_to(in, c.left_free);
    if (!c.file_system) {
      const rlimit limit{kRoom, RLIM_INFINITY};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(5);
    }
    struct statvfs before {
    }, after{};
    if (::statvfs(in.c_str(), &before) != 0) ::_exit(6);
    std::string out =
        write(file.native(), std::string(c.new_size, 'n'),
              c.append ? std::optional<std::string>(R"({"append":true})") : std::nullopt) +
        "\n";
    // What a file system frees once its changes are committed (btrfs) is
    // free room again.
    ::sync();
    if (::statvfs(in.c_str(), &after) != 0) ::_exit(6);
    std::set<std::string> entries;
    for (const auto& e : stdfs::directory_iterator(in)) entries.insert(e.path().filename());
    for (const std::string& name : entries) {
      const std::string text = slurp(in / name);
      out += name + ": " + (text == old ? "old" : fmt::format("{} bytes", text.size())) + "\n";
    }
    // What the start-up chose for the signal is not passed on to a program
    // started from here, as an ignored signal would be.
    struct sigaction now {};
    if (::sigaction(SIGXFSZ, nullptr, &now) != 0 || now.sa_handler == SIG_IGN)
      out += "SIGXFSZ ignored in a started program\n";
    if (c.file_system && after.f_bfree != before.f_bfree)
      out += fmt::format("free blocks: {} before, {} after\n", before.f_bfree, after.f_bfree);
    test::report_and_exit(report, out);
  }
};

// The answer gives the system's words, every name holds the old text, no
// temporary file is left, the device is as full as it was and the process
// lives on: whether the file is replaced through a temporary file, written
// in place (it has two names) or appended to.
TEST_P(FsWriteFails, TheFileKeepsItsOldText) {
  const FailedWriteCase& c = GetParam();
  const test::ForkedChild child = test::fork_child([&](int report) { write_in_child(report); });
  ASSERT_GE(child.pid, 0);
  const test::ChildEnd end = test::finish_child(child);
  EXPECT_FALSE(end.hung) << "the child did not answer before the deadline";
  EXPECT_EQ(describe_wait_status(end.wait_status), "exit status: 0");
  if (end.report.starts_with("skip: ")) GTEST_SKIP() << end.report.substr(6);
  const stdfs::path file = home / "Dunmar/files/kept.txt";
  std::string expected =
      "error: failed to write bytes to file at path: " + file.native() + " with error: " +
      (c.file_system ? "No space left on device (os error 28)" : "File too large (os error 27)") +
      "\nkept.txt: old\n";
  if (c.two_names) expected += "other-name.txt: old\n";
  EXPECT_EQ(end.report, expected);
}

INSTANTIATE_TEST_SUITE_P(Targets, FsWriteFails, ::testing::ValuesIn(kFailedWriteCases),
                         [](const auto& info) { return std::string(info.param.id); });

class FsWriteInPlace : public FsCommandsTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The fixture's application starts in the child, once the file system is
  // in place.
  void SetUp() override {}
};

// A file with two names is written in place, shorter and longer than it
// was and by sizes that end inside a block: every name shows the whole new
// text, on a file system that overwrites in place (ext4), one that reserves
// nothing (ext2) and one that writes anew what is overwritten (btrfs).
TEST_P(FsWriteInPlace, EveryNameShowsTheWholeNewText) {
  const test::ForkedChild child = test::fork_child([&](int report) {
    const stdfs::path in = home / "Dunmar";
    stdfs::create_directories(in);
    std::string out = mount_of_its_own(GetParam(), in, root / "image");
    if (!out.empty()) out = "skip: " + out;
    FsCommandsTest::SetUp();
    if (out.empty() && !app) out = "no application";
    const stdfs::path file = in / "kept.txt", other = in / "other-name.txt";
    if (out.empty()) {
      std::ofstream(file) << std::string(512 << 10, 'o');
      stdfs::create_hard_link(file, other);
    }
    struct stat was {};
    if (out.empty() && ::stat(file.c_str(), &was) != 0) out = "no file";
    for (const std::size_t size : {300'001u, 700'001u, 5u, 0u}) {
      if (!out.empty()) break;
      const std::string text(size, static_cast<char>('a' + size % 26));
      if (const std::string answer = write(file.native(), text); answer != "null") out += answer;
      struct stat now {};
      for (const stdfs::path& name : {file, other}) {
        if (slurp(name) != text)
          out += fmt::format("{} after {}: not the text\n", name.native(), size);
      }
      if (::stat(file.c_str(), &now) != 0 || now.st_ino != was.st_ino) out += "another file\n";
    }
    test::report_and_exit(report, out);
  });
  ASSERT_GE(child.pid, 0);
  const test::ChildEnd end = test::finish_child(child);
  EXPECT_FALSE(end.hung) << "the child did not answer before the deadline";
  EXPECT_EQ(describe_wait_status(end.wait_status), "exit status: 0");
  if (end.report.starts_with("skip: ")) GTEST_SKIP() << end.report.substr(6);
  EXPECT_EQ(end.report, "");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FsWriteInPlace, ::testing::Values("ext4", "ext2", "btrfs"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(FsCommandsTest, VeryLongPathsAnswer) {
  std::string inside = (home / "Dunmar/missing").native();
  std::string outside = "/no-such-folder";
  for (std::string* path : {&inside, &outside}) {
    while (path->size() < 100'000) *path += "/ab";
  }
  EXPECT_EQ(json("exists", inside), "false");
  EXPECT_EQ(json("mkdir", inside), "error: failed to create directory at path: " + inside +
                                       " with error: No such file or directory (os error 2)");
  EXPECT_EQ(json("exists", outside), "error: forbidden path: " + outside);
  EXPECT_EQ(json("mkdir", outside), "error: forbidden path: " + outside);
}
}  // namespace
}  // namespace dn
