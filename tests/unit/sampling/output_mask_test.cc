/*
 * Tests maskToolOutput, which hides the values of secret options in text printed by JDK tools. On
 * captured fixtures, each secret value must disappear while non-secret options and every line
 * outside the "Picked up " notices stay as they were. Smaller cases cover a quoted value that runs
 * to the end of its line, text that ends in CRLF, empty input, and secrets given without "=". The
 * last test checks that text with nothing to mask comes back in the buffer it was moved in with.
 * It also checks that a notice is masked whether it sits first, last without a line feed, or
 * between two dumps.
 */
#include "sampling/output_mask.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "stand_in_cluster.h"
#include "util/text.h"

namespace pelorin {
namespace {

TEST(MaskToolOutput, HidesSecretOptionValuesAndKeepsEverythingElse) {
  // These four fixtures carry the same secret-bearing options through the output of jstack, jstat,
  // jmap and jcmd, so one set of expectations covers every tool.
  for (const char* f : {"jvm/idle/jstack_jto.txt", "jvm/idle/gc_jto2.txt", "jvm/idle/histo_jto.txt",
                        "jvm/idle/jcmd_jto.txt"}) {
    std::string text = testing::readFile(testing::fixturePath(f));
    ASSERT_FALSE(text.empty()) << f;
    std::string masked = maskToolOutput(text);
    EXPECT_EQ(masked.find("s3cr3tPW"), std::string::npos) << f;
    EXPECT_EQ(masked.find("tok-9f8e7d"), std::string::npos) << f;
    // The key stays and only its value turns into six asterisks, so the line still shows which
    // option was set.
    EXPECT_NE(masked.find("-Djavax.net.ssl.trustStorePassword=******"), std::string::npos) << f;
    EXPECT_NE(masked.find("-Dotel.service.name=cart"), std::string::npos) << f;
    // Only the notice lines change.
    auto lines = splitOn(text, "\n");
    auto maskedLines = splitOn(masked, "\n");
    // Equal line counts show that masking never adds or removes a line feed, and the
    // index-by-index comparison below depends on that.
    ASSERT_EQ(lines.size(), maskedLines.size()) << f;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!startsWith(lines[i], "Picked up ")) {
        EXPECT_EQ(lines[i], maskedLines[i]) << f;
      }
    }
  }
}

TEST(MaskToolOutput, QuotedValueEndsWithItsLine) {
  // The opening quote has no closing quote before the line feed, so the masked value stops at the
  // end of its line and the next line (a thread header) is left alone.
  std::string text = "Picked up JAVA_TOOL_OPTIONS: -Dpassword=\"abc\n\"main\" #1 prio=5 nid=0x1\n";
  EXPECT_EQ(maskToolOutput(text),
            "Picked up JAVA_TOOL_OPTIONS: -Dpassword=\"******\n\"main\" #1 prio=5 nid=0x1\n");
  // The CR before LF must survive on text that needs no masking.
  EXPECT_EQ(maskToolOutput("no options here\r\n"), "no options here\r\n");
  // A secret without any "=" in the whole text: the next word, a URL's user.
  EXPECT_EQ(maskToolOutput("1 app.jar --password pw1\n2 x jdbc:pg://u:pw2@h/db\n"),
            "1 app.jar --password ******\n2 x jdbc:pg://u:******@h/db\n");
  // Empty input gives empty output.
  EXPECT_EQ(maskToolOutput(""), "");
}

// A large dump is not copied when none of its lines changes, and copied once
// when some do.
TEST(MaskToolOutput, TextWithNothingToMaskComesBackInItsBuffer) {
  std::string dump = testing::readFile(testing::fixturePath("jvm/idle/jstack_1.txt"));
  // The dump does contain '=', so it is returned unchanged because none of its lines qualifies,
  // not because it has no '=' at all.
  ASSERT_NE(dump.find('='), std::string::npos);
  std::string text = dump;
  const char* buffer = text.data();
  std::string masked = maskToolOutput(std::move(text));
  EXPECT_EQ(masked, dump);
  // The same data pointer shows that the moved-in string was handed back without being copied.
  EXPECT_EQ(masked.data(), buffer);

  const std::string notice = "Picked up JAVA_TOOL_OPTIONS: -Dtoken=abc\n";
  const std::string noticeMasked = "Picked up JAVA_TOOL_OPTIONS: -Dtoken=******\n";
  struct Case {
    std::string name, in, want;
  } cases[] = {
      {"first line", notice + dump, noticeMasked + dump},
      {"last line without a line feed", dump + notice.substr(0, notice.size() - 1),
       dump + noticeMasked.substr(0, noticeMasked.size() - 1)},
      {"between", dump + notice + dump, dump + noticeMasked + dump},
  };
  // In each position only the notice changes, and the dump on either side comes out byte for byte.
  for (const auto& c : cases) EXPECT_EQ(maskToolOutput(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace pelorin
