/*
 * Turns document values into stored bytes and back, puts values of different kinds in one order,
 * and reads, sets and merges nested fields. Encoding recurses through encodeValue, which appends a
 * tag byte and then a payload; decoding runs a Reader over the same layout and either builds
 * values or steps over them. Building and stepping over must agree on what counts as damage,
 * because a partial decode has to fail exactly where a full one does. Comparison goes by kind rank
 * first and looks at contents only when the ranks are equal.
 */
#include "platform/services/docstore/DocstoreValues.h"

#include <cmath>
#include <cstring>
#include <set>

namespace services::docstore {

namespace {

using platform::Value;

constexpr std::uint8_t kVersion = 1;

// Seven bits go into each byte, lowest first, and the top bit marks that another byte follows. 300
// becomes 0xAC 0x02: its low seven bits 0x2C with the top bit set, then 300 >> 7 = 2.
void putVarint(platform::Data& out, std::uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(n));
}

// Shifting fixes the order as lowest byte first whatever the host's own byte order; fixed64() puts
// the number together the same way.
void put64(platform::Data& out, std::uint64_t n) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

void putBytes(platform::Data& out, const void* bytes, std::size_t length) {
  putVarint(out, length);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  out.insert(out.end(), p, p + length);
}

// The bit pattern is copied, not converted, so infinities and negative zero come back unchanged.
void putDouble(platform::Data& out, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  put64(out, bits);
}

// No depth limit is applied here, while Reader refuses maps and lists nested beyond kMaximumDepth.
// Callers that store the result must check depthOf() first, or they would write bytes that cannot
// be read back. The tags are part of the stored format and must stay in step with both value() and
// skip().
void encodeValue(platform::Data& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      out.push_back('n');
      break;
    case Value::Type::Bool:
      out.push_back(*value.asBool() ? 't' : 'f');
      break;
    case Value::Type::Int:
      out.push_back('i');
      put64(out, static_cast<std::uint64_t>(*value.asInt64()));
      break;
    case Value::Type::UInt:
      out.push_back('u');
      put64(out, *value.asUInt64());
      break;
    case Value::Type::Double:
      out.push_back('d');
      putDouble(out, *value.asDouble());
      break;
    case Value::Type::String:
      out.push_back('s');
      putBytes(out, value.asString()->data(), value.asString()->size());
      break;
    case Value::Type::Data:
      out.push_back('b');
      putBytes(out, value.asData()->data(), value.asData()->size());
      break;
    case Value::Type::Date:
      out.push_back('T');
      putDouble(out, value.asDate()->secondsSince1970);
      break;
    case Value::Type::Array:
      out.push_back('a');
      putVarint(out, value.asArray()->size());
      for (const auto& element : *value.asArray()) encodeValue(out, element);
      break;
    case Value::Type::Dictionary:
      out.push_back('m');
      putVarint(out, value.asDictionary()->size());
      for (const auto& [key, element] : *value.asDictionary()) {
        putBytes(out, key.data(), key.size());
        encodeValue(out, element);
      }
      break;
  }
}

// A cursor over bytes it does not own, which must outlive it. Reads check what is left before
// moving, so p_ never passes end_. A failed read can leave the cursor in the middle of a value, so
// nothing more should be read after one.
class Reader {
 public:
  explicit Reader(const platform::Data& bytes) : Reader(bytes.data(), bytes.size()) {}
  Reader(const std::uint8_t* bytes, std::size_t length) : p_(bytes), end_(bytes + length) {}

  bool atEnd() const { return p_ == end_; }

  std::optional<std::uint8_t> byte() {
    if (p_ == end_) return std::nullopt;
    return *p_++;
  }

  std::optional<std::uint64_t> varint() {
    std::uint64_t n = 0;
    // Shifts run from 0 to 63, so an eleventh byte is never read and an endless run of
    // continuation bytes fails. 0xAC 0x02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
    for (int shift = 0; shift < 64; shift += 7) {
      auto b = byte();
      if (!b) return std::nullopt;
      n |= static_cast<std::uint64_t>(*b & 0x7f) << shift;
      if (!(*b & 0x80)) return n;
    }
    return std::nullopt;
  }

