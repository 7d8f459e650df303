/*
 * Keeps the one map from target name to entry that Registration objects fill and drivers read
 * through targets(), and aborts the process when a target's check fails.
 */
#include "fuzz/FuzzTarget.h"

#include <cstdio>
#include <cstdlib>

namespace ruvado_fuzz {
namespace {

std::map<std::string, Entry>& registry() {
  // Built on first call, so a Registration in another file can run before this file's own statics.
  static std::map<std::string, Entry> entries;
  return entries;
}

}  // namespace

const std::map<std::string, Entry>& targets() { return registry(); }

Registration::Registration(const char* name, Entry entry) { registry()[name] = entry; }

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace ruvado_fuzz
