// Stand-in Kubernetes API server for the proxy benchmark (proxy_bench.sh):
// the synthetic cluster of the scale benchmark (k8s_listing_gen.h; the
// in-pod answers of scale_kubectl.c), served over plain HTTP on 127.0.0.1 to
// the real kubectl, directly or through `kubectl proxy`. Every answer is
// ready at once: the large listings are built before it says READY, the
// rest is a few string formats per request. One thread per connection, so
// twenty execs at once never queue behind each other.
//
//   apiserver_bench --fixtures DIR [--port N] [--nodes N] [--pods N]
//                   [--namespaces N] [--java-every N] [--delay-ms N]
//                   [--captures DIR] [--stats FILE]
//
// Prints "READY <port>" on standard output once it listens (port 0: any
// free port). On SIGTERM or SIGINT it writes one line per kind of request
// (how many, and for exec calls the most at once) to --stats (standard
// error without it) and ends.
//
// What the real kubectl 1.32 asks for Pelorin's command lines, and the
// answers:
//   GET /version, /api, /apis, /api/v1, /apis/metrics.k8s.io/v1beta1
//       discovery in the plain (not aggregated) form; kubectl falls back to
//       it when the answer is not an APIGroupDiscoveryList
//   GET /api/v1/nodes, /api/v1/pods, /api/v1/namespaces/NS/pods
//       the lists (limit= is ignored: everything in one page)
//   GET /api/v1/namespaces/NS/pods/POD      one pod (kubectl exec reads it)
//   GET /api/v1/nodes/N/proxy/stats/summary, .../proxy/logs/messages
//   GET /api/v1/events, /api/v1/namespaces/NS/events   (fieldSelector
//       type=Warning or none)
//   GET /apis/metrics.k8s.io/v1beta1/nodes, .../pods, .../namespaces/NS/pods
//   POST /apis/authorization.k8s.io/v1/selfsubjectaccessreviews: allowed
//   GET .../pods/POD/exec?command=...  WebSocket (v5.channel.k8s.io, else
//       v4.channel.k8s.io): a pod visit answered as scale_kubectl.c does,
//       `test -e` with status 0; the output on channel 1, the status on 3.
// Pods are named "svc-P-7d9f6c-PPPPP" (Java, P a multiple of --java-every)
// or "web-P-..." in namespace "team-(P mod namespaces)", on node
// "node-(P mod nodes)".
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "k8s_listing_gen.h"

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace pelorin::bench;

