#pragma once
// One callable function of the service host. A call POSTs {"data": <the
// value>} as JSON to <service host>/functions/<name> and answers the "data"
// of the JSON object that comes back. A timeout (on the injected clock), a
// transport failure, an HTTP error status or an answer that is not such an
// object is an error of kVOVFunctionsErrorDomain; an error status may
// carry {"error": {"status": <code name>, "message": <text>, "details":
// <value>}}, which names the code and the description (the details come
// as JSON text in the error's context).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/services/VOVServiceContext.h"

namespace services {

inline constexpr const char* kVOVFunctionsErrorDomain = "VOVFunctionsErrorDomain";
enum VOVFunctionsErrorCode : std::int64_t {
  VOVFunctionsErrorCodeOK = 0,
  VOVFunctionsErrorCodeCancelled = 1,
  VOVFunctionsErrorCodeUnknown = 2,
  VOVFunctionsErrorCodeInvalidArgument = 3,
  VOVFunctionsErrorCodeDeadlineExceeded = 4,
  VOVFunctionsErrorCodeNotFound = 5,
  VOVFunctionsErrorCodeAlreadyExists = 6,
  VOVFunctionsErrorCodePermissionDenied = 7,
  VOVFunctionsErrorCodeResourceExhausted = 8,
  VOVFunctionsErrorCodeFailedPrecondition = 9,
  VOVFunctionsErrorCodeAborted = 10,
  VOVFunctionsErrorCodeOutOfRange = 11,
  VOVFunctionsErrorCodeUnimplemented = 12,
  VOVFunctionsErrorCodeInternal = 13,
  VOVFunctionsErrorCodeUnavailable = 14,
  VOVFunctionsErrorCodeDataLoss = 15,
  VOVFunctionsErrorCodeUnauthenticated = 16,
};

struct VOVHTTPSCallableResult {
  platform::Value data;
};

class VOVHTTPSCallable {
 public:
  using Completion = std::function<void(std::optional<VOVHTTPSCallableResult>, std::optional<platform::Error>)>;
  static constexpr double kDefaultTimeoutInterval = 70;

  VOVHTTPSCallable(VOVServiceContext context, std::string name);

  const std::string& name() const { return name_; }
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

  // The completion runs once, on the context's queue.
  void callWithObject(const platform::Value& data, Completion completion);
  void callWithCompletion(Completion completion) { callWithObject(platform::Value(), std::move(completion)); }

 private:
  VOVServiceContext context_;
  std::string name_;
  double timeoutInterval_ = kDefaultTimeoutInterval;
};

}  // namespace services
