// One JDK tool's output on its way from the command to raw/: masked line by
// line and written as it arrives, so that a large capture never has to be
// held whole in memory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/paths.h"
#include "util/text.h"

namespace pelorin {

/// Mode of the raw snapshot files.
inline constexpr unsigned kSnapshotPerm = kPrivateFilePerm;

/// Takes a command's output piece by piece (feed), masks each line as
/// maskToolOutput does, writes the masked text to a file created (or
/// truncated, through openOwnFile) with kSnapshotPerm at construction, and hands each masked line
/// (without its line feed) to `onLine` when one is given.
///
/// When the file cannot be opened or a write fails, the masked text is kept
/// in memory from then on, together with what had been written before, and
/// finish() returns the error; takeKeptText() then gives the whole masked text.
class CaptureStream {
 public:
  using LineFn = std::function<void(std::string_view)>;

  CaptureStream(std::string path, LineFn onLine = nullptr);
  ~CaptureStream();
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  void feed(std::string_view piece);

  /// Ends the text and closes the file; the error "write file PATH: REASON"
  /// when the file could not be written whole.
  std::optional<std::string> finish();

  /// Whether the file is (still) being written.
  bool writing() const { return fd_ >= 0; }
  /// Bytes of output taken so far, before masking.
  size_t bytesIn() const { return bytesIn_; }
  /// Whether a line of the output (before masking) holds `needle`; `needle`
  /// (non-empty, without a line feed) was given through watchFor before the
  /// first feed.
  bool sawWatched() const { return sawWatched_; }
  void watchFor(std::string needle) { watched_ = std::move(needle); }
  /// The masked text, when the file could not be written; the stream keeps
  /// no copy.
  std::string takeKeptText() { return std::move(kept_); }

 private:
  void watch(std::string_view piece);
  void lineByLine(std::string_view text);
  void wholeLines(std::string_view text);
  void line(std::string_view raw, bool ended);
  void write(std::string_view data);
  void flush();
  void fail(int err);

  std::string path_;
  LineFn onLine_;
  int fd_ = -1;
  size_t written_ = 0;
  std::string buf_;
  std::string kept_;
  bool failed_ = false;
  int error_ = 0;
  LineSplitter lines_;
  size_t bytesIn_ = 0;
  std::string watched_;
  std::string watchTail_;  // the last bytes fed, fewer than the watched text
  bool sawWatched_ = false;
};

}  // namespace pelorin
