// Engine helpers whose cost must stay linear in their input.
//
// OmlUnescape: a text made only of escapes, the worst case for an unescape
// that rewrites the rest of the text at every escape.

#include <benchmark/benchmark.h>

#include <string>

#include "CPGOMLParser.h"
#include "CPGString.h"
#include "PGLog.h"

namespace {

void OmlUnescape(benchmark::State &state) {
  std::string escaped;
  for (int64_t i = 0; i < state.range(0); ++i) escaped += "&A";
  for (auto _ : state) {
    CPGStringValue text(escaped.c_str());
    pgOMLUnescape(text);
    benchmark::DoNotOptimize(text.Str());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(escaped.size()));
}
BENCHMARK(OmlUnescape)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();

void LogRedact(benchmark::State &state) {
  std::string line = "Login ok, (Pass){";
  line += std::string(size_t(state.range(0)), 'x');
  line += "} done";
  for (auto _ : state) benchmark::DoNotOptimize(pgLogRedact(line));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(LogRedact)->RangeMultiplier(8)->Range(1 << 6, 1 << 15)->Complexity();

}  // namespace