  std::optional<std::uint64_t> fixed64() {
    if (end_ - p_ < 8) return std::nullopt;
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
    p_ += 8;
    return n;
  }

  // Steps over a text, checking its length.
  bool skipText() { return textView().has_value(); }
  // A text in place, valid while the bytes are.
  std::optional<std::string_view> textView() {
    auto length = varint();
    // The length is compared with what is left before it is added to the pointer; a damaged, huge
    // length would otherwise carry p_ past the end.
    if (!length || *length > static_cast<std::uint64_t>(end_ - p_)) return std::nullopt;
    std::string_view s(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(*length));
    p_ += *length;
    return s;
  }
  std::optional<std::string> text() {
    auto view = textView();
    if (!view) return std::nullopt;
    return std::string(*view);
  }

  // `depth` is the number of maps and lists around this value. A document's own map is read at 0,
  // so a container at depth 63 is the last one accepted, which makes 64 levels, the same count
  // that depthOf() gives. Scalars are accepted at depth 64.
  std::optional<Value> value(int depth) {
    auto tag = byte();
    if (!tag) return std::nullopt;
    switch (*tag) {
      case 'n':
        return Value();
      case 't':
        return Value(true);
      case 'f':
        return Value(false);
      case 'i': {
        auto n = fixed64();
        if (!n) return std::nullopt;
        return Value(static_cast<std::int64_t>(*n));
      }
      case 'u': {
        auto n = fixed64();
        if (!n) return std::nullopt;
        return Value(static_cast<std::uint64_t>(*n));
      }
      // Both kinds hold a double's bit pattern; the tag alone decides whether it becomes a number
      // or a date.
      case 'd':
      case 'T': {
        auto n = fixed64();
        if (!n) return std::nullopt;
        double d;
        std::memcpy(&d, &*n, sizeof d);
        if (*tag == 'd') return Value(d);
        return Value(platform::Date{d});
      }
      case 's': {
        auto s = text();
        if (!s) return std::nullopt;
        return Value(std::move(*s));
      }
      case 'b': {
        auto s = text();
        if (!s) return std::nullopt;
        return Value(platform::Data(s->begin(), s->end()));
      }
      case 'a':
      case 'm': {
        if (depth >= kMaximumDepth) return std::nullopt;
        auto count = varint();
        // Each element takes at least one byte: a count beyond what is left
        // is damage, not a reason to reserve memory.
        if (!count || *count > static_cast<std::uint64_t>(end_ - p_)) return std::nullopt;
        if (*tag == 'a') {
          platform::Array array;
          for (std::uint64_t i = 0; i < *count; ++i) {
            auto element = value(depth + 1);
            if (!element) return std::nullopt;
            array.push_back(std::move(*element));
          }
          return Value(std::move(array));
        }
        platform::Dictionary map;
        for (std::uint64_t i = 0; i < *count; ++i) {
          auto key = text();
          if (!key) return std::nullopt;
          auto element = value(depth + 1);
          if (!element) return std::nullopt;
          // If damaged bytes repeat a key, the last one wins. fields() does the same, so both ways
          // of decoding agree.
          map.insert_or_assign(std::move(*key), std::move(*element));
        }
        return Value(std::move(map));
      }
      default:
        return std::nullopt;
    }
  }

  // Steps over one value, accepting exactly what value() accepts, without
  // building it.
  bool skip(int depth) {
    auto tag = byte();
    if (!tag) return false;
    switch (*tag) {
      case 'n':
      case 't':
      case 'f':
        return true;
      case 'i':
      case 'u':
      case 'd':
      case 'T':
        return fixed64().has_value();
      case 's':
      case 'b':
        return skipText();
      case 'a':
      case 'm': {
        if (depth >= kMaximumDepth) return false;
        auto count = varint();
        if (!count || *count > static_cast<std::uint64_t>(end_ - p_)) return false;
        for (std::uint64_t i = 0; i < *count; ++i) {
          if (*tag == 'm' && !skipText()) return false;
          if (!skip(depth + 1)) return false;
        }
        return true;
      }
      default:
        return false;
    }
  }

