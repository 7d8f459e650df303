#include "platform/network/CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cctype>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Log.h"

namespace platform::network {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Like a browser: a few connections per host, kept alive and reused.
constexpr long kMaxConnectionsPerHost = 6;
// Idle connections kept open for reuse, all hosts together.
constexpr long kMaxIdleConnections = 32;
constexpr double kDefaultTimeoutSeconds = 60;
// A day: longer timeouts are taken as this, so the deadline arithmetic stays finite.
constexpr double kMaxTimeoutSeconds = 24 * 3600;
// The worker wakes at least this often even when nothing happens.
constexpr int kMaxPollMilliseconds = 1000;

void ensureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

Error transportError(CURLcode code) {
  std::int64_t kind = kNetworkErrorTransport;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: kind = kNetworkErrorTimedOut; break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: kind = kNetworkErrorCannotConnect; break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: kind = kNetworkErrorBadURL; break;
    default: break;
  }
  return Error{kNetworkErrorDomain, kind, curl_easy_strerror(code), {}};
}

// Lets completions run only while their client lives. Shared by the client
// and every completion it hands to a queue, so it outlives both.
class CompletionGate {
 public:
  // False once the client is being destroyed: the completion must not run.
  bool enter() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    running_.push_back(std::this_thread::get_id());
    return true;
  }

  void leave() {
    std::lock_guard lock(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), std::this_thread::get_id()));
    left_.notify_all();
  }

  // Refuses completions from now on and waits for those running on other
  // threads. One running on the calling thread (a completion that destroys
  // the client) is under way below us and cannot be waited for.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    const auto self = std::this_thread::get_id();
    left_.wait(lock, [&] {
      return std::all_of(running_.begin(), running_.end(), [&](std::thread::id id) { return id == self; });
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  bool closed_ = false;
  std::vector<std::thread::id> running_;
};

struct Transfer {
  HttpRequest request;
  std::shared_ptr<dispatch::Executor> queue;
  HttpCompletion completion;
  SteadyClock::time_point deadline;
  double timeoutSeconds = kDefaultTimeoutSeconds;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpResponse response;
  Data body;
  bool tooLarge = false;  // the body passed request.maxBodyBytes: stopped

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (length > transfer->request.maxBodyBytes - std::min(transfer->body.size(), transfer->request.maxBodyBytes)) {
    // Answering less than was handed over makes libcurl stop the transfer.
    transfer->tooLarge = true;
    return 0;
  }
  transfer->body.insert(transfer->body.end(), data, data + length);
  return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->response.allHeaderFields.clear();  // a new response (after 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    transfer->response.allHeaderFields.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Prepares the transfer's easy handle; false when libcurl cannot make one.
bool configure(Transfer& transfer) {
  transfer.easy = curl_easy_init();
  if (!transfer.easy) return false;
  CURL* curl = transfer.easy;
  const HttpRequest& request = transfer.request;
  for (const auto& [name, value] : request.headers) {
    transfer.headers = curl_slist_append(transfer.headers, (name + ": " + value).c_str());
  }
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (request.method == "POST" || request.method == "PUT") {
    // Let the server answer at once instead of waiting for 100 Continue.
    transfer.headers = curl_slist_append(transfer.headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.method == "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                     request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.timeoutSeconds * 1000));
  // A declared length beyond the limit fails before any of the body is read
  // (a HEAD answer declares the length of a body it does not send; libcurl
  // takes 0 as no limit, which onBody enforces alone).
  if (request.method != "HEAD" && request.maxBodyBytes > 0) {
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(request.maxBodyBytes, std::numeric_limits<curl_off_t>::max())));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.followRedirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  // A name lookup still running when the client goes is abandoned rather
  // than waited for: shutdown stays bounded.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  return true;
}

}  // namespace

struct CurlHttpClient::Worker {
  CURLM* multi = nullptr;
  std::shared_ptr<CompletionGate> gate = std::make_shared<CompletionGate>();
  std::thread thread;

  mutable std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;  // sent, not yet handed to libcurl
  std::size_t inFlight = 0;
  std::uint64_t nextId = 1;
  bool stopping = false;

  // Owned by the worker thread alone.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;

  Worker() {
    multi = curl_multi_init();
    if (multi) {
      curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    }
  }

  ~Worker() {
    active.clear();  // cancelled: removed from the multi handle first
    if (multi) curl_multi_cleanup(multi);
  }

  void run() {
    while (true) {
      std::deque<std::unique_ptr<Transfer>> arrived;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        arrived.swap(incoming);
      }
      for (auto& transfer : arrived) start(std::move(transfer));
      int running = 0;
      curl_multi_perform(multi, &running);
      collectFinished();
      expireOverdue();
      curl_multi_poll(multi, nullptr, 0, pollMilliseconds(), nullptr);
    }
    cancelAll();
  }

  void start(std::unique_ptr<Transfer> transfer) {
    if (!configure(*transfer)) {
      finish(std::move(transfer), Error{kNetworkErrorDomain, kNetworkErrorTransport, "Cannot create a transfer", {}});
      return;
    }
    if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
      finish(std::move(transfer), Error{kNetworkErrorDomain, kNetworkErrorTransport, "Cannot start a transfer", {}});
      return;
    }
    CURL* easy = transfer->easy;
    active.emplace(easy, std::move(transfer));
  }

  std::unique_ptr<Transfer> detach(CURL* easy) {
    auto found = active.find(easy);
    if (found == active.end()) return nullptr;
    auto transfer = std::move(found->second);
    active.erase(found);
    curl_multi_remove_handle(multi, easy);
    return transfer;
  }

  void collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      const CURLcode result = message->data.result;  // the message dies with the handle's removal
      auto transfer = detach(message->easy_handle);
      if (!transfer) continue;
      if (transfer->tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        const std::size_t limit = transfer->request.maxBodyBytes;
        std::string url = transfer->request.url;
        url = url.substr(0, url.find('?'));
        logf("CurlHttpClient: stopped the answer of %s: its body is longer than %zu bytes", url.c_str(), limit);
        finish(std::move(transfer), responseTooLargeError(limit));
        continue;
      }
      if (result != CURLE_OK) {
        finish(std::move(transfer), transportError(result));
        continue;
      }
      long status = 0;
      curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
      curl_off_t length = -1;
      curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      transfer->response.statusCode = static_cast<int>(status);
      transfer->response.expectedContentLength = static_cast<std::int64_t>(length);
      finish(std::move(transfer), std::nullopt);
    }
  }

  // libcurl does not count the time a request waits for a free connection
  // against its timeout; the deadline set when it was sent does.
  void expireOverdue() {
    const auto now = SteadyClock::now();
    std::vector<CURL*> overdue;
    for (const auto& [easy, transfer] : active) {
      if (transfer->deadline <= now) overdue.push_back(easy);
    }
    for (CURL* easy : overdue) {
      finish(detach(easy), transportError(CURLE_OPERATION_TIMEDOUT));
    }
  }

  int pollMilliseconds() const {
    auto wait = std::chrono::milliseconds(kMaxPollMilliseconds);
    const auto now = SteadyClock::now();
    for (const auto& entry : active) {
      const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(entry.second->deadline - now);
      wait = std::clamp(remaining, std::chrono::milliseconds(0), wait);
    }
    return static_cast<int>(wait.count());
  }

  // Hands the outcome to the request's queue. The request leaves the
  // in-flight count first, so its completion never counts itself.
  void finish(std::unique_ptr<Transfer> transfer, std::optional<Error> error) {
    std::optional<HttpResponse> response;
    if (!error) response = std::move(transfer->response);
    auto queue = std::move(transfer->queue);
    auto completion = std::move(transfer->completion);
    // A failed request delivers no part of a body.
    Data body = error ? Data{} : std::move(transfer->body);
    transfer.reset();
    {
      std::lock_guard lock(mutex);
      --inFlight;
    }
    queue->async([gate = gate, completion = std::move(completion), response = std::move(response),
                  body = std::move(body), error = std::move(error)]() mutable {
      if (!gate->enter()) return;
      struct Leave {
        CompletionGate& gate;
        ~Leave() { gate.leave(); }
      } leave{*gate};
      completion(std::move(response), std::move(body), std::move(error));
    });
  }

  void cancelAll() {
    std::deque<std::unique_ptr<Transfer>> unstarted;
    {
      std::lock_guard lock(mutex);
      unstarted.swap(incoming);
      inFlight = 0;
    }
    while (!active.empty()) detach(active.begin()->first);
  }
};

