// The libFuzzer driver of a program that links exactly one target.

#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ruvado_fuzz::Entry entry = [] {
    const auto& targets = ruvado_fuzz::targets();
    if (targets.size() != 1) {
      std::fprintf(stderr, "a fuzz program links one target, this one has %zu\n", targets.size());
      std::abort();
    }
    return targets.begin()->second;
  }();
  return entry(data, size);
}
