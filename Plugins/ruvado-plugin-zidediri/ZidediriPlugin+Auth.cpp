// The auth actions' shared pieces and the sign-in actions. Credentials the
// page will use later are kept under numbers; completions of the auth
// service arrive on its executor and answer from there.

#include <cmath>
#include <stdexcept>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginArguments.h"
#include "platform/foundation/Json.h"
#include "platform/services/VOVApp.h"
#include "platform/services/auth/VOVAuth.h"
#include "platform/services/auth/VOVMultiFactorResolver.h"
#include "platform/services/auth/VOVOAuthProvider.h"
#include "platform/services/auth/VOVPhoneAuthProvider.h"
#include "platform/services/auth/VOVUser.h"
#include "platform/security/Digest.h"
#include "platform/services/signin/ASAuthorizationController.h"
#include "platform/services/signin/VSISignIn.h"
#include "platform/services/store/RandomText.h"
#include "Plugins/ruvado-plugin-zidediri/AppDelegate+ZidediriPlugin.h"

using platform::Dictionary;
using platform::Value;
using zidediri::positionalArgument;
using zidediri::stringValueOf;

namespace {

// Sign-in state shared by the whole process rather than held per plugin object. The mutex guards
// these fields, not the objects they point to; the sign-in code stores under the lock and calls
// the service after releasing it.
struct AuthState {
  std::mutex mutex;
  std::shared_ptr<ZidediriObjectRegistry> registry;
  // Set by createAuthErrorResult when a sign-in needs a second factor, and read back through
  // multiFactorResolver(). A later such error replaces it.
  std::shared_ptr<services::VOVMultiFactorResolver> resolver;
  // Held so that the provider lives until its completion arrives.
  std::shared_ptr<services::VOVOAuthProvider> oauthProvider;
  // The nonce of the latest Apple flow in its raw form; the request itself carries only the hash.
  std::optional<std::string> currentNonce;
  // Held until its outcome arrives.
  std::shared_ptr<services::ASAuthorizationController> appleController;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
AuthState& authState() {
  static AuthState s;
  return s;
}

// An absent value leaves its key out of the answer instead of storing a null.
void putIf(Dictionary& d, const char* key, const std::optional<std::string>& value) {
  if (value) d[key] = *value;
}

// How an id the page sent is shown in an error answer.
std::string idText(const Value& id) {
  if (id.isString() || id.isNumber() || id.isBool()) return id.stringValue();
  // Objects, arrays and the like are shown as JSON, with "?" when they cannot be written.
  auto json = platform::json::write(id);
  return json ? json.value() : "?";
}

// The whole list is refused if the value is not an array, or if stringValueOf throws for one
// element; no partial list is returned.
std::vector<std::string> stringList(const Value& value, const char* what) {
  if (!value.isArray()) throw std::invalid_argument(std::string(what) + " must be an array");
  std::vector<std::string> out;
  for (const auto& v : *value.asArray()) out.push_back(stringValueOf(v, what));
  return out;
}

}  // namespace

// --- shared pieces ----------------------------------------------------------------

ZidediriObjectRegistry& ZidediriPlugin::objectRegistry() {
  auto& s = authState();
  // Creation happens under the lock so that two first callers cannot each make a registry and lose
  // the ids kept in one of them. The reference returned is used after the lock is released, so the
  // registry must stay in place meanwhile.
  std::lock_guard lock(s.mutex);
  if (!s.registry) s.registry = std::make_shared<ZidediriObjectRegistry>();
  return *s.registry;
}

// Swaps the registry and also drops what earlier sign-ins left behind, so that one test does not
// see another's resolver or nonce. Passing null makes the next objectRegistry() call build a fresh
// one.
void ZidediriPlugin::setObjectRegistryForTesting(std::shared_ptr<ZidediriObjectRegistry> registry) {
  auto& s = authState();
  std::lock_guard lock(s.mutex);
  s.registry = std::move(registry);
  s.resolver.reset();
  s.oauthProvider.reset();
  s.currentNonce.reset();
  s.appleController.reset();
}

std::shared_ptr<services::VOVMultiFactorResolver> ZidediriPlugin::multiFactorResolver() {
  auto& s = authState();
  std::lock_guard lock(s.mutex);
  return s.resolver;
}

// The credential stays on the native side and the page gets only its number, which it later sends
// back as the "id" that obtainAuthCredential looks up.
std::int32_t ZidediriPlugin::saveAuthCredential(std::shared_ptr<services::VOVAuthCredential> credential) {
  auto id = objectRegistry().insert(std::move(credential));
  // Every id in use: fail the action rather than draw for ever.
  if (!id) throw std::runtime_error("No free id is left for a native auth credential");
  return *id;
}

// Accepts either the id of a stored credential or a verificationId with its code, and the id
// decides when both are given. A null return means the error answer has already been sent, so the
// caller must return without answering again. A value of the wrong kind can also throw, so call it
// inside guarded.
std::shared_ptr<services::VOVAuthCredential> ZidediriPlugin::obtainAuthCredential(const Value* credential,
                                                                                 const RVDInvokedUrlCommand& command) {
  auto fail = [&](const std::string& message) {
    send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, message), command.callbackId());
    return nullptr;
  };
  if (!credential || credential->isNull()) return fail("credential object must be passed as first and only argument");
  if (const Value* id = credential->find("id"); id && !id->isNull()) {
    if (id->isNumber()) {
      const double n = id->doubleValue();
      // Numbers from the page are doubles, so range and wholeness are checked before the cast,
      // which is undefined for values that do not fit. The bound is 2^31, as ids are 32-bit: 7.0
      // looks up 7, while 7.5, -1, 2147483648 and NaN fall through to the error.
      if (std::isfinite(n) && n == std::floor(n) && n >= 0 && n < 2147483648.0) {
        if (auto found = objectRegistry().find<services::VOVAuthCredential>(static_cast<std::int64_t>(n))) {
          return found;
        }
      }
    }
    // A non-null id that finds nothing ends here, even if a verificationId and code came with it.
    // An id sent as the text "7" is refused too, since only numbers are looked up.
    return fail("no native auth credential exists for specified id '" + idText(*id) + "'");
  }
  const Value* verificationId = credential->find("verificationId");
  const Value* code = credential->find("code");
  // Both parts are needed. The phone credential is built afresh on each call and is not put in the
  // registry, so it gets no id.
  if (verificationId && !verificationId->isNull() && code && !code->isNull()) {
    return services::VOVPhoneAuthProvider::credentialWithVerificationID(stringValueOf(*verificationId, "verificationId"),
                                                                       stringValueOf(*code, "code"));
  }
  return fail(
      "credential object must either specify the id key of an existing native auth credential or the "
      "verificationId/code keys must be specified for a phone number authentication");
}