namespace {

// Every client's worker, for quitting; leaked storage, since clients are
// destroyed while statics are.
struct WorkerRegistry {
  std::mutex mutex;
  std::vector<std::weak_ptr<CurlHttpClient::Worker>> workers;
};
WorkerRegistry& workerRegistry() {
  static auto* registry = new WorkerRegistry();
  return *registry;
}

// Cancels what is in flight and ends the worker's thread; a second call
// does nothing more.
void stopWorker(CurlHttpClient::Worker& worker) {
  worker.gate->close();
  {
    std::lock_guard lock(worker.mutex);
    worker.stopping = true;
  }
  if (worker.multi) curl_multi_wakeup(worker.multi);
  if (!worker.thread.joinable()) return;
  if (worker.thread.get_id() == std::this_thread::get_id()) {
    // Destroyed by a completion that its queue ran inline on the worker: the
    // thread holds the worker state and ends by itself once the completion
    // returns.
    worker.thread.detach();
  } else {
    worker.thread.join();
  }
}

}  // namespace

CurlHttpClient::CurlHttpClient() {
  ensureCurl();
  worker_ = std::make_shared<Worker>();
  if (!worker_->multi) {
    logf("CurlHttpClient: cannot create a transfer set; requests will not start");
    return;
  }
  worker_->thread = std::thread([worker = worker_] { worker->run(); });
  WorkerRegistry& registry = workerRegistry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.workers, [](const auto& weak) { return weak.expired(); });
  registry.workers.push_back(worker_);
}

