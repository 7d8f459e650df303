// The built-in array methods, one table from method name to handler.

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "measurement/script/VAZPArrayValue.h"
#include "measurement/script/VAZPEvaluator.h"
#include "measurement/script/VAZPFunctionValue.h"

namespace measurement {

namespace {

// What a handler gets for one call. The members are references to objects of the caller, and args
// lives on the stack of VAZPArrayMethod, so a Call must not be kept after the handler returns.
// self is the script value for array: callbacks receive it as their last argument, and reverse and
// sort return it.
struct Call {
  VAZPContext& cx;
  VAZPArrayValue& array;
  const VAZPValue& self;
  const VAZPValues& args;
  VAZPScope* scope;
};

using Handler = VAZPValue (*)(Call& c);

// The argument bounds are checked before the handler runs. That is why handlers with a minimum of
// 1 read c.args[0] without looking at the size, and lowering a minimum means adding that check.
struct Method {
  int minArgs;
  int maxArgs;  // -1: any
  Handler handler;
};

// The function must already have passed isFunction, as the result of asFunction is used without a
// test. A failure is reported through c.cx, so callers look at failed() before they use the
// result.
VAZPValue invoke(Call& c, const VAZPValue& function, std::initializer_list<VAZPValue> values) {
  VAZPValues args(values);
  return function.asFunction()->invokeWithEvaluatedArguments(c.cx, args);
}

// The shared walk of every, filter, forEach, map and some. The step returns
// false to stop.
template <class Step>
VAZPValue forEachHelper(Call& c, Step step) {
  // The undefined returned here is the same as after a full walk. Callers can tell a failure only
  // by c.cx.failed().
  if (!c.args[0].isFunction()) return c.cx.fail(VAZPErrorArgumentKind);
  VAZPValue callback = c.args[0];
  // The length is read once, so elements the callback appends are not visited. The test in the
  // loop reads the current length again, because the callback may also shrink the array: if the
  // first call on [1, 2, 3] pops one, indexes 0 and 1 are visited and 2 is skipped.
  std::size_t n = c.array.count();
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= c.array.count() || c.array.elements()[i].isHole()) continue;
    // A copy, since the callback may change the array and leave a reference into its storage
    // dangling.
    VAZPValue element = c.array.elements()[i];
    VAZPValue result = invoke(c, callback, {element, VAZPValue::number(static_cast<double>(i)), c.self});
    if (c.cx.failed()) return VAZPValue();
    if (!step(i, element, result)) break;
    // The step can fail as well, for instance when map stores a result.
    if (c.cx.failed()) return VAZPValue();
  }
  return VAZPValue();
}

// The argument at i must exist. Callers test c.cx.failed() after the call, before they act on the
// position.
double integerArgument(Call& c, std::size_t i) {
  double d = VAZPToNumber(c.cx, c.args[i]);
  return VAZPToInteger(d);
}

// A relative position (negative counts from the end) clamped to 0..length.
std::size_t clampedPosition(double position, std::size_t length) {
  // The work is done in double so that huge or infinite positions are clamped before the cast. For
  // length 5, -2 gives 3, -9 gives 0 and 8 gives 5.
  double len = static_cast<double>(length);
  if (position < 0) position += len;
  if (position < 0) position = 0;
  if (position > len) position = len;
  return static_cast<std::size_t>(position);
}

VAZPValue concat(Call& c) {
  // Starts from a copy, holes included, so the receiver stays as it is even when a later argument
  // fails. Array arguments are opened one level only: [1].concat([2, [3]], 4) gives [1, 2, [3],
  // 4].
  VAZPValues out = c.array.elements();
  for (const VAZPValue& a : c.args) {
    if (a.isControl()) return c.cx.fail(VAZPErrorArgumentKind);
    if (const VAZPArrayValue* other = a.asArray()) {
      out.insert(out.end(), other->elements().begin(), other->elements().end());
    } else {
      out.push_back(a);
    }
    if (out.size() > VAZPMaxArrayLength) return c.cx.fail(VAZPErrorArrayLength);
  }
  return VAZPValue::object(VAZPMake<VAZPArrayValue>(c.cx.heap(), std::move(out)));
}