  // A document's top-level map with only the named fields built.
  std::optional<platform::Dictionary> fields(const std::set<std::string, std::less<>>& names) {
    auto tag = byte();
    if (!tag || *tag != 'm') return std::nullopt;  // no document, damaged or not
    auto count = varint();
    if (!count || *count > static_cast<std::uint64_t>(end_ - p_)) return std::nullopt;
    platform::Dictionary map;
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto key = textView();
      if (!key) return std::nullopt;
      if (names.find(*key) != names.end()) {
        // The top-level map counts as depth 0, so its fields start at 1, here and in skip(1). With
        // another number the depth limit would differ from decodeDocument's.
        auto element = value(1);
        if (!element) return std::nullopt;
        map.insert_or_assign(std::string(*key), std::move(*element));
      } else if (!skip(1)) {
        return std::nullopt;
      }
    }
    return map;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

template <class T>
int sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Numbers of one integer kind are compared directly. Mixed kinds are widened first, because C++
// would turn a signed -1 into the largest unsigned number before comparing it with an unsigned
// value. Integer 3 and double 3.0 compare equal.
int compareNumbers(const Value& a, const Value& b) {
  bool aNaN = a.type() == Value::Type::Double && std::isnan(*a.asDouble());
  bool bNaN = b.type() == Value::Type::Double && std::isnan(*b.asDouble());
  // NaN is neither less than nor greater than anything, so sign() would call it equal to every
  // number and break sorting. Here two NaNs are equal and one NaN comes first.
  if (aNaN || bNaN) return aNaN && bNaN ? 0 : (aNaN ? -1 : 1);
  if (a.type() == Value::Type::UInt && b.type() == Value::Type::UInt) return sign(*a.asUInt64(), *b.asUInt64());
  if (a.type() == Value::Type::Int && b.type() == Value::Type::Int) return sign(*a.asInt64(), *b.asInt64());
  // long double holds every 64-bit integer exactly on this platform.
  auto widen = [](const Value& v) -> long double {
    switch (v.type()) {
      case Value::Type::Int:
        return static_cast<long double>(*v.asInt64());
      case Value::Type::UInt:
        return static_cast<long double>(*v.asUInt64());
      default:
        return static_cast<long double>(*v.asDouble());
    }
  };
  return sign(widen(a), widen(b));
}

}  // namespace

// An empty document takes three bytes: the version, the tag 'm' and a count of 0.
platform::Data encodeDocument(const platform::Dictionary& fields) {
  platform::Data out;
  out.push_back(kVersion);
  encodeValue(out, Value(fields));
  return out;
}

std::optional<platform::Dictionary> decodeDocument(const platform::Data& bytes) {
  Reader reader(bytes);
  auto version = reader.byte();
  if (!version || *version != kVersion) return std::nullopt;
  auto value = reader.value(0);
  // Bytes left over after the value count as damage, and so does a top-level value that is not a
  // map.
  if (!value || !reader.atEnd() || !value->isDictionary()) return std::nullopt;
  return std::move(*value->asDictionary());
}

std::optional<platform::Dictionary> decodeDocumentFields(const std::uint8_t* bytes, std::size_t length,
                                                        const std::set<std::string, std::less<>>& names) {
  Reader reader(bytes, length);
  auto version = reader.byte();
  if (!version || *version != kVersion) return std::nullopt;
  auto fields = reader.fields(names);
  if (!fields || !reader.atEnd()) return std::nullopt;
  return fields;
}

// An empty map or list already counts as 1. For {a: [1]} the list gives 1 and the map around it 2.
int depthOf(const Value& value) {
  int deepest = 0;
  if (const auto* array = value.asArray()) {
    for (const auto& element : *array) deepest = std::max(deepest, depthOf(element));
    return deepest + 1;
  }
  if (const auto* map = value.asDictionary()) {
    for (const auto& [key, element] : *map) deepest = std::max(deepest, depthOf(element));
    return deepest + 1;
  }
  return 0;
}