void ZidediriPlugin::handleAuthResult(const std::shared_ptr<services::VOVAuthDataResult>& result,
                                      const std::optional<services::VOVAuthError>& error,
                                      const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    // The error is looked at first, so it wins if a result comes along with it. With neither, the
    // page is still answered, so its callback is not left waiting.
    if (error) {
      send(createAuthErrorResult(*error), command.callbackId());
    } else if (result) {
      send(RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus_OK, true), command.callbackId());
    } else {
      send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, "User not signed in"),
           command.callbackId());
    }
  });
}

RVDPluginResult ZidediriPlugin::createAuthErrorResult(const services::VOVAuthError& error) {
  // Both the code and a resolver are needed for the structured answer; with the code alone the
  // page gets the plain description below.
  if (error.code == services::kVOVAuthErrorSecondFactorRequired && error.multiFactorResolver) {
    {
      // The resolver is kept because the page receives only a description of the factors, and
      // finishing the sign-in needs the object itself. The inner scope releases the lock before
      // the hints are read.
      auto& s = authState();
      std::lock_guard lock(s.mutex);
      s.resolver = error.multiFactorResolver;
    }
    return RVDPluginResult::resultWithStatusMessageAsDictionary(
        RVDCommandStatus_ERROR,
        Dictionary{{"errorMessage", "Second factor required"},
                   {"secondFactors", parseEnrolledSecondFactorsToJson(error.multiFactorResolver->hints())}});
  }
  return RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, error.fullDescription());
}

