// nanopb's generated code on static structures, the floor of the dependency.
// Each bundle of the batch is decoded into (and encoded from) a static
// structure of its own; the list of bundles is the one callback, since
// nanopb as Debian builds it caps a static message at 64 kB.

#include <benchmark/benchmark.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <vector>

#include "bench/proto/BenchSupport.h"
#include "bench/proto/fixed/measurement.pb.h"

namespace {

using protobench::batchBytes;
using Bundle = dazerezuzirure_fixed_MeasurementBundle;

struct Bundles {
  std::vector<Bundle> items = std::vector<Bundle>(100);
  std::size_t count = 0;
};

bool decodeBundle(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto* bundles = static_cast<Bundles*>(*arg);
  if (bundles->count >= bundles->items.size()) return false;
  return pb_decode(stream, dazerezuzirure_fixed_MeasurementBundle_fields, &bundles->items[bundles->count++]);
}

bool encodeBundles(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const auto* bundles = static_cast<const Bundles*>(*arg);
  for (std::size_t i = 0; i < bundles->count; ++i) {
    if (!pb_encode_tag_for_field(stream, field) ||
        !pb_encode_submessage(stream, dazerezuzirure_fixed_MeasurementBundle_fields, &bundles->items[i])) {
      return false;
    }
  }
  return true;
}

bool decodeInto(Bundles& bundles) {
  const auto& bytes = batchBytes();
  bundles.count = 0;
  dazerezuzirure_fixed_MeasurementBatch batch = dazerezuzirure_fixed_MeasurementBatch_init_zero;
  batch.bundles.funcs.decode = &decodeBundle;
  batch.bundles.arg = &bundles;
  pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
  return pb_decode(&stream, dazerezuzirure_fixed_MeasurementBatch_fields, &batch);
}

void NanopbStatic_Decode(benchmark::State& state) {
  Bundles bundles;
  for (auto _ : state) {
    if (!decodeInto(bundles) || bundles.count != 100) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bundles.items.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batchBytes().size()));
}
BENCHMARK(NanopbStatic_Decode)->Unit(benchmark::kMillisecond)->MinWarmUpTime(protobench::kWarmUpSeconds);

void NanopbStatic_Encode(benchmark::State& state) {
  Bundles bundles;
  decodeInto(bundles);
  dazerezuzirure_fixed_MeasurementBatch batch = dazerezuzirure_fixed_MeasurementBatch_init_zero;
  batch.bundles.funcs.encode = &encodeBundles;
  batch.bundles.arg = &bundles;
  const std::size_t size = batchBytes().size();
  for (auto _ : state) {
    // As the runtime does: size first, then write into a buffer of that size.
    std::size_t n = 0;
    pb_get_encoded_size(&n, dazerezuzirure_fixed_MeasurementBatch_fields, &batch);
    std::vector<std::uint8_t> out(n);
    pb_ostream_t stream = pb_ostream_from_buffer(out.data(), out.size());
    // nanopb packs repeated numbers in static arrays, so its output is a few
    // bytes shorter than the runtime's; the work is the same batch.
    if (!pb_encode(&stream, dazerezuzirure_fixed_MeasurementBatch_fields, &batch) || n + 1000 < size) {
      state.SkipWithError("encode failed");
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(NanopbStatic_Encode)->Unit(benchmark::kMillisecond)->MinWarmUpTime(protobench::kWarmUpSeconds);

void NanopbStatic_ReadInt64(benchmark::State& state) {
  Bundles bundles;
  decodeInto(bundles);
  const Bundle* bundle = &bundles.items[0];
  for (auto _ : state) {
    benchmark::DoNotOptimize(bundle);
    benchmark::DoNotOptimize(bundle->has_end_timestamp_millis ? bundle->end_timestamp_millis : 0);
  }
}
BENCHMARK(NanopbStatic_ReadInt64)->MinWarmUpTime(protobench::kWarmUpSeconds);

}  // namespace
