/*
 * Converts whole columns of code texts on several threads by turning each record into a slot
 * number of the lookup tables. Convert() fills slots_ and lists the records whose text a column
 * could not give; Resolve() then supplies the slot for each of those, one by one. Finish() expands
 * slots into category indexes and 0/1 flags through a table built once per process, and Explain()
 * words the reasons when they are wanted. The calls must come in that order, since each reads what
 * the one before left in slots_, deferred_ and resolved_.
 */
#include "bindings/core/CodeColumns.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>
#include <unordered_map>

#include "convert/FlagReasons.h"
#include "convert/TConvertLookup.h"
#include "zd/os/ZdOsSystem.h"

// Only the address matters: IsDeferred() compares data pointers, so an ordinary empty text, which
// points elsewhere or is null, is not taken for a deferred one.
const char TCodeColumn::kDeferredMark[1] = {0};

namespace {

// Records a column reads at a time: enough to make the virtual call and the
// loop set-up vanish, few enough to stay in the first-level cache.
constexpr size_t kBatch = 512;
// Fewer records than this a thread are not worth starting it for.
constexpr size_t kRowsPerThread = size_t{1} << 16;
// More threads than this gain nothing: the work is memory-bound by then.
constexpr int kMostThreads = 16;
// Placeholder in slots_ until Resolve() overwrites it. Finish() indexes its table by slot without
// a check, so none may be left by then.
constexpr uint32_t kDeferredSlot = UINT32_MAX;

// The codes of one record as given; without a behaviour column, the
// histology may hold both.
TCodeTexts Codes(std::string_view site, std::string_view histology, std::string_view behaviour,
                 bool behaviour_given) {
  return behaviour_given ? ReadCodeTexts(site, histology, behaviour)
                         : ReadCodeTexts(site, histology);
}

}  // namespace

// Every view points into text_, so the views stay valid as long as the column does and scratch is
// not needed.
void TSingleCodeColumn::Read(size_t /*first*/, size_t n, std::string_view* texts,
                             std::string* /*scratch*/) const {
  std::fill(texts, texts + n, std::string_view(text_));
}

// Appends to `out` without clearing it. A zero code point is written as a zero byte, so the caller
// leaves trailing NULs out of `count`. Example: 0x20AC takes the three-byte branch and gives E2 82
// AC.
void AppendUtf8(const uint32_t* points, size_t count, std::string* out) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = points[i];
    // Replaced before the length is chosen, so a bad code point always takes the three-byte
    // branch.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// `flags` must point to four characters; exactly four are copied, so no terminating NUL is needed.
std::string JoinedReasons(const TCodeTexts& codes, const TCodeBytes& bytes, const char* flags,
                          bool not_converted) {
  std::string joined;
  for (const std::string& reason :
       FlagReasons(std::string(codes.site), std::string(codes.histology),
                   std::string(codes.behaviour), std::string(flags, 4), &bytes)) {
    if (!joined.empty()) joined += "; ";
    joined += reason;
  }
  // The review list's words for a listed record that no rule explains.
  if (joined.empty() && not_converted) joined = "not converted";
  return joined;
}

TColumnConversion::TColumnConversion(const TCodeColumn* site, const TCodeColumn* histology,
                                     const TCodeColumn* behaviour, size_t rows, int threads)
    : site_(site), histology_(histology), behaviour_(behaviour), rows_(rows) {
  const int wanted = threads > 0 ? threads : ZdOsProcessorCount();
  // Whole multiples of kRowsPerThread, but at least 1: 200000 rows make 3 threads useful however
  // many are asked for, and 100000 rows, or none, stay on the caller's thread.
  const size_t useful = std::max<size_t>(1, rows / kRowsPerThread);
  threads_ = static_cast<int>(std::min<size_t>({static_cast<size_t>(std::max(wanted, 1)), useful,
                                                static_cast<size_t>(kMostThreads)}));
}

