/*
 * Plays the part of the push service inside the process. Installing it gives the application a
 * registrar that answers with either a preset failure or the device token, which is created once
 * and kept in a file. Delivery goes the other way: a payload with an alert passes through the
 * notification centre first, and every payload then reaches the application. One mutex guards both
 * the preset failure and the token file.
 */
#include "platform/notifications/PushNetwork.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/security/Digest.h"

namespace platform::notifications {

namespace {

constexpr std::size_t kTokenLength = 32;

// Worked out on every call, so the token follows the current sandbox when that changes.
std::filesystem::path tokenFile() { return Sandbox::current().applicationSupport() / "PushNetwork" / "DeviceToken"; }

}  // namespace

PushNetwork& PushNetwork::shared() {
  static PushNetwork* network = new PushNetwork();  // lives for the whole process
  return *network;
}

void PushNetwork::install(uikit::Application& application) {
  application.setRemoteNotificationRegistrar([this](std::function<void(Result<Data>)> done) {
    std::optional<Error> failure;
    {
      // The failure is copied and the lock released before going on, because deviceToken takes the
      // same mutex and the callback may call back into this object.
      std::lock_guard lock(mutex_);
      failure = failure_;
    }
    if (failure) {
      done(*failure);
      return;
    }
    if (auto token = deviceToken()) {
      done(*token);
    } else {
      done(Error{"PushNetwork", 1, "no device token could be made", {}});
    }
  });
}

std::optional<Data> PushNetwork::deviceToken() {
  // Held across reading and writing, so two threads that ask for the first token cannot each
  // create a different one.
  std::lock_guard lock(mutex_);
  const auto path = tokenFile();
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    // Only the length is checked: a file of 31 bytes is replaced by a new token, while any 32
    // bytes are accepted.
    if (auto text = readFile(path); text && text->size() == kTokenLength) return Data(text->begin(), text->end());
    logf("PushNetwork: the kept device token in %s is damaged; a new one is made", path.c_str());
  }
  Data bytes(kTokenLength);
  if (!security::randomBytes(bytes.data(), bytes.size())) {
    logLine("PushNetwork: no random bytes for a device token");
    return std::nullopt;
  }
  std::filesystem::create_directories(path.parent_path(), ec);
  auto written = writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) {
    logf("PushNetwork: cannot keep the device token: %s", written.error().description.c_str());
    // A token that could not be kept is not handed out, since the next call would produce a
    // different one.
    return std::nullopt;
  }
  return bytes;
}

void PushNetwork::setRegistrationFailure(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void PushNetwork::deliver(uikit::Application& application, const Dictionary& userInfo,
                          std::function<void(uikit::BackgroundFetchResult)> completion) {
  bool hasAlert = false;
  if (auto aps = userInfo.find("aps"); aps != userInfo.end()) hasAlert = aps->second.find("alert") != nullptr;
  // A payload whose aps has no alert skips the centre and goes to the application only.
  if (hasAlert) UserNotificationCenter::currentNotificationCenter()->presentRemoteNotification(userInfo);
  application.receiveRemoteNotification(userInfo, std::move(completion));
}

}  // namespace platform::notifications
