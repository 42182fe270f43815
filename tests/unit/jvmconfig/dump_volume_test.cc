/*
 * Checks how a JVM's dump and error-file directories are tied to the pod's volumes, and whether
 * those directories exist inside the container. matchVolumeForPath picks the mount that holds a
 * path. bindDumpVolumeInfo then writes the matched volume's name, kind, reference, persistence and
 * risk message onto the HeapDump and ErrorFile records. The existence checks run kubectl exec with
 * sh -c 'test -e "$1"' against FakeKubectl over a per-test directory, whose existing-paths files
 * list the paths that will be found.
 */
#include "jvmconfig/dump_volume.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/kit.h"
#include "support/log_capture.h"

namespace pelorin {

using testing::FakeKubectl;
namespace {

using ::testing::ElementsAre;

// Sets only the source that matches kind, so an unlisted kind such as "nfs" leaves every source
// empty. ref becomes the host path, the claim name or the configMap/secret name, and emptyDir
// ignores it.
K8sVolumeSpec volume(const std::string& name, const std::string& kind, const std::string& ref) {
  K8sVolumeSpec v;
  v.Name = name;
  if (kind == "hostPath") v.HostPath = K8sVolumeSpec::HostPathSource{ref};
  if (kind == "pvc") v.PersistentVolumeClaim = K8sVolumeSpec::ClaimSource{ref};
  if (kind == "emptyDir") v.EmptyDir.emplace();
  if (kind == "configMap") v.ConfigMap = K8sVolumeSpec::ConfigMapSource{ref};
  if (kind == "secret") v.Secret = K8sVolumeSpec::SecretSource{ref};
  return v;
}

// A mount matches when the trimmed, cleaned target equals its path or lies below it at an element
// boundary, so /data does not hold /database. The longest cleaned mount path wins, and a tie keeps
// the earlier mount: /data/ cleans to /data, so the first /data stays. A mount at / and a relative
// target never match, and no match leaves MountPath empty.
TEST(MatchVolumeForPath, Table) {
  const std::vector<K8sVolumeSpec> vols = {volume("data", "emptyDir", ""),
                                           volume("dumps", "pvc", "c1")};
  const struct {
    const char* what;
    std::vector<K8sVolumeMount> mounts;
    const char* target;
    bool matched;
    const char* mountPath;
  } cases[] = {
      {"longest mount wins",
       {{"data", "/data"}, {"dumps", "/data/dumps"}},
       "/data/dumps/app",
       true,
       "/data/dumps"},
      {"same cleaned length: the earlier stays",
       {{"data", "/data"}, {"dumps", "/data/"}},
       "/data/x",
       true,
       "/data"},
      {"whole elements only", {{"data", "/data"}}, "/database", false, ""},
      {"exact match", {{"data", "/data"}}, " /data/ ", true, "/data"},
      {"a mount at / never matches", {{"data", "/"}}, "/var/dumps", false, ""},
      {"relative directory", {{"data", "/data"}}, ".", false, ""},
      {"no mounts", {}, "/data", false, ""},
  };
  for (const auto& c : cases) {
    VolumeMatch m = matchVolumeForPath(c.target, c.mounts, vols);
    EXPECT_EQ(m.matched, c.matched) << c.what;
    EXPECT_EQ(m.mount.MountPath, c.mountPath) << c.what;
  }
}

// A mount whose volume is not among the pod's volumes still matches, under the mount's name. The
// binder then reports it as unknown and not persistent, with the same message as an unrecognised
// kind.
TEST(MatchVolumeForPath, MountWhoseVolumeIsMissingIsUnknown) {
  VolumeMatch m = matchVolumeForPath("/x/y", {{"ghost", "/x"}}, {volume("other", "pvc", "c")});
  ASSERT_TRUE(m.matched);
  EXPECT_EQ(m.volume.Name, "ghost");
  JVMConfig c;
  c.HeapDump.Dir = "/x/y";
  bindDumpVolumeInfo(&c, {{"ghost", "/x"}}, {volume("other", "pvc", "c")});
  EXPECT_EQ(c.HeapDump.VolumeName, "ghost");
  EXPECT_EQ(c.HeapDump.VolumeType, "unknown");
  EXPECT_FALSE(c.HeapDump.Persistent);
  EXPECT_EQ(c.HeapDump.RiskMsg, "未识别为持久化卷，dump 文件在 Pod 重启或重建后存在丢失风险");
}

// Only hostPath and persistentVolumeClaim count as persistent. VolumeRef carries the path, claim
// or object name, and it stays empty for emptyDir and unknown kinds. The error-file directory
// /mnt/d lies under the mount /mnt.
TEST(BindDumpVolumeInfo, VolumeKinds) {
  const struct {
    const char* kind;
    const char* type;
    bool persistent;
    const char* ref;
    const char* msg;
  } cases[] = {
      {"hostPath", "hostPath", true, "/var/dumps",
       "已命中 hostPath 挂载，dump 文件具备较高保留概率，Pod 重启后仍可回查"},
      {"pvc", "persistentVolumeClaim", true, "/var/dumps",
       "已命中 persistentVolumeClaim 挂载，dump 文件具备较高保留概率，Pod 重启后仍可回查"},
      {"emptyDir", "emptyDir", false, "",
       "命中 emptyDir 挂载，容器重启通常仍可保留，但 Pod 重建后文件会丢失"},
      {"configMap", "configMap", false, "/var/dumps",
       "命中 configMap 挂载，但不属于典型持久化卷，需确认重启/重建后文件是否仍可保留"},
      {"secret", "secret", false, "/var/dumps",
       "命中 secret 挂载，但不属于典型持久化卷，需确认重启/重建后文件是否仍可保留"},
      {"nfs", "unknown", false, "", "未识别为持久化卷，dump 文件在 Pod 重启或重建后存在丢失风险"},
  };
  for (const auto& c : cases) {
    JVMConfig cfg;
    cfg.ErrorFile.Dir = "/mnt/d";
    bindDumpVolumeInfo(&cfg, {{"v", "/mnt"}}, {volume("v", c.kind, "/var/dumps")});
    EXPECT_EQ(cfg.ErrorFile.MountPath, "/mnt") << c.kind;
    EXPECT_EQ(cfg.ErrorFile.VolumeName, "v") << c.kind;
    EXPECT_EQ(cfg.ErrorFile.VolumeType, c.type) << c.kind;
    EXPECT_EQ(cfg.ErrorFile.Persistent, c.persistent) << c.kind;
    EXPECT_EQ(cfg.ErrorFile.VolumeRef, c.ref) << c.kind;
    EXPECT_EQ(cfg.ErrorFile.RiskMsg, c.msg) << c.kind;
    EXPECT_EQ(cfg.HeapDump.RiskMsg, "") << c.kind;  // no heap-dump directory: side untouched
  }
}

// Neither /dumps nor /logs lies under /data, so each side gets its own no-mount message and the
// heap side's mount fields stay empty.
TEST(BindDumpVolumeInfo, NoMountMessagesDifferPerSide) {
  JVMConfig c;
  c.HeapDump.Dir = "/dumps";
  c.ErrorFile.Dir = "/logs";
  bindDumpVolumeInfo(&c, {{"data", "/data"}}, {volume("data", "pvc", "claim")});
  EXPECT_EQ(c.HeapDump.RiskMsg,
            "未命中任何挂载点，dump 文件大概率写入容器临时层，Pod 重启后可能找不到");
  EXPECT_EQ(c.ErrorFile.RiskMsg,
            "未命中任何挂载点，错误文件大概率写入容器临时层，Pod 重启后可能找不到");
  EXPECT_EQ(c.HeapDump.MountPath, "");
  EXPECT_EQ(c.HeapDump.VolumeType, "");
  EXPECT_FALSE(c.HeapDump.Persistent);
  bindDumpVolumeInfo(nullptr, {}, {});  // no record: nothing happens
}

TEST(BuildDumpRiskMsg, EmptyTypeCountsAsUnknown) {
  EXPECT_EQ(buildDumpRiskMsg(false, ""), buildDumpRiskMsg(false, "unknown"));
}

// Each test gets its own temporary directory. SetUp lists /dumps in existing-paths, and that is
// the only path found unless a test writes more.
class PathCheck : public ::testing::Test {
 protected:
  // A directory of this process's own: the cases run as parallel processes.
  void SetUp() override {
    fixtures_ = std::filesystem::path(tmp_.path());
    std::ofstream(fixtures_ / "existing-paths") << "/dumps\n";
  }
  testing::TempDir tmp_;
  std::filesystem::path fixtures_;
};

// The path is trimmed before use, both for the log line and for the argument. A blank path runs no
// command and logs nothing, which is why there are two lines and two calls. Without a container no
// -c is passed, and the path follows "sh" so that it becomes $1 for the script.
TEST_F(PathCheck, ExistsAndMissingWithTheirLogLines) {
  FakeKubectl kubectl(fixtures_);
  LogCapture log;
  EXPECT_TRUE(checkPodPathExists("shop", "orders-7f9", "", " /dumps "));
  EXPECT_FALSE(checkPodPathExists("shop", "orders-7f9", "", "/no/such/dir"));
  EXPECT_FALSE(checkPodPathExists("shop", "orders-7f9", "", "   "));  // no command for a blank path
  EXPECT_EQ(log.messages(),
            "     ├─ [路径检查] Pod [orders-7f9] 路径 \"/dumps\" 存在\n"
            "     ├─ [路径检查] Pod [orders-7f9] 路径 \"/no/such/dir\" 不存在或无法访问\n");
  EXPECT_THAT(kubectl.calls()[0], ElementsAre("exec", "orders-7f9", "-n", "shop", "--", "sh", "-c",
                                              "test -e \"$1\"", "sh", "/dumps"));
  EXPECT_EQ(kubectl.calls().size(), 2u);
}

// The path holds a quote, a semicolon, $(...), backticks and a double quote, each of which would
// run touch if the path were read as shell text. It is passed as one argv word that the script
// reads only as "$1", so test sees it literally: the path exists, the marker is never made, and
// with "; true" appended it is a different path that is missing.
TEST_F(PathCheck, HostilePathReachesTestAsOneLiteralWord) {
  FakeKubectl kubectl(fixtures_);
  // A directory whose name is shell syntax; the stand-in plays the container
  // with the real sh, so an interpreted name would create the marker file.
  std::filesystem::path marker = std::filesystem::path(kubectl.dir()) / "PWNED";
  std::string hostile = kubectl.dir() + "/x';touch " + marker.string() + ";'$(touch " +
                        marker.string() + ")`touch " + marker.string() + "`\"";
  std::filesystem::create_directories(hostile);
  setenv("FAKE_KUBECTL_REAL_SH", "1", 1);
  LogCapture log;
  EXPECT_TRUE(checkPodPathExists("shop", "orders-7f9", "", hostile));
  EXPECT_FALSE(checkPodPathExists("shop", "orders-7f9", "", hostile + "; true"));
  unsetenv("FAKE_KUBECTL_REAL_SH");
  EXPECT_FALSE(std::filesystem::exists(marker));
  ASSERT_EQ(kubectl.calls().size(), 2u);
  EXPECT_EQ(kubectl.calls()[0].back(), hostile);
  EXPECT_EQ(kubectl.calls()[0].size(), 10u);
}

// A sidecar first in the pod: the dump directory exists only in the JVM's
// container, which the check names with -c.
TEST_F(PathCheck, ChecksInTheContainerOfTheOptions) {
  // The file for container app is written before FakeKubectl is built, and the plain
  // existing-paths file is overwritten with the sidecar's own path.
  std::ofstream(fixtures_ / "existing-paths-app") << "/dumps\n/logs\n";
  std::ofstream(fixtures_ / "existing-paths") << "/var/log/agent\n";  // the sidecar's view
  FakeKubectl kubectl(fixtures_);
  LogCapture log;
  NodeInfo node;
  JVMConfig c;
  c.ContainerName = "app";
  c.HeapDump.Dir = "/dumps";
  c.ErrorFile.Dir = "/logs";
  // inspectPodJVMConfig passes ContainerName as -c and checks the heap-dump directory before the
  // error-file directory, with one call for each.
  inspectPodJVMConfig(&node, "shop", "orders-7f9", &c);
  EXPECT_EQ(c.HeapDump.DirExists, std::optional<bool>(true));
  EXPECT_EQ(c.ErrorFile.DirExists, std::optional<bool>(true));
  ASSERT_EQ(kubectl.calls().size(), 2u);
  EXPECT_THAT(kubectl.calls()[0], ElementsAre("exec", "orders-7f9", "-n", "shop", "-c", "app", "--",
                                              "sh", "-c", "test -e \"$1\"", "sh", "/dumps"));
  EXPECT_THAT(kubectl.calls()[1], ElementsAre("exec", "orders-7f9", "-n", "shop", "-c", "app", "--",
                                              "sh", "-c", "test -e \"$1\"", "sh", "/logs"));

  // The same directories looked up in the default (sidecar) container.
  EXPECT_FALSE(checkPodPathExists("shop", "orders-7f9", "", "/dumps"));
  EXPECT_TRUE(checkPodPathExists("shop", "orders-7f9", "", "/var/log/agent"));
  EXPECT_FALSE(checkPodPathExists("shop", "orders-7f9", "app", "/var/log/agent"));
}

// A null node means no check at all, and DirExists stays unset. With a node, /dumps is found and
// /logs is not. A config with only the dump switch and no directory runs no command, so the count
// stays at two.
TEST_F(PathCheck, InspectSkipsPodsOfUnlistedNodes) {
  FakeKubectl kubectl(fixtures_);
  LogCapture log;
  JVMConfig c;
  c.HeapDump.Dir = "/dumps";
  c.ErrorFile.Dir = "/logs";
  inspectPodJVMConfig(nullptr, "shop", "orders-7f9", &c);
  EXPECT_FALSE(c.HeapDump.DirExists.has_value());
  EXPECT_FALSE(c.ErrorFile.DirExists.has_value());
  EXPECT_TRUE(kubectl.calls().empty());

  NodeInfo node;
  inspectPodJVMConfig(&node, "shop", "orders-7f9", &c);
  EXPECT_EQ(c.HeapDump.DirExists, std::optional<bool>(true));
  EXPECT_EQ(c.ErrorFile.DirExists, std::optional<bool>(false));

  JVMConfig flagOnly;
  flagOnly.HeapDumpOnOOM = true;
  inspectPodJVMConfig(&node, "shop", "orders-7f9", &flagOnly);
  EXPECT_FALSE(flagOnly.HeapDump.DirExists.has_value());
  EXPECT_EQ(kubectl.calls().size(), 2u);
}

TEST(PathCheckWithoutKubectl, FailsToStartAndSaysSo) {
  const char* path = std::getenv("PATH");
  std::string saved = path ? path : "";
  // With no kubectl reachable on PATH the command cannot start. PATH is put back right after the
  // one call, and the failed start logs the same line as a missing path.
  setenv("PATH", "/nonexistent-dir", 1);
  LogCapture log;
  bool exists = checkPodPathExists("shop", "p", "", "/dumps");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(exists);
  EXPECT_EQ(log.messages(), "     ├─ [路径检查] Pod [p] 路径 \"/dumps\" 不存在或无法访问\n");
}

}  // namespace
}  // namespace pelorin
