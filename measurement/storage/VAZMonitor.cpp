/*
 * Turns a log call into up to two results: a readable line for the log and an update to one
 * sampled event stored for later dispatch. logWithLevel filters by level and builds all strings on
 * the caller's thread, then posts the rest to the monitor's queue. The code here touches sample_
 * only in work run on that queue, which takes the place of a lock. create() runs start() before
 * handing the monitor out, so migration and loading are queued ahead of any caller's log work.
 * Dispatch and clearing use the same queue synchronously.
 */
#include "measurement/storage/VAZMonitor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "measurement/storage/VAZError.h"
#include "measurement/storage/VULUtilities.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Log.h"
#include "platform/security/Digest.h"

namespace measurement {
namespace {

using platform::Array;
using platform::Value;

// Decimal text of a 128-bit integer (the encoded ranges of numbers near the
// int64 limits do not fit in 64 bits).
std::string int128ToString(__int128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  // Negating v + 1 and adding the 1 back as unsigned avoids overflow at the smallest value. For
  // -120 this gives 119 + 1 = 120; the digits are collected last first and reversed at the end.
  unsigned __int128 a = negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string digits;
  while (a > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(a % 10)));
    a /= 10;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Casting an out-of-range double to an integer is undefined, so the limits are tested first. The
// upper literal rounds to 2^63 as a double, which is why the test is >= and not >. NaN becomes 0.
long long saturatingLongLong(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<long long>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<long long>::min();
  return static_cast<long long>(d);
}


// A draw in [0, upper). Values at or above the largest usable multiple of upper are redrawn,
// because they would favour small remainders: for upper 10 the limit is 4294967290. A failing
// generator or 64 rejected draws give 0, which the sampler takes as "replace the sample".
std::uint32_t secureUniform(std::uint32_t upper) {
  if (upper <= 1) return 0;
  // Rejection sampling keeps the draw uniform.
  const std::uint32_t limit = std::numeric_limits<std::uint32_t>::max() - (std::numeric_limits<std::uint32_t>::max() % upper);
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::uint32_t r = 0;
    if (!platform::security::randomBytes(&r, sizeof r)) break;
    if (r < limit) return r % upper;
  }
  return 0;
}

std::string errorDescription(const platform::Error& e) {
  return platform::format("Error Domain=%s Code=%lld \"%s\"", e.domain.c_str(),
                          static_cast<long long>(e.code), e.description.c_str());
}

bool contains(const std::vector<std::string>& list, const char* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// ---- VAZLogContext ---------------------------------------------------------

VAZLogContext::VAZLogContext(const char* s) : kind_(s ? Kind::String : Kind::Null), text_(s ? s : "") {}
VAZLogContext::VAZLogContext(std::string s) : kind_(Kind::String), text_(std::move(s)) {}
VAZLogContext::VAZLogContext(long long v) : kind_(Kind::Number), number_(v), text_(std::to_string(v)) {}
VAZLogContext::VAZLogContext(double v)
    : kind_(Kind::Number), number_(saturatingLongLong(v)), text_(platform::reading::numberDescription(v)) {}
// Members are initialised in declaration order, not in the order written here, so text_ must be
// declared before error_ for the description to be read before the error is moved away. The same
// holds for the exception constructor below.
VAZLogContext::VAZLogContext(platform::Error error)
    : kind_(Kind::Error), text_(errorDescription(error)), error_(std::move(error)) {}
VAZLogContext::VAZLogContext(VAZExceptionInfo exception)
    : kind_(Kind::Exception), text_(exception.reason), exception_(std::move(exception)) {}

// A null value returns early and keeps the members' defaults. Numbers keep their full text in
// text_, while number_ is forced into the int64 range, since it serves only to find the magnitude
// when encoding. Types without a case of their own become Other, which encodes as "?".
VAZLogContext::VAZLogContext(const platform::Value& value) {
  if (value.isNull()) return;
  if (const std::string* s = value.asString()) {
    kind_ = Kind::String;
    text_ = *s;
  } else if (value.isNumber() && !value.isBool()) {
    kind_ = Kind::Number;
    if (value.type() == Value::Type::Double) {
      number_ = saturatingLongLong(*value.asDouble());
    } else if (auto i = value.asInt64()) {
      number_ = *i;
    } else {
      number_ = std::numeric_limits<long long>::max();  // a uint64 above int64
    }
    text_ = value.stringValue();
  } else if (value.isBool()) {
    kind_ = Kind::Number;
    number_ = *value.asBool() ? 1 : 0;
    text_ = value.stringValue();
  } else {
    kind_ = Kind::Other;
    text_ = value.description();
  }
}

VAZLogContext VAZLogContext::other(std::string description) {
  VAZLogContext c;
  c.kind_ = Kind::Other;
  c.text_ = std::move(description);
  return c;
}

// ---- VAZASLLogger ----------------------------------------------------------

int VAZASLLogger::VULLoggerLevelFromLogLevel(VAZMonitorLevel level) {
  // The range tests rely on the plain, monitored and silent variants of a severity being adjacent
  // in the enum. Levels that match no case are treated as warnings.
  if (level >= VAZMonitorLevel::Error && level <= VAZMonitorLevel::ErrorSilent) return VULLoggerLevelError;
  if (level >= VAZMonitorLevel::Warning && level <= VAZMonitorLevel::WarningSilent) return VULLoggerLevelWarning;
  if (level == VAZMonitorLevel::Notice) return VULLoggerLevelNotice;
  if (level == VAZMonitorLevel::Debug || level == VAZMonitorLevel::Verbose) return VULLoggerLevelDebug;
  return VULLoggerLevelWarning;
}

void VAZASLLogger::logMessage(const std::string& message, const std::string& logTag,
                              std::int64_t messageCode, VAZMonitorLevel logLevel) {
  // VULLogBasic prints its text verbatim (it is no format string), so a "%"
  // in a message needs no escaping.
  VULLogBasic(VULLoggerLevelFromLogLevel(logLevel), logTag, logLevel == VAZMonitorLevel::Debug, VULMessageCode(messageCode),
              message);
}

// ---- VAZMonitoringSampledData ---------------------------------------------

VAZMonitoringSampledData::VAZMonitoringSampledData(const std::optional<Value>& array) {
  // Keeps the rule that data_ is either empty or a full four-element entry. A damaged stored value
  // is dropped, and sampling starts afresh.
  if (isValidUserDefaultsArrayEntry(array)) data_ = *array->asArray();
}

bool VAZMonitoringSampledData::isValidUserDefaultsArrayEntry(const std::optional<Value>& entry) {
  if (!entry) return false;
  const Array* a = entry->asArray();
  if (!a || a->size() != 4) return false;
  // The stored layout is encoded context, population, key, start date. sampledDataEntryWithKey
  // writes this order and the other methods index by it, so a change has to be made in all of
  // them.
  return (*a)[0].isString() && (*a)[1].isIntegral() && (*a)[2].isString() && (*a)[3].isDate();
}

std::string VAZMonitoringSampledData::monitoringURLParamWithKey(const std::string& key,
                                                                std::int64_t population,
                                                                const std::string& context) {
  // An empty context drops its colon as well. Population 3, key "1E_101700:Failed" and context "-"
  // give "3:1E_101700:Failed:-".
  if (context.empty()) return platform::format("%d:%s", static_cast<int>(population), key.c_str());
  return platform::format("%d:%s:%s", static_cast<int>(population), key.c_str(), context.c_str());
}

Array VAZMonitoringSampledData::sampledDataEntryWithKey(const std::string& key, double timestamp,
                                                        const std::string& context,
                                                        std::int64_t population) {
  return Array{Value(context), Value(static_cast<long long>(population)), Value(key),
               Value(platform::Date{timestamp})};
}

// Reservoir sampling with one slot: the n-th event replaces the kept one with probability 1/n, so
// each event seen is equally likely to be the one reported. After three events the first survives
// with 1/2 * 2/3 = 1/3, the same chance as the third. The start date stays that of the first
// event, because it measures the age of the whole sample.
void VAZMonitoringSampledData::insertOrUpdateSampledDataWithKey(
    const std::string& key, const std::string& encodedContext, double now,
    const std::function<std::uint32_t(std::uint32_t)>& uniform) {
  if (data_.size() != 4) {
    data_ = sampledDataEntryWithKey(key, now, encodedContext, 1);
    return;
  }
  std::int64_t population = data_[1].integerValue() + 1;
  data_[1] = Value(static_cast<long long>(population));
  // The generator takes 32 bits. Without the cap a population of 2^32 would wrap to 0 instead of
  // staying a very large bound.
  const std::uint32_t bound = population > std::numeric_limits<std::uint32_t>::max()
                                  ? std::numeric_limits<std::uint32_t>::max()
                                  : static_cast<std::uint32_t>(population);
  if (uniform(bound) == 0) {
    data_[0] = Value(encodedContext);
    data_[2] = Value(key);
  }
}

std::optional<std::string> VAZMonitoringSampledData::monitoringDataForDispatchWithSamplePeriod(
    double period, double lastSampledTimestamp, double now) {
  if (data_.size() != 4) {
    // With nothing sampled, "0:" reports an empty period, but only if an earlier sampling time is
    // known and lies more than a period away. The absolute difference also covers a clock that was
    // set back.
    if (lastSampledTimestamp > 0 && std::fabs(lastSampledTimestamp - now) > period) return std::string("0:");
    return std::nullopt;
  }
  const platform::Date* start = data_[3].asDate();
  // The sample must be strictly older than the period: with now 1000 and period 300, a start of
  // 650 is dispatched and one of 700 waits. Clearing data_ makes the next event begin a new
  // sample; the caller has to save that change.
  if (start && start->secondsSince1970 < now - period) {
    std::string answer = monitoringURLParamWithKey(data_[2].stringValue(), data_[1].integerValue(),
                                                   data_[0].stringValue());
    data_.clear();
    return answer;
  }
  return std::nullopt;
}

std::optional<Array> VAZMonitoringSampledData::sampledData() const {
  if (data_.size() != 4) return std::nullopt;
  return data_;
}

// ---- VAZMonitor: class operations ------------------------------------------

bool VAZMonitor::isSilentLevel(VAZMonitorLevel level) {
  // Levels above Verbose count as silent here and as monitorable below, so they are never printed
  // but can still be sampled.
  return level == VAZMonitorLevel::ErrorSilent || level == VAZMonitorLevel::WarningSilent || level > VAZMonitorLevel::Verbose;
}

bool VAZMonitor::isMonitorableLevel(VAZMonitorLevel level) {
  return level == VAZMonitorLevel::ErrorMonitored || level == VAZMonitorLevel::ErrorSilent ||
         level == VAZMonitorLevel::WarningMonitored || level == VAZMonitorLevel::WarningSilent ||
         level > VAZMonitorLevel::Verbose;
}

std::optional<std::string> VAZMonitor::logLevelDescriptionFromLogLevel(VAZMonitorLevel level) {
  static const char* const kNames[] = {"ERROR", "ERROR", "ERROR", "WARNING", "WARNING",
                                       "WARNING", "NOTICE", "DEBUG"};
  // The table is indexed by the numeric level, so this check must come first, and a new level
  // between Error and Debug needs its own name in the table.
  if (level < VAZMonitorLevel::Error || level > VAZMonitorLevel::Debug) return std::nullopt;
  return std::string(kNames[VAZMonitorLevelValue(level)]);
}

// Reduces a context to what may go into the sample: strings become "-", errors only their domain,
// exceptions a symbol or name. Null gives an empty piece, which keeps it distinct from a string.
std::string VAZMonitor::encodedStringWithContextObject(const VAZLogContext& context) {
  switch (context.kind()) {
    case VAZLogContext::Kind::Null: return "";
    case VAZLogContext::Kind::String: return "-";
    case VAZLogContext::Kind::Number: {
      // Only the order of magnitude leaves the device: 150 gives 100...999.
      // Digit counts and 128-bit bounds keep the ranges exact up to the
      // int64 limits (10 * 10^18 does not fit in 64 bits).
      const __int128 v = context.number();
      const unsigned __int128 magnitude = v < 0 ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
      // Magnitudes up to 99 are kept exactly.
      if (magnitude <= 99) return int128ToString(v);
      __int128 n = 1;
      // n becomes the largest power of ten not above the magnitude. For -150, m runs 150, 15, 1
      // and n ends at 100, which gives "-999...-100", with the lower bound first.
      for (unsigned __int128 m = magnitude; m >= 10; m /= 10) n *= 10;
      if (v >= 0) return int128ToString(n) + "..." + int128ToString(10 * n - 1);
      return int128ToString(1 - 10 * n) + "..." + int128ToString(-n);
    }
    case VAZLogContext::Kind::Exception: {
      auto symbol = lastVAZSymbolFromException(context.exception());
      return symbol ? *symbol : "-";
    }
    case VAZLogContext::Kind::Error:
      return context.error()->domain.empty() ? "-" : context.error()->domain;
    case VAZLogContext::Kind::Other: return "?";
  }
  return "?";
}

// An empty piece still gets its comma, so positions are preserved: a null followed by 5 gives
// ",5".
std::string VAZMonitor::encodedStringWithContextArray(const VAZLogContexts& contexts, bool insertSpaces) {
  std::string out;
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (i > 0) out += insertSpaces ? ", " : ",";
    out += encodedStringWithContextObject(contexts[i]);
  }
  return out;
}

std::string VAZMonitor::stringWithLogMessage(std::string_view message, VAZMonitorLevel /*level*/,
                                             const VAZLogContexts& contexts, bool encodeContexts) {
  std::string text = message.empty() ? std::string("(Message was empty)") : std::string(message);
  if (contexts.empty()) return text;
  // Encoding here uses the same reduction as the sample, so the local log then shows no more of a
  // context than the sample holds.
  if (encodeContexts) return text + ": " + encodedStringWithContextArray(contexts, true);
  text += ": ";
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (i > 0) text += ", ";
    const VAZLogContext& c = contexts[i];
    switch (c.kind()) {
      case VAZLogContext::Kind::Null: text += "(nil)"; break;
      case VAZLogContext::Kind::Exception: {
        auto symbol = lastVAZSymbolFromException(c.exception());
        text += symbol ? *symbol + ": " + c.text() : c.text();
        break;
      }
      default: text += c.text(); break;
    }
  }
  return text;
}

