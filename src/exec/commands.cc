/*
 * Builds the kubectl calls the tool runs, each a KubeCall that carries a shell line or argv
 * together with a proxy form: GET or POST requests on API paths, with a ProxyShape that says how
 * to read them, or a command to exec in a pod. Values that go into a shell line pass through
 * shellQuote, and values that go into an API path pass through urlPathSegment. The pod visit is
 * one sh script built from a PodVisitPlan. It starts with a prologue that defines the section
 * marker s, the time limit t and the cpu.stat read cs. Optional I/O, PID, GC and JDK sections
 * follow, and the script ends with "s end".
 */
#include "exec/commands.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "util/text.h"
#include "util/url.h"

namespace pelorin {

namespace {

// Bytes that a POSIX shell word can hold unquoted; any other byte makes shellQuote quote the whole
// value.
bool plainShellByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '/' || c == ':' || c == '=' || c == '@' || c == '%' || c == '+' ||
         c == ',' || c == '-';
}

}  // namespace

std::string shellQuote(std::string_view s) {
  // An empty value is never plain, so it comes out as '' and still stays one argument.
  bool plain = !s.empty();
  for (unsigned char c : s)
    if (!plainShellByte(c)) plain = false;
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    // Inside single quotes only the quote itself is special, so it closes the quote, adds an
    // escaped quote and reopens: it's becomes 'it'\''s'.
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
  // Each flag appears only when its value is set; an empty KubeTarget gives the bare word kubectl.
  if (!kube.kubeconfig.empty()) line += " --kubeconfig " + shellQuote(kube.kubeconfig);
  if (!kube.context.empty()) line += " --context " + shellQuote(kube.context);
  return line;
}

std::vector<std::string> kubectlArgv(const KubeTarget& kube) {
  std::vector<std::string> argv{"kubectl"};
  // The argv twin of kubectlCommand: each value is its own element, so nothing is quoted.
  if (!kube.kubeconfig.empty()) argv.insert(argv.end(), {"--kubeconfig", kube.kubeconfig});
  if (!kube.context.empty()) argv.insert(argv.end(), {"--context", kube.context});
  return argv;
}

std::string namespaceScope(std::string_view ns) {
  // An empty namespace means every namespace, matching scopedPath, which then leaves out the
  // namespaces segment.
  return ns.empty() ? std::string("-A") : "-n " + shellQuote(ns);
}

