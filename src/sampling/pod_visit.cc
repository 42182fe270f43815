/*
 * Runs one visit of a pod and turns its streamed output into a VisitResult. visitPod builds a
 * PodVisitPlan from the VisitAsk, runs a single kubectl exec under a limit summed from the plan,
 * and hands each output piece to a VisitSections, which, given the visit's marker, calls
 * VisitReader::start for each section and VisitReader::line for each line. VisitReader streams
 * jcmd, jstack and jmap lines into raw files and the dump parser as they arrive, and gathers other
 * sections as text, parsing it when the next section starts. Afterwards visitPod derives the GC
 * text (perf data, else an extra jstat exec), finishes the dump and histogram and writes the GC
 * text.
 */
#include "sampling/pod_visit.h"

#include <memory>
#include <random>

#include "exec/commands.h"
#include "exec/kube_call.h"
#include "exec/runner.h"
#include "sampling/capture_stream.h"
#include "sampling/java_pid_probe.h"
#include "sampling/mono_clock.h"
#include "sampling/output_mask.h"
#include "sampling/perf_data.h"
#include "sampling/perf_gc.h"
#include "sampling/snapshot_names.h"
#include "sampling/visit_output.h"
#include "util/log.h"
#include "util/paths.h"

namespace pelorin {

namespace {

// In-pod limits of the JDK command, per part it carries; the listings and
// each jstat of the fallback have their own.
constexpr int64_t kFlagsLimitSec = 5;
// These limits add up over the parts a visit asks for: flags, dump and histogram together give 5 +
// 15 + 30 = 50 seconds.
constexpr int64_t kDumpLimitSec = 15;
constexpr int64_t kHistogramLimitSec = 30;
constexpr int64_t kListLimitSec = 5;
// kubectl's own limit beyond the in-pod ones: connecting, the shell, the
// reads of files.
constexpr int64_t kExecMarginSec = 10;
// The timeout of each of the two jstat commands of the fallback.
constexpr int64_t kJstatTimeoutSec = 5;

// A placeholder naming the command that ran; it is written as the dump file and parsed like a real
// dump.
std::string jstackPlaceholder(const std::string& cmd) {
  return "ERR: 抓取结果为空或命令不存在。\n执行命令: " + cmd +
         "\n请检查容器内是否安装 JDK 或权限是否受限。";
}

std::string jmapPlaceholder(const std::string& cmd) {
  return "ERR: jmap 抓取失败。\n执行命令: " + cmd;
}

// Each part asked adds its jcmd command and its share of the JDK limit; a visit that asks none
// leaves jcmdCommands empty, which visitPod reads as no JDK command having run. cpuStatBefore is
// set on every plan.
PodVisitPlan planFor(const VisitAsk& ask, std::string_view pid) {
  PodVisitPlan plan;
  plan.marker = visitMarker();
  plan.io = ask.io;
  plan.findPid = ask.findPid;
  plan.pid = std::string(pid);
  plan.gc = ask.gc;
  plan.listLimitSec = kListLimitSec;
  plan.jdkLimitSec = 0;
  if (ask.flags) {
    plan.jcmdCommands.push_back("VM.flags");
    plan.jdkLimitSec += kFlagsLimitSec;
  }
  if (ask.dump) {
    plan.jcmdCommands.push_back("Thread.print -l");
    plan.jdkLimitSec += kDumpLimitSec;
  }
  if (ask.histogram) {
    // -all: every object, as jmap -histo counts them, without the full
    // collection that a live-objects histogram forces first.
    plan.jcmdCommands.push_back("GC.class_histogram -all");
    plan.jdkLimitSec += kHistogramLimitSec;
  }
  plan.cpuStatBefore = true;
  return plan;
}

// E.g. a visit that finds its PID, asks GC figures and all three JDK parts may run for 10 + 50 + 2
// * 5 + 2 * 5 = 80 seconds.
int64_t execLimitSec(const PodVisitPlan& plan) {
  int64_t sec = kExecMarginSec + plan.jdkLimitSec;
  if (plan.findPid) sec += 2 * plan.listLimitSec;
  if (plan.gc) sec += 2 * plan.listLimitSec;
  return sec;
}

/// A raw file written as the lines of its part arrive (created at the
/// first line), with its placeholder when nothing came.
class PartFile {
 public:
  PartFile(const std::string& rawDir, const std::string& stem, std::string_view tool,
           std::string_view phase)
      : rawDir_(rawDir), stem_(stem), tool_(tool), phase_(phase) {}

