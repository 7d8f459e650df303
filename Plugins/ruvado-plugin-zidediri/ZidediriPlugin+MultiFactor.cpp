// Phone verification and phone second factors: enrolment over two calls,
// a sign-in that stopped for a second factor finished over two calls, and
// listing and removing the enrolled factors.

#include <cmath>
#include <stdexcept>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginArguments.h"
#include "platform/services/auth/VOVAuth.h"
#include "platform/services/auth/VOVMultiFactor.h"
#include "platform/services/auth/VOVMultiFactorResolver.h"
#include "platform/services/auth/VOVPhoneAuthProvider.h"
#include "platform/services/auth/VOVUser.h"

using platform::Dictionary;
using platform::Value;
using zidediri::positionalArgument;
using zidediri::stringValueOf;

namespace {

// Sent by both enrolment and sign-in when phoneCredential returns nothing.
const char* kMissingCredentialKeys = "'verificationId' and/or 'code' properties not found on 'credential' object";

// A factor position as a 32-bit integer; a value that is no number throws.
std::int32_t positionOf(const Value& value) {
  if (!value.isNumber() && !value.isString()) throw std::invalid_argument("The factor position must be a number");
  const double d = value.doubleValue();
  // NaN and infinity are refused before the conversion, as neither has an integer counterpart.
  if (!std::isfinite(d)) throw std::invalid_argument("The factor position must be a finite number");
  return value.intValue();
}

// The phone credential of a "credential" object, or nothing when it lacks a
// key.
std::shared_ptr<services::VOVAuthCredential> phoneCredential(const Value& credential) {
  const Value* verificationId = credential.find("verificationId");
  const Value* code = credential.find("code");
  // A key set to null counts as missing. The null pointer tells callers to answer with
  // kMissingCredentialKeys, which differs from a credential object that was not given at all.
  if (!verificationId || verificationId->isNull() || !code || code->isNull()) return nullptr;
  return services::VOVPhoneAuthProvider::credentialWithVerificationID(stringValueOf(*verificationId, "verificationId"),
                                                                     stringValueOf(*code, "code"));
}

// Returns an empty text for a usable position, so callers test for emptiness before indexing.
// Positions start at 0: with two factors, 1 passes because 1 + 1 is not above 2, while 2 is
// refused because 3 is. With no factors even 0 is refused.
std::string positionMessage(std::int32_t p, std::size_t count) {
  // Must come before the cast below. As an unsigned value -1 becomes the largest size, adding 1
  // wraps it to 0, and the range test would let it through.
  if (p < 0) return "Selected index value (" + std::to_string(p) + ") must be a positive integer";
  if (static_cast<std::size_t>(p) + 1 > count) {
    return "Selected index value (" + std::to_string(p) + ") exceeds the number of enrolled factors (" +
           std::to_string(count) + ")";
  }
  return {};
}

}  // namespace

void ZidediriPlugin::verifyPhoneNumber(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    const auto number = stringValueOf(positionalArgument(command, 0), "The phone number");
    auto plugin = self();
    services::VOVPhoneAuthProvider::provider()->verifyPhoneNumber(
        number, [plugin, command](std::optional<std::string> verificationId, std::optional<services::VOVAuthError> error) {
          // A reply with neither error nor id is turned into an internal error, so the page still
          // gets an answer.
          if (error || !verificationId) {
            plugin->sendPluginErrorWithError(
                error ? *error : services::VOVAuthError(services::kVOVAuthErrorInternal, "No verification id"), command);
          } else {
            // The flag is sent as the text "false", not as a boolean, so a page must compare it as
            // a string.
            plugin->sendPluginDictionaryResult(
                Dictionary{{"instantVerification", "false"}, {"verificationId", *verificationId}}, command.callbackId().value_or(""));
          }
        });
  });
}

namespace {
// Builds the answer for the first call of both two-step flows: the page receives the verification
// id and sends it back with the code in the second call. The command is copied into the callback,
// because the reply comes after the action has returned.
services::VOVVerificationResultCallback verificationAnswer(std::shared_ptr<ZidediriPlugin> plugin,
                                                           const RVDInvokedUrlCommand& command) {
  return [plugin, command](std::optional<std::string> verificationId, std::optional<services::VOVAuthError> error) {
    if (error || !verificationId) {
      plugin->sendPluginErrorWithError(
          error ? *error : services::VOVAuthError(services::kVOVAuthErrorInternal, "No verification id"), command);
    } else {
      plugin->sendPluginDictionaryResult(Dictionary{{"verificationId", *verificationId}}, command.callbackId().value_or(""));
    }
  };
}
}  // namespace

