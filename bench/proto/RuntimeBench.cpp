// The message runtime: decode, encode and field reads of the benchmark batch.

#include <benchmark/benchmark.h>

#include "bench/proto/BenchSupport.h"
#include "measurement/proto/tests/support/Fixtures.h"

namespace protobench {

// Supplies the encoded batch that the benchmarks read and times the runtime on it. Decode builds a
// message from the bytes each round, encode serializes one message decoded before the loop, and
// the two reads fetch a field from the first bundle of a batch decoded once. The byte count of the
// input serves both as the throughput figure and as the expected size of the encoded output.
const std::vector<std::uint8_t>& batchBytes() {
  // Built on the first call and kept for the life of the process, so later calls return the same
  // bytes. 100 bundles of 50 events make 5,000 events, and 8 parameters each make 40,000
  // parameters.
  static const std::vector<std::uint8_t> bytes = *prototest::batch(100, 50, 8).protoBuffer();
  return bytes;
}

}  // namespace protobench

namespace {

using protobench::batchBytes;

void Runtime_Decode(benchmark::State& state) {
  const auto& bytes = batchBytes();
  for (auto _ : state) {
    auto batch = VAZPBMeasurementBatch::initWithBuffer(bytes);
    if (!batch) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(batch);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(Runtime_Decode)->Unit(benchmark::kMillisecond)->MinWarmUpTime(protobench::kWarmUpSeconds);

void Runtime_Encode(benchmark::State& state) {
  const auto& bytes = batchBytes();
  auto batch = VAZPBMeasurementBatch::initWithBuffer(bytes);
  for (auto _ : state) {
    auto out = batch->protoBuffer();
    if (!out || out->size() != bytes.size()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(Runtime_Encode)->Unit(benchmark::kMillisecond)->MinWarmUpTime(protobench::kWarmUpSeconds);

// One int64 field of a decoded bundle.
void Runtime_ReadInt64(benchmark::State& state) {
  auto batch = VAZPBMeasurementBatch::initWithBuffer(batchBytes());
  // The array is fetched before the loop, so only the field accessor is timed. The bundle
  // reference below points into it.
  auto bundles = NANOGetArray<VAZPBMeasurementBundle>(*batch, MeasurementBatchField::kBundles);
  const VAZPBMeasurementBundle& bundle = (*bundles)[0];
  for (auto _ : state) benchmark::DoNotOptimize(NANOGetInt64(bundle, MeasurementBundleField::kEndTimestampMillis));
}
BENCHMARK(Runtime_ReadInt64)->MinWarmUpTime(protobench::kWarmUpSeconds);

// One string field of a decoded bundle (a copy, as the accessor gives).
void Runtime_ReadString(benchmark::State& state) {
  auto batch = VAZPBMeasurementBatch::initWithBuffer(batchBytes());
  auto bundles = NANOGetArray<VAZPBMeasurementBundle>(*batch, MeasurementBatchField::kBundles);
  const VAZPBMeasurementBundle& bundle = (*bundles)[0];
  for (auto _ : state) benchmark::DoNotOptimize(NANOGetString(bundle, MeasurementBundleField::kAppId));
}
BENCHMARK(Runtime_ReadString)->MinWarmUpTime(protobench::kWarmUpSeconds);

}  // namespace

BENCHMARK_MAIN();
