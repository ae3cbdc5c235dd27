#pragma once
// Google Benchmark's set-up for benchmarks whose contenders alternate: the
// repetitions of every benchmark interleaved at random, so the machine's
// load falls on all of them alike. Flags given on the command line still
// apply (they come after this one).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

inline void benchInitializeInterleaved(int argc, char **argv) {
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::vector<char *> args(argv, argv + argc);
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
}