// Called twice for one enrolment. Without a credential it starts a phone verification and answers
// with the verification id. With a credential holding that id and the code, it enrols the factor
// and answers true. The phone number and an options object are read in both calls.
void ZidediriPlugin::enrollSecondAuthFactor(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    auto user = signedInUser(command);
    if (!user) return;
    const auto number = stringValueOf(positionalArgument(command, 0), "The phone number");
    const Value& options = positionalArgument(command, 1);
    if (!options.isDictionary()) throw std::invalid_argument("The enrolment options must be an object");
    std::optional<std::string> displayName;
    // An absent or null name stays unset, which is not the same as an empty one.
    if (const Value* n = options.find("displayName"); n && !n->isNull()) displayName = stringValueOf(*n, "displayName");
    std::shared_ptr<services::VOVAuthCredential> credential;
    // No credential means the first step, but an incomplete one is an error. Without this
    // difference a page that forgot the code would start a new verification.
    if (const Value* c = options.find("credential"); c && !c->isNull()) {
      credential = phoneCredential(*c);
      if (!credential) {
        sendPluginErrorWithMessage(kMissingCredentialKeys, command);
        return;
      }
    }
    auto plugin = self();
    auto multiFactor = user->multiFactor();
    // The session is requested for both steps, though only the verification uses it. A failure to
    // get one therefore stops the enrolment as well.
    multiFactor->getSessionWithCompletion([plugin, command, number, displayName, credential, multiFactor](
                                              std::shared_ptr<services::VOVMultiFactorSession> session,
                                              std::optional<services::VOVAuthError> error) {
      plugin->guarded(command, [&] {
        if (error || !session) {
          plugin->sendPluginErrorWithError(
              error ? *error : services::VOVAuthError(services::kVOVAuthErrorInternal, "No session"), command);
          return;
        }
        if (credential) {
          multiFactor->enrollWithAssertion(
              services::VOVPhoneMultiFactorGenerator::assertionWithCredential(credential), displayName,
              [plugin, command](std::optional<services::VOVAuthError> error) {
                if (error) {
                  plugin->sendPluginErrorWithError(*error, command);
                } else {
                  plugin->sendPluginBoolResult(true, command.callbackId().value_or(""));
                }
              });
        } else {
          services::VOVPhoneAuthProvider::provider()->verifyPhoneNumber(number, session,
                                                                        verificationAnswer(plugin, command));
        }
      });
    });
  });
}

// Finishes a sign-in that stopped for a second factor. The first call passes selectedIndex and
// gets a verification id for that factor; the second passes the credential and gets the sign-in
// result. Both need the resolver left by the stopped sign-in.
void ZidediriPlugin::verifySecondAuthFactor(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    const Value& params = positionalArgument(command, 0);
    if (!params.isDictionary()) throw std::invalid_argument("The resolution parameters must be an object");
    auto resolver = multiFactorResolver();
    if (!resolver) {
      sendPluginErrorWithMessage("No multi-factor challenge exists to resolve", command);
      return;
    }
    std::optional<std::int32_t> position;
    if (const Value* s = params.find("selectedIndex"); s && !s->isNull()) {
      position = positionOf(*s);
      // Checked against the hints of the stopped sign-in, since there is no signed-in user to list
      // factors from. The check applies even if a credential is given too, so a bad index fails
      // the second call as well.
      if (auto message = positionMessage(*position, resolver->hints().size()); !message.empty()) {
        sendPluginErrorWithMessage(message, command);
        return;
      }
    }
    std::shared_ptr<services::VOVAuthCredential> credential;
    if (const Value* c = params.find("credential"); c && !c->isNull()) {
      credential = phoneCredential(*c);
      if (!credential) {
        sendPluginErrorWithMessage(kMissingCredentialKeys, command);
        return;
      }
    }
    if (!position && !credential) {
      sendPluginErrorWithMessage(
          "Neither 'selectedIndex' or 'credential' properties found on 'params' object - either one must be specified",
          command);
      return;
    }
    auto plugin = self();
    // A credential takes precedence: when both properties are given, the sign-in is completed and
    // the index is not used further.
    if (credential) {
      resolver->resolveSignInWithAssertion(
          services::VOVPhoneMultiFactorGenerator::assertionWithCredential(credential),
          [plugin, command](std::shared_ptr<services::VOVAuthDataResult> result,
                            std::optional<services::VOVAuthError> error) { plugin->handleAuthResult(result, error, command); });
      return;
    }
    // A position is certain to be set and in range here: having neither value was refused above,
    // and the credential case has returned.
    services::VOVPhoneAuthProvider::provider()->verifyPhoneNumberWithMultiFactorInfo(
        resolver->hints()[static_cast<std::size_t>(*position)], resolver->session(), verificationAnswer(plugin, command));
  });
}

void ZidediriPlugin::listEnrolledSecondAuthFactors(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    auto user = signedInUser(command);
    if (!user) return;
    sendPluginArrayResult(parseEnrolledSecondFactorsToJson(user->multiFactor()->enrolledFactors()),
                          command.callbackId().value_or(""));
  });
}

void ZidediriPlugin::unenrollSecondAuthFactor(const RVDInvokedUrlCommand& command) {
  guarded(command, [&] {
    auto user = signedInUser(command);
    if (!user) return;
    const std::int32_t p = positionOf(positionalArgument(command, 0));
    auto multiFactor = user->multiFactor();
    // The list is copied once, so the position is checked against the same factors it then picks
    // from.
    const auto factors = multiFactor->enrolledFactors();
    if (auto message = positionMessage(p, factors.size()); !message.empty()) {
      sendPluginErrorWithMessage(message, command);
      return;
    }
    auto plugin = self();
    multiFactor->unenrollWithInfo(factors[static_cast<std::size_t>(p)],
                                  [plugin, command](std::optional<services::VOVAuthError> error) {
                                    // The shared handler takes the general error type, so the auth
                                    // error is unwrapped and stored in an optional of that type.
                                    // It stays empty on success.
                                    std::optional<platform::Error> e;
                                    if (error) e = *error;
                                    plugin->handleEmptyResultWithPotentialError(e, command);
                                  });
  });
}
