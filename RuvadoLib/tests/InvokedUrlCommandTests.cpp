#include <gtest/gtest.h>

#include "RuvadoLib/Classes/Public/RVDInvokedUrlCommand.h"
#include "platform/foundation/Json.h"
#include "platform/testing/LogCapture.h"

using platform::Array;
using platform::Value;

namespace {

Value json(const char* text) {
  auto parsed = platform::json::parseFragment(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed ? parsed.value() : Value();
}

TEST(RVDInvokedUrlCommand, ReadsTheFourPositions) {
  auto command = RVDInvokedUrlCommand::commandFromJson(json(R"(["cb1","Device","getInfo",[]])"));
  ASSERT_TRUE(command);
  EXPECT_EQ(command->callbackId(), "cb1");
  EXPECT_EQ(command->className(), "Device");
  EXPECT_EQ(command->methodName(), "getInfo");
  EXPECT_TRUE(command->arguments().empty());

  auto withoutId = RVDInvokedUrlCommand::commandFromJson(json(R"([null,"Device","getInfo",[1,"a"]])"));
  ASSERT_TRUE(withoutId);
  EXPECT_EQ(withoutId->callbackId(), std::nullopt);
  EXPECT_EQ(withoutId->arguments(), (Array{Value(1), Value("a")}));
}

TEST(RVDInvokedUrlCommand, RefusesMessagesThatAreNotACommand) {
  // What a hostile page or an iframe may post instead of a command.
  const char* messages[] = {
      R"("text")",
      R"(42)",
      R"(null)",
      R"({"0":"cb","1":"S","2":"a","3":[]})",
      R"([])",
      R"(["cb","S","a"])",
      R"(["cb","S","a",[],"extra"])",
      R"(["cb",7,"a",[]])",
      R"(["cb","S",null,[]])",
      R"(["cb","S","a",{}])",
      R"(["cb","S","a","args"])",
      R"([5,"S","a",[]])",
      R"([["cb"],"S","a",[]])",
  };
  for (const char* message : messages) {
    EXPECT_FALSE(RVDInvokedUrlCommand::commandFromJson(json(message))) << message;
  }
}

TEST(RVDInvokedUrlCommand, DecodesTopLevelArrayBuffers) {
  struct Case {
    const char* argument;
    Value expected;
  };
  const Case cases[] = {
      {R"({"RVDType":"ArrayBuffer","data":"YWJj"})", Value(platform::Data{'a', 'b', 'c'})},
      {R"({"RVDType":"ArrayBuffer","data":""})", Value(platform::Data{})},
      // Not byte data: stays as it was.
      {R"({"RVDType":"ArrayBuffer"})", json(R"({"RVDType":"ArrayBuffer"})")},
      {R"({"RVDType":"MultiPart","data":"YWJj"})", json(R"({"RVDType":"MultiPart","data":"YWJj"})")},
      {R"({"RVDType":1,"data":"YWJj"})", json(R"({"RVDType":1,"data":"YWJj"})")},
      {R"([{"RVDType":"ArrayBuffer","data":"YWJj"}])", json(R"([{"RVDType":"ArrayBuffer","data":"YWJj"}])")},
      {R"({"x":{"RVDType":"ArrayBuffer","data":"YWJj"}})", json(R"({"x":{"RVDType":"ArrayBuffer","data":"YWJj"}})")},
      {R"("YWJj")", Value("YWJj")},
  };
  for (const auto& c : cases) {
    Array arguments{Value("before"), json(c.argument), Value(3)};
    RVDInvokedUrlCommand command(arguments, "cb", "S", "a");
    ASSERT_EQ(command.arguments().size(), 3u) << c.argument;
    EXPECT_EQ(command.arguments()[1], c.expected) << c.argument;
    EXPECT_EQ(command.arguments()[0], Value("before"));
    EXPECT_EQ(command.arguments()[2], Value(3));
  }
}

TEST(RVDInvokedUrlCommand, ArrayBufferThatIsNotBase64ReadsAsAbsentWithALogLine) {
  platform::testing::LogCapture log;
  for (const char* argument : {R"({"RVDType":"ArrayBuffer","data":"YW J"})", R"({"RVDType":"ArrayBuffer","data":"YWJ"})",
                               R"({"RVDType":"ArrayBuffer","data":12})", R"({"RVDType":"ArrayBuffer","data":null})"}) {
    RVDInvokedUrlCommand command(Array{json(argument)}, "cb", "S", "a");
    EXPECT_TRUE(command.arguments()[0].isNull()) << argument;
    EXPECT_EQ(command.argumentAtIndex(0, Value("default")), Value("default")) << argument;
  }
  EXPECT_EQ(log.count("Invalid ArrayBuffer argument 0 of S.a"), 4u);
}

TEST(RVDInvokedUrlCommand, ArgumentAtIndexFallsBackToTheDefault) {
  RVDInvokedUrlCommand command(Array{Value(5), Value(), Value("s"), Value(true)}, "cb", "S", "a");
  EXPECT_EQ(command.argumentAtIndex(0), Value(5));
  EXPECT_EQ(command.argumentAtIndex(5, Value("d")), Value("d"));
  EXPECT_EQ(command.argumentAtIndex(5), std::nullopt);
  EXPECT_EQ(command.argumentAtIndex(1), std::nullopt);
  EXPECT_EQ(command.argumentAtIndex(1, Value(7)), Value(7));
  EXPECT_EQ(command.argumentAtIndex(0, std::nullopt, RVDArgumentClass::String), std::nullopt);
  EXPECT_EQ(command.argumentAtIndex(0, std::nullopt, RVDArgumentClass::Number), Value(5));
  EXPECT_EQ(command.argumentAtIndex(2, Value("d"), RVDArgumentClass::String), Value("s"));
  EXPECT_EQ(command.argumentAtIndex(2, Value("d"), RVDArgumentClass::Dictionary), Value("d"));
  // A boolean is a number to the page.
  EXPECT_EQ(command.argumentAtIndex(3, std::nullopt, RVDArgumentClass::Number), Value(true));
}

}  // namespace
