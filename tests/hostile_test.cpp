// Hostile input and failing streams, in-process: dictionaries built to make
// a query run forever or to overrun a buffer, tokens and lines of a
// megabyte, and a query loop whose output cannot be written or whose input
// cannot be read. The process-level edges (real /dev/full, pipes, limits on
// memory and file size) are in hostile.sh.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "query.h"
#include "reader.h"
#include "support.h"

namespace {

std::vector<uint8_t> rec(uint32_t value, uint8_t letter, bool last) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(letter | (last ? 0x80 : 0))};
}

// `levels` groups of the two letters a and b, both pointing at the next
// group, then one end-of-word record: 2^levels words in 2 x levels + 2
// records, if the loader let groups share.
std::string sharedLadder(int levels) {
  std::vector<std::vector<uint8_t>> records{rec(1, '?', true)};
  for (int i = 0; i < levels; ++i) {
    records.push_back(rec(2, 'a', false));
    records.push_back(rec(1, 'b', true));
  }
  records.push_back(rec(1, 0, true));
  return dictionaryBytes(records);
}

// One word of `letters` letters: a chain of single-record groups.
std::string chain(int letters) {
  std::vector<std::vector<uint8_t>> records{rec(1, '?', true)};
  for (int i = 0; i < letters; ++i) records.push_back(rec(1, 'a', true));
  records.push_back(rec(7, 0, true));
  return dictionaryBytes(records);
}

std::string loadError(const std::string& bytes) {
  TempDir dir;
  const std::string path = dir.path("d.bin");
  writeFile(path, bytes);
  std::vector<Node> nodes;
  std::string error;
  int status = 0;
  if (tryLoadDictionary(path.c_str(), nodes, error, status)) return "";
  EXPECT_EQ(status, kExitInvalidFile);
  return error.substr(error.find(": ", error.find(path)) + 2);
}

// A ladder of groups that each level's two letters share: 332 bytes that
// would hold 2^40 words, so that one query with a large budget would never
// end. The reachable records must form a tree.
TEST(HostileDictionary, RefusesALadderOfSharedGroups) {
  EXPECT_EQ(loadError(sharedLadder(40)), "record 2: child group at 3 already has a parent");
}

// Four megabytes in a single path: refused by the linear pass, with no
// recursion and no buffer of the path's length.
TEST(HostileDictionary, RefusesAPathOfAMillionLetters) {
  EXPECT_EQ(loadError(chain(1'000'000)), "record 1024: trie path deeper than 1023 letters");
  EXPECT_EQ(loadError(chain(1023)), "");
}

const std::string kMegabyte(1 << 20, 'a');

// The library reader stores any token: a word of a megabyte is a path of a
// million nodes, built, compiled and freed without recursion, and its array
// is refused by the validator rather than searched.
TEST(HostileWordList, MegabyteTokenMakesADeepTrieThatTheValidatorRefuses) {
  TempDir dir;
  const std::string list = dir.path("words.txt");
  writeFile(list, kMegabyte + " 5\nok 1\n");
  TrieNode* root = parseDictionary(list.c_str());
  int depth = 0;
  for (const TrieNode* t = root->child; t != nullptr && t->letter != 0; t = t->child) ++depth;
  EXPECT_EQ(depth, 1 << 20);
  const std::vector<Node> nodes = compileTrie(root);
  freeTrie(root);
  EXPECT_EQ(nodes.size(), size_t{1} + (1 << 20) + 1 + 3);
  // Breadth-first, ok's k and its end-of-word record come in early: the
  // 1024th a is record 1027.
  const LoadResult fault = validateDictionary(nodes);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->fault, LoadFault::kBadRecords);
  EXPECT_EQ(fault->detail, "record 1027: trie path deeper than 1023 letters");
}

// The trie dump walks a path of a million nodes without recursion: a
// recursive walk nests once per level and once per follower in a chain.
TEST(HostileWordList, TrieDumpOfAMillionLevelsDoesNotRecurse) {
  TrieNode root{nullptr, nullptr, '?', 0};
  insert(&root, kMegabyte.c_str(), 5);
  std::ostringstream out;
  printDictionary(&root, out);
  freeTrie(root.child);
  const std::string dump = out.str();
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), (1 << 20) + 4);
  const std::string tail = "1048575 -> 1048576 [label=\"a\"];\n1048576 [color=\"red\" ]; \n}\n";
  ASSERT_GT(dump.size(), tail.size());
  EXPECT_EQ(dump.substr(dump.size() - tail.size()), tail);
}