  // The stream is created by the first line only, so a part with no lines leaves no file and
  // stream() stays null, which finishDump and finishHistogram read as an empty part. onLine is
  // taken only at that first call.
  void line(std::string_view l, const CaptureStream::LineFn& onLine = nullptr) {
    if (!stream_) {
      stream_ = std::make_unique<CaptureStream>(
          joinPath(rawDir_, snapshotFileName(stem_, tool_, phase_)), onLine);
      stream_->watchFor("command not found");
    }
    stream_->feed(l);
    stream_->feed("\n");
  }
  CaptureStream* stream() { return stream_.get(); }

 private:
  // Held by reference: the strings passed in must outlive the PartFile; visitPod passes its own
  // parameters.
  const std::string& rawDir_;
  const std::string& stem_;
  std::string_view tool_, phase_;
  std::unique_ptr<CaptureStream> stream_;
};

/// Routes the sections of one visit's output to their readers.
class VisitReader {
 public:
  // dumpReader_ is constructed with ask.keepWritten; the jcmd splitter calls back into jcmdLine,
  // which routes each part of the single jcmd's output.
  VisitReader(const std::string& rawDir, const std::string& stem, const VisitAsk& ask,
              VisitResult& r)
      : ask_(ask),
        r_(r),
        dumpFile_(rawDir, stem, "jstack", ask.phase),
        heapFile_(rawDir, stem, "jmap", ask.phase),
        dumpReader_(ask.keepWritten),
        dumpLimit_(kMaxDumpLine),
        jcmd_([this](JcmdPart part, std::string_view l) { jcmdLine(part, l); }) {}

  // The previous section is closed at the same instant the next one opens, so each section's time
  // spans marker to marker. The args of a "pid" section become the chosen PID, and the first jcmd,
  // jstack or jmap section sets jdkStart.
  void start(std::string_view name, std::string_view args) {
    const double now = monotonicSeconds();
    if (r_.firstMarker == 0) r_.firstMarker = now;
    closeSection(now);
    section_ = std::string(name);
    args_ = std::string(args);
    sectionStart_ = now;
    if (name == "pid") r_.pid = args_;
    if (name == "jcmd" || name == "jstack" || name == "jmap") {
      if (r_.jdkStart == 0) r_.jdkStart = now;
    }
  }

  // Lines of sections without a reader of their own are gathered in text_ until the section
  // closes.
  void line(std::string_view l) {
    if (section_ == "jcmd") {
      jcmd_.feedLine(l);
    } else if (section_ == "jstack") {
      dumpLine(l);
    } else if (section_ == "jmap") {
      heapFile_.line(l);
    } else {
      text_.append(l);
      text_.push_back('\n');
    }
  }

  // Closes the last section at the moment the output ended, as the next marker would have.
  void end() { closeSection(monotonicSeconds()); }

  PartFile& dumpFile() { return dumpFile_; }
  PartFile& heapFile() { return heapFile_; }
  JstackParse dumpParse() { return dumpReader_.finish(); }
  /// The flags part after jcmd's header ("PID:", as "jcmd PID VM.flags"
  /// prints it first); empty when the part is.
  std::string flagsText() const { return flags_.empty() ? std::string() : header_ + flags_; }
  /// The perf-data section's text and the file it was read from.
  const std::optional<std::string>& perfEncoded() const { return perf_; }
  // The args of the "perf" section's marker line.
  const std::string& perfPath() const { return perfPath_; }

