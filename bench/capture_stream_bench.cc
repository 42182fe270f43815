// Own CPU per capture of the JVM captures' path through raw/, without the
// commands: a dump or histogram file is fed in 64 KiB pieces (as the pipe
// hands it over) through the capture stream (masking, writing, the dump's
// deadlock search) into raw/, then read back as at T15 (a dump parsed, the
// T0 histogram compared with the T15 one). The masking alone is timed too:
// on the captures as they are (no line holds a secret) and with a secret
// planted in every 200th line.
// Usage: capture_stream_bench RAW_DIR JSTACK_FILE HISTO0_FILE HISTO1_FILE [RUNS]
// (for instance the jstack.txt, histo0.txt and histo1.txt of ../shared/perf/gen.py)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/gc_heap.h"
#include "analysis/jstack.h"
#include "bench_util.h"
#include "sampling/capture_stream.h"
#include "sampling/jvm_capture.h"
#include "sampling/output_mask.h"
#include "sampling/snapshot_names.h"
#include "util/paths.h"
#include "util/secrets.h"
#include "util/text.h"

namespace {

constexpr size_t kPiece = 64 * 1024;

void feedInPieces(const std::string& text, pelorin::CaptureStream& stream) {
  for (size_t at = 0; at < text.size(); at += kPiece)
    stream.feed(std::string_view(text).substr(at, kPiece));
}

std::string readOrDie(const char* path) {
  std::optional<std::string> text = pelorin::readWholeFile(path);
  if (!text) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  return std::move(*text);
}

/// `text` with " -Dpassword=PLANTED" at the end of every 200th line.
std::string withPlantedSecrets(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 100);
  size_t line = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.append(text, at, end - at);
    if (++line % 200 == 0) out += " -Dpassword=PLANTED";
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelorin;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s RAW_DIR JSTACK_FILE HISTO0_FILE HISTO1_FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string rawDir = argv[1];
  makeDirAll(rawDir, 0755);
  const std::string dump = readOrDie(argv[2]), histo0 = readOrDie(argv[3]),
                    histo1 = readOrDie(argv[4]);
  const int runs = argc > 5 ? std::atoi(argv[5]) : 9;
  const std::string stem = "bench_pod";
  std::printf("dump %.1f MB, histograms %.1f + %.1f MB\n", dump.size() / 1e6, histo0.size() / 1e6,
              histo1.size() / 1e6);

  size_t deadlocks = 0, threads = 0, leaks = 0;
  auto dumpCapture = bench::timeRuns(runs, [&] {
    JstackReader reader(false);
    LineLimit limit(kMaxDumpLine);
    CaptureStream stream(joinPath(rawDir, snapshotFileName(stem, "jstack", "T0")),
                         [&](std::string_view line) {
                           if (limit.take(line)) reader.feedLine(line);
                         });
    stream.watchFor("command not found");
    feedInPieces(dump, stream);
    if (stream.finish()) std::exit(1);
    deadlocks = reader.finish().deadlocks.size();
  });
  auto histoCapture = bench::timeRuns(runs, [&] {
    for (const auto& [text, phase] : {std::pair{&histo0, "T0"}, std::pair{&histo1, "T15"}}) {
      CaptureStream stream(joinPath(rawDir, snapshotFileName(stem, "jmap", phase)));
      feedInPieces(*text, stream);
      if (stream.finish()) std::exit(1);
    }
  });
  auto dumpReadBack = bench::timeRuns(runs, [&] {
    auto snap = readSnapshotThreads(rawDir, stem, "T0");
    threads = snap ? snap->size() : 0;
  });
  auto histoCompare = bench::timeRuns(runs, [&] {
    std::optional<std::string> start = readSnapshot(rawDir, stem, "jmap", "T0");
    if (!start) std::exit(1);
    JmapDeltaReader reader(*start);  // reads the start text in place
    readSnapshotLines(rawDir, stem, "jmap", "T15",
                      [&](std::string_view line) { reader.feedEndLine(line); });
    auto delta = reader.finish(0);
    leaks = delta ? delta->size() : 0;
  });
  size_t hiddenBytes = 0;
  auto maskClean = bench::timeRuns(runs, [&] {
    for (const std::string* text : {&dump, &histo0, &histo1})
      if (mayHoldSecret(*text)) std::exit(1);  // the captures hold no secret
  });
  const std::string planted[] = {withPlantedSecrets(dump), withPlantedSecrets(histo0),
                                 withPlantedSecrets(histo1)};
  auto maskPlanted = bench::timeRuns(runs, [&] {
    hiddenBytes = 0;
    for (const std::string& text : planted) {
      std::string masked = maskToolOutput(text);
      if (masked.find("PLANTED") != std::string::npos) std::exit(1);
      hiddenBytes += text.size() - masked.size();
    }
  });
  std::printf("dump: %zu deadlock texts, %zu threads read back; histogram: %zu growing classes\n",
              deadlocks, threads, leaks);
  auto line = [](const char* what, const bench::Times& t) {
    std::printf("%-52s CPU median %6.2f ms (min %.2f, max %.2f); wall median %6.2f ms\n", what,
                t.cpu[t.cpu.size() / 2] * 1e3, t.cpu.front() * 1e3, t.cpu.back() * 1e3,
                t.wall[t.wall.size() / 2] * 1e3);
  };
  line("capture one dump (mask, write, deadlock search)", dumpCapture);
  line("capture the two histograms (mask, write)", histoCapture);
  line("read back and parse one dump", dumpReadBack);
  line("read back and compare the two histograms", histoCompare);
  line("masking alone: dump and histograms as they are", maskClean);
  line("masking alone: a secret in every 200th line", maskPlanted);
  std::printf("(planted secrets masked: %zu bytes fewer)\n", hiddenBytes);
  return 0;
}
