#include "sampling/jvm_flags_capture.h"

#include "exec/commands.h"
#include "exec/runner.h"
#include "jvmconfig/heap_sizing.h"
#include "jvmconfig/vm_flags.h"
#include "sampling/java_pid_probe.h"
#include "sampling/jvm_capture.h"
#include "sampling/output_mask.h"
#include "sampling/snapshot_names.h"
#include "util/log.h"
#include "util/quote.h"
#include "util/text.h"
#include "util/worker_pool.h"

namespace pelorin {

namespace {

constexpr size_t kFlagsWorkers = 20;

std::string flagsPlaceholder(const std::string& cmd) {
  return "ERR: 抓取结果为空或命令不存在。\n执行命令: " + cmd;
}

void captureOne(PodInfo& pod, const std::string& stem, const std::string& rawDir,
                const KubeTarget& kube) {
  std::string cmd = cmdJvmFlags(kube, pod.Name, pod.Namespace, jvmContainerOf(pod), pod.JavaPID);
  std::string output = maskToolOutput(runCmdWithTimeout(cmd, kJavaProbeTimeoutSec));
  logf("     ├─ [探测] Pod [{}] VM.flags 原始输出: {}", pod.Name, quoteText(output));
  std::string saved = trimSpace(output).empty() ? flagsPlaceholder(cmd) : output;
  if (auto err = writeSnapshot(rawDir, stem, "vmflags", "T0", saved))
    logf("⚠️ [警告] 写入 VM.flags 快照失败 [{}-T0]: {}", pod.Name, *err);

  std::optional<JvmFlags> flags = parseVmFlags(output);
  if (!flags) {
    logf("     ├─ [提示] Pod [{}] 未读取到运行中 JVM 的参数，沿用 Pod 定义中的 JVM 参数", pod.Name);
    return;
  }
  pod.JVMConfig = mergeRunningFlags(pod.JVMConfig, *flags, pod.DefaultContainer);
  pod.JVMConfig->RunningFlags = std::string(vmFlagsLine(output));
  logf("     ├─ [成功] Pod [{}] 运行中 JVM: InitialHeapSize {:.0f}Mi / MaxHeapSize {:.0f}Mi / "
       "MaxMetaspaceSize {:.0f}Mi",
       pod.Name, flags->initialHeapMB, flags->maxHeapMB, flags->maxMetaspaceSizeMB);
}

}  // namespace

void captureRunningJvmFlags(const std::vector<PodInfo*>& pods, const std::string& rawDir,
                            const KubeTarget& kube) {
  const PodMap<std::string> stems = snapshotStems(pods);
  std::vector<PodInfo*> javaPods;
  for (PodInfo* p : pods)
    // The PID goes into a shell line inside the container: digits only.
    if (p->IsJava && isJavaPID(p->JavaPID)) javaPods.push_back(p);
  ProgressTask progress("T0 JVM 参数");
  forEachBounded(javaPods.size(), kFlagsWorkers, [&](size_t i) {
    PodInfo& pod = *javaPods[i];
    captureOne(pod, stems.at(podKeyOf(pod)), rawDir, kube);
  });
}

}  // namespace pelorin