VAZPValue every(Call& c) {
  // Stays true when no element is visited, so an empty array gives true. The first falsy result
  // ends the walk.
  bool all = true;
  forEachHelper(c, [&](std::size_t, const VAZPValue&, const VAZPValue& r) {
    if (!VAZPToBoolean(c.cx, r)) all = false;
    return all;
  });
  return c.cx.failed() ? VAZPValue() : VAZPValue::boolean(all);
}

VAZPValue some(Call& c) {
  // The mirror of every: an empty array gives false, and the first truthy result ends the walk.
  bool any = false;
  forEachHelper(c, [&](std::size_t, const VAZPValue&, const VAZPValue& r) {
    if (VAZPToBoolean(c.cx, r)) any = true;
    return !any;
  });
  return c.cx.failed() ? VAZPValue() : VAZPValue::boolean(any);
}

VAZPValue filter(Call& c) {
  VAZPValues out;
  forEachHelper(c, [&](std::size_t, const VAZPValue& e, const VAZPValue& r) {
    // Keeps the element as it was before the callback ran. Holes are never visited, so [1, hole,
    // 3] with a callback that accepts everything gives [1, 3].
    if (VAZPToBoolean(c.cx, r)) out.push_back(e);
    return true;
  });
  if (c.cx.failed()) return VAZPValue();
  return VAZPValue::object(VAZPMake<VAZPArrayValue>(c.cx.heap(), std::move(out)));
}

VAZPValue forEach(Call& c) {
  forEachHelper(c, [](std::size_t, const VAZPValue&, const VAZPValue&) { return true; });
  return VAZPValue();
}

VAZPValue map(Call& c) {
  VAZPRef<VAZPArrayValue> out = VAZPMake<VAZPArrayValue>(c.cx.heap());
  forEachHelper(c, [&](std::size_t i, const VAZPValue&, const VAZPValue& r) {
    // Stores under the source index instead of appending, so results keep their positions: for [1,
    // hole, 3] it writes indexes 0 and 2. The returned bool ends the walk when a store does not
    // succeed.
    return out->setValueForProperty(c.cx, r, VAZPValue::number(static_cast<double>(i)));
  });
  if (c.cx.failed()) return VAZPValue();
  return VAZPValue::object(out);
}

VAZPValue hasOwnProperty(Call& c) {
  // The length name is answered here and does not reach hasProperty.
  if (c.args[0].isString() && c.args[0].stringValue() == VAZPLengthPropertyName) return VAZPValue::boolean(true);
  bool has = c.array.hasProperty(c.cx, c.args[0]);
  return c.cx.failed() ? VAZPValue() : VAZPValue::boolean(has);
}

// step is 1 or -1 and must not be 0. A start outside the array gives -1 at once. Holes are passed
// over, so a search for undefined does not find them. -1 also stands for a failed comparison,
// which the callers separate by c.cx.failed().
long findValue(Call& c, const VAZPValue& value, long from, long step) {
  const VAZPValues& e = c.array.elements();
  for (long i = from; i >= 0 && i < static_cast<long>(e.size()); i += step) {
    if (e[static_cast<std::size_t>(i)].isHole()) continue;
    if (VAZPStrictEqualityCompare(c.cx, e[static_cast<std::size_t>(i)], value)) return i;
    if (c.cx.failed()) return -1;
  }
  return -1;
}

VAZPValue indexOf(Call& c) {
  VAZPValue value = c.args.empty() ? VAZPValue() : c.args[0];
  double len = static_cast<double>(c.array.count());
  double start = 0;
  if (c.args.size() > 1) {
    start = integerArgument(c, 1);
    if (c.cx.failed()) return VAZPValue();
  }
  // Also keeps positions too large for a long away from the cast below. For length 4, a start of 4
  // ends here, -1 becomes 3 and -9 becomes 0.
  if (start >= len) return VAZPValue::number(-1);
  if (start < 0) start = std::max(0.0, start + len);
  long i = findValue(c, value, static_cast<long>(start), 1);
  return c.cx.failed() ? VAZPValue() : VAZPValue::number(static_cast<double>(i));
}

VAZPValue lastIndexOf(Call& c) {
  VAZPValue value = c.args.empty() ? VAZPValue() : c.args[0];
  double len = static_cast<double>(c.array.count());
  double start = len - 1;
  if (c.args.size() > 1) {
    double d = VAZPToNumber(c.cx, c.args[1]);
    if (c.cx.failed()) return VAZPValue();
    // The raw number is tested before it is made an integer, because NaN keeps the default start
    // at the last element. For length 4, -1 starts at 3, 10 is cut to 3, and -5 becomes -1, which
    // means not found.
    if (!std::isnan(d)) {
      start = VAZPToInteger(d);
      if (start < 0) start += len;
    }
  }
  if (start < 0) return VAZPValue::number(-1);
  start = std::min(start, len - 1);
  long i = findValue(c, value, static_cast<long>(start), -1);
  return c.cx.failed() ? VAZPValue() : VAZPValue::number(static_cast<double>(i));
}