namespace {

/// A call whose proxy form is the GET requests `targets`, shaped as `shape`.
KubeCall httpCall(const KubeTarget& kube, std::string line, std::vector<std::string> targets,
                  ProxyShape shape = ProxyShape::Body) {
  KubeCall call;
  call.line = std::move(line);
  call.shape = shape;
  // Each target becomes a GET with an empty body, in the given order; cmdTopNodes passes two.
  for (std::string& t : targets) call.requests.push_back({"GET", std::move(t), ""});
  call.proxySocket = kube.proxySocket;
  return call;
}

/// "/api/v1" or "/api/v1/namespaces/NS" (`prefix` in place of /api/v1).
std::string scopedPath(std::string_view prefix, std::string_view ns) {
  if (ns.empty()) return std::string(prefix);
  // Example: ("/api/v1", "kube-system") gives "/api/v1/namespaces/kube-system"; a namespace
  // holding "/" is escaped and cannot add path segments.
  return std::string(prefix) + "/namespaces/" + urlPathSegment(ns);
}

std::string nodeProxyPath(std::string_view node, std::string_view rest) {
  // Only the node name is escaped; `rest` is appended as is and is fixed text at every call here.
  return "/api/v1/nodes/" + urlPathSegment(node) + "/proxy/" + std::string(rest);
}

constexpr std::string_view kMetricsApi = "/apis/metrics.k8s.io/v1beta1";

/// The SelfSubjectAccessReview body of one permission question; `resource`
/// "pods.metrics.k8s.io" is resource "pods" of group "metrics.k8s.io".
std::string accessReviewBody(std::string_view verb, std::string_view resource,
                             std::string_view subresource, std::string_view ns) {
  // Example: "pods.metrics.k8s.io" has its dot at 4, so group is "metrics.k8s.io" and resource
  // "pods"; "nodes" has no dot, so group is "" and substr(0, npos) keeps the whole name.
  const size_t dot = resource.find('.');
  const std::string_view group = dot == std::string_view::npos ? "" : resource.substr(dot + 1);
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  // Strings are written with an explicit length, so the string_views need no terminating NUL.
  auto field = [&w](const char* key, std::string_view value) {
    w.Key(key);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  w.StartObject();
  field("kind", "SelfSubjectAccessReview");
  field("apiVersion", "authorization.k8s.io/v1");
  w.Key("spec");
  w.StartObject();
  w.Key("resourceAttributes");
  w.StartObject();
  // An empty namespace is written as "", the counterpart of the -A that the argv form gets.
  field("namespace", ns);
  field("verb", verb);
  field("group", group);
  field("resource", resource.substr(0, dot));
  field("subresource", subresource);
  w.EndObject();
  w.EndObject();
  w.EndObject();
  return buf.GetString();
}

/// A call whose proxy form is `command` run in the pod.
KubeCall execCall(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                  std::string_view container, std::vector<std::string> command) {
  KubeCall call;
  call.shape = ProxyShape::Exec;
  call.exec = {std::string(ns), std::string(pod), std::string(container), std::move(command)};
  call.proxySocket = kube.proxySocket;
  return call;
}

}  // namespace

std::string cmdCurrentContext(const KubeTarget& kube) {
  return kubectlCommand(kube) + " config current-context";
}

KubeCall argvAuthCanI(const KubeTarget& kube, std::string_view verb, std::string_view resource,
                      std::string_view subresource, std::string_view ns) {
  // The can-i call carries both forms: the argv of kubectl auth can-i and a POST of a
  // SelfSubjectAccessReview. Its line stays empty.
  KubeCall call = httpCall(kube, "", {}, ProxyShape::CanI);
  call.requests.push_back({"POST", "/apis/authorization.k8s.io/v1/selfsubjectaccessreviews",
                           accessReviewBody(verb, resource, subresource, ns)});
  // Binds to call.argv after the assignment, so the inserts below extend the call's own argv.
  std::vector<std::string>& argv = call.argv = kubectlArgv(kube);
  argv.insert(argv.end(), {"auth", "can-i", std::string(verb), std::string(resource)});
  if (!subresource.empty()) argv.insert(argv.end(), {"--subresource", std::string(subresource)});
  if (ns.empty()) {
    argv.push_back("-A");
  } else {
    argv.insert(argv.end(), {"-n", std::string(ns)});
  }
  return call;
}

KubeCall cmdListNodes(const KubeTarget& kube) {
  return httpCall(kube, kubectlCommand(kube) + " get nodes -o json", {"/api/v1/nodes"});
}

KubeCall cmdNodeStatsSummary(const KubeTarget& kube, std::string_view node) {
  const std::string path = nodeProxyPath(node, "stats/summary");
  return httpCall(kube, kubectlCommand(kube) + " get --raw " + shellQuote(path), {path});
}

KubeCall cmdListPods(const KubeTarget& kube, std::string_view ns) {
  return httpCall(kube, kubectlCommand(kube) + " get pods " + namespaceScope(ns) + " -o json",
                  {scopedPath("/api/v1", ns) + "/pods"});
}

KubeCall cmdNodeSystemLog(const KubeTarget& kube, std::string_view node) {
  const std::string path = nodeProxyPath(node, "logs/messages");
  return httpCall(kube, kubectlCommand(kube) + " get --raw " + shellQuote(path), {path});
}

KubeCall cmdWarningEvents(const KubeTarget& kube, std::string_view ns) {
  // The path's selector is type=Warning with "=" written as %3D, the same filter as the line's
  // --field-selector.
  return httpCall(kube,
                  kubectlCommand(kube) + " get events " + namespaceScope(ns) +
                      " --field-selector type=Warning -o json",
                  {scopedPath("/api/v1", ns) + "/events?fieldSelector=type%3DWarning"});
}

KubeCall cmdTopNodes(const KubeTarget& kube) {
  // The proxy form needs two reads, the node metrics and the node list, and both go to the
  // TopNodes shape.
  return httpCall(kube, kubectlCommand(kube) + " top nodes --no-headers",
                  {std::string(kMetricsApi) + "/nodes", "/api/v1/nodes"}, ProxyShape::TopNodes);
}

KubeCall cmdTopPods(const KubeTarget& kube, std::string_view ns) {
  return httpCall(kube, kubectlCommand(kube) + " top pods " + namespaceScope(ns) + " --no-headers",
                  {scopedPath(kMetricsApi, ns) + "/pods"},
                  ns.empty() ? ProxyShape::TopPods : ProxyShape::TopPodsIn);
}

namespace {

/// "kubectl exec POD -n NS [-c CONTAINER] --", every value one shell word.
std::string execPrefix(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                       std::string_view container) {
  std::string line = kubectlCommand(kube) + " exec " + shellQuote(pod) + " -n " + shellQuote(ns);
  if (!container.empty()) line += " -c " + shellQuote(container);
  return line + " --";
}

// The container cgroup's cpu.stat: the cgroup v2 file first, then the two
// places a v1 cpu controller is seen.
constexpr std::string_view kCpuStatReads =
    "cat /sys/fs/cgroup/cpu.stat 2>/dev/null || cat /sys/fs/cgroup/cpu/cpu.stat 2>/dev/null || "
    "cat /sys/fs/cgroup/cpu,cpuacct/cpu.stat 2>/dev/null";

// A JVM's sockets are dual-stack IPv6 sockets unless it prefers IPv4, so the
// TCP section carries both tables.
std::string ioSampleScript() {
  // The sections are split by lines of "-": TCP tables, network devices, block I/O (v1 blkio, else
  // v2 io.stat), the root file system's use with "%" stripped, then cpu.stat. $5 is escaped
  // because the awk program sits in double quotes, where the shell would expand it.
  return "cat /proc/net/tcp /proc/net/tcp6 2>/dev/null; echo \"-\"; cat /proc/net/dev "
         "2>/dev/null; echo \"-\"; cat /sys/fs/cgroup/blkio/blkio.throttle.io_service_bytes "
         "2>/dev/null || cat /sys/fs/cgroup/io.stat 2>/dev/null; echo \"-\"; df / | awk \"NR==2 "
         "{print \\$5}\" | sed \"s/%//\"; echo \"-\"; " +
         std::string(kCpuStatReads);
}

}  // namespace

KubeCall cmdJvmTool(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                    std::string_view container, std::string_view toolLine) {
  // Both forms append 2>&1, so the tool's errors come back in the same output as its result.
  KubeCall call = execCall(kube, pod, ns, container, {"sh", "-c", std::string(toolLine) + " 2>&1"});
  call.line =
      execPrefix(kube, pod, ns, container) + " sh -c \"" + std::string(toolLine) + " 2>&1\"";
  return call;
}

namespace {

/// The first lines of every visit: the marker, the section function `s`, the
/// time limit `t` (timeout's KILL where the image's timeout takes the
/// coreutils form, else none) and the cpu.stat read `cs`.
std::string visitPrologue(const PodVisitPlan& plan) {
  // s prints an empty line and then "$M name", so "s pids" marks where that section's output
  // starts. When the probe "timeout 9 true" fails, t drops its first argument, the seconds, and
  // runs the command without a limit.
  return "M=" + plan.marker +
         "\n"
         "s() { printf '\\n%s %s\\n' \"$M\" \"$*\"; }\n"
         "if timeout 9 true 2>/dev/null; then t() { timeout -s KILL \"$@\"; }; "
         "else t() { shift; \"$@\"; }; fi\n"
         "cs() { " +
         std::string(kCpuStatReads) + "; }\n";
}

/// Sets P (and F, the JVM's perf-data file) by listing the perf-data files of
/// live processes that are no JDK tool, else the processes named java.
std::string findPidScript(int64_t listLimitSec) {
  const std::string limit = std::to_string(listLimitSec);
  // P is taken from the numeric hsperfdata file names of live processes that are not JDK tools.
  // Every match is echoed as a "perf" line, but only the first is kept. If there is none,
  // processes whose comm is java are tried, as "proc" lines. With no PID at all, only jcmd and jps
  // listings are written, and the script ends there.
  return "P=; F=\n"
         "s pids; for f in /tmp/hsperfdata_*/*; do p=${f##*/}; case $p in ''|*[!0-9]*) continue;; "
         "esac; [ -d /proc/$p ] || continue; case \"$(cat /proc/$p/cmdline 2>/dev/null)\" in "
         "*sun.tools.*) continue;; esac; echo \"perf $f\"; [ -n \"$P\" ] || { P=$p; F=$f; }; "
         "done; if [ -z \"$P\" ]; then for d in /proc/[0-9]*; do c=; { read -r c < $d/comm; } "
         "2>/dev/null; [ \"$c\" = java ] || continue; case \"$(cat $d/cmdline 2>/dev/null)\" in "
         "*sun.tools.*) continue;; esac; echo \"proc ${d#/proc/}\"; [ -n \"$P\" ] || "
         "P=${d#/proc/}; done; fi\n"
         "if [ -z \"$P\" ]; then s jcmd-list; t " +
         limit + " jcmd 2>&1; s jps-list; t " + limit +
         " jps -l 2>&1; s end; exit 0; fi\n"
         "s pid $P\n";
}

// The PID is spliced in raw; podVisitScript calls this only after it has checked that the PID is
// all digits.
std::string knownPidScript(const std::string& pid) { return "P=" + pid + "; F=\n"; }

/// The perf-data file of P as this shell sees it, else as P's own mount
/// namespace does (a JVM of another container of the pod); then the file in
/// base64 (od without base64), else jstat, unless the JVM's command line
/// turned its perf data off, where jstat has nothing to read either.
std::string gcScript(int64_t listLimitSec) {
  const std::string limit = std::to_string(listLimitSec);
  // F found by findPidScript is kept; otherwise both paths are searched. A "-" line separates the
  // jstat -gcutil output from the -gc output.
  return "[ -n \"$F\" ] || for f in /tmp/hsperfdata_*/$P /proc/$P/root/tmp/hsperfdata_*/$P; do "
         "[ -f \"$f\" ] && { F=$f; break; }; done\n"
         "if [ -n \"$F\" ] && [ -r \"$F\" ]; then s perf $F; base64 \"$F\" 2>/dev/null || od "
         "-An -v -tx1 \"$F\"; else case \"$(cat /proc/$P/cmdline 2>/dev/null)\" in "
         "*-XX:-UsePerfData*|*-XX:+PerfDisableSharedMem*) s noperf;; *) s jstat; t " +
         limit + " jstat -gcutil $P 2>&1; printf '\\n-\\n'; t " + limit +
         " jstat -gc $P 2>&1;; esac; fi\n";
}

bool asks(const PodVisitPlan& plan, std::string_view command) {
  // A prefix match, so "Thread.print -l" also counts as asking for Thread.print.
  for (const std::string& c : plan.jcmdCommands)
    if (startsWith(c, command)) return true;
  return false;
}

std::string jdkScript(const PodVisitPlan& plan) {
  const std::string limit = std::to_string(plan.jdkLimitSec);
  std::string commands;
  // Each command is followed by a literal \n in the printf format, so jcmd reads one command per
  // line from /dev/stdin.
  for (const std::string& c : plan.jcmdCommands) commands += c + "\\n";
  std::string withoutJcmd;
  // Without jcmd, only thread dumps and class histograms have a fallback (jstack, jmap); any other
  // jcmd command is not run.
  if (asks(plan, "Thread.print")) withoutJcmd += "s jstack; t " + limit + " jstack -l $P 2>&1; ";
  if (asks(plan, "GC.class_histogram"))
    withoutJcmd += "s jmap; t " + limit + " jmap -histo $P 2>&1; ";
  // The ":" keeps the else branch non-empty when neither fallback applies, since sh rejects an
  // empty else.
  return "if command -v jcmd >/dev/null 2>&1; then s jcmd; printf '" + commands + "' | t " + limit +
         " jcmd $P -f /dev/stdin 2>&1; else " + withoutJcmd + ":; fi\n";
}

}  // namespace

std::string podVisitScript(const PodVisitPlan& plan) {
  std::string script = visitPrologue(plan);
  // Either tool section needs a PID; the I/O section does not.
  const bool tools = plan.gc || !plan.jcmdCommands.empty();
  // The PID is put into the script: digits only, or nothing is read.
  const bool digits =
      !plan.pid.empty() && plan.pid.find_first_not_of("0123456789") == std::string::npos;
  // Tools without a PID search and without an all-digit PID give only the prologue and "s end".
  // Example: pid "12a" runs nothing at all.
  if (tools && !plan.findPid && !digits) return script + "s end\n";
  // I/O comes before the PID search because findPidScript can exit early, and the I/O sample is
  // still written then.
  if (plan.io) script += "s io; " + ioSampleScript() + "\n";
  if (plan.findPid) {
    script += findPidScript(plan.listLimitSec);
  } else if (tools) {
    script += knownPidScript(plan.pid);
  }
  // The cpu0 read runs only when a tool section follows, and before any of them runs.
  if (tools && plan.cpuStatBefore) script += "s cpu0; cs\n";
  if (plan.gc) script += gcScript(plan.listLimitSec);
  if (!plan.jcmdCommands.empty()) script += jdkScript(plan);
  return script + "s end\n";
}

KubeCall cmdPodVisit(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                     std::string_view container, const PodVisitPlan& plan) {
  std::string script = podVisitScript(plan);
  KubeCall call = execCall(kube, pod, ns, container, {"sh", "-c", script});
  // The line form quotes the whole script as one shell word; the exec form passes it as one argv
  // element.
  call.line = execPrefix(kube, pod, ns, container) + " sh -c " + shellQuote(script);
  return call;
}

KubeCall withDefaultContainer(KubeCall call, std::string_view container) {
  // Only an exec call with no container gets the default; HTTP calls and explicit containers pass
  // through unchanged.
  if (call.shape == ProxyShape::Exec && call.exec.container.empty())
    call.exec.container = std::string(container);
  return call;
}

KubeCall argvPathExists(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                        std::string_view container, std::string_view path) {
  // The path is passed as $1, with "sh" as $0, instead of being spliced into the script, so it
  // needs no quoting in either form; test's exit status is the answer.
  std::vector<std::string> command{"sh", "-c", "test -e \"$1\"", "sh", std::string(path)};
  KubeCall call = execCall(kube, pod, ns, container, command);
  call.argv = kubectlArgv(kube);
  call.argv.insert(call.argv.end(), {"exec", std::string(pod), "-n", std::string(ns)});
  if (!container.empty()) call.argv.insert(call.argv.end(), {"-c", std::string(container)});
  call.argv.push_back("--");
  call.argv.insert(call.argv.end(), command.begin(), command.end());
  return call;
}

}  // namespace pelorin
