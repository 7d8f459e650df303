#pragma once
// The auth service of this machine. It keeps the signed-in user in its
// folder ("Auth.json") (so a user stays signed in across restarts)
// and serves anonymous sign-in and sign-out; sign-in methods that need an
// identity provider answer "operation not allowed". Listeners and
// completions run on the executor given (the main queue by default).

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/dispatch/Executor.h"
#include "platform/services/VOVAuth.h"
#include "platform/services/VOVServiceStore.h"

namespace services {

class VOVLocalAuth : public VOVAuth, public std::enable_shared_from_this<VOVLocalAuth> {
 public:
  explicit VOVLocalAuth(std::filesystem::path folder, platform::dispatch::Executor* executor = nullptr);

  std::shared_ptr<VOVUser> currentUser() const override;
  VOVAuthListenerHandle addAuthStateDidChangeListener(VOVAuthStateDidChangeListener listener) override;
  VOVAuthListenerHandle addIDTokenDidChangeListener(VOVIDTokenDidChangeListener listener) override;
  void removeListener(VOVAuthListenerHandle handle) override;
  void createUserWithEmail(const std::string& email, const std::string& password, ResultCompletion completion) override;
  void signInWithEmail(const std::string& email, const std::string& password, ResultCompletion completion) override;
  void signInWithCustomToken(const std::string& token, ResultCompletion completion) override;
  void signInAnonymouslyWithCompletion(ResultCompletion completion) override;
  void signInWithCredential(const VOVAuthCredential& credential, ResultCompletion completion) override;
  bool signOut(platform::Error* error) override;
  void sendPasswordResetWithEmail(const std::string& email, ErrorCompletion completion) override;
  void setLanguageCode(std::optional<std::string> languageCode) override;
  void useEmulatorWithHost(const std::string& host, int port) override;

  // Signs the user in (or out, with nullptr) as a provider would; listeners
  // are told.
  void setCurrentUser(std::shared_ptr<VOVUser> user);

 private:
  struct Listener {
    bool idToken;
    std::function<void(VOVAuth&, std::shared_ptr<VOVUser>)> block;
  };
  VOVAuthListenerHandle addListener(bool idToken, std::function<void(VOVAuth&, std::shared_ptr<VOVUser>)> block);
  void notifyAll();
  void post(std::function<void()> block);
  void notAllowed(const char* method, ResultCompletion completion);
  bool save();

  VOVServiceStore store_;
  platform::dispatch::Executor* executor_;
  mutable std::mutex mutex_;
  std::shared_ptr<VOVUser> user_;
  std::map<VOVAuthListenerHandle, Listener> listeners_;
  VOVAuthListenerHandle nextHandle_ = 1;
  std::optional<std::string> languageCode_;
};

}  // namespace services
