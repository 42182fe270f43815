// Every command line that the system runs against the cluster, one function
// per operation, so that the whole contact surface can be read on one page.
// Values that come from the cluster (node, pod and namespace names) are
// shell-quoted when they hold anything but plain name characters, so nothing
// the cluster returns can change what the local shell runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

/// `s` as one shell word: unchanged when it holds only [A-Za-z0-9._/:=@%+,-]
/// (and is not empty), otherwise in single quotes with ' written as '\''.
std::string shellQuote(std::string_view s);

/// `s` escaped for one element of a URL path (RFC 3986 unreserved bytes kept).
std::string urlPathSegment(std::string_view s);

// Discovery.
std::string cmdListNodes();                              // kubectl get nodes -o json, 120 s
std::string cmdNodeStatsSummary(std::string_view node);  // node proxy stats/summary, 10 s
std::string cmdListPods();                               // kubectl get pods -A -o json, 120 s

// Evidence.
std::string cmdNodeSystemLog(std::string_view node);  // 10 s
/// The Warning events of namespace `ns`, or of every namespace when `ns` is
/// empty, as JSON: "kubectl get events -n NS --field-selector type=Warning
/// -o json" (-A in place of -n NS).
std::string cmdWarningEvents(std::string_view ns);  // 120 s, like the discovery listings

// In-pod commands: "kubectl exec POD -n NS [-c CONTAINER] -- ...". Each
// takes the container that runs the pod's JVM (the one its JVM options were
// found in); an empty `container` leaves the choice to kubectl (the pod's
// default container) and writes no -c.

// Resource sampling.
std::string cmdTopNodes();  // 10 s
std::string cmdTopPods();   // 10 s
/// Five sections, each of the first four followed by a line "-": the TCP
/// socket tables (/proc/net/tcp, then /proc/net/tcp6), /proc/net/dev, the
/// cgroup block-I/O bytes, the root file system's use in percent, the
/// container cgroup's cpu.stat (cgroup v2 /sys/fs/cgroup/cpu.stat, else v1
/// /sys/fs/cgroup/cpu/cpu.stat, else /sys/fs/cgroup/cpu,cpuacct/cpu.stat;
/// empty when none can be read).
std::string cmdPodIOSample(std::string_view pod, std::string_view ns,
                           std::string_view container);  // 5 s

// Java PID probing.
std::string cmdJcmdList(std::string_view pod, std::string_view ns,
                        std::string_view container);  // 5 s
std::string cmdJpsList(std::string_view pod, std::string_view ns,
                       std::string_view container);  // 5 s

// JVM captures: "kubectl exec POD -n NS [-c CONTAINER] -- sh -c "TOOL PID 2>&1"".
/// `toolLine` is the tool with its options and the (all-digit) PID.
std::string cmdJvmTool(std::string_view pod, std::string_view ns, std::string_view container,
                       std::string_view toolLine);

/// The flags the running JVM `pid` (all digits) is in force with:
/// "jcmd PID VM.flags" as a cmdJvmTool line. 5 s.
std::string cmdJvmFlags(std::string_view pod, std::string_view ns, std::string_view container,
                        std::string_view pid);

/// The in-pod existence test, started directly (no local shell); the path
/// reaches the container's sh as a positional parameter.
std::vector<std::string> argvPathExists(std::string_view pod, std::string_view ns,
                                        std::string_view container, std::string_view path);

}  // namespace pelorin