platform::Array ZidediriPlugin::parseEnrolledSecondFactorsToJson(
    const std::vector<std::shared_ptr<services::VOVMultiFactorInfo>>& factors) {
  platform::Array out;
  std::int64_t index = 0;
  for (const auto& factor : factors) {
    // The index counts empty entries too, so it stays equal to the factor's position in the list.
    // For a phone factor, a null and another phone factor the indexes are 0, 1 and 2, the middle
    // entry holding nothing else.
    Dictionary d{{"index", index++}};
    if (!factor) {
      out.emplace_back(std::move(d));
      continue;
    }
    putIf(d, "displayName", factor->displayName);
    // The cast gives null for other kinds of factor, which are then listed without a number.
    if (auto phone = std::dynamic_pointer_cast<services::VOVPhoneMultiFactorInfo>(factor)) {
      d["phoneNumber"] = phone->phoneNumber;
    }
    out.emplace_back(std::move(d));
  }
  return out;
}

bool ZidediriPlugin::isSignedIn() { return services::VOVAuth::auth()->currentUser() != nullptr; }

// True means that nobody is signed in and the error has been sent, so the caller must stop; false
// means nothing was sent and it may go on.
bool ZidediriPlugin::userNotSignedInError(const RVDInvokedUrlCommand& command) {
  if (isSignedIn()) return false;
  send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, "No user is currently signed"),
       command.callbackId());
  return true;
}

std::optional<double> ZidediriPlugin::getTimestampFromDate(const std::optional<platform::Date>& date) {
  if (!date) return std::nullopt;
  // Seconds become milliseconds, the unit JavaScript dates use: 1.5 becomes 1500. An absent date
  // stays absent, and its key is then left out of the user info.
  return date->secondsSince1970 * 1000.0;
}

// Collects the profile at once, then asks for the ID token and after that for the token result,
// and answers only from the last completion. A failure in either request does not fail the action;
// it just leaves idToken or providerId out.
void ZidediriPlugin::extractAndReturnUserInfo(const RVDInvokedUrlCommand& command) {
  auto user = services::VOVAuth::auth()->currentUser();
  if (!user) {
    userNotSignedInError(command);
    return;
  }
  Dictionary info;
  putIf(info, "name", user->displayName());
  putIf(info, "email", user->email());
  // Sent as the number 1 or 0, not as a boolean, and so is isAnonymous below; changing the type
  // would change what the page receives.
  info["emailIsVerified"] = static_cast<std::int64_t>(user->isEmailVerified() ? 1 : 0);
  putIf(info, "phoneNumber", user->phoneNumber());
  putIf(info, "photoUrl", user->photoURL());
  info["uid"] = user->uid();
  info["isAnonymous"] = static_cast<std::int64_t>(user->isAnonymous() ? 1 : 0);
  const auto metadata = user->metadata();
  if (auto t = getTimestampFromDate(metadata.creationDate)) info["creationTimestamp"] = *t;
  if (auto t = getTimestampFromDate(metadata.lastSignInDate)) info["lastSignInTimestamp"] = *t;
  platform::Array providers;
  for (const auto& p : user->providerData()) {
    Dictionary d{{"providerId", p.providerID}, {"uid", p.uid}};
    putIf(d, "displayName", p.displayName);
    putIf(d, "email", p.email);
    putIf(d, "phoneNumber", p.phoneNumber);
    putIf(d, "photoUrl", p.photoURL);
    providers.emplace_back(std::move(d));
  }
  info["providers"] = std::move(providers);
  auto plugin = self();
  // The lambda owns its copy of the info, and mutable lets it add to that copy. Holding the user
  // keeps it alive for the second request, and holding the plugin keeps it alive for the answer.
  user->getIDTokenWithCompletion([plugin, user, command, info](std::optional<std::string> token,
                                                             std::optional<services::VOVAuthError> error) mutable {
    if (!error && token) info["idToken"] = *token;
    // This copy of the info is taken after the token was added, so the final answer carries both.
    user->getIDTokenResultWithCompletion([plugin, command, info](std::optional<services::VOVAuthTokenResult> result,
                                                                std::optional<services::VOVAuthError> error) mutable {
      if (!error && result) info["providerId"] = result->signInProvider;
      plugin->sendPluginDictionaryResult(info, command.callbackId().value_or(""));
    });
  });
}

