// The session cipher per 1 KiB wire block (AES-256-CBC, zero IV): the
// processor's AES instructions beside mbed TLS's CBC, both through the
// engine's cipher, in one run. Encrypt and Decrypt are one block at a time
// (as the receive side and a lone send run); EncryptEach is a batch of 32
// blocks (as a send batch runs), against the same 32 encrypted one by one.
// Measured, never asserted: 7 repetitions of each after a warm-up, the
// contenders interleaved at random, with median, min and max.
//
//   bench_cipher [google benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchInterleaved.h"
#include "CPGCrypto.h"
#include "PGAesCbc.h"

namespace {

constexpr unsigned kBlock = 1024;
constexpr unsigned kBatch = 32;

std::unique_ptr<CPGCrypto::Cipher> cipher(bool fast) {
  std::uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = std::uint8_t(i * 7 + 1);
  CPGCrypto::Cipher::UseFastPath(fast);
  auto c = std::make_unique<CPGCrypto::Cipher>(key);
  CPGCrypto::Cipher::UseFastPath(true);
  return c;
}

void oneBlock(benchmark::State &state, bool fast, bool encrypt) {
  auto c = cipher(fast);
  if (!c->ok() || c->Fast() != fast) {
    state.SkipWithError("the cipher's path is not available");
    return;
  }
  std::vector<std::uint8_t> buf(kBlock, 0x3c);
  for (auto _ : state) {
    encrypt ? c->Encrypt(buf.data(), buf.data(), kBlock) : c->Decrypt(buf.data(), buf.data(), kBlock);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBlock);
}

void batch(benchmark::State &state, bool fast, bool each) {
  auto c = cipher(fast);
  if (!c->ok() || c->Fast() != fast) {
    state.SkipWithError("the cipher's path is not available");
    return;
  }
  std::vector<std::uint8_t> buf(kBlock * kBatch, 0x5a);
  std::vector<CPGCrypto::Cipher::Item> items(kBatch);
  for (auto _ : state) {
    if (each) {
      for (unsigned i = 0; i < kBatch; ++i) items[i] = {c.get(), buf.data() + i * kBlock, kBlock, false};
      CPGCrypto::Cipher::EncryptEach(items.data(), items.size());
    } else {
      for (unsigned i = 0; i < kBatch; ++i)
        c->Encrypt(buf.data() + i * kBlock, buf.data() + i * kBlock, kBlock);
    }
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBlock * kBatch);
}

void BM_Encrypt1KiB_Fast(benchmark::State &s) {
  oneBlock(s, true, true);
}
void BM_Encrypt1KiB_MbedTls(benchmark::State &s) {
  oneBlock(s, false, true);
}
void BM_Decrypt1KiB_Fast(benchmark::State &s) {
  oneBlock(s, true, false);
}
void BM_Decrypt1KiB_MbedTls(benchmark::State &s) {
  oneBlock(s, false, false);
}
void BM_Encrypt32x1KiB_FastEach(benchmark::State &s) {
  batch(s, true, true);
}
void BM_Encrypt32x1KiB_FastOneByOne(benchmark::State &s) {
  batch(s, true, false);
}
void BM_Encrypt32x1KiB_MbedTls(benchmark::State &s) {
  batch(s, false, false);
}

double minOf(const std::vector<double> &v) {
  return *std::min_element(v.begin(), v.end());
}
double maxOf(const std::vector<double> &v) {
  return *std::max_element(v.begin(), v.end());
}

#define PG_CIPHER_BENCH(fn)             \
  BENCHMARK(fn)                         \
      ->MinWarmUpTime(0.2)              \
      ->Repetitions(7)                  \
      ->ComputeStatistics("min", minOf) \
      ->ComputeStatistics("max", maxOf) \
      ->ReportAggregatesOnly(true)

PG_CIPHER_BENCH(BM_Encrypt1KiB_Fast);
PG_CIPHER_BENCH(BM_Encrypt1KiB_MbedTls);
PG_CIPHER_BENCH(BM_Decrypt1KiB_Fast);
PG_CIPHER_BENCH(BM_Decrypt1KiB_MbedTls);
PG_CIPHER_BENCH(BM_Encrypt32x1KiB_FastEach);
PG_CIPHER_BENCH(BM_Encrypt32x1KiB_FastOneByOne);
PG_CIPHER_BENCH(BM_Encrypt32x1KiB_MbedTls);

}  // namespace

int main(int argc, char **argv) {
  benchInitializeInterleaved(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
