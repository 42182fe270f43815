/*
 * Turns rows of text into CSV and streams them to a file. appendCSVRecord joins the fields, and
 * appendCSVField decides per field whether to add a leading apostrophe and whether to wrap it in
 * quotes. CsvFileWriter collects records in a buffer, writes it out once it reaches 4096 bytes and
 * writes the rest on close; after the first error it stops, and close returns that error.
 */
#include "report/csv_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/paths.h"
#include "util/utf8.h"

namespace pelorin {

namespace {

/// The code point at the start of `s`, or -1 when `s` does not begin with a
/// well-formed UTF-8 sequence.
long firstCodePoint(std::string_view s) {
  char32_t cp = 0;
  return !s.empty() && decodeUtf8(s, 0, cp) != 0 ? static_cast<long>(cp) : -1;
}

/// The Unicode White_Space characters.
bool isUnicodeSpace(long c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 through U+200A are spaces too; the -1 of a malformed start also lands here and
      // gives false.
      return c >= 0x2000 && c <= 0x200A;
  }
}

/// A plain decimal number: sign, digits with an optional fraction, optional
/// exponent ("-5", "+0.25", "1e-3").
bool isPlainNumber(std::string_view s) {
  size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  // A sign or a dot without any digit, such as "-" or "+.", is not a number.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // An exponent needs digits: "1e" and "1e+" fail, so a field such as "-1e" counts as a formula.
    if (i == exp) return false;
  }
  return i == s.size();
}

}  // namespace

bool csvFieldIsFormula(std::string_view field) {
  if (field.empty()) return false;
  switch (field.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      // Example: "-5" is a plain number and stays as it is, while "-5-3" or "=SUM(A1)" is a
      // formula.
      return !isPlainNumber(field);
    default:
      return false;
  }
}

bool csvFieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return isUnicodeSpace(firstCodePoint(field));
}

void appendCSVField(std::string& out, std::string_view field) {
  // When both apply, the apostrophe goes inside the quotes, so =a,b is written as "'=a,b".
  const std::string_view lead = csvFieldIsFormula(field) ? "'" : "";
  if (!csvFieldNeedsQuotes(field)) {
    out += lead;
    out += field;
    return;
  }
  out += '"';
  out += lead;
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendCSVRecord(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    appendCSVField(out, fields[i]);
  }
  out += '\n';
}

CsvFileWriter::CsvFileWriter(const std::string& path, unsigned perm) : path_(path) {
  fd_ = openOwnFile(path, O_WRONLY, OnExisting::Truncate, perm);
  if (fd_ < 0) fail(errno);
  buffer_.reserve(kBufferSize);
}

CsvFileWriter::~CsvFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void CsvFileWriter::fail(int err) {
  if (!error_) error_ = "write file " + path_ + ": " + std::strerror(err);
}

void CsvFileWriter::flushBuffer() {
  size_t done = 0;
  // write may take fewer bytes than asked; the loop resumes at done until all are written, retries
  // on EINTR and stops on any other error.
  while (!error_ && done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The buffer is cleared even after a failure, since every later write is skipped anyway.
  buffer_.clear();
}

void CsvFileWriter::writeRaw(std::string_view bytes) {
  if (error_) return;
  buffer_ += bytes;
  if (buffer_.size() >= kBufferSize) flushBuffer();
}

void CsvFileWriter::writeRecord(const std::vector<std::string>& fields) {
  if (error_) return;
  appendCSVRecord(buffer_, fields);
  if (buffer_.size() >= kBufferSize) flushBuffer();
}

std::optional<std::string> CsvFileWriter::close() {
  if (!error_) flushBuffer();
  if (fd_ >= 0) {
    if (::close(fd_) != 0) fail(errno);
    fd_ = -1;
  }
  return error_;
}

}  // namespace pelorin
