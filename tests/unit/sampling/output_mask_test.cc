#include "sampling/output_mask.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "stand_in_cluster.h"
#include "util/text.h"

namespace pelorin {
namespace {

TEST(MaskToolOutput, HidesSecretOptionValuesAndKeepsEverythingElse) {
  for (const char* f : {"jvm/idle/jstack_jto.txt", "jvm/idle/gc_jto2.txt", "jvm/idle/histo_jto.txt",
                        "jvm/idle/jcmd_jto.txt"}) {
    std::string text = testing::readFile(testing::fixturePath(f));
    ASSERT_FALSE(text.empty()) << f;
    std::string masked = maskToolOutput(text);
    EXPECT_EQ(masked.find("s3cr3tPW"), std::string::npos) << f;
    EXPECT_EQ(masked.find("tok-9f8e7d"), std::string::npos) << f;
    EXPECT_NE(masked.find("-Djavax.net.ssl.trustStorePassword=******"), std::string::npos) << f;
    EXPECT_NE(masked.find("-Dotel.service.name=cart"), std::string::npos) << f;
    // Only the notice lines change.
    auto lines = splitOn(text, "\n");
    auto maskedLines = splitOn(masked, "\n");
    ASSERT_EQ(lines.size(), maskedLines.size()) << f;
    for (size_t i = 0; i < lines.size(); ++i)
      if (!startsWith(lines[i], "Picked up ")) EXPECT_EQ(lines[i], maskedLines[i]) << f;
  }
}

TEST(MaskToolOutput, QuotedValueEndsWithItsLine) {
  std::string text = "Picked up JAVA_TOOL_OPTIONS: -Dpassword=\"abc\n\"main\" #1 prio=5 nid=0x1\n";
  EXPECT_EQ(maskToolOutput(text),
            "Picked up JAVA_TOOL_OPTIONS: -Dpassword=\"******\"\n\"main\" #1 prio=5 nid=0x1\n");
  EXPECT_EQ(maskToolOutput("no options here\r\n"), "no options here\r\n");
  EXPECT_EQ(maskToolOutput(""), "");
}

}  // namespace
}  // namespace pelorin
