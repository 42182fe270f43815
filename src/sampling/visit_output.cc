/*
 * Implements the two line readers declared beside it, each fed one line at a time. VisitSections
 * turns arriving pieces into lines through LineSplitter and sends each line either to onStart (a
 * marker line) or to onLine. It holds back each blank line until the next line shows whether a
 * marker follows, so the blank just before a marker is dropped. JcmdSplitter is a state machine
 * that tags each line of one jcmd run as Header, Flags, Dump or Histogram, recognising the parts
 * by their shapes through the predicates below. Both need finish() to release text they still
 * hold.
 */
#include "sampling/visit_output.h"

namespace pelorin {

namespace {

bool allDigits(std::string_view s) {
  // Empty is rejected, so a lone ":" is never taken for a PID header.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

/// jcmd's own first line: the PID and a colon.
bool isPidHeader(std::string_view line) {
  line = trimSpace(line);
  // "12345:" passes; ":" fails the size check and "12a:" fails the digit check.
  return line.size() > 1 && line.back() == ':' && allDigits(line.substr(0, line.size() - 1));
}

/// "2026-12-17 11:05:19": the first line of a thread dump.
bool isTimeStamp(std::string_view line) {
  line = trimSpace(line);
  // A fixed 19-byte shape: "-" at 4 and 7, a space at 10, ":" at 13 and 16, digits elsewhere;
  // "2026-12-17 1:05:19" fails on length.
  if (line.size() != 19) return false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const bool want = i == 4 || i == 7     ? c == '-'
                      : i == 10            ? c == ' '
                      : i == 13 || i == 16 ? c == ':'
                                           : c >= '0' && c <= '9';
    if (!want) return false;
  }
  return true;
}

bool startsDump(std::string_view line) { return startsWith(line, "Full thread dump"); }

bool endsDump(std::string_view line) {
  // Both spellings of the closing line are accepted.
  return startsWith(line, "JNI global refs") || startsWith(line, "JNI global references");
}

bool startsDeadlocks(std::string_view line) {
  return startsWith(line, "Found one Java-level deadlock");
}

/// "Found 1 deadlock." / "Found 2 deadlocks.": the end of the deadlock report.
bool endsDeadlocks(std::string_view line) {
  line = trimSpace(line);
  return startsWith(line, "Found ") &&
         (endsWith(line, " deadlock.") || endsWith(line, " deadlocks."));
}

bool isHistogramHeader(std::string_view line) {
  std::string_view t = trimSpace(line);
  // The header is matched after trimming, so its leading blanks do not matter.
  return startsWith(t, "num ") && contains(t, "#instances");
}

}  // namespace

VisitSections::VisitSections(std::string marker, StartFn onStart, LineFn onLine)
    : marker_(std::move(marker) + " "), onStart_(std::move(onStart)), onLine_(std::move(onLine)) {}

void VisitSections::feed(std::string_view piece) {
  lines_.feed(piece, [this](std::string_view l, bool) { line(l); });
}

void VisitSections::finish() {
  lines_.finish([this](std::string_view l, bool) { line(l); });
  // After the last line, a blank still held has no marker after it, so it belongs to the section
  // and is handed on.
  flushHeldBlank();
}

void VisitSections::flushHeldBlank() {
  if (heldBlank_) onLine_("");
  heldBlank_ = false;
}

void VisitSections::line(std::string_view l) {
  if (startsWith(l, marker_)) {
    heldBlank_ = false;  // the shell's, before its marker
    std::string_view rest = l.substr(marker_.size());
    size_t pos = 0;
    // nextWord gives the section name and moves pos past it; the trimmed remainder becomes the
    // arguments.
    std::string_view name = nextWord(rest, pos);
    onStart_(name, trimSpace(rest.substr(pos)));
    return;
  }
  // A blank held from before is real content once a non-marker line follows it.
  flushHeldBlank();
  if (l.empty()) {
    heldBlank_ = true;
    return;
  }
  onLine_(l);
}

void JcmdSplitter::feedLine(std::string_view line) {
  // A time stamp was held on the previous line: it opens the dump only when "Full thread dump"
  // follows; otherwise it goes to the flags before this line is handled.
  if (holding_) {
    holding_ = false;
    if (startsDump(line)) {
      state_ = State::Dump;
      emit(JcmdPart::Dump, heldStamp_);
      emit(JcmdPart::Dump, line);
      return;
    }
    emit(JcmdPart::Flags, heldStamp_);
  }
  switch (state_) {
    case State::Start:
      if (startsWith(line, "Picked up ")) {
        emit(JcmdPart::Header, line);
        return;
      }
      // Any other first line ends the header; a line that is not the PID line falls through to be
      // sorted like the flags.
      state_ = State::Flags;
      if (isPidHeader(line)) {
        emit(JcmdPart::Header, line);
        return;
      }
      [[fallthrough]];
    case State::Flags:
      if (isTimeStamp(line)) {
        // The stamp is not emitted yet, because its part depends on the next line.
        heldStamp_ = std::string(line);
        holding_ = true;
      } else if (startsDump(line)) {
        state_ = State::Dump;
        emit(JcmdPart::Dump, line);
      } else if (isHistogramHeader(line)) {
        state_ = State::Histogram;
        emit(JcmdPart::Histogram, line);
      } else {
        emit(JcmdPart::Flags, line);
      }
      return;
    case State::Dump:
      if (endsDump(line)) state_ = State::AfterDump;
      emit(JcmdPart::Dump, line);
      return;
    case State::AfterDump:
      // After the dump, blank lines and a deadlock report stay with the dump; the first other
      // line, an error text included, starts the histogram.
      if (startsDeadlocks(line)) state_ = State::Deadlocks;
      if (state_ == State::Deadlocks || trimSpace(line).empty()) {
        emit(JcmdPart::Dump, line);
        return;
      }
      state_ = State::Histogram;
      emit(JcmdPart::Histogram, line);
      return;
    case State::Deadlocks:
      if (endsDeadlocks(line)) state_ = State::AfterDump;
      emit(JcmdPart::Dump, line);
      return;
    case State::Histogram:
      // Histogram is the last state: every later line goes to it.
      emit(JcmdPart::Histogram, line);
      return;
  }
}

void JcmdSplitter::finish() {
  // A stamp with nothing after it cannot open a dump, so it goes to the flags.
  if (holding_) emit(JcmdPart::Flags, heldStamp_);
  holding_ = false;
}

}  // namespace pelorin
