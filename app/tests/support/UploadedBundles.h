#pragma once
// What a loopback measurement host received: the bundles of every upload
// batch (gzip'd bodies inflated first), decoded with the message model.

#include <string>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "platform/testing/LoopbackHttpServer.h"

namespace app_testing {

std::vector<VAZPBMeasurementBundle> uploadedBundles(const std::vector<platform::testing::RecordedRequest>& requests);

// A parameter's value as text: the string, or the integer or double in
// decimal; "?" for none.
std::string eventParamText(const VAZPBEventParam& param);

}  // namespace app_testing