VAZPValue join(Call& c) {
  std::u16string separator = u",";
  if (!c.args.empty()) {
    // An explicit undefined or null joins with nothing in between, while leaving the argument out
    // gives the comma.
    if (c.args[0].isUndefined() || c.args[0].isNull()) {
      separator.clear();
    } else {
      separator = VAZPToString(c.cx, c.args[0]);
      if (c.cx.failed()) return VAZPValue();
    }
  }
  std::u16string text = c.array.stringValueWithSeparator(c.cx, separator);
  return c.cx.failed() ? VAZPValue() : VAZPValue::string(std::move(text));
}

VAZPValue toString(Call& c) {
  std::u16string text = c.array.stringValueWithSeparator(c.cx, u",");
  return c.cx.failed() ? VAZPValue() : VAZPValue::string(std::move(text));
}

// A hole taken out by pop or shift reads as undefined, as element access does.
VAZPValue pop(Call& c) {
  VAZPValues& e = c.array.mutableElements();
  if (e.empty()) return VAZPValue();
  VAZPValue last = std::move(e.back());
  e.pop_back();
  return last.isHole() ? VAZPValue() : last;
}

VAZPValue shift(Call& c) {
  VAZPValues& e = c.array.mutableElements();
  if (e.empty()) return VAZPValue();
  VAZPValue first = std::move(e.front());
  // The remaining elements all move down one place, so the cost grows with the length, unlike pop.
  e.erase(e.begin());
  return first.isHole() ? VAZPValue() : first;
}

VAZPValue push(Call& c) {
  VAZPValues& e = c.array.mutableElements();
  // Checked before the insert, so a call that would pass the limit adds nothing. Reaching the
  // limit exactly is allowed.
  if (e.size() + c.args.size() > VAZPMaxArrayLength) return c.cx.fail(VAZPErrorArrayLength);
  e.insert(e.end(), c.args.begin(), c.args.end());
  return VAZPValue::number(static_cast<double>(e.size()));
}

VAZPValue unshift(Call& c) {
  VAZPValues& e = c.array.mutableElements();
  if (e.size() + c.args.size() > VAZPMaxArrayLength) return c.cx.fail(VAZPErrorArrayLength);
  // Inserted as one block, which keeps the argument order: [3].unshift(1, 2) gives [1, 2, 3] and
  // returns 3.
  e.insert(e.begin(), c.args.begin(), c.args.end());
  return VAZPValue::number(static_cast<double>(e.size()));
}

VAZPValue reduceHelper(Call& c, bool fromLeft) {
  if (!c.args[0].isFunction()) return c.cx.fail(VAZPErrorArgumentKind);
  if (c.args.size() > 1 && c.args[1].isControl()) return c.cx.fail(VAZPErrorArgumentKind);
  VAZPValue callback = c.args[0];
  // Signed, so that the walk from the right can end at -1. As in forEachHelper, the length is
  // fixed here and present() checks each index against the current one.
  long n = static_cast<long>(c.array.count());
  long i = fromLeft ? 0 : n - 1;
  long step = fromLeft ? 1 : -1;
  auto present = [&](long k) {
    return k >= 0 && k < static_cast<long>(c.array.count()) && !c.array.elements()[static_cast<std::size_t>(k)].isHole();
  };
  VAZPValue accumulator;
  // Goes by the number of arguments, so an explicit undefined is a real initial value. Without
  // one, the first present element from the chosen end is the seed and is not passed as an
  // element: reduceRight on [1, 2, 3] starts with 3 and calls back for 2, then 1.
  if (c.args.size() > 1) {
    accumulator = c.args[1];
  } else {
    while (i >= 0 && i < n && !present(i)) i += step;
    // Reached for an empty array and for one with nothing but holes. With an initial value such
    // arrays return that value and the callback is not called.
    if (i < 0 || i >= n) return c.cx.fail(VAZPErrorReduceOfEmptyArray);
    accumulator = c.array.elements()[static_cast<std::size_t>(i)];
    i += step;
  }
  for (; i >= 0 && i < n; i += step) {
    if (!present(i)) continue;
    VAZPValue element = c.array.elements()[static_cast<std::size_t>(i)];
    accumulator = invoke(c, callback, {accumulator, element, VAZPValue::number(static_cast<double>(i)), c.self});
    if (c.cx.failed()) return VAZPValue();
  }
  return accumulator;
}

