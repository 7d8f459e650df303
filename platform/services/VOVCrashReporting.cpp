/*
 * Turns errors, exception models and the previous run's crash into numbered JSON files. Log lines,
 * custom keys and the user id are held in memory and saved to session.json at each change, because
 * a signal handler could not gather them safely. On the next launch the constructor finds the
 * crash marker, joins it with that saved session into a report, and clears both. Every report
 * passes through writeReportLocked, which fits it to the size limit, writes it and prunes old
 * ones. One mutex guards the state; methods ending in Locked expect the caller to hold it.
 */
#include "platform/services/VOVCrashReporting.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Utf16.h"
#include "platform/services/VOVCrashMarker.h"
#include "platform/services/VOVSharedInstance.h"

namespace services {

namespace fs = std::filesystem;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kReportPrefix = "report-";
// The reason of an exception and the domain of an error (a JavaScript
// error's message) may be longer than the other texts.
constexpr std::size_t kMaxMessageLength = 16 * 1024;
constexpr std::size_t kFramesKeptBeforeLogs = 16;

// The trip through UTF-16 replaces bytes that are not valid UTF-8, so the text can be put into
// JSON; cutting comes after that and counts characters, not bytes.
std::string cleanText(std::string_view text, std::size_t maxLength = kVOVCrashReportingMaxTextLength) {
  return platform::truncateCodePoints(platform::fromUtf16(platform::toUtf16(text)), maxLength);
}

// A value that cannot be encoded counts as 0 bytes. fitReport then leaves such a report alone, and
// writeReportLocked logs the encoding failure.
std::size_t encodedSize(const Value& value) {
  auto text = platform::json::write(value);
  return text ? text->size() : 0;
}

// Drops what matters least until the report fits: the innermost frames
// beyond the outermost few, the oldest log lines, the remaining frames,
// custom keys, then the long texts. Sizes
// are taken off element by element (each one's text and its separator), so
// a report with thousands of lines is fitted in one pass.
Value* member(Dictionary& dictionary, std::string_view key) {
  // Looking up with find keeps a missing section missing; operator[] would add an empty one to the
  // report.
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

// Each stage stops as soon as the running size fits, so later stages may do nothing. With 40
// frames the first stage removes at most 24, from the back of the array; the rest go only if
// dropping log lines was not enough.
void fitReport(Dictionary& report) {
  std::size_t size = encodedSize(Value(report));
  auto fits = [&] { return size <= kVOVCrashReportingMaxReportBytes; };
  if (fits()) return;
  auto* exception = member(report, "exception") ? member(report, "exception")->asDictionary() : nullptr;
  auto* frames = exception && member(*exception, "frames") ? member(*exception, "frames")->asArray() : nullptr;
  auto dropFrames = [&](std::size_t keep) {
    while (frames && frames->size() > keep && !fits()) {
      // The element is measured inside an array of its own, which adds two brackets. Taking 1 off
      // leaves the element plus one separator: 20 bytes of text measure 22 and count as 21.
      size -= encodedSize(Value(Array{frames->back()})) - 1;
      frames->pop_back();
    }
  };
  dropFrames(kFramesKeptBeforeLogs);
  if (auto* logs = member(report, "logs") ? member(report, "logs")->asArray() : nullptr) {
    std::size_t drop = 0;
    while (drop < logs->size() && !fits()) size -= encodedSize(Value(Array{(*logs)[drop++]})) - 1;
    // The lines are only counted in the loop and erased together here, so the remaining ones move
    // once.
    logs->erase(logs->begin(), logs->begin() + static_cast<std::ptrdiff_t>(drop));
  }
  dropFrames(0);
  if (auto* keys = member(report, "customKeys") ? member(report, "customKeys")->asDictionary() : nullptr) {
    while (!keys->empty() && !fits()) {
      auto last = std::prev(keys->end());
      // Same sum as for frames: the pair is measured with two braces, and one of them stands for
      // the comma.
      size -= encodedSize(Value(Dictionary{{last->first, last->second}})) - 1;
      keys->erase(last);
    }
  }
  for (const char* section : {"exception", "error"}) {
    auto* part = member(report, section) ? member(report, section)->asDictionary() : nullptr;
    if (!part) continue;
    for (const char* field : {"reason", "domain"}) {
      auto* text = member(*part, field) ? member(*part, field)->asString() : nullptr;
      if (!text || fits()) continue;
      (*part)[field] = cleanText(*text);
      // Escaping makes the saving hard to work out from the text's length, so the whole report is
      // measured again.
      size = encodedSize(Value(report));
    }
  }
}

// "report-000000000012.json" gives 12. Numbering starts at 1, so 0 can mean that the name is not a
// report's.
std::uint64_t sequenceOf(const fs::path& file) {
  std::string name = file.stem().string();
  if (name.rfind(kReportPrefix, 0) != 0) return 0;
  return std::strtoull(name.c_str() + std::char_traits<char>::length(kReportPrefix), nullptr, 10);
}

std::vector<fs::path> reportFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json" && sequenceOf(it->path()) > 0) files.push_back(it->path());
  }
  // Order comes from the number, not the file time, so a changed clock cannot reorder reports.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return sequenceOf(a) < sequenceOf(b); });
  return files;
}

}  // namespace

