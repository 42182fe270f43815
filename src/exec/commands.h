// Every command line that the system runs against the cluster, one function
// per operation, so that the whole contact surface can be read on one page.
// Values that come from the cluster (node, pod and namespace names) are
// shell-quoted when they hold anything but plain name characters, so nothing
// the cluster returns can change what the local shell runs. Every command
// starts with kubectlCommand (kubectlArgv for the one started directly), so
// every call of a run reaches the cluster its KubeTarget names. Each cluster
// call is a KubeCall: its kubectl command line and the equal request over the
// run's kubectl proxy; kube_call.h runs it one way or the other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exec/proxy_http.h"
#include "exec/ws_exec.h"
#include "model/kube_target.h"

namespace pelorin {

/// How the answers of a call over the proxy become what its kubectl command
/// prints (kube_answers.h).
enum class ProxyShape {
  Body,       ///< the body itself ("get --raw"; "get -o json" reads to the same items)
  CanI,       ///< "yes"/"no" from a SelfSubjectAccessReview (canIText)
  TopNodes,   ///< requests[0] the node metrics, requests[1] the node list (topNodeRows)
  TopPods,    ///< the pod metrics, with the NAMESPACE column (topPodRows)
  TopPodsIn,  ///< the pod metrics of one namespace, without it
  Exec,       ///< the in-pod command `exec` over WebSocket
};

/// One cluster call, both ways.
struct KubeCall {
  /// The kubectl command line for "sh -c"; empty when `argv` is set.
  std::string line;
  /// The kubectl argument list, for a call started directly.
  std::vector<std::string> argv;
  ProxyShape shape = ProxyShape::Body;
  /// The HTTP requests over the proxy (every shape but Exec).
  std::vector<ProxyRequest> requests;
  /// The in-pod command (Exec).
  ExecRequest exec;
  /// KubeTarget::proxySocket of the run, empty for the per-process path.
  std::string proxySocket;
};

/// `s` as one shell word: unchanged when it holds only [A-Za-z0-9._/:=@%+,-]
/// (and is not empty), otherwise in single quotes with ' written as '\''.
std::string shellQuote(std::string_view s);

/// `s` escaped for one element of a URL path (RFC 3986 unreserved bytes kept).
std::string urlPathSegment(std::string_view s);

/// "kubectl", then "--kubeconfig PATH" and "--context NAME" for the fields
/// of `kube` that are set, each value one shell word: the start of every
/// command line below.
std::string kubectlCommand(const KubeTarget& kube);

/// kubectlCommand as an argument list, for a start without a shell.
std::vector<std::string> kubectlArgv(const KubeTarget& kube);

/// "-n NS" for a namespace, "-A" (every namespace) for an empty one.
std::string namespaceScope(std::string_view ns);

// The run's target: the name of kubectl's current context (used when no
// --context is given), and one permission question, started directly, as its
// "no" ends with status 1 ("yes" or "no" on standard output). `resource` is a resource
// with its group as kubectl writes it ("pods.metrics.k8s.io"), `subresource`
// goes to --subresource when set (kubectl reads "pods/exec" as the pod named
// exec); an empty `ns` asks for every namespace.
std::string cmdCurrentContext(const KubeTarget& kube);  // 10 s
KubeCall argvAuthCanI(const KubeTarget& kube, std::string_view verb, std::string_view resource,
                      std::string_view subresource,
                      std::string_view ns);  // 10 s

// Discovery.
KubeCall cmdListNodes(const KubeTarget& kube);  // kubectl get nodes -o json, 120 s
KubeCall cmdNodeStatsSummary(const KubeTarget& kube,
                             std::string_view node);  // node proxy stats/summary, 10 s
/// The pods of namespace `ns`, or of every namespace when it is empty, as
/// JSON. 120 s.
KubeCall cmdListPods(const KubeTarget& kube, std::string_view ns);

// Evidence.
KubeCall cmdNodeSystemLog(const KubeTarget& kube, std::string_view node);  // 10 s
/// The Warning events of namespace `ns`, or of every namespace when `ns` is
/// empty, as JSON: "kubectl get events -n NS --field-selector type=Warning
/// -o json" (-A in place of -n NS).
KubeCall cmdWarningEvents(const KubeTarget& kube,
                          std::string_view ns);  // 120 s, like the discovery listings

// In-pod commands: "kubectl exec POD -n NS [-c CONTAINER] -- ...". Each
// takes the container that runs the pod's JVM (the one its JVM options were
// found in); an empty `container` leaves the choice to kubectl (the pod's
// default container) and writes no -c.

// Resource sampling.
KubeCall cmdTopNodes(const KubeTarget& kube);  // 10 s
/// Usage of the pods of namespace `ns`, or of every namespace when it is
/// empty. 10 s.
KubeCall cmdTopPods(const KubeTarget& kube, std::string_view ns);
// One JDK tool apart from a visit (the jstat fallback for a perf-data file
// that did not parse): "kubectl exec POD -n NS [-c CONTAINER] -- sh -c
// "TOOL PID 2>&1"". `toolLine` is the tool with its options and the
// (all-digit) PID.
KubeCall cmdJvmTool(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                    std::string_view container, std::string_view toolLine);

// One visit of a Java pod at one moment of the sampling timeline: every
// in-pod read of that moment in one shell, so that a pod is exec'd into at
// most once per moment. The shell prints its sections one after the other,
// each introduced by a line "MARKER NAME [ARGS]" (MARKER holds a random
// nonce, so that no text of the application can pass for a separator), the
// line break before each marker line being the shell's, not the section's.

/// What one visit asks.
struct PodVisitPlan {
  /// The separator prefix; must hold no blank, quote or backslash.
  std::string marker;
  /// The resource reads, as section "io": five parts, each of the first four
  /// followed by a line "-": the TCP socket tables (/proc/net/tcp, then
  /// /proc/net/tcp6), /proc/net/dev, the cgroup block-I/O bytes, the root
  /// file system's use in percent, the container cgroup's cpu.stat (cgroup v2
  /// /sys/fs/cgroup/cpu.stat, else v1 /sys/fs/cgroup/cpu/cpu.stat, else
  /// /sys/fs/cgroup/cpu,cpuacct/cpu.stat; empty when none can be read).
  bool io = false;
  /// Find the JVM: section "pids" lists the perf-data files of live
  /// processes (/tmp/hsperfdata_*/PID, as jps finds JVMs; "perf PATH" lines)
  /// or, when there is none, the processes named java ("proc PID" lines); a
  /// marker "pid PID" names the first one that is no JDK tool. When none is
  /// found: sections "jcmd-list" and "jps-list" (what "jcmd" and "jps -l"
  /// list) and nothing after them.
  bool findPid = false;
  /// The PID (all digits) when findPid is false and GC figures or JDK
  /// commands are asked; with any other PID the script reads nothing.
  std::string pid;
  /// GC figures: section "perf PATH" with the perf-data file in base64 (or
  /// od -An -v -tx1 text without base64); without a readable file, section
  /// "jstat" with "jstat -gcutil", "\n-\n" and "jstat -gc".
  bool gc = false;
  /// Diagnostic commands (one per line, e.g. "Thread.print -l") given to one
  /// "jcmd PID -f /dev/stdin", as section "jcmd". Without jcmd in the
  /// container: section "jstack" ("jstack -l") when a Thread.print is asked
  /// and section "jmap" ("jmap -histo") when a GC.class_histogram is.
  std::vector<std::string> jcmdCommands;
  /// The container's cgroup cpu.stat right before the GC figures and the
  /// JDK commands (section "cpu0").
  bool cpuStatBefore = false;
  /// In-pod time limits in seconds (applied with `timeout` where the image
  /// has it): the JDK command of the visit, and each listing or jstat.
  int64_t jdkLimitSec = 45;
  int64_t listLimitSec = 5;
};

/// The shell script of `plan` (POSIX sh; one section per line).
std::string podVisitScript(const PodVisitPlan& plan);

/// "kubectl exec POD -n NS [-c CONTAINER] -- sh -c SCRIPT", the script of
/// `plan` as one shell word.
KubeCall cmdPodVisit(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                     std::string_view container, const PodVisitPlan& plan);

/// `call` with its exec request naming `container` when it names none.
/// "kubectl exec" without -c reads the pod and enters its default container
/// itself; an exec request over the proxy has to name it. The kubectl line
/// stays as it is.
KubeCall withDefaultContainer(KubeCall call, std::string_view container);

/// The in-pod existence test, started directly (no local shell); the path
/// reaches the container's sh as a positional parameter.
KubeCall argvPathExists(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                        std::string_view container, std::string_view path);

}  // namespace pelorin
