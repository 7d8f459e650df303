#pragma once
// The command delegate of a root view controller: sends results to the page
// as callback scripts, evaluates script in the page and feeds what the page
// returns back into the command queue.
//
// Scheduling of scripts: a result sent on the main thread while the command
// queue runs a slice (a plugin answering from inside its action) is
// evaluated at once; every other script waits in one ordered line for the
// delegate's next turn of the main loop. That turn evaluates the waiting
// results together as one script (each wrapped, so that a page callback
// that throws does not stop the ones after it) and each evalJs script on
// its own, all in the order they were sent: the web process then compiles
// one text for many answers instead of one text per answer.

#include "RuvadoLib/Classes/Private/RVDPrivate.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"

class RVDCommandQueue;
class RVDViewControllerHost;

class RVDCommandDelegateImpl : public RVDCommandDelegate,
                               public std::enable_shared_from_this<RVDCommandDelegateImpl> {
 public:
  static constexpr std::size_t kMaxCallbackIdLength = 100;
  static constexpr const char* kReservedCallbackId = "INVALID";

  // The owner must have made its command queue already. Make it with
  // std::make_shared: pending evaluations hold the delegate.
  explicit RVDCommandDelegateImpl(std::weak_ptr<RVDViewControllerHost> viewController);

  std::optional<std::string> pathForResource(std::string_view path) const override;
  std::shared_ptr<RVDPlugin> getCommandInstance(std::string_view pluginName) override;
  void sendPluginResult(const RVDPluginResult& result, const std::optional<std::string>& callbackId) override;
  void evalJs(std::string js) override;
  // Not scheduled and called off the main thread, the script still goes to
  // the web view on the main thread, as soon as it can.
  void evalJsScheduledOnRunLoop(std::string js, bool scheduledOnRunLoop) override;
  void runInBackground(std::function<void()> block) override;
  platform::Dictionary settings() const override;
  UrlTransformer urlTransformer() const override;
  void setUrlTransformer(UrlTransformer transformer) override;

  // Runs the queue's pending calls; every result they send is evaluated on a
  // later turn of the main loop.
  void flushCommandQueueWithDelayedJs();

  // Letters, digits, ".", "_" and "-", at most 100 of them.
  static bool isValidCallbackId(std::string_view callbackId);
  // The callback script of a result.
  static std::string callbackScript(const RVDPluginResult& result, std::string_view callbackId);

 private:
  struct PendingScript {
    std::string text;
    bool isCallback;  // a result's callback script, else an evalJs script
  };

  void evalJsHelper(std::string js, bool isCallback);
  void evalJsHelper2(const std::string& js);
  void enqueuePending(std::string js, bool isCallback);
  // Main thread: evaluates every waiting script, in order.
  void evaluatePending();

  std::weak_ptr<RVDViewControllerHost> viewController_;
  std::weak_ptr<RVDCommandQueue> commandQueue_;
  std::atomic<bool> delayResponses_{false};
  std::mutex pendingMutex_;
  std::vector<PendingScript> pending_;
  bool turnPosted_ = false;  // a turn that evaluates pending_ is posted
  mutable std::mutex transformerMutex_;
  UrlTransformer urlTransformer_;
};