// Looks for the first stack frame that names this library, skipping the top two frames. Each line
// is split at blanks, with the symbol expected from the fourth word on: in "3 App 0x1 vaz_load +
// 12" the fifth word is "+", so the symbol is "vaz_load", while "3 App 0x1 -[VAZFoo bar] + 12"
// needs words four and five joined. Shorter lines are skipped, and the exception's name is the
// answer when no frame matches.
std::optional<std::string> VAZMonitor::lastVAZSymbolFromException(const VAZExceptionInfo* exception) {
  if (!exception) return std::nullopt;
  const auto& lines = exception->callStackSymbols;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::vector<std::string> pieces;
    for (std::string w; words >> w;) pieces.push_back(w);
    if (pieces.size() < 5) continue;
    std::string candidate = pieces[4] == "+" ? pieces[3] : pieces[3] + " " + pieces[4];
    if (platform::asciiLowercase(candidate).find("vaz") != std::string::npos) return candidate;
  }
  return exception->name;
}

// Puts the severity and library version before the message, so an error from version 101700 gives
// "1E_101700:" plus the text. The contexts are not part of the key and travel separately.
std::string VAZMonitor::monitoringDataKeyWithMessage(std::string_view message, VAZMonitorLevel level,
                                                     std::int64_t libraryVersion) {
  char letter = '?';
  if (level >= VAZMonitorLevel::Error && level <= VAZMonitorLevel::ErrorSilent) letter = 'E';
  else if (level >= VAZMonitorLevel::Warning && level <= VAZMonitorLevel::WarningSilent) letter = 'W';
  return platform::format("1%c_%lld:", letter, static_cast<long long>(libraryVersion)) + std::string(message);
}

