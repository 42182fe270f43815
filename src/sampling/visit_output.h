// Readers of the output of one pod visit (podVisitScript): its sections, cut
// at the marker lines as the output arrives, and the output of one
// "jcmd PID -f" run, cut into the outputs of its diagnostic commands.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/text.h"

namespace pelorin {

/// Cuts a visit's output into sections as it arrives. A line that starts with
/// the marker and a blank opens a section: its next word is the section's
/// name, the rest of the line its arguments. Each line of a section (without
/// its line feed) goes to `onLine`; the empty line that the shell prints
/// before each marker line is not the section's and is dropped. Text before
/// the first marker line belongs to the section "" (what the shell or
/// kubectl printed unasked).
class VisitSections {
 public:
  using StartFn = std::function<void(std::string_view name, std::string_view args)>;
  using LineFn = std::function<void(std::string_view line)>;

  VisitSections(std::string marker, StartFn onStart, LineFn onLine);

  void feed(std::string_view piece);
  /// Ends the output: a last line without a line feed is handed over.
  void finish();

 private:
  void line(std::string_view l);
  void flushHeldBlank();

  std::string marker_;
  StartFn onStart_;
  LineFn onLine_;
  LineSplitter lines_;
  bool heldBlank_ = false;
};

/// The part of a "jcmd PID -f" output that a line belongs to.
enum class JcmdPart { Header, Flags, Dump, Histogram };

/// Cuts the output of one "jcmd PID -f FILE" run over "VM.flags",
/// "Thread.print -l" and "GC.class_histogram" (each optional, in that
/// order) into the three outputs, line by line. jcmd prints "PID:" once (after
/// the JVM's "Picked up ..." notices, which go with it to the header) and
/// then each command's output with nothing between them, so the parts are
/// told by their own shapes: the thread dump starts at a time-stamp line
/// followed by "Full thread dump ..." (or at that line alone) and ends with
/// its "JNI global refs"/"JNI global references" line, the blank lines after
/// it and its deadlock report ("Found one Java-level deadlock:" to "Found N
/// deadlock(s)."); the histogram starts at its " num     #instances" header.
/// Lines before the dump (or before the histogram when there is no dump) are
/// the flags; an error a command prints instead of its output stays with the
/// part before it, or, after the dump, starts the histogram part.
class JcmdSplitter {
 public:
  using PartLineFn = std::function<void(JcmdPart part, std::string_view line)>;

  explicit JcmdSplitter(PartLineFn onLine) : onLine_(std::move(onLine)) {}

  /// One line of the output, without its line feed.
  void feedLine(std::string_view line);
  /// Ends the output (a held time-stamp line goes to the flags).
  void finish();

 private:
  enum class State { Start, Flags, Dump, AfterDump, Deadlocks, Histogram };
  void emit(JcmdPart part, std::string_view line) { onLine_(part, line); }

  PartLineFn onLine_;
  State state_ = State::Start;
  std::string heldStamp_;
  bool holding_ = false;
};

}  // namespace pelorin
