#include "RuvadoLib/Classes/Public/RVDCommandQueue.h"

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "RuvadoLib/Classes/Private/RVDJSON_private.h"
#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "RuvadoLib/Classes/Public/RVDInvokedUrlCommand.h"
#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDText.h"
#include "RuvadoLib/Classes/Public/RVDViewControllerHost.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineProtocol.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Utf16.h"

using platform::Value;

// A batch in line: empty while its text is parsed in the background, then
// the commands still to run. A text that does not parse, or parses to no
// commands, becomes an empty batch and leaves the line.
struct RVDCommandQueue::BatchHolder {
  std::mutex mutex;
  bool ready = false;        // guarded by mutex until set, main thread after
  std::deque<Value> commands;
};

namespace {

std::deque<Value> commandsOfBatch(std::string_view text) {
  std::deque<Value> commands;
  std::optional<Value> parsed = rvd_JSONObject(text);
  if (!parsed) return commands;  // logged by the parse
  if (platform::Array* array = parsed->asArray()) {
    for (Value& command : *array) commands.push_back(std::move(command));
  } else {
    // An object where an array of calls belongs; nothing in it can run.
    platform::logf("-[RVDCommandQueue executePending] [Line 142] FAILED pluginJSON = %s",
                   RVDCommandQueue::loggableCommandText(*parsed).c_str());
  }
  return commands;
}

}  // namespace

RVDCommandQueue::RVDCommandQueue(std::weak_ptr<RVDViewControllerHost> viewController,
                                 std::shared_ptr<platform::dispatch::Clock> clock)
    : viewController_(std::move(viewController)), clock_(std::move(clock)) {
  if (!clock_) clock_ = platform::dispatch::Clock::system();
}

RVDCommandQueue::~RVDCommandQueue() = default;

void RVDCommandQueue::dispose() { viewController_.reset(); }

namespace {

// Writes the compact JSON of a value until the text holds more than
// `limit` UTF-16 units, so a huge command is never written whole: strings
// are cut before they are quoted, and containers stop once the text is
// long enough. Text that is not valid UTF-8 is written with U+FFFD.
class LoggableWriter {
 public:
  explicit LoggableWriter(std::size_t limit) : limit_(limit) {}

  void write(const Value& value) {
    if (full()) return;
    if (const platform::Array* array = value.asArray()) {
      out_ += '[';
      for (std::size_t i = 0; i < array->size() && !full(); ++i) {
        if (i) out_ += ',';
        write((*array)[i]);
      }
      out_ += ']';
    } else if (const platform::Dictionary* dictionary = value.asDictionary()) {
      out_ += '{';
      bool first = true;
      for (const auto& [key, member] : *dictionary) {
        if (full()) break;
        if (!first) out_ += ',';
        first = false;
        writeString(key);
        out_ += ':';
        write(member);
      }
      out_ += '}';
    } else if (const std::string* text = value.asString()) {
      writeString(*text);
    } else if (auto scalar = platform::json::write(value)) {
      out_ += *scalar;
    } else {
      out_ += value.description();  // data, dates, NaN: not JSON, still worth seeing
    }
  }

  std::string take() { return std::move(out_); }

 private:
  // A unit takes at most three bytes, so past this size the text is surely
  // longer than the limit.
  bool full() const { return out_.size() > 3 * (limit_ + 1); }

  void writeString(const std::string& text) {
    std::string head = platform::truncateUtf16(std::string_view(text).substr(0, 4 * (limit_ + 1)), limit_ + 1);
    if (!platform::isValidUtf8(head)) head = platform::fromUtf16(platform::toUtf16(head));
    out_ += platform::json::quote(head).value();
  }

  std::size_t limit_;
  std::string out_;
};

}  // namespace

static_assert(RVDCommandQueue::kLoggedCommandLength == kRVDLoggedTextLength);

std::string RVDCommandQueue::loggableCommandText(const Value& command) {
  LoggableWriter writer(kLoggedCommandLength);
  writer.write(command);
  return rvdLoggableText(writer.take());
}

