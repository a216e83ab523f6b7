// Cost of one TConvert::Convert call.
//
// Scenario            | Triples
// --------------------|------------------------------------------------------
// BM_ConvertMix       | a fixed, shuffled mix in the proportions of a registry
//                     | file: 70% common codes converted as they stand, 8% codes
//                     | mapped to another ICD-O-2 code or asking for review,
//                     | 5% behaviour substitutions, 5% site rules, 4% valid
//                     | codes without equivalent, 8% invalid site, histology
//                     | or behaviour
// BM_ConvertLastSubst | 9989/3, the last row of the substitution scan (worst
//                     | valid case)
// BM_ConvertInvalid   | D999 / 7000 / 5, every check failing
//
// Items per second is conversions per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "TConvert.h"

namespace {

struct Triple {
  const char* site;
  const char* histology;
  const char* behaviour;
};

struct Share {
  int weight;
  std::vector<Triple> triples;
};

std::vector<Triple> MakeMix() {
  const std::vector<Share> shares = {
      {70,
       {{"C509", "8500", "3"},
        {"C619", "8140", "3"},
        {"C187", "8140", "3"},
        {"C349", "8070", "3"},
        {"C443", "8720", "3"},
        {"C209", "8140", "2"},
        {"C779", "9680", "3"},
        {"C421", "9732", "3"},
        {"C739", "8260", "3"},
        {"C539", "8070", "2"}}},
      {8,
       {{"C349", "8046", "3"},
        {"C169", "8255", "3"},
        {"C779", "9699", "3"},
        {"C421", "9800", "3"},
        {"C569", "8120", "1"}}},
      {5,
       {{"C679", "8150", "1"},
        {"C569", "8402", "3"},
        {"C421", "9989", "3"},
        {"C421", "9960", "3"},
        {"C719", "8728", "1"}}},
      {5,
       {{"C181", "8240", "1"},
        {"C180", "8245", "1"},
        {"C341", "9133", "3"},
        {"C445", "9160", "0"},
        {"C712", "9590", "3"}}},
      {4, {{"C509", "8006", "3"}, {"C619", "9640", "3"}}},
      {8,
       {{"C999", "8140", "3"},
        {"D509", "8500", "3"},
        {"C509", "850A", "3"},
        {"C619", "7999", "3"},
        {"C619", "8140", "5"},
        {"C619", "8140", ""}}},
  };
  std::vector<Triple> mix;
  for (const Share& share : shares) {
    // Ten copies per weight point spread each share's codes evenly.
    for (int i = 0; i < share.weight * 10; ++i) {
      mix.push_back(share.triples[i % share.triples.size()]);
    }
  }
  std::shuffle(mix.begin(), mix.end(), std::mt19937(20240601));
  return mix;
}

void BM_ConvertMix(benchmark::State& state) {
  const std::vector<Triple> mix = MakeMix();
  char histology[5] = "9999";
  char behaviour[2] = "9";
  char flags[5] = "0000";
  size_t i = 0;
  for (auto _ : state) {
    const Triple& t = mix[i];
    benchmark::DoNotOptimize(
        TConvert::Convert(t.site, t.histology, t.behaviour, histology, behaviour, flags));
    benchmark::ClobberMemory();
    if (++i == mix.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertMix);

void BM_ConvertOne(benchmark::State& state, Triple t) {
  char histology[5] = "9999";
  char behaviour[2] = "9";
  char flags[5] = "0000";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        TConvert::Convert(t.site, t.histology, t.behaviour, histology, behaviour, flags));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ConvertOne, LastSubst, Triple{"C421", "9989", "3"})
    ->Name("BM_ConvertLastSubst");
BENCHMARK_CAPTURE(BM_ConvertOne, Invalid, Triple{"D999", "7000", "5"})->Name("BM_ConvertInvalid");

}  // namespace
