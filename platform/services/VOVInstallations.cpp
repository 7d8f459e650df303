/*
 * Keeps an installation id and an auth token in memory and in one JSON file, making either when it
 * is needed. The public calls do their work at once under the mutex, then queue the completion
 * after the lock is released, so a completion may call back into the object. Changes follow one
 * pattern: build a new document, save it, and replace the one in memory only if the save worked.
 * Memory therefore does not run ahead of the file.
 */
#include "platform/services/VOVInstallations.h"
#include "platform/services/VOVRandomText.h"
#include "platform/services/VOVSharedInstance.h"

#include "platform/foundation/Log.h"

namespace services {

using platform::Dictionary;
using platform::Value;

namespace {

// Shares its code with storageError, so callers can tell the two apart only by the description.
platform::Error randomError(const std::string& what) {
  return platform::Error{kVOVInstallationsErrorDomain, VOVInstallationsErrorStorage,
                         "The installation " + what + " could not be made: the random source failed.", {}};
}

platform::Error storageError(const std::string& what) {
  return platform::Error{kVOVInstallationsErrorDomain, VOVInstallationsErrorStorage,
                         "The installation " + what + " could not be stored in the data folder.", {}};
}

// The pointer leads into the document and must not be used after that document is replaced.
const std::string* textAt(const Dictionary& document, std::string_view key) {
  auto it = document.find(key);
  return it == document.end() ? nullptr : it->second.asString();
}

}  // namespace

namespace {
VOVSharedInstance<VOVInstallations>& sharedVOVInstallations() {
  // A static inside the function is built on the first call, not at program load.
  static VOVSharedInstance<VOVInstallations> shared(
      [] { return std::make_shared<VOVInstallations>(VOVServiceContext::forDefaultApp("ZidediriInstallations", "VOVInstallationsQueue")); });
  return shared;
}
}  // namespace

std::shared_ptr<VOVInstallations> VOVInstallations::installations() { return sharedVOVInstallations().get(); }
void VOVInstallations::setInstallations(std::shared_ptr<VOVInstallations> instance) { sharedVOVInstallations().set(std::move(instance)); }

// Relies on the declaration order in the class: store_ reads the folder from context_, and
// document_ is loaded through store_.
VOVInstallations::VOVInstallations(VOVServiceContext context)
    : context_(std::move(context)), store_(context_.folder, "installation.json"), document_(store_.load()) {}

// The caller must hold mutex_, which is not recursive. May replace document_, so pointers obtained
// from it earlier are no longer good afterwards.
platform::Result<std::string> VOVInstallations::identifierLocked() {
  if (const auto* id = textAt(document_, "id"); id && !id->empty()) return *id;
  auto id = VOVRandomURLSafeText(16);
  if (!id) return randomError("id");
  // The new document holds the id alone, which drops any token left from a state without a usable
  // id.
  Dictionary updated{{"id", std::move(*id)}};
  if (!store_.save(updated)) return storageError("id");
  document_ = std::move(updated);
  return *textAt(document_, "id");
}

void VOVInstallations::installationIDWithCompletion(IDCompletion completion) {
  platform::Result<std::string> id = [&] {
    std::lock_guard lock(mutex_);
    return identifierLocked();
  }();
  context_.queue->async([completion = std::move(completion), id = std::move(id)] {
    if (!completion) return;
    if (id) {
      completion(*id, std::nullopt);
    } else {
      completion(std::nullopt, id.error());
    }
  });
}

void VOVInstallations::authTokenForcingRefresh(bool forceRefresh, TokenCompletion completion) {
  std::optional<VOVInstallationsAuthTokenResult> result;
  std::optional<platform::Error> error;
  {
    std::lock_guard lock(mutex_);
    // Comes before the token lookups, since it may replace the document they point into. If it has
    // just made an id, there is no token and the branch for a new one is taken.
    auto id = identifierLocked();
    const double now = context_.clock->now();
    const auto* token = textAt(document_, "authToken");
    auto expiryEntry = document_.find("authTokenExpiration");
    const Value* expiry = expiryEntry == document_.end() ? nullptr : &expiryEntry->second;
    if (!id) {
      error = id.error();
    } else if (!forceRefresh && token && expiry && expiry->isNumber() &&
               expiry->doubleValue() - now > kVOVInstallationsAuthTokenRefreshMargin) {
      result = VOVInstallationsAuthTokenResult{*token, platform::Date{expiry->doubleValue()}};
    } else if (auto fresh = VOVRandomURLSafeText(32); !fresh) {
      error = randomError("auth token");
    } else {
      // Works on a copy, so a failed save leaves the id and the earlier token as they were.
      Dictionary updated = document_;
      updated["authToken"] = std::move(*fresh);
      updated["authTokenExpiration"] = now + kVOVInstallationsAuthTokenLifetime;
      if (store_.save(updated)) {
        document_ = std::move(updated);
        // Read back from the document because fresh has been moved from.
        result = VOVInstallationsAuthTokenResult{*textAt(document_, "authToken"),
                                                 platform::Date{now + kVOVInstallationsAuthTokenLifetime}};
      } else {
        error = storageError("auth token");
      }
    }
  }
  context_.queue->async([completion = std::move(completion), result = std::move(result), error = std::move(error)] {
    if (completion) completion(result, error);
  });
}

void VOVInstallations::deleteWithCompletion(DeleteCompletion completion) {
  std::optional<platform::Error> error;
  {
    std::lock_guard lock(mutex_);
    auto id = VOVRandomURLSafeText(16);
    // With no id this document is merely discarded. Otherwise it replaces the old one whole, which
    // is how the token is forgotten; on failure the old identity stays.
    Dictionary fresh{{"id", id.value_or("")}};
    if (!id) {
      error = randomError("id");
    } else if (store_.save(fresh)) {
      document_ = std::move(fresh);
    } else {
      error = storageError("id");
    }
  }
  std::weak_ptr<VOVInstallations> weak = weak_from_this();
  context_.queue->async([weak, completion = std::move(completion), error = std::move(error)] {
    if (!error) {
      // The notification needs a live instance owned by a shared_ptr, but the completion does not:
      // it runs even if the instance has gone. Observers are told before the completion runs.
      if (auto self = weak.lock()) {
        platform::logLine("[Zidediri/Installations] The installation was deleted; a new id was made.");
        self->context_.notificationCenter->postNotification(VOVInstallationIDDidChangeNotification, self.get());
      }
    }
    if (completion) completion(error);
  });
}

}  // namespace services
