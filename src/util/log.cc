#include "util/log.h"

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace pelorin {
namespace {

enum class Dest { Stderr, Stdout, StdoutAndFile, Buffer };

struct LogState {
  std::mutex mu;
  Dest dest = Dest::Stderr;
  std::FILE* file = nullptr;
  std::string* sink = nullptr;
  // Entries are written in batches: an entry that arrives while another
  // thread writes waits in `pending` and goes out with the next batch, one
  // write per destination for the whole batch. emit() returns once its entry
  // is written.
  std::string pending;
  uint64_t queued = 0;   // entries ever added to `pending`
  uint64_t written = 0;  // entries ever written out
  bool writing = false;
  std::condition_variable done;
};

LogState& state() {
  static LogState s;
  return s;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void emit(std::string entry) {
  LogState& s = state();
  std::unique_lock<std::mutex> lock(s.mu);
  if (s.dest == Dest::Buffer) {
    if (s.sink) s.sink->append(entry);
    return;
  }
  s.pending.append(entry);
  const uint64_t mine = ++s.queued;
  while (s.writing && s.written < mine) s.done.wait(lock);
  if (s.written >= mine) return;  // went out with another thread's batch
  s.writing = true;
  std::string batch;
  batch.swap(s.pending);
  const uint64_t upTo = s.queued;
  const Dest dest = s.dest;
  const int fileFd = s.file ? ::fileno(s.file) : -1;
  lock.unlock();
  switch (dest) {
    case Dest::Stderr: writeAll(2, batch); break;
    case Dest::Stdout: writeAll(1, batch); break;
    case Dest::StdoutAndFile:
      writeAll(1, batch);
      if (fileFd >= 0) writeAll(fileFd, batch);
      break;
    case Dest::Buffer: break;
  }
  lock.lock();
  s.written = upTo;
  s.writing = false;
  s.done.notify_all();
}

}  // namespace

std::string logTimePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void logLine(std::string_view text) {
  std::string entry = logTimePrefix();
  entry.append(text);
  entry.push_back('\n');
  emit(std::move(entry));
}

void logMessage(std::string_view message) {
  std::string entry = logTimePrefix();
  entry.append(message);
  if (message.empty() || message.back() != '\n') entry.push_back('\n');
  emit(std::move(entry));
}

void logToStdout() {
  std::lock_guard<std::mutex> lock(state().mu);
  state().dest = Dest::Stdout;
}

void logToStdoutAndFile(std::FILE* file) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().dest = Dest::StdoutAndFile;
  state().file = file;
}

void logToBuffer(std::string* sink) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().sink = sink;
  state().dest = sink ? Dest::Buffer : Dest::Stderr;
}

}  // namespace pelorin