// --- sign-in ------------------------------------------------------------------------

namespace {
// The completion that answers a sign-in through handleAuthResult.
services::VOVAuthDataResultCallback authResultAnswer(std::shared_ptr<ZidediriPlugin> plugin,
                                                     const RVDInvokedUrlCommand& command) {
  // The plugin is held and the command copied because the completion may run after the calling
  // action has returned and its references are gone.
  return [plugin, command](std::shared_ptr<services::VOVAuthDataResult> result,
                           std::optional<services::VOVAuthError> error) {
    plugin->handleAuthResult(result, error, command);
  };
}

Dictionary credentialAnswer(std::int32_t id) {
  // The flag is the text "true", not a boolean. Each action here that hands the page a stored
  // credential answers with these two keys.
  return Dictionary{{"instantVerification", "true"}, {"id", static_cast<std::int64_t>(id)}};
}
}  // namespace

void ZidediriPlugin::createUserWithEmailAndPassword(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    const auto email = stringValueOf(positionalArgument(command, 0), "The e-mail address");
    const auto password = stringValueOf(positionalArgument(command, 1), "The password");
    // Both arguments are read before the service is called, so an exception from either leaves no
    // account request under way. The answer comes later, through handleAuthResult.
    services::VOVAuth::auth()->createUserWithEmail(email, password, authResultAnswer(self(), command));
  });
}

void ZidediriPlugin::signInUserWithEmailAndPassword(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    const auto email = stringValueOf(positionalArgument(command, 0), "The e-mail address");
    const auto password = stringValueOf(positionalArgument(command, 1), "The password");
    services::VOVAuth::auth()->signInWithEmail(email, password, authResultAnswer(self(), command));
  });
}

void ZidediriPlugin::authenticateUserWithEmailAndPassword(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    const auto email = stringValueOf(positionalArgument(command, 0), "The e-mail address");
    const auto password = stringValueOf(positionalArgument(command, 1), "The password");
    // Nobody is signed in here and the password is not checked against the service by this code.
    // The credential is only stored, and the page uses its id later to sign in, reauthenticate or
    // link.
    const auto id = saveAuthCredential(services::VOVEmailAuthProvider::credentialWithEmail(email, password));
    sendPluginDictionaryResult(credentialAnswer(id), command.callbackId().value_or(""));
  });
}

void ZidediriPlugin::signInUserWithCustomToken(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    const auto token = stringValueOf(positionalArgument(command, 0), "The custom token");
    services::VOVAuth::auth()->signInWithCustomToken(token, authResultAnswer(self(), command));
  });
}

void ZidediriPlugin::signInUserAnonymously(const RVDInvokedUrlCommand& command) {
  // There are no arguments to read; guarded is still needed for an exception thrown while the
  // request is being started.
  guarded(command, [&] { services::VOVAuth::auth()->signInAnonymouslyWithCompletion(authResultAnswer(self(), command)); });
}

