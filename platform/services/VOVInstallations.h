#pragma once
// The installation identity of the app: a stable id (22 characters of
// URL-safe base64, made on first use) and an auth token with an expiry,
// both kept in the data folder. The token is made here, not by a service:
// it identifies the installation to nothing outside this machine. Deleting
// the installation makes a new id at once and posts
// VOVInstallationIDDidChangeNotification (the instance as its object).
//
// Completions run on the context's queue.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/services/VOVServiceContext.h"
#include "platform/services/VOVServiceStore.h"

namespace services {

inline constexpr const char* VOVInstallationIDDidChangeNotification = "VOVInstallationIDDidChangeNotification";

inline constexpr const char* kVOVInstallationsErrorDomain = "VOVInstallationsErrorDomain";
enum VOVInstallationsError : std::int64_t {
  // The identity could not be kept in the data folder; without that it
  // would not be stable, so none is answered.
  VOVInstallationsErrorStorage = 1,
};

inline constexpr double kVOVInstallationsAuthTokenLifetime = 7 * 24 * 3600;
// A cached token this close to its expiry is renewed even unforced.
inline constexpr double kVOVInstallationsAuthTokenRefreshMargin = 3600;

struct VOVInstallationsAuthTokenResult {
  std::string authToken;
  platform::Date expirationDate;
};

class VOVInstallations : public std::enable_shared_from_this<VOVInstallations> {
 public:
  using IDCompletion = std::function<void(std::optional<std::string> identifier, std::optional<platform::Error>)>;
  using TokenCompletion =
      std::function<void(std::optional<VOVInstallationsAuthTokenResult>, std::optional<platform::Error>)>;
  using DeleteCompletion = std::function<void(std::optional<platform::Error>)>;

  // The default app's instance in the current sandbox.
  static std::shared_ptr<VOVInstallations> installations();
  // Replaces the shared instance (tests); nullptr restores the default.
  static void setInstallations(std::shared_ptr<VOVInstallations> installations);

  explicit VOVInstallations(VOVServiceContext context);

  void installationIDWithCompletion(IDCompletion completion);
  void authTokenWithCompletion(TokenCompletion completion) { authTokenForcingRefresh(false, std::move(completion)); }
  // forceRefresh: always a new token; otherwise the kept one while it has
  // more than the refresh margin left.
  void authTokenForcingRefresh(bool forceRefresh, TokenCompletion completion);
  // Forgets the id and the token, makes a new id and posts the change.
  void deleteWithCompletion(DeleteCompletion completion);

 private:
  // The id, made and kept when there is none; an error when it cannot be kept.
  platform::Result<std::string> identifierLocked();

  VOVServiceContext context_;
  VOVServiceStore store_;
  mutable std::mutex mutex_;
  platform::Dictionary document_;
};

}  // namespace services
