// The worker status record: the file's exact text, the compact answer, the
// reader's rules, the write and read-back through the worker folder, writes
// from several threads, and the heartbeat's pause.
#include "src/worker_status.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "src/worker_folder.hpp"
#include "tests/worker_fixture.hpp"

namespace dn {
namespace {
using desktop::parse_worker_status;
using desktop::WorkerStatus;
namespace fs = std::filesystem;

// Shared record used by most cases; its seven fields follow the key order of the file text below:
// online, version, identifier, phase, started time, last heartbeat time and heartbeat interval.
const WorkerStatus kSample{true, "0.1.0", "io.dunmar.app", "local-execution-v0", 1, 2, 30};

// The expected text fixes the whole layout: two-space indent, a space after each colon, one key
// per line and a closing brace with no line feed after it. A layout change fails here even when
// the JSON stays equivalent.
TEST(WorkerStatusText, FileIsNineLinesWithoutAFinalLineFeed) {
  EXPECT_EQ(desktop::worker_status_file_text(kSample),
            "{\n"
            "  \"online\": true,\n"
            "  \"version\": \"0.1.0\",\n"
            "  \"identifier\": \"io.dunmar.app\",\n"
            "  \"phase\": \"local-execution-v0\",\n"
            "  \"startedAtUnix\": 1,\n"
            "  \"lastHeartbeatAtUnix\": 2,\n"
            "  \"heartbeatIntervalSec\": 30\n"
            "}");
}

TEST(WorkerStatusText, AnswerIsCompactInRecordOrderAndTextsAreEscaped) {
  // The identifier holds eight bytes, each a control character or DEL, so every escape rule is
  // exercised in one field.
  WorkerStatus s{false, "q\"b\\s/", std::string("\b\t\n\f\r\x01\x1f\x7f", 8),
                 "é€",  0,          18'446'744'073'709'551'615u,
                 7};
  // Raw literals keep the expected backslashes as written; the ordinary literal between them is
  // needed to place the raw 0x7f byte.
  const std::string escaped = R"("version":"q\"b\\s/","identifier":"\b\t\n\f\r\u0001\u001f)"
                              "\x7f"
                              R"(","phase":"é€")";
  EXPECT_EQ(
      desktop::worker_status_json(s),
      R"({"online":false,)" + escaped +
          R"(,"startedAtUnix":0,"lastHeartbeatAtUnix":18446744073709551615,"heartbeatIntervalSec":7})");
  // The multi-line file form must escape exactly as the compact answer does. The search includes
  // the leading line feed, indent and trailing comma so the identifier line is matched whole.
  EXPECT_NE(desktop::worker_status_file_text(s).find(
                "\n  \"identifier\": \"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\",\n"),
            std::string::npos);
  EXPECT_EQ(parse_worker_status(desktop::worker_status_file_text(s)), s);
  EXPECT_EQ(parse_worker_status(desktop::worker_status_json(s)), s);
}

// The parser takes either an object keyed by name or a bare array holding the seven values in
// record order; each case must parse and equal its expected record.
TEST(WorkerStatusParse, AcceptsObjectsAndSevenElementArrays) {
  const std::string full =
      R"("online":true,"version":"0.1.0","identifier":"io.dunmar.app","phase":"local-execution-v0","startedAtUnix":1,"lastHeartbeatAtUnix":2,"heartbeatIntervalSec":30)";
  struct Case {
    const char* name;
    std::string text;
    WorkerStatus expected;
  };
  // A false flag and an empty version are accepted values, not missing ones.
  WorkerStatus offline = kSample;
  offline.online = false;
  offline.version = "";
  // Used for the repeated-key case, where the last copy wins: lastHeartbeatAtUnix 2 followed by 9
  // gives 9.
  WorkerStatus later = kSample;
  later.last_heartbeat_at_unix = 9;
  // The start time after the last heartbeat and an interval at the 64-bit maximum still parse,
  // since the reader checks only shape and types.
  WorkerStatus odd{true, "9", "other", "p", 50, 10, 18'446'744'073'709'551'615u};
  // In "repeated key wrong first", a wrongly typed first copy is overridden by a later valid one,
  // so only the surviving value is type-checked.
  const Case cases[] = {
      {"compact", "{" + full + "}", kSample},
      {"as written", desktop::worker_status_file_text(kSample), kSample},
      {"json whitespace around", " \t\r\n{" + full + "}\n\r\t ", kSample},
      {"extra keys ignored", R"({"extra":[1,{"x":null}],)" + full + R"(,"online2":"no"})", kSample},
      {"keys in any order",
       R"({"heartbeatIntervalSec":30,"phase":"local-execution-v0","lastHeartbeatAtUnix":2,"startedAtUnix":1,"identifier":"io.dunmar.app","version":"0.1.0","online":true})",
       kSample},
      {"last of a repeated key", "{" + full + R"(,"lastHeartbeatAtUnix":9})", later},
      {"repeated key wrong first", R"({"lastHeartbeatAtUnix":"x",)" + full + "}", kSample},
      {"online false, empty text",
       R"({"online":false,"version":"","identifier":"io.dunmar.app","phase":"local-execution-v0","startedAtUnix":1,"lastHeartbeatAtUnix":2,"heartbeatIntervalSec":30})",
       offline},
      {"array", R"([true,"0.1.0","io.dunmar.app","local-execution-v0",1,2,30])", kSample},
      {"no consistency check", R"([true,"9","other","p",50,10,18446744073709551615])", odd},
  };
  // ASSERT stops at the first input that fails to parse, because dereferencing got would then be
  // invalid; the streamed name identifies the case.
  for (const auto& c : cases) {
    auto got = parse_worker_status(c.text);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

// Every text here must give no record: broken JSON, wrong types, numbers that are not plain
// non-negative integers fitting 64 bits, wrong array length, extra text around the value, bad
// UTF-8 or comments.
TEST(WorkerStatusParse, RefusesEverythingElse) {
  // Swaps one key's value in the compact answer. For "startedAtUnix" (13 characters), find gives
  // the opening quote; adding 13 plus 3 for the two quotes and the colon lands on the value's
  // first character. end is the next comma or brace, so only the value is replaced.
  auto with = [](std::string_view key, std::string_view value) {
    OrderedJson j = OrderedJson::parse(desktop::worker_status_json(kSample));
    std::string text = j.dump();
    auto at = text.find(fmt::format("\"{}\":", key)) + key.size() + 3;
    auto end = text.find_first_of(",}", at);
    return text.substr(0, at) + std::string(value) + text.substr(end);
  };
  const std::string good = desktop::worker_status_json(kSample);
  // Checks the helper itself: a valid substitution must still parse and show the new value.
  // Otherwise the cases below could be refused for the wrong reason.
  ASSERT_EQ(parse_worker_status(with("startedAtUnix", "7"))->started_at_unix, 7u);
  struct Case {
    const char* name;
    std::string text;
  };
  // Key names are case-sensitive. "-0", "01", "30.0" and "3e1" are refused even though they denote
  // integers, and 18446744073709551616 is one past the 64-bit maximum. Only space, tab, CR and LF
  // may surround the value, so a byte-order mark, form feed, no-break space or trailing NUL fails.
  const Case cases[] = {
      {"empty", ""},
      {"blank", " \n"},
      {"cut off", good.substr(0, good.size() / 2)},
      {"missing phase",
       R"({"online":true,"version":"0.1.0","identifier":"io.dunmar.app","startedAtUnix":1,"lastHeartbeatAtUnix":2,"heartbeatIntervalSec":30})"},
      {"key case", std::string(good).replace(good.find("\"phase\""), 7, "\"Phase\"")},
      {"fraction", with("startedAtUnix", "1.5")},
      {"zero fraction", with("heartbeatIntervalSec", "30.0")},
      {"exponent", with("heartbeatIntervalSec", "3e1")},
      {"negative", with("startedAtUnix", "-1")},
      {"negative zero", with("startedAtUnix", "-0")},
      {"past the maximum", with("lastHeartbeatAtUnix", "18446744073709551616")},
      {"leading zero", with("startedAtUnix", "01")},
      {"number as string", with("startedAtUnix", "\"1\"")},
      {"online as string", with("online", "\"true\"")},
      {"online as number", with("online", "1")},
      {"text as number", with("version", "1")},
      {"text as null", with("identifier", "null")},
      {"six elements", R"([true,"0.1.0","io.dunmar.app","local-execution-v0",1,2])"},
      {"eight elements", R"([true,"0.1.0","io.dunmar.app","local-execution-v0",1,2,30,4])"},
      {"array wrong kind", R"([true,"0.1.0","io.dunmar.app","local-execution-v0",1,2,"30"])"},
      {"null", "null"},
      {"boolean", "true"},
      {"number", "30"},
      {"string", "\"{}\""},
      {"byte-order mark", "\xEF\xBB\xBF" + good},
      {"form feed before", "\f" + good},
      {"no-break space after", good + "\xC2\xA0"},
      {"second value", good + " {}"},
      {"trailing comma", good.substr(0, good.size() - 1) + ",}"},
      {"nul after", good + std::string(1, '\0')},
      {"invalid utf-8 in a text", with("version", "\"\xFF\"")},
      {"invalid utf-8 in an extra key", good.substr(0, good.size() - 1) + ",\"x\xC3\":1}"},
      {"lone surrogate escape", with("phase", R"("\ud800")")},
      {"comment", "/**/" + good},
  };
  // A refusal is an empty optional rather than an error; the input is printed so any text that
  // slipped through can be seen.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_worker_status(c.text), std::nullopt) << c.name << ": " << c.text;
  }
}

// A record answers with kind OkJson and exactly the compact text. An error answers with kind Err,
// carrying the message as a JSON string value.
TEST(WorkerStatusRespond, AnswersCompactJsonOrTheErrorText) {
  std::vector<InvokeResponse> got;
  CallAnswer ok([&](InvokeResponse r) { got.push_back(std::move(r)); });
  desktop::respond_worker_status(ok, kSample);
  CallAnswer bad([&](InvokeResponse r) { got.push_back(std::move(r)); });
  desktop::respond_worker_status(bad, std::unexpected(std::string("Is a directory (os error 21)")));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, InvokeResponse::Kind::OkJson);
  EXPECT_EQ(got[0].json, desktop::worker_status_json(kSample));
  EXPECT_EQ(got[1].kind, InvokeResponse::Kind::Err);
  EXPECT_EQ(got[1].error, Json("Is a directory (os error 21)"));
}

using WorkerStatusFile = test::WorkerTest;

// Sorted so comparisons with expected lists do not depend on directory iteration order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The write must create the missing worker folder and leave only the status file, with no
// temporary file. Its heartbeat time is checked against clock reads taken before and after the
// write.
TEST_F(WorkerStatusFile, WriteMakesTheFolderAndAFreshRecord) {
  auto handle = built();
  auto before = desktop::now_unix_seconds();
  auto written = desktop::write_worker_status(handle);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, (WorkerStatus{true, "0.1.0", "io.dunmar.app", "local-execution-v0",
                                    desktop::started_at(), written->last_heartbeat_at_unix, 30}));
  EXPECT_GE(written->last_heartbeat_at_unix, before);
  EXPECT_LE(written->last_heartbeat_at_unix, desktop::now_unix_seconds());
  EXPECT_EQ(test::read_text(worker / "worker-status.json"),
            desktop::worker_status_file_text(*written));
  EXPECT_EQ(names_in(worker), std::vector<std::string>{"worker-status.json"});

