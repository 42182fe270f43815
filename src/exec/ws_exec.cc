#include "exec/ws_exec.h"

#include <chrono>
#include <exception>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "exec/ws_frames.h"
#include "util/interrupt.h"

namespace pelorin {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using UnixSocket = asio::local::stream_protocol::socket;
using Clock = std::chrono::steady_clock;

/// How often a wait looks at the run's interruption.
constexpr auto kPollSlice = std::chrono::milliseconds(100);
/// How long the handlers of a closed stream get to finish.
constexpr auto kDrainTime = std::chrono::milliseconds(200);

/// A header value as a standard view.
std::string_view headerValue(const websocket::response_type& r, http::field f) {
  auto v = r[f];
  return {v.data(), v.size()};
}

/// Why a wait ended before its operation did.
enum class Halt { None, Deadline, Interrupt };

/// One exec stream over the proxy's socket, on an io_context of its own:
/// every operation is asynchronous and waited for in slices, so that the
/// deadline and the run's interruption always end it.
class ExecStream {
 public:
  ExecStream(int64_t timeoutSec, OutputSink sink, size_t maxOutput)
      : limited_(timeoutSec > 0),
        deadline_(Clock::now() + std::chrono::seconds(limited_ ? timeoutSec : 0)),
        decoder_(std::move(sink), maxOutput) {}

  ~ExecStream() { closeSocket(); }

  ExecOutcome run(const std::string& socketPath, const ExecRequest& req) {
    ExecOutcome result;
    ProcessOutcome& out = result.outcome;
    if (runInterrupted()) {
      out.startError = "interrupted";
      return result;
    }
    beast::error_code ec;
    Halt halt = connect(socketPath, ec);
    if (halt == Halt::None && ec) {
      result.upgradeRefused = true;
      out.startError = "connect to kubectl proxy " + socketPath + ": " + ec.message();
      return result;
    }
    if (halt == Halt::None) halt = handshake(req, ec);
    if (halt == Halt::None && ec) {
      result.upgradeRefused = true;
      if (ec == websocket::error::upgrade_declined) result.httpStatus = response_.result_int();
      out.startError = "exec upgrade refused: " + refusal(ec);
      return result;
    }
    if (halt == Halt::None) halt = readAll();
    settleExecOutcome(decoder_, halt == Halt::Deadline, halt == Halt::Interrupt, out);
    return result;
  }

 private:
  /// Connects to the socket; `ec` says how it failed.
  Halt connect(const std::string& socketPath, beast::error_code& ec) {
    asio::local::stream_protocol::endpoint endpoint;
    try {
      endpoint = asio::local::stream_protocol::endpoint(socketPath);
    } catch (const std::exception&) {  // a path too long for a socket address
      ec = asio::error::name_too_long;
      return Halt::None;
    }
    bool done = false;
    ws_.next_layer().async_connect(endpoint, [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    return waitFor(done);
  }

  /// Sends the upgrade request and reads the answer into response_.
  Halt handshake(const ExecRequest& req, beast::error_code& ec) {
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& r) {
      r.set(http::field::sec_websocket_protocol,
            beast::string_view(kExecSubprotocols.data(), kExecSubprotocols.size()));
      r.set(http::field::user_agent, "pelorin");
    }));
    bool done = false;
    ws_.async_handshake(response_, "localhost", execRequestTarget(req), [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    Halt halt = waitFor(done);
    if (halt == Halt::None && !ec &&
        !execSubprotocolSupported(headerValue(response_, http::field::sec_websocket_protocol)))
      ec = websocket::error::upgrade_declined;
    return halt;
  }

  /// The start error of a failed upgrade: the answer's status and its
  /// first line when there was an answer, the error otherwise.
  std::string refusal(const beast::error_code& ec) const {
    if (ec == websocket::error::upgrade_declined) {
      if (response_.result_int() == 101)
        return "HTTP 101 without a channel protocol offered (" +
               std::string(headerValue(response_, http::field::sec_websocket_protocol)) + ")";
      return upgradeRefusalText(static_cast<int>(response_.result_int()), response_.body());
    }
    return ec.message();
  }

  /// Reads messages until the status came, the stream ended or the output
  /// reached its cap.
  Halt readAll() {
    bool done = false;
    readNext(done);
    return waitFor(done);
  }

  void readNext(bool& done) {
    ws_.async_read(buffer_, [this, &done](beast::error_code e, size_t) {
      if (e) {
        done = true;
        return;
      }
      bool more = decoder_.take(beast::buffers_to_string(buffer_.data()));
      buffer_.consume(buffer_.size());
      if (!more || decoder_.status()) {
        done = true;
        return;
      }
      readNext(done);
    });
  }

  /// Runs the io_context until `done`, the deadline or the interruption;
  /// the latter two close the socket.
  Halt waitFor(const bool& done) {
    while (!done) {
      Halt halt = runInterrupted() ? Halt::Interrupt : Halt::None;
      auto now = Clock::now();
      if (halt == Halt::None && limited_ && now >= deadline_) halt = Halt::Deadline;
      if (halt != Halt::None) {
        closeSocket();
        return halt;
      }
      auto slice = limited_ ? std::min<Clock::duration>(kPollSlice, deadline_ - now) : kPollSlice;
      ioc_.restart();
      ioc_.run_for(slice);
    }
    return Halt::None;
  }

  /// Closes the socket (ending the stream for the server) and lets the
  /// handlers of pending operations finish.
  void closeSocket() {
    beast::error_code ignored;
    UnixSocket& socket = ws_.next_layer();
    if (!socket.is_open()) return;
    socket.shutdown(asio::socket_base::shutdown_both, ignored);
    socket.close(ignored);
    ioc_.restart();
    ioc_.run_for(kDrainTime);
  }

  bool limited_;
  Clock::time_point deadline_;
  ExecStreamDecoder decoder_;
  asio::io_context ioc_;
  websocket::stream<UnixSocket> ws_{ioc_};
  websocket::response_type response_;
  beast::flat_buffer buffer_;
};

}  // namespace

ExecOutcome execOverProxy(const std::string& socketPath, const ExecRequest& req, int64_t timeoutSec,
                          const OutputSink& sink, size_t maxOutput) {
  std::string output;
  OutputSink keep = [&output](std::string_view piece) { output.append(piece); };
  ExecOutcome result = ExecStream(timeoutSec, sink ? sink : keep, maxOutput).run(socketPath, req);
  if (!sink) result.outcome.output = std::move(output);
  return result;
}

}  // namespace pelorin