// ---- VAZMonitor: life ------------------------------------------------------

VAZMonitor::VAZMonitor(std::int64_t libraryVersion, Dependencies dependencies)
    : libraryVersion_(libraryVersion), logLevel_(dependencies.logLevel), deps_(std::move(dependencies)) {
  // Absent collaborators get working defaults here, so later code uses logger_, clock_, queue_ and
  // uniformRandom without null checks. The two defaults stores have no such fallback and are
  // tested at each use.
  logger_ = deps_.logger ? deps_.logger : std::make_shared<VAZASLLogger>();
  clock_ = deps_.clock ? deps_.clock : platform::dispatch::Clock::system();
  queue_ = deps_.queue ? deps_.queue
                       : std::shared_ptr<platform::dispatch::Executor>(
                             platform::dispatch::SerialQueue::create("VAZMonitorQueue", clock_));
  if (!deps_.uniformRandom) deps_.uniformRandom = secureUniform;
}

VAZMonitor::~VAZMonitor() = default;

std::shared_ptr<VAZMonitor> VAZMonitor::create(std::int64_t libraryVersion, Dependencies dependencies) {
  std::shared_ptr<VAZMonitor> monitor(new VAZMonitor(libraryVersion, std::move(dependencies)));
  // start() posts work through weak_from_this(), which is empty until a shared_ptr owns the
  // object. Called from the constructor, its work would be dropped silently.
  monitor->start();
  return monitor;
}

