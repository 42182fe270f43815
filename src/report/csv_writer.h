// A small CSV writer: comma separator, line-feed line ends, quoting only
// where a reader would otherwise split or trim the field, and no text cell
// that a spreadsheet would run as a formula.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

/// True when `field` must be enclosed in double quotes: it holds a comma, a
/// double quote, a carriage return or a line feed, or its first character is
/// white space (ASCII or Unicode, such as U+3000). An empty field never is.
bool csvFieldNeedsQuotes(std::string_view field);

/// True when a spreadsheet would take `field` for a formula: it starts with
/// "=", "+", "-", "@", a tab or a carriage return and is not a plain
/// decimal number ("-5", "+1.5e3" stay numbers).
bool csvFieldIsFormula(std::string_view field);

/// Appends one field, quoted with inner double quotes doubled when needed; a
/// field that csvFieldIsFormula gets a leading "'" so that it stays text.
void appendCSVField(std::string& out, std::string_view field);

/// Appends one record: the fields joined by commas and a line feed.
void appendCSVRecord(std::string& out, const std::vector<std::string>& fields);

/// Writes records to a file through a 4096-byte buffer. The first failure
/// (open, write or close) is kept and everything after it is skipped.
class CsvFileWriter {
 public:
  /// Creates or truncates `path` with `perm` (before the umask), through
  /// openOwnFile.
  CsvFileWriter(const std::string& path, unsigned perm);
  ~CsvFileWriter();
  CsvFileWriter(const CsvFileWriter&) = delete;
  CsvFileWriter& operator=(const CsvFileWriter&) = delete;

  /// Raw bytes, such as a byte-order mark.
  void writeRaw(std::string_view bytes);
  void writeRecord(const std::vector<std::string>& fields);
  /// Writes what is buffered and closes the file. Returns the first error as
  /// "write file PATH: REASON", or nothing when every byte reached the file.
  std::optional<std::string> close();

 private:
  void flushBuffer();
  void fail(int err);

  static constexpr size_t kBufferSize = 4096;
  std::string path_;
  int fd_ = -1;
  std::string buffer_;
  std::optional<std::string> error_;
};

}  // namespace pelorin
