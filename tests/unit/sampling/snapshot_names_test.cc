/*
 * Checks how pods get snapshot file stems. A name no other pod shares is kept as it is, and a
 * shared one becomes namespace__name. Every stem must be distinct, contain no slash, come back
 * unchanged from safeFileStem, and never yield "." or ".." as a file name. Two calls on the same
 * list must give equal maps, and snapshotRawLinks must build its five raw/ paths through
 * snapshotFileName.
 */
#include "sampling/snapshot_names.h"

#include <gtest/gtest.h>

#include <set>

namespace pelorin {
namespace {

// Builds PodInfo values with only Namespace and Name set; every other field keeps its default.
std::vector<PodInfo> podsOf(std::vector<std::pair<const char*, const char*>> nsName) {
  std::vector<PodInfo> pods;
  for (auto [ns, name] : nsName) {
    PodInfo p;
    p.Namespace = ns;
    p.Name = name;
    pods.push_back(p);
  }
  return pods;
}

// The pointers point into the caller's vector, so that vector must outlive the call that uses them
// and must not grow in between.
std::vector<PodInfo*> ptrs(std::vector<PodInfo>& pods) {
  std::vector<PodInfo*> out;
  for (auto& p : pods) out.push_back(&p);
  return out;
}

TEST(SnapshotStems, UniqueNamesKeepTheirNameCollidingOnesAreQualified) {
  auto pods = podsOf({{"shop", "orders-7f9"}, {"a", "web"}, {"b", "web"}, {"shop", "web-1.v2"}});
  auto stems = snapshotStems(ptrs(pods));
  // Stems are keyed by {namespace, name}; at() throws on a missing key, which fails the test.
  EXPECT_EQ(stems.at({"shop", "orders-7f9"}), "orders-7f9");
  EXPECT_EQ(stems.at({"shop", "web-1.v2"}), "web-1.v2");
  EXPECT_EQ(stems.at({"a", "web"}), "a__web");
  EXPECT_EQ(stems.at({"b", "web"}), "b__web");
}

TEST(SnapshotStems, NoStemLeavesRawAndDistinctPodsNeverShareOne) {
  // Plain character substitution, or qualifying by namespace alone, would give some of these pods
  // the same stem, so the loop checks only properties and leaves the way of separating them open.
  auto pods = podsOf({{"x", "../../etc/cron.d/evil"},
                      {"x", "a/b"},
                      {"y", "a_b"},
                      {"x", ".."},
                      {"x", "sp ace;$(id)"},
                      // Same safe name in the same namespace.
                      {"z", "q/r"},
                      {"z", "q:r"},
                      // A qualified stem that equals another pod's own name.
                      {"n", "dup"},
                      {"m", "dup"},
                      {"k", "n__dup"}});
  auto stems = snapshotStems(ptrs(pods));
  ASSERT_EQ(stems.size(), pods.size());
  std::set<std::string> seen;
  for (const auto& [key, stem] : stems) {
    EXPECT_TRUE(seen.insert(stem).second) << "shared stem " << stem;
    EXPECT_EQ(stem.find('/'), std::string::npos) << stem;
    // Each stem is already in safe form, so cleaning it again changes nothing.
    EXPECT_EQ(stem, safeFileStem(stem)) << stem;
    std::string file = snapshotFileName(stem, "jstack", "T0");
    EXPECT_NE(file, "..");
    EXPECT_NE(file, ".");
  }
  EXPECT_EQ(stems.at({"x", "../../etc/cron.d/evil"}), ".._.._etc_cron.d_evil");
  // k's own name is unique, so it is kept; n/dup shares "dup" with m/dup and therefore needs a
  // stem other than the plain qualified n__dup.
  EXPECT_EQ(stems.at({"k", "n__dup"}), "n__dup");
  EXPECT_NE(stems.at({"n", "dup"}), "n__dup");
}

TEST(SnapshotStems, SameListSameStems) {
  auto pods = podsOf({{"a", "web"}, {"b", "web"}, {"c", "web"}, {"a", "api"}});
  auto list = ptrs(pods);
  EXPECT_EQ(snapshotStems(list), snapshotStems(list));
}

TEST(SnapshotRawLinks, FiveLinksIntoRaw) {
  // Keys are tool_point and values are raw/stem_tool_point.txt; jmap has only T0 and T15, jstack
  // has all three points.
  auto links = snapshotRawLinks("web-1");
  std::map<std::string, std::string> want = {{"jstack_T0", "raw/web-1_jstack_T0.txt"},
                                             {"jstack_T7", "raw/web-1_jstack_T7.txt"},
                                             {"jstack_T15", "raw/web-1_jstack_T15.txt"},
                                             {"jmap_T0", "raw/web-1_jmap_T0.txt"},
                                             {"jmap_T15", "raw/web-1_jmap_T15.txt"}};
  EXPECT_EQ(links, want);
  EXPECT_EQ(snapshotFileName("web-1", "jmap", "T15"), "web-1_jmap_T15.txt");
}

}  // namespace
}  // namespace pelorin
