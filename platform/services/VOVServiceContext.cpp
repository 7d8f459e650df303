/*
 * Each call builds a separate context with a queue of its own, while one HTTP client, made on the
 * first call, serves them all. The options are taken at the moment of the call, so configuring the
 * default app later does not fill in a context already handed out.
 */
#include "platform/services/VOVServiceContext.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/network/CurlHttpClient.h"
#include "platform/services/VOVApp.h"
#include "platform/services/VOVServicesHost.h"

namespace services {

VOVServiceContext VOVServiceContext::forDefaultApp(std::string_view folderName, std::string queueLabel,
                                                  OptionsUse optionsUse) {
  // One client for every service: its worker and connections are shared.
  static const auto client = std::make_shared<platform::network::CurlHttpClient>();
  VOVServiceContext context;
  context.folder = platform::Sandbox::current().applicationSupport() / std::string(folderName);
  context.clock = platform::dispatch::Clock::system();
  // The queue runs on the context's own clock, so the clock must be set first.
  context.queue = platform::dispatch::SerialQueue::create(std::move(queueLabel), context.clock);
  context.http = client;
  context.baseURL = VOVServicesURLBase();
  if (auto app = VOVApp::defaultApp()) {
    context.options = app->options();
  } else if (optionsUse == OptionsUse::Needed) {
    // The precision is passed because a string_view need not end in a null character.
    platform::logf("[Zidediri] %.*s is used before the default app is configured.",
                   static_cast<int>(folderName.size()), folderName.data());
  }
  return context;
}

}  // namespace services
