// Discovery at scale: 500 nodes and 10,000 realistic pods.
//   discovery_bench gen DIR [PODS NODES]  writes the listings into DIR
//   discovery_bench decode FILE [--full]  decodes a pod listing (--full: whole document)
//   discovery_bench discover              runs discovery (kubectl must answer from DIR,
//                                         see bench/discovery_bench.sh)
// bench/discovery_bench.sh runs all three under /usr/bin/time -v.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "discovery/discovery.h"
#include "discovery/k8s_decode.h"
#include "k8s_listing_gen.h"
#include "model/settings.h"
#include "util/log.h"

using namespace pelorin;

namespace {

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

int generate(const std::string& dir, int pods, int nodes) {
  std::string nodeList = bench::genNodeList(nodes);
  std::string podList = bench::genPodList(pods, nodes, 20);
  if (!writeFile(dir + "/nodes.json", nodeList) || !writeFile(dir + "/pods.json", podList)) {
    std::cerr << "cannot write into " << dir << "\n";
    return 1;
  }
  for (int n = 0; n < nodes; ++n)
    writeFile(dir + fmt::format("/summary-node-{:03d}.json", n), bench::genNodeSummary(n));
  writeFile(dir + "/existing-paths", "/dumps\n");
  std::printf("nodes.json %zu bytes, pods.json %zu bytes (%d pods, %d nodes)\n", nodeList.size(),
              podList.size(), pods, nodes);
  return 0;
}

int decode(const std::string& file, bool full) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::string raw(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  size_t size = raw.size();
  K8sPodList list;
  std::string log;
  logToBuffer(&log);
  auto t0 = std::chrono::steady_clock::now();
  std::clock_t c0 = std::clock();
  auto fill = [&](const JsonValue& root, JsonFill& f) { decodePodList(root, f, list); };
  bool ok = full ? unmarshalJSONLogged(std::move(raw), "pod list", fill)
                 : unmarshalJSONLogged(std::move(raw), "pod list", podListKeys(), fill);
  double secs = secondsSince(t0);
  double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  logToBuffer(nullptr);
  size_t containers = 0;
  for (const auto& p : list.Items) containers += p.Containers.size();
  std::printf("decode%s: %zu bytes, %zu pods, %zu containers, ok=%d, %.3f s (cpu %.3f s)\n",
              full ? " (whole document)" : "", size, list.Items.size(), containers, ok, secs, cpu);
  return ok ? 0 : 1;
}

int discover() {
  config.TargetNamespace = "team-0";  // 500 of the 10,000 pods, each checked inside twice
  GlobalReport report;
  report.Nodes.emplace();
  std::string log;
  logToBuffer(&log);
  auto t0 = std::chrono::steady_clock::now();
  discoverTopologyJSON(report);
  double secs = secondsSince(t0);
  logToBuffer(nullptr);
  size_t lines = 0;
  for (char c : log) lines += c == '\n';
  std::printf("discover: %zu nodes, %zu target pods, %zu log lines, %.3f s\n",
              report.Nodes->size(), countPods(report), lines, secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc >= 3)
    return generate(argv[2], argc > 3 ? std::stoi(argv[3]) : 10000,
                    argc > 4 ? std::stoi(argv[4]) : 500);
  if (mode == "decode" && argc >= 3) return decode(argv[2], argc > 3 && std::string(argv[3]) == "--full");
  if (mode == "discover") return discover();
  std::cerr << "usage: discovery_bench gen DIR [PODS NODES] | decode FILE [--full] | discover\n";
  return 2;
}
