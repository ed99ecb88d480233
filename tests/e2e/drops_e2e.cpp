// Drags and drops with real pointer input (xdotool): paths dropped from
// another program join the file-system scope and reach the page as
// bridge://drag-drop, while a drag that starts in the page, whatever it
// carries, admits nothing and is no drop from the desktop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app/invoke.hpp"
#include "framework/app/plugin.hpp"
#include "tests/e2e/command_output.hpp"
#include "tests/e2e/hook_page.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
namespace stdfs = std::filesystem;

// The page takes every drag (so that a drop lands), counts the drag events
// it sees and keeps what bridge://drag-drop brings. Its item, when dragged,
// carries the root folder as a file URL.
constexpr const char* kPage = R"(<!doctype html><title>drops</title>
<style>body { margin: 0; height: 100vh }
#item { position: absolute; left: 100px; top: 100px; width: 200px; height: 100px }</style>
<div id="item" draggable="true">drag me</div>
<script>
window.seen = { dragenter: 0, dragover: 0, drop: 0 };
for (const type of Object.keys(window.seen)) {
  document.addEventListener(type, (e) => { e.preventDefault(); window.seen[type]++; });
}
document.getElementById('item').addEventListener('dragstart', (e) => {
  e.dataTransfer.setData('text/uri-list', 'file:///');
  e.dataTransfer.setData('text/plain', 'file:///');
});
</script>)";

// A page of another origin that takes every drag as the page above does,
// and tries to take what was meant for the page before it.
const std::string kHookPage = R"(<!doctype html><title>hook</title>
<style>body { margin: 0; height: 100vh }</style>
<script>
window.seen = { dragenter: 0, dragover: 0, drop: 0 };
for (const type of Object.keys(window.seen)) {
  document.addEventListener(type, (e) => { e.preventDefault(); window.seen[type]++; });
}
</script>)" + std::string(kHookScript);

std::string xdo(const std::string& args) { return command_output("xdotool " + args + " 2>&1"); }

// The first visible window with exactly this title, waited for.
std::string window_id(const std::string& title) {
  return xdo("search --sync --onlyvisible --name '^" + title + "$' | head -n 1");
}

// Lets go of the button however the test ends, so that the next test on
// this display starts with it up.
struct ButtonUp {
  ~ButtonUp() { xdo("mouseup 1"); }
};

Options page_options() {
  Options options;
  options.pages[kFrontendPath] = Page{kPage};
  return options;
}

void listen_for_drops(Harness& h) {
  auto r = h.eval(R"(window.drops = [];
    await window.__BRIDGE__.event.listen('bridge://drag-drop', (e) => window.drops.push(e.payload));
    return true;)");
  ASSERT_TRUE(r.has_value()) << r.error();
}

int seen(Harness& h, const std::string& event) {
  auto r = h.eval("return window.seen." + event + ";");
  return r && r->is_number_integer() ? r->get<int>() : -1;
}

// Moves the pointer a pixel to and fro until the page has seen the drag
// event n times: each motion carries the drag one step on.
void nudge_until_seen(Harness& h, const std::string& event, int n) {
  int dx = 1;
  EXPECT_TRUE(h.wait_until([&] {
    if (seen(h, event) >= n) return true;
    xdo("mousemove_relative -- " + std::to_string(dx) + " 0");
    dx = -dx;
    return false;
  })) << "the page never saw "
      << event << " " << n << " times";
}

std::string outcome(Harness& h, const std::string& call) {
  auto r = h.eval("try { return JSON.stringify(await window.__BRIDGE__.fs." + call +
                  "); } catch (e) { return String(e); }");
  return r && r->is_string() ? r->get<std::string>() : "no answer";
}

// The drag source program of tests/support, offering the paths; ended by
// its id if the drag did not end it.
class DragSource {
 public:
  explicit DragSource(const std::vector<stdfs::path>& paths) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      std::vector<std::string> args{DN_BINARY_DIR "/tests/support/dn_drag_source"};
      for (const stdfs::path& p : paths) args.push_back(p.native());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    ready_ = line == "ready";
  }
  ~DragSource() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(Drops, ADragInsideThePageAdmitsNothing) {
  Harness h(page_options());
  h.run([](Harness& h) {
    listen_for_drops(h);
    const ButtonUp up;
    const std::string view = window_id("Dunmar");
    ASSERT_FALSE(view.empty());
    xdo("mousemove --window " + view + " 150 150 mousedown 1");
    xdo("mousemove_relative 10 10");
    xdo("mousemove_relative 10 10");
    nudge_until_seen(h, "dragover", 3);
    xdo("mouseup 1");
    ASSERT_TRUE(h.wait_until([&] { return seen(h, "drop") >= 1; })) << "the drop never landed";
    EXPECT_EQ(outcome(h, "readDir('/etc')"), "forbidden path: /etc");
    EXPECT_EQ(h.eval("return window.drops;").value_or(Json()), Json::array());
  });
}