void RVDCommandQueue::enqueueCommandBatch(std::string batchJSON) {
  if (batchJSON.empty()) return;
  if (!platform::dispatch::isMainThread()) {
    // The line of batches belongs to the main thread.
    platform::dispatch::main().async(
        [self = shared_from_this(), text = std::move(batchJSON)]() mutable { self->enqueueCommandBatch(std::move(text)); });
    return;
  }
  auto holder = std::make_shared<BatchHolder>();
  queue_.push_back(holder);

  // Bytes bound UTF-16 units from above, so short texts skip the count.
  if (batchJSON.size() < kInlineParseLimit || platform::utf16Length(batchJSON) < kInlineParseLimit) {
    holder->commands = commandsOfBatch(batchJSON);
    holder->ready = true;
    return;
  }
  platform::dispatch::background().async([self = shared_from_this(), holder, text = std::move(batchJSON)] {
    std::deque<Value> commands = commandsOfBatch(text);
    {
      std::lock_guard lock(holder->mutex);
      holder->commands = std::move(commands);
      holder->ready = true;
    }
    platform::dispatch::main().async([self] { self->executePending(); });
  });
}

void RVDCommandQueue::fetchCommandsFromJs() {
  auto vc = viewController_.lock();
  auto engine = vc ? vc->webViewEngine() : nullptr;
  if (!engine) return;
  std::weak_ptr<RVDCommandQueue> weak = weak_from_this();
  engine->evaluateJavaScript(kFetchScript, [weak](Value result, std::optional<platform::Error> error) {
    // The page's commands stay queued in the page: say why none ran.
    if (error) {
      platform::logf("RVDCommandQueue: the page's pending commands could not be fetched: %s",
                     rvdLoggableText(error->description).c_str());
      return;
    }
    const std::string* text = result.asString();
    if (!text) {
      platform::logf("RVDCommandQueue: the page answered the fetch of its pending commands with %s, not a string",
                     rvdLoggableText(result.description()).c_str());
      return;
    }
    if (auto self = weak.lock()) {
      self->enqueueCommandBatch(*text);
      self->executePending();
    }
  });
}

void RVDCommandQueue::executePending() {
  if (!platform::dispatch::isMainThread()) {
    platform::dispatch::main().async([self = shared_from_this()] { self->executePending(); });
    return;
  }
  if (executing_) return;  // a slice is running further up the stack
  executing_ = true;
  startExecutionTime_ = clock_->uptime();
  struct SliceGuard {
    RVDCommandQueue* queue;
    ~SliceGuard() { queue->executing_ = false; }
  } guard{this};

  while (!queue_.empty()) {
    std::shared_ptr<BatchHolder> holder = queue_.front();
    {
      std::lock_guard lock(holder->mutex);
      if (!holder->ready) return;  // the background parse runs us again when done
    }
    if (holder->commands.empty()) {
      // Nothing to run in it (empty, unparsable, or not an array): it must
      // leave the line, or it would hold every batch behind it for ever.
      queue_.pop_front();
      continue;
    }
    while (!holder->commands.empty()) {
      Value json = std::move(holder->commands.front());
      holder->commands.pop_front();
      if (holder->commands.empty()) queue_.pop_front();

      std::optional<RVDInvokedUrlCommand> command = RVDInvokedUrlCommand::commandFromJson(json);
      if (!command) answerMalformedCommand(json);
      if (!command || !execute(*command)) {
        platform::logf("%s [Line %d] FAILED pluginJSON = %s", "-[RVDCommandQueue executePending]", 142,
                       loggableCommandText(json).c_str());
      }

      if (!queue_.empty() && clock_->uptime() - startExecutionTime_ > kSliceSeconds) {
        // The rest waits for the next turn of the main loop, with a fresh budget.
        platform::dispatch::main().async([self = shared_from_this()] { self->executePending(); });
        return;
      }
    }
  }
}

void RVDCommandQueue::answerFailure(const std::optional<std::string>& callbackId, RVDCommandStatus status,
                                    std::string message) {
  // A call made without callbacks has nobody to answer.
  if (!callbackId) return;
  auto vc = viewController_.lock();
  auto delegate = vc ? vc->commandDelegate() : nullptr;
  if (!delegate) return;
  delegate->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsString(status, std::move(message)), callbackId);
}

void RVDCommandQueue::noteFinalAnswer(const std::string& callbackId) {
  if (runningCallbackId_ && *runningCallbackId_ == callbackId) runningAnswered_ = true;
}

