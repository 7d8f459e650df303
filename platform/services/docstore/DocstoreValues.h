#pragma once
// Document data as Docstore keeps and compares it: the stored encoding, the
// one order across value kinds that queries sort and compare by, and field
// paths ("address.city") into nested maps.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace services::docstore {

// Deepest nesting of maps and lists that a document may hold.
inline constexpr int kMaximumDepth = 64;

// The stored bytes of a document's fields (a version byte, then tagged
// values); every kind of Value round-trips, int and double stay apart.
platform::Data encodeDocument(const platform::Dictionary& fields);
// Nothing for bytes that are truncated, damaged or nested too deeply.
std::optional<platform::Dictionary> decodeDocument(const platform::Data& bytes);
// The top-level fields of stored bytes that `names` lists, the other fields
// checked but not built: nothing exactly when decodeDocument gives nothing,
// and the named fields as it would give them.
std::optional<platform::Dictionary> decodeDocumentFields(const std::uint8_t* bytes, std::size_t length,
                                                        const std::set<std::string, std::less<>>& names);
// Nesting depth of a value (a scalar is 0, a map of scalars 1).
int depthOf(const platform::Value& value);

// The order of values: null < booleans (false < true) < numbers (integers
// and doubles by value, NaN before every other number) < timestamps <
// strings (by UTF-8 bytes) < bytes < lists (element by element, then by
// length) < maps (key by key, value by value, then by size). Negative, 0 or
// positive.
int compareValues(const platform::Value& a, const platform::Value& b);
// The kind rank in that order; comparisons in queries only match values of
// the same rank.
int typeRank(const platform::Value& value);

// The value at a dotted field path, or nullptr.
const platform::Value* valueAtFieldPath(const platform::Dictionary& fields, std::string_view path);
// Stores the value at a dotted field path, making maps on the way (a
// non-map in the way is replaced).
void setValueAtFieldPath(platform::Dictionary& fields, std::string_view path, platform::Value value);
// Merges maps into maps key by key; any other value replaces.
void mergeFields(platform::Dictionary& into, const platform::Dictionary& from);

}  // namespace services::docstore
