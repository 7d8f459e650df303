/*
 * Converts JavaScriptCore values to platform values along two routes. Objects and arrays first go
 * through JSON.stringify inside the engine and the JSON reader, with dates wrapped in marker
 * objects that are unwrapped afterwards. If that route gives up for whatever reason, and for
 * primitives and functions, Walker visits the value recursively and either converts it or returns
 * the specific error. The fast route therefore reports no errors itself; it clears the context's
 * exception and returns nullopt so that the walk can decide.
 */
#include "platform/webkit/JSCValueConversion.h"

#include <jsc/jsc.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/foundation/Utf16.h"
#include "platform/webkit/ErrorCodes.h"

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

// Releases a returned JSCValue on each exit path. The null test is needed because g_object_unref,
// unlike g_free, does not accept null.
struct Unref {
  JSCValue* v;
  ~Unref() {
    if (v) g_object_unref(v);
  }
};

// Shared by both containers with different results: an object drops such a member, an array stores
// null in its place.
bool skippedMember(JSCValue* v) { return jsc_value_is_undefined(v) || jsc_value_is_function(v); }

struct Walker {
  // The containers now being converted, outermost first; borrowed pointers, used to detect cycles.
  std::vector<JSCValue*> path;

  Result<Value> convert(JSCValue* v, int depth) {
    if (jsc_value_is_undefined(v) || jsc_value_is_null(v)) return Value();
    if (jsc_value_is_boolean(v)) return Value(static_cast<bool>(jsc_value_to_boolean(v)));
    if (jsc_value_is_number(v)) {
      double d = jsc_value_to_double(v);
      // Whole numbers up to 2^53 become integers: 3.0 gives Int 3, 2.5 stays a double. Negative
      // zero stays a double because an integer would lose its sign, and the finite test comes
      // first so NaN and infinities never reach the cast.
      if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0 &&
          !(d == 0 && std::signbit(d)))
        return Value(static_cast<std::int64_t>(d));
      return Value(d);
    }
    if (jsc_value_is_string(v)) {
      // Lone surrogates would cut the UTF-8 text short: make them U+FFFD.
      Unref wellFormed{jsc_value_object_invoke_method(v, "toWellFormed", G_TYPE_NONE)};
      // If the engine lacks toWellFormed, the original string is kept and the exception from the
      // failed call is cleared below. wellFormed outlives the use of v, which only borrows it.
      if (wellFormed.v && jsc_value_is_string(wellFormed.v)) v = wellFormed.v;
      if (JSCContext* c = jsc_value_get_context(v)) jsc_context_clear_exception(c);
      GStr s{jsc_value_to_string(v)};
      if (!s.p) return Value(std::string());
      if (platform::isValidUtf8(s.p)) return Value(std::string(s.p));
      GStr valid{g_utf8_make_valid(s.p, -1)};  // e.g. a lone surrogate
      return Value(std::string(valid.p));
    }
    // Undefined, null, booleans, numbers and strings have returned by now, so a non-object here is
    // one of these two.
    if (!jsc_value_is_object(v)) return unsupported("a symbol or big integer");
    // Functions count as objects too, so they must be caught before the object conversion.
    if (jsc_value_is_function(v)) return unsupported("a function");
    if (jsc_value_object_is_instance_of(v, "Date")) {
      Unref time{jsc_value_object_invoke_method(v, "getTime", G_TYPE_NONE)};
      // A failed call yields NaN, as an invalid date does, so one test refuses both. A valid 1500
      // ms becomes Date 1.5, in seconds.
      double ms = time.v ? jsc_value_to_double(time.v) : NAN;
      if (!std::isfinite(ms)) return unsupported("an invalid date");
      return Value(Date{ms / 1000.0});
    }
    // The top value has depth 0, so containers at depths 0 to 511 pass and one at 512 is refused.
    // Scalars returned earlier and are not limited.
    if (depth >= kMaxDepth) return unsupported("a value nested too deeply");
    for (JSCValue* seen : path)
      if (seen == v) return unsupported("a value that contains itself");
    // Nothing returns between push and pop, so the path holds ancestors only. An object used twice
    // side by side, as in {a: x, b: x}, is accepted; one reachable from itself is refused.
    path.push_back(v);
    Result<Value> out = jsc_value_is_array(v) ? array(v, depth) : object(v, depth);
    path.pop_back();
    return out;
  }

  Result<Value> array(JSCValue* v, int depth) {
    Unref length{jsc_value_object_get_property(v, "length")};
    double n = length.v ? jsc_value_to_double(length.v) : 0;
    Array out;
    // Written as a negation so that a NaN length also gives an empty array.
    if (!(n > 0)) return Value(std::move(out));
    for (guint i = 0; i < static_cast<guint>(n); ++i) {
      Unref element{jsc_value_object_get_property_at_index(v, i)};
      if (!element.v || skippedMember(element.v)) {
        // A null keeps later elements at their index: [1, undefined, 3] becomes [1, null, 3].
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
        // One failing member fails the whole object; leaving by break rather than return lets the
        // names be freed below.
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

// The fast path: one JSON.stringify inside JavaScriptCore (with a replacer
// that keeps dates recognisable), then our JSON reader.
// Walking the value from outside costs a wrapper object and a lock per
// member, which is most of a bridge round trip; this does not.
constexpr const char* kDateKey = "\\u0000date";  // as JavaScript source

// Builds the stringify function once per context and stores it on the context, which owns it;
// callers get a borrowed pointer and must not unref it. Null means it could not be built, and
// conversion then falls back to Walker.
JSCValue* serializer(JSCContext* context) {
  static const char* kQuark = "platform-webkit-serializer";
  if (auto* fn = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), kQuark))) return fn;
  // The replacer looks at this[k] because JSON.stringify has already called a date's toJSON, so x
  // would be plain text. A date of 1500 ms is written as a marker object holding 1500.
  std::string source = std::string("(function (v) { return JSON.stringify(v, function (k, x) {"
                                   " var o = this[k];"
                                   " if (o instanceof Date) return {'") + kDateKey + "': o.getTime()};"
                       " if (typeof x === 'string' && x.toWellFormed) return x.toWellFormed();"
                       " return x; }); })";
  JSCValue* fn = jsc_context_evaluate(context, source.c_str(), static_cast<gssize>(source.size()));
  if (!fn || !jsc_value_is_function(fn)) {
    if (fn) g_object_unref(fn);
    jsc_context_clear_exception(context);
    return nullptr;
  }
  g_object_set_data_full(G_OBJECT(context), kQuark, fn, g_object_unref);
  return fn;
}

