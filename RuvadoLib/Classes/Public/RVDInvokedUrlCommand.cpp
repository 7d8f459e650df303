/*
 * Checks a page message, turns it into a command, and gives plugin actions typed access to its
 * arguments. commandFromJson() tests the shape, and the constructor then decodes binary arguments,
 * so readers see Data and not its JSON wrapping. Actions read either through argumentAtIndex(),
 * which falls back silently, or through RVDArgument, which throws a text naming the value at
 * fault. An RVDArgument borrows from the command's argument array and must not outlive it.
 */
#include "RuvadoLib/Classes/Public/RVDInvokedUrlCommand.h"

#include <cmath>
#include <charconv>

#include "RuvadoLib/Classes/Public/RVDText.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"

using platform::Value;

std::optional<RVDInvokedUrlCommand> RVDInvokedUrlCommand::commandFromJson(const Value& json) {
  const platform::Array* parts = json.asArray();
  if (!parts || parts->size() != 4) return std::nullopt;
  const Value& callbackId = (*parts)[0];
  const std::string* service = (*parts)[1].asString();
  const std::string* action = (*parts)[2].asString();
  const platform::Array* arguments = (*parts)[3].asArray();
  if (!service || !action || !arguments) return std::nullopt;
  std::optional<std::string> id;
  // A null id is accepted and leaves the command without a callback; a number or other kind
  // refuses the whole message.
  if (const std::string* s = callbackId.asString()) {
    id = *s;
  } else if (!callbackId.isNull()) {
    return std::nullopt;
  }
  return RVDInvokedUrlCommand(*arguments, std::move(id), *service, *action);
}

RVDInvokedUrlCommand::RVDInvokedUrlCommand(platform::Array arguments,
                                           std::optional<std::string> callbackId,
                                           std::string className, std::string methodName)
    : callbackId_(std::move(callbackId)),
      className_(std::move(className)),
      methodName_(std::move(methodName)),
      arguments_(std::move(arguments)) {
  massageArguments();
}

// Looks at top-level arguments alone; an ArrayBuffer dictionary inside an array or object stays a
// dictionary. One without a data member is left as it is too.
void RVDInvokedUrlCommand::massageArguments() {
  for (std::size_t i = 0; i < arguments_.size(); ++i) {
    Value& argument = arguments_[i];
    const Value* type = argument.find("RVDType");
    if (!type || !type->isString() || *type->asString() != "ArrayBuffer") continue;
    const Value* data = argument.find("data");
    if (!data) continue;
    std::optional<platform::Data> bytes;
    if (const std::string* text = data->asString()) bytes = platform::base64Decode(*text);
    // The bytes are decoded into their own storage first, because assigning to the argument
    // destroys the dictionary that data points into.
    if (bytes) {
      argument = Value(std::move(*bytes));
    } else {
      // Neither the dictionary nor made-up bytes would be honest; the
      // argument reads as absent.
      platform::logf("Invalid ArrayBuffer argument %zu of %s.%s: data is not Base64", i,
                     rvdLoggableText(className_).c_str(), rvdLoggableText(methodName_).c_str());
      argument = Value();
    }
  }
}

namespace {

bool isOfClass(const Value& argument, RVDArgumentClass argumentClass) {
  switch (argumentClass) {
    case RVDArgumentClass::String: return argument.isString();
    // NaN and the infinities do not count as numbers here, which spares the readers that rely on
    // this check a test of their own.
    case RVDArgumentClass::Number: return argument.isNumber() && std::isfinite(argument.doubleValue());
    case RVDArgumentClass::Array: return argument.isArray();
    case RVDArgumentClass::Dictionary: return argument.isDictionary();
    case RVDArgumentClass::Data: return argument.isData();
  }
  return false;
}

const char* nameOfClass(RVDArgumentClass argumentClass) {
  switch (argumentClass) {
    case RVDArgumentClass::String: return "a string";
    case RVDArgumentClass::Number: return "a number";
    case RVDArgumentClass::Array: return "an array";
    case RVDArgumentClass::Dictionary: return "an object";
    case RVDArgumentClass::Data: return "an ArrayBuffer";
  }
  return "";
}

}  // namespace

// A wrong kind gives the default just as a missing argument does, so a caller cannot tell the two
// apart; requiredArgumentAtIndex() is the strict form.
std::optional<Value> RVDInvokedUrlCommand::argumentAtIndex(std::size_t index,
                                                           std::optional<Value> defaultValue,
                                                           std::optional<RVDArgumentClass> argumentClass) const {
  if (index >= arguments_.size()) return defaultValue;
  const Value& argument = arguments_[index];
  if (argument.isNull()) return defaultValue;
  if (argumentClass && !isOfClass(argument, *argumentClass)) return defaultValue;
  return argument;
}

Value RVDInvokedUrlCommand::requiredArgumentAtIndex(std::size_t index, RVDArgumentClass argumentClass,
                                                    std::optional<Value> defaultValue) const {
  const bool missing = index >= arguments_.size() || arguments_[index].isNull();
  // The default covers absence only. A present value of the wrong kind falls through to fail(), as
  // does a missing one without a default.
  if (missing && defaultValue) return *defaultValue;
  if (!missing && isOfClass(arguments_[index], argumentClass)) return arguments_[index];
  // fail() is [[noreturn]], so no return statement follows.
  argument(index).fail(nameOfClass(argumentClass));
}

