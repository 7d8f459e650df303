#include "platform/network/HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <thread>

#include "platform/foundation/Log.h"

namespace platform::network {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

void ensureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  HttpResponse response;
  Data body;
  const std::atomic<bool>* stopping = nullptr;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->body.insert(transfer->body.end(), data, data + size * count);
  return size * count;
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

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->stopping && transfer->stopping->load() ? 1 : 0;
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

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : allHeaderFields) {
    if (equalsNoCase(key, name)) return value;
  }
  return {};
}

// ---- CurlHttpClient ------------------------------------------------------------

struct CurlHttpClient::Shared {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t inFlight = 0;
  std::atomic<bool> stopping{false};
  std::uint64_t nextId = 1;
};

CurlHttpClient::CurlHttpClient() : shared_(std::make_shared<Shared>()) { ensureCurl(); }

CurlHttpClient::~CurlHttpClient() {
  // Transfers still running are aborted; their completions still run (with
  // an error) on their queues.
  shared_->stopping.store(true);
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait(lock, [this] { return shared_->inFlight == 0; });
}

std::size_t CurlHttpClient::inFlightCount() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inFlight;
}

std::string CurlHttpClient::send(HttpRequest request, std::shared_ptr<dispatch::Executor> queue,
                                 HttpCompletion completion) {
  if (request.url.empty() || !queue || !completion || (request.method != "GET" && request.method != "POST")) {
    return {};
  }
  std::string id;
  {
    std::lock_guard lock(shared_->mutex);
    id = "curl-" + std::to_string(shared_->nextId++);
    ++shared_->inFlight;
  }
  std::thread([shared = shared_, request = std::move(request), queue = std::move(queue),
               completion = std::move(completion)]() mutable {
    Transfer transfer;
    transfer.stopping = &shared->stopping;
    std::optional<Error> error;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    if (!curl) {
      error = Error{kNetworkErrorDomain, kNetworkErrorTransport, "Cannot create a transfer", {}};
    } else {
      for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
      if (request.method == "POST") {
        // Let the server answer at once instead of waiting for 100 Continue.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      }
      curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      const double timeout = request.timeoutSeconds > 0 ? request.timeoutSeconds : 60;
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
      const CURLcode rc = curl_easy_perform(curl);
      if (rc != CURLE_OK) {
        error = transportError(rc);
      } else {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        transfer.response.statusCode = static_cast<int>(status);
        transfer.response.expectedContentLength = static_cast<std::int64_t>(length);
      }
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
    }
    std::optional<HttpResponse> response;
    if (!error) response = std::move(transfer.response);
    // The transfer is over before its completion can run: a completion that
    // asks for the in-flight count must not find its own request there.
    {
      std::lock_guard lock(shared->mutex);
      --shared->inFlight;
      shared->idle.notify_all();
    }
    queue->async([completion = std::move(completion), response = std::move(response), body = std::move(transfer.body),
                  error = std::move(error)]() mutable { completion(std::move(response), std::move(body), std::move(error)); });
  }).detach();
  return id;
}

// ---- ScriptedHttpClient --------------------------------------------------------

void ScriptedHttpClient::enqueue(Answer answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(answer));
}

void ScriptedHttpClient::setDefault(Answer answer) {
  std::lock_guard lock(mutex_);
  default_ = std::move(answer);
}

void ScriptedHttpClient::setRefuseRequests(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

std::vector<HttpRequest> ScriptedHttpClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedHttpClient::inFlightCount() const { return inFlight_->load(); }

std::string ScriptedHttpClient::send(HttpRequest request, std::shared_ptr<dispatch::Executor> queue,
                                     HttpCompletion completion) {
  Answer answer;
  std::string id;
  {
    std::lock_guard lock(mutex_);
    if (refuse_ || !queue || !completion) return {};
    requests_.push_back(request);
    if (!script_.empty()) {
      answer = std::move(script_.front());
      script_.pop_front();
    } else if (default_) {
      answer = *default_;
    } else {
      answer.status = 404;
    }
    id = "scripted-" + std::to_string(nextId_++);
  }
  ++*inFlight_;
  auto deliver = [completion = std::move(completion), answer, inFlight = inFlight_]() {
    --*inFlight;
    if (answer.error) {
      completion(std::nullopt, {}, answer.error);
      return;
    }
    HttpResponse response;
    response.statusCode = answer.status;
    response.allHeaderFields = answer.headers;
    response.expectedContentLength = static_cast<std::int64_t>(answer.body.size());
    completion(response, answer.body, std::nullopt);
  };
  if (answer.delaySeconds > 0) queue->asyncAfter(answer.delaySeconds, std::move(deliver));
  else queue->async(std::move(deliver));
  return id;
}

// ---- Reachability ----------------------------------------------------------------

Reachability::Reachability(std::string host) : host_(std::move(host)) {}

void Reachability::setForcedForTesting(std::optional<bool> reachable) {
  std::lock_guard lock(mutex_);
  forced_ = reachable;
}

bool Reachability::isReachable() const {
  {
    std::lock_guard lock(mutex_);
    if (forced_) return *forced_;
  }
  std::string host = host_;
  if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) host.resize(colon);
  if (host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1" || host == "[::1]") return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool reachable = false;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    if ((entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING) && !(entry->ifa_flags & IFF_LOOPBACK)) {
      reachable = true;
      break;
    }
  }
  ::freeifaddrs(list);
  return reachable;
}

}  // namespace platform::network
