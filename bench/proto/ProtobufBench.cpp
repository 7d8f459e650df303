// The protobuf C++ library with protoc-generated code: what a user would pick
// instead of the runtime.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/proto/BenchSupport.h"
#include "bench/proto/cpp/measurement.pb.h"

namespace {

using protobench::batchBytes;

// Times the generated classes on the shared batch bytes: parsing the whole batch, serializing it,
// and reading one integer and one string field of its first bundle. Only the decode case parses
// inside its timed loop; the others parse once beforehand, so that cost stays out of their
// figures. Decode and encode report throughput against the same input size, while the two reads
// are plain time per access.
void Protobuf_Decode(benchmark::State& state) {
  const auto& bytes = batchBytes();
  for (auto _ : state) {
    // A new message each round, so the time includes building and destroying the whole object tree
    // rather than refilling an old one.
    dazerezuzirure::MeasurementBatch batch;
    if (!batch.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(batch);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(Protobuf_Decode)->Unit(benchmark::kMillisecond)->MinWarmUpTime(protobench::kWarmUpSeconds);

void Protobuf_Encode(benchmark::State& state) {
  const auto& bytes = batchBytes();
  dazerezuzirure::MeasurementBatch batch;
  batch.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  for (auto _ : state) {
    std::string out;
    // The message was parsed from these bytes, so output of any other length marks the run as an
    // error.
    if (!batch.SerializeToString(&out) || out.size() != bytes.size()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(Protobuf_Encode)->Unit(benchmark::kMillisecond)->MinWarmUpTime(protobench::kWarmUpSeconds);

void Protobuf_ReadInt64(benchmark::State& state) {
  const auto& bytes = batchBytes();
  dazerezuzirure::MeasurementBatch batch;
  batch.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  // A reference into batch, which has to outlive the loop.
  const auto& bundle = batch.bundles(0);
  for (auto _ : state) benchmark::DoNotOptimize(bundle.end_timestamp_millis());
}
BENCHMARK(Protobuf_ReadInt64)->MinWarmUpTime(protobench::kWarmUpSeconds);

void Protobuf_ReadString(benchmark::State& state) {
  const auto& bytes = batchBytes();
  dazerezuzirure::MeasurementBatch batch;
  batch.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  const auto& bundle = batch.bundles(0);
  for (auto _ : state) {
    std::string copy = bundle.app_id();  // the same copy the runtime's accessor makes
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(Protobuf_ReadString)->MinWarmUpTime(protobench::kWarmUpSeconds);

}  // namespace
