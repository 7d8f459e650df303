/*
 * Checks how a plugin's result becomes the JavaScript that answers the page. A factory function of
 * RVDPluginResult pairs a status with a message, and RVDCommandDelegateImpl::callbackScript
 * renders both, with the callback id and the keep-callback flag, as one nativeCallback call. The
 * tests compare the complete script text, so a change in spacing, number format or key order shows
 * up as a failure. Messages that have no JSON form are followed separately: they must still
 * produce a valid script.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RuvadoLib/Classes/Private/RVDCommandDelegateImpl.h"
#include "RuvadoLib/Classes/Public/RVDPluginResult.h"
#include "platform/testing/LogCapture.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

struct CallbackCase {
  const char* name;
  RVDPluginResult result;
  const char* expectedScript;
};

// Gives the braces a concrete type, so a table row can write its entries inline as an argument.
Dictionary dict(std::initializer_list<std::pair<const std::string, Value>> entries) {
  return Dictionary(entries);
}

TEST(RVDPluginResult, CallbackScriptForEachMessageKind) {
  // After the callback id come the status, the message as JSON and the keep flag. Several rows
  // guard number formatting: 1LL << 40 must print as 1099511627776, beyond 32 bits, the largest
  // unsigned value must not turn into -1, and 5.0 prints as plain 5. The dictionary row puts b in
  // before a and expects a first, so the output does not follow the order of insertion. In a
  // multipart message raw bytes are wrapped as an ArrayBuffer object.
  const std::vector<CallbackCase> cases = {
      {"string", RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "ok"),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',1,\"ok\",0, 1)"},
      {"string with quote", RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "a\"b"),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',1,\"a\\\"b\",0, 1)"},
      {"int", RVDPluginResult::resultWithStatusMessageAsInt(RVDCommandStatus_OK, -3),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',1,-3,0, 1)"},
      {"NSInteger", RVDPluginResult::resultWithStatusMessageAsNSInteger(RVDCommandStatus_OK, 1LL << 40),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',1,1099511627776,0, 1)"},
      {"NSUInteger", RVDPluginResult::resultWithStatusMessageAsNSUInteger(RVDCommandStatus_OK, 18446744073709551615ULL),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',1,18446744073709551615,0, 1)"},
      {"double 5", RVDPluginResult::resultWithStatusMessageAsDouble(RVDCommandStatus_OK, 5.0),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',1,5,0, 1)"},
      {"double 0.1", RVDPluginResult::resultWithStatusMessageAsDouble(RVDCommandStatus_OK, 0.1),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',1,0.1,0, 1)"},
      {"bool", RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus_OK, true),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',1,true,0, 1)"},
      {"nil", RVDPluginResult::resultWithStatus(RVDCommandStatus_NO_RESULT),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',0,null,0, 1)"},
      {"error object", RVDPluginResult::resultWithStatusMessageToErrorObject(RVDCommandStatus_ERROR, 20),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',9,{\"code\":20},0, 1)"},
      {"array", RVDPluginResult::resultWithStatusMessageAsArray(RVDCommandStatus_OK, Array{Value(1), Value("x"), Value()}),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',1,[1,\"x\",null],0, 1)"},
      {"dictionary",
       RVDPluginResult::resultWithStatusMessageAsDictionary(RVDCommandStatus_OK, dict({{"b", Value(2)}, {"a", Value(false)}})),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',1,{\"a\":false,\"b\":2},0, 1)"},
      {"array buffer", RVDPluginResult::resultWithStatusMessageAsArrayBuffer(RVDCommandStatus_OK, platform::Data{'a', 'b', 'c'}),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',1,{\"RVDType\":\"ArrayBuffer\",\"data\":\"YWJj\"},0, 1)"},
      {"multipart",
       RVDPluginResult::resultWithStatusMessageAsMultipart(RVDCommandStatus_OK, Array{Value("s"), Value(platform::Data{1, 2, 3})}),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',1,{\"RVDType\":\"MultiPart\",\"messages\":[\"s\",{\"RVDType\":"
       "\"ArrayBuffer\",\"data\":\"AQID\"}]},0, 1)"},
      {"json exception status", RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_JSON_EXCEPTION, ""),
       "ruvado.require('ruvado/exec').nativeCallback('Dev1',8,\"\",0, 1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RVDCommandDelegateImpl::callbackScript(c.result, "Dev1"), c.expectedScript) << c.name;
  }
}

TEST(RVDPluginResult, KeepCallbackTravelsAsOneOrZero) {
  auto result = RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "tick");
  EXPECT_FALSE(result.keepCallback());
  EXPECT_EQ(RVDCommandDelegateImpl::callbackScript(result, "net1"),
            "ruvado.require('ruvado/exec').nativeCallback('net1',1,\"tick\",0, 1)");
  // The same result is rendered again after the change, so the flag is read when the script is
  // made. Only the digit after the message differs, from 0 to 1; the final 1 belongs to both
  // scripts.
  result.setKeepCallbackAsBool(true);
  EXPECT_TRUE(result.keepCallback());
  EXPECT_EQ(RVDCommandDelegateImpl::callbackScript(result, "net1"),
            "ruvado.require('ruvado/exec').nativeCallback('net1',1,\"tick\",1, 1)");
}

// NaN and infinity have no JSON form, and neither do raw bytes inside a plain array, although a
// multipart message does accept bytes. The status stays as the plugin set it, here 1, so the
// page's callback is still reached, with null as its message.
TEST(RVDPluginResult, MessageThatCannotBeJsonReachesThePageAsNullWithALogLine) {
  platform::testing::LogCapture log;
  const std::vector<RVDPluginResult> results = {
      RVDPluginResult::resultWithStatusMessageAsDouble(RVDCommandStatus_OK, std::nan("")),
      RVDPluginResult::resultWithStatusMessageAsDouble(RVDCommandStatus_OK, std::numeric_limits<double>::infinity()),
      // Bytes belong in an ArrayBuffer message, not inside an array.
      RVDPluginResult::resultWithStatusMessageAsArray(RVDCommandStatus_OK, Array{Value(platform::Data{1})}),
  };
  for (const auto& result : results) {
    EXPECT_EQ(result.argumentsAsJSON(), std::nullopt);
    EXPECT_EQ(RVDCommandDelegateImpl::callbackScript(result, "id"),
              "ruvado.require('ruvado/exec').nativeCallback('id',1,null,0, 1)");
  }
  // Three results are each converted twice, once by argumentsAsJSON directly and once for the
  // callback script, and every attempt logs: 3 times 2 gives 6. A failed conversion is therefore
  // not remembered.
  EXPECT_EQ(log.count("NSArray JSONString error: "), 6u);
}

TEST(RVDPluginResult, StatusTextsAndVerboseFlag) {
  // The texts are looked up with the status itself as the index, so their order has to follow the
  // values of the status enumeration.
  EXPECT_EQ(RVDPluginResult::statusMessages()[RVDCommandStatus_NO_RESULT], "No result");
  EXPECT_EQ(RVDPluginResult::statusMessages()[RVDCommandStatus_INVALID_ACTION], "Invalid action");
  EXPECT_EQ(RVDPluginResult::statusMessages()[RVDCommandStatus_ERROR], "Error");
  EXPECT_FALSE(RVDPluginResult::isVerbose());
  RVDPluginResult::setVerbose(true);
  EXPECT_TRUE(RVDPluginResult::isVerbose());
  // The flag is static and shared by the whole process, so it is put back for the tests that run
  // later.
  RVDPluginResult::setVerbose(false);
}

}  // namespace