int typeRank(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return 0;
    case Value::Type::Bool:
      return 1;
    case Value::Type::Int:
    case Value::Type::UInt:
    case Value::Type::Double:
      return 2;
    case Value::Type::Date:
      return 3;
    case Value::Type::String:
      return 4;
    case Value::Type::Data:
      return 5;
    case Value::Type::Array:
      return 6;
    case Value::Type::Dictionary:
      return 7;
  }
  return 0;
}

// The cases below are the numbers typeRank() returns, so changing a rank there means changing it
// here. With equal ranks both values have the same kind, numbers aside, which is why the accessors
// can be dereferenced without a check.
int compareValues(const Value& a, const Value& b) {
  int ra = typeRank(a), rb = typeRank(b);
  if (ra != rb) return sign(ra, rb);
  switch (ra) {
    case 0:
      return 0;
    case 1:
      return sign(*a.asBool(), *b.asBool());
    case 2:
      return compareNumbers(a, b);
    case 3:
      return sign(a.asDate()->secondsSince1970, b.asDate()->secondsSince1970);
    case 4: {
      int c = a.asString()->compare(*b.asString());
      // compare() may return any positive or negative number; it is brought down to -1 or 1.
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 5:
      return sign(*a.asData(), *b.asData());
    case 6: {
      const auto& x = *a.asArray();
      const auto& y = *b.asArray();
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (int c = compareValues(x[i], y[i])) return c;
      }
      // Reached when one list is the beginning of the other, so the shorter comes first: [1, 2]
      // before [1, 2, 0].
      return sign(x.size(), y.size());
    }
    default: {
      const auto& x = *a.asDictionary();
      const auto& y = *b.asDictionary();
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end() && j != y.end(); ++i, ++j) {
        // The key decides before the value does: {a: 2} sorts before {b: 1}.
        if (int c = i->first.compare(j->first)) return c < 0 ? -1 : 1;
        if (int c = compareValues(i->second, j->second)) return c;
      }
      return sign(x.size(), y.size());
    }
  }
}

// The pointer leads into `fields` and lasts only as long as the entry it points to. Each dot ends
// one map's key, so a stored key that itself contains a dot cannot be reached.
const Value* valueAtFieldPath(const platform::Dictionary& fields, std::string_view path) {
  const platform::Dictionary* map = &fields;
  for (;;) {
    auto dot = path.find('.');
    auto name = path.substr(0, dot);
    auto found = map->find(name);
    if (found == map->end()) return nullptr;
    if (dot == std::string_view::npos) return &found->second;
    map = found->second.asDictionary();
    if (!map) return nullptr;
    path.remove_prefix(dot + 1);
  }
}

void setValueAtFieldPath(platform::Dictionary& fields, std::string_view path, Value value) {
  platform::Dictionary* map = &fields;
  for (;;) {
    auto dot = path.find('.');
    std::string name(path.substr(0, dot));
    if (dot == std::string_view::npos) {
      map->insert_or_assign(std::move(name), std::move(value));
      return;
    }
    // A missing key is created here as a null value, which the next line then turns into a map.
    // Setting "a.b" to 1 in {a: 5} gives {a: {b: 1}}.
    auto& slot = (*map)[name];
    if (!slot.isDictionary()) slot = Value(platform::Dictionary{});
    map = slot.asDictionary();
    path.remove_prefix(dot + 1);
  }
}

// Merging {a: {y: 2}} into {a: {x: 1}} gives {a: {x: 1, y: 2}}. Lists are replaced whole, and an
// empty map merged into a map changes nothing.
void mergeFields(platform::Dictionary& into, const platform::Dictionary& from) {
  for (const auto& [key, value] : from) {
    auto found = into.find(key);
    if (found != into.end() && found->second.isDictionary() && value.isDictionary()) {
      mergeFields(*found->second.asDictionary(), *value.asDictionary());
    } else {
      into.insert_or_assign(key, value);
    }
  }
}

}  // namespace services::docstore
