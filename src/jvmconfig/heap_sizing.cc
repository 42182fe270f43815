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

// Sizes within this much of each other are the same size: the JVM aligns a
// requested heap to its region or card size.
constexpr double kSameSizeMB = 2;
constexpr double kSameSizeShare = 0.01;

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
  uint64_t heap =
      reasonableMin < kDefaultMaxHeap ? reasonableMin : std::max(reasonableMax, kDefaultMaxHeap);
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
  // Whether the option text wrote the figure of `key` (a derived heap is not written).
  auto writtenIn = [&c](const char* key, double mb) {
    return mb > 0 && c.ValueOrigins.find(key) == c.ValueOrigins.end();
  };
  // The JVM's figure replaces the text's; it is marked as the JVM's unless
  // the text says the same size (the JVM aligns sizes to a few megabytes).
  auto useRunning = [&c, &writtenIn](const char* key, double& field, double runningMB) {
    if (runningMB <= 0) return;
    const bool same = writtenIn(key, field) &&
                      std::fabs(field - runningMB) <= std::max(kSameSizeMB, field * kSameSizeShare);
    if (same) return;
    field = runningMB;
    c.ValueOrigins[key] = std::string(kOriginRunningJvm);
  };
  const bool heapWritten = writtenIn("xmx_mb", c.XmxMB) || writtenIn("xms_mb", c.XmsMB);
  const bool xmsWritten = writtenIn("xms_mb", c.XmsMB);

  useRunning("xmx_mb", c.XmxMB, flags.maxHeapMB);
  // With -Xmx alone the initial heap is left to the JVM's ergonomics, as the
  // text reads; the JVM's figure is taken where -Xms was written or no heap
  // option at all.
  if (xmsWritten || !heapWritten) useRunning("xms_mb", c.XmsMB, flags.initialHeapMB);
  useRunning("metaspace_size_mb", c.MetaspaceSizeMB, flags.metaspaceSizeMB);
  useRunning("max_metaspace_size_mb", c.MaxMetaspaceSizeMB, flags.maxMetaspaceSizeMB);
  if (!c.HeapDumpOnOOM && flags.heapDumpOnOOM) {
    c.HeapDumpOnOOM = true;
    c.ValueOrigins["heap_dump_on_oom"] = std::string(kOriginRunningJvm);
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
