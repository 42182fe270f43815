// Discovery at scale: 500 nodes and 10,000 realistic pods.
//   discovery_bench gen DIR [PODS NODES]  writes the listings into DIR
//   discovery_bench decode FILE [--full]  decodes a pod listing (--full: whole document)
//   discovery_bench discover              runs discovery (kubectl must answer from DIR,
//                                         see bench/discovery_bench.sh)
// bench/discovery_bench.sh runs all three under /usr/bin/time -v.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "discovery/discovery.h"
#include "discovery/k8s_decode.h"
#include "k8s_listing_gen.h"
#include "model/run_context.h"
#include "util/log.h"

using namespace pelorin;

namespace {

// Elapsed wall time in seconds since `t0`, read on the steady clock so that a change of the system
// clock during a run cannot shift the figure.
double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Returns false if the file could not be opened or the write failed; opened in binary mode so the
// generated bytes land unchanged.
bool writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

// `dir` must already exist. The pods are spread over 20 namespaces, which is the third argument to
// genPodList.
int generate(const std::string& dir, int pods, int nodes) {
  std::string nodeList = bench::genNodeList(nodes);
  std::string podList = bench::genPodList(pods, nodes, 20);
  // Only the two listings are checked; the per-node summaries and the path file below are written
  // without a check.
  if (!writeFile(dir + "/nodes.json", nodeList) || !writeFile(dir + "/pods.json", podList)) {
    std::cerr << "cannot write into " << dir << "\n";
    return 1;
  }
  // One summary file per node, with the number padded to three digits: node 7 gives
  // "summary-node-007.json", matching the "node-007" names that genNodeList writes.
  for (int n = 0; n < nodes; ++n)
    writeFile(dir + fmt::format("/summary-node-{:03d}.json", n), bench::genNodeSummary(n));
  // "/dumps" is the mount path of the "dumps" volume in the generated Java containers.
  writeFile(dir + "/existing-paths", "/dumps\n");
  std::printf("nodes.json %zu bytes, pods.json %zu bytes (%d pods, %d nodes)\n", nodeList.size(),
              podList.size(), pods, nodes);
  return 0;
}

/// FNV-1a over every decoded field, so that two builds' results can be
/// compared without printing them.
struct Digest {
  // Starts from the 64-bit FNV offset basis; every add folds more bytes into `h`, so the same
  // fields in the same order always give the same value.
  uint64_t h = 1469598103934665603ULL;
  // Each byte is XORed in and then multiplied by the FNV prime. The extra 0xff after each field
  // keeps field borders apart, so ("ab", "c") and ("a", "bc") give different digests.
  void add(std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    h = (h ^ 0xff) * 1099511628211ULL;  // field end
  }
  // Integers go in as their decimal text, so 137 is hashed as the three bytes "137" plus the field
  // end.
  void add(int64_t v) { add(std::to_string(v)); }
  // The length comes first, so an empty list (adds "0") differs from a list holding one empty
  // string (adds "1", then an empty field).
  void add(const std::vector<std::string>& l) {
    add(static_cast<int64_t>(l.size()));
    for (const auto& s : l) add(s);
  }
  // std::map iterates in key order, so the digest does not depend on the order in which the
  // decoder inserted the entries.
  void add(const std::map<std::string, std::string>& m) {
    add(static_cast<int64_t>(m.size()));
    for (const auto& [k, v] : m) add(k), add(v);
  }
  // A 1 or 0 presence flag comes first, and `f` adds the contents only when present, so an absent
  // field and a present but empty one differ.
  template <class T, class F>
  void add(const std::optional<T>& o, F f) {
    add(o ? 1 : 0);
    if (o) f(*o);
  }
};

uint64_t podListDigest(const K8sPodList& list) {
  Digest d;
  for (const auto& p : list.Items) {
    d.add(p.Name), d.add(p.Namespace), d.add(p.NodeName), d.add(p.Phase);
    for (const auto& c : p.Containers) {
      d.add(c.Name), d.add(c.Command), d.add(c.Args);
      for (const auto& e : c.Env) d.add(e.Name), d.add(e.Value);
      for (const auto& m : c.VolumeMounts) d.add(m.Name), d.add(m.MountPath);
      d.add(c.Resources.Requests), d.add(c.Resources.Limits);
    }
    for (const auto& v : p.Volumes) {
      d.add(v.Name);
      d.add(v.HostPath, [&](const auto& x) { d.add(x.Path); });
      d.add(v.PersistentVolumeClaim, [&](const auto& x) { d.add(x.ClaimName); });
      // An empty directory volume has nothing to hash; only its presence flag counts.
      d.add(v.EmptyDir, [&](const auto&) {});
      d.add(v.ConfigMap, [&](const auto& x) { d.add(x.Name); });
      d.add(v.Secret, [&](const auto& x) { d.add(x.SecretName); });
    }
    for (const auto& st : p.ContainerStatuses) {
      d.add(st.Name), d.add(st.RestartCount);
      d.add(st.StateRunning, [&](const auto& x) { d.add(x.StartedAt); });
      d.add(st.LastStateTerminated, [&](const auto& x) { d.add(x.ExitCode), d.add(x.Reason); });
    }
  }
  return d.h;
}

// Reads the whole file, decodes it once as a pod list, and prints size, counts, timings and the
// digest so runs with and without --full can be compared.
int decode(const std::string& file, bool full) {
  // Opening at the end lets tellg report the file size, which sizes the buffer before rewinding.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::string raw(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  // The size is taken here because `raw` is moved into the decoder below and is empty afterwards.
  size_t size = raw.size();
  K8sPodList list;
  std::string log;
  logToBuffer(&log);
  auto t0 = std::chrono::steady_clock::now();
  // std::clock counts CPU time of the whole process, reported next to the wall time.
  std::clock_t c0 = std::clock();
  auto fill = [&](const JsonValue& root, JsonFill& f) { decodePodList(root, f, list); };
  // Without --full the decoder is given podListKeys(); with --full it is given none and takes the
  // whole document.
  bool ok = full ? unmarshalJSONLogged(std::move(raw), "pod list", fill)
                 : unmarshalJSONLogged(std::move(raw), "pod list", podListKeys(), fill);
  double secs = secondsSince(t0);
  double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  // Detaches the log from `log` before that string goes out of scope.
  logToBuffer(nullptr);
  size_t containers = 0;
  for (const auto& p : list.Items) containers += p.Containers.size();
  std::printf(
      "decode%s: %zu bytes, %zu pods, %zu containers, ok=%d, %.3f s (cpu %.3f s), "
      "digest %016llx\n",
      full ? " (whole document)" : "", size, list.Items.size(), containers, ok, secs, cpu,
      static_cast<unsigned long long>(podListDigest(list)));
  // The exit status reports only whether decoding succeeded.
  return ok ? 0 : 1;
}

int discover() {
  RunContext ctx;
  // genPod puts pod p into namespace team-(p % 20), so team-0 holds the pods with p % 20 == 0:
  // 10,000 / 20 = 500.
  ctx.config.TargetNamespace = "team-0";  // 500 of the 10,000 pods, each checked inside twice
  GlobalReport report;
  // Nodes starts engaged and empty; the report line below dereferences it.
  report.Nodes.emplace();
  std::string log;
  logToBuffer(&log);
  auto t0 = std::chrono::steady_clock::now();
  discoverTopologyJSON(report, ctx);
  double secs = secondsSince(t0);
  logToBuffer(nullptr);
  size_t lines = 0;
  // Counts newline characters, so a final line without a newline is not counted.
  for (char c : log) lines += c == '\n';
  std::printf("discover: %zu nodes, %zu target pods, %zu log lines, %.3f s\n", report.Nodes->size(),
              countPods(report), lines, secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Dispatches on the first argument. gen defaults to 10,000 pods on 500 nodes; std::stoi throws
  // on a non-numeric count.
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc >= 3)
    return generate(argv[2], argc > 3 ? std::stoi(argv[3]) : 10000,
                    argc > 4 ? std::stoi(argv[4]) : 500);
  if (mode == "decode" && argc >= 3)
    return decode(argv[2], argc > 3 && std::string(argv[3]) == "--full");
  if (mode == "discover") return discover();
  // A missing or unknown mode, or gen or decode without a path, ends here with status 2.
  std::cerr << "usage: discovery_bench gen DIR [PODS NODES] | decode FILE [--full] | discover\n";
  return 2;
}
