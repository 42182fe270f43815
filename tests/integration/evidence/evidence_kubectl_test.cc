// The events query and the node log query through the real kubectl, against
// a recording API server stand-in on 127.0.0.1: what kubectl sends is what
// the cluster would see.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "evidence/os_logs_events.h"
#include "exec/runner.h"
#include "model/run_context.h"
#include "support/kit.h"
#include "support/log_capture.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace pelorin {
namespace {

using testing::StubReply;
using testing::StubRequest;

// One canned event: `ns` and `pod` name the involved pod, and `type` and `message` are what the
// field selector and the tests compare.
struct Event {
  std::string ns, pod, type, message;
};

// shop/web-1 has two Warnings and one Normal event. web-2 and cart-0 are neighbours absent from
// the report. billing/web-1 shares the pod name in another namespace, so matching on name alone
// would misplace its event.
const std::vector<Event> kEvents = {
    {"shop", "web-1", "Warning", "Back-off restarting failed container app in pod web-1"},
    {"shop", "web-1", "Normal", "Pulled image for web-1"},
    {"shop", "web-1", "Warning", "Liveness probe failed: HTTP probe failed with statuscode: 500"},
    {"shop", "web-2", "Warning", "neighbour web-2: FailedMount"},
    {"shop", "cart-0", "Warning", "neighbour cart-0: OOMKilled"},
    {"billing", "web-1", "Warning", "other namespace: web-1 Evicted"},
};

/// Applies a field selector the way the API server does: every term must hold.
bool selected(const Event& e, const std::string& selector) {
  // An empty selector selects every event.
  if (selector.empty()) return true;
  for (std::string_view term : splitOn(selector, ",")) {
    size_t eq = term.find('=');
    // A term without '=' selects nothing.
    if (eq == std::string_view::npos) return false;
    std::string_view key = term.substr(0, eq), value = term.substr(eq + 1);
    if (key == "involvedObject.name" && value != e.pod) return false;
    if (key == "type" && value != e.type) return false;
    // Any key besides the two known ones rejects the event, so "type=Warning,reason=X" selects
    // nothing; an operator such as "!=" leaves "type!" as the key and is rejected too.
    if (key != "involvedObject.name" && key != "type") return false;
  }
  return true;
}

/// The events of namespace `ns` (all of them when empty) that `selector` selects.
std::string eventList(const std::string& ns, const std::string& selector) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartObject();
  w.Key("kind"), w.String("EventList");
  w.Key("apiVersion"), w.String("v1");
  w.Key("metadata"), w.StartObject(), w.Key("resourceVersion"), w.String("42"), w.EndObject();
  w.Key("items");
  w.StartArray();
  // Counts only the items written, so names stay unique: the first match of web-1 becomes
  // "web-1.e1".
  int n = 0;
  for (const Event& e : kEvents) {
    // An empty `ns` is the cluster-wide listing; otherwise only that namespace's events pass.
    if ((!ns.empty() && e.ns != ns) || !selected(e, selector)) continue;
    w.StartObject();
    w.Key("metadata"), w.StartObject();
    w.Key("name"), w.String(e.pod + ".e" + std::to_string(++n));
    w.Key("namespace"), w.String(e.ns);
    w.EndObject();
    w.Key("involvedObject"), w.StartObject();
    w.Key("kind"), w.String("Pod"), w.Key("name"), w.String(e.pod), w.Key("namespace"),
        w.String(e.ns);
    w.EndObject();
    w.Key("type"), w.String(e.type);
    // The reason is fixed; the tests read only the message.
    w.Key("reason"), w.String("BackOff");
    w.Key("message"), w.String(e.message);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return buf.GetString();
}

StubReply apiServer(const StubRequest& req) {
  // Drops the query string, so dispatch goes by path alone and the selector is read separately.
  std::string path = req.target.substr(0, req.target.find('?'));
  StubReply reply;
  // /api, /apis and /api/v1 answer kubectl's discovery requests; /api/v1 lists events, nodes and
  // nodes/proxy as the only resources.
  if (path == "/api") {
    reply.body =
        R"({"kind":"APIVersions","versions":["v1"],"serverAddressByClientCIDRs":[{"clientCIDR":"0.0.0.0/0","serverAddress":"127.0.0.1"}]})";
  } else if (path == "/apis") {
    reply.body = R"({"kind":"APIGroupList","apiVersion":"v1","groups":[]})";
  } else if (path == "/api/v1") {
    reply.body = R"({"kind":"APIResourceList","groupVersion":"v1","resources":[
      {"name":"events","singularName":"event","namespaced":true,"kind":"Event","verbs":["get","list"],"shortNames":["ev"]},
      {"name":"nodes","singularName":"node","namespaced":false,"kind":"Node","verbs":["get","list"]},
      {"name":"nodes/proxy","singularName":"","namespaced":false,"kind":"NodeProxyOptions","verbs":["get"]}]})";
  } else if (path == "/api/v1/events") {
    reply.body = eventList("", testing::queryParam(req.target, "fieldSelector").value_or(""));
  } else if (startsWith(path, "/api/v1/namespaces/") && endsWith(path, "/events")) {
    // 19 is the length of "/api/v1/namespaces/" and 7 that of "/events":
    // "/api/v1/namespaces/shop/events" has 30 characters, giving substr(19, 4) = "shop".
    std::string ns = path.substr(19, path.size() - 19 - 7);
    reply.body = eventList(ns, testing::queryParam(req.target, "fieldSelector").value_or(""));
  } else if (path == "/api/v1/nodes/n1/proxy/logs/messages") {
    reply.contentType = "text/plain";
    reply.body =
        "Dec 16 08:00:00 n1 kernel: java invoked oom-killer\nDec 16 08:00:02 n1 sshd: ok\n";
  } else {
    // Every other path gets a 404 Status object.
    reply.status = 404;
    reply.body =
        R"({"kind":"Status","apiVersion":"v1","status":"Failure","reason":"NotFound","code":404})";
  }
  return reply;
}