// Calls work(first, end, t), where t numbers the range and lets the work keep results of its own
// per thread. Ranges ascend with t and depend only on rows_ and threads_, so two calls give the
// same t the same rows; Convert() and Explain() both rely on this.
template <typename Work>
void TColumnConversion::Split(const Work& work) const {
  const size_t count = static_cast<size_t>(threads_);
  // The first rows_ % count ranges get one row more. For 200000 rows and 3 threads the bounds are
  // 0, 66667, 133334 and 200000.
  auto range = [&](size_t t) { return rows_ / count * t + std::min(t, rows_ % count); };
  if (count == 1) {
    work(size_t{0}, rows_, size_t{0});
    return;
  }
  std::vector<std::exception_ptr> failures(count);
  std::vector<std::thread> threads;
  threads.reserve(count - 1);
  auto run = [&](size_t t) {
    try {
      // An exception leaving a thread's function would end the process, so it is kept here and
      // thrown again on the caller's thread.
      work(range(t), range(t + 1), t);
    } catch (...) {
      failures[t] = std::current_exception();
    }
  };
  try {
    for (size_t t = 1; t < count; ++t) threads.emplace_back(run, t);
  } catch (...) {
    // If a thread cannot be started, those already running must be joined first: they use this
    // function's locals, and destroying a joinable std::thread terminates the process.
    for (std::thread& thread : threads) thread.join();
    throw;
  }
  run(0);
  for (std::thread& thread : threads) thread.join();
  // Looked at only after every join. If several ranges failed, the failure of the lowest one is
  // thrown.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// Each column has its own scratch string, so reading one does not invalidate the views of another.
// Deferred records keep their mark here, and `behaviour` is left untouched when there is no such
// column; callers handle both.
void TColumnConversion::ReadTexts(size_t first, size_t n, std::string_view* site,
                                  std::string_view* histology, std::string_view* behaviour,
                                  std::string* scratch) const {
  site_->Read(first, n, site, &scratch[0]);
  histology_->Read(first, n, histology, &scratch[1]);
  if (behaviour_ != nullptr) behaviour_->Read(first, n, behaviour, &scratch[2]);
}

void TColumnConversion::Convert() {
  const TConvertLookup& lookup = TConvertLookup::Get();
  // Sized before the threads start. Each then writes only the elements of its own rows, so no lock
  // is needed.
  slots_.assign(rows_, 0);
  std::vector<std::vector<size_t>> deferred(static_cast<size_t>(threads_));
  Split([&](size_t first, size_t end, size_t t) {
    std::string_view site[kBatch], histology[kBatch], behaviour[kBatch];
    std::string scratch[3];
    for (size_t at = first; at < end; at += kBatch) {
      const size_t n = std::min(kBatch, end - at);
      ReadTexts(at, n, site, histology, behaviour, scratch);
      for (size_t i = 0; i < n; ++i) {
        const std::string_view beh = behaviour_ != nullptr ? behaviour[i] : std::string_view();
        if (TCodeColumn::IsDeferred(site[i]) || TCodeColumn::IsDeferred(histology[i]) ||
            TCodeColumn::IsDeferred(beh)) {
          slots_[at + i] = kDeferredSlot;
          deferred[t].push_back(at + i);
          continue;
        }
        const TCodeBytes bytes = CodeBytes(Codes(site[i], histology[i], beh, behaviour_ != nullptr));
        slots_[at + i] = static_cast<uint32_t>(
            lookup.Slot(lookup.Find(bytes.site, bytes.histology, bytes.behaviour)));
      }
    }
  });
  deferred_.clear();
  // Joining the lists in thread order keeps deferred_ ascending, which the binary search in
  // Explain() needs.
  for (const std::vector<size_t>& rows : deferred) {
    deferred_.insert(deferred_.end(), rows.begin(), rows.end());
  }
  resolved_.assign(deferred_.size(), TResolved());
}

// `k` is a position in deferred(), not a row number.
void TColumnConversion::Resolve(size_t k, std::string site, std::string histology,
                                std::string behaviour) {
  const TConvertLookup& lookup = TConvertLookup::Get();
  TResolved& resolved = resolved_[k];
  // Stored before the lookup because the code texts are views into these strings, and kept
  // afterwards because Explain() needs the texts again.
  resolved = {std::move(site), std::move(histology), std::move(behaviour)};
  const TCodeBytes bytes = CodeBytes(
      Codes(resolved.site, resolved.histology, resolved.behaviour, behaviour_ != nullptr));
  slots_[deferred_[k]] =
      static_cast<uint32_t>(lookup.Slot(lookup.Find(bytes.site, bytes.histology, bytes.behaviour)));
}

namespace {

// What each slot of the tables writes: its codes as indexes into the
// categories, and its flags as bits ([0] lowest).
struct TSlotOutputs {
  int16_t histology;
  int8_t behaviour;
  int8_t flags;
  uint8_t bits;
};

// The categories are every code the tables can write, the same in every
// call, so that results of several calls (the partitions of a data set)
// share them. Made once per process.
struct TCategories {
  std::vector<std::string> histologies, behaviours, flags;
  std::vector<TSlotOutputs> by_slot;

  TCategories() {
    const TConvertLookup& lookup = TConvertLookup::Get();
    for (size_t slot = 0; slot < lookup.Slots(); ++slot) {
      const TConversionResult& result = lookup.ResultOf(slot);
      // Added before the test below, since records that are not converted have flags too, while
      // their codes must not become categories.
      flags.emplace_back(result.flags, 4);
      if (result.outcome & TConvertLookup::kOutcomeNotConverted) continue;
      histologies.emplace_back(result.histology, 4);
      behaviours.emplace_back(1, result.behaviour);
    }
    for (std::vector<std::string>* texts : {&histologies, &behaviours, &flags}) {
      std::sort(texts->begin(), texts->end());
      texts->erase(std::unique(texts->begin(), texts->end()), texts->end());
    }
    // Exact, not merely a lower bound, because every text looked up was put into the sorted list
    // above.
    auto index = [](const std::vector<std::string>& texts, std::string_view text) {
      return std::lower_bound(texts.begin(), texts.end(), text) - texts.begin();
    };
    by_slot.resize(lookup.Slots());
    for (size_t slot = 0; slot < by_slot.size(); ++slot) {
      const TConversionResult& result = lookup.ResultOf(slot);
      TSlotOutputs& out = by_slot[slot];
      const bool converted = (result.outcome & TConvertLookup::kOutcomeNotConverted) == 0;
      out.histology = converted ? static_cast<int16_t>(index(
                                      histologies, std::string_view(result.histology, 4)))
                                : int16_t{-1};
      out.behaviour = converted ? static_cast<int8_t>(index(
                                      behaviours, std::string_view(&result.behaviour, 1)))
                                : int8_t{-1};
      out.flags = static_cast<int8_t>(index(flags, std::string_view(result.flags, 4)));
      out.bits = 0;
      // The first flag character becomes bit 0: "0100" gives 2, which Finish() reads as an invalid
      // site.
      for (int k = 0; k < 4; ++k) out.bits |= (result.flags[k] == '1' ? 1 : 0) << k;
    }
  }

  static const TCategories& Get() {
    // Initialisation of a local static is thread-safe, so concurrent first calls build the table
    // once.
    static const TCategories categories;
    return categories;
  }
};

}  // namespace

const std::vector<std::string>& TColumnConversion::histology_categories() {
  return TCategories::Get().histologies;
}
const std::vector<std::string>& TColumnConversion::behaviour_categories() {
  return TCategories::Get().behaviours;
}
const std::vector<std::string>& TColumnConversion::flags_categories() {
  return TCategories::Get().flags;
}

void TColumnConversion::Finish(const TOutputs& outputs) {
  const TCategories& categories = TCategories::Get();
  const std::vector<TSlotOutputs>& by_slot = categories.by_slot;
  Split([&](size_t first, size_t end, size_t) {
    for (size_t i = first; i < end; ++i) {
      const TSlotOutputs& out = by_slot[slots_[i]];
      outputs.histology[i] = out.histology;
      outputs.behaviour[i] = out.behaviour;
      outputs.flags[i] = out.flags;
      outputs.hand_review[i] = out.bits & 1;
      outputs.invalid_site[i] = (out.bits >> 1) & 1;
      outputs.invalid_histology[i] = (out.bits >> 2) & 1;
      outputs.invalid_behaviour[i] = (out.bits >> 3) & 1;
    }
  });
  // Cleared first so that a call without reasons does not keep the categories of an earlier one.
  reason_categories_.clear();
  if (outputs.reasons != nullptr) Explain(outputs.reasons);
}

void TColumnConversion::Explain(int32_t* reasons) {
  const TConvertLookup& lookup = TConvertLookup::Get();
  // Each thread words each distinct triple of texts once, numbering its
  // reasons itself; the numbers become category indexes afterwards.
  const size_t count = static_cast<size_t>(threads_);
  std::vector<std::vector<std::string>> words(count);
  Split([&](size_t first, size_t end, size_t t) {
    std::unordered_map<std::string, int32_t> by_codes;
    std::unordered_map<std::string, int32_t> by_words;
    std::string_view site[kBatch], histology[kBatch], behaviour[kBatch];
    std::string scratch[3];
    std::string key;
    // The first deferred record at or after this thread's range. With deferred rows 5 and 70000, a
    // range starting at 66667 begins at index 1.
    size_t next_deferred = static_cast<size_t>(
        std::lower_bound(deferred_.begin(), deferred_.end(), first) - deferred_.begin());
    for (size_t at = first; at < end; at += kBatch) {
      const size_t n = std::min(kBatch, end - at);
      ReadTexts(at, n, site, histology, behaviour, scratch);
      for (size_t i = 0; i < n; ++i) {
        std::string_view beh = behaviour_ != nullptr ? behaviour[i] : std::string_view();
        std::string_view s = site[i], h = histology[i];
        // Rows are visited in ascending order, as deferred_ is, so one moving index pairs each
        // deferred row with its resolved texts.
        if (next_deferred < deferred_.size() && deferred_[next_deferred] == at + i) {
          const TResolved& resolved = resolved_[next_deferred++];
          s = resolved.site;
          h = resolved.histology;
          beh = resolved.behaviour;
        }
        const TCodeTexts codes = Codes(s, h, beh, behaviour_ != nullptr);
        key.clear();
        for (std::string_view text : {codes.site, codes.histology, codes.behaviour}) {
          // The length before each text keeps different triples apart: "C18" with "18240" and
          // "C181" with "8240" would otherwise both join to "C1818240".
          key.append(std::to_string(text.size())).append(1, ':').append(text);
        }
        auto found = by_codes.find(key);
        if (found == by_codes.end()) {
          const TConversionResult& result = lookup.ResultOf(slots_[at + i]);
          std::string joined =
              JoinedReasons(codes, CodeBytes(codes), result.flags,
                            (result.outcome & TConvertLookup::kOutcomeNotConverted) != 0);
          // Different codes may have the same reasons. An existing entry keeps its number; a new
          // one gets the next index of words[t]. An empty text is numbered like any other, so
          // records without remarks get a category too.
          auto word = by_words.emplace(joined, static_cast<int32_t>(words[t].size()));
          if (word.second) words[t].push_back(std::move(joined));
          found = by_codes.emplace(key, word.first->second).first;
        }
        // For now a number that has meaning only within thread t.
        reasons[at + i] = found->second;
      }
    }
  });
  std::vector<std::string> all;
  for (const std::vector<std::string>& texts : words) all.insert(all.end(), texts.begin(), texts.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  // Translates each thread's numbers into positions in the sorted list: if thread 0 met "b" and
  // then "a", its entry is {1, 0}.
  std::vector<std::vector<int32_t>> category(count);
  for (size_t t = 0; t < count; ++t) {
    for (const std::string& text : words[t]) {
      category[t].push_back(
          static_cast<int32_t>(std::lower_bound(all.begin(), all.end(), text) - all.begin()));
    }
  }
  // The split is the same as above, so each row is translated with the table of the thread that
  // numbered it.
  Split([&](size_t first, size_t end, size_t t) {
    for (size_t i = first; i < end; ++i) reasons[i] = category[t][static_cast<size_t>(reasons[i])];
  });
  reason_categories_ = std::move(all);
}
