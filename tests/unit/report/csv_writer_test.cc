#include "report/csv_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/kit.h"

namespace pelorin {
namespace {

TEST(CSVField, QuotingRule) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" leading blank", "\" leading blank\""},
      {"\tleading tab", "\"\tleading tab\""},
      {"\u3000全角空格开头", "\"\u3000全角空格开头\""},
      {"\u00a0nbsp", "\"\u00a0nbsp\""},
      {"trailing blank ", "trailing blank "},
      {"CPU濒临上限 | 内存泄漏嫌疑：请检查！（全角，标点）", "CPU濒临上限 | 内存泄漏嫌疑：请检查！（全角，标点）"},
      {"\xc0\xa0overlong", "\xc0\xa0overlong"},  // not a well-formed space
      {"x\"", "\"x\"\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendCSVField(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(CSVRecord, CommasAndLineFeed) {
  std::string out;
  appendCSVRecord(out, {"a", "", "b,c", "d"});
  appendCSVRecord(out, {""});
  EXPECT_EQ(out, "a,,\"b,c\",d\n\n");
}

using testing::readFile;

TEST(CsvFileWriter, WritesThroughTheBufferAndPermission) {
  char dir[] = "/tmp/pelorin_csv_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/out.csv";
  mode_t old = umask(022);
  std::string expected = "\xEF\xBB\xBF";
  {
    CsvFileWriter w(path, 0666);
    w.writeRaw("\xEF\xBB\xBF");
    // Well past one buffer, so that it is flushed several times.
    for (int i = 0; i < 2000; ++i) {
      std::vector<std::string> row{std::to_string(i), "x,y", "z"};
      w.writeRecord(row);
      expected += std::to_string(i) + ",\"x,y\",z\n";
    }
    EXPECT_EQ(w.close(), std::nullopt);
  }
  umask(old);
  EXPECT_EQ(readFile(path), expected);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the umask 022
  unlink(path.c_str());
  rmdir(dir);
}

TEST(CsvFileWriter, ReportsAFileThatCannotBeCreated) {
  CsvFileWriter w("/nonexistent-dir/x.csv", 0666);
  w.writeRecord({"a"});
  auto err = w.close();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "write file /nonexistent-dir/x.csv: No such file or directory");
}

TEST(CsvFileWriter, ReportsAFailedWrite) {
  // /dev/full accepts the open and fails every write with ENOSPC.
  CsvFileWriter w("/dev/full", 0666);
  for (int i = 0; i < 1000; ++i) w.writeRecord({"0123456789"});
  auto err = w.close();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "write file /dev/full: No space left on device");
}

}  // namespace
}  // namespace pelorin