void ZidediriPlugin::authenticateUserWithVevuzo(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    std::string clientID;
    if (auto app = services::VOVApp::defaultApp()) clientID = app->options().clientID;
    // A weak reference, so a sign-in left open does not keep the plugin alive. If the plugin is
    // gone when the outcome arrives, the outcome is dropped.
    std::weak_ptr<ZidediriPlugin> weak = self();
    services::VSISignIn::sharedInstance().signInWithConfiguration(
        services::VSIConfiguration(clientID), nullptr,
        [weak, command](std::shared_ptr<services::VSIUser> user, std::optional<platform::Error> error) {
          auto plugin = weak.lock();
          if (!plugin) return;
          try {
            // The credential is saved and the answer sent through the plugin that zidediriPlugin()
            // gives at that moment; the one that started the sign-in is the fallback.
            auto target = ZidediriPlugin::zidediriPlugin();
            if (!target) target = plugin;
            RVDPluginResult answer = RVDPluginResult::resultWithStatus(RVDCommandStatus_ERROR);
            if (error || !user) {
              services::VOVAuthError authError;
              // The sign-in library reports a plain platform error. Copying it into the base part
              // of an auth error lets createAuthErrorResult build the answer as for other
              // sign-ins.
              if (error) static_cast<platform::Error&>(authError) = *error;
              answer = createAuthErrorResult(authError);
            } else {
              const auto id = target->saveAuthCredential(services::VOVVevuzoAuthProvider::credentialWithIDToken(
                  user->authentication.idToken, user->authentication.accessToken));
              Dictionary d = credentialAnswer(id);
              // Unlike the other credential answers, this one also carries the ID token itself.
              d["idToken"] = user->authentication.idToken;
              answer = RVDPluginResult::resultWithStatusMessageAsDictionary(RVDCommandStatus_OK, d);
            }
            target->send(answer, command.callbackId());
          } catch (const std::exception& e) {
            // This runs in the library's callback, after the surrounding guarded has returned, so
            // exceptions have to be caught here.
            plugin->handlePluginExceptionWithoutContext(e);
          }
        });
    // The real answer comes from the callback above, so the page's callback must be kept open past
    // this empty result.
    sendPluginNoResultAndKeepCallback(command.callbackId().value_or(""));
  });
}

void ZidediriPlugin::authenticateWithOAuth(const RVDInvokedUrlCommand& command, const std::string& providerId,
                                           std::optional<Dictionary> customParameters,
                                           std::optional<std::vector<std::string>> scopes) {
  auto provider = services::VOVOAuthProvider::providerWithProviderID(providerId);
  {
    auto& s = authState();
    std::lock_guard lock(s.mutex);
    // Storing a new provider releases this state's hold on the one from an earlier call. It is
    // stored before the request starts, and the lock is not held while the provider works.
    s.oauthProvider = provider;
  }
  // An absent option leaves the provider's own setting untouched; the Microsoft action, for
  // instance, passes no scopes.
  if (customParameters) provider->setCustomParameters(std::move(*customParameters));
  if (scopes) provider->setScopes(std::move(*scopes));
  auto plugin = self();
  provider->getCredentialWithUIDelegate([plugin, command](std::shared_ptr<services::VOVAuthCredential> credential,
                                                          std::optional<services::VOVAuthError> error) {
    // The completion needs a guarded of its own: the one around the action covers only the start
    // of the request, while saveAuthCredential can throw here when no id is free.
    plugin->guarded(command, [&] {
      if (error) {
        plugin->send(createAuthErrorResult(*error), command.callbackId());
      } else if (credential) {
        plugin->sendPluginDictionaryResult(credentialAnswer(plugin->saveAuthCredential(credential)),
                                           command.callbackId().value_or(""));
      } else {
        plugin->sendPluginNoResult(command.callbackId().value_or(""));
      }
    });
  });
}

void ZidediriPlugin::authenticateUserWithMicrosoft(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    const Value& locale = positionalArgument(command, 0);
    // The prompt value "consent" asks the provider to show its consent page. The locale goes on
    // exactly as the page sent it.
    authenticateWithOAuth(command, services::kVOVMicrosoftAuthProviderID,
                          Dictionary{{"prompt", "consent"}, {"locale", locale}}, std::nullopt);
  });
}

void ZidediriPlugin::authenticateUserWithOAuth(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    const auto providerId = stringValueOf(positionalArgument(command, 0), "The provider id");
    const Value& parameters = positionalArgument(command, 1);
    if (!parameters.isDictionary()) throw std::invalid_argument("The custom parameters must be an object");
    std::optional<std::vector<std::string>> scopes;
    // A missing or null third argument means no scopes; anything else must be an array, or the
    // action fails before the provider is made.
    if (auto s = command.argumentAtIndex(2); s && !s->isNull()) scopes = stringList(*s, "The scopes");
    authenticateWithOAuth(command, providerId, *parameters.asDictionary(), scopes);
  });
}