 private:
  // Lines are written first; the stream hands back each masked line, and only those the line limit
  // lets through, as it leaves them, reach the dump parser.
  void dumpLine(std::string_view l) {
    dumpFile_.line(l, [this](std::string_view masked) {
      std::string_view m = masked;
      if (dumpLimit_.take(m)) dumpReader_.feedLine(m);
    });
  }

  // The header is kept apart so flagsText can put it in front of the flags; dump and histogram
  // lines go to the same files and parser as standalone jstack and jmap sections.
  void jcmdLine(JcmdPart part, std::string_view l) {
    switch (part) {
      case JcmdPart::Header:
        header_.append(l);
        header_.push_back('\n');
        return;
      case JcmdPart::Flags:
        flags_.append(l);
        flags_.push_back('\n');
        return;
      case JcmdPart::Dump:
        dumpLine(l);
        return;
      case JcmdPart::Histogram:
        heapFile_.line(l);
        return;
    }
  }

  // A section read from 10.0 to 10.4 gets the time 10.2 and the span 0.4. The first call, before
  // any section has started, matches no name and only clears.
  void closeSection(double now) {
    const double mid = (sectionStart_ + now) / 2;
    if (section_ == "io") {
      r_.io = parseIOSample(text_);
      r_.ioTime = mid;
      r_.ioSpan = now - sectionStart_;
    } else if (section_ == "pids") {
      r_.pidListing = maskToolOutput(std::move(text_));
    } else if (section_ == "jcmd-list") {
      r_.jcmdListing = maskToolOutput(std::move(text_));
    } else if (section_ == "jps-list") {
      r_.jpsListing = maskToolOutput(std::move(text_));
    } else if (section_ == "perf") {
      // Kept as text: decoding and parsing happen after the exec, in visitPod.
      perf_ = std::move(text_);
      perfPath_ = args_;
      r_.capture.gcTime = mid;
      r_.gcSpan = now - sectionStart_;
    } else if (section_ == "jstat") {
      r_.capture.gc = maskToolOutput(gcTextFromJstat(text_));
      r_.capture.gcTime = mid;
      r_.gcSpan = now - sectionStart_;
    } else if (section_ == "noperf") {
      // Unlike the other GC sources, this one records no span.
      r_.capture.gc = gcTextWithoutPerfData();
      r_.capture.gcTime = mid;
    } else if (section_ == "cpu0") {
      r_.cpuBefore = parseCpuStat(text_);
      r_.cpuBeforeTime = mid;
    } else if (section_ == "jcmd") {
      // Flushes the splitter, so the last jcmd part reaches its reader before the next section
      // starts.
      jcmd_.finish();
    }
    text_.clear();
    section_.clear();
  }

