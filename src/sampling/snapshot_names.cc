/*
 * Derives collision-free file-name stems for the captured pods and builds the raw snapshot file
 * names and links from a stem.
 */
#include "sampling/snapshot_names.h"

#include <set>

namespace pelorin {

namespace {

// ASCII only: each byte of a non-ASCII name becomes its own "_".
bool fileNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::string safeFileStem(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (!fileNameByte(static_cast<unsigned char>(c))) c = '_';
  return out;
}

PodMap<std::string> snapshotStems(const std::vector<PodInfo*>& pods) {
  std::map<std::string, int> uses;
  // Counted after sanitizing, so names such as "a b" and "a_b" count as one and both get
  // qualified.
  for (const PodInfo* p : pods) ++uses[safeFileStem(p->Name)];

  PodMap<std::string> stems;
  std::set<std::string> taken;
  for (const PodInfo* p : pods) {
    PodKey key = podKeyOf(*p);
    // A pod key seen twice keeps its first stem.
    if (stems.count(key)) continue;
    std::string name = safeFileStem(p->Name);
    std::string stem = uses[name] == 1 ? name : safeFileStem(p->Namespace) + "__" + name;
    std::string candidate = stem;
    // A candidate is bumped when already taken or when it equals some pod's own safe name: for
    // shop/web beside a pod named "shop__web", the qualified stem becomes "shop__web__2".
    for (int n = 2; taken.count(candidate) || (candidate != name && uses.count(candidate)); ++n)
      candidate = stem + "__" + std::to_string(n);
    taken.insert(candidate);
    stems.emplace(std::move(key), std::move(candidate));
  }
  return stems;
}

std::string snapshotFileName(std::string_view stem, std::string_view tool, std::string_view phase) {
  return std::string(stem) + "_" + std::string(tool) + "_" + std::string(phase) + ".txt";
}

std::map<std::string, std::string> snapshotRawLinks(std::string_view stem) {
  std::map<std::string, std::string> links;
  for (auto [tool, phase] : {std::pair{"jstack", "T0"},
                             {"jstack", "T7"},
                             {"jstack", "T15"},
                             {"jmap", "T0"},
                             {"jmap", "T15"}}) {
    links[std::string(tool) + "_" + phase] = "raw/" + snapshotFileName(stem, tool, phase);
  }
  return links;
}

}  // namespace pelorin
