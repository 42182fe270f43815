#include "sampling/capture_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "sampling/output_mask.h"
#include "util/paths.h"
#include "util/secrets.h"

namespace pelorin {

namespace {

constexpr size_t kWriteChunk = 64 * 1024;

}  // namespace

CaptureStream::CaptureStream(std::string path, LineFn onLine)
    : path_(std::move(path)), onLine_(std::move(onLine)) {
  // Read and write: after a failed write the part already written is read back.
  fd_ = openOwnFile(path_, O_RDWR, OnExisting::Truncate, kSnapshotPerm);
  if (fd_ < 0) fail(errno);
}

CaptureStream::~CaptureStream() {
  if (fd_ >= 0) ::close(fd_);
}

void CaptureStream::feed(std::string_view piece) {
  bytesIn_ += piece.size();
  if (!sawWatched_ && !watched_.empty()) watch(piece);
  // The line carried over from the last piece ends at the first line feed;
  // the lines after it up to the last line feed lie whole in this piece.
  const size_t first = piece.find('\n');
  if (first == std::string_view::npos) {
    lineByLine(piece);
    return;
  }
  const size_t last = piece.rfind('\n');
  lineByLine(piece.substr(0, first + 1));
  if (last > first) wholeLines(piece.substr(first + 1, last - first));
  lineByLine(piece.substr(last + 1));
}

void CaptureStream::lineByLine(std::string_view text) {
  lines_.feed(text, [this](std::string_view l, bool ended) { line(l, ended); });
}

// Most pieces of a dump or a histogram hold no option to mask: they are
// written as they came, in one go, and only cut into lines for onLine.
void CaptureStream::wholeLines(std::string_view text) {
  if (mayHoldSecret(text)) {
    lineByLine(text);
    return;
  }
  write(text);
  if (!onLine_) return;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    onLine_(text.substr(at, end - at));
    at = end + 1;
  }
}

// The watched text holds no line feed, so a match anywhere in the output lies
// within one line: the pieces are searched as they come (a search per line
// costs a fifth of a large dump's handling), with the end of the previous
// piece kept for a match across two pieces.
void CaptureStream::watch(std::string_view piece) {
  const size_t keep = watched_.size() - 1;
  std::string_view head = piece.substr(0, keep);
  watchTail_.append(head);
  if (contains(watchTail_, watched_) ||
      (piece.size() > head.size() && findText(piece, watched_) != std::string_view::npos)) {
    sawWatched_ = true;
    return;
  }
  if (piece.size() >= keep) {
    watchTail_.assign(piece.substr(piece.size() - keep));
  } else if (watchTail_.size() > keep) {
    watchTail_.erase(0, watchTail_.size() - keep);
  }
}

void CaptureStream::line(std::string_view raw, bool ended) {
  std::string scratch;
  std::string_view out = maskToolLine(raw, scratch);
  write(out);
  if (ended) write("\n");
  if (onLine_) onLine_(out);
}

void CaptureStream::write(std::string_view data) {
  if (fd_ < 0) {
    kept_.append(data);
    return;
  }
  buf_.append(data);
  if (buf_.size() >= kWriteChunk) flush();
}

void CaptureStream::flush() {
  size_t done = 0;
  while (fd_ >= 0 && done < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      buf_.erase(0, done);
      fail(err);
      return;
    }
    done += static_cast<size_t>(n);
    written_ += static_cast<size_t>(n);
  }
  buf_.clear();
}

void CaptureStream::fail(int err) {
  failed_ = true;
  error_ = err;
  if (fd_ < 0) return;
  // Keep the whole text from here on: what reached the file, then the rest.
  kept_.resize(written_);
  size_t got = 0;
  while (got < written_) {
    ssize_t n = ::pread(fd_, kept_.data() + got, written_ - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  kept_.resize(got);
  kept_.append(buf_);
  buf_.clear();
  ::close(fd_);
  fd_ = -1;
}

std::optional<std::string> CaptureStream::finish() {
  lines_.finish([this](std::string_view l, bool ended) { line(l, ended); });
  flush();
  if (fd_ >= 0) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      failed_ = true;
      error_ = errno;
      kept_ = readWholeFile(path_).value_or(std::string());
    }
  }
  if (!failed_) return std::nullopt;
  return "write file " + path_ + ": " + std::strerror(error_);
}

}  // namespace pelorin
