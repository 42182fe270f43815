#include "app/output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/log.h"
#include "util/paths.h"

namespace pelorin {

namespace {

constexpr int kMaxRunSuffix = 1000;

}  // namespace

std::string claimRunName(const std::string& baseDir, const std::string& timeStr) {
  makeDirAll(baseDir, kPrivateDirPerm);  // a failure shows when raw/ is made
  for (int n = 1; n <= kMaxRunSuffix; ++n) {
    std::string name = n == 1 ? timeStr : fmt::format("{}_{}", timeStr, n);
    std::string dir = joinPath(baseDir, "pelorin_report_" + name);
    if (::mkdir(dir.c_str(), kPrivateDirPerm) == 0 || errno != EEXIST) return name;
  }
  return timeStr;
}

RunDirs setupDirectories(const std::string& outDir, const std::string& timeStr) {
  const std::string baseDir = outDir.empty() ? "output" : outDir;
  const std::string logDir = outDir.empty() ? "logs" : joinPath(outDir, "logs");

  if (std::string err = makeDirAll(logDir, kPrivateDirPerm); !err.empty())
    logf("⚠️ [警告] 创建日志目录失败: {}", err);

  // The report directory is claimed by creating it: of two runs stamped in
  // the same second, the one that finds it taken takes the next suffix, and
  // its log file carries the same name.
  const std::string runName = claimRunName(baseDir, timeStr);
  RunDirs dirs;
  dirs.reportDir = joinPath(baseDir, fmt::format("pelorin_report_{}", runName));
  dirs.rawDir = joinPath(dirs.reportDir, "raw");
  if (std::string err = makeDirAll(dirs.rawDir, kPrivateDirPerm); !err.empty())
    logf("⚠️ [警告] 创建报告目录失败: {}", err);

  const std::string logPath = joinPath(logDir, fmt::format("pelorin_{}.log", runName));
  int fd = openOwnFile(logPath, O_WRONLY, OnExisting::Append, kPrivateFilePerm);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
  if (!file) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    logf("⚠️ [警告] 打开日志文件失败，将仅输出到控制台: {}",
         osError("open", logPath, err));
    logToStdout();
    return dirs;
  }
  logToStdoutAndFile(file);
  return dirs;
}

}  // namespace pelorin