class RealKubectl : public ::testing::Test {
 protected:
  RunContext ctx_;
  void SetUp() override {
    // Requires kubectl to be installed before the kubeconfig is written.
    PELORIN_NEED(testing::missingTools({"kubectl"}));
    // Points kubectl at this server with an empty user, so it sends no credentials.
    testing::writeFile(
        home_ / "kubeconfig",
        "apiVersion: v1\nkind: Config\n"
        "clusters:\n- name: stub\n  cluster:\n    server: " +
            server_.url() +
            "\n"
            "users:\n- name: nobody\n  user: {}\n"
            "contexts:\n- name: stub\n  context:\n    cluster: stub\n    user: nobody\n"
            "current-context: stub\n");
    // The stage writes its raw files here, such as n1_os_logs.txt.
    ctx_.rawDir = home_ / "raw";
    testing::makeDirs(ctx_.rawDir);
  }
  /// Path and decoded field selector of each event list request, in order.
  std::vector<std::string> eventRequests() const {
    std::vector<std::string> out;
    for (const StubRequest& req : server_.requests())
      if (contains(req.target, "/events"))
        out.push_back(req.target.substr(0, req.target.find('?')) + " " +
                      testing::queryParam(req.target, "fieldSelector").value_or("<none>"));
    return out;
  }

  // Members are built in declaration order: the proxy setting comes before the server, and home_
  // comes before the two environment overrides that read its path. They are destroyed in reverse,
  // so both variables are restored before the directory is removed.
  testing::NoProxyEnv noProxy_;
  testing::StubHttpServer server_{apiServer};
  testing::TempDir home_;
  // kubectl keeps its discovery cache under $HOME; keep it out of the real one.
  testing::ScopedEnv homeEnv_{"HOME", home_.path()};
  testing::ScopedEnv kubeconfig_{"KUBECONFIG", home_ / "kubeconfig"};
  LogCapture log_;
};

/// A report with the pods web-1 (shop) and web-1 (billing) on node n1.
GlobalReport twoPods() {
  GlobalReport r;
  r.Nodes.emplace();
  // Pods are keyed "namespace/name", so both web-1 pods sit on n1 side by side.
  NodeInfo& node = (*r.Nodes)["n1"];
  node.Name = "n1";
  node.Pods.emplace();
  for (const char* ns : {"shop", "billing"}) {
    PodInfo& pod = (*node.Pods)[std::string(ns) + "/web-1"];
    pod.Name = "web-1";
    pod.Namespace = ns;
    pod.Status = "Running";
  }
  return r;
}

TEST_F(RealKubectl, OneEventListingAcrossAllNamespaces) {
  GlobalReport r = twoPods();

  collectEventsAndOSLogs(r, ctx_);

  // Exactly one request: the cluster-wide listing with the Warning selector, never one per pod.
  EXPECT_EQ(eventRequests(), std::vector<std::string>{"/api/v1/events type=Warning"}) << log_.text;
  const auto& pods = *r.Nodes->at("n1").Pods;
  EXPECT_EQ(
      pods.at("shop/web-1").Events,
      (std::vector<std::string>{"Back-off restarting failed container app in pod web-1",
                                "Liveness probe failed: HTTP probe failed with statuscode: 500"}));
  // The billing pod gets only its own namespace's event, none of shop's.
  EXPECT_EQ(pods.at("billing/web-1").Events,
            std::vector<std::string>{"other namespace: web-1 Evicted"});
  // The node log came through the node proxy path of the same server.
  NodeInfo& node = r.Nodes->at("n1");
  // Only the line matching the trouble pattern is kept; the sshd line is dropped.
  EXPECT_EQ(node.OSLogs,
            std::vector<std::string>{"Dec 16 08:00:00 n1 kernel: java invoked oom-killer"});
  EXPECT_EQ(testing::readFile(ctx_.rawDir + "/n1_os_logs.txt"),
            "Dec 16 08:00:00 n1 kernel: java invoked oom-killer");
}

TEST_F(RealKubectl, OneEventListingOfTheTargetNamespace) {
  GlobalReport r = twoPods();
  // A target namespace moves the listing to that namespace's path.
  ctx_.config.TargetNamespace = "shop";

  collectEventsAndOSLogs(r, ctx_);

  EXPECT_EQ(eventRequests(),
            std::vector<std::string>{"/api/v1/namespaces/shop/events type=Warning"})
      << log_.text;
  const auto& pods = *r.Nodes->at("n1").Pods;
  EXPECT_EQ(sizeOf(pods.at("shop/web-1").Events), 2u);
  // The billing pod gets no events at all (absent, not empty), since its namespace was never
  // listed.
  EXPECT_FALSE(pods.at("billing/web-1").Events.has_value());
}

}  // namespace
}  // namespace pelorin