void VAZMonitor::start() {
  // Migration has to come before loading, since it may move the stored sample into the store that
  // loadSample reads. Both are queued before the switches below, which log messages themselves.
  post([](VAZMonitor& m) {
    m.migrate();
    m.loadSample();
  });
  const VAZMonitorEnvironment& env = deps_.environment;
  if (env.installedFromAppStore) return;  // both switches stay off
  const auto& args = env.launchArguments;
  // Set before the switches are applied, because both setters read it to decide whether they may
  // change the shared logger's level.
  deferToVOVLogger_ = (contains(args, "-VOVDebugDisabled") || contains(args, "-VOVDebugEnabled")) &&
                      env.configurationClassExists;
  const bool storedDebug = deps_.standardDefaults && deps_.standardDefaults->boolForKey(VAZPersistedConfigDebugModeKey);
  // A disabling argument wins over an enabling one and over the stored flag. With neither an
  // argument nor a stored flag the setter is not called at all.
  if (contains(args, "-noVAZAnalyticsDebugEnabled") || contains(args, "-noVOVAnalyticsDebugEnabled") ||
      contains(args, "-VOVDebugDisabled")) {
    setDebugModeEnabled(false);
  } else if (storedDebug || contains(args, "-VAZAnalyticsDebugEnabled") ||
             contains(args, "-VOVAnalyticsDebugEnabled") || contains(args, "-VOVDebugEnabled")) {
    setDebugModeEnabled(true);
  }
  // Handled after debug mode because switching verbose logging off picks the logger level from
  // debugModeEnabled_.
  const bool storedVerbose =
      deps_.standardDefaults && deps_.standardDefaults->boolForKey(VAZPersistedConfigVerboseLoggingKey);
  if (contains(args, "-VAZAnalyticsVerboseLoggingDisabled") ||
      contains(args, "-VOVAnalyticsVerboseLoggingDisabled")) {
    setVerboseLoggingEnabled(false);
  } else if (storedVerbose || contains(args, "-VAZAnalyticsVerboseLoggingEnabled") ||
             contains(args, "-VOVAnalyticsVerboseLoggingEnabled")) {
    setVerboseLoggingEnabled(true);
  }
}

