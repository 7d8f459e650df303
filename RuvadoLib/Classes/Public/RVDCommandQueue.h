#pragma once
// Runs the page's calls on their plugins, on the main thread.
//
// A single call from the engine's message handler runs at once with
// execute(). Batches (the JSON text of an array of calls that the page
// returns when native code evaluates script in it) are queued with
// enqueueCommandBatch() and run by executePending() in order, in slices of
// 8 ms; between slices the main loop turns. Texts of 4096 UTF-16 units or
// more are parsed on the background queue and keep their place in line.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "RuvadoLib/Classes/Public/RVDPluginResult.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Value.h"

class RVDInvokedUrlCommand;
class RVDViewControllerHost;

class RVDCommandQueue : public std::enable_shared_from_this<RVDCommandQueue> {
 public:
  static constexpr std::size_t kInlineParseLimit = 4096;   // UTF-16 units
  static constexpr double kSliceSeconds = 0.008;
  static constexpr double kSlowActionMilliseconds = 10.0;
  static constexpr std::size_t kLoggedCommandLength = 1024;  // UTF-16 units
  static constexpr const char* kFetchScript = "ruvado.require('ruvado/exec').nativeFetchMessages()";

  // Make it with std::make_shared: background parses and later slices
  // hold the queue while they are pending.
  explicit RVDCommandQueue(std::weak_ptr<RVDViewControllerHost> viewController,
                           std::shared_ptr<platform::dispatch::Clock> clock =
                               platform::dispatch::Clock::system());
  ~RVDCommandQueue();

  // Forgets the owner; later calls find no plugin.
  void dispose();
  void resetRequestId() { lastCommandQueueFlushRequestId_ = 0; }

  // Queues the JSON text of a batch; an empty text is ignored. Runs nothing.
  // Like executePending, it belongs to the main thread: called elsewhere,
  // it is carried out there on a later turn.
  void enqueueCommandBatch(std::string batchJSON);
  // Asks the page for its waiting calls and runs them.
  void fetchCommandsFromJs();
  // Runs queued calls until the queue is empty, a batch is still being
  // parsed, or the slice is used up (the rest runs on a later turn).
  // Returns at once when a slice is already running.
  void executePending();
  // Calls the plugin action of one command; true when it was found and called.
  // A call that cannot be dispatched, or whose action throws, is logged and
  // answered once on the call's error callback: "class not found"
  // (CLASS_NOT_FOUND_EXCEPTION), "invalid action" (INVALID_ACTION), an
  // argument of the wrong kind (JSON_EXCEPTION, RVDArgumentError's text) or
  // the exception's text (ERROR).
  bool execute(const RVDInvokedUrlCommand& command);
  // Answers a page message that is no command (commandFromJson refused it)
  // with JSON_EXCEPTION "malformed arguments", when it carries a callback id.
  void answerMalformedCommand(const platform::Value& json);
  // Told by the command delegate of every last answer sent on the main
  // thread, so that an action that answers and then throws is not answered
  // a second time.
  void noteFinalAnswer(const std::string& callbackId);

  bool currentlyExecuting() const { return executing_; }

  // The text a refused command is logged with: its compact JSON, cut to
  // 1024 UTF-16 units plus "[...]" when longer.
  static std::string loggableCommandText(const platform::Value& command);

 private:
  struct BatchHolder;

  void answerFailure(const std::optional<std::string>& callbackId, RVDCommandStatus status, std::string message);

  std::int64_t lastCommandQueueFlushRequestId_ = 0;
  std::weak_ptr<RVDViewControllerHost> viewController_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::deque<std::shared_ptr<BatchHolder>> queue_;  // main thread only
  bool executing_ = false;
  double startExecutionTime_ = 0;
  // The call whose action runs now, and whether it has had its last answer.
  std::optional<std::string> runningCallbackId_;
  bool runningAnswered_ = false;
};
