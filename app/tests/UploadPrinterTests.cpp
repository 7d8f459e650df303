// The collector's text of an upload: every present field of the batch by
// its name, for a batch made with the message model (plain and gzip'd), and
// one line for bodies that are not a batch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/collector/UploadPrinter.h"
#include "measurement/proto/MessageDescriptor.h"
#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VULUtilities.h"

namespace {

// The field id of a field name in the message's table.
int idOf(const NANOMessageBase& message, const std::string& name) {
  // Scans the descriptor's table, where a field's id is its index. A misspelt name is recorded as
  // a test failure without stopping the test, and the caller then goes on with -1.
  const auto& d = message.messageDescriptor();
  for (int id = 0; id < d.fieldCount; ++id)
    if (name == d.fields[id].name) return id;
  ADD_FAILURE() << "no field " << name << " in " << d.name;
  return -1;
}

// Builds the batch from the leaves up: each message is filled before it goes into the array of its
// parent. Any value changed here has to change in kSampleText too, since two tests compare the
// whole text.
platform::Data sampleBatch() {
  auto page = VAZPBEventParam::initWithMessageInfo().value();
  NANOSetString(page, EventParamField::kName, "page");
  // The embedded quotes make the printer escape them, so the expected text holds a backslash
  // before each.
  NANOSetString(page, EventParamField::kStringValue, "index \"home\"");
  auto count = VAZPBEventParam::initWithMessageInfo().value();
  NANOSetString(count, EventParamField::kName, "items");
  // A negative value shows that the integer is printed signed.
  NANOSetInt64(count, EventParamField::kIntValue, -3);
  auto ratio = VAZPBEventParam::initWithMessageInfo().value();
  NANOSetString(ratio, EventParamField::kName, "ratio");
  // 0.1 has no exact binary form. The expected 0.10000000000000001 has 17 significant digits,
  // enough to read the same double back.
  NANOSetDouble(ratio, EventParamField::kDoubleValue, 0.1);
  auto event = VAZPBEvent::initWithMessageInfo().value();
  NANOSetArray(event, EventField::kParams, std::vector<VAZPBEventParam>{page, count, ratio});
  NANOSetString(event, EventField::kName, "demo_started");
  NANOSetInt64(event, EventField::kTimestampMillis, 1700000000123);
  auto theme = VAZPBUserAttribute::initWithMessageInfo().value();
  NANOSetInt64(theme, UserAttributeField::kSetTimestampMillis, 1700000000000);
  NANOSetString(theme, UserAttributeField::kName, "demo_theme");
  NANOSetString(theme, UserAttributeField::kStringValue, "dark");
  auto bundle = VAZPBMeasurementBundle::initWithMessageInfo().value();
  NANOSetInt32(bundle, MeasurementBundleField::kProtocolVersion, 1);
  NANOSetArray(bundle, MeasurementBundleField::kEvents, std::vector<VAZPBEvent>{event});
  NANOSetArray(bundle, MeasurementBundleField::kUserAttributes, std::vector<VAZPBUserAttribute>{theme});
  NANOSetString(bundle, idOf(bundle, "platform"), "ios");
  NANOSetString(bundle, idOf(bundle, "app_id"), "org.ruvado.demo");
  auto batch = VAZPBMeasurementBatch::initWithMessageInfo().value();
  NANOSetArray(batch, MeasurementBatchField::kBundles, std::vector<VAZPBMeasurementBundle>{bundle});
  return batch.protoBuffer().value();
}

// In this raw string a backslash is an ordinary character, and the line break after the last brace
// belongs to the expected text.
const char* kSampleText = R"(MeasurementBatch {
  bundles {
    protocol_version: 1
    events {
      params {
        name: "page"
        string_value: "index \"home\""
      }
      params {
        name: "items"
        int_value: -3
      }
      params {
        name: "ratio"
        double_value: 0.10000000000000001
      }
      name: "demo_started"
      timestamp_millis: 1700000000123
    }
    user_attributes {
      set_timestamp_millis: 1700000000000
      name: "demo_theme"
      string_value: "dark"
    }
    platform: "ios"
    app_id: "org.ruvado.demo"
  }
}
)";

TEST(UploadPrinterTest, PrintsEveryPresentFieldOfTheBatchByName) {
  EXPECT_EQ(collector::describeUpload(sampleBatch()), kSampleText);
}

TEST(UploadPrinterTest, AGzippedBodyIsInflatedFirst) {
  auto gzipped = measurement::gul_dataByGzippingData(sampleBatch());
  ASSERT_TRUE(gzipped);
  EXPECT_EQ(collector::describeUpload(gzipped.value()), kSampleText);
}

TEST(UploadPrinterTest, BodiesThatAreNoBatchAreSaidToBeSoInOneLine) {
  const platform::Data sample = sampleBatch();
  // The batch holds a single bundle, so cutting at half leaves that bundle's length prefix
  // promising more bytes than follow.
  const platform::Data truncated(sample.begin(), sample.begin() + static_cast<long>(sample.size() / 2));
  auto gzipped = measurement::gul_dataByGzippingData(sample).value();
  // A plain gzip header takes ten bytes, so twelve keep the signature that marks the body as gzip
  // but almost none of the compressed data.
  const platform::Data cutGzip(gzipped.begin(), gzipped.begin() + 12);
  // One byte over the limit, the smallest size refused. The expected 8388609 is 8388608 + 1,
  // written out, so it must follow any change of kMaxUploadBytes.
  const platform::Data oversized(collector::kMaxUploadBytes + 1, 0);
  // The empty body is the one case here that decodes: a message with no fields set encodes to zero
  // bytes, so it prints as a batch with nothing between the braces.
  const struct {
    const char* what;
    platform::Data body;
    std::string text;
  } cases[] = {
      {"truncated", truncated, "not decoded: " + std::to_string(truncated.size()) + " bytes are not a measurement batch\n"},
      {"text", platform::Data{'h', 'e', 'l', 'l', 'o', 0xff}, "not decoded: 6 bytes are not a measurement batch\n"},
      {"cut gzip", cutGzip, "not decoded: the gzip'd body does not inflate\n"},
      {"oversized", oversized, "not decoded: 8388609 bytes is more than an upload may hold\n"},
      {"empty", platform::Data{}, "MeasurementBatch {\n}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(collector::describeUpload(c.body), c.text) << c.what;
}

}  // namespace
