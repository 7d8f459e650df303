#include "platform/webkit/JSCValueConversion.h"

#include <jsc/jsc.h>

#include <cmath>
#include <vector>

#include "platform/webkit/Types.h"

namespace platform::webkit::detail {

namespace {

constexpr int kMaxDepth = 512;

Error unsupported(const char* what) {
  return Error{WKErrorDomain, WKErrorJavaScriptResultTypeIsUnsupported,
               std::string("JavaScript execution returned a result of an unsupported type: ") + what, {}};
}

struct GStr {
  char* p;
  ~GStr() { g_free(p); }
};

struct Unref {
  JSCValue* v;
  ~Unref() {
    if (v) g_object_unref(v);
  }
};

bool skippedMember(JSCValue* v) { return jsc_value_is_undefined(v) || jsc_value_is_function(v); }

struct Walker {
  std::vector<JSCValue*> path;

  Result<Value> convert(JSCValue* v, int depth) {
    if (jsc_value_is_undefined(v) || jsc_value_is_null(v)) return Value();
    if (jsc_value_is_boolean(v)) return Value(static_cast<bool>(jsc_value_to_boolean(v)));
    if (jsc_value_is_number(v)) {
      double d = jsc_value_to_double(v);
      if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0 &&
          !(d == 0 && std::signbit(d)))
        return Value(static_cast<std::int64_t>(d));
      return Value(d);
    }
    if (jsc_value_is_string(v)) {
      GStr s{jsc_value_to_string(v)};
      return Value(std::string(s.p ? s.p : ""));
    }
    if (!jsc_value_is_object(v)) return unsupported("a symbol or big integer");
    if (jsc_value_is_function(v)) return unsupported("a function");
    if (jsc_value_is_array_buffer(v)) {
      gsize size = 0;
      auto* bytes = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(v, &size));
      return Value(Data(bytes, bytes + (bytes ? size : 0)));
    }
    if (jsc_value_is_typed_array(v)) {
      gsize count = 0;
      auto* bytes = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(v, &count));
      gsize size = jsc_value_typed_array_get_size(v);
      return Value(Data(bytes, bytes + (bytes ? size : 0)));
    }
    if (jsc_value_object_is_instance_of(v, "Date")) {
      Unref time{jsc_value_object_invoke_method(v, "getTime", G_TYPE_NONE)};
      double ms = time.v ? jsc_value_to_double(time.v) : NAN;
      if (!std::isfinite(ms)) return unsupported("an invalid date");
      return Value(Date{ms / 1000.0});
    }
    if (depth >= kMaxDepth) return unsupported("a value nested too deeply");
    for (JSCValue* seen : path)
      if (seen == v) return unsupported("a value that contains itself");
    path.push_back(v);
    Result<Value> out = jsc_value_is_array(v) ? array(v, depth) : object(v, depth);
    path.pop_back();
    return out;
  }

  Result<Value> array(JSCValue* v, int depth) {
    Unref length{jsc_value_object_get_property(v, "length")};
    double n = length.v ? jsc_value_to_double(length.v) : 0;
    Array out;
    if (!(n > 0)) return Value(std::move(out));
    for (guint i = 0; i < static_cast<guint>(n); ++i) {
      Unref element{jsc_value_object_get_property_at_index(v, i)};
      if (!element.v || skippedMember(element.v)) {
        out.emplace_back();
        continue;
      }
      Result<Value> r = convert(element.v, depth + 1);
      if (!r) return r;
      out.push_back(std::move(r.value()));
    }
    return Value(std::move(out));
  }

  Result<Value> object(JSCValue* v, int depth) {
    char** names = jsc_value_object_enumerate_properties(v);
    Dictionary out;
    Result<Value> result = Value();
    bool failed = false;
    for (char** name = names; name && *name && !failed; ++name) {
      Unref member{jsc_value_object_get_property(v, *name)};
      if (!member.v || skippedMember(member.v)) continue;
      Result<Value> r = convert(member.v, depth + 1);
      if (!r) {
        result = std::move(r);
        failed = true;
        break;
      }
      out.insert_or_assign(std::string(*name), std::move(r.value()));
    }
    g_strfreev(names);
    if (failed) return result;
    return Value(std::move(out));
  }
};

}  // namespace

Result<Value> valueFromJSC(JSCValue* value) {
  if (!value) return Value();
  Walker w;
  return w.convert(value, 0);
}

}  // namespace platform::webkit::detail