namespace {

// ---- settings and precomputed answers ----

struct Settings {
  // Port 0 asks the kernel for any free port; main replaces it with the bound port before the
  // accept thread starts, so the /api answer names the real port.
  int port = 0;
  // nodes, pods, namespaces and javaEvery are divisors in the name, event and metric formulas,
  // which is why parseArgs rejects values below 1.
  int nodes = 500;
  int pods = 10000;
  int namespaces = 40;
  int javaEvery = 50;
  // Milliseconds to sleep before each exec answer is sent, after it has been counted; 0 or less
  // sends at once.
  int delayMs = 0;
  fs::path fixtures;
  fs::path captures;  // empty: the fixtures' own captures
  std::string statsFile;
};

// Written only by parseArgs and main before the accept thread starts, then read without locks by
// every connection thread.
Settings g;

/// Every file below the fixture (and capture) directories, by path relative
/// to it ("hot/jstack_1.txt"; captures as "captures/jstack.txt").
std::map<std::string, std::string> g_files;

// Bodies built once by precompute() and served by pointer through sharedJson(), so the
// all-namespace listings cost no formatting per request.
struct Precomputed {
  std::string nodeList, podList, events, nodeMetrics, podMetrics;
};
Precomputed g_pre;

// Reads the whole file as bytes, with no newline translation.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keys are the prefix plus the path relative to root. An empty root, as with no --captures, adds
// nothing; a directory that does not exist makes the iterator throw filesystem_error, which
// nothing here catches.
void loadTree(const fs::path& root, const std::string& prefix) {
  if (root.empty()) return;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      g_files[prefix + fs::relative(e.path(), root).string()] = readFile(e.path());
}

// A missing key gives a reference to one static empty string, so a visit with a missing fixture
// writes an empty section instead of failing. g_files is only filled before the listener starts,
// so threads read it without a lock.
const std::string& fileText(const std::string& rel) {
  static const std::string none;
  auto it = g_files.find(rel);
  return it == g_files.end() ? none : it->second;
}

// Pod 0 always counts as Java, then every javaEvery-th pod: with 50, pods 0, 50, 100 and so on.
bool isJava(int p) { return p % g.javaEvery == 0; }

// The number appears twice, the second time padded to five digits: pod 7 is "web-7-7d9f6c-00007",
// and with --java-every 50 pod 50 is "svc-50-7d9f6c-00050".
std::string podName(int p) {
  return fmt::format("{}-{}-7d9f6c-{:05d}", isJava(p) ? "svc" : "web", p, p);
}

// Pods are spread round-robin over namespaces: with 40 namespaces, pod 47 lands in team-7.
std::string nsName(int p) { return fmt::format("team-{}", p % g.namespaces); }

/// The number of a pod named as podName() does in namespace `ns`, or -1.
int podNumber(std::string_view ns, std::string_view name) {
  // Both prefixes are four characters, so the number starts at index 4; atoi stops at the dash
  // that follows it.
  if (name.size() < 5) return -1;
  int p = std::atoi(std::string(name.substr(4)).c_str());
  // Rebuilding the name and namespace from the number rejects anything that only starts like one
  // of these pods, such as a wrong prefix, wrong padding or wrong namespace: "web-7-7d9f6c-00007"
  // asked for in team-8 gives -1.
  if (p < 0 || p >= g.pods || podName(p) != name || nsName(p) != ns) return -1;
  return p;
}

/// The number of "node-NNN", or -1.
int nodeNumber(std::string_view name) {
  // rfind at position 0 only tests whether the name starts with "node-".
  if (name.rfind("node-", 0) != 0) return -1;
  int n = std::atoi(std::string(name.substr(5)).c_str());
  // The three-digit padding must match exactly: "node-007" is 7, "node-7" is -1, and any number at
  // or beyond --nodes is -1.
  return n >= 0 && n < g.nodes && fmt::format("node-{:03d}", n) == name ? n : -1;
}

std::string osLog(int n) { return genNodeLog(n, g.namespaces); }

// Wraps comma-joined item objects in a v1 list of the given kind with a fixed resourceVersion,
// followed by a newline.
std::string listOf(const char* kind, const std::string& items) {
  return fmt::format(
             R"({{"kind":"{}","apiVersion":"v1","metadata":{{"resourceVersion":"1"}},"items":[{}]}})",
             kind, items) +
         "\n";
}

/// Pods of one namespace (empty: all), as a PodList.
std::string podListOf(std::string_view ns) {
  std::string items;
  // Scans every pod number and keeps those whose nsName matches, so a one-namespace listing costs
  // a full pass and is formatted anew on each request.
  for (int p = 0; p < g.pods; ++p) {
    if (!ns.empty() && nsName(p) != ns) continue;
    // The comma goes before every item but the first, which keeps the array valid when the
    // namespace has no pods.
    if (!items.empty()) items += ",";
    items += genPod(p, g.nodes, g.namespaces, isJava(p));
  }
  return listOf("PodList", items);
}

/// Warning events of one namespace (empty: all): a back-off for every pod
/// that restarted (every seventh, as the container statuses say).
std::string eventsOf(std::string_view ns) {
  std::string items;
  // Steps by seven from pod 0, giving one event per restarted pod; a namespace filter then keeps
  // only the pods that live in it.
  for (int p = 0; p < g.pods; p += 7) {
    if (!ns.empty() && nsName(p) != ns) continue;
    if (!items.empty()) items += ",";
    // Example: pod 14 with 500 nodes gives an event name ending in "18" followed by 14 as six hex
    // digits (00000e), count 3 + 14 mod 5 = 7, and host node-014.
    items += fmt::format(
        R"({{"apiVersion":"v1","kind":"Event","metadata":{{"name":"{0}.18{1:06x}","namespace":"{2}"}},"involvedObject":{{"kind":"Pod","name":"{0}","namespace":"{2}","fieldPath":"spec.containers{{app}}"}},"type":"Warning","reason":"BackOff","message":"Back-off restarting failed container app in pod {0}_{2}","count":{3},"firstTimestamp":"2026-12-16T07:59:00Z","lastTimestamp":"2026-12-16T08:00:00Z","source":{{"component":"kubelet","host":"node-{4:03d}"}}}})",
        podName(p), p, nsName(p), 3 + p % 5, p % g.nodes);
  }
  return listOf("EventList", items);
}

constexpr const char* kNow = "2026-12-16T09:00:00Z";

// One entry per node, with CPU 800 + n mod 700 millicores and memory 7000 + n MiB: node 701
// reports 801m and 7701Mi.
std::string nodeMetrics() {
  std::string items;
  for (int n = 0; n < g.nodes; ++n) {
    if (n) items += ",";
    items += fmt::format(
        R"({{"metadata":{{"name":"node-{:03d}","creationTimestamp":"{}"}},"timestamp":"{}","window":"10s","usage":{{"cpu":"{}m","memory":"{}Mi"}}}})",
        n, kNow, kNow, 800 + n % 700, 7000 + n);
  }
  return fmt::format(
             R"({{"kind":"NodeMetricsList","apiVersion":"metrics.k8s.io/v1beta1","metadata":{{}},"items":[{}]}})",
             items) +
         "\n";
}

// Each pod gets an app container using 5 + p mod 900 millicores and 100 + p mod 1500 MiB, plus two
// sidecars with fixed small usage: pod 1000 shows 105m and 1100Mi.
std::string podMetricsOf(std::string_view ns) {
  std::string items;
  for (int p = 0; p < g.pods; ++p) {
    if (!ns.empty() && nsName(p) != ns) continue;
    if (!items.empty()) items += ",";
    items += fmt::format(
        R"({{"metadata":{{"name":"{}","namespace":"{}","creationTimestamp":"{}"}},"timestamp":"{}","window":"10s","containers":[{{"name":"app","usage":{{"cpu":"{}m","memory":"{}Mi"}}}},{{"name":"sidecar-1","usage":{{"cpu":"1m","memory":"20Mi"}}}},{{"name":"sidecar-2","usage":{{"cpu":"1m","memory":"20Mi"}}}}]}})",
        podName(p), nsName(p), kNow, kNow, 5 + p % 900, 100 + p % 1500);
  }
  return fmt::format(
             R"({{"kind":"PodMetricsList","apiVersion":"metrics.k8s.io/v1beta1","metadata":{{}},"items":[{}]}})",
             items) +
         "\n";
}

// Must run after parseArgs and loadTree and before READY, because the handlers read g_pre without
// locks.
void precompute() {
  // rfind replaces the last occurrence of the 13-character "kind":"List" text; when it is absent,
  // the listing is served as generated.
  g_pre.nodeList = genNodeList(g.nodes);
  // The generator writes a client-side "List"; the server's answer is a NodeList.
  if (size_t at = g_pre.nodeList.rfind("\"kind\":\"List\""); at != std::string::npos)
    g_pre.nodeList.replace(at, 13, "\"kind\":\"NodeList\"");
  // An empty namespace means all pods, and the same holds for the events and pod metrics below.
  g_pre.podList = podListOf("");
  g_pre.events = eventsOf("");
  g_pre.nodeMetrics = nodeMetrics();
  g_pre.podMetrics = podMetricsOf("");
}

// ---- counters ----

enum Kind {
  // Each kind indexes both g_count and kKindNames, so the enum order and the names array must stay
  // in step; K_COUNT is the size of both.
  K_DISCOVERY,
  K_LIST,
  K_GET_POD,
  K_SUMMARY,
  K_NODE_LOG,
  K_EVENTS,
  K_METRICS,
  K_REVIEW,
  K_EXEC_PROBE,
  K_EXEC_CAPTURE,
  K_EXEC_IO,
  K_EXEC_PATH,
  K_EXEC_OTHER,
  K_UNKNOWN,
  K_COUNT
};
// writeStats prints these in enum order, one tab-separated line each.
const char* const kKindNames[K_COUNT] = {"discovery",
                                         "listings",
                                         "get pod",
                                         "node summaries",
                                         "node logs",
                                         "events",
                                         "metrics",
                                         "access reviews",
                                         "exec first visits",
                                         "exec JVM captures",
                                         "exec in-pod samples",
                                         "exec path checks",
                                         "exec other",
                                         "not found"};

// As globals these atomics start at zero, and every connection thread adds to them without a lock.
std::atomic<long> g_count[K_COUNT];
// g_execNow is the number of exec sessions in progress, g_execPeak the highest value it has
// reached, and g_connections counts connections that entered session.
std::atomic<long> g_execNow{0}, g_execPeak{0}, g_connections{0};

void countRequest(Kind k) { g_count[k].fetch_add(1); }

// Scoped counter of running exec sessions: construction raises g_execNow and records a new peak,
// and destruction lowers g_execNow again.
struct ExecGauge {
  ExecGauge() {
    long now = g_execNow.fetch_add(1) + 1;
    long peak = g_execPeak.load();
    // compare_exchange_weak reloads peak on failure, so the loop stops once the stored peak is at
    // least now, whether this thread or another wrote it; a spurious failure just retries.
    while (now > peak && !g_execPeak.compare_exchange_weak(peak, now)) {
    }
  }
  ~ExecGauge() { g_execNow.fetch_sub(1); }
};

// Called from main after the stop signal while connection threads may still be counting, so the
// figures are a snapshot.
void writeStats() {
  std::string out;
  for (int k = 0; k < K_COUNT; ++k)
    out += fmt::format("{}\t{}\n", kKindNames[k], g_count[k].load());
  out += fmt::format("exec at once (most)\t{}\n", g_execPeak.load());
  out += fmt::format("connections\t{}\n", g_connections.load());
  if (g.statsFile.empty()) {
    std::fputs(out.c_str(), stderr);
  } else {
    // The temporary stream is flushed and closed at the end of this statement.
    std::ofstream(g.statsFile) << out;
  }
}

// ---- requests ----

int hexDigit(char c) {
  // Value of one hexadecimal digit in either case, or -1 for any other character.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// %XX escapes decoded (and "+" as a blank in a query, as Go encodes it).
std::string percentDecode(std::string_view s, bool plusIsSpace) {
  // Path segments pass false, so a plus stays a plus there, while query keys and values turn it
  // into a blank. A % whose next two characters are not both hex digits is copied as it is.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      // Example: "%2F" gives 2 * 16 + 15 = 47, the character '/', and the loop then skips both
      // digits.
      out.push_back(static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i] == '+' && plusIsSpace ? ' ' : s[i]);
    }
  }
  return out;
}

