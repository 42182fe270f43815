// Test helper: puts the stand-in kubectl first on PATH for the lifetime of
// the object and reads back the calls it received.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef PELORIN_SOURCE_DIR
#error "PELORIN_SOURCE_DIR must be defined"
#endif

namespace pelorin {

class FakeKubectl {
 public:
  /// `fixtures`: directory with nodes.json, pods.json, summary-NODE.json and
  /// existing-paths (any may be missing).
  explicit FakeKubectl(const std::string& fixtures) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/fake-kubectl-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_symlink(std::string(PELORIN_SOURCE_DIR) + "/tests/support/fake_kubectl.sh",
                       dir_ + "/kubectl");
    log_ = dir_ + "/calls.log";
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
    setenv("FAKE_KUBECTL_FIXTURES", fixtures.c_str(), 1);
    setenv("FAKE_KUBECTL_LOG", log_.c_str(), 1);
  }
  ~FakeKubectl() {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("FAKE_KUBECTL_FIXTURES");
    unsetenv("FAKE_KUBECTL_LOG");
    unsetenv("FAKE_KUBECTL_REAL_SH");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FakeKubectl(const FakeKubectl&) = delete;
  FakeKubectl& operator=(const FakeKubectl&) = delete;

  const std::string& dir() const { return dir_; }

  /// Every call so far, each as its argument list.
  std::vector<std::vector<std::string>> calls() const {
    std::ifstream in(log_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    std::vector<std::vector<std::string>> out;
    const std::string endMark = "\n--end--\n";
    size_t pos = 0;
    for (size_t end; (end = all.find(endMark, pos)) != std::string::npos;
         pos = end + endMark.size()) {
      std::vector<std::string> args;
      std::string rec = all.substr(pos, end - pos);
      size_t p = 0;
      for (size_t z; (z = rec.find('\0', p)) != std::string::npos; p = z + 1)
        args.push_back(rec.substr(p, z - p));
      out.push_back(args);
    }
    return out;
  }

 private:
  std::string dir_, log_, oldPath_;
};

}  // namespace pelorin
