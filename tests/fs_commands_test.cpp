// The five file commands, called on the fs plugin of a headless application
// whose home folder is a fresh temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "config/context.hpp"
#include "framework/app/invoke.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/builder.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/fs/scope.hpp"
#include "tests/support/temp_folder.hpp"

namespace dn {
namespace {
namespace stdfs = std::filesystem;

class FsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path();
    home = root / "home";
    data = home / "Library/Application Support/io.dunmar.app";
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
  stdfs::path root, home, data;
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
