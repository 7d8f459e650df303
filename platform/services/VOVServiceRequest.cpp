/*
 * Sends one JSON document and lets several possible endings compete for a single completion. The
 * HTTP answer, a body that cannot be encoded, a request that does not start and the queue's timer
 * all hold the same shared Once, and the first to reach it wins. Early failures are posted to the
 * queue too, so the caller is not called back from inside VOVPostJSON.
 */
#include "platform/services/VOVServiceRequest.h"

#include <atomic>
#include <cmath>

#include "platform/foundation/Json.h"

namespace services {

namespace net = platform::network;

namespace {

struct Once {
  std::atomic<bool> done{false};
  VOVServiceRequestCompletion completion;

  void finish(int status, const platform::Data& body, std::optional<platform::Error> error) {
    // The exchange tests and sets in one step, so two endings that race cannot both pass.
    if (done.exchange(true)) return;
    // Moving the completion into a local releases what it captured once the call returns, although
    // a pending timer may keep this Once alive until the timeout.
    auto completion = std::move(this->completion);
    completion(status, body, std::move(error));
  }
};

}  // namespace

void VOVPostJSON(const VOVServiceContext& context, const std::string& url, const platform::Value& body,
                 double timeoutSeconds, VOVServiceRequestCompletion completion) {
  // NaN fails both ordinary comparisons, hence the separate finiteness test: NaN, infinity, 0 and
  // -5 all become 60.
  if (!std::isfinite(timeoutSeconds) || timeoutSeconds <= 0) timeoutSeconds = 60;
  auto once = std::make_shared<Once>();
  once->completion = std::move(completion);

  auto text = platform::json::write(body);
  if (!text) {
    context.queue->async([once, error = text.error()] { once->finish(0, {}, error); });
    return;
  }
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body.assign(text->begin(), text->end());
  request.timeoutSeconds = timeoutSeconds;
  request.maxBodyBytes = net::kMaxDocumentBodyBytes;

  auto id = context.http->send(std::move(request), context.queue,
                               [once](std::optional<net::HttpResponse> response, platform::Data data,
                                      std::optional<platform::Error> error) {
                                 if (error || !response) {
                                   once->finish(0, {}, error.value_or(platform::Error{
                                                           net::kNetworkErrorDomain, net::kNetworkErrorTransport,
                                                           "No answer from the service.", {}}));
                                   return;
                                 }
                                 once->finish(response->statusCode, data, std::nullopt);
                               });
  // An empty id means that the request did not start, so no timer is needed.
  if (id.empty()) {
    context.queue->async([once, url] {
      once->finish(0, {},
                   platform::Error{net::kNetworkErrorDomain, net::kNetworkErrorCannotConnect,
                                   "The request to " + url + " could not be started.", {}});
    });
    return;
  }
  context.queue->asyncAfter(timeoutSeconds, [once] {
    once->finish(0, {},
                 platform::Error{net::kNetworkErrorDomain, net::kNetworkErrorTimedOut, "The request timed out.", {}});
  });
}

}  // namespace services
