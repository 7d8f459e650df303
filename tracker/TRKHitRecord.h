#pragma once
// A stored hit as the hit store hands it out and the dispatcher sends it.

#include <string>

#include "platform/foundation/Value.h"

namespace tracker {

struct TRKHitRecord {
  platform::Date timestamp;         // when the hit happened
  platform::Dictionary parameters;  // parameter name to string (null: no value)
  std::string objectID;             // the store's identifier; "" before storing
  // The stored parameters could not be read back: handed out only so that
  // the row can be deleted, never sent.
  bool unreadable = false;
};

}  // namespace tracker
