/*
 * Binds each JVM dump directory to the container mount that holds it, judges whether files written
 * there outlive the pod, and can check that the directory exists in the running pod.
 * matchVolumeForPath picks the deepest mount holding the directory and looks up its pod volume by
 * name. classifyVolume turns that volume into a type, a persistence flag and a reference.
 * bindTarget copies these, with the buildDumpRiskMsg verdict, into one DumpTarget.
 * bindDumpVolumeInfo and inspectPodJVMConfig both walk kDumpTargets, so HeapDump is always handled
 * before ErrorFile.
 */
#include "jvmconfig/dump_volume.h"

#include <fmt/format.h>

#include "exec/commands.h"
#include "exec/kube_call.h"
#include "exec/runner.h"
#include "util/log.h"
#include "util/quote.h"
#include "util/text.h"

namespace pelorin {

namespace {

// Limit in seconds for the kubectl path check that checkPodPathExists runs.
constexpr int64_t kPathCheckTimeoutSec = 5;

/// What kind of volume it is, whether it outlives the pod, what it refers to.
struct VolumeKind {
  std::string type;
  bool persistent = false;
  std::string ref;
};

// Tested in this order; a volume of any other kind is "unknown".
VolumeKind classifyVolume(const K8sVolumeSpec& v) {
  // The first source present decides, so a spec that sets several sources is classified by the
  // earliest test here.
  if (v.HostPath) return {"hostPath", true, v.HostPath->Path};
  if (v.PersistentVolumeClaim)
    return {"persistentVolumeClaim", true, v.PersistentVolumeClaim->ClaimName};
  if (v.EmptyDir) return {"emptyDir", false, ""};
  if (v.ConfigMap) return {"configMap", false, v.ConfigMap->Name};
  if (v.Secret) return {"secret", false, v.Secret->SecretName};
  return {"unknown", false, ""};
}

// Trailing slashes are dropped so "/data/" and "/data" compare equal; "/" becomes empty, which
// matchVolumeForPath skips.
std::string_view cleanMountPath(std::string_view p) {
  p = trimSpace(p);
  while (endsWith(p, "/")) p.remove_suffix(1);
  return p;
}

bool holdsPath(std::string_view mount, std::string_view target) {
  // Appending "/" to both sides matches whole path elements only: target "/database/x" gives
  // "/database/x/", which does not start with "/data/", so mount "/data" does not hold it.
  return target == mount || startsWith(std::string(target) + "/", std::string(mount) + "/");
}

/// The two dump targets of a JVMConfig, each with its verdict for a
/// directory that no mount holds; checked and bound in this order.
struct DumpTargetKind {
  // A pointer to member, so one loop over kDumpTargets reads and writes either target of a
  // JVMConfig.
  DumpTarget JVMConfig::*target;
  const char* noMountMsg;
};

constexpr DumpTargetKind kDumpTargets[] = {
    {&JVMConfig::HeapDump, "未命中任何挂载点，dump 文件大概率写入容器临时层，Pod 重启后可能找不到"},
    {&JVMConfig::ErrorFile, "未命中任何挂载点，错误文件大概率写入容器临时层，Pod 重启后可能找不到"},
};

void bindTarget(DumpTarget& t, const char* noMountMsg, const std::vector<K8sVolumeMount>& mounts,
                const std::vector<K8sVolumeSpec>& volumes) {
  // A target without a directory keeps its mount, volume and verdict fields empty.
  if (t.Dir.empty()) return;
  VolumeMatch m = matchVolumeForPath(t.Dir, mounts, volumes);
  if (!m.matched) {
    t.RiskMsg = noMountMsg;
    return;
  }
  VolumeKind kind = classifyVolume(m.volume);
  t.MountPath = m.mount.MountPath;
  t.VolumeName = m.volume.Name;
  t.VolumeType = kind.type;
  t.VolumeRef = kind.ref;
  t.Persistent = kind.persistent;
  t.RiskMsg = buildDumpRiskMsg(kind.persistent, kind.type);
}

}  // namespace

VolumeMatch matchVolumeForPath(std::string_view targetPath,
                               const std::vector<K8sVolumeMount>& mounts,
                               const std::vector<K8sVolumeSpec>& volumes) {
  std::string_view target = cleanMountPath(targetPath);
  const K8sVolumeMount* best = nullptr;
  size_t bestLen = 0;
  for (const auto& m : mounts) {
    std::string_view mp = cleanMountPath(m.MountPath);
    if (mp.empty() || !holdsPath(mp, target)) continue;
    // Strictly greater keeps the earlier mount on a tie; for target "/data/dumps/heap", mount
    // "/data/dumps" (11 characters) beats "/data" (5).
    if (!best || mp.size() > bestLen) {
      best = &m;
      bestLen = mp.size();
    }
  }
  VolumeMatch out;
  if (!best) return out;
  out.matched = true;
  out.mount = *best;
  // The name is set before the lookup, so a mount whose volume the pod does not list still yields
  // a volume record with that name, which classifyVolume reports as "unknown".
  out.volume.Name = best->Name;
  for (const auto& v : volumes)
    if (v.Name == best->Name) {
      out.volume = v;
      break;
    }
  return out;
}

std::string buildDumpRiskMsg(bool persistent, std::string_view volumeType) {
  if (persistent)
    return fmt::format("已命中 {} 挂载，dump 文件具备较高保留概率，Pod 重启后仍可回查", volumeType);
  if (volumeType == "emptyDir")
    return "命中 emptyDir 挂载，容器重启通常仍可保留，但 Pod 重建后文件会丢失";
  if (volumeType.empty() || volumeType == "unknown")
    return "未识别为持久化卷，dump 文件在 Pod 重启或重建后存在丢失风险";
  return fmt::format("命中 {} 挂载，但不属于典型持久化卷，需确认重启/重建后文件是否仍可保留",
                     volumeType);
}

void bindDumpVolumeInfo(JVMConfig* config, const std::vector<K8sVolumeMount>& mounts,
                        const std::vector<K8sVolumeSpec>& volumes) {
  if (!config) return;
  for (const DumpTargetKind& kind : kDumpTargets)
    bindTarget(config->*kind.target, kind.noMountMsg, mounts, volumes);
}

bool checkPodPathExists(std::string_view ns, std::string_view podName, std::string_view container,
                        std::string_view path, const KubeTarget& kube) {
  std::string_view p = trimSpace(path);
  if (p.empty()) return false;
  ProcessOutcome r =
      runKubeDirect(argvPathExists(kube, podName, ns, container, p), kPathCheckTimeoutSec, false);
  // Every other outcome (not started, timed out, killed by a signal, non-zero exit) counts as a
  // missing or unreachable path.
  if (r.started && !r.timedOut && r.signal == 0 && r.exitStatus == 0) {
    logf("     ├─ [路径检查] Pod [{}] 路径 {} 存在", podName, quoteText(p));
    return true;
  }
  logf("     ├─ [路径检查] Pod [{}] 路径 {} 不存在或无法访问", podName, quoteText(p));
  return false;
}

void inspectPodJVMConfig(const NodeInfo* node, std::string_view ns, std::string_view podName,
                         JVMConfig* config, const KubeTarget& kube) {
  if (!node || !config) return;
  for (const DumpTargetKind& kind : kDumpTargets) {
    DumpTarget& t = config->*kind.target;
    // A target without a directory makes no kubectl call and keeps its DirExists as it was.
    if (!t.Dir.empty())
      t.DirExists = checkPodPathExists(ns, podName, config->ContainerName, t.Dir, kube);
  }
}

}  // namespace pelorin
