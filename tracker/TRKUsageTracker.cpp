/*
 * Collects one-character codes for tracker operations until a hit takes them. Operations are
 * looked up in a constant table, and known ones append their code to a single string shared by the
 * whole process. Taking the sequence also clears it, so each recorded code is handed out once.
 */
#include "tracker/TRKUsageTracker.h"

#include <map>
#include <mutex>

namespace tracker {
namespace {

// The keys are views of string literals, which live as long as the program. Codes are
// case-sensitive: 'K' is "set:value:" while 'k' is the social creator.
const std::map<std::string_view, char, std::less<>>& codeTable() {
  static const std::map<std::string_view, char, std::less<>> table = {
      {"set:forKey:", 'A'},
      {"setAll:", 'B'},
      {"dictionaryGet:", 'C'},
      {"setCampaignParametersFromUrl:", 'D'},
      {"get:", 'J'},
      {"set:value:", 'K'},
      {"send:", 'L'},
      {"setTrackUncaughtExceptions:", 'e'},
      {"trackUncaughtExceptions", 'f'},
      {"createTransactionWithId:affiliation:revenue:tax:shipping:currencyCode:", 'g'},
      {"createExceptionWithDescription:withFatal:", 'h'},
      {"createTimingWithCategory:interval:name:label:", 'j'},
      {"createSocialWithNetwork:action:target:", 'k'},
      {"createScreenView", '9'},
      {"trackerWithName:trackingId:", 'n'},
      {"defaultTracker", 'o'},
      {"setDefaultTracker:", 'p'},
      {"setOptOut:", 'q'},
      {"optOut", 'r'},
      {"dispatch", 's'},
      {"setDispatchInterval:", 't'},
      {"createEventWithCategory:action:label:value:", 'y'},
      {"createItemWithTransactionId:name:sku:category:price:quantity:currencyCode:", 'z'},
      {"setDryRun:", '2'},
      {"dryRun", '3'},
      {"setLogger:", '4'},
      {"removeTrackerByName:", '7'},
      {"createAppView", '-'},
  };
  return table;
}

std::mutex& sequenceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& sequence() {
  static std::string codes;
  return codes;
}

}  // namespace

std::optional<char> TRKUsageTracker::codeForOperation(std::string_view operation) {
  const auto& table = codeTable();
  auto it = table.find(operation);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

void TRKUsageTracker::trackAction(std::string_view operation) {
  auto code = codeForOperation(operation);
  // Unknown operations are dropped without taking the lock.
  if (!code) return;
  std::lock_guard lock(sequenceMutex());
  sequence().push_back(*code);
}

std::string TRKUsageTracker::getUsageSequence() {
  std::string taken;
  {
    std::lock_guard lock(sequenceMutex());
    // Swapping under the lock takes and empties in one step, so a code added by another thread
    // lands either in this result or in the next. Codes 9, A, B come back as ".9AB".
    taken.swap(sequence());
  }
  return taken.empty() ? std::string() : "." + taken;
}

}  // namespace tracker
