// The run's configuration: built-in values, then config.yaml, then the
// command-line overrides of -n, -p and -u.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/settings.h"

namespace pelorin {

/// Command-line values (filled by the flag parser, read-only afterwards).
struct CliFlags {
  std::string conf = "config.yaml";  // -c
  std::string ns;                    // -n
  std::string pod;                   // -p
  std::string prom;                  // -u
  std::string dir;                   // -d
  int64_t threads = 0;               // -t
  std::string mode = "auto";         // -m
  bool showVersion = false;          // -v
  /// --fail-on: "" (the run's status does not depend on its findings),
  /// "warning" or "danger".
  std::string failOn;
  std::string context;          // --context: kubectl's context for every call
  std::string kubeconfig;       // --kubeconfig: kubectl's configuration file
  bool kubectlPerCall = false;  // --kubectl-per-call: no kubectl proxy
};

/// The default config.yaml text written on a first start (312 bytes).
extern const char* const kDefaultConfigText;

/// `line` without its comment: the text before the first "#", except that a
/// "#" inside a quoted value is text. A value is quoted when it begins (after
/// the first colon, or after the dash of a list item, and blanks) with a
/// double or single quote that the same quote closes later on the line; a
/// "#" after the closing quote still starts a comment, and an unclosed quote
/// quotes nothing.
std::string_view withoutComment(std::string_view line);

/// A number key whose value does not read as a number of the key's kind or
/// lies outside the key's range.
struct ConfigError {
  size_t line = 0;  ///< 1-based line number in the file
  std::string key;
  std::string value;    ///< as read: trimmed, quotes removed
  std::string allowed;  ///< what the key takes, such as "大于 0 的整数"
};

/// Applies config.yaml lines to `cfg` with the line rules of the file format.
/// A number key takes only a value of its kind within its range (percentages
/// 0 to 100; counts, intervals and fgc_danger above 0; other thresholds 0 or
/// more); an integer key also takes a whole decimal such as 50.0. Stops at
/// the first value that breaks this and returns it; `cfg` then holds the
/// lines before it. Prints nothing.
std::optional<ConfigError> applyConfigLines(const std::vector<std::string>& lines,
                                            PelorinConfig& cfg);

/// The one error line (without line feed) for `err` found in the file `path`.
std::string configErrorText(std::string_view path, const ConfigError& err);

/// Reads a file's lines (line feeds, one CR before each dropped; a final line
/// feed adds no empty line). A line may hold up to 1 MiB less one byte.
/// Logs a warning and returns the lines read so far on an open or read error
/// or an over-long line.
std::vector<std::string> readFileLines(const std::string& path);

/// True when nothing exists at `path`. Any other failure to look at it (such
/// as a refused permission) counts as existing, so that reading it reports why.
bool configFileMissing(const std::string& path);

/// The -n, -p and -u overrides: each non-empty flag replaces its field
/// (-p by a list of exactly that one text); an empty flag changes nothing.
void applyCliOverrides(const CliFlags& flags, PelorinConfig& cfg);

/// Fills `out` from the file named by flags.conf and the overrides; writes
/// the default file when "config.yaml" is missing (and `out` keeps what it
/// held). Returns -1 when the run goes on, or the status the run ends with
/// after logging why: 1 when an explicitly named file is missing, 2 when a
/// value is refused (`out` is then unchanged).
int loadOrInitConfig(const CliFlags& flags, PelorinConfig& out);

}  // namespace pelorin