void ZidediriPlugin::authenticateUserWithFacebook(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    const auto token = stringValueOf(positionalArgument(command, 0), "The access token");
    // The page already holds the access token, so no sign-in screen is opened; the token is only
    // wrapped and stored.
    const auto id = saveAuthCredential(services::VOVFacebookAuthProvider::credentialWithAccessToken(token));
    sendPluginDictionaryResult(credentialAnswer(id), command.callbackId().value_or(""));
  });
}

void ZidediriPlugin::signInWithCredential(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    // With no arguments a null pointer is passed on, so that obtainAuthCredential answers with its
    // own message about the missing credential.
    auto credential = obtainAuthCredential(command.arguments().empty() ? nullptr : &command.arguments()[0], command);
    if (!credential) return;
    services::VOVAuth::auth()->signInWithCredential(credential, authResultAnswer(self(), command));
  });
}

void ZidediriPlugin::reauthenticateWithCredential(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    // The user is checked before the credential, so with both missing the page hears about the
    // user. On null the code returns without sending, because the helper has already answered.
    auto user = signedInUser(command);
    if (!user) return;
    auto credential = obtainAuthCredential(command.arguments().empty() ? nullptr : &command.arguments()[0], command);
    if (!credential) return;
    user->reauthenticateWithCredential(credential, authResultAnswer(self(), command));
  });
}

void ZidediriPlugin::linkUserWithCredential(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    // With nobody signed in there is no user to link to: answer so.
    auto user = signedInUser(command);
    if (!user) return;
    auto credential = obtainAuthCredential(command.arguments().empty() ? nullptr : &command.arguments()[0], command);
    if (!credential) return;
    user->linkWithCredential(credential, authResultAnswer(self(), command));
  });
}

// Reached directly from the page and as the last step of signOutUser. The error is read only when
// signOut returns false.
void ZidediriPlugin::signOutOfZidediri(const RVDInvokedUrlCommand& command) {
  platform::Error error;
  if (services::VOVAuth::auth()->signOut(&error)) {
    sendPluginSuccess(command);
  } else {
    send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR,
                                                          "Error signing out of Zidediri: " + errorDescription(error)),
         command.callbackId());
  }
}

void ZidediriPlugin::signOutUser(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    if (userNotSignedInError(command)) return;
    auto& vevuzo = services::VSISignIn::sharedInstance();
    // Without a Vevuzo session there is nothing to disconnect, so the Zidediri sign-out runs at
    // once.
    if (!vevuzo.currentUser()) {
      signOutOfZidediri(command);
      return;
    }
    auto plugin = self();
    // The Zidediri sign-out waits for this callback, which may arrive after the action has
    // returned; hence the held plugin, the copied command and the inner guarded.
    vevuzo.disconnectWithCallback([plugin, command](std::optional<platform::Error> error) {
      plugin->guarded(command, [&] {
        if (error) {
          plugin->send(RVDPluginResult::resultWithStatusMessageAsString(
                           RVDCommandStatus_ERROR, "Error signing out of Vevuzo: " + errorDescription(*error)),
                       command.callbackId());
        }
        plugin->signOutOfZidediri(command);
      });
    });
  });
}

void ZidediriPlugin::handleOpenURL(const platform::Notification& notification) {
  try {
    // A notification without a text "url" is ignored. There is no page command to answer here, so
    // exceptions go to the handler that needs no context.
    if (const Value* url = notification.userInfo.find("url"); url && url->isString()) {
      services::VSISignIn::sharedInstance().handleURL(*url->asString());
    }
  } catch (const std::exception& e) {
    handlePluginExceptionWithoutContext(e);
  }
}

// --- Sign in with Apple -------------------------------------------------------------

