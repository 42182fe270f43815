// Every command line that the system runs against the cluster, one function
// per operation, so that the whole contact surface can be read on one page.
// Values that come from the cluster (node, pod and namespace names) are
// shell-quoted when they hold anything but plain name characters, so nothing
// the cluster returns can change what the local shell runs. Every command
// starts with kubectlCommand (kubectlArgv for the one started directly), so
// every call of a run reaches the cluster its KubeTarget names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/kube_target.h"

namespace pelorin {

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
std::vector<std::string> argvAuthCanI(const KubeTarget& kube, std::string_view verb,
                                      std::string_view resource, std::string_view subresource,
                                      std::string_view ns);  // 10 s

// Discovery.
std::string cmdListNodes(const KubeTarget& kube);  // kubectl get nodes -o json, 120 s
std::string cmdNodeStatsSummary(const KubeTarget& kube,
                                std::string_view node);  // node proxy stats/summary, 10 s
/// The pods of namespace `ns`, or of every namespace when it is empty, as
/// JSON. 120 s.
std::string cmdListPods(const KubeTarget& kube, std::string_view ns);

// Evidence.
std::string cmdNodeSystemLog(const KubeTarget& kube, std::string_view node);  // 10 s
/// The Warning events of namespace `ns`, or of every namespace when `ns` is
/// empty, as JSON: "kubectl get events -n NS --field-selector type=Warning
/// -o json" (-A in place of -n NS).
std::string cmdWarningEvents(const KubeTarget& kube,
                             std::string_view ns);  // 120 s, like the discovery listings

// In-pod commands: "kubectl exec POD -n NS [-c CONTAINER] -- ...". Each
// takes the container that runs the pod's JVM (the one its JVM options were
// found in); an empty `container` leaves the choice to kubectl (the pod's
// default container) and writes no -c.

// Resource sampling.
std::string cmdTopNodes(const KubeTarget& kube);  // 10 s
/// Usage of the pods of namespace `ns`, or of every namespace when it is
/// empty. 10 s.
std::string cmdTopPods(const KubeTarget& kube, std::string_view ns);
/// Five sections, each of the first four followed by a line "-": the TCP
/// socket tables (/proc/net/tcp, then /proc/net/tcp6), /proc/net/dev, the
/// cgroup block-I/O bytes, the root file system's use in percent, the
/// container cgroup's cpu.stat (cgroup v2 /sys/fs/cgroup/cpu.stat, else v1
/// /sys/fs/cgroup/cpu/cpu.stat, else /sys/fs/cgroup/cpu,cpuacct/cpu.stat;
/// empty when none can be read).
std::string cmdPodIOSample(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                           std::string_view container);  // 5 s

// Java PID probing.
std::string cmdJcmdList(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                        std::string_view container);  // 5 s
std::string cmdJpsList(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                       std::string_view container);  // 5 s

// JVM captures: "kubectl exec POD -n NS [-c CONTAINER] -- sh -c "TOOL PID 2>&1"".
/// `toolLine` is the tool with its options and the (all-digit) PID.
std::string cmdJvmTool(const KubeTarget& kube, std::string_view pod, std::string_view ns, std::string_view container,
                       std::string_view toolLine);

/// The flags the running JVM `pid` (all digits) is in force with:
/// "jcmd PID VM.flags" as a cmdJvmTool line. 5 s.
std::string cmdJvmFlags(const KubeTarget& kube, std::string_view pod, std::string_view ns, std::string_view container,
                        std::string_view pid);

/// The in-pod existence test, started directly (no local shell); the path
/// reaches the container's sh as a positional parameter.
std::vector<std::string> argvPathExists(const KubeTarget& kube, std::string_view pod, std::string_view ns,
                                        std::string_view container, std::string_view path);

}  // namespace pelorin
