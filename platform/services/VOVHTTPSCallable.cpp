/*
 * Posts a value as JSON to a named function and turns what comes back into either a result or an
 * error of one domain. Input that cannot be sent is refused before any request is made. After that
 * the answer handler tests for a transport error, a status other than 200, an unusable body and a
 * missing field, in that order, because each later test relies on the earlier ones having passed.
 * Each of these paths ends in one call of the finish lambda, with either a result or an error set
 * and the other empty.
 */
#include "platform/services/VOVHTTPSCallable.h"

#include <array>
#include <utility>

#include "platform/foundation/Json.h"
#include "platform/foundation/Url.h"
#include "platform/services/VOVServiceRequest.h"

namespace services {

namespace net = platform::network;
using platform::Value;

namespace {

// Read in both directions: nameOf goes from code to name, errorForAnswer from a name in the body
// to a code. A new code needs a row here and a larger array size. A size raised without its row
// leaves a null name, which errorForAnswer would then compare a string with.
constexpr std::array<std::pair<VOVFunctionsErrorCode, const char*>, 17> kCodeNames{{
    {VOVFunctionsErrorCodeOK, "OK"},
    {VOVFunctionsErrorCodeCancelled, "CANCELLED"},
    {VOVFunctionsErrorCodeUnknown, "UNKNOWN"},
    {VOVFunctionsErrorCodeInvalidArgument, "INVALID_ARGUMENT"},
    {VOVFunctionsErrorCodeDeadlineExceeded, "DEADLINE_EXCEEDED"},
    {VOVFunctionsErrorCodeNotFound, "NOT_FOUND"},
    {VOVFunctionsErrorCodeAlreadyExists, "ALREADY_EXISTS"},
    {VOVFunctionsErrorCodePermissionDenied, "PERMISSION_DENIED"},
    {VOVFunctionsErrorCodeResourceExhausted, "RESOURCE_EXHAUSTED"},
    {VOVFunctionsErrorCodeFailedPrecondition, "FAILED_PRECONDITION"},
    {VOVFunctionsErrorCodeAborted, "ABORTED"},
    {VOVFunctionsErrorCodeOutOfRange, "OUT_OF_RANGE"},
    {VOVFunctionsErrorCodeUnimplemented, "UNIMPLEMENTED"},
    {VOVFunctionsErrorCodeInternal, "INTERNAL"},
    {VOVFunctionsErrorCodeUnavailable, "UNAVAILABLE"},
    {VOVFunctionsErrorCodeDataLoss, "DATA_LOSS"},
    {VOVFunctionsErrorCodeUnauthenticated, "UNAUTHENTICATED"},
}};

const char* nameOf(VOVFunctionsErrorCode code) {
  for (const auto& [c, name] : kCodeNames) {
    if (c == code) return name;
  }
  return "UNKNOWN";
}

// Gives the fallback code for when the body names none. ALREADY_EXISTS, FAILED_PRECONDITION,
// OUT_OF_RANGE and DATA_LOSS have no status here, so they can come only from the name in the body;
// a bare 409 becomes ABORTED.
VOVFunctionsErrorCode codeForStatus(int status) {
  switch (status) {
    case 200: return VOVFunctionsErrorCodeOK;
    case 400: return VOVFunctionsErrorCodeInvalidArgument;
    case 401: return VOVFunctionsErrorCodeUnauthenticated;
    case 403: return VOVFunctionsErrorCodePermissionDenied;
    case 404: return VOVFunctionsErrorCodeNotFound;
    case 409: return VOVFunctionsErrorCodeAborted;
    case 429: return VOVFunctionsErrorCodeResourceExhausted;
    case 499: return VOVFunctionsErrorCodeCancelled;
    case 500: return VOVFunctionsErrorCodeInternal;
    case 501: return VOVFunctionsErrorCodeUnimplemented;
    case 503: return VOVFunctionsErrorCodeUnavailable;
    case 504: return VOVFunctionsErrorCodeDeadlineExceeded;
    default: return VOVFunctionsErrorCodeUnknown;
  }
}

platform::Error functionsError(VOVFunctionsErrorCode code, std::string description, std::string details = {}) {
  return platform::Error{kVOVFunctionsErrorDomain, code, std::move(description), std::move(details)};
}

// The error an answer with a status other than 200 stands for.
platform::Error errorForAnswer(int status, const std::optional<Value>& body) {
  // The status sets the starting code and a known name in the body overrides it: a 500 whose body
  // says NOT_FOUND ends as NotFound. A name that is not in the table leaves the code from the
  // status in place.
  VOVFunctionsErrorCode code = codeForStatus(status);
  std::string description;
  std::string details;
  const Value* error = body ? body->find("error") : nullptr;
  if (error && error->isDictionary()) {
    if (const auto* name = error->find("status"); name && name->isString()) {
      for (const auto& [c, known] : kCodeNames) {
        if (*name->asString() == known) code = c;
      }
    }
    if (const auto* message = error->find("message"); message && message->isString()) description = *message->asString();
    if (const auto* extra = error->find("details")) {
      // Details may be any JSON value, so they are written back to text; if that fails they stay
      // empty and the rest of the error still stands.
      if (auto text = platform::json::write(*extra)) details = *text;
    }
  }
  // A status that says success cannot describe a failure.
  if (code == VOVFunctionsErrorCodeOK) code = VOVFunctionsErrorCodeUnknown;
  // Runs after the code is final, so that the default text matches it: a 404 without a message is
  // described as NOT_FOUND.
  if (description.empty()) description = nameOf(code);
  return functionsError(code, std::move(description), std::move(details));
}

}  // namespace

VOVHTTPSCallable::VOVHTTPSCallable(VOVServiceContext context, std::string name)
    : context_(std::move(context)), name_(std::move(name)) {}

void VOVHTTPSCallable::callWithObject(const Value& data, Completion completion) {
  // Wraps the completion so that an empty one is tolerated in a single place. The lambda is copied
  // into the queued blocks and into the answer handler.
  auto finish = [completion = std::move(completion)](
                    std::optional<VOVHTTPSCallableResult> result, std::optional<platform::Error> error) {
    if (completion) completion(std::move(result), std::move(error));
  };
  Value body(platform::Dictionary{{"data", data}});
  // A trial encoding whose text is thrown away; the request below is given the value itself. It
  // lets unencodable data be reported as an invalid argument instead of a failed request. Both
  // early exits go through the queue, so the completion is not called from inside this method.
  if (auto encoded = platform::json::write(body); !encoded) {
    context_.queue->async([finish, description = encoded.error().description] {
      finish(std::nullopt, functionsError(VOVFunctionsErrorCodeInvalidArgument,
                                          "The data cannot be sent as JSON: " + description));
    });
    return;
  }
  if (name_.empty()) {
    context_.queue->async([finish] {
      finish(std::nullopt, functionsError(VOVFunctionsErrorCodeInvalidArgument, "A function needs a name."));
    });
    return;
  }
  // The name is one path segment, whatever it holds.
  static const auto unreserved = platform::CharacterSet::allowing(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
  // Slashes and percent signs are outside the allowed set, so the name "a/b" becomes "a%2Fb" and
  // cannot add a path level.
  std::string url = context_.baseURL + "/functions/" + platform::percentEncode(name_, unreserved);
  // The handler captures finish and not this, so it does not touch the callable object when the
  // answer arrives.
  VOVPostJSON(context_, url, body, timeoutInterval_,
              [finish](int status, const platform::Data& answer, std::optional<platform::Error> error) {
                if (error) {
                  // The domain is compared along with the code, since a code number has meaning
                  // only within its own domain.
                  if (error->domain == net::kNetworkErrorDomain && error->code == net::kNetworkErrorTimedOut) {
                    finish(std::nullopt, functionsError(VOVFunctionsErrorCodeDeadlineExceeded, "DEADLINE_EXCEEDED"));
                  } else {
                    finish(std::nullopt, functionsError(VOVFunctionsErrorCodeUnavailable, error->description));
                  }
                  return;
                }
                auto parsed = platform::json::parse(
                    std::string_view(reinterpret_cast<const char*>(answer.data()), answer.size()));
                std::optional<Value> document;
                // Anything but a JSON object leaves document empty. That is not yet an error: a
                // failed status with a plain text body must still be reported by its status, so
                // the check for an object comes after the status check.
                if (parsed && parsed->isDictionary()) document = std::move(*parsed);
                // Other success statuses count as failures too: a 204 has no row in codeForStatus
                // and ends as Unknown.
                if (status != 200) {
                  finish(std::nullopt, errorForAnswer(status, document));
                  return;
                }
                if (!document) {
                  finish(std::nullopt, functionsError(VOVFunctionsErrorCodeInternal, "Response is not valid JSON object."));
                  return;
                }
                const Value* result = document->find("data");
                if (!result) {
                  finish(std::nullopt, functionsError(VOVFunctionsErrorCodeInternal, "Response is missing data field."));
                  return;
                }
                // The value is copied out, because result points into document, which is gone when
                // the handler returns.
                finish(VOVHTTPSCallableResult{*result}, std::nullopt);
              });
}

}  // namespace services
