// Cost of one conversion: TConvert::Convert, and TConvertLookup::Find (the
// tables the batch run uses) on the same triples.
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
// BM_ConvertWide      | 50000 distinct triples (sites C000-C809 and some
//                     | invalid, histologies 8000-9999, behaviours 0-9), each
//                     | call drawing one uniformly
// BM_LookupMix, BM_LookupWide, BM_LookupLastSubst, BM_LookupInvalid
//                     | the same triples through TConvertLookup::Find
//
// Items per second is conversions per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "convert/TConvert.h"
#include "convert/TConvertLookup.h"

namespace {

struct Triple {
  const char* site;
  const char* histology;
  const char* behaviour;
};

// A triple as a record holds it: 4 site bytes, 4 histology bytes, 1 behaviour
// byte; each code also NUL-terminated for Convert.
struct Codes {
  char site[5];
  char histology[5];
  char behaviour[2];
};

Codes ToCodes(const Triple& t) {
  Codes c = {};
  std::strncpy(c.site, t.site, 4);
  std::strncpy(c.histology, t.histology, 4);
  std::strncpy(c.behaviour, t.behaviour, 1);
  return c;
}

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

std::vector<Codes> ToCodes(const std::vector<Triple>& triples) {
  std::vector<Codes> codes;
  for (const Triple& t : triples) codes.push_back(ToCodes(t));
  return codes;
}

// 2^20 triples drawn uniformly from 50000 distinct ones.
std::vector<Codes> MakeWide() {
  std::mt19937 random(12);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::set<std::string> seen;
  std::vector<Codes> pool;
  while (pool.size() < 50000) {
    Codes c = {};
    const int kind = below(100);
    std::snprintf(c.site, sizeof c.site, "%c%03d", kind < 3 ? 'D' : 'C',
                  kind < 5 ? below(1000) : below(810));
    std::snprintf(c.histology, sizeof c.histology, "%04d", 8000 + below(2000));
    c.behaviour[0] = "0123333369"[below(10)];
    if (seen.insert(std::string(c.site) + c.histology + c.behaviour).second) pool.push_back(c);
  }
  std::vector<Codes> drawn(size_t{1} << 20);
  for (Codes& c : drawn) c = pool[static_cast<size_t>(below(50000))];
  return drawn;
}

void RunConvert(benchmark::State& state, const std::vector<Codes>& codes) {
  char histology[5] = "9999";
  char behaviour[2] = "9";
  char flags[5] = "0000";
  size_t i = 0;
  for (auto _ : state) {
    const Codes& c = codes[i];
    benchmark::DoNotOptimize(
        TConvert::Convert(c.site, c.histology, c.behaviour, histology, behaviour, flags));
    benchmark::ClobberMemory();
    if (++i == codes.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void RunLookup(benchmark::State& state, const std::vector<Codes>& codes) {
  const TConvertLookup& lookup = TConvertLookup::Get();
  size_t i = 0;
  for (auto _ : state) {
    const Codes& c = codes[i];
    TConversionResult result = lookup.Find(c.site, c.histology, c.behaviour[0]);
    benchmark::DoNotOptimize(result);
    if (++i == codes.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ConvertMix(benchmark::State& state) { RunConvert(state, ToCodes(MakeMix())); }
BENCHMARK(BM_ConvertMix);

void BM_ConvertOne(benchmark::State& state, Triple t) { RunConvert(state, {ToCodes(t)}); }
BENCHMARK_CAPTURE(BM_ConvertOne, LastSubst, Triple{"C421", "9989", "3"})
    ->Name("BM_ConvertLastSubst");
BENCHMARK_CAPTURE(BM_ConvertOne, Invalid, Triple{"D999", "7000", "5"})->Name("BM_ConvertInvalid");

void BM_ConvertWide(benchmark::State& state) { RunConvert(state, MakeWide()); }
BENCHMARK(BM_ConvertWide);

void BM_LookupMix(benchmark::State& state) { RunLookup(state, ToCodes(MakeMix())); }
BENCHMARK(BM_LookupMix);

void BM_LookupWide(benchmark::State& state) { RunLookup(state, MakeWide()); }
BENCHMARK(BM_LookupWide);

void BM_LookupOne(benchmark::State& state, Triple t) { RunLookup(state, {ToCodes(t)}); }
BENCHMARK_CAPTURE(BM_LookupOne, LastSubst, Triple{"C421", "9989", "3"})->Name("BM_LookupLastSubst");
BENCHMARK_CAPTURE(BM_LookupOne, Invalid, Triple{"D999", "7000", "5"})->Name("BM_LookupInvalid");

}  // namespace