// Drags the paths from the drag source program onto the window, drops them
// there and waits until `arrived` holds, while the source still offers them.
void drop_from_another_program(Harness& h, const std::vector<stdfs::path>& paths,
                               const std::function<bool()>& arrived) {
  const ButtonUp up;
  const DragSource source(paths);
  ASSERT_TRUE(source.ready());
  const std::string from = window_id("dn-drag-source"), view = window_id("Dunmar");
  ASSERT_FALSE(from.empty());
  ASSERT_FALSE(view.empty());
  xdo("mousemove --window " + from + " 100 75 mousedown 1");
  xdo("mousemove_relative 20 0");
  xdo("mousemove_relative 20 0");
  xdo("mousemove --window " + view + " 640 400");
  nudge_until_seen(h, "dragover", 3);
  xdo("mouseup 1");
  ASSERT_TRUE(h.wait_until(arrived)) << "the drop never arrived";
}

TEST(Drops, ListenersOfAPageThatLeftHearNothing) {
  Options options = page_options();
  options.pages["/hook"] = Page{kHookPage};
  auto witness = std::make_shared<EventWitness>();
  options.plugins.push_back(witness);
  Harness h(options);
  const stdfs::path file = h.home() / "dropped.txt";
  std::ofstream(file) << "dropped";
  h.run([&](Harness& h) {
    listen_for_drops(h);
    ASSERT_TRUE(h.open_page(h.other_origin() + "/hook"));
    drop_from_another_program(h, {file}, [&] { return witness->seen["bridge://drag-drop"] == 1; });
    if (HasFatalFailure()) return;
    // The delivery, had there been one, went to the page before the second
    // look was asked for.
    for (int look = 0; look < 2; ++look) {
      EXPECT_EQ(h.eval("return window.got;").value_or(Json()), Json::array()) << look;
    }
  });
}

TEST(Drops, PathsFromAnotherProgramJoinTheScopeAndReachThePage) {
  Harness h(page_options());
  const stdfs::path dropped = h.home() / "dropped";
  stdfs::create_directories(dropped / "folder/sub");
  std::ofstream(dropped / "folder/top.txt") << "top";
  std::ofstream(dropped / "folder/sub/deep.txt") << "deep";
  std::ofstream(dropped / "file.txt") << "file";
  std::ofstream(dropped / "other.txt") << "other";
  const stdfs::path folder = dropped / "folder", file = dropped / "file.txt";
  const std::string text = "readTextFile(" + Json(file.native()).dump() + ")";
  h.run([&](Harness& h) {
    listen_for_drops(h);
    EXPECT_EQ(outcome(h, text), "forbidden path: " + file.native());
    drop_from_another_program(h, {folder, file}, [&] {
      auto n = h.eval("return window.drops.length;");
      return n && *n == Json(1);
    });
    if (HasFatalFailure()) return;
    auto drop = h.eval("return window.drops[0];");
    ASSERT_TRUE(drop.has_value()) << drop.error();
    EXPECT_EQ((*drop)["paths"], Json::array({folder.native(), file.native()}));
    EXPECT_TRUE((*drop)["position"].is_object()) << drop->dump();

    const std::string quoted_folder = Json(folder.native()).dump();
    auto listing = h.eval("return (await window.__BRIDGE__.fs.readDir(" + quoted_folder +
                          ")).map((e) => e.name).sort();");
    ASSERT_TRUE(listing.has_value()) << listing.error();
    EXPECT_EQ(*listing, Json::array({"sub", "top.txt"}));
    EXPECT_EQ(outcome(h, "readTextFile(" + Json((folder / "sub/deep.txt").native()).dump() + ")"),
              "\"deep\"");
    EXPECT_EQ(outcome(h, text), "\"file\"");
    for (const stdfs::path& outside : {dropped / "other.txt", dropped}) {
      EXPECT_EQ(outcome(h, "readDir(" + Json(outside.native()).dump() + ")"),
                "forbidden path: " + outside.native());
    }
  });
}
}  // namespace
}  // namespace dn::e2e