RVDArgument RVDInvokedUrlCommand::argument(std::size_t index) const {
  const Value* value = index < arguments_.size() ? &arguments_[index] : nullptr;
  return RVDArgument(value, platform::format("argument %zu", index));
}

// Null is folded into nullptr, so the readers need a single test for absence.
RVDArgument::RVDArgument(const Value* value, std::string name)
    : value_(value && !value->isNull() ? value : nullptr), name_(std::move(name)) {}

void RVDArgument::fail(const std::string& expected) const { throw RVDArgumentError(name_ + " must be " + expected); }

// An absent parent gives an absent member, so optional paths can be chained without checks
// between. The name grows with the path: argument(0).member("a").element(1) reports itself as
// "argument 0.a[1]".
RVDArgument RVDArgument::member(std::string_view key) const {
  const Value* dictionary = object();
  return RVDArgument(dictionary ? dictionary->find(key) : nullptr, name_ + "." + std::string(key));
}

RVDArgument RVDArgument::element(std::size_t index) const {
  const platform::Array* list = array();
  return RVDArgument(list && index < list->size() ? &(*list)[index] : nullptr,
                     platform::format("%s[%zu]", name_.c_str(), index));
}

std::optional<std::string> RVDArgument::string() const {
  if (!value_) return std::nullopt;
  if (!value_->isString()) fail("a string");
  return *value_->asString();
}

std::optional<std::string> RVDArgument::text() const {
  if (!value_) return std::nullopt;
  if (!value_->isString() && !isOfClass(*value_, RVDArgumentClass::Number)) fail("a string");
  return value_->stringValue();
}

std::optional<double> RVDArgument::number() const {
  if (!value_) return std::nullopt;
  if (!isOfClass(*value_, RVDArgumentClass::Number)) fail("a number");
  return value_->doubleValue();
}

std::optional<double> RVDArgument::numberOrNumericText() const {
  const std::string* text = value_ ? value_->asString() : nullptr;
  // Values that are not text, absent ones included, follow the plain number rules.
  if (!text) return number();
  // The whole text, blanks aside, must be one finite decimal number.
  const std::size_t first = text->find_first_not_of(" \t\n\r");
  const std::size_t last = text->find_last_not_of(" \t\n\r");
  if (first != std::string::npos) {
    std::string_view digits(text->data() + first, last - first + 1);
    // from_chars takes no leading plus, so one is dropped: " +1.5 " reads as 1.5. Before a minus
    // it stays, which makes "+-5" fail.
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    double d = 0;
    // from_chars reads the decimal form whatever the process's locale is.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    // from_chars would also accept "inf" and "nan"; the character set refuses them. The end check
    // below refuses "7abc", where reading stops after the 7, and the error check refuses "1e999"
    // as out of range.
    const bool decimal = digits.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
    if (decimal && error == std::errc() && end == digits.data() + digits.size() && std::isfinite(d)) return d;
  }
  // Empty and blank texts end here as well.
  fail("a number");
}

std::optional<std::int64_t> RVDArgument::integer(std::int64_t minimum, std::int64_t maximum) const {
  if (!value_) return std::nullopt;
  // Does not return, since fail() throws; the code after each call relies on that.
  auto wrong = [&] {
    fail(platform::format("a whole number from %lld to %lld", static_cast<long long>(minimum),
                          static_cast<long long>(maximum)));
  };
  if (!isOfClass(*value_, RVDArgumentClass::Number)) wrong();
  // Tried before the double path so that large whole numbers are compared exactly, without
  // rounding to a double.
  if (auto whole = value_->asInt64()) {
    if (*whole < minimum || *whole > maximum) wrong();
    return *whole;
  }
  if (value_->isBool()) return value_->boolValue() ? 1 : 0;
  // A double, or an unsigned number beyond the signed range.
  const double d = value_->doubleValue();
  // Beyond +-2^63 no cast is defined; every range asked for is far smaller.
  if (std::trunc(d) != d || !(d >= static_cast<double>(minimum) && d <= static_cast<double>(maximum)) ||
      std::fabs(d) >= 9223372036854775807.0)
    wrong();
  // The value is whole and smaller than 2^63 in size by now, so the cast is exact: 3.0 gives 3,
  // while 3.5 was refused. The size test matters when maximum is the largest int64, which rounds
  // up to 2^63 as a double and would let 2^63 itself pass the range check.
  return static_cast<std::int64_t>(d);
}

const platform::Array* RVDArgument::array() const {
  if (!value_) return nullptr;
  if (!value_->isArray()) fail("an array");
  return value_->asArray();
}

// Returns the Value and not its dictionary, because member() looks keys up with Value::find().
const Value* RVDArgument::object() const {
  if (!value_) return nullptr;
  if (!value_->isDictionary()) fail("an object");
  return value_;
}