  // The umask can only be read by setting it, so it is set to 0 and restored at once. The file
  // must carry 0666 less the mask; for example, a mask of 022 gives 0644.
  auto mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<unsigned>(fs::status(worker / "worker-status.json").permissions()),
            0666u & ~static_cast<unsigned>(mask));

  auto read = desktop::read_worker_status(handle);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, *written);
}

// A missing file, an array of six elements and a directory at the file's path all read as success
// with no record, not as an error.
TEST_F(WorkerStatusFile, ReadGivesNoRecordForMissingOrUnusableFiles) {
  auto handle = built();
  auto read = desktop::read_worker_status(handle);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::nullopt);
  EXPECT_TRUE(fs::is_directory(worker));  // the folder is made on the way

  test::write_text(worker / "worker-status.json", R"([true,"0.1.0","io.dunmar.app","x",1,2])");
  EXPECT_EQ(*desktop::read_worker_status(handle), std::nullopt);

  fs::remove(worker / "worker-status.json");
  fs::create_directory(worker / "worker-status.json");
  EXPECT_EQ(*desktop::read_worker_status(handle), std::nullopt);
}

// Reading changes nothing on disk. The extra key "more" is dropped only from the answer, values
// are kept even with the start after the last heartbeat, and the file stays byte for byte.
TEST_F(WorkerStatusFile, AStoredRecordIsReadAsStored) {
  auto handle = built();
  fs::create_directories(worker);
  const std::string stored =
      R"({"online":false,"version":"9.9","identifier":"x","phase":"p","startedAtUnix":5,"lastHeartbeatAtUnix":4,"heartbeatIntervalSec":1,"more":1})";
  test::write_text(worker / "worker-status.json", stored);
  auto read = desktop::read_worker_status(handle);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(
      desktop::worker_status_json(**read),
      R"({"online":false,"version":"9.9","identifier":"x","phase":"p","startedAtUnix":5,"lastHeartbeatAtUnix":4,"heartbeatIntervalSec":1})");
  EXPECT_EQ(test::read_text(worker / "worker-status.json"), stored);
}

// A plain file at the worker folder's path stops the folder from being made, and both read and
// write report that same OS error text.
TEST_F(WorkerStatusFile, AnUnavailableFolderIsAnErrorOfBoth) {
  fs::create_directories(data_dir);
  test::write_text(worker, "");
  auto handle = built();
  EXPECT_EQ(desktop::read_worker_status(handle).error().text, "File exists (os error 17)");
  EXPECT_EQ(desktop::write_worker_status(handle).error().text, "File exists (os error 17)");
}

// The write fails when the target path is a directory. Any temporary file it made must be gone
// afterwards, leaving only the directory.
TEST_F(WorkerStatusFile, AFolderInPlaceOfTheFileFailsTheWriteAndLeavesNoTemporaryFile) {
  fs::create_directories(worker / "worker-status.json");
  auto handle = built();
  EXPECT_EQ(desktop::write_worker_status(handle).error().text, "Is a directory (os error 21)");
  EXPECT_EQ(names_in(worker), std::vector<std::string>{"worker-status.json"});
}

// A folder that does not let the temporary file be made, with a writable
// status file in it: the file is rewritten in place, as a plain write would.
TEST_F(WorkerStatusFile, AWritableFileInAClosedFolderIsRewrittenInPlace) {
  // Only root can switch the child to another user id, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take another user id";
  auto handle = built();
  fs::create_directories(worker);
  test::write_text(worker / "worker-status.json", "old");
  fs::permissions(worker / "worker-status.json", fs::perms(0666));
  // Every folder from worker up to and including home gets 0755. The other user can reach the file
  // but cannot create a temporary file beside it.
  for (auto dir = worker; dir != home.parent_path(); dir = dir.parent_path()) {
    fs::permissions(dir, fs::perms(0755));
  }
  // Runs in a forked child so setuid does not change the test process. Exit 2 means setuid failed;
  // exit 1 means the write failed, the text differs or more than one name is left.
  EXPECT_EXIT(
      {
        if (::setuid(61'234) != 0) std::_Exit(2);
        auto written = desktop::write_worker_status(handle);
        bool same = written && test::read_text(worker / "worker-status.json") ==
                                   desktop::worker_status_file_text(*written);
        std::_Exit(same && names_in(worker).size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Two threads write 300 times each while a third keeps reading. Because every read must find a
// full record, each write must replace the file whole rather than truncate and refill it.
TEST_F(WorkerStatusFile, ConcurrentWritesNeverLeaveAFileThatFailsToRead) {
  auto handle = built();
  ASSERT_TRUE(desktop::write_worker_status(handle));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  auto writer = [&] {
    for (int i = 0; i < 300; ++i) {
      if (!desktop::write_worker_status(handle)) ++failures;
    }
  };
  std::atomic<int> reads{0}, misses{0};
  std::thread reader([&] {
    while (!stop) {
      auto r = desktop::read_worker_status(handle);
      ++reads;
      if (!r || !*r) ++misses;
    }
  });
  std::thread a(writer), b(writer);
  a.join();
  b.join();
  // Set only after both writers have joined, so the reader overlaps every write.
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(misses, 0);
  EXPECT_EQ(names_in(worker), std::vector<std::string>{"worker-status.json"});
}

// Temporary files of killed writers: that of a process that has ended goes
// with the next write; that of a running process and other names stay.
TEST_F(WorkerStatusFile, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
  // The child exits at once and is reaped, giving a process id whose process has ended.
  pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) std::_Exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  // The parent of the test process is still running, so a temporary file named for it must
  // survive.
  const std::string running = fmt::format("worker-status.json.{}.tmp", ::getppid());
  // Only the exact name "worker-status.json.<pid>.tmp" with an ended process's id is removed. A
  // leading zero, a suffix after .tmp or another base name keeps the file.
  const std::vector<std::string> kept = {
      running,
      fmt::format("worker-status.json.0{}.tmp", ended),
      fmt::format("worker-status.json.{}.tmp.old", ended),
      fmt::format("other.json.{}.tmp", ended),
  };
  fs::create_directories(worker);
  // Named for the reaped child, this is the one file the next write is expected to delete.
  test::write_text(worker / fmt::format("worker-status.json.{}.tmp", ended), "{");
  for (const auto& name : kept) test::write_text(worker / name, "{");

  auto handle = built();
  ASSERT_TRUE(desktop::write_worker_status(handle));
  auto expected = kept;
  expected.push_back("worker-status.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(worker), expected);
}

// Atomic because the handler runs on the sleeper thread while the main thread checks the count.
std::atomic<int> g_signals{0};
void count_signal(int) { ++g_signals; }

// A signal every 20 ms would end a plain sleep early; sleep_full must still last the whole pause.
TEST(HeartbeatPause, SignalsDoNotShortenIt) {
  struct sigaction action {};
  action.sa_handler = count_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: every signal interrupts the sleep
  struct sigaction previous {};
  // previous keeps the old handler so it can be restored once the sleeper has joined.
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  using clock = std::chrono::steady_clock;
  const auto pause = std::chrono::milliseconds(400);
  std::atomic<bool> done{false};
  clock::duration slept{};
  std::thread sleeper([&] {
    auto start = clock::now();
    desktop::sleep_full(pause);
    slept = clock::now() - start;
    done = true;
  });
  int sent = 0;
  // Signals keep coming until the sleeper reports done, so they arrive throughout the 400 ms
  // pause, about twenty in all.
  while (!done) {
    ::pthread_kill(sleeper.native_handle(), SIGUSR1);
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sleeper.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  // Signals reached the sleeping thread. Under ThreadSanitizer the handler
  // runs late and once for those that arrived meanwhile, so it counts fewer
  // than were sent.
  EXPECT_GT(sent, 1);
  EXPECT_GE(g_signals, 1);
  // The time is measured on the steady clock inside the sleeper thread and must reach the full 400
  // ms despite the interruptions.
  EXPECT_GE(slept, pause);
}
}  // namespace
}  // namespace dn