void RVDCommandQueue::answerMalformedCommand(const Value& json) {
  const platform::Array* parts = json.asArray();
  if (!parts || parts->empty()) return;
  const std::string* callbackId = (*parts)[0].asString();
  if (!callbackId) return;
  answerFailure(*callbackId, RVDCommandStatus_JSON_EXCEPTION, "malformed arguments");
}

bool RVDCommandQueue::execute(const RVDInvokedUrlCommand& command) {
  if (command.className().empty() || command.methodName().empty()) {
    platform::logLine("ERROR: Classname and/or methodName not found for command.");
    if (command.className().empty()) {
      answerFailure(command.callbackId(), RVDCommandStatus_CLASS_NOT_FOUND_EXCEPTION, "class not found");
    } else {
      answerFailure(command.callbackId(), RVDCommandStatus_INVALID_ACTION, "invalid action");
    }
    return false;
  }
  auto vc = viewController_.lock();
  auto delegate = vc ? vc->commandDelegate() : nullptr;
  // The names come from the page: log lines carry them cut.
  auto service = [&] { return rvdLoggableText(command.className()); };
  std::shared_ptr<RVDPlugin> plugin;
  try {
    if (delegate) plugin = delegate->getCommandInstance(command.className());
  } catch (const std::exception& e) {
    // Making the plugin failed (its constructor or pluginInitialize threw).
    platform::logf("ERROR: Plugin '%s' could not be made: %s", service().c_str(), e.what());
  } catch (...) {
    platform::logf("ERROR: Plugin '%s' could not be made", service().c_str());
  }
  if (!plugin) {
    platform::logf(
        "ERROR: Plugin '%s' not found, or is not a RVDPlugin. Check your plugin mapping in config.xml.",
        service().c_str());
    answerFailure(command.callbackId(), RVDCommandStatus_CLASS_NOT_FOUND_EXCEPTION, "class not found");
    return false;
  }

  const double started = clock_->uptime();
  const std::string methodName = command.methodName() + ":";
  bool called = false;
  if (plugin->respondsToAction(command.methodName())) {
    called = true;
    // Actions may run actions of other calls; the outer one is watched again afterwards.
    struct RunningCall {
      RVDCommandQueue* queue;
      std::optional<std::string> id;
      bool answered;
      ~RunningCall() {
        queue->runningCallbackId_ = std::move(id);
        queue->runningAnswered_ = answered;
      }
    } outer{this, std::exchange(runningCallbackId_, command.callbackId()), std::exchange(runningAnswered_, false)};
    auto answerThrow = [&](RVDCommandStatus status, std::string message) {
      if (!runningAnswered_) answerFailure(command.callbackId(), status, std::move(message));
    };
    // An exception must not unwind through the main loop; the call has
    // been made, so it still counts as called.
    try {
      plugin->performAction(command.methodName(), command);
    } catch (const RVDArgumentError& e) {
      platform::logf("ERROR: Method '%s' of Plugin '%s' threw: %s", rvdLoggableText(methodName).c_str(),
                     service().c_str(), e.what());
      answerThrow(RVDCommandStatus_JSON_EXCEPTION, e.what());
    } catch (const std::exception& e) {
      platform::logf("ERROR: Method '%s' of Plugin '%s' threw: %s", rvdLoggableText(methodName).c_str(),
                     service().c_str(), e.what());
      answerThrow(RVDCommandStatus_ERROR, e.what());
    } catch (...) {
      platform::logf("ERROR: Method '%s' of Plugin '%s' threw", rvdLoggableText(methodName).c_str(), service().c_str());
      answerThrow(RVDCommandStatus_ERROR, "the action failed");
    }
  } else {
    platform::logf("ERROR: Method '%s' not defined in Plugin '%s'", rvdLoggableText(methodName).c_str(),
                   service().c_str());
    answerFailure(command.callbackId(), RVDCommandStatus_INVALID_ACTION, "invalid action");
  }
  const double elapsed = (clock_->uptime() - started) * 1000.0;
  if (elapsed > kSlowActionMilliseconds) {
    platform::logf("THREAD WARNING: ['%s'] took '%f' ms. Plugin should use a background thread.",
                   service().c_str(), elapsed);
  }
  return called;
}
