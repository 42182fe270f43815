#include "support/kit.h"

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "exec/commands.h"

// The current environment, handed unchanged to posix_spawnp.
extern char** environ;

namespace pelorin::testing {

// ---- files and environment ----

TempDir::TempDir() {
  // TMPDIR is used only when set and non-empty; otherwise /tmp.
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pelorin-evid-XXXXXX";
  // mkdtemp needs a writable NUL-terminated buffer, which std::string's data does not offer here.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

// Removes the tree with rm -rf in a child process and waits for it; "--" keeps a path that starts
// with '-' from being read as an option.
TempDir::~TempDir() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("rm", "rm", "-rf", "--", path_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid > 0) ::waitpid(pid, nullptr, 0);
}

// The previous value is recorded before the change; a nullopt value unsets the variable instead of
// setting it.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

NoProxyEnv::NoProxyEnv()
    : lower_("no_proxy", "127.0.0.1,localhost"),
      upper_("NO_PROXY", "127.0.0.1,localhost"),
      http_("http_proxy", std::nullopt),
      httpUpper_("HTTP_PROXY", std::nullopt),
      all_("all_proxy", std::nullopt),
      allUpper_("ALL_PROXY", std::nullopt) {}

// A missing or unreadable file gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Creates each prefix ending at a '/' and then the whole path, e.g. "/a/b" gives mkdir "/a" then
// "/a/b"; starting at 1 skips the lone root, and every mkdir error, "already exists" included, is
// ignored.
void makeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

// Names come back sorted, without "." and ".."; a directory that cannot be opened gives an empty
// list.
std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Decodes '+' as a space and %xx as one byte; a '%' without two hex digits after it is kept as is.
// Example: "a+b%21" becomes "a b!".
std::string formDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Returns the decoded value of the first pair whose decoded key matches; a pair with no '=' yields
// "". For "/x?a=1&b", key "b" gives "" and key "c" gives nullopt.
std::optional<std::string> queryParam(const std::string& target, const std::string& key) {
  size_t q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string rest = target.substr(q + 1);
  size_t pos = 0;
  // The <= bound lets an empty pair after a trailing '&' be looked at.
  while (pos <= rest.size()) {
    size_t amp = rest.find('&', pos);
    std::string pair = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    size_t eq = pair.find('=');
    if (formDecode(pair.substr(0, eq)) == key)
      return eq == std::string::npos ? "" : formDecode(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return std::nullopt;
}

// ---- stub HTTP server ----

StubHttpServer::StubHttpServer(std::function<StubReply(const StubRequest&)> handler)
    : handler_(std::move(handler)) {
  // Bound to loopback port 0 so the kernel picks a free port, read back with getsockname.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 128) != 0)
    throw std::runtime_error("stub server: bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The accept thread starts last, after the socket is listening and port_ is known.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

StubHttpServer::~StubHttpServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so acceptLoop cannot register a new connection after this shutdown pass; serve
    // removes its own fd under the same lock.
    stopping_ = true;
    // Wake readers that wait for a request that never comes.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes workers waiting in waitOrStop for a hang or a delay.
  stopCv_.notify_all();
  acceptor_.join();
  // The acceptor is joined first, so workers_ no longer grows while it is walked.
  for (auto& t : workers_) t.join();
  ::close(listenFd_);
}

std::vector<StubRequest> StubHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// poll waits at most 50 ms, so stopping_ is rechecked at least that often.
void StubHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // stopping_ is rechecked under the lock, so a connection accepted during shutdown is closed at
    // once.
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Waits ms milliseconds, or until stop when ms is negative; true means the wait ran out with no
// stop.
bool StubHttpServer::waitOrStop(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  if (ms < 0) {
    stopCv_.wait(lock, [this] { return stopping_.load(); });
  } else {
    stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
  }
  return !stopping_;
}

void StubHttpServer::serve(int fd) {
  std::string in;
  char buf[4096];
  // Reads until the blank line that ends the headers; a body is never read. Each 50 ms poll
  // timeout rechecks stopping_.
  while (in.find("\r\n\r\n") == std::string::npos && !stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  size_t headEnd = in.find("\r\n\r\n");
  if (headEnd != std::string::npos && !stopping_) {
    StubRequest req;
    std::istringstream head(in.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    // The request line is split on whitespace into method and target; the HTTP version is ignored.
    first >> req.method >> req.target;
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      // Header names are lowercased; when a name repeats, the last value wins.
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      size_t v = line.find_first_not_of(' ', colon + 1);
      req.headers[name] = v == std::string::npos ? "" : line.substr(v);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the handler runs, so requests that get a hang or a delay still appear in
      // requests().
      requests_.push_back(req);
    }
    StubReply reply = handler_(req);
    // hang waits until shutdown and then sends nothing; a positive delayMs replies after the
    // delay, e.g. 200 ms, unless shutdown comes first.
    bool answer = reply.hang ? waitOrStop(-1) : (reply.delayMs <= 0 || waitOrStop(reply.delayMs));
    if (answer) {
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Stub\r\n";
      out += "Content-Type: " + reply.contentType + "\r\n";
      for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      // Content-Length plus Connection: close tell the client where the body ends.
      out += "Connection: close\r\n\r\n";
      out += reply.body;
      const char* p = out.data();
      size_t left = out.size();
      while (left > 0) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the loop resends after partial
        // writes and gives up on an error.
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  // The fd leaves openFds_ before close, so the destructor never shuts down a descriptor number
  // that has been reused.
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  ::close(fd);
}

// ---- processes ----

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::string& logPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin is /dev/null; stdout is appended to the log and stderr goes to the same file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child leads its own process group, so stop() can signal it together with everything it
  // starts.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int rc = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

BackgroundProcess::~BackgroundProcess() { stop(); }

// Reaps without blocking; once reaped, it stays not running.
bool BackgroundProcess::running() {
  if (reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    return false;
  }
  return true;
}

// SIGTERM to the group, up to 10 s of polling every 20 ms, then SIGKILL to the group to catch any
// children still alive, and a blocking reap if needed.
void BackgroundProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(-pid_, SIGKILL);
  if (!reaped_) ::waitpid(pid_, nullptr, 0);
  reaped_ = true;
  // With pid_ at -1, a later stop, such as the one in the destructor, returns at once.
  pid_ = -1;
}

// Binds to port 0, reads the port the kernel chose, then closes the socket and returns that
// number.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// kill(pid, 0) also succeeds for a zombie, so the state letter in /proc/<pid>/stat is checked too;
// it follows ") " after the last ')', since the command name may itself contain ')'.
bool processAlive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  return stat[paren + 2] != 'Z';
}

// Looks for an executable file of that name in each non-empty PATH entry.
bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

bool inCI() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

// Names the absent tools, comma separated, e.g. "kubectl, python3"; empty when all are present.
std::string missingTools(std::initializer_list<const char*> tools) {
  std::string out;
  for (const char* t : tools)
    if (!onPath(t)) out += (out.empty() ? "" : ", ") + std::string(t);
  return out;
}

std::string missingMessage(const std::string& missing, bool failing) {
  std::string text = "missing: " + missing;
  return failing ? text + " (CI is set: a missing tool fails the test)" : text;
}

// ---- stand-in kubectl ----

namespace {

std::string pathWithBin(const TempDir& dir) {
  const char* old = std::getenv("PATH");
  return dir / "bin" + ":" + (old ? old : "/usr/bin:/bin");
}

}  // namespace

// Empty fixtures leave FAKE_KUBECTL_FIXTURES unset.
FakeKubectl::FakeKubectl() : FakeKubectl(std::string()) {}

// PATH, FAKE_KUBE_DIR and FAKE_KUBECTL_FIXTURES are set through ScopedEnv members, so each returns
// to its earlier value when the object goes.
FakeKubectl::FakeKubectl(const std::string& fixtures)
    : path_("PATH", pathWithBin(dir_)),
      workDir_("FAKE_KUBE_DIR", dir_.path()),
      fixtures_("FAKE_KUBECTL_FIXTURES",
                fixtures.empty() ? std::nullopt : std::optional<std::string>(fixtures)) {
  makeDirs(dir_ / "bin");
  makeDirs(dir_ / "nodes");
  makeDirs(dir_ / "events");
  std::string script = std::string(PELORIN_SOURCE_DIR) + "/tests/support/fake_kubectl.sh";
  // A symlink, not a copy, to the script in the source tree; failure throws.
  if (::symlink(script.c_str(), (dir_ / "bin/kubectl").c_str()) != 0)
    throw std::runtime_error("cannot link the stand-in kubectl");
  // Both counters start at 0; peakConcurrency reads back "peak".
  writeFile(dir_ / "active", "0\n");
  writeFile(dir_ / "peak", "0\n");
  writeFile(dir_ / "calls.log", "");
}

// Fixture files are named by the escaped node name, the form the query uses.
std::string FakeKubectl::fixtureName(const std::string& node) const {
  // The query names the node in its URL-escaped form; so do the fixtures.
  return urlPathSegment(node);
}

void FakeKubectl::nodeLog(const std::string& node, const std::string& text) {
  writeFile(dir_ / ("nodes/" + fixtureName(node)), text);
}

// An empty ".hang" marker beside the node's log fixture.
void FakeKubectl::hangingNodeLog(const std::string& node, const std::string& text) {
  nodeLog(node, text);
  writeFile(dir_ / ("nodes/" + fixtureName(node) + ".hang"), "");
}

namespace {

/// An EventList as kubectl prints it with -o json, of the events whose
/// namespace `ns` names (every one when `ns` is empty).
std::string eventListJson(const std::vector<std::array<std::string, 3>>& events,
                          const std::string& ns) {
  // Every event is written with type Warning and reason BackOff; only the pod, namespace and
  // message vary.
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartObject();
  w.Key("apiVersion"), w.String("v1");
  w.Key("kind"), w.String("List");
  w.Key("items"), w.StartArray();
  for (const auto& [evNs, pod, message] : events) {
    // An empty ns keeps events from every namespace.
    if (!ns.empty() && evNs != ns) continue;
    w.StartObject();
    w.Key("involvedObject"), w.StartObject();
    w.Key("kind"), w.String("Pod");
    w.Key("name"), w.String(pod.c_str(), static_cast<rapidjson::SizeType>(pod.size()));
    w.Key("namespace"), w.String(evNs.c_str(), static_cast<rapidjson::SizeType>(evNs.size()));
    w.EndObject();
    w.Key("type"), w.String("Warning");
    w.Key("reason"), w.String("BackOff");
    w.Key("message"), w.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return buf.GetString();
}

}  // namespace

// events_ accumulates over calls, one event per non-empty line; each call rewrites both the
// namespace's file and all.json from the whole list, so events added earlier for other pods
// remain.
void FakeKubectl::podEvents(const std::string& ns, const std::string& pod,
                            const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) events_.push_back({ns, pod, line});
  // Every byte of the namespace as %xx, as the stand-in names the file.
  std::string file = "events/ns-";
  // Every byte as %xx, e.g. namespace "load" gives "events/ns-%6c%6f%61%64.json".
  for (unsigned char c : ns) file += fmt::format("%{:02x}", c);
  writeFile(dir_ / (file + ".json"), eventListJson(events_, ns));
  writeFile(dir_ / "events/all.json", eventListJson(events_, ""));
}

// The text is written verbatim into the file named delay.
void FakeKubectl::delay(const std::string& seconds) { writeFile(dir_ / "delay", seconds); }

// Each record in calls.log ends with "\n--end--\n" and holds arguments that each end in a NUL
// byte; text after the last end mark is not returned.
std::vector<std::vector<std::string>> FakeKubectl::calls() const {
  std::string all = readFile(dir_ / "calls.log");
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

// Arguments are joined with spaces and the lines sorted, so the order in which concurrent calls
// finished does not matter.
std::vector<std::string> FakeKubectl::callLines() const {
  std::vector<std::string> lines;
  for (const auto& args : calls()) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + args[i];
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// An empty or missing peak file gives 0.
int FakeKubectl::peakConcurrency() const { return std::atoi(readFile(dir_ / "peak").c_str()); }

// The pid written to the node's ".child" file; 0 when there is none.
pid_t FakeKubectl::hangingChild(const std::string& node) const {
  return std::atoi(readFile(dir_ / ("nodes/" + fixtureName(node) + ".child")).c_str());
}

// Creates the Nodes and Pods maps on demand and overwrites name, namespace, status and restarts of
// an existing pod.
PodInfo& addPod(GlobalReport& r, const std::string& node, const std::string& ns,
                const std::string& name, const std::string& status, int64_t restarts) {
  if (!r.Nodes) r.Nodes.emplace();
  NodeInfo& n = (*r.Nodes)[node];
  n.Name = node;
  if (!n.Pods) n.Pods.emplace();
  PodInfo& p = (*n.Pods)[name];
  p.Name = name;
  p.Namespace = ns;
  p.Status = status;
  p.Restarts = restarts;
  return p;
}

}  // namespace pelorin::testing
