/*
 * Writes and reads the raw snapshot files in a run's raw directory. Every path goes through
 * snapshotFileName, so writers and readers agree on the file names. readSnapshotLines streams a
 * file in 64 KiB reads through a LineSplitter, and readSnapshotThreads builds on it to parse a
 * jstack dump without holding the whole text.
 */
#include "sampling/jvm_capture.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "exec/runner.h"
#include "sampling/capture_stream.h"
#include "sampling/snapshot_names.h"
#include "util/paths.h"
#include "util/text.h"

namespace pelorin {

std::optional<std::string> writeSnapshot(const std::string& rawDir, const std::string& stem,
                                         std::string_view tool, std::string_view phase,
                                         std::string_view text) {
  return writeFileLogged(joinPath(rawDir, snapshotFileName(stem, tool, phase)), text,
                         kSnapshotPerm);
}

std::optional<std::string> readSnapshot(const std::string& rawDir, const std::string& stem,
                                        std::string_view tool, std::string_view phase) {
  return readWholeFile(joinPath(rawDir, snapshotFileName(stem, tool, phase)));
}

bool readSnapshotLines(const std::string& rawDir, const std::string& stem, std::string_view tool,
                       std::string_view phase,
                       const std::function<void(std::string_view)>& onLine) {
  const std::string path = joinPath(rawDir, snapshotFileName(stem, tool, phase));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  LineSplitter lines;
  auto each = [&](std::string_view line, bool) { onLine(line); };
  // The buffer is reused for every read; a line split across two reads is joined by the
  // LineSplitter.
  std::string piece(64 * 1024, '\0');
  bool ok = true;
  while (true) {
    ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    // EINTR retries the read; any other error ends reading and makes the result false.
    if (n < 0) ok = false;
    if (n <= 0) break;
    lines.feed(std::string_view(piece.data(), static_cast<size_t>(n)), each);
  }
  ::close(fd);
  // The last line without a line feed is handed over only after a clean read to end of file; after
  // an error that partial tail is dropped.
  if (ok) lines.finish(each);
  return ok;
}

std::optional<SnapshotMap> readSnapshotThreads(const std::string& rawDir, const std::string& stem,
                                               std::string_view phase) {
  JstackReader reader;
  LineLimit limit(kMaxDumpLine);
  bool ok = readSnapshotLines(rawDir, stem, "jstack", phase, [&](std::string_view line) {
    if (limit.take(line)) reader.feedLine(line);
  });
  // A read failure gives nullopt even when some threads were already parsed.
  if (!ok) return std::nullopt;
  return reader.finish().snap;
}

}  // namespace pelorin
