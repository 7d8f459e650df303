#pragma once
// One entry point per fuzz target, shared by the libFuzzer driver and the
// replay test: RUVADO_FUZZ_TARGET(name) { ... } defines
// ruvado_fuzz::name::fuzzOne(data, size) and registers it under "name",
// the folder fuzz/<name>/ whose corpus/ and regressions/ hold its inputs.
//
// An entry must accept any bytes: it returns 0 and finds faults by crashing
// (the sanitizers, or ruvado_fuzz::check for a broken invariant). It never
// touches the user's home (each sets up a temporary sandbox once) and
// bounds its own work per input.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ruvado_fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

// Every target linked into this program, by name.
const std::map<std::string, Entry>& targets();

struct Registration {
  Registration(const char* name, Entry entry);
};

// Stops the process with `what` on standard error when `condition` fails:
// a finding, like a sanitizer report.
void check(bool condition, const char* what);

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace ruvado_fuzz

#define RUVADO_FUZZ_TARGET(name)                                                    \
  namespace ruvado_fuzz::name {                                                     \
  int fuzzOne(const std::uint8_t* data, std::size_t size);                          \
  static const ::ruvado_fuzz::Registration registration(#name, &fuzzOne);          \
  }                                                                                 \
  int ruvado_fuzz::name::fuzzOne(const std::uint8_t* data, std::size_t size)
