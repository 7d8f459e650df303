#pragma once
// A JSON POST to the service host whose timeout runs on the service's own
// clock and queue: whichever comes first, the answer or the timeout, is
// delivered (once) on the queue; the other is dropped.

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/services/VOVServiceContext.h"

namespace services {

// The HTTP status and body of the answer, or an error (and status 0): the
// network's own errors, kNetworkErrorTimedOut when the timeout came first.
using VOVServiceRequestCompletion =
    std::function<void(int status, const platform::Data& body, std::optional<platform::Error> error)>;

// A timeout that is not a positive finite number means 60 seconds.
void VOVPostJSON(const VOVServiceContext& context, const std::string& url, const platform::Value& body,
                 double timeoutSeconds, VOVServiceRequestCompletion completion);

}  // namespace services
