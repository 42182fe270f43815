#include "util/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace pelorin {

std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string out;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  bool ok = true;
  while (true) {
    // Straight into the reserved buffer while it has room; a file that grew
    // since fstat goes on through the chunk.
    size_t room = out.capacity() - out.size();
    ssize_t n;
    if (room > 0) {
      size_t at = out.size();
      out.resize(out.capacity());
      n = ::read(fd, out.data() + at, room);
      out.resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
    } else {
      n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) out.append(chunk, static_cast<size_t>(n));
    }
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

int openOwnFile(const std::string& path, int access, OnExisting existing, mode_t perm) {
  const int flags =
      access | O_CLOEXEC | O_NOFOLLOW | (existing == OnExisting::Append ? O_APPEND : 0);
  int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, perm);
  if (fd >= 0 || errno != EEXIST) return fd;
  // Not blocking on a FIFO planted under the name; the flag goes after the checks.
  fd = ::open(path.c_str(), flags | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  bool own =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
  if (!own || ::fcntl(fd, F_SETFL, flags & O_APPEND) != 0 ||
      (existing == OnExisting::Truncate && ::ftruncate(fd, 0) != 0)) {
    int err = own ? errno : EEXIST;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

std::string osError(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

/// Creates `path` and its missing parents with `perm`, from the top down
/// (no recursion, so that a path of any depth is safe). Returns "" or the
/// error text naming the directory that could not be made.
std::string makeDirAll(const std::string& path, mode_t perm) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? "" : osError("mkdir", path, ENOTDIR);
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;  // repeated or trailing separator
    std::string prefix = path.substr(0, i);
    if (::mkdir(prefix.c_str(), perm) == 0) continue;
    int err = errno;
    if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return osError("mkdir", prefix, err == EEXIST ? ENOTDIR : err);
  }
  return "";
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t dotdots = 0;  // leading ".." of a relative path that cannot be resolved
  std::string_view rest = p;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view elem = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(a + "/" + b);
}

}  // namespace pelorin
