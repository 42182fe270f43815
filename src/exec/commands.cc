#include "exec/commands.h"

#include "util/url.h"

namespace pelorin {

namespace {

bool plainShellByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '/' || c == ':' || c == '=' || c == '@' || c == '%' ||
         c == '+' || c == ',' || c == '-';
}

}  // namespace

std::string shellQuote(std::string_view s) {
  bool plain = !s.empty();
  for (unsigned char c : s)
    if (!plainShellByte(c)) plain = false;
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string urlPathSegment(std::string_view s) {
  std::string out = percentEncode(s, false);
  // "." and ".." would walk the path; escape them too.
  if (out == ".") return "%2E";
  if (out == "..") return "%2E%2E";
  return out;
}

std::string cmdListNodes() { return "kubectl get nodes -o json"; }

std::string cmdNodeStatsSummary(std::string_view node) {
  return "kubectl get --raw " +
         shellQuote("/api/v1/nodes/" + urlPathSegment(node) + "/proxy/stats/summary");
}

std::string cmdListPods() { return "kubectl get pods -A -o json"; }

std::string cmdNodeSystemLog(std::string_view node) {
  return "kubectl get --raw " +
         shellQuote("/api/v1/nodes/" + urlPathSegment(node) + "/proxy/logs/messages");
}

std::string cmdWarningEvents(std::string_view ns) {
  std::string scope = ns.empty() ? std::string("-A") : "-n " + shellQuote(ns);
  return "kubectl get events " + scope + " --field-selector type=Warning -o json";
}

std::string cmdTopNodes() { return "kubectl top nodes --no-headers"; }

std::string cmdTopPods() { return "kubectl top pods -A --no-headers"; }

namespace {

/// "kubectl exec POD -n NS [-c CONTAINER] --", every value one shell word.
std::string execPrefix(std::string_view pod, std::string_view ns, std::string_view container) {
  std::string line = "kubectl exec " + shellQuote(pod) + " -n " + shellQuote(ns);
  if (!container.empty()) line += " -c " + shellQuote(container);
  return line + " --";
}

}  // namespace

std::string cmdPodIOSample(std::string_view pod, std::string_view ns, std::string_view container) {
  // A JVM's sockets are dual-stack IPv6 sockets unless it prefers IPv4, so
  // the TCP section carries both tables. The cpu.stat section tries the
  // cgroup v2 file first, then the two places a v1 cpu controller is seen.
  return execPrefix(pod, ns, container) +
         " sh -c 'cat /proc/net/tcp /proc/net/tcp6 2>/dev/null; echo \"-\"; cat /proc/net/dev "
         "2>/dev/null; echo \"-\"; cat /sys/fs/cgroup/blkio/blkio.throttle.io_service_bytes "
         "2>/dev/null || cat /sys/fs/cgroup/io.stat 2>/dev/null; echo \"-\"; df / | awk \"NR==2 "
         "{print \\$5}\" | sed \"s/%//\"; echo \"-\"; cat /sys/fs/cgroup/cpu.stat 2>/dev/null || "
         "cat /sys/fs/cgroup/cpu/cpu.stat 2>/dev/null || cat /sys/fs/cgroup/cpu,cpuacct/cpu.stat "
         "2>/dev/null'";
}

std::string cmdJcmdList(std::string_view pod, std::string_view ns, std::string_view container) {
  return execPrefix(pod, ns, container) + " jcmd 2>&1";
}

std::string cmdJpsList(std::string_view pod, std::string_view ns, std::string_view container) {
  return execPrefix(pod, ns, container) + " jps -l 2>&1";
}

std::string cmdJvmTool(std::string_view pod, std::string_view ns, std::string_view container,
                       std::string_view toolLine) {
  return execPrefix(pod, ns, container) + " sh -c \"" + std::string(toolLine) + " 2>&1\"";
}

std::string cmdJvmFlags(std::string_view pod, std::string_view ns, std::string_view container,
                        std::string_view pid) {
  return cmdJvmTool(pod, ns, container, "jcmd " + std::string(pid) + " VM.flags");
}

std::vector<std::string> argvPathExists(std::string_view pod, std::string_view ns,
                                        std::string_view container, std::string_view path) {
  std::vector<std::string> argv{"kubectl", "exec", std::string(pod), "-n", std::string(ns)};
  if (!container.empty()) argv.insert(argv.end(), {"-c", std::string(container)});
  argv.insert(argv.end(), {"--", "sh", "-c", "test -e \"$1\"", "sh", std::string(path)});
  return argv;
}

}  // namespace pelorin
