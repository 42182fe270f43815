/*
 * Tests the CSV encoding of cells and records and the file writer that stores the report's CSV.
 * appendCSVField quotes a cell holding commas, quotes, line breaks or a leading blank, doubling
 * its quotes, and prefixes an apostrophe to text a spreadsheet would run as a formula.
 * appendCSVRecord joins cells with commas and ends each record with a line feed. CsvFileWriter
 * buffers its writes, creates its file with the given mode, and reports a failure from close() as
 * a string naming the file.
 */
#include "report/csv_writer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/kit.h"
#include "util/paths.h"

namespace pelorin {
namespace {

// A quote is doubled inside a quoted cell, so a lone quote becomes four. A leading tab is quoted
// and also gets the apostrophe, while a leading blank, an ideographic space or a no-break space is
// only quoted. Trailing blanks and full-width punctuation need no quoting.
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
      {"\tleading tab", "\"'\tleading tab\""},
      {"\u3000全角空格开头", "\"\u3000全角空格开头\""},
      {"\u00a0nbsp", "\"\u00a0nbsp\""},
      {"trailing blank ", "trailing blank "},
      {"CPU濒临上限 | 内存泄漏嫌疑：请检查！（全角，标点）",
       "CPU濒临上限 | 内存泄漏嫌疑：请检查！（全角，标点）"},
      {"\xc0\xa0overlong", "\xc0\xa0overlong"},  // not a well-formed space
      {"x\"", "\"x\"\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendCSVField(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// A text cell a spreadsheet would run as a formula stays text; numbers,
// negative ones included, stay numbers.
TEST(CSVField, FormulaCellsStayText) {
  // A leading =, +, - or @ gets an apostrophe unless the whole cell is a number such as -5 or
  // +1.5e3. When the cell also needs quoting, as with the HYPERLINK text or the leading \r, the
  // apostrophe goes inside the quotes. An = later in the cell changes nothing.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"=1+1", "'=1+1"},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\r=1", "\"'\r=1\""},
      {"-5", "-5"},
      {"-0.25", "-0.25"},
      {"+1.5e3", "+1.5e3"},
      {"-", "'-"},
      {"a=b", "a=b"},
      {"OOMKilled", "OOMKilled"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendCSVField(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// An empty field adds nothing between its commas, and a record of one empty field is just the line
// feed.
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
  // The umask is fixed at 022 so the result does not depend on the caller's umask;
  // kPrivateFilePerm must give exactly 0600.
  mode_t old = umask(022);
  std::string expected = "\xEF\xBB\xBF";
  {
    CsvFileWriter w(path, kPrivateFilePerm);
    // The byte order mark goes in raw, ahead of the records, and must lead the file.
    w.writeRaw("\xEF\xBB\xBF");
    // Well past one buffer, so that it is flushed several times.
    for (int i = 0; i < 2000; ++i) {
      std::vector<std::string> row{std::to_string(i), "x,y", "z"};
      w.writeRecord(row);
      expected += std::to_string(i) + ",\"x,y\",z\n";
    }
    // close() flushes what is still buffered and returns nullopt when every write succeeded.
    EXPECT_EQ(w.close(), std::nullopt);
  }
  umask(old);
  EXPECT_EQ(readFile(path), expected);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unlink(path.c_str());
  rmdir(dir);
}

// The open fails, and the failure surfaces as close()'s error: "write file", the path, and the
// system's error text.
TEST(CsvFileWriter, ReportsAFileThatCannotBeCreated) {
  CsvFileWriter w("/nonexistent-dir/x.csv", 0666);
  w.writeRecord({"a"});
  auto err = w.close();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "write file /nonexistent-dir/x.csv: No such file or directory");
}

// 1000 records of 11 bytes ("0123456789\n") make 11000 bytes, far past the 1000-byte limit.
TEST(CsvFileWriter, ReportsAFailedWrite) {
  // A file size limit of 1000 bytes fails the writes past it with EFBIG.
  char dir[] = "/tmp/pelorin_csv_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/full.csv";
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 1000;
  // SIGXFSZ is ignored so that passing the limit makes the write fail with EFBIG instead of ending
  // the test process.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::optional<std::string> err;
  {
    CsvFileWriter w(path, kPrivateFilePerm);
    for (int i = 0; i < 1000; ++i) w.writeRecord({"0123456789"});
    err = w.close();
  }
  // The limit and the handler are restored before the assertions, which return early on failure.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "write file " + path + ": File too large");
  unlink(path.c_str());
  rmdir(dir);
}

// The report's files: never through a link planted under their name, never
// into a file that is not this user's own plain file.
TEST(CsvFileWriter, RefusesALinkOrADeviceInItsPlace) {
  char dir[] = "/tmp/pelorin_csv_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string target = std::string(dir) + "/target", link = std::string(dir) + "/metrics.csv";
  { std::ofstream(target) << "keep"; }
  // The link points at a file holding "keep", which must be unchanged afterwards: the writer
  // neither followed the link nor truncated the target. /dev/null puts a device in the file's
  // place.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const std::string& path : {link, std::string("/dev/null")}) {
    CsvFileWriter w(path, kPrivateFilePerm);
    w.writeRecord({"x"});
    EXPECT_TRUE(w.close().has_value()) << path;
  }
  EXPECT_EQ(readFile(target), "keep");
  unlink(link.c_str());
  unlink(target.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace pelorin
