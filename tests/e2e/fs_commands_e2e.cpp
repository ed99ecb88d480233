// The five file commands called from a real page through the fs page
// functions: both folders of the scope, the raw write body with its headers,
// the raw answer of a read, and refusals as the page sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
// Reads the whole file at p into one string through its stream buffer; a file that cannot be
// opened yields an empty string, which is why the test checks that empty.txt exists separately
// from its content.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FsCommands, PageWorksInsideTheDunmarFolder) {
  Harness h;
  // Only the Dunmar folder is created here; the page's recursive mkdir makes e2e and sub below it.
  std::filesystem::create_directories(h.home() / "Dunmar");
  h.run([&](Harness& h) {
    // The folder path is placed in the script as a JSON string literal, so any quote or backslash
    // in it still gives valid script text.
    const std::string dir = (h.home() / "Dunmar").native();
    // fail turns each rejection into its string, so one refused call does not stop the rest and
    // the test compares the texts exactly as the page sees them.
    auto r = h.eval("const dir = " + Json(dir).dump() + R"(;
      const fs = window.__BRIDGE__.fs;
      const fail = async (p) => { try { await p; return 'no error'; } catch (e) { return String(e); } };
      await fs.mkdir(dir + '/e2e/sub', { recursive: true });
      await fs.writeTextFile(dir + '/e2e/a b.txt', 'h\u00e9llo');
      await fs.writeTextFile(dir + '/e2e/a b.txt', '!', { append: true });
      await fs.writeTextFile(new URL('file://' + dir + '/e2e/empty.txt'), '');
      return {
        text: await fs.readTextFile(dir + '/e2e/a b.txt'),
        viaUrl: await fs.readTextFile(new URL('file://' + dir + '/e2e/x/../a%20b.txt')),
        list: (await fs.readDir(dir + '/e2e')).sort((a, b) => a.name < b.name ? -1 : 1),
        exists: [await fs.exists(dir + '/e2e/a b.txt'), await fs.exists(dir + '/none'),
                 await fs.exists('Dunmar/e2e', { baseDir: fs.BaseDirectory.Home })],
        forbidden: await fail(fs.exists('/etc/hosts')),
        hidden: await fail(fs.writeTextFile(dir + '/.hidden/x', 'x')),
        again: await fail(fs.mkdir(dir + '/e2e')),
        traversal: await fail(fs.readTextFile('a/../b')),
        notFile: await fail(fs.readTextFile(new URL('http://example.com/x'))),
        createNew: await fail(fs.writeTextFile(dir + '/e2e/empty.txt', 'x', { createNew: true })),
        notGranted: await fail(fs.remove(dir + '/e2e/empty.txt')),
      };
    )");
    ASSERT_TRUE(r.has_value()) << r.error();
    // The first write stores é as the UTF-8 bytes C3 A9, and the append adds '!' after it rather
    // than replacing the text.
    EXPECT_EQ((*r)["text"], "h\xC3\xA9llo!");
    // The URL goes through x/.. and an encoded space, yet still names the same file; a plain
    // string path with ../ is refused instead (see traversal).
    EXPECT_EQ((*r)["viaUrl"], "h\xC3\xA9llo!");
    // The page sorts the entries by name, so their order is fixed; each entry carries these four
    // flags, and sub is the only folder.
    EXPECT_EQ((*r)["list"], Json::parse(R"([
      {"name":"a b.txt","isDirectory":false,"isFile":true,"isSymlink":false},
      {"name":"empty.txt","isDirectory":false,"isFile":true,"isSymlink":false},
      {"name":"sub","isDirectory":true,"isFile":false,"isSymlink":false}])"));
    // The third check names the folder relative to the Home base directory instead of by its
    // absolute path.
    EXPECT_EQ((*r)["exists"], Json::parse("[true,false,true]"));
    EXPECT_EQ((*r)["forbidden"], "forbidden path: /etc/hosts");
    // A dot folder inside Dunmar is still outside the scope, and the refusal repeats the path as
    // given.
    EXPECT_EQ((*r)["hidden"], "forbidden path: " + dir + "/.hidden/x");
    // Without recursive, mkdir on an existing folder fails, and the OS error (errno 17) is passed
    // on inside the message.
    EXPECT_EQ((*r)["again"], "failed to create directory at path: " + dir +
                                 "/e2e with error: File exists (os error 17)");
    // A relative path containing ../ is rejected while the arguments are read, before any scope
    // check.
    EXPECT_EQ((*r)["traversal"],
              "invalid args `path` for command `read_text_file`: invalid value: string "
              "\"a/../b\", expected illegal path: cannot traverse directory, rewrite the path "
              "without the use of `../`");
    EXPECT_EQ((*r)["notFile"], "TypeError: Must be a file URL.");
    // rfind at position 0 is a prefix test: only the start is fixed, because the OS error text
    // after it is not.
    EXPECT_EQ((*r)["createNew"].get<std::string>().rfind(
                  "failed to open file at path: " + dir + "/e2e/empty.txt with error: ", 0),
              0u);
    // remove is outside what is granted; only the fact that it fails is checked, not its wording.
    EXPECT_NE((*r)["notGranted"], "no error");
    EXPECT_EQ(slurp(h.home() / "Dunmar/e2e/a b.txt"), "h\xC3\xA9llo!");
    // empty.txt still exists and is still empty, so the refused createNew write left it as it was.
    EXPECT_TRUE(std::filesystem::exists(h.home() / "Dunmar/e2e/empty.txt"));
    EXPECT_EQ(slurp(h.home() / "Dunmar/e2e/empty.txt"), "");
  });
}
}  // namespace
}  // namespace dn::e2e
