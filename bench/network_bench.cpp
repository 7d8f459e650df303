// Many small requests to the loopback server: the HTTP client (one worker,
// kept-alive connections reused) against the simplest alternative, one
// thread and one fresh libcurl transfer per request, which connects anew
// every time.
//
// Each iteration sends a batch of 64 requests, the argument of them at a
// time, and waits for all the answers. BM_ClientAgainstThreadPerRequest runs
// both on the same batch, interleaved, and reports requests per second of
// each, their ratio (client / thread per request) and the connections each
// opened per request. One at a time shows the price of a new connection
// alone; with 64 at once the baseline also meets the loopback server's short
// accept queue, whose overflow costs connection retries.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "platform/network/CurlHttpClient.h"
#include "platform/testing/LoopbackHttpServer.h"

namespace {

using platform::network::CurlHttpClient;
using platform::network::HttpRequest;
using platform::testing::LoopbackHttpServer;
using platform::testing::ScriptedResponse;
using SteadyClock = std::chrono::steady_clock;

constexpr int kBatchSize = 64;

// A fresh server per benchmark, so the connections it saw are that run's.
std::unique_ptr<LoopbackHttpServer> startServer() {
  // Once, before any thread of the baseline makes a transfer.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::DoNotOptimize(initialised);
  auto server = std::make_unique<LoopbackHttpServer>();
  server->setHandler([](const auto&) { return ScriptedResponse{200, {{"Content-Type", "text/plain"}}, "ok", 0}; });
  return server;
}

double connectionsPerRequest(const LoopbackHttpServer& server) {
  std::set<int> ports;
  const auto requests = server.requests();
  for (const auto& request : requests) ports.insert(request.clientPort);
  return requests.empty() ? 0 : static_cast<double>(ports.size()) / static_cast<double>(requests.size());
}

class Batch {
 public:
  void done() {
    std::lock_guard lock(mutex_);
    ++done_;
    changed_.notify_all();
  }
  void wait(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ >= count; });
    done_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int done_ = 0;
};

void sendBatchWithClient(CurlHttpClient& client, const std::shared_ptr<platform::dispatch::SerialQueue>& queue,
                         const std::string& url, int atATime, Batch& batch) {
  for (int sent = 0; sent < kBatchSize; sent += atATime) {
    for (int i = 0; i < atATime; ++i) {
      client.send(HttpRequest{"GET", url, {}, {}, 30}, queue, [&batch](auto response, auto body, auto) {
        benchmark::DoNotOptimize(response);
        benchmark::DoNotOptimize(body);
        batch.done();
      });
    }
    batch.wait(atATime);
  }
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The baseline: a thread per request, each with its own transfer and so
// its own connection.
void sendBatchWithThreads(const std::string& url, int atATime) {
  for (int sent = 0; sent < kBatchSize; sent += atATime) {
    std::vector<std::thread> threads;
    threads.reserve(atATime);
    for (int i = 0; i < atATime; ++i) {
      threads.emplace_back([&url] {
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        benchmark::DoNotOptimize(curl_easy_perform(curl));
        curl_easy_cleanup(curl);
      });
    }
    for (auto& thread : threads) thread.join();
  }
}

void BM_Client(benchmark::State& state) {
  auto server = startServer();
  const std::string url = server->url() + "/small";
  auto queue = platform::dispatch::SerialQueue::create("bench");
  CurlHttpClient client;
  Batch batch;
  for (auto _ : state) sendBatchWithClient(client, queue, url, static_cast<int>(state.range(0)), batch);
  state.SetItemsProcessed(state.iterations() * kBatchSize);
  state.counters["connections_per_request"] = connectionsPerRequest(*server);
}
BENCHMARK(BM_Client)->Arg(1)->Arg(kBatchSize)->UseRealTime();

void BM_ThreadPerRequest(benchmark::State& state) {
  auto server = startServer();
  const std::string url = server->url() + "/small";
  for (auto _ : state) sendBatchWithThreads(url, static_cast<int>(state.range(0)));
  state.SetItemsProcessed(state.iterations() * kBatchSize);
  state.counters["connections_per_request"] = connectionsPerRequest(*server);
}
BENCHMARK(BM_ThreadPerRequest)->Arg(1)->Arg(kBatchSize)->UseRealTime();

void BM_ClientAgainstThreadPerRequest(benchmark::State& state) {
  auto clientServer = startServer();
  auto threadServer = startServer();
  const std::string clientURL = clientServer->url() + "/small";
  const std::string threadURL = threadServer->url() + "/small";
  auto queue = platform::dispatch::SerialQueue::create("bench");
  CurlHttpClient client;
  Batch batch;
  const int atATime = static_cast<int>(state.range(0));
  SteadyClock::duration clientTime{}, threadTime{};
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    sendBatchWithClient(client, queue, clientURL, atATime, batch);
    const auto t1 = SteadyClock::now();
    sendBatchWithThreads(threadURL, atATime);
    const auto t2 = SteadyClock::now();
    clientTime += t1 - t0;
    threadTime += t2 - t1;
  }
  const double requests = static_cast<double>(state.iterations()) * kBatchSize;
  const double clientRate = requests / std::chrono::duration<double>(clientTime).count();
  const double threadRate = requests / std::chrono::duration<double>(threadTime).count();
  state.counters["client_requests_per_s"] = clientRate;
  state.counters["thread_per_request_requests_per_s"] = threadRate;
  state.counters["ratio"] = threadRate > 0 ? clientRate / threadRate : 0;
  state.counters["client_connections_per_request"] = connectionsPerRequest(*clientServer);
  state.counters["thread_connections_per_request"] = connectionsPerRequest(*threadServer);
}
BENCHMARK(BM_ClientAgainstThreadPerRequest)->Arg(1)->Arg(kBatchSize)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
