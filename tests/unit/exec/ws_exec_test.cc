// An exec over a Unix socket against a small exec server of the test's own
// (Beast's server side), for what the simulated cluster behind the real
// kubectl proxy never does: choose v4, answer the upgrade without a channel
// protocol, never answer, end the stream without a status.
#include "exec/ws_exec.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "exec/ws_frames.h"
#include "support/kit.h"
#include "util/interrupt.h"

namespace pelorin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Local = asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;

/// How the server answers its one connection.
struct Script {
  int refuseStatus = 0;  ///< answer the upgrade with this status instead of 101
  std::string refuseBody;
  std::string protocol = "v4.channel.k8s.io";  ///< chosen; empty: none named
  std::vector<std::string> messages;           ///< sent after the upgrade, channel byte first
  bool silentBeforeUpgrade = false;            ///< read the request, never answer
  bool silentAfterUpgrade = false;             ///< upgrade, send the messages, then wait
};

/// What the server saw of the upgrade request.
struct Seen {
  std::string target, host, protocols;
};

/// Serves one connection on DIR/exec.sock by its script, in a thread of its own.
class ExecServer {
 public:
  ExecServer(const std::string& path, Script script)
      : path_(path), acceptor_(ioc_, Local::endpoint(path)), script_(std::move(script)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ExecServer() {
    if (!accepted_) {  // wake the accept that nobody answered
      beast::error_code ignored;
      Local::socket poke(ioc_);
      poke.connect(Local::endpoint(path_), ignored);
    }
    thread_.join();
  }
  Seen seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void serve() {
    beast::error_code ec;
    Local::socket sock(ioc_);
    acceptor_.accept(sock, ec);
    accepted_ = true;
    if (ec) return;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(sock, buf, req, ec);
    if (ec) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_ = {std::string(req.target()), std::string(req[http::field::host]),
               std::string(req[http::field::sec_websocket_protocol])};
    }
    if (script_.silentBeforeUpgrade) {
      http::read(sock, buf, req, ec);  // until the client goes
      return;
    }
    if (script_.refuseStatus) {
      http::response<http::string_body> res{static_cast<http::status>(script_.refuseStatus), 11};
      res.body() = script_.refuseBody;
      res.prepare_payload();
      http::write(sock, res, ec);
      return;
    }
    websocket::stream<Local::socket> ws(std::move(sock));
    std::string proto = script_.protocol;
    ws.set_option(websocket::stream_base::decorator([proto](websocket::response_type& r) {
      if (!proto.empty()) r.set(http::field::sec_websocket_protocol, proto);
    }));
    ws.accept(req, ec);
    if (ec) return;
    ws.binary(true);
    for (const auto& m : script_.messages) ws.write(asio::buffer(m), ec);
    if (script_.silentAfterUpgrade) {
      beast::flat_buffer in;
      ws.read(in, ec);  // until the client goes
      return;
    }
    ws.close(websocket::close_code::normal, ec);
  }

  std::string path_;
  asio::io_context ioc_;
  Local::acceptor acceptor_;
  Script script_;
  std::atomic<bool> accepted_{false};
  std::mutex mu_;
  Seen seen_;
  std::thread thread_;
};

std::string msg(int channel, std::string_view data) {
  return std::string(1, static_cast<char>(channel)) + std::string(data);
}

const ExecRequest kRequest{"shop", "app-0", "main", {"jcmd", "1", "VM.flags"}};

class WsExec : public ::testing::Test {
 protected:
  std::string sock() const { return dir_ / "exec.sock"; }
  testing::TempDir dir_;
};

TEST_F(WsExec, V4IsSpokenWhenTheServerChoosesIt) {
  Script s;
  s.messages = {msg(1, "out-1 "), msg(2, "on stderr"), msg(1, "out-2"),
                msg(3, R"({"status":"Failure","reason":"NonZeroExitCode",)"
                       R"("details":{"causes":[{"reason":"ExitCode","message":"4"}]}})")};
  ExecServer server(sock(), s);
  ExecOutcome r = execOverProxy(sock(), kRequest, 10);
  EXPECT_FALSE(r.upgradeRefused);
  EXPECT_TRUE(r.outcome.started) << r.outcome.startError;
  EXPECT_EQ(r.outcome.output, "out-1 out-2");
  EXPECT_EQ(r.outcome.exitStatus, 4);
  EXPECT_EQ(failureText(r.outcome), "exit status 4");
  Seen seen = server.seen();
  EXPECT_EQ(seen.target, execRequestTarget(kRequest));
  EXPECT_EQ(seen.host, "localhost");
  EXPECT_EQ(seen.protocols, "v5.channel.k8s.io, v4.channel.k8s.io");
}