// The compile tool skips the megabyte word, says so, and stores the rest;
// with --strict it refuses the list and writes nothing.
TEST(HostileWordList, CompileToolSkipsAMegabyteWord) {
  TempDir dir;
  const std::string list = dir.path("words.txt"), dict = dir.path("d.bin");
  writeFile(list, "ok 1\n" + kMegabyte + " 5\nfine 2\n");
  {
    std::ostringstream out, err;
    ASSERT_EQ(runCompile({"--dot-trie", dir.path("t.dot"), list, dict}, out, err), 0) << err.str();
    EXPECT_NE(err.str().find("Words skipped: 1\n  is longer than 1023 bytes: 1 (line 2 \"aaaa"),
              std::string::npos)
        << err.str();
    std::vector<Node> nodes;
    std::string error;
    int status = 0;
    ASSERT_TRUE(tryLoadDictionary(dict.c_str(), nodes, error, status)) << error;
    EXPECT_EQ(countWords(nodes), 2);
  }
  std::remove(dict.c_str());
  std::ostringstream out, err;
  EXPECT_EQ(runCompile({"--strict", list, dict}, out, err), kExitBadWordList);
  EXPECT_EQ(err.str().substr(err.str().find(":2: ")),
            ":2: \"" + std::string(40, 'a') +
                "\"... (1048576 bytes) is longer than 1023 bytes; --strict refuses the list "
                "(1 word cannot be stored), nothing written\n");
  EXPECT_TRUE(readFile(dict).empty());
}

struct LoopResult {
  int status;
  std::string out;
  std::string err;
};

// runQueries on `input`, its output collected in memory.
LoopResult runOn(const std::vector<Node>& nodes, const std::string& input) {
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  testing::internal::CaptureStderr();
  const int status = runQueriesOver(nodes, in, out);
  const std::string err = testing::internal::GetCapturedStderr();
  std::fclose(in);
  std::fclose(out);
  LoopResult r{status, std::string(buffer, size), err};
  std::free(buffer);
  return r;
}

// A line of a megabyte arrives in pieces of 1023 bytes: the first is a
// query of a 1014-letter word, answered correctly; the rest are not queries.
// The line after it is answered as usual.
TEST(HostileQueries, MegabyteLineIsAnsweredPieceByPiece) {
  const std::string longWord(1014, 'a');
  const std::vector<Node> nodes = compileWords({{longWord, 3}, {"cat", 9}});
  const LoopResult r = runOn(
      nodes, "approx 1 " + kMegabyte + "\napprox 1 " + longWord.substr(1) + "b\napprox 0 cat\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[{\"word\":\"" + longWord +
                       "\",\"freq\":3,\"distance\":0}]\n"
                       "[{\"word\":\"" +
                       longWord +
                       "\",\"freq\":3,\"distance\":1}]\n"
                       "[{\"word\":\"cat\",\"freq\":9,\"distance\":0}]\n");
  EXPECT_EQ(r.err, "");
}

