/*
 * Records the VM.flags answer of a pod's JVM. The answer is first saved as the vmflags T0
 * snapshot. When parseVmFlags can read it, the running heap and metaspace sizes are merged into
 * the pod's JVMConfig and logged.
 */
#include "sampling/jvm_flags_capture.h"

#include "jvmconfig/heap_sizing.h"
#include "jvmconfig/vm_flags.h"
#include "sampling/jvm_capture.h"
#include "util/log.h"
#include "util/quote.h"
#include "util/text.h"

namespace pelorin {

namespace {

std::string flagsPlaceholder(const std::string& cmd) {
  return "ERR: 抓取结果为空或命令不存在。\n执行命令: " + cmd;
}

}  // namespace

void applyRunningJvmFlags(PodInfo& pod, const std::string& output, const std::string& cmd,
                          const std::string& stem, const std::string& rawDir) {
  logf("     ├─ [探测] Pod [{}] VM.flags 原始输出: {}", pod.Name, quoteText(output));
  // An answer that is empty or only whitespace is saved as a placeholder naming the command, so
  // the snapshot always shows what was asked.
  std::string saved = trimSpace(output).empty() ? flagsPlaceholder(cmd) : output;
  // A failed write is only logged; parsing continues on the same output.
  if (auto err = writeSnapshot(rawDir, stem, "vmflags", "T0", saved))
    logf("⚠️ [警告] 写入 VM.flags 快照失败 [{}-T0]: {}", pod.Name, *err);

  std::optional<JvmFlags> flags = parseVmFlags(output);
  if (!flags) {
    logf("     ├─ [提示] Pod [{}] 未读取到运行中 JVM 的参数，沿用 Pod 定义中的 JVM 参数", pod.Name);
    return;
  }
  pod.JVMConfig = mergeRunningFlags(pod.JVMConfig, *flags, pod.DefaultContainer);
  // Set after the merge, so the merged record carries the flags line taken from this output.
  pod.JVMConfig->RunningFlags = std::string(vmFlagsLine(output));
  logf(
      "     ├─ [成功] Pod [{}] 运行中 JVM: InitialHeapSize {:.0f}Mi / MaxHeapSize {:.0f}Mi / "
      "MaxMetaspaceSize {:.0f}Mi",
      pod.Name, flags->initialHeapMB, flags->maxHeapMB, flags->maxMetaspaceSizeMB);
}

}  // namespace pelorin
