// Downloads in real WebKitGTK: whatever starts one, the program saves
// nothing, and neither the home folder nor the download folder changes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
namespace stdfs = std::filesystem;

// Counts the downloads that WebKit has ended, refused or not: every one
// ends with "finished".
class EndedDownloads {
 public:
  EndedDownloads() {
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_DOWNLOAD));
    signal_ = g_signal_lookup("finished", WEBKIT_TYPE_DOWNLOAD);
    hook_ = g_signal_add_emission_hook(
        signal_, 0,
        [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
          ++static_cast<EndedDownloads*>(data)->count;
          return TRUE;
        },
        this, nullptr);
  }
  ~EndedDownloads() { g_signal_remove_emission_hook(signal_, hook_); }
  EndedDownloads(const EndedDownloads&) = delete;
  EndedDownloads& operator=(const EndedDownloads&) = delete;

  int count = 0;

 private:
  guint signal_ = 0;
  gulong hook_ = 0;
};

// What a folder holds at its top, by name, with each file's bytes.
std::map<std::string, std::string> holdings(const stdfs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    std::string bytes;
    if (entry.is_regular_file()) {
      std::ostringstream text;
      text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
      bytes = text.str();
    }
    out[entry.path().filename()] = bytes;
  }
  return out;
}

Page attachment(const std::string& name) {
  return Page{"downloaded " + name,
              "application/octet-stream",
              {{"Content-Disposition", "attachment; filename=\"" + name + "\""}}};
}

TEST(Downloads, NoneIsSavedAndThePageGoesOn) {
  struct Case {
    const char* name;
    const char* file;    // the name the download suggests
    bool planted;        // a file of that name is in both folders
    const char* script;  // starts it from the hosted page
    const char* shown;   // what the refusal line names; a path is on the test origin
    bool whole = true;   // the line names just that, not only begins with it
  };
  const Case cases[] = {
      {"navigation", "report.pdf", true, "location.href = '/get/report';", "/get/report"},
      {"download link", "notes.txt", true,
       "const a = document.createElement('a'); a.href = '/get/notes?x=1#top'; "
       "a.download = 'notes.txt'; document.body.append(a); a.click();",
       "/get/notes"},
      {"blob link", "blob.txt", true,
       "const a = document.createElement('a'); "
       "a.href = URL.createObjectURL(new Blob(['planted'])); a.download = 'blob.txt'; "
       "document.body.append(a); a.click();",
       "blob:", false},
      {"frame", "framed.txt", true,
       "const f = document.createElement('iframe'); f.src = '/get/framed'; "
       "document.body.append(f);",
       "/get/framed"},
      // A download that would be saved shows as a file neither folder had.
      {"a name no file has", "fresh.bin", false, "location.href = '/get/fresh';", "/get/fresh"},
      {"user name and password", "secret.txt", true,
       "location.href = location.origin.replace('//', '//user:s3cretpw@') + '/get/secret';",
       "/get/secret"},
      {"long data link", "data.bin", true,
       "const a = document.createElement('a'); "
       "a.href = 'data:application/octet-stream,' + 'd'.repeat(200000); "
       "a.download = 'data.bin'; document.body.append(a); a.click();",
       "data:"},
  };
  Options options;
  options.pages["/get/report"] = attachment("report.pdf");
  options.pages["/get/notes"] = attachment("notes.txt");
  options.pages["/get/framed"] = attachment("framed.txt");
  options.pages["/get/fresh"] = attachment("fresh.bin");
  options.pages["/get/secret"] = attachment("secret.txt");
  options.invoke_handler = [](Invoke& invoke) {
    if (invoke.command != "echo") return false;
    invoke.reply.resolve(std::get<Json>(invoke.body));
    return true;
  };
  Harness h(options);
  // A download folder of the user's own, and files of most suggested names
  // there and in the home folder.
  const stdfs::path downloads = h.home() / "Downloads";
  stdfs::create_directories(h.home() / ".config");
  stdfs::create_directories(downloads);
  std::ofstream(h.home() / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  setenv("XDG_CONFIG_HOME", (h.home() / ".config").c_str(), 1);
  for (const Case& c : cases) {
    if (!c.planted) continue;
    for (const stdfs::path& folder : {h.home(), downloads})
      std::ofstream(folder / c.file) << "the user's own " << c.file;
  }
  ASSERT_EQ(stdfs::path(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)), downloads);

  h.run([&](Harness& h) {
    const auto home_before = holdings(h.home()), downloads_before = holdings(downloads);
    EndedDownloads ended;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int before = ended.count;
      ::testing::internal::CaptureStderr();
      ASSERT_TRUE(h.eval(std::string(c.script) + " return 1;"));
      const bool over = h.wait_until([&] { return ended.count > before; });
      const std::string said = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(over) << "the download never ended";
      // Exactly one line names it: without user name, password, query or
      // fragment, and short.
      std::vector<std::string> lines;
      std::istringstream read(said);
      for (std::string line; std::getline(read, line);)
        if (line.starts_with("download refused: ")) lines.push_back(line);
      ASSERT_EQ(lines.size(), 1u) << said;
      const std::string want =
          "download refused: " + (c.shown[0] == '/' ? h.origin() + c.shown : std::string(c.shown));
      if (c.whole) {
        EXPECT_EQ(lines[0], want);
      } else {
        EXPECT_TRUE(lines[0].starts_with(want)) << lines[0];
      }
      EXPECT_LE(lines[0].size(), 1024u);
      for (const char* hidden : {"x=1", "#top", "user:", "s3cretpw"})
        EXPECT_EQ(said.find(hidden), std::string::npos) << hidden << " in " << said.substr(0, 2000);
      // The page is still the hosted one, and answers.
      ASSERT_TRUE(h.wait_for_page());
      auto echo = h.eval("return await window.__BRIDGE_INTERNALS__.invoke('echo', { n: 1 });");
      ASSERT_TRUE(echo.has_value()) << echo.error();
      EXPECT_EQ(*echo, (Json{{"n", 1}}));
      EXPECT_EQ(holdings(h.home()), home_before);
      EXPECT_EQ(holdings(downloads), downloads_before);
    }
  });
}
}  // namespace
}  // namespace dn::e2e