std::string ZidediriPlugin::randomNonce(int length) {
  if (length < 1) throw std::invalid_argument("Expected nonce to have positive length");
  // The -1 in the check below leaves out the closing null. Exactly 64 characters are needed
  // because every index from 0 to 63 is used.
  static constexpr char kCharset[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz-._";
  static_assert(sizeof(kCharset) - 1 == 64);
  std::string out;
  int remaining = length;
  while (remaining > 0) {
    std::uint8_t bytes[16];
    for (auto& b : bytes) {
      auto drawn = services::uniformRandom(256);
      // A failed draw ends the sign-in rather than letting a shorter or more predictable nonce
      // through.
      if (!drawn) throw std::runtime_error("Unable to generate nonce: OSStatus -1");
      b = static_cast<std::uint8_t>(*drawn);
    }
    for (auto b : bytes) {
      // Stops within a batch once enough characters are found, so the result has exactly the
      // requested length.
      if (remaining == 0) break;
      // Bytes of 64 and above are thrown away, which keeps each character equally likely. Byte 10
      // gives 'A', 63 gives '_' and 64 is skipped. About a quarter are kept, so 16 bytes yield
      // some 4 characters and a nonce of 32 takes about 8 rounds.
      if (b < 64) {
        out.push_back(kCharset[b]);
        --remaining;
      }
    }
  }
  return out;
}

std::string ZidediriPlugin::stringBySha256HashingString(const std::string& text) {
  // The text is hashed only up to its first null character, as a C string would be. Without one,
  // find returns npos and substr takes it all. The 32-byte digest then becomes 64 hex digits.
  const std::string bytes = text.substr(0, text.find('\0'));
  return platform::hexString(platform::security::sha256(platform::Data(bytes.begin(), bytes.end())));
}

// Gives the raw nonce of the latest flow, or nothing before the first one. It is a copy, so a new
// flow starting meanwhile does not alter it.
std::optional<std::string> ZidediriPlugin::appleSignInNonce() {
  auto& s = authState();
  std::lock_guard lock(s.mutex);
  return s.currentNonce;
}

std::optional<std::string> ZidediriPlugin::appleSignInCallbackId() const {
  // The callback id belongs to this plugin object and is guarded by its own mutex, not by the one
  // in the shared sign-in state.
  std::lock_guard lock(mutex_);
  return appleSignInCallbackId_;
}

void ZidediriPlugin::startSignInWithAppleFlow() {
  const std::string nonce = randomNonce(32);
  auto request = services::ASAuthorizationAppleIDProvider().createRequest();
  request->setRequestedScopes({services::ASAuthorizationScopeFullName, services::ASAuthorizationScopeEmail});
  // Only the hash goes to Apple. The raw nonce stays here, so that the identity token that comes
  // back can be matched to this request.
  request->setNonce(stringBySha256HashingString(nonce));
  auto controller = std::make_shared<services::ASAuthorizationController>(
      std::vector<std::shared_ptr<services::ASAuthorizationAppleIDRequest>>{request});
  if (auto extension = AppDelegateZidediriPlugin::extension()) {
    // The application delegate's extension receives the outcome and also supplies the window to
    // present on, so it is set in both roles before the request starts.
    controller->setDelegate(std::static_pointer_cast<services::ASAuthorizationControllerDelegate>(extension));
    controller->setPresentationContextProvider(
        std::static_pointer_cast<services::ASAuthorizationControllerPresentationContextProviding>(extension));
  }
  {
    auto& s = authState();
    std::lock_guard lock(s.mutex);
    // Nonce and controller are stored before the request is performed: the outcome needs the
    // nonce, and the controller would otherwise be destroyed when this function returns. A second
    // flow replaces both.
    s.currentNonce = nonce;
    s.appleController = controller;
  }
  controller->performRequests();
}

void ZidediriPlugin::authenticateUserWithApple(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    {
      std::lock_guard lock(mutex_);
      // Saved before the flow starts, because the outcome reaches the application delegate's
      // extension, which has no command to answer. There is one slot, so a newer request takes the
      // place of an older one.
      appleSignInCallbackId_ = command.callbackId();
    }
    startSignInWithAppleFlow();
    // Keeps the page's callback open for the outcome, which is delivered later under the saved id.
    sendPluginNoResultAndKeepCallback(command.callbackId().value_or(""));
  });
}
