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

std::string kubectlCommand(const KubeTarget& kube) {
  std::string line = "kubectl";
  if (!kube.kubeconfig.empty()) line += " --kubeconfig " + shellQuote(kube.kubeconfig);
  if (!kube.context.empty()) line += " --context " + shellQuote(kube.context);
  return line;
}

std::vector<std::string> kubectlArgv(const KubeTarget& kube) {
  std::vector<std::string> argv{"kubectl"};
  if (!kube.kubeconfig.empty()) argv.insert(argv.end(), {"--kubeconfig", kube.kubeconfig});
  if (!kube.context.empty()) argv.insert(argv.end(), {"--context", kube.context});
  return argv;
}

std::string namespaceScope(std::string_view ns) {
  return ns.empty() ? std::string("-A") : "-n " + shellQuote(ns);
}

std::string cmdCurrentContext(const KubeTarget& kube) {
  return kubectlCommand(kube) + " config current-context";
}

std::vector<std::string> argvAuthCanI(const KubeTarget& kube, std::string_view verb,
                                      std::string_view resource, std::string_view subresource,
                                      std::string_view ns) {
  std::vector<std::string> argv = kubectlArgv(kube);
  argv.insert(argv.end(), {"auth", "can-i", std::string(verb), std::string(resource)});
  if (!subresource.empty()) argv.insert(argv.end(), {"--subresource", std::string(subresource)});
  if (ns.empty()) {
    argv.push_back("-A");
  } else {
    argv.insert(argv.end(), {"-n", std::string(ns)});
  }
  return argv;
}

std::string cmdListNodes(const KubeTarget& kube) {
  return kubectlCommand(kube) + " get nodes -o json";
}

std::string cmdNodeStatsSummary(const KubeTarget& kube, std::string_view node) {
  return kubectlCommand(kube) + " get --raw " +
         shellQuote("/api/v1/nodes/" + urlPathSegment(node) + "/proxy/stats/summary");
}

std::string cmdListPods(const KubeTarget& kube, std::string_view ns) {
  return kubectlCommand(kube) + " get pods " + namespaceScope(ns) + " -o json";
}

std::string cmdNodeSystemLog(const KubeTarget& kube, std::string_view node) {
  return kubectlCommand(kube) + " get --raw " +
         shellQuote("/api/v1/nodes/" + urlPathSegment(node) + "/proxy/logs/messages");
}

std::string cmdWarningEvents(const KubeTarget& kube, std::string_view ns) {
  return kubectlCommand(kube) + " get events " + namespaceScope(ns) +
         " --field-selector type=Warning -o json";
}

std::string cmdTopNodes(const KubeTarget& kube) {
  return kubectlCommand(kube) + " top nodes --no-headers";
}

std::string cmdTopPods(const KubeTarget& kube, std::string_view ns) {
  return kubectlCommand(kube) + " top pods " + namespaceScope(ns) + " --no-headers";
}

namespace {

/// "kubectl exec POD -n NS [-c CONTAINER] --", every value one shell word.
std::string execPrefix(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                       std::string_view container) {
  std::string line = kubectlCommand(kube) + " exec " + shellQuote(pod) + " -n " + shellQuote(ns);
  if (!container.empty()) line += " -c " + shellQuote(container);
  return line + " --";
}

}  // namespace

std::string cmdPodIOSample(const KubeTarget& kube, std::string_view pod, std::string_view ns, std::string_view container) {
  // A JVM's sockets are dual-stack IPv6 sockets unless it prefers IPv4, so
  // the TCP section carries both tables. The cpu.stat section tries the
  // cgroup v2 file first, then the two places a v1 cpu controller is seen.
  return execPrefix(kube, pod, ns, container) +
         " sh -c 'cat /proc/net/tcp /proc/net/tcp6 2>/dev/null; echo \"-\"; cat /proc/net/dev "
         "2>/dev/null; echo \"-\"; cat /sys/fs/cgroup/blkio/blkio.throttle.io_service_bytes "
         "2>/dev/null || cat /sys/fs/cgroup/io.stat 2>/dev/null; echo \"-\"; df / | awk \"NR==2 "
         "{print \\$5}\" | sed \"s/%//\"; echo \"-\"; cat /sys/fs/cgroup/cpu.stat 2>/dev/null || "
         "cat /sys/fs/cgroup/cpu/cpu.stat 2>/dev/null || cat /sys/fs/cgroup/cpu,cpuacct/cpu.stat "
         "2>/dev/null'";
}

std::string cmdJcmdList(const KubeTarget& kube, std::string_view pod, std::string_view ns, std::string_view container) {
  return execPrefix(kube, pod, ns, container) + " jcmd 2>&1";
}

std::string cmdJpsList(const KubeTarget& kube, std::string_view pod, std::string_view ns, std::string_view container) {
  return execPrefix(kube, pod, ns, container) + " jps -l 2>&1";
}

std::string cmdJvmTool(const KubeTarget& kube, std::string_view pod, std::string_view ns, std::string_view container,
                       std::string_view toolLine) {
  return execPrefix(kube, pod, ns, container) + " sh -c \"" + std::string(toolLine) + " 2>&1\"";
}

std::string cmdJvmFlags(const KubeTarget& kube, std::string_view pod, std::string_view ns, std::string_view container,
                        std::string_view pid) {
  return cmdJvmTool(kube, pod, ns, container, "jcmd " + std::string(pid) + " VM.flags");
}

std::vector<std::string> argvPathExists(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                                        std::string_view container, std::string_view path) {
  std::vector<std::string> argv = kubectlArgv(kube);
  argv.insert(argv.end(), {"exec", std::string(pod), "-n", std::string(ns)});
  if (!container.empty()) argv.insert(argv.end(), {"-c", std::string(container)});
  argv.insert(argv.end(), {"--", "sh", "-c", "test -e \"$1\"", "sh", std::string(path)});
  return argv;
}

}  // namespace pelorin
