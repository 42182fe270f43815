// Fuzzes the JSON reading into the Kubernetes shapes (node list, stats
// summary, pod list). Each text is decoded twice, in full and through the
// key tree that skips unread members; both must agree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/k8s_decode.h"
#include "exec/json_read.h"
#include "util/log.h"

namespace {

// Aborts the process so that the fuzzer records a crash whenever a property that must hold fails.
void check(bool ok) {
  if (!ok) std::abort();
}

// A flat text of every field of a shape, to compare two decodings.
void put(std::string& o, std::string_view s) {
  // The length goes first and a colon follows it, so that neighbouring fields cannot run together:
  // "ab","c" gives "2:ab1:c" while "a","bc" gives "1:a2:bc".
  o += std::to_string(s.size());
  o += ':';
  o += s;
}
// The brackets mark where a list ends, so an element cannot pass as the next field.
void put(std::string& o, const std::vector<std::string>& v) {
  o += '[';
  for (const auto& s : v) put(o, s);
  o += ']';
}
// A std::map is walked in key order, so two maps with the same contents give the same text.
void put(std::string& o, const std::map<std::string, std::string>& m) {
  o += '{';
  for (const auto& [k, v] : m) put(o, k), put(o, v);
  o += '}';
}
// Each number ends with ';' so that two numbers in a row stay apart.
void put(std::string& o, int64_t n) { o += std::to_string(n) + ';'; }

std::string dump(const pelorin::K8sNodeList& l) {
  std::string o;
  for (const auto& n : l.Items) put(o, n.Name), put(o, n.Capacity);
  return o;
}

std::string dump(const pelorin::K8sNodeSummary& s) {
  return std::to_string(s.CapacityBytes) + "/" + std::to_string(s.UsedBytes);
}

std::string dump(const pelorin::K8sPodList& l) {
  std::string o;
  for (const auto& p : l.Items) {
    put(o, p.Name), put(o, p.Namespace), put(o, p.NodeName), put(o, p.Phase);
    for (const auto& c : p.Containers) {
      put(o, c.Name), put(o, c.Command), put(o, c.Args);
      for (const auto& e : c.Env) put(o, e.Name), put(o, e.Value);
      for (const auto& m : c.VolumeMounts) put(o, m.Name), put(o, m.MountPath);
      put(o, c.Resources.Requests), put(o, c.Resources.Limits);
    }
    for (const auto& v : p.Volumes) {
      put(o, v.Name);
      // Each volume source writes its letter and its name or path when present and '-' when
      // absent, so a source that only one decoding filled changes the text.
      o += v.HostPath ? "H" + v.HostPath->Path : "-";
      o += v.PersistentVolumeClaim ? "P" + v.PersistentVolumeClaim->ClaimName : "-";
      o += v.EmptyDir ? "E" : "-";
      o += v.ConfigMap ? "C" + v.ConfigMap->Name : "-";
      o += v.Secret ? "S" + v.Secret->SecretName : "-";
    }
    for (const auto& s : p.ContainerStatuses) {
      put(o, s.Name), put(o, s.RestartCount);
      o += s.StateRunning ? "R" + s.StateRunning->StartedAt : "-";
      if (s.LastStateTerminated)
        put(o, s.LastStateTerminated->ExitCode), put(o, s.LastStateTerminated->Reason);
    }
  }
  return o;
}

// Decodes `text` twice, once in full and once through `keep`. Both runs must agree on success and
// on every field that dump writes.
template <class Shape, class Decode>
void both(std::string_view text, const pelorin::JsonKeepTree& keep, Decode decode) {
  Shape full, kept;
  bool okFull = pelorin::unmarshalJSONLogged(
      std::string(text), "fuzz",
      [&](const pelorin::JsonValue& root, pelorin::JsonFill& fill) { decode(root, fill, full); });
  bool okKept = pelorin::unmarshalJSONLogged(
      std::string(text), "fuzz", keep,
      [&](const pelorin::JsonValue& root, pelorin::JsonFill& fill) { decode(root, fill, kept); });
  check(okFull == okKept);
  check(dump(full) == dump(kept));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string logSink;
  // The static initialiser runs once per process and sends the log into `logSink`. Clearing it on
  // each input keeps the buffer from growing across runs.
  static bool once = (pelorin::logToBuffer(&logSink), true);
  (void)once;
  logSink.clear();

  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every input is tried as each of the three shapes. Most inputs fit none of them, and then both
  // decodings must fail alike.
  both<pelorin::K8sNodeList>(text, pelorin::nodeListKeys(), pelorin::decodeNodeList);
  both<pelorin::K8sNodeSummary>(text, pelorin::nodeSummaryKeys(), pelorin::decodeNodeSummary);
  both<pelorin::K8sPodList>(text, pelorin::podListKeys(), pelorin::decodePodList);
  return 0;
}
