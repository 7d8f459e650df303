/*
 * Flattens recorded requests into one list of bundles, in the order they arrived, and turns event
 * parameters into text for comparison. Requests other than POST, and bodies that fail to inflate
 * or decode, are passed over silently, so a test sees fewer bundles rather than an error.
 */
#include "UploadedBundles.h"

#include "measurement/storage/VULUtilities.h"

namespace app_testing {

std::vector<VAZPBMeasurementBundle> uploadedBundles(const std::vector<platform::testing::RecordedRequest>& requests) {
  std::vector<VAZPBMeasurementBundle> out;
  for (const auto& request : requests) {
    if (request.method != "POST") continue;
    platform::Data body(request.body.begin(), request.body.end());
    // These two bytes open every gzip stream; a body without them is decoded as it stands.
    if (body.size() > 2 && body[0] == 0x1f && body[1] == 0x8b) {
      auto inflated = measurement::gul_dataByInflatingGzippedData(body);
      if (!inflated) continue;
      body = inflated.value();
    }
    auto batch = VAZPBMeasurementBatch::initWithBuffer(body);
    if (!batch) continue;
    for (auto& bundle : NANOGetArray<VAZPBMeasurementBundle>(*batch, MeasurementBatchField::kBundles).value_or(std::vector<VAZPBMeasurementBundle>{})) {
      out.push_back(std::move(bundle));
    }
  }
  return out;
}

std::string eventParamText(const VAZPBEventParam& p) {
  if (NANOHasField(p, EventParamField::kStringValue)) return NANOGetString(p, EventParamField::kStringValue).value_or("");
  if (NANOHasField(p, EventParamField::kIntValue)) return std::to_string(NANOGetInt64(p, EventParamField::kIntValue));
  // Six decimals are written, so 2.5 becomes "2.500000".
  if (NANOHasField(p, EventParamField::kDoubleValue)) return std::to_string(NANOGetDouble(p, EventParamField::kDoubleValue));
  return "?";
}

}  // namespace app_testing
