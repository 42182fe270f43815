// Fuzzes the JVM option extraction: the option text itself, the size and
// path readers, and the search over a pod's containers. For the containers
// the input is cut at NUL bytes into: command, args, an env value, a mount
// path and a host path (missing pieces are empty).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "jvmconfig/jvm_options.h"
#include "util/log.h"
#include "util/secrets.h"
#include "util/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string_view cutAtNul(std::string_view& rest) {
  size_t at = rest.find('\0');
  std::string_view head = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return head;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  for (std::string_view w : pelorin::splitWords(s)) out.emplace_back(w);
  return out;
}

void checkConfig(const pelorin::JVMConfig& c) {
  for (double v : {c.XmsMB, c.XmxMB, c.MetaspaceSizeMB, c.MaxMetaspaceSizeMB, c.MaxMemoryMB})
    check(!std::isnan(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string logSink;
  static bool once = (pelorin::logToBuffer(&logSink), true);
  (void)once;
  logSink.clear();

  std::string_view all(reinterpret_cast<const char*>(data), size);
  if (auto c = pelorin::parseJVMOptions(all)) checkConfig(*c);
  check(!std::isnan(pelorin::parseMemoryToMB(all)));
  // The quick test before masking never passes over a text that masking changes.
  if (!pelorin::mayHoldSecret(all)) check(pelorin::maskSecrets(all) == all);
  std::string dir = pelorin::extractFileDir(all);
  check(dir.size() <= all.size());

  std::string_view rest = all;
  std::string_view command = cutAtNul(rest), args = cutAtNul(rest), env = cutAtNul(rest),
                   mount = cutAtNul(rest), host = rest;
  pelorin::K8sContainerSpec c;
  c.Name = "app";
  c.Command = words(command);
  c.Args = words(args);
  c.Env.push_back({"JAVA_OPTS", std::string(env)});
  c.VolumeMounts.push_back({"dumps", std::string(mount)});
  pelorin::K8sVolumeSpec v;
  v.Name = "dumps";
  v.HostPath = pelorin::K8sVolumeSpec::HostPathSource{std::string(host)};
  std::optional<pelorin::JVMConfig> cfg = pelorin::extractPodJVMConfig({c}, {v});
  if (cfg) {
    checkConfig(*cfg);
    check(cfg->ContainerName == "app");
  }
  return 0;
}
