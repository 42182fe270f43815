#include "jvmconfig/heap_sizing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pelorin {

namespace {

constexpr double kBytesPerMB = 1024.0 * 1024.0;
constexpr uint64_t kDefaultMaxRam = uint64_t{128} << 30;  // MaxRAM on 64-bit
// MaxHeapSize's default, ScaleForWordSize(96M): 96M x 13 / 10, aligned down to 8.
constexpr uint64_t kDefaultMaxHeap = (uint64_t{96} * 1024 * 1024 * 13 / 10) / 8 * 8;
constexpr double kDefaultMaxRamPercentage = 25;
constexpr double kMinRamPercentage = 50;
// Card table alignment (512-byte cards x 4 KiB pages), the coarsest heap
// alignment for the collectors a small container gets.
constexpr uint64_t kHeapAlignment = uint64_t{2} << 20;

uint64_t alignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

double recomputedMaxMemory(const JVMConfig& c) { return c.XmxMB + c.MaxMetaspaceSizeMB; }

}  // namespace

double ergonomicMaxHeapMB(double containerLimitMB, double maxRamPercentage, double maxRamMB) {
  uint64_t physical = 0;
  if (maxRamMB > 0) {
    physical = static_cast<uint64_t>(std::llround(maxRamMB * kBytesPerMB));
  } else if (containerLimitMB > 0) {
    physical = std::min(static_cast<uint64_t>(std::llround(containerLimitMB * kBytesPerMB)),
                        kDefaultMaxRam);
  }
  if (physical == 0) return 0;
  double percentage = maxRamPercentage > 0 ? maxRamPercentage : kDefaultMaxRamPercentage;
  // The JVM computes in double and truncates, as here.
  auto reasonableMax = static_cast<uint64_t>(static_cast<double>(physical) * percentage / 100);
  auto reasonableMin =
      static_cast<uint64_t>(static_cast<double>(physical) * kMinRamPercentage / 100);
  uint64_t heap = reasonableMin < kDefaultMaxHeap ? reasonableMin
                                                   : std::max(reasonableMax, kDefaultMaxHeap);
  return static_cast<double>(alignUp(heap, kHeapAlignment)) / kBytesPerMB;
}

void applyRamPercentageHeap(JVMConfig& c, double containerLimitMB) {
  if (c.XmxMB > 0 || (c.MaxRAMPercentage <= 0 && c.MaxRAMMB <= 0)) return;
  double heap = ergonomicMaxHeapMB(containerLimitMB, c.MaxRAMPercentage, c.MaxRAMMB);
  if (heap <= 0) return;
  c.XmxMB = heap;
  c.ValueOrigins["xmx_mb"] = std::string(kOriginMaxRam);
  c.MaxMemoryMB = recomputedMaxMemory(c);
}

JVMConfig mergeRunningFlags(const std::optional<JVMConfig>& written, const JvmFlags& flags,
                            std::string_view jvmContainer) {
  JVMConfig c;
  if (written) {
    c = *written;
  } else {
    c.ContainerName = std::string(jvmContainer);
    c.Source = std::string(kOriginRunningJvm);
  }
  auto fromJvm = [&c](const char* key) { c.ValueOrigins[key] = std::string(kOriginRunningJvm); };
  auto origin = c.ValueOrigins.find("xmx_mb");
  const bool xmxWritten = c.XmxMB > 0 && origin == c.ValueOrigins.end();
  const bool heapWritten = xmxWritten || c.XmsMB > 0;

  if (!xmxWritten && flags.maxHeapMB > 0) {
    c.XmxMB = flags.maxHeapMB;
    fromJvm("xmx_mb");
  }
  if (!heapWritten && flags.initialHeapMB > 0) {
    c.XmsMB = flags.initialHeapMB;
    fromJvm("xms_mb");
  }
  if (c.MetaspaceSizeMB <= 0 && flags.metaspaceSizeMB > 0) {
    c.MetaspaceSizeMB = flags.metaspaceSizeMB;
    fromJvm("metaspace_size_mb");
  }
  if (c.MaxMetaspaceSizeMB <= 0 && flags.maxMetaspaceSizeMB > 0) {
    c.MaxMetaspaceSizeMB = flags.maxMetaspaceSizeMB;
    fromJvm("max_metaspace_size_mb");
  }
  if (!c.HeapDumpOnOOM && flags.heapDumpOnOOM) {
    c.HeapDumpOnOOM = true;
    fromJvm("heap_dump_on_oom");
  }
  c.MaxMemoryMB = recomputedMaxMemory(c);
  c.RunningValues.clear();
  const std::pair<const char*, double> reported[] = {
      {"xms_mb", flags.initialHeapMB},
      {"xmx_mb", flags.maxHeapMB},
      {"metaspace_size_mb", flags.metaspaceSizeMB},
      {"max_metaspace_size_mb", flags.maxMetaspaceSizeMB}};
  for (const auto& [key, mb] : reported)
    if (mb > 0) c.RunningValues[key] = mb;
  return c;
}

}  // namespace pelorin