 private:
  const VisitAsk& ask_;
  VisitResult& r_;
  PartFile dumpFile_, heapFile_;
  JstackReader dumpReader_;
  LineLimit dumpLimit_;
  JcmdSplitter jcmd_;
  std::string section_, args_, text_, header_, flags_, perfPath_;
  double sectionStart_ = 0;
  std::optional<std::string> perf_;
};

/// The dump part: its stream finished, the placeholder when it is empty or
/// says "command not found", the parse handed over as captureJVMs does.
void finishDump(VisitReader& rd, const PodInfo& pod, const std::string& rawDir,
                const std::string& stem, const VisitAsk& ask, const std::string& cmd,
                PodCapture& got) {
  // Three cases: no stream, no bytes or "command not found" gives the placeholder, written and
  // parsed in place of a dump; a failed write without keepWritten parses the text the stream kept;
  // otherwise the parse built line by line is used.
  CaptureStream* stream = rd.dumpFile().stream();
  std::optional<std::string> err = stream ? stream->finish() : std::nullopt;
  JstackParse parsed;
  if (!stream || stream->bytesIn() == 0 || stream->sawWatched()) {
    std::string placeholder = jstackPlaceholder(cmd);
    err = writeSnapshot(rawDir, stem, "jstack", ask.phase, placeholder);
    parsed = parseJstackStream(placeholder);
  } else if (err && !ask.keepWritten) {
    parsed = parseJstackStream(stream->takeKeptText());
  } else {
    parsed = rd.dumpParse();
  }
  if (err) {
    logf("⚠️ [警告] 写入 jstack 快照失败 [{}-{}]: {}", pod.Name, ask.phase, *err);
  } else {
    got.dumpWritten = true;
  }
  // With keepWritten false a written dump keeps its threads only on disk; deadlocks are handed
  // over in every case.
  if (ask.keepWritten || !got.dumpWritten) got.threads = std::move(parsed.snap);
  got.deadlocks = std::move(parsed.deadlocks);
}

void finishHistogram(VisitReader& rd, const PodInfo& pod, const std::string& rawDir,
                     const std::string& stem, const VisitAsk& ask, const std::string& cmd,
                     PodCapture& got) {
  CaptureStream* stream = rd.heapFile().stream();
  std::optional<std::string> err = stream ? stream->finish() : std::nullopt;
  std::optional<std::string> histo;
  // An empty histogram is replaced by its placeholder, handed over when its write failed or when
  // keepWritten asks for the text.
  if (!stream || stream->bytesIn() == 0) {
    std::string placeholder = jmapPlaceholder(cmd);
    err = writeSnapshot(rawDir, stem, "jmap", ask.phase, placeholder);
    if (err || ask.keepWritten) histo = std::move(placeholder);
  } else if (err) {
    histo = stream->takeKeptText();
  } else if (ask.keepWritten) {
    histo = readSnapshot(rawDir, stem, "jmap", ask.phase);
  }
  if (err) {
    logf("⚠️ [警告] 写入 jmap 快照失败 [{}-{}]: {}", pod.Name, ask.phase, *err);
  } else {
    got.heapWritten = true;
  }
  got.heap = std::move(histo);
}

/// GC text through jstat in an exec of its own, for a perf-data file that
/// could not be read whole.
void jstatFallback(const KubeTarget& kube, const PodInfo& pod, std::string_view pid,
                   PodCapture& got) {
  // Two execs in a row; the GC time is the midpoint of the second (jstat -gc) only, and both
  // outputs are joined with "\n-\n" as the perf-data text joins its two tables.
  const std::string id(pid);
  auto tool = [&](const std::string& line) {
    return withDefaultContainer(
        cmdJvmTool(kube, pod.Name, pod.Namespace, jvmContainerOf(pod), line), pod.DefaultContainer);
  };
  std::string util = runKube(tool("jstat -gcutil " + id), kJstatTimeoutSec);
  const double start = monotonicSeconds();
  std::string gc = runKube(tool("jstat -gc " + id), kJstatTimeoutSec);
  got.gcTime = (start + monotonicSeconds()) / 2;
  got.gc = maskToolOutput(gcTextFromJstat(util + "\n-\n" + gc));
}

}  // namespace

// One generator per thread, seeded once; %016llx zero-pads to exactly 16 hex digits.
std::string visitMarker() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return std::string("@@pelorin:") + buf;
}

// Absent when the text does not decode or the bytes do not parse.
std::optional<std::string> gcTextFromPerfData(std::string_view encoded, std::string_view path) {
  std::optional<std::string> bytes = decodeFileText(encoded);
  if (!bytes) return std::nullopt;
  std::optional<PerfData> d = parsePerfData(*bytes);
  // A JVM still starting (a slow one under a small CPU quota: seconds) has
  // its GC counters long before its clock's frequency and its accessible
  // mark: its counts and spaces stand, its times are unknown ("-").
  if (!d || !(d->accessible || d->integer("sun.gc.collector.0.invocations"))) return std::nullopt;
  return "# 数据来源: JVM 性能数据文件 " + std::string(path) + "\n" + jstatGcutilText(*d) +
         "\n-\n" + jstatGcText(*d);
}

