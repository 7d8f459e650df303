#include "platform/testing/LoopbackHttpServer.h"

#include <httplib.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/foundation/Ascii.h"
#include "platform/foundation/Log.h"

namespace platform::testing {

namespace {

// The server library reports the peer and local addresses as pseudo
// headers; they were not sent by the client, so they are not recorded.
bool isPseudoHeader(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// The longest scripted delay honoured; a test waiting longer is broken.
constexpr double kMaxDelaySeconds = 600;

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (platform::asciiEqualsIgnoringCase(key, name)) return value;
  }
  return {};
}

struct LoopbackHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request arrived or stopping
  std::vector<RecordedRequest> requests;
  std::deque<ScriptedResponse> queue;
  Handler handler;
  bool stopping = false;
  std::uint64_t streamed = 0;

  // Writes the next piece of a streamed body; false ends the answer.
  bool streamPiece(const ScriptedResponse& response, std::uint64_t offset, httplib::DataSink& sink) {
    const double interval = response.streamIntervalSeconds;
    if (offset > 0 && std::isfinite(interval) && interval > 0) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, std::chrono::duration<double>(std::min(interval, kMaxDelaySeconds)),
                       [this] { return stopping; });
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return false;
    }
    const std::uint64_t left = response.streamBytes - offset;
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, std::max<std::size_t>(response.streamChunkBytes, 1)));
    const std::string bytes(piece, 'x');
    if (!sink.write(bytes.data(), bytes.size())) return false;
    std::lock_guard<std::mutex> lock(mutex);
    streamed += piece;
    return true;
  }

  ScriptedResponse answer(const RecordedRequest& request) {
    Handler current;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!queue.empty()) {
        ScriptedResponse next = std::move(queue.front());
        queue.pop_front();
        return next;
      }
      current = handler;
    }
    if (!current) return ScriptedResponse{404, {}, "no scripted response", 0};
    try {
      return current(request);
    } catch (const std::exception& e) {
      logf("LoopbackHttpServer: handler threw: %s", e.what());
    } catch (...) {
      logf("LoopbackHttpServer: handler threw");
    }
    return ScriptedResponse{500, {}, "handler failed", 0};
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request;
    request.method = req.method;
    request.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos) request.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
      if (!isPseudoHeader(name)) request.headers.emplace_back(name, value);
    }
    request.body = req.body;
    request.clientPort = req.remote_port;
    {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(request);
    }
    changed.notify_all();

    ScriptedResponse response = answer(request);
    double delay = response.delaySeconds;
    if (std::isfinite(delay) && delay > 0) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, std::chrono::duration<double>(std::min(delay, kMaxDelaySeconds)),
                       [this] { return stopping; });
    }

    res.status = response.status;
    std::string contentType;
    for (const auto& [name, value] : response.headers) {
      if (platform::asciiEqualsIgnoringCase(name, "Content-Type")) {
        contentType = value;
      } else {
        res.set_header(name.c_str(), value);
      }
    }
    if (response.streamBytes > 0) {
      const std::string type = contentType.empty() ? "application/octet-stream" : contentType;
      if (response.declareLength) {
        res.set_content_provider(static_cast<std::size_t>(std::min<std::uint64_t>(response.streamBytes, SIZE_MAX)),
                                 type.c_str(),
                                 [this, response](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   return streamPiece(response, offset, sink);
                                 });
      } else {
        res.set_chunked_content_provider(type.c_str(), [this, response](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= response.streamBytes) {
            sink.done();
            return true;
          }
          return streamPiece(response, offset, sink);
        });
      }
    } else if (!response.body.empty() || !contentType.empty()) {
      res.set_content(response.body, contentType.empty() ? "text/plain" : contentType.c_str());
    }
  }
};

LoopbackHttpServer::LoopbackHttpServer() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  auto route = [impl](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
  impl->server.Get(".*", route);
  impl->server.Post(".*", route);
  impl->server.Put(".*", route);
  impl->server.Patch(".*", route);
  impl->server.Delete(".*", route);
  impl->server.Options(".*", route);
  // Keeps stop() quick when a client holds a kept-alive connection open.
  impl->server.set_keep_alive_timeout(1);
  // A client that keeps its connection alive can send a long run of
  // requests over it, as it would to a real server.
  impl->server.set_keep_alive_max_count(1000);
  // Headers and body leave in separate writes; without this the body of
  // every answer on a kept-alive connection waits for the client's delayed
  // acknowledgement (tens of milliseconds).
  impl->server.set_tcp_nodelay(true);
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) {
    throw std::runtime_error("LoopbackHttpServer: cannot bind a port on 127.0.0.1");
  }
  // The socket already listens: connections made before the thread starts
  // accepting wait in the backlog.
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // The server only honours stop() once its accept loop runs: a server
  // stopped before that would accept for ever and its thread never join.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impl->server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

int LoopbackHttpServer::port() const { return impl_->port; }

std::string LoopbackHttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void LoopbackHttpServer::enqueue(ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->queue.push_back(std::move(response));
}

void LoopbackHttpServer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

std::size_t LoopbackHttpServer::requestCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests.size();
}

std::uint64_t LoopbackHttpServer::bytesStreamed() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->streamed;
}

bool LoopbackHttpServer::waitForRequests(std::size_t count, double timeoutSeconds) const {
  if (!std::isfinite(timeoutSeconds) || timeoutSeconds < 0) timeoutSeconds = 0;
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->changed.wait_for(
      lock, std::chrono::duration<double>(std::min(timeoutSeconds, kMaxDelaySeconds)),
      [&] { return impl_->requests.size() >= count; });
}

void LoopbackHttpServer::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace platform::testing