struct Target {
  std::vector<std::string> segs;                           // decoded path segments
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order

  // Returns the value of the first matching key; the result is empty both when the key is absent
  // and when it has no value.
  std::string first(std::string_view key) const {
    for (const auto& [k, v] : query)
      if (k == key) return v;
    return "";
  }
  // Every value of a repeated key, in request order; exec rebuilds its argument list from the
  // command= parameters this way.
  std::vector<std::string> all(std::string_view key) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : query)
      if (k == key) out.push_back(v);
    return out;
  }
  /// The path is exactly `want`; an empty word matches any one segment.
  bool is(std::initializer_list<std::string_view> want) const {
    // Example: {"api","v1","namespaces","","pods"} matches /api/v1/namespaces/team-3/pods but not
    // /api/v1/namespaces/team-3/pods/x.
    if (segs.size() != want.size()) return false;
    size_t i = 0;
    for (std::string_view w : want) {
      if (!w.empty() && segs[i] != w) return false;
      ++i;
    }
    return true;
  }
};

// Segments are split before decoding, so an encoded slash stays inside its segment; the query is
// split at each & and then at the first =.
Target parseTarget(std::string_view t) {
  Target out;
  size_t q = t.find('?');
  std::string_view path = t.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
  // Starting at 1 skips the leading slash of the target: "/api/v1/nodes" gives api, v1, nodes, and
  // "/" gives one empty segment, which no route matches.
  size_t at = 1;
  while (at <= path.size() && !path.empty()) {
    size_t slash = path.find('/', at);
    std::string_view seg =
        path.substr(at, slash == std::string_view::npos ? path.npos : slash - at);
    out.segs.push_back(percentDecode(seg, false));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view kv = query.substr(0, amp);
    // A piece without = gets an empty value, and an empty piece between two & becomes an empty key
    // with an empty value.
    size_t eq = kv.find('=');
    out.query.emplace_back(
        percentDecode(kv.substr(0, eq), true),
        eq == std::string_view::npos ? "" : percentDecode(kv.substr(eq + 1), true));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

/// An answer: a body of its own, or one of the precomputed ones.
struct Reply {
  unsigned status = 200;
  const char* type = "application/json";
  std::string body;
  // When set, body is ignored and the pointed-to string is sent, so it must outlive the request;
  // that holds for the global constants and precomputed strings passed to sharedJson.
  const std::string* shared = nullptr;
};

Reply json(std::string body, unsigned status = 200) {
  return {status, "application/json", std::move(body), nullptr};
}
// Keeps only a pointer to body, so it is meant for strings that live for the whole run.
Reply sharedJson(const std::string& body) { return {200, "application/json", {}, &body}; }

// A Kubernetes Status object whose code field repeats the HTTP status. The message goes in
// unescaped, which is why callers write quotes already escaped, as the pod and node messages do.
Reply statusReply(unsigned code, const char* reason, const std::string& message) {
  return json(
      fmt::format(
          R"({{"kind":"Status","apiVersion":"v1","metadata":{{}},"status":"Failure","message":"{}","reason":"{}","code":{}}})",
          message, reason, code) +
          "\n",
      code);
}

// Setting kind to K_UNKNOWN makes session count the request as not found and log its method and
// target to standard error.
Reply notFound(Kind& kind) {
  kind = K_UNKNOWN;
  return statusReply(404, "NotFound", "the server could not find the requested resource");
}

const std::string kVersion =
    R"({"major":"1","minor":"32","gitVersion":"v1.32.0-bench","gitCommit":"0000000000000000000000000000000000000000","gitTreeState":"clean","buildDate":"2025-01-01T00:00:00Z","goVersion":"go1.23","compiler":"gc","platform":"linux/amd64"})";
const std::string kApis =
    R"({"kind":"APIGroupList","apiVersion":"v1","groups":[{"name":"metrics.k8s.io","versions":[{"groupVersion":"metrics.k8s.io/v1beta1","version":"v1beta1"}],"preferredVersion":{"groupVersion":"metrics.k8s.io/v1beta1","version":"v1beta1"}},{"name":"authorization.k8s.io","versions":[{"groupVersion":"authorization.k8s.io/v1","version":"v1"}],"preferredVersion":{"groupVersion":"authorization.k8s.io/v1","version":"v1"}}]})";
const std::string kApiV1 =
    R"({"kind":"APIResourceList","groupVersion":"v1","resources":[{"name":"nodes","singularName":"node","namespaced":false,"kind":"Node","verbs":["get","list","watch"],"shortNames":["no"]},{"name":"nodes/proxy","singularName":"","namespaced":false,"kind":"NodeProxyOptions","verbs":["get"]},{"name":"pods","singularName":"pod","namespaced":true,"kind":"Pod","verbs":["get","list","watch"],"shortNames":["po"],"categories":["all"]},{"name":"pods/exec","singularName":"","namespaced":true,"kind":"PodExecOptions","verbs":["create","get"]},{"name":"events","singularName":"event","namespaced":true,"kind":"Event","verbs":["get","list","watch"],"shortNames":["ev"]},{"name":"namespaces","singularName":"namespace","namespaced":false,"kind":"Namespace","verbs":["get","list","watch"],"shortNames":["ns"]}]})";
const std::string kMetricsV1beta1 =
    R"({"kind":"APIResourceList","apiVersion":"v1","groupVersion":"metrics.k8s.io/v1beta1","resources":[{"name":"nodes","singularName":"","namespaced":false,"kind":"NodeMetrics","verbs":["get","list"]},{"name":"pods","singularName":"","namespaced":true,"kind":"PodMetrics","verbs":["get","list"]}]})";
const std::string kAuthorizationV1 =
    R"({"kind":"APIResourceList","apiVersion":"v1","groupVersion":"authorization.k8s.io/v1","resources":[{"name":"selfsubjectaccessreviews","singularName":"","namespaced":false,"kind":"SelfSubjectAccessReview","verbs":["create"]}]})";

// Every discovery answer is in the plain form. The /api answer names this server's own address
// with the bound port, which main has stored in g.port before any connection arrives.
Reply discovery(const Target& t, Kind& kind) {
  kind = K_DISCOVERY;
  if (t.is({"version"})) return sharedJson(kVersion);
  if (t.is({"api"}))
    return json(fmt::format(
        R"({{"kind":"APIVersions","versions":["v1"],"serverAddressByClientCIDRs":[{{"clientCIDR":"0.0.0.0/0","serverAddress":"127.0.0.1:{}"}}]}})",
        g.port));
  if (t.is({"apis"})) return sharedJson(kApis);
  if (t.is({"api", "v1"})) return sharedJson(kApiV1);
  if (t.is({"apis", "metrics.k8s.io", "v1beta1"})) return sharedJson(kMetricsV1beta1);
  if (t.is({"apis", "authorization.k8s.io", "v1"})) return sharedJson(kAuthorizationV1);
  return notFound(kind);
}

// Only reached for seven-segment paths /api/v1/nodes/N/proxy/A/B. The kind comes from A/B before
// the node check, so an unknown node is counted as a summary or node log with a 404, while an
// unknown A/B on a known node becomes not found.
Reply nodeProxy(const Target& t, Kind& kind) {
  int n = nodeNumber(t.segs[3]);
  const std::string what = t.segs[5] + "/" + t.segs[6];
  kind = what == "stats/summary" ? K_SUMMARY : K_NODE_LOG;
  if (n < 0)
    return statusReply(404, "NotFound", fmt::format("nodes \\\"{}\\\" not found", t.segs[3]));
  if (what == "stats/summary") return json(genNodeSummary(n));
  if (what == "logs/messages") return {200, "text/plain; charset=utf-8", osLog(n), nullptr};
  return notFound(kind);
}

Reply core(const Target& t, Kind& kind) {
  const auto& s = t.segs;
  // Each comma expression sets the kind and then returns the reply. Full listings are the
  // precomputed ones, while a namespace listing is built per request.
  if (t.is({"api", "v1", "nodes"})) return kind = K_LIST, sharedJson(g_pre.nodeList);
  if (t.is({"api", "v1", "pods"})) return kind = K_LIST, sharedJson(g_pre.podList);
  if (t.is({"api", "v1", "namespaces", "", "pods"})) return kind = K_LIST, json(podListOf(s[3]));
  // All generated events are warnings, so no selector or type=Warning returns them, and any other
  // selector returns an empty EventList.
  if (t.is({"api", "v1", "events"})) {
    kind = K_EVENTS;
    std::string sel = t.first("fieldSelector");
    return sel.empty() || sel == "type=Warning" ? sharedJson(g_pre.events)
                                                : json(listOf("EventList", ""));
  }
  if (t.is({"api", "v1", "namespaces", "", "events"})) {
    kind = K_EVENTS;
    std::string sel = t.first("fieldSelector");
    return json(sel.empty() || sel == "type=Warning" ? eventsOf(s[3]) : listOf("EventList", ""));
  }
  // A single pod is built fresh from its number, and podNumber requires the namespace in the path
  // to be the pod's own.
  if (t.is({"api", "v1", "namespaces", "", "pods", ""})) {
    kind = K_GET_POD;
    int p = podNumber(s[3], s[5]);
    if (p < 0) return statusReply(404, "NotFound", fmt::format("pods \\\"{}\\\" not found", s[5]));
    return json(genPod(p, g.nodes, g.namespaces, isJava(p)));
  }
  if (s.size() == 7 && s[2] == "nodes" && s[4] == "proxy") return nodeProxy(t, kind);
  return notFound(kind);
}

Reply metrics(const Target& t, Kind& kind) {
  kind = K_METRICS;
  if (t.is({"apis", "metrics.k8s.io", "v1beta1", "nodes"})) return sharedJson(g_pre.nodeMetrics);
  if (t.is({"apis", "metrics.k8s.io", "v1beta1", "pods"})) return sharedJson(g_pre.podMetrics);
  // The namespace is segment 4 here, one place later than in core paths because of the group
  // segment.
  if (t.is({"apis", "metrics.k8s.io", "v1beta1", "namespaces", "", "pods"}))
    return json(podMetricsOf(t.segs[4]));
  return notFound(kind);
}

// Every review is allowed, answered with 201 Created as for a create call.
Reply accessReview(Kind& kind) {
  kind = K_REVIEW;
  return json(
      R"({"kind":"SelfSubjectAccessReview","apiVersion":"authorization.k8s.io/v1","metadata":{"creationTimestamp":null},"spec":{},"status":{"allowed":true}})",
      201);
}

// Only a POST to the access review path is accepted. Every other method is routed by path alone,
// so a DELETE of a listing gets the listing.
Reply route(http::verb method, const Target& t, Kind& kind) {
  const auto& s = t.segs;
  if (method == http::verb::post) {
    if (t.is({"apis", "authorization.k8s.io", "v1", "selfsubjectaccessreviews"}))
      return accessReview(kind);
    return notFound(kind);
  }
  // The size test requires at least three segments, so /api/v1 itself falls through to discovery,
  // as /api does.
  if (s.size() >= 2 && s[0] == "api" && s[1] == "v1" && s.size() > 2) return core(t, kind);
  // More than three segments sends metric reads to metrics(), while /apis/metrics.k8s.io/v1beta1
  // alone is discovery. Every other path ends in discovery, which answers not found for anything
  // it does not know.
  if (s.size() > 3 && s[0] == "apis" && s[1] == "metrics.k8s.io") return metrics(t, kind);
  return discovery(t, kind);
}

// ---- exec: the in-pod answers of scale_kubectl.c ----

const char* const kModes[] = {"hot", "deadlock", "blocked", "leak", "idle"};

/// The JVM mode of a Java pod ("svc-N-..."), or nullptr.
const char* javaMode(const std::string& pod) {
  // Example: "svc-100-7d9f6c-00100" gives atoi 100, then 100 / 50 = 2 and 2 mod 5 = 2, so
  // "blocked". The divisor is a fixed 50, so with the default settings pods 0 to 200 cycle through
  // the five modes in order.
  if (pod.rfind("svc-", 0) != 0) return nullptr;
  return kModes[std::atoi(pod.c_str() + 4) / 50 % 5];
}

// Guards g_calls, which every connection thread can update.
std::mutex g_callsMutex;
// Call counts per "pod.tool" key. Nothing resets them, so they run for the whole process, across
// all connections.
std::map<std::string, int> g_calls;

/// The how-many-th call of `tool` for `pod` this is (1, 2, ...).
int callNumber(const std::string& pod, const char* tool) {
  std::lock_guard lock(g_callsMutex);
  // operator[] inserts 0 for a new key, so the first call returns 1.
  return ++g_calls[pod + "." + tool];
}

/// The fixture of the K-th thread dump, histogram or GC output of the pod.
std::string captureFile(const std::string& pod, const std::string& mode, const std::string& tool) {
  // With --captures, every jstack is captures/jstack.txt and histograms go from
  // captures/histo0.txt to histo1.txt. Without it, files come from the directory named after the
  // mode.
  const bool large = !g.captures.empty();
  const bool leak = mode == "leak";
  if (tool == "jstack") {
    // Counted even when the large capture ignores k. Example: the fourth dump of a hot pod is
    // hot/jstack_3.txt because k is capped at 3, and a leak pod always gets leak/jstack_1.txt.
    int k = callNumber(pod, "jstack");
    if (large) return "captures/jstack.txt";
    if (leak) k = 1;
    return fmt::format("{}/jstack_{}.txt", mode, std::min(k, 3));
  }
  // Each tool has its own count: the first gcutil of a leak pod is leak/gcutil_1.txt and every
  // later one is leak/gcutil_2.txt, while other modes reuse MODE/TOOL.txt on every call.
  const bool later = callNumber(pod, tool.c_str()) > 1;
  if (large && tool == "histo") return fmt::format("captures/histo{}.txt", later ? 1 : 0);
  if (leak) return fmt::format("leak/{}_{}.txt", tool, later ? 2 : 1);
  return fmt::format("{}/{}.txt", mode, tool);
}

// Holds the text for channel 1, the error text for channel 2, the exit code for the channel-3
// status, and the kind the exec is counted as.
struct ExecResult {
  std::string out;
  std::string err;
  int exitCode = 0;
  Kind kind = K_EXEC_OTHER;
};

// Fixed in-pod sample for the io section, sent unchanged on every visit that asks for it.
const char* const kIOSample =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 12000 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0A00020F:1F90 0A000105:C350 01 00000000:00000000 02:0009A3E1 00000000  1000        0 12001 2 0000000000000000 20 4 30 10 -1\n"
    "-\n"
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
    "    lo:   96522     660    0    0    0     0          0         0    96522     660    0    0    0     0       0          0\n"
    "  eth0: 81234567  442900    0    0    0     0          0         0 12345678  231400    0    0    0     0       0          0\n"
    "-\n"
    "8:0 rbytes=1048576 wbytes=4194304 rios=10 wios=20 dbytes=0 dios=0\n"
    "-\n"
    "37\n";

/// One pod visit: the sections its script asks for, in the script's order.
ExecResult visit(const std::string& pod, const std::string& script) {
  // Which sections appear is decided by substrings of the script; the script itself is never run.
  ExecResult r;
  std::string marker;
  // The marker is the text after "M=" up to the first newline; a script without "M=" gets section
  // lines with an empty marker.
  if (script.rfind("M=", 0) == 0) marker = script.substr(2, script.find('\n') - 2);
  // Each section starts on a fresh line with the marker, a blank and the name: marker "X" and name
  // "io" give "\nX io\n".
  auto section = [&](std::string_view name) { r.out += fmt::format("\n{} {}\n", marker, name); };
  const char* mode = javaMode(pod);
  const bool findPid = script.find("\ns pids; ") != std::string::npos;
  const bool jcmd = script.find("| t ") != std::string::npos;
  // A script that searches for pids is a first visit even if it also pipes to jcmd; otherwise a
  // jcmd pipe makes it a capture, and anything else is an in-pod sample.
  r.kind = findPid ? K_EXEC_PROBE : jcmd ? K_EXEC_CAPTURE : K_EXEC_IO;
  if (script.find("\ns io; ") != std::string::npos) {
    section("io");
    r.out += kIOSample;
  }
  if (findPid) {
    section("pids");
    // A pod that is not Java answers the pid search with the runtime's not-found error for both
    // tools, then closes with the end section and exit code 0.
    if (!mode) {
      constexpr const char* err =
          "OCI runtime exec failed: exec failed: unable to start container process: exec: "
          "\"{}\": executable file not found in $PATH: unknown\n";
      section("jcmd-list");
      r.out += fmt::format(err, "jcmd");
      section("jps-list");
      r.out += fmt::format(err, "jps");
      section("end");
      return r;
    }
    // Java pods always report pid 1 along with its perf-data file.
    r.out += "perf /tmp/hsperfdata_root/1\n";
    section("pid 1");
  }
  // A non-Java pod that gets this far was not asked for pids, so it gets only the io section, if
  // one was asked for, and exit code 1.
  if (!mode) {
    r.exitCode = 1;
    return r;
  }
  // cpu0 and cpu1 are empty sections written around the JVM output when the script asks for them.
  const bool tools = script.find("\ns cpu0; ") != std::string::npos;
  if (tools) section("cpu0");
  if (script.find("s jstat; ") != std::string::npos) {
    section("jstat");
    // jstat output is the gcutil capture, a line with a dash, then the gc capture, each chosen by
    // captureFile with its own call count.
    r.out += fileText(captureFile(pod, mode, "gcutil"));
    r.out += "\n-\n";
    r.out += fileText(captureFile(pod, mode, "gc"));
  }
  if (jcmd) {
    // Only the text from the first printf onward is searched for jcmd commands, so those names
    // elsewhere in the script do not count; without a printf, nothing is asked for.
    size_t line = script.find("printf '");
    std::string_view asked =
        line == std::string::npos ? std::string_view() : std::string_view(script).substr(line);
    section("jcmd");
    // jcmd's header for pid 1 comes once, before all the requested outputs.
    r.out += "1:\n";
    if (asked.find("VM.flags") != std::string_view::npos) {
      // The flags line of the capture, without its "1:" header.
      const std::string& flags = fileText("vmflags/g1_xmx512m.txt");
      // A flags fixture without a newline adds nothing.
      size_t nl = flags.find('\n');
      if (nl != std::string::npos) r.out += flags.substr(nl + 1);
    }
    if (asked.find("Thread.print") != std::string_view::npos)
      r.out += fileText(captureFile(pod, mode, "jstack"));
    if (asked.find("GC.class_histogram") != std::string_view::npos)
      r.out += fileText(captureFile(pod, mode, "histo"));
  }
  if (tools) section("cpu1");
  section("end");
  return r;
}

/// Answers one exec command line (the command= parameters).
ExecResult execCommand(const std::string& pod, const std::vector<std::string>& command) {
  if (command.size() >= 3 && command[0] == "sh" && command[1] == "-c") {
    const std::string& script = command[2];
    // Path checks need no output: exit 0 with empty channels means the path exists.
    if (script.rfind("test -e", 0) == 0) return {"", "", 0, K_EXEC_PATH};
    // Only scripts carrying the marker prefix count as visits; any other shell script falls
    // through to the error below.
    if (script.find("@@pelorin:") != std::string::npos) return visit(pod, script);
  }
  // Exit code 2, with the message on channel 2.
  return {"", "stand-in API server: unexpected command\n", 2, K_EXEC_OTHER};
}

/// The channel-3 status of a finished command.
std::string execStatus(int code) {
  // Code 0 gives a bare Success; any other code gives a NonZeroExitCode failure that carries the
  // code both in the message and as the cause's message.
  if (code == 0) return R"({"metadata":{},"status":"Success"})";
  return fmt::format(
      R"({{"metadata":{{}},"status":"Failure","message":"command terminated with non-zero exit code: exit code {}","reason":"NonZeroExitCode","details":{{"causes":[{{"reason":"ExitCode","message":"{}"}}]}}}})",
      code, code);
}

/// `data` on one channel, in binary messages of at most 32 KiB each (one
/// message when it is empty).
void sendChannel(websocket::stream<tcp::socket>& ws, unsigned char channel, std::string_view data) {
  // Example: 70000 bytes go out as three messages of 32768, 32768 and 4464 data bytes, each led by
  // the channel byte; empty data still sends one message carrying only that byte.
  constexpr size_t kFrame = 32768;
  std::string frame;
  size_t at = 0;
  do {
    frame.assign(1, static_cast<char>(channel));
    frame.append(data.substr(at, kFrame));
    // This write throws on error, and serveExec's catch handles it.
    ws.write(net::buffer(frame));
    at += kFrame;
  } while (at < data.size());
}

template <class Request>
void serveExec(tcp::socket sock, const Request& req, const Target& t) {
  const auto& s = t.segs;
  // Substring search over the offered list: v5 wins whenever both versions appear, whatever order
  // the client listed them in.
  const std::string offered(req[http::field::sec_websocket_protocol]);
  std::string proto;
  for (const char* want : {"v5.channel.k8s.io", "v4.channel.k8s.io"})
    if (offered.find(want) != std::string::npos) {
      proto = want;
      break;
    }
  const bool isExec = t.is({"api", "v1", "namespaces", "", "pods", "", "exec"});
  int p = isExec ? podNumber(s[3], s[5]) : -1;
  // Refusals go out as plain HTTP Status replies on the raw socket and are counted as not found;
  // the connection then closes when the socket goes out of scope.
  if (!isExec || p < 0 || proto.empty()) {
    Reply r = !isExec ? statusReply(404, "NotFound", "not an exec request")
              : p < 0 ? statusReply(404, "NotFound", "pod not found")
                      : statusReply(400, "BadRequest", "no supported channel protocol offered");
    http::response<http::string_body> res{static_cast<http::status>(r.status), req.version()};
    res.set(http::field::content_type, r.type);
    res.body() = r.body;
    res.prepare_payload();
    beast::error_code ec;
    http::write(sock, res, ec);
    countRequest(K_UNKNOWN);
    return;
  }
  websocket::stream<tcp::socket> ws(std::move(sock));
  // The handshake answer must name the chosen subprotocol, so a decorator adds it to the 101
  // response.
  ws.set_option(websocket::stream_base::decorator([proto](websocket::response_type& res) {
    res.set(http::field::sec_websocket_protocol, proto);
  }));
  beast::error_code ec;
  ws.accept(req, ec);
  // A failed handshake returns before the exec is counted or gauged.
  if (ec) return;
  // Raised only after the handshake and held through the delay and all writes, so the peak counts
  // execs whose answers are in flight at the same time.
  ExecGauge gauge;
  // kubectl sends each argument of the command as its own command= parameter, in order.
  const std::vector<std::string> command = t.all("command");
  // s[5] is the pod name that podNumber has already accepted above.
  ExecResult r = execCommand(s[5], command);
  countRequest(r.kind);
  // The delay comes after counting and before any output, so each exec holds its gauge slot for at
  // least delayMs.
  if (g.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g.delayMs));
  ws.binary(true);
  try {
    if (!r.out.empty()) sendChannel(ws, 1, r.out);
    if (!r.err.empty()) sendChannel(ws, 2, r.err);
    // The status goes last on channel 3, after the output channels, and is sent even when both of
    // those are empty.
    sendChannel(ws, 3, execStatus(r.exitCode));
    ws.close(websocket::close_code::normal, ec);
  } catch (const beast::system_error&) {
    // The client went away: nothing more to say.
  }
}

// Runs in its own detached thread, one per connection, and serves requests one after another while
// the client keeps the connection alive.
void session(tcp::socket sock) {
  g_connections.fetch_add(1);
  // The buffer lives across requests, so bytes read past the end of one request are kept for the
  // next.
  beast::flat_buffer buf;
  beast::error_code ec;
  while (true) {
    http::request_parser<http::string_body> parser;
    // Request bodies up to 16 MiB are accepted; a larger body, like any read error or the peer
    // closing, ends the session.
    parser.body_limit(16 * 1024 * 1024);
    http::read(sock, buf, parser, ec);
    if (ec) return;
    auto req = parser.release();
    Target t = parseTarget(std::string_view(req.target().data(), req.target().size()));
    // An upgrade hands the socket, the request and its parsed target to serveExec, and the session
    // ends when that returns.
    if (websocket::is_upgrade(req)) return serveExec(std::move(sock), req, t);
    Kind kind = K_UNKNOWN;
    // route always sets kind, to K_UNKNOWN for every not-found answer.
    Reply r = route(req.method(), t, kind);
    countRequest(kind);
    if (kind == K_UNKNOWN)
      std::fprintf(stderr, "not found: %s %.*s\n", std::string(req.method_string()).c_str(),
                   static_cast<int>(req.target().size()), req.target().data());
    // The span body points into the shared string or into r.body, both alive until the write
    // finishes, so large listings are never copied into the response.
    const std::string& body = r.shared ? *r.shared : r.body;
    http::response<http::span_body<const char>> res{static_cast<http::status>(r.status),
                                                    req.version()};
    res.set(http::field::content_type, r.type);
    res.set(http::field::cache_control, "no-cache, private");
    res.body() = http::span_body<const char>::value_type(body.data(), body.size());
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    http::write(sock, res, ec);
    // A write error or a request without keep-alive ends the session, and the socket closes as it
    // goes out of scope.
    if (ec || !req.keep_alive()) return;
  }
}

[[noreturn]] void usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s --fixtures DIR [--port N] [--nodes N] [--pods N] [--namespaces N]\n"
               "          [--java-every N] [--delay-ms N] [--captures DIR] [--stats FILE]\n",
               self);
  std::exit(2);
}