namespace {
// Only the default reporter hooks the process's signals here; one passed to setCrashReporting must
// call installCrashHandlers itself if it wants them.
VOVSharedInstance<VOVCrashReporting>& sharedReporter() {
  static VOVSharedInstance<VOVCrashReporting> shared([] {
    // The reporter needs no options of the app: it is made before the app
    // is configured, so that a crash during launch is marked too.
    auto reporter = std::make_shared<VOVCrashReporting>(VOVServiceContext::forDefaultApp(
        "ZidediriCrashReporting", "VOVCrashReportingQueue", VOVServiceContext::OptionsUse::NotNeeded));
    reporter->installCrashHandlers();
    return reporter;
  });
  return shared;
}
}  // namespace

std::shared_ptr<VOVCrashReporting> VOVCrashReporting::crashReporting() { return sharedReporter().get(); }
void VOVCrashReporting::setCrashReporting(std::shared_ptr<VOVCrashReporting> reporter) {
  sharedReporter().set(std::move(reporter));
}

// The stores and paths below are built from context_.folder, so context_ must stay declared before
// them: members are initialized in declaration order.
VOVCrashReporting::VOVCrashReporting(VOVServiceContext context)
    : context_(std::move(context)),
      settings_(context_.folder, "settings.json"),
      session_(context_.folder, "session.json"),
      reportsFolder_(context_.folder / "Reports"),
      markerPath_(context_.folder / "crash.marker") {
  std::error_code ec;
  fs::create_directories(reportsFolder_, ec);
  if (ec) platform::logf("[Zidediri/CrashReporting] Cannot make %s: %s", reportsFolder_.c_str(), ec.message().c_str());
  collectionEnabled_ = settings_.boolForKey("collectionEnabled").value_or(true);
  auto files = reportFiles(reportsFolder_);
  // Numbering goes on after the highest stored report, so a restart does not overwrite any. This
  // must be settled before the crash report below takes its number.
  if (!files.empty()) nextSequence_ = sequenceOf(files.back()) + 1;

  std::lock_guard lock(mutex_);
  if (auto crash = VOVCrashMarker::read(markerPath_)) {
    crashedBefore_ = true;
    platform::logf("[Zidediri/CrashReporting] The previous run crashed (%s %d).", crash->reason.c_str(), crash->signal);
    if (collectionEnabled_) {
      // The crashed run's keys, user id and log lines go with its report.
      Dictionary report = session_.load();
      report["kind"] = "crash";
      report["time"] = crash->time;
      report["crash"] = Dictionary{{"reason", crash->reason}, {"signal", crash->signal}};
      writeReportLocked(std::move(report));
    }
    // Removed only after the report was handled, so a process that dies in between still finds the
    // marker next time. With collection off it is removed too; otherwise the same crash would be
    // announced at each launch.
    fs::remove(markerPath_, ec);
  }
  // Comes after the crash report has loaded the old session; this run starts with no keys, user id
  // or lines.
  session_.remove();
}

bool VOVCrashReporting::installCrashHandlers() { return VOVCrashMarker::install(markerPath_); }

void VOVCrashReporting::setCrashReportingCollectionEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  collectionEnabled_ = enabled;
  settings_.setBool(enabled, "collectionEnabled");
}

bool VOVCrashReporting::isCrashReportingCollectionEnabled() const {
  std::lock_guard lock(mutex_);
  return collectionEnabled_;
}

bool VOVCrashReporting::didCrashDuringPreviousExecution() const {
  std::lock_guard lock(mutex_);
  return crashedBefore_;
}

void VOVCrashReporting::recordError(const platform::Error& error, const Dictionary& userInfo) {
  std::lock_guard lock(mutex_);
  if (!collectionEnabled_) {
    platform::logLine("[Zidediri/CrashReporting] Collection is disabled; the error is not recorded.");
    return;
  }
  Dictionary info;
  // Values are flattened to text. Keys that become equal once cleaned share one entry, and the
  // later value stays.
  for (const auto& [key, value] : userInfo) info[cleanText(key)] = cleanText(value.stringValue());
  Dictionary report = sessionLocked();
  report["kind"] = "error";
  report["time"] = context_.clock->now();
  Dictionary recorded{{"domain", cleanText(error.domain, kMaxMessageLength)}, {"code", error.code}, {"userInfo", info}};
  if (!error.description.empty()) recorded["description"] = cleanText(error.description, kMaxMessageLength);
  report["error"] = std::move(recorded);
  writeReportLocked(std::move(report));
}

