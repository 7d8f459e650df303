#pragma once
// The real client: libcurl's multi interface driven by one worker thread that
// the client owns. Requests to one host share at most six kept-alive
// connections, so a run of requests reuses them instead of connecting anew;
// requests beyond six wait for a free connection, their timeout running.
//
// Completions run on the queue named in send(), never on the worker (unless
// that queue runs blocks inline). A completion may send on the same client,
// or drop the last reference to it.
//
// Destroying the client cancels what is still in flight at once: those
// completions never run, nor does a completion already handed to its queue
// that has not started yet. A completion running on another thread when
// destruction begins is waited for; once the destructor has returned, no
// completion of this client runs.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/network/HttpClient.h"

namespace platform::network {

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;

  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  std::string send(HttpRequest request, std::shared_ptr<dispatch::Executor> queue,
                   HttpCompletion completion) override;
  std::size_t inFlightCount() const override;

  struct Worker;

 private:
  std::shared_ptr<Worker> worker_;
};

// The end of the process's HTTP traffic, before its statics are destroyed:
// every client cancels what it has in flight (those completions never run)
// and its worker thread ends; later requests are refused (""). Answers how
// many requests were cancelled.
std::size_t quitHttpClients();

}  // namespace platform::network
