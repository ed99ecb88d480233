// The request texts of both roads are wiped once the call has been read: a
// password sent by the page is not left behind in freed memory. The test
// program looks into every block it frees while a call is under way.
// The replaced allocation functions below pair operator new with malloc and
// operator delete with free, which GCC cannot see once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tests/bridge_fixture.hpp"

namespace {
std::atomic<bool> watching{false};
std::atomic<bool> seen{false};
// Only the request texts hold the key with its value; the parsed call holds
// the value alone.
constexpr char kMarker[] = R"("password":"hunter2-wipe)";

void look_into(void* block) {
  if (!block || !watching.load()) return;
  if (memmem(block, malloc_usable_size(block), kMarker, sizeof kMarker - 1)) seen = true;
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  look_into(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  look_into(block);
  std::free(block);
}

namespace dn::test {
namespace {
class WipeTest : public BridgeTest {};

TEST_F(WipeTest, RequestTextsHoldNoPasswordOnceRead) {
  // Built before the watch starts: the test's own texts are not the bridge's.
  SchemeRequest request = post("fail", R"({"password":"hunter2-wipe","other":1})");
  std::string text = message("fail", Json{{"password", "hunter2-wipe"}, {"other", 1}});
  // A request refused before its body is read leaves the body where it is,
  // with the web view: the bridge never takes it.
  SchemeRequest unread = post("fail");
  unread.method = "GET";
  unread.read_body = [](const BodyDone&) {
    ADD_FAILURE() << "the body of a refused request was read";
  };
  watching = true;
  auto answer = send(std::move(request));
  hb->post_message("main", kPage, std::move(text));
  auto refused = send(std::move(unread));
  hb->pump();
  watching = false;
  ASSERT_TRUE(answer && refused);
  EXPECT_EQ(body(*answer), R"("it failed")");
  EXPECT_EQ(refused->status, 405);
  EXPECT_EQ(handled, (std::vector<std::string>{"fail", "fail"}));
  EXPECT_FALSE(seen);
}
}  // namespace
}  // namespace dn::test
