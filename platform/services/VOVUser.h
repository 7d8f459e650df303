/*
 * Separates plain records, which callers can keep and copy freely, from the abstract user that
 * produces them. The profile getters return their values directly, while fetching a token,
 * reloading and deleting report through completions. Nothing here fixes the thread on which a
 * completion runs.
 */
#pragma once
// A signed-in Zidediri user as the auth service hands it out: its profile,
// its metadata and its ID token.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace services {

// One element of VOVUser::providerData(). The two identifiers are plain strings, while the profile
// fields are optional, so a missing value can be told from an empty one.
struct VOVUserInfo {
  std::string providerID;
  std::string uid;
  std::optional<std::string> displayName;
  std::optional<std::string> email;
  std::optional<std::string> phoneNumber;
  std::optional<std::string> photoURL;
};

struct VOVUserMetadata {
  std::optional<double> creationDate;    // seconds since 1970
  std::optional<double> lastSignInDate;  // seconds since 1970
};

// A token together with its decoded claims and dates. The dates start at 0, so a field left
// unfilled reads as 0 and not as absent.
struct VOVAuthTokenResult {
  std::string token;
  std::string signInProvider;
  platform::Dictionary claims;
  double expirationDate = 0;
  double issuedAtDate = 0;
  double authDate = 0;
};

class VOVUser {
 public:
  using TokenCompletion = std::function<void(std::optional<std::string> token, std::optional<platform::Error> error)>;
  using TokenResultCompletion =
      std::function<void(std::optional<VOVAuthTokenResult> result, std::optional<platform::Error> error)>;
  using ErrorCompletion = std::function<void(std::optional<platform::Error> error)>;

  // Virtual, so that an implementation is destroyed properly through a pointer to VOVUser.
  virtual ~VOVUser() = default;

  // This and the other getters return by value, so a result stays usable after the user changes or
  // is destroyed.
  virtual std::string uid() const = 0;
  virtual std::optional<std::string> displayName() const = 0;
  virtual std::optional<std::string> email() const = 0;
  virtual bool isEmailVerified() const = 0;
  virtual std::optional<std::string> phoneNumber() const = 0;
  virtual std::optional<std::string> photoURL() const = 0;
  virtual bool isAnonymous() const = 0;
  virtual VOVUserMetadata metadata() const = 0;
  virtual std::vector<VOVUserInfo> providerData() const = 0;

  // Each completion is called exactly once.
  virtual void getIDTokenWithCompletion(TokenCompletion completion) = 0;
  virtual void getIDTokenResultWithCompletion(TokenResultCompletion completion) = 0;
  virtual void reloadWithCompletion(ErrorCompletion completion) = 0;
  virtual void deleteWithCompletion(ErrorCompletion completion) = 0;
};

}  // namespace services