std::string gcTextWithoutPerfData() {
  return "# 数据来源: 无（JVM 以 -XX:-UsePerfData 或 -XX:+PerfDisableSharedMem 运行，未发布 GC 计数）\n";
}

std::string gcTextFromJstat(std::string_view jstatText) {
  return "# 数据来源: jstat（容器内没有可读的 JVM 性能数据文件）\n" + std::string(jstatText);
}

// "T0" asks dump, GC figures, histogram and flags; "T15" all but the flags; "T7" the dump alone.
VisitAsk pointAsk(std::string_view phase) {
  VisitAsk ask;
  ask.phase = phase;
  ask.keepWritten = false;
  ask.dump = true;
  ask.gc = ask.histogram = phase == "T0" || phase == "T15";
  ask.flags = phase == "T0";
  return ask;
}

VisitResult visitPod(const KubeTarget& kube, const PodInfo& pod, std::string_view pid,
                     const std::string& stem, const std::string& rawDir, const VisitAsk& ask) {
  VisitResult r;
  // The PID goes into a shell line inside the container: digits only.
  const bool usesPid = ask.gc || ask.flags || ask.dump || ask.histogram;
  // The check applies only when a part puts the PID into the shell line and the shell is not
  // finding the PID itself; a failing PID returns the empty result without running anything.
  if (usesPid && !ask.findPid && !isJavaPID(pid)) return r;
  const PodVisitPlan plan = planFor(ask, pid);
  const KubeCall call = withDefaultContainer(
      cmdPodVisit(kube, pod.Name, pod.Namespace, jvmContainerOf(pod), plan), pod.DefaultContainer);
  r.cmd = call.line;
  VisitReader reader(rawDir, stem, ask, r);
  VisitSections sections(
      plan.marker, [&](std::string_view name, std::string_view args) { reader.start(name, args); },
      [&](std::string_view l) { reader.line(l); });
  r.started = monotonicSeconds();
  // Blocks until the exec ends or its limit passes, feeding each piece as it arrives.
  runKubeStreaming(call, execLimitSec(plan), [&](std::string_view piece) { sections.feed(piece); });
  // Finishing the sections first hands over the last line, so reader.end closes the final section
  // with all its text.
  sections.finish();
  reader.end();
  r.ended = monotonicSeconds();

  const bool jdkAsked = !plan.jcmdCommands.empty();
  // No JVM found: nothing after the listings ran.
  const bool pidKnown = !ask.findPid || (r.pid && !r.pid->empty());
  if (!pidKnown) return r;
  // The PID the shell chose when it searched, else the one passed in.
  const std::string_view usedPid = ask.findPid ? std::string_view(*r.pid) : pid;
  // A "jstat" or "noperf" section inside the exec already set the GC text; only otherwise is the
  // perf-data text tried, then the fallback.
  if (ask.gc && !r.capture.gc) {
    if (const auto& enc = reader.perfEncoded())
      r.capture.gc = gcTextFromPerfData(*enc, reader.perfPath());
    if (!r.capture.gc) {
      jstatFallback(kube, pod, usedPid, r.capture);
      // The fallback's two jstat commands count as two extra execs.
      r.extraExecs += 2;
    }
  }
  // Flags only when the JDK command ran, i.e. the plan held at least one jcmd command.
  if (ask.flags && jdkAsked) r.flags = maskToolOutput(reader.flagsText());
  if (ask.dump) finishDump(reader, pod, rawDir, stem, ask, r.cmd, r.capture);
  if (ask.histogram) finishHistogram(reader, pod, rawDir, stem, ask, r.cmd, r.capture);
  // The GC text is written as the jstat raw file, whichever source produced it; a failed write is
  // only logged.
  if (r.capture.gc) {
    if (auto err = writeSnapshot(rawDir, stem, "jstat", ask.phase, *r.capture.gc))
      logf("⚠️ [警告] 写入 jstat 快照失败 [{}-{}]: {}", pod.Name, ask.phase, *err);
  }
  return r;
}

}  // namespace pelorin