void VOVCrashReporting::recordExceptionModel(const VOVExceptionModel& model) {
  std::lock_guard lock(mutex_);
  if (!collectionEnabled_) {
    platform::logLine("[Zidediri/CrashReporting] Collection is disabled; the exception is not recorded.");
    return;
  }
  Array frames;
  // Frames keep the model's order, which decides what fitReport drops first. A missing symbol or
  // file is left out rather than stored empty.
  for (const auto& frame : model.stackTrace()) {
    Dictionary f{{"line", frame.line}};
    if (frame.symbol) f["symbol"] = cleanText(*frame.symbol);
    if (frame.file) f["file"] = cleanText(*frame.file);
    frames.emplace_back(std::move(f));
  }
  Dictionary report = sessionLocked();
  report["kind"] = "exception";
  report["time"] = context_.clock->now();
  report["exception"] = Dictionary{{"name", cleanText(model.name())},
                                   {"reason", cleanText(model.reason(), kMaxMessageLength)},
                                   {"frames", std::move(frames)}};
  writeReportLocked(std::move(report));
}

void VOVCrashReporting::log(std::string_view message) {
  std::lock_guard lock(mutex_);
  if (!collectionEnabled_) return;
  std::string line = cleanText(message);
  logBytes_ += line.size();
  logs_.push_back(std::move(line));
  // Drops the oldest lines until the total is within 32768 bytes: at 32800 with a 40-byte oldest
  // line, removing that one gives 32760. A single line of 1024 characters is far below the limit,
  // so the new line itself stays.
  while (logBytes_ > kVOVCrashReportingMaxLogBytes && !logs_.empty()) {
    logBytes_ -= logs_.front().size();
    logs_.pop_front();
  }
  persistSessionLocked();
}

void VOVCrashReporting::logWithFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring uses up an argument list, so the first pass works on a copy and the second on the
  // original. The mutex is left to log(), as it cannot be locked twice.
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  log(text);
}

void VOVCrashReporting::setCustomValue(const Value& value, std::string_view key) {
  std::lock_guard lock(mutex_);
  if (!collectionEnabled_) return;
  std::string name = cleanText(key);
  // Only a new name counts against the limit; with 64 keys stored, an existing one can still be
  // changed. The name is cleaned first so that the check and the store use the same key.
  if (!customKeys_.count(name) && customKeys_.size() >= kVOVCrashReportingMaxCustomKeys) {
    platform::logf("[Zidediri/CrashReporting] More than %zu custom keys; \"%s\" is dropped.",
                   kVOVCrashReportingMaxCustomKeys, name.c_str());
    return;
  }
  Value kept;
  if (value.isString()) {
    kept = cleanText(*value.asString());
  } else if (value.isNumber()) {
    kept = value;
  } else {
    kept = cleanText(value.description());
  }
  customKeys_[name] = std::move(kept);
  persistSessionLocked();
}

void VOVCrashReporting::setUserID(std::string_view userID) {
  std::lock_guard lock(mutex_);
  if (!collectionEnabled_) return;
  userID_ = cleanText(userID);
  persistSessionLocked();
}

void VOVCrashReporting::crash() {
  platform::logLine("[Zidediri/CrashReporting] Crashing on request.");
  // Marks the crash before aborting, so the SIGABRT handler finds the marker written and the
  // reason stays "requested".
  VOVCrashMarker::write(markerPath_, "requested");
  std::abort();
}

std::vector<Dictionary> VOVCrashReporting::reports() const {
  std::lock_guard lock(mutex_);
  std::vector<Dictionary> out;
  for (const auto& file : reportFiles(reportsFolder_)) {
    auto bytes = platform::readFile(file);
    // A file that cannot be read or parsed is skipped, so one damaged report does not hide the
    // others.
    if (!bytes) continue;
    auto value = platform::json::parse(*bytes);
    if (value && value->isDictionary()) out.push_back(*value->asDictionary());
  }
  return out;
}

Dictionary VOVCrashReporting::sessionLocked() const {
  Array logs(logs_.begin(), logs_.end());
  Dictionary session{{"customKeys", customKeys_}, {"logs", std::move(logs)}};
  // An empty id is left out, so setting an empty user id clears it from later reports.
  if (!userID_.empty()) session["userId"] = userID_;
  return session;
}

void VOVCrashReporting::persistSessionLocked() { session_.save(sessionLocked()); }

void VOVCrashReporting::writeReportLocked(Dictionary report) {
  fitReport(report);
  auto text = platform::json::write(Value(report));
  if (!text) {
    platform::logf("[Zidediri/CrashReporting] Cannot encode a report: %s", text.error().description.c_str());
    return;
  }
  char name[64];
  // The number is used up even if the write fails, leaving a gap but no reuse. Zero padding makes
  // names sort like numbers up to 12 digits.
  std::snprintf(name, sizeof name, "%s%012llu.json", kReportPrefix, static_cast<unsigned long long>(nextSequence_++));
  auto written = platform::writeFileAtomically(reportsFolder_ / name, *text, fs::perms::owner_read | fs::perms::owner_write);
  if (!written) {
    platform::logf("[Zidediri/CrashReporting] Cannot write a report: %s", written.error().description.c_str());
    return;
  }
  auto files = reportFiles(reportsFolder_);
  std::error_code ec;
  // The files are sorted oldest first: with 33 of them only index 0 passes the test (0 + 32 < 33),
  // and with 32 none does.
  for (std::size_t i = 0; i + kVOVCrashReportingMaxReports < files.size(); ++i) fs::remove(files[i], ec);
}

}  // namespace services