void VAZMonitor::post(std::function<void(VAZMonitor&)> work) {
  // Queued work holds only a weak reference, so it does not keep the monitor alive; work that runs
  // after its destruction does nothing.
  std::weak_ptr<VAZMonitor> weak = weak_from_this();
  queue_->async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

bool VAZMonitor::runSync(const std::function<void()>& work) {
  // Waiting for the monitor's own queue from inside it would deadlock, so such a call is refused
  // and the work does not run. Callers must cope with that.
  if (queue_->isCurrent()) {
    platform::logLine("VAZMonitor: a synchronous monitor call from the monitor queue was refused");
    return false;
  }
  auto result = queue_->sync(work);
  if (!result) {
    platform::logf("VAZMonitor: synchronous monitor call failed: %s", result.error().description.c_str());
    return false;
  }
  return true;
}

// Empty work is enough: on a serial queue it runs only after everything posted earlier has
// finished.
void VAZMonitor::flush() { runSync([] {}); }

// Moves the stored sample between stores in two recorded steps: state 0 copies it, state 1 deletes
// the old one, state 2 is done. The copy is synchronised before the deletion, so a process that
// stops in between resumes at state 1 without losing the sample. An entry already in the new store
// is not overwritten.
void VAZMonitor::migrate() {
  auto& suite = deps_.monitorDefaults;
  auto& standard = deps_.standardDefaults;
  if (!suite) return;
  std::int64_t state = suite->integerForKey(VAZUserDefaultsMonitorMigrationStateKey);
  if (state == 0) {
    auto old = standard ? standard->objectForKey(VAZUserDefaultsHealthMonitorKey) : std::nullopt;
    if (old && old->isArray() && !suite->objectForKey(VAZUserDefaultsHealthMonitorKey)) {
      suite->setObject(*old, VAZUserDefaultsHealthMonitorKey);
    }
    suite->setObject(Value(1), VAZUserDefaultsMonitorMigrationStateKey);
    suite->synchronize();
    state = 1;
  }
  if (state == 1) {
    if (standard) {
      standard->removeObjectForKey(VAZUserDefaultsHealthMonitorKey);
      standard->synchronize();
    }
    suite->setObject(Value(2), VAZUserDefaultsMonitorMigrationStateKey);
    suite->synchronize();
  }
}

void VAZMonitor::loadSample() {
  sample_ = VAZMonitoringSampledData(deps_.monitorDefaults
                                         ? deps_.monitorDefaults->objectForKey(VAZUserDefaultsHealthMonitorKey)
                                         : std::nullopt);
}

void VAZMonitor::saveSample() {
  if (!deps_.monitorDefaults) return;
  auto data = sample_.sampledData();
  // After a dispatch the sample is empty and nullopt is handed over in place of an entry.
  deps_.monitorDefaults->setObject(data ? std::optional<Value>(Value(*data)) : std::nullopt,
                                   VAZUserDefaultsHealthMonitorKey);
  deps_.monitorDefaults->synchronize();
}

// ---- VAZMonitor: logging ---------------------------------------------------

bool VAZMonitor::isLoggableLevel(VAZMonitorLevel level) const {
  return VULIsLoggableLevel(VAZASLLogger::VULLoggerLevelFromLogLevel(level)) && !isSilentLevel(level);
}

void VAZMonitor::setLogTag(std::string tag) {
  std::lock_guard lock(tagMutex_);
  logTag_ = std::move(tag);
}

std::string VAZMonitor::logTag() const {
  std::lock_guard lock(tagMutex_);
  return logTag_;
}

void VAZMonitor::logWithLevel(VAZMonitorLevel level, std::int64_t messageCode, std::string_view message,
                              const VAZLogContexts& contexts) {
  messagesHandedIn_.fetch_add(1, std::memory_order_relaxed);
  const bool loggable = isLoggableLevel(level);
  const bool monitorable = isMonitorableLevel(level);
  // A level may pass either test, both or neither; a silent one skips the log but still reaches
  // the sample.
  if (!loggable && !monitorable) return;
  if (level >= VAZMonitorLevel::Verbose && !verboseLoggingEnabled_.load()) return;
  if (loggable) {
    std::string text = stringWithLogMessage(message, level, contexts, encodeContexts_.load());
    // The tag is read now and captured, so a later setLogTag does not alter messages already
    // queued.
    post([text = std::move(text), tag = logTag(), messageCode, level](VAZMonitor& m) {
      m.logger_->logMessage(text, tag, messageCode, level);
    });
  }
  if (monitorable) {
    std::string encoded = encodedStringWithContextArray(contexts, false);
    std::vector<platform::Error> errors;
    for (const VAZLogContext& c : contexts) {
      if (const platform::Error* e = c.error()) errors.push_back(*e);
    }
    std::string errorContexts = VAZMonitorContextString(errors);
    // The details of error contexts follow the encoded list as a further piece, after a comma.
    // They are left out when there are none.
    if (!errorContexts.empty()) encoded += "," + errorContexts;
    std::string key = monitoringDataKeyWithMessage(message, level, libraryVersion_);
    // Key and context are moved into the task, and the sample is saved after every event so that a
    // restart keeps the count.
    post([key = std::move(key), encoded = std::move(encoded)](VAZMonitor& m) {
      m.sample_.insertOrUpdateSampledDataWithKey(key, encoded, m.clock_->now(), m.deps_.uniformRandom);
      m.saveSample();
    });
  }
}

void VAZMonitor::setDebugModeEnabled(bool enabled) {
  // In a store install a request to enable falls through to the off branch, which also removes the
  // stored flag.
  if (enabled && !deps_.environment.installedFromAppStore) {
    if (!deferToVOVLogger_) VULSetLoggerLevel(VULLoggerLevelDebug);
    if (deps_.standardDefaults) {
      deps_.standardDefaults->setObject(Value(true), VAZPersistedConfigDebugModeKey);
      deps_.standardDefaults->synchronize();
    }
    logWithLevel(VAZMonitorLevel::Debug, 24000, "Debug mode is on");
    debugModeEnabled_.store(true);
  } else {
    if (!deferToVOVLogger_) VULSetLoggerLevel(VULLoggerLevelNotice);
    if (deps_.standardDefaults) {
      deps_.standardDefaults->removeObjectForKey(VAZPersistedConfigDebugModeKey);
      deps_.standardDefaults->synchronize();
    }
    logWithLevel(VAZMonitorLevel::Debug, 24001, "Debug mode is off");
    debugModeEnabled_.store(false);
  }
}

void VAZMonitor::setVerboseLoggingEnabled(bool enabled) {
  if (enabled && !deps_.environment.installedFromAppStore) {
    if (!deferToVOVLogger_) VULSetLoggerLevel(VULLoggerLevelDebug);
    if (deps_.standardDefaults) {
      deps_.standardDefaults->setObject(Value(true), VAZPersistedConfigVerboseLoggingKey);
      deps_.standardDefaults->synchronize();
    }
    logWithLevel(VAZMonitorLevel::Verbose, 24003, "Verbose logging is on");
    verboseLoggingEnabled_.store(true);
  } else {
    if (!deferToVOVLogger_) {
      // Debug mode may still be on by itself, so the logger falls back to the debug level in that
      // case and to notice otherwise.
      VULSetLoggerLevel(VAZASLLogger::VULLoggerLevelFromLogLevel(debugModeEnabled_.load() ? VAZMonitorLevel::Debug
                                                                                         : VAZMonitorLevel::Notice));
    }
    if (deps_.standardDefaults) {
      deps_.standardDefaults->removeObjectForKey(VAZPersistedConfigVerboseLoggingKey);
      deps_.standardDefaults->synchronize();
    }
    logWithLevel(VAZMonitorLevel::Verbose, 24004, "Verbose logging is off");
    verboseLoggingEnabled_.store(false);
  }
}

std::optional<std::string> VAZMonitor::monitoringDataForDispatchWithSamplePeriod(double period,
                                                                                double lastSampledTimestamp) {
  std::optional<std::string> answer;
  runSync([&] {
    answer = sample_.monitoringDataForDispatchWithSamplePeriod(period, lastSampledTimestamp, clock_->now());
    // Saving right after the answer makes the cleared sample permanent; otherwise the same one
    // could be dispatched again after a restart. If runSync refuses, the caller gets nullopt.
    if (answer) saveSample();
  });
  return answer;
}

void VAZMonitor::clearMonitoringData() {
  runSync([this] {
    if (deps_.standardDefaults) {
      deps_.standardDefaults->removeObjectForKey(VAZPersistedConfigDebugModeKey);
      deps_.standardDefaults->removeObjectForKey(VAZUserDefaultsHealthMonitorKey);
      deps_.standardDefaults->synchronize();
    }
    if (deps_.monitorDefaults) {
      deps_.monitorDefaults->removeObjectForKey(VAZUserDefaultsHealthMonitorKey);
      deps_.monitorDefaults->synchronize();
    }
    // Reloading after the removal resets sample_ too; otherwise the next event would write the old
    // count back to the store.
    loadSample();
  });
}

}  // namespace measurement
