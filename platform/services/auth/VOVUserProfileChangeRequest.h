#pragma once
// Changes to a user's display name and photo address, sent together.

#include <memory>
#include <optional>
#include <string>

#include "platform/services/auth/VOVAuthTypes.h"

namespace services {

class VOVAuth;

class VOVUserProfileChangeRequest {
 public:
  VOVUserProfileChangeRequest(std::weak_ptr<VOVAuth> auth, std::string uid);

  // Nothing clears the field; a field never set stays as it is.
  void setDisplayName(std::optional<std::string> displayName) { displayName_ = std::move(displayName); }
  void setPhotoURL(std::optional<std::string> photoURL) { photoURL_ = std::move(photoURL); }
  void commitChangesWithCompletion(VOVAuthErrorCallback completion);

 private:
  std::weak_ptr<VOVAuth> auth_;
  std::string uid_;
  std::optional<std::optional<std::string>> displayName_;
  std::optional<std::optional<std::string>> photoURL_;
};

}  // namespace services