// Output that cannot be written stops the loop at once with one line on
// stderr, whether the failure shows at the write or only at the flush.
TEST(HostileStreams, UnwritableOutputStopsTheLoopWithStatus4) {
  const std::vector<Node> nodes = compileWords({{"cat", 9}});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const auto oldHandler = signal(SIGPIPE, SIG_IGN);
  const struct {
    const char* what;
    std::FILE* out;
    int mode;  // buffering
    const char* message;
  } cases[] = {
      // Fully buffered: the write lands in the buffer, the flush fails.
      {"/dev/full, buffered", std::fopen("/dev/full", "w"), _IOFBF,
       "Cannot write answers: No space left on device\n"},
      // Unbuffered: fwrite itself fails.
      {"/dev/full, unbuffered", std::fopen("/dev/full", "w"), _IONBF,
       "Cannot write answers: No space left on device\n"},
      // A pipe whose reader has gone, with SIGPIPE ignored.
      {"closed pipe", fdopen(fds[1], "w"), _IOFBF, "Cannot write answers: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.out, nullptr);
    setvbuf(c.out, nullptr, c.mode, BUFSIZ);
    const std::string input = "approx 0 cat\napprox 0 cat\n";
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    testing::internal::CaptureStderr();
    EXPECT_EQ(runQueriesOver(nodes, in, c.out), kExitWriteFailed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    // Stopped at the first answer: the second line is still unread.
    char rest[64];
    EXPECT_NE(std::fgets(rest, sizeof rest, in), nullptr);
    std::fclose(in);
    std::fclose(c.out);
  }
  signal(SIGPIPE, oldHandler);
}

// A read error on standard input is not the end of the queries.
TEST(HostileStreams, UnreadableInputIsReportedWithStatus2) {
  const std::vector<Node> nodes = compileWords({{"cat", 9}});
  TempDir dir;
  std::FILE* in = std::fopen(dir.path("").c_str(), "r");  // a folder: opens, cannot be read
  ASSERT_NE(in, nullptr);
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  testing::internal::CaptureStderr();
  EXPECT_EQ(runQueriesOver(nodes, in, out), kExitReadFailed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot read queries: Is a directory\n");
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(size, 0u);
  std::free(buffer);
}

}  // namespace

namespace {

// Writes `bytes` over the file at `path` as cp does: truncated, then
// written in blocks.
void copyOver(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  constexpr size_t kBlock = size_t{1} << 17;
  for (size_t at = 0; at < bytes.size(); at += kBlock)
    if (::write(fd, bytes.data() + at, std::min(kBlock, bytes.size() - at)) < 0) break;
  ::close(fd);
}

}  // namespace

// A mapped open while another program copies dictionaries over the file,
// again and again, in both formats: every open succeeds or throws Error;
// none faults, since the records are checked through reads. A refusal
// says what the file was when it was looked at, or that it changed while
// it was read: never a size the file did not have, nor the zero word of a
// UTF-8 dictionary taken for a record count.
TEST(HostileDictionary, MappedOpenRacingACopyNeverFaults) {
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8 format" : "first format");
    TempDir dir;
    std::vector<nearword::WordFrequency> first, second;
    std::deque<std::string> spelled;  // what the words' views look at
    auto word = [&](char head, int n, char tail) -> std::string_view {
      std::string& w = spelled.emplace_back(1, head);
      w += std::to_string(n);
      w += tail;
      return w;
    };
    for (int i = 0; i < 60000; ++i) first.push_back({word('w', i * 7919 % 100003, 'x'), i});
    for (int i = 0; i < 50000; ++i) second.push_back({word('q', i * 31 % 100003, 'y'), i});
    nearword::CompileOptions options;
    options.utf8 = utf8;
    nearword::compile(first, dir.path("a.bin"), options);
    nearword::compile(second, dir.path("b.bin"), options);
    const std::string a = readFile(dir.path("a.bin")), b = readFile(dir.path("b.bin"));
    const std::string path = dir.path("d.bin");
    writeFile(path, a);
    std::atomic<bool> stop{false};
    std::thread copier([&] {
      while (!stop.load()) {
        copyOver(path, b);
        copyOver(path, a);
      }
    });
    int opened = 0;
    for (int i = 0; i < 300; ++i) {
      try {
        const nearword::Dictionary d = nearword::Dictionary::open(path, {.map = true});
        ++opened;
      } catch (const nearword::Error& e) {
        const std::string what = e.what();
        // Changed while it was read, or caught between two states.
        if (what.find("the file changed while it was read") != std::string::npos)
          EXPECT_EQ(e.kind(), nearword::ErrorKind::FileChanged) << what;
        else
          EXPECT_EQ(e.kind(), nearword::ErrorKind::InvalidDictionary) << what;
        EXPECT_EQ(what.find("record count 0 is below 1"), std::string::npos) << what;
        const size_t tooShort = what.find(" bytes, too short for the 4-byte record count");
        if (tooShort != std::string::npos) {
          EXPECT_NE(what.find("file is 0 bytes"), std::string::npos) << what;
        }
      }
    }
    stop.store(true);
    copier.join();
    std::printf("%d of 300 mapped opens succeeded\n", opened);
  }
}