CurlHttpClient::~CurlHttpClient() { stopWorker(*worker_); }

std::size_t quitHttpClients() {
  std::vector<std::shared_ptr<CurlHttpClient::Worker>> workers;
  {
    WorkerRegistry& registry = workerRegistry();
    std::lock_guard lock(registry.mutex);
    for (const auto& weak : registry.workers) {
      if (auto worker = weak.lock()) workers.push_back(std::move(worker));
    }
  }
  std::size_t cancelled = 0;
  for (const auto& worker : workers) {
    {
      std::lock_guard lock(worker->mutex);
      if (!worker->stopping) cancelled += worker->inFlight;
    }
    stopWorker(*worker);
  }
  return cancelled;
}

std::size_t CurlHttpClient::inFlightCount() const {
  std::lock_guard lock(worker_->mutex);
  return worker_->inFlight;
}

std::string CurlHttpClient::send(HttpRequest request, std::shared_ptr<dispatch::Executor> queue,
                                 HttpCompletion completion) {
  if (request.url.empty() || !queue || !completion || (request.method != "GET" && request.method != "POST" && request.method != "HEAD" &&
                                                  request.method != "PUT") ||
      !worker_->thread.joinable()) {
    return {};
  }
  auto transfer = std::make_unique<Transfer>();
  double timeout = request.timeoutSeconds;
  if (!std::isfinite(timeout) || timeout <= 0) timeout = kDefaultTimeoutSeconds;
  transfer->timeoutSeconds = std::min(timeout, kMaxTimeoutSeconds);
  transfer->deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                std::chrono::duration<double>(transfer->timeoutSeconds));
  transfer->request = std::move(request);
  transfer->queue = std::move(queue);
  transfer->completion = std::move(completion);
  std::string id;
  {
    std::lock_guard lock(worker_->mutex);
    if (worker_->stopping) return {};
    id = "curl-" + std::to_string(worker_->nextId++);
    ++worker_->inFlight;
    worker_->incoming.push_back(std::move(transfer));
  }
  curl_multi_wakeup(worker_->multi);
  return id;
}

}  // namespace platform::network
