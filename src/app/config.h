// The run's configuration: built-in values, then config.yaml, then the
// command-line overrides of -n, -p and -u.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin {

struct PelorinConfig {
  std::string TargetNamespace;
  std::vector<std::string> TargetPods;
  std::string PromUrl;
  double NodeCpuDangerPct = 85;
  double NodeMemDangerPct = 85;
  double NodeDiskDangerPct = 85;
  double PodMemDangerPct = 90;
  double PodDiskDangerPct = 90;
  int64_t TcpWaitWarn = 50;
  int64_t FgcDanger = 1;
  double OldGenWarn = 85;
  double MetaWarnPct = 90;
  int64_t LeakMinBytes = 1048576;
  int64_t SampleInterval = 5;
  int64_t SampleCount = 3;
};

/// The process-wide configuration. Set before any worker starts, read-only after.
extern PelorinConfig config;

/// Command-line values (set by the flag parser, read-only afterwards).
struct CliFlags {
  std::string conf = "config.yaml";  // -c
  std::string ns;                    // -n
  std::string pod;                   // -p
  std::string prom;                  // -u
  std::string dir;                   // -d
  int64_t threads = 0;               // -t
  std::string mode = "auto";         // -m
  bool showVersion = false;          // -v
};

extern CliFlags cli;

/// The default config.yaml text written on a first start (312 bytes).
extern const char* const kDefaultConfigText;

/// Applies config.yaml lines to `cfg` with the line rules of the file format.
void applyConfigLines(const std::vector<std::string>& lines, PelorinConfig& cfg);

/// Reads a file's lines (line feeds, one CR before each dropped). Logs a
/// warning and returns what it has on an open or read error.
std::vector<std::string> readFileLines(const std::string& path);

/// Fills `config` from the file named by cli.conf and the overrides; writes
/// the default file when "config.yaml" is missing; ends the process with
/// status 1 when an explicitly named file is missing.
void loadOrInitConfig();

}  // namespace pelorin