VAZPValue reduce(Call& c) { return reduceHelper(c, true); }
VAZPValue reduceRight(Call& c) { return reduceHelper(c, false); }

VAZPValue reverse(Call& c) {
  // Works in place and moves holes like other elements. The result is the receiver, not a new
  // array.
  std::reverse(c.array.mutableElements().begin(), c.array.mutableElements().end());
  return c.self;
}

VAZPValue slice(Call& c) {
  std::size_t len = c.array.count();
  std::size_t begin = 0, end = len;
  if (!c.args.empty()) {
    begin = clampedPosition(integerArgument(c, 0), len);
    if (c.cx.failed()) return VAZPValue();
  }
  if (c.args.size() > 1) {
    end = clampedPosition(integerArgument(c, 1), len);
    if (c.cx.failed()) return VAZPValue();
  }
  // Makes crossed bounds an empty range: slice(3, 1) on five elements gives begin 3 and end 3.
  // Without it the iterators below would run backwards.
  end = std::max(end, begin);
  const VAZPValues& e = c.array.elements();
  VAZPValues out(e.begin() + static_cast<long>(begin), e.begin() + static_cast<long>(end));
  return VAZPValue::object(VAZPMake<VAZPArrayValue>(c.cx.heap(), std::move(out)));
}

VAZPValue splice(Call& c) {
  if (c.args.empty()) return VAZPValue::object(VAZPMake<VAZPArrayValue>(c.cx.heap()));
  std::size_t len = c.array.count();
  std::size_t start = clampedPosition(integerArgument(c, 0), len);
  if (c.cx.failed()) return VAZPValue();
  // With a start alone, everything from there to the end is removed.
  std::size_t count = len - start;
  if (c.args.size() > 1) {
    double d = integerArgument(c, 1);
    if (c.cx.failed()) return VAZPValue();
    d = std::clamp(d, 0.0, static_cast<double>(len - start));
    count = static_cast<std::size_t>(d);
  }
  std::size_t inserted = c.args.size() > 2 ? c.args.size() - 2 : 0;
  // count is at most len, so the subtraction cannot wrap. For [a, b, c, d].splice(1, 2, x) this is
  // 4 - 2 + 1 = 3, the array becomes [a, x, d] and [b, c] is returned. The check comes before the
  // first change, so a failure leaves the array whole.
  if (len - count + inserted > VAZPMaxArrayLength) return c.cx.fail(VAZPErrorArrayLength);
  VAZPValues& e = c.array.mutableElements();
  auto first = e.begin() + static_cast<long>(start);
  VAZPValues removed(std::make_move_iterator(first), std::make_move_iterator(first + static_cast<long>(count)));
  e.erase(first, first + static_cast<long>(count));
  // The position is computed again because the erase has invalidated first.
  if (inserted) e.insert(e.begin() + static_cast<long>(start), c.args.begin() + 2, c.args.end());
  return VAZPValue::object(VAZPMake<VAZPArrayValue>(c.cx.heap(), std::move(removed)));
}