// Arguments come in key-value pairs; a key without a value, or an unknown key, prints usage and
// exits with 2.
void parseArgs(int argc, char** argv) {
  const std::map<std::string, int*> numbers = {{"--port", &g.port},
                                               {"--nodes", &g.nodes},
                                               {"--pods", &g.pods},
                                               {"--namespaces", &g.namespaces},
                                               {"--java-every", &g.javaEvery},
                                               {"--delay-ms", &g.delayMs}};
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) usage(argv[0]);
    std::string key = argv[i];
    if (auto it = numbers.find(key); it != numbers.end()) {
      *it->second = std::atoi(argv[i + 1]);
    } else if (key == "--fixtures") {
      g.fixtures = argv[i + 1];
    } else if (key == "--captures") {
      g.captures = argv[i + 1];
    } else if (key == "--stats") {
      g.statsFile = argv[i + 1];
    } else {
      usage(argv[0]);
    }
  }
  // The counts must be at least 1 because they are divisors. atoi turns a non-numeric value into
  // 0, which these checks then reject.
  if (g.fixtures.empty() || g.nodes < 1 || g.pods < 1 || g.namespaces < 1 || g.javaEvery < 1)
    usage(argv[0]);
}

}  // namespace

int main(int argc, char** argv) {
  parseArgs(argc, argv);
  // The stop signals are blocked before any thread exists and are collected synchronously by
  // sigwait below instead of by a handler.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // every thread inherits it; main waits for them
  ::signal(SIGPIPE, SIG_IGN);

  // Fixtures and captures are read into memory before listening, the captures under the
  // "captures/" prefix that captureFile asks for.
  loadTree(g.fixtures, "");
  loadTree(g.captures, "captures/");
  precompute();

  net::io_context io;
  // The server listens on the loopback address only.
  tcp::acceptor acceptor(
      io, tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(g.port)));
  // With --port 0 the kernel picks the port; reading it back lets READY and the /api discovery
  // answer name the real one.
  g.port = acceptor.local_endpoint().port();
  std::printf("READY %d\n", g.port);
  std::fflush(stdout);

  // The accept loop runs in a detached thread so main is free to wait for signals; on an accept
  // error it simply tries again.
  std::thread([&acceptor, &io] {
    while (true) {
      tcp::socket sock(io);
      beast::error_code ec;
      acceptor.accept(sock, ec);
      if (ec) continue;
      // Nagle's algorithm is turned off so small replies and WebSocket frames go out at once; a
      // failure here is ignored.
      sock.set_option(tcp::no_delay(true), ec);
      std::thread(session, std::move(sock)).detach();
    }
  }).detach();

  int sig = 0;
  sigwait(&stop, &sig);
  writeStats();
  std::fflush(nullptr);
  // _Exit ends the process at once, without static destructors, while detached threads may still
  // be using the globals; it does not flush stdio, hence the flush just above.
  std::_Exit(0);
}
