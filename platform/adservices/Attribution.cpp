/*
 * Hands out whatever attribution source the current environment holds, null included.
 */
#include "platform/adservices/Attribution.h"

#include "platform/foundation/Environment.h"

namespace platform::adservices {

std::shared_ptr<Attribution> Attribution::shared() { return Environment::current().attribution(); }

}  // namespace platform::adservices