// A merge sort: any comparator, however inconsistent, leaves a permutation.
template <class Less>
void mergeSort(VAZPValues& values, Less less) {
  VAZPValues buffer(values.size());
  // Merges runs of 1, 2, 4 and so on: [5, 2, 4, 1, 3] becomes [2, 5, 1, 4, 3], then [1, 2, 4, 5,
  // 3], then [1, 2, 3, 4, 5]. On a tie the left element is taken, so equal elements keep their
  // order.
  for (std::size_t width = 1; width < values.size(); width *= 2) {
    for (std::size_t lo = 0; lo < values.size(); lo += 2 * width) {
      // Clamped for the last run, which may be short or have no partner. It is then copied alone,
      // so buffer is complete before the swap.
      std::size_t mid = std::min(lo + width, values.size());
      std::size_t hi = std::min(lo + 2 * width, values.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = less(values[j], values[i]) ? values[j++] : values[i++];
      while (i < mid) buffer[k++] = values[i++];
      while (j < hi) buffer[k++] = values[j++];
    }
    values.swap(buffer);
  }
}

VAZPValue sort(Call& c) {
  // Comes before the argument check, so a short array accepts an argument of any kind.
  if (c.array.count() <= 1) return c.self;
  if (!c.args.empty() && !c.args[0].isFunction()) return c.cx.fail(VAZPErrorArgumentKind);
  VAZPValue comparator = c.args.empty() ? VAZPValue() : c.args[0];
  // -1 when a sorts first, 1 when b does, 0 when equal.
  auto order = [&](const VAZPValue& a, const VAZPValue& b) -> int {
    if (c.cx.failed()) return 0;  // after a failure every pair is equal
    // Holes go last and undefined values just before them. Neither reaches the comparator.
    if (a.isHole() || b.isHole()) return a.isHole() == b.isHole() ? 0 : a.isHole() ? 1 : -1;
    if (a.isUndefined() || b.isUndefined()) return a.isUndefined() == b.isUndefined() ? 0 : a.isUndefined() ? 1 : -1;
    if (comparator.isFunction()) {
      VAZPValue r = invoke(c, comparator, {a, b});
      double d = c.cx.failed() ? 0 : VAZPToNumber(c.cx, r);
      // NaN fails both comparisons and counts as equal.
      return d < 0 ? -1 : d > 0 ? 1 : 0;
    }
    std::u16string sa = VAZPToString(c.cx, a);
    std::u16string sb = VAZPToString(c.cx, b);
    return c.cx.failed() ? 0 : VAZPCompareStrings(sa, sb);
  };
  // The comparator may change the array: sort a copy, then write it back.
  VAZPValues copy = c.array.elements();
  mergeSort(copy, [&](const VAZPValue& a, const VAZPValue& b) { return order(a, b) < 0; });
  // Overwrites what the comparator did to the array, its length included. This happens after a
  // failure too: the array then holds all its old elements, perhaps partly sorted.
  c.array.mutableElements() = std::move(copy);
  return c.cx.failed() ? VAZPValue() : c.self;
}

const std::unordered_map<std::u16string_view, Method>& methods() {
  // Built on the first call and shared afterwards. The keys are views of string literals, which
  // outlive the table.
  static const std::unordered_map<std::u16string_view, Method> table = {
      {u"concat", {0, -1, concat}},       {u"every", {1, 1, every}},
      {u"filter", {1, 1, filter}},        {u"forEach", {1, 1, forEach}},
      {u"hasOwnProperty", {1, 1, hasOwnProperty}},
      {u"indexOf", {0, 2, indexOf}},      {u"join", {0, 1, join}},
      {u"lastIndexOf", {0, 2, lastIndexOf}},
      {u"map", {1, 1, map}},              {u"pop", {0, 0, pop}},
      {u"push", {0, -1, push}},           {u"reduce", {1, 2, reduce}},
      {u"reduceRight", {1, 2, reduceRight}},
      {u"reverse", {0, 0, reverse}},      {u"shift", {0, 0, shift}},
      {u"slice", {0, 2, slice}},          {u"some", {1, 1, some}},
      {u"sort", {0, 1, sort}},            {u"splice", {0, -1, splice}},
      {u"toString", {0, 0, toString}},    {u"unshift", {0, -1, unshift}},
  };
  return table;
}

}  // namespace

// Looks up the name, evaluates the arguments, checks their number and runs the handler. An unknown
// name fails before any argument is evaluated, but a wrong number of arguments is noticed only
// after all have been, so their side effects have happened by then. Failures return undefined and
// are recorded in cx.
VAZPValue VAZPArrayMethod(VAZPContext& cx, VAZPArrayValue& array, const VAZPValue& self, std::u16string_view name,
                          VAZPArgs arguments, VAZPScope* scope) {
  auto it = methods().find(name);
  if (it == methods().end()) return cx.fail(VAZPErrorNoSuchMethod);
  VAZPValues values;
  if (!VAZPEvaluateArguments(cx, arguments, scope, values)) return VAZPValue();
  const Method& m = it->second;
  if (!VAZPAssertArgumentsBetween(cx, values, m.minArgs, m.maxArgs)) return VAZPValue();
  Call call{cx, array, self, values, scope};
  return m.handler(call);
}

}  // namespace measurement