TEST_F(WsExec, UpgradeWithoutAChannelProtocolOrWithAnErrorIsRefused) {
  struct Case {
    std::string name;
    Script script;
    std::string error;
  };
  Script none;
  none.protocol = "";
  none.messages = {msg(1, "x")};
  Script v3;
  v3.protocol = "v3.channel.k8s.io";
  Script notFound;
  notFound.refuseStatus = 404;
  notFound.refuseBody =
      R"({"kind":"Status","status":"Failure","message":"pods \"app-0\" not found"})";
  const std::vector<Case> cases = {
      {"no protocol", none, "exec upgrade refused: HTTP 101 without a channel protocol offered ()"},
      {"v3", v3,
       "exec upgrade refused: HTTP 101 without a channel protocol offered (v3.channel.k8s.io)"},
      {"404", notFound, "exec upgrade refused: HTTP 404: pods \"app-0\" not found"},
  };
  for (const auto& c : cases) {
    std::remove(sock().c_str());
    ExecServer server(sock(), c.script);
    ExecOutcome r = execOverProxy(sock(), kRequest, 10);
    EXPECT_TRUE(r.upgradeRefused) << c.name;
    EXPECT_FALSE(r.outcome.started) << c.name;
    EXPECT_EQ(r.outcome.startError, c.error) << c.name;
    EXPECT_EQ(r.outcome.output, "") << c.name;
  }
}

TEST_F(WsExec, MissingSocketIsARefusal) {
  for (const std::string& path : {sock(), dir_.path() + "/" + std::string(200, 's')}) {
    ExecOutcome r = execOverProxy(path, kRequest, 5);
    EXPECT_TRUE(r.upgradeRefused) << path;
    EXPECT_FALSE(r.outcome.started);
    EXPECT_EQ(r.outcome.startError.rfind("connect to kubectl proxy " + path + ": ", 0), 0u)
        << r.outcome.startError;
  }
}

TEST_F(WsExec, SilentServerCostsTheTimeLimitOnly) {
  for (bool afterUpgrade : {false, true}) {
    std::remove(sock().c_str());
    Script s;
    s.silentBeforeUpgrade = !afterUpgrade;
    s.silentAfterUpgrade = afterUpgrade;
    s.messages = {msg(1, "partial")};
    ExecServer server(sock(), s);
    const auto started = Clock::now();
    ExecOutcome r = execOverProxy(sock(), kRequest, 1);
    const auto took = Clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(950)) << afterUpgrade;
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << afterUpgrade;
    EXPECT_FALSE(r.upgradeRefused) << afterUpgrade;
    EXPECT_TRUE(r.outcome.timedOut) << afterUpgrade;
    EXPECT_EQ(r.outcome.signal, SIGKILL);
    EXPECT_EQ(r.outcome.output, afterUpgrade ? "partial" : "");
  }
}

TEST_F(WsExec, StreamEndingWithoutAStatusHasNoExitStatus) {
  Script s;
  s.messages = {msg(1, "half")};
  ExecServer server(sock(), s);
  std::string streamed;
  ExecOutcome r = execOverProxy(sock(), kRequest, 10, [&](std::string_view p) { streamed += p; });
  EXPECT_TRUE(r.outcome.started);
  EXPECT_EQ(r.outcome.exitStatus, -1);
  EXPECT_FALSE(r.outcome.timedOut);
  EXPECT_EQ(streamed, "half");
  EXPECT_EQ(r.outcome.output, "");  // handed to the sink instead
}

// Once the run is interrupted, an open stream closes within a poll slice and
// no new one opens (in a child process: the interruption is for the whole
// process).
TEST_F(WsExec, InterruptionClosesTheStreamAndOpensNone) {
  EXPECT_EXIT(
      {
        bool ok = false;
        {  // the server and the stopper end (and are joined) before the exit
          Script s;
          s.silentAfterUpgrade = true;
          ExecServer server(sock(), s);
          std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            noteInterrupt(SIGINT);
          });
          const auto started = Clock::now();
          ExecOutcome slow = execOverProxy(sock(), kRequest, 60);
          const auto took = Clock::now() - started;
          stopper.join();
          ExecOutcome late = execOverProxy(sock(), kRequest, 60);
          ok = took < std::chrono::milliseconds(2000) && slow.outcome.started &&
               slow.outcome.signal == SIGKILL && !slow.outcome.timedOut && !slow.upgradeRefused &&
               !late.outcome.started && late.outcome.startError == "interrupted" &&
               !late.upgradeRefused;
          if (!ok)
            fprintf(stderr, "took %lld ms, slow: %s, late: %s\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    failureText(slow.outcome).c_str(), late.outcome.startError.c_str());
        }
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelorin
