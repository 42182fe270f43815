#include "sampling/capture_stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <vector>

#include "sampling/output_mask.h"
#include "stand_in_cluster.h"
#include "support/kit.h"

namespace pelorin {
namespace {

using testing::fixturePath;
using testing::readFile;

/// The lines of `text` as CaptureStream hands them over: cut at "\n", no
/// empty line after a final line feed.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

void feedInPieces(CaptureStream& stream, const std::string& text, size_t size) {
  for (size_t at = 0; at < text.size(); at += size)
    stream.feed(std::string_view(text).substr(at, size));
}

// Whatever the pieces, the file holds exactly what masking the whole text
// gives, and the lines handed over are its lines.
TEST(CaptureStream, WritesTheMaskedTextWhateverThePieces) {
  testing::TempDir dir;
  const std::string notice = readFile(fixturePath("jvm/idle/jstack_jto.txt"));
  ASSERT_NE(maskToolOutput(notice), notice) << "the fixture has secrets to mask";
  struct Case {
    std::string name, text;
  } cases[] = {
      {"dump with a tool-options notice", notice},
      {"no final line feed", "a=1 password=x\nb\nPicked up JAVA_TOOL_OPTIONS: -Dpassword=abc"},
      {"CR line ends and empty lines", "x\r\n\r\n\npassword=1\r\n"},
      {"nothing", ""},
      {"options deep inside a long text",
       [] {
         // Pieces of many whole lines, some of them with options to mask
         // and some with "=" but nothing to mask.
         std::string t;
         for (int i = 0; i < 3000; ++i) {
           t += "\"worker-" + std::to_string(i) + "\" #" + std::to_string(i) + " prio=5 nid=0x" +
                std::to_string(i) + "\n";
           if (i % 997 == 5) t += "  '-Dapp.password=hunter2' -Dname=x \"-Dtoken=a b\"\n";
           if (i % 1301 == 7) t += "args: x=-Dsecret=1 -Dapi-key=2\r\n";
           t += "\tat com.example.Loop.spin(Loop.java:" + std::to_string(i) + ")\n";
         }
         return t;
       }()},
  };
  for (const auto& c : cases) {
    for (size_t size : {size_t{1}, size_t{7}, size_t{100}, size_t{4096}, c.text.size() + 1}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(size));
      const std::string path = dir / "out.txt";
      std::vector<std::string> lines;
      CaptureStream stream(path, [&](std::string_view l) { lines.emplace_back(l); });
      feedInPieces(stream, c.text, size);
      EXPECT_EQ(stream.finish(), std::nullopt);
      const std::string masked = maskToolOutput(c.text);
      EXPECT_EQ(readFile(path), masked);
      EXPECT_EQ(lines, linesOf(masked));
      EXPECT_EQ(stream.bytesIn(), c.text.size());
      EXPECT_EQ(stream.takeKeptText(), "") << "nothing kept while the file takes it all";
    }
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat((dir / "out.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u & ~mask);
}

TEST(CaptureStream, WatchedTextFoundAcrossPiecesOnlyBeforeMasking) {
  testing::TempDir dir;
  // Pieces shorter than, as long as and longer than the watched text, which
  // may sit anywhere in a piece or across pieces.
  for (size_t size : {size_t{1}, size_t{5}, size_t{16}, size_t{17}, size_t{18}, size_t{100}}) {
    for (const char* text :
         {"ok\nsh: 1: jstack: command not found\n", "command not found", "xx command not found",
          "0123456789abcdefghij\nsh: jstack: command not found\r\n"}) {
      CaptureStream seen(dir / "a.txt");
      seen.watchFor("command not found");
      feedInPieces(seen, text, size);
      seen.finish();
      EXPECT_TRUE(seen.sawWatched()) << size << " " << text;
    }
    CaptureStream none(dir / "c.txt");
    none.watchFor("command not found");
    feedInPieces(none, "command not foun\ncommand not\tfound\nommand not found", size);
    none.finish();
    EXPECT_FALSE(none.sawWatched()) << size;

    CaptureStream split(dir / "b.txt");
    split.watchFor("command not found");
    feedInPieces(split, "command not\nfound\n", size);
    split.finish();
    EXPECT_FALSE(split.sawWatched()) << "not on one line";
  }
}

// A file that cannot be opened, or that stops taking data part of the way,
// leaves the whole masked text in memory and the error to report.
TEST(CaptureStream, WhatTheFileCannotTakeIsKept) {
  testing::TempDir dir;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " token=secret" + "\n";
  const std::string masked = maskToolOutput(text);
  ASSERT_GT(masked.size(), 300000u);

  const std::string missing = dir / "no-such-dir/out.txt";
  CaptureStream unopened(missing);
  EXPECT_FALSE(unopened.writing());
  feedInPieces(unopened, text, 1000);
  EXPECT_EQ(unopened.finish(), "write file " + missing + ": No such file or directory");
  EXPECT_EQ(unopened.takeKeptText(), masked);

  // The file stops growing at 100,000 bytes (EFBIG once SIGXFSZ is ignored).
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string path = dir / "full.txt";
  std::optional<std::string> err;
  std::string kept;
  {
    CaptureStream stream(path);
    feedInPieces(stream, text, 4096);
    err = stream.finish();
    EXPECT_FALSE(stream.writing());
    kept = stream.takeKeptText();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(err, "write file " + path + ": File too large");
  EXPECT_EQ(kept, masked);
  const std::string onDisk = readFile(path);
  EXPECT_EQ(onDisk.size(), 100000u);
  EXPECT_EQ(masked.compare(0, onDisk.size(), onDisk), 0) << "the file holds the start of the text";
}

}  // namespace
}  // namespace pelorin
