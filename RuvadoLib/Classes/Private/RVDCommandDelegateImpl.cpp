/*
 * Turns plugin results and plugin scripts into JavaScript text and carries it to the web view
 * engine on the main thread. Scripts are evaluated at once or wait in pending_, and both ways end
 * in evalJsHelper2, which feeds the text the page returns into the command queue and runs it, so
 * one answer can set off the next calls. The waiting list and its posted flag are shared between
 * threads under pendingMutex_. The controller and the queue are held weakly, so each use locks
 * them first and copes with their being gone.
 */
#include "RuvadoLib/Classes/Private/RVDCommandDelegateImpl.h"

#include "RuvadoLib/Classes/Public/RVDCommandQueue.h"
#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDViewControllerHost.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineProtocol.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"

using platform::Value;

RVDCommandDelegateImpl::RVDCommandDelegateImpl(std::weak_ptr<RVDViewControllerHost> viewController)
    : viewController_(std::move(viewController)) {
  if (auto vc = viewController_.lock()) commandQueue_ = vc->commandQueue();
}

// The allowed characters leave out quotes and backslashes because callbackScript puts the id
// between single quotes without escaping it. An empty id passes, as the loop finds nothing to
// reject.
bool RVDCommandDelegateImpl::isValidCallbackId(std::string_view callbackId) {
  if (callbackId.size() > kMaxCallbackIdLength) return false;
  for (char c : callbackId) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string RVDCommandDelegateImpl::callbackScript(const RVDPluginResult& result, std::string_view callbackId) {
  // A message that cannot be written as JSON reaches the page as null.
  const std::string message = result.argumentsAsJavaScript().value_or("null");
  // For id Echo12, status 1, message text "hi" and no kept callback, the call reads
  // nativeCallback('Echo12',1,"hi",0, 1). The id is printed with an explicit length because a
  // string_view need not end in a null character.
  return platform::format("ruvado.require('ruvado/exec').nativeCallback('%.*s',%d,%s,%d, %d)",
                          static_cast<int>(callbackId.size()), callbackId.data(),
                          static_cast<int>(result.status()), message.c_str(), result.keepCallback() ? 1 : 0, 1);
}

void RVDCommandDelegateImpl::sendPluginResult(const RVDPluginResult& result,
                                              const std::optional<std::string>& callbackId) {
  // The reserved id is made of valid characters and would pass the check below, so it is dropped
  // here first, without a log line.
  if (callbackId && *callbackId == kReservedCallbackId) return;
  if (!callbackId || !isValidCallbackId(*callbackId)) {
    platform::logLine("Invalid callback id received by sendPluginResult");
    return;
  }
  if (!result.keepCallback() && platform::dispatch::isMainThread()) {
    if (auto queue = commandQueue_.lock()) queue->noteFinalAnswer(*callbackId);
  }
  evalJsHelper(callbackScript(result, *callbackId), true);
}

void RVDCommandDelegateImpl::evalJsHelper(std::string js, bool isCallback) {
  auto queue = commandQueue_.lock();
  // While flushCommandQueueWithDelayedJs holds delayResponses_ set, even an answer sent from
  // inside a running slice fails this test and joins the waiting line.
  if (!delayResponses_.load() && platform::dispatch::isMainThread() && queue && queue->currentlyExecuting()) {
    evaluatePending();  // what was sent before goes first
    evalJsHelper2(js);
    return;
  }
  enqueuePending(std::move(js), isCallback);
}

void RVDCommandDelegateImpl::enqueuePending(std::string js, bool isCallback) {
  bool post = false;
  {
    std::lock_guard lock(pendingMutex_);
    pending_.push_back({std::move(js), isCallback});
    // Only the script that finds no turn posted posts one: three scripts sent in a row share a
    // single turn.
    post = !turnPosted_;
    turnPosted_ = true;
  }
  if (post) {
    platform::dispatch::main().async([self = shared_from_this()] {
      {
        std::lock_guard lock(self->pendingMutex_);
        // The flag is cleared before the list is taken. In the other order, a script added between
        // the two steps would see a turn still posted and stay in the list with nothing due to
        // evaluate it.
        self->turnPosted_ = false;
      }
      self->evaluatePending();
    });
  }
}

void RVDCommandDelegateImpl::evaluatePending() {
  std::vector<PendingScript> scripts;
  {
    std::lock_guard lock(pendingMutex_);
    // The list is swapped out under the lock and evaluated outside it, so a send from another
    // thread, or one set off by the evaluation itself, does not wait on the mutex.
    scripts.swap(pending_);
  }
  // Consecutive results become one script. An evalJs script is evaluated
  // on its own: its value is the page's waiting calls, which a later
  // statement in the same text would replace, and a plugin's script that
  // does not parse must not take the answers around it down with it.
  std::string joined;
  std::size_t joinedCount = 0;
  std::string_view single;
  // Results R1 and R2, then a plugin script S, then a result R3 make three evaluations: R1 and R2
  // joined, S, and R3 as it was sent, without the try wrapper. The view in single stays valid
  // because scripts is not changed during the loop.
  auto flushResults = [&] {
    if (joinedCount == 1) {
      evalJsHelper2(std::string(single));
    } else if (joinedCount > 1) {
      evalJsHelper2(joined);
    }
    joined.clear();
    joinedCount = 0;
  };
  for (const PendingScript& script : scripts) {
    if (!script.isCallback) {
      flushResults();
      evalJsHelper2(script.text);
      continue;
    }
    if (joinedCount == 0) single = script.text;
    joined += "try{";
    joined += script.text;
    joined += "}catch(e){console.log('exception nativeCallback : '+e)}";
    ++joinedCount;
  }
  flushResults();
}

void RVDCommandDelegateImpl::evalJsHelper2(const std::string& js) {
  auto vc = viewController_.lock();
  auto engine = vc ? vc->webViewEngine() : nullptr;
  // Without a controller or an engine the script is dropped, not kept for later.
  if (!engine) return;
  // Whatever the page hands back is its queue of calls made meanwhile.
  engine->evaluateJavaScript(js, [self = shared_from_this()](Value result, std::optional<platform::Error>) {
    const std::string* text = result.asString();
    if (!text) return;
    if (auto queue = self->commandQueue_.lock()) {
      queue->enqueueCommandBatch(*text);
      queue->executePending();
    }
  });
}

void RVDCommandDelegateImpl::evalJs(std::string js) { evalJsScheduledOnRunLoop(std::move(js), true); }

void RVDCommandDelegateImpl::evalJsScheduledOnRunLoop(std::string js, bool scheduledOnRunLoop) {
  // The script becomes the body of a function, so it may use return and its var declarations stay
  // local. A syntax error in it stops the whole text from parsing, which the surrounding try
  // cannot catch.
  std::string wrapped = platform::format(
      "try{ruvado.require('ruvado/exec').nativeEvalAndFetch(function(){%s})}catch(e){console.log('exception "
      "nativeEvalAndFetch : '+e);};",
      js.c_str());
  if (scheduledOnRunLoop) {
    evalJsHelper(std::move(wrapped), false);
  } else if (platform::dispatch::isMainThread()) {
    // What was sent before goes first, unless a delayed flush holds it
    // for a later turn.
    if (!delayResponses_.load()) evaluatePending();
    evalJsHelper2(wrapped);
  } else {
    // The web view is touched on the main thread only.
    enqueuePending(std::move(wrapped), false);
  }
}

void RVDCommandDelegateImpl::runInBackground(std::function<void()> block) {
  platform::dispatch::background().async(std::move(block));
}

std::shared_ptr<RVDPlugin> RVDCommandDelegateImpl::getCommandInstance(std::string_view pluginName) {
  auto vc = viewController_.lock();
  return vc ? vc->getCommandInstance(pluginName) : nullptr;
}

platform::Dictionary RVDCommandDelegateImpl::settings() const {
  auto vc = viewController_.lock();
  return vc ? vc->settings() : platform::Dictionary{};
}

std::optional<std::string> RVDCommandDelegateImpl::pathForResource(std::string_view path) const {
  auto vc = viewController_.lock();
  if (!vc) return std::nullopt;
  std::string folder = vc->wwwFolderName();
  std::string_view file = path;
  const std::size_t slash = path.rfind('/');
  // With the folder www, the path img/icons/a.png has its last slash at 9, giving the file a.png
  // in www/img/icons. A path without a slash is looked up in the www folder itself.
  if (slash != std::string_view::npos) {
    file = path.substr(slash + 1);
    folder = platform::format("%s/%.*s", folder.c_str(), static_cast<int>(slash), path.data());
  }
  auto found = platform::Bundle::main().pathForResource(file, "", folder);
  if (!found) return std::nullopt;
  return found->string();
}

RVDCommandDelegate::UrlTransformer RVDCommandDelegateImpl::urlTransformer() const {
  // The copy is made under the lock, so a caller can go on using its transformer while another
  // thread sets a new one.
  std::lock_guard lock(transformerMutex_);
  return urlTransformer_;
}

void RVDCommandDelegateImpl::setUrlTransformer(UrlTransformer transformer) {
  std::lock_guard lock(transformerMutex_);
  urlTransformer_ = std::move(transformer);
}

void RVDCommandDelegateImpl::flushCommandQueueWithDelayedJs() {
  delayResponses_.store(true);
  // The destructor clears the flag on every way out, exceptions included; left set, it would push
  // all later answers into the waiting line.
  struct Restore {
    std::atomic<bool>& flag;
    ~Restore() { flag.store(false); }
  } restore{delayResponses_};
  if (auto queue = commandQueue_.lock()) queue->executePending();
}