// Turns the replacer's markers back into dates. (An object of the page
// whose only key is the marker and whose value is a number reads as a date;
// the key starts with a NUL character, which pages do not use.)
bool restoreMarkers(Value& v) {
  if (Array* a = v.asArray()) {
    for (Value& e : *a)
      if (!restoreMarkers(e)) return false;
    return true;
  }
  Dictionary* d = v.asDictionary();
  if (!d) return true;
  if (d->size() == 1) {
    const auto& [key, inner] = *d->begin();
    // The explicit length 5 is needed because the key begins with NUL, which would end a C string
    // at once.
    if (key == std::string("\0date", 5)) {
      // An invalid date's NaN is written as JSON null, so it lands here; returning false sends the
      // value to Walker, which names the error.
      if (!inner.isNumber()) return false;
      // Built before the assignment because inner lives inside v and is destroyed by it.
      Value date(Date{inner.doubleValue() / 1000.0});
      v = std::move(date);
      return true;
    }
  }
  for (auto& [key, member] : *d)
    if (!restoreMarkers(member)) return false;
  return true;
}

std::optional<Value> viaJSON(JSCValue* value) {
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* fn = context ? serializer(context) : nullptr;
  if (!fn) return std::nullopt;
  Unref text{jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE)};
  if (jsc_context_get_exception(context)) {  // a cycle, a big integer ...
    // Cleared so that the fallback walk does not start with a stale exception pending.
    jsc_context_clear_exception(context);
    return std::nullopt;
  }
  if (!text.v || !jsc_value_is_string(text.v)) return std::nullopt;  // undefined, functions, symbols
  GStr json{jsc_value_to_string(text.v)};
  Result<Value> parsed = json::parseFragment(json.p ? json.p : "");
  if (!parsed) return std::nullopt;
  if (!restoreMarkers(parsed.value())) return std::nullopt;
  return std::move(parsed.value());
}

}  // namespace

Result<Value> valueFromJSC(JSCValue* value) {
  if (!value) return Value();
  if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) return Value();
  // Functions skip the fast route and get their error from Walker.
  if (jsc_value_is_object(value) && !jsc_value_is_function(value)) {
    if (std::optional<Value> fast = viaJSON(value)) return std::move(*fast);
  }
  Walker w;  // primitives, and everything the fast path cannot take
  return w.convert(value, 0);
}

}  // namespace platform::webkit::detail
