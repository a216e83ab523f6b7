// The conversion over whole columns of codes, for the Python module and the
// R package: every record is looked up in the program's own tables
// (TConvertLookup), on worker threads, without a call into the interpreter
// per record. The front end hands in its columns as TCodeColumn objects and
// gets back, for each output column, one small category index per record and
// the categories' texts, which it turns into its own vectors.
//
// Codes are read as every code text is read (convert/CodeTexts.h), the
// command line's `code` command included: blanks around a code are dropped,
// the site "C18.1" stands for "C181", and without a behaviour column the
// histology may hold "8240/1".
#ifndef BINDINGS_CORE_CODECOLUMNS_H_
#define BINDINGS_CORE_CODECOLUMNS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/CodeTexts.h"

// One argument of a conversion: a column of texts, or a single text for every
// record.
class TCodeColumn {
 public:
  virtual ~TCodeColumn() = default;

  // The texts of records [first, first + n) into `texts[0..n)`, as UTF-8
  // (missing values as empty texts). Called from worker threads, several at
  // once: it may not call into the interpreter. A record it cannot read
  // there gets Deferred(); the front end reads it afterwards
  // (TColumnConversion::Resolve). `scratch` is the calling thread's own, for
  // texts that must be re-encoded; views into it stay valid until the next
  // call with the same scratch.
  virtual void Read(size_t first, size_t n, std::string_view* texts,
                    std::string* scratch) const = 0;

  // The text that marks a record the column could not read.
  static std::string_view Deferred() { return std::string_view(kDeferredMark, 0); }
  static bool IsDeferred(std::string_view text) { return text.data() == kDeferredMark; }

 private:
  static const char kDeferredMark[1];
};

// A single text for every record.
class TSingleCodeColumn final : public TCodeColumn {
 public:
  explicit TSingleCodeColumn(std::string text) : text_(std::move(text)) {}
  void Read(size_t first, size_t n, std::string_view* texts, std::string* scratch) const override;

 private:
  std::string text_;
};

// Texts decoded from UTF-32 code points (NumPy's fixed-width "U" arrays):
// `width` code points per record, trailing NULs not part of the text. Code
// points that UTF-8 cannot hold (lone surrogates, above U+10FFFF) become
// U+FFFD.
void AppendUtf8(const uint32_t* points, size_t count, std::string* out);

// The review list's reasons for a record whose codes read as `codes` (and
// look up as `bytes`), joined as the review list joins them ("; "), the
// same words as `icdo3to2 code --explain`; empty for a record converted
// without remarks.
std::string JoinedReasons(const TCodeTexts& codes, const TCodeBytes& bytes, const char* flags,
                          bool not_converted);

// One conversion of whole columns:
//   TColumnConversion conversion({&site, &histology, &behaviour}, rows, threads);
//   conversion.Convert();                     // no interpreter needed
//   for each row in conversion.deferred(): conversion.Resolve(k, texts...);
//   conversion.Finish(outputs);               // no interpreter needed
class TColumnConversion {
 public:
  // `behaviour` null: the behaviour is in the histology ("8240/1"). The
  // columns are borrowed and must outlive the object. `threads` 0: as many
  // as the process may run on.
  TColumnConversion(const TCodeColumn* site, const TCodeColumn* histology,
                    const TCodeColumn* behaviour, size_t rows, int threads);

  // Looks every record up. Records of which a column gave Deferred() are
  // listed in deferred(), in row order. Throws std::bad_alloc.
  void Convert();
  const std::vector<size_t>& deferred() const { return deferred_; }

  // The texts of the `k`th deferred record, read by the front end (each as
  // the column would have given it).
  void Resolve(size_t k, std::string site, std::string histology, std::string behaviour);

  // Where Finish() writes: one entry per record, each an index into the
  // categories below (or -1: ICD-O-2 code missing, the record not
  // converted). `reasons` may be null (no reasons). The booleans are 0/1.
  struct TOutputs {
    int16_t* histology = nullptr;
    int8_t* behaviour = nullptr;
    int8_t* flags = nullptr;
    uint8_t* hand_review = nullptr;
    uint8_t* invalid_site = nullptr;
    uint8_t* invalid_histology = nullptr;
    uint8_t* invalid_behaviour = nullptr;
    int32_t* reasons = nullptr;
  };
  // Fills `outputs` and the categories. REQUIRES: Convert(), and Resolve()
  // for every deferred record.
  void Finish(const TOutputs& outputs);

  // The categories of the output columns, in text order: for histology,
  // behaviour and flags every value the tables can give, the same in every
  // call; for the reasons, the joined reasons of this call's records.
  static const std::vector<std::string>& histology_categories();
  static const std::vector<std::string>& behaviour_categories();
  static const std::vector<std::string>& flags_categories();
  const std::vector<std::string>& reason_categories() const { return reason_categories_; }

 private:
  struct TResolved {
    std::string site, histology, behaviour;
  };
  // The texts of records [first, first + n), deferred ones from resolved_.
  void ReadTexts(size_t first, size_t n, std::string_view* site, std::string_view* histology,
                 std::string_view* behaviour, std::string* scratch) const;
  // Runs `work(first, end)` over the rows split among the threads.
  template <typename Work>
  void Split(const Work& work) const;
  void Explain(int32_t* reasons);

  const TCodeColumn* site_;
  const TCodeColumn* histology_;
  const TCodeColumn* behaviour_;
  size_t rows_;
  int threads_;
  std::vector<uint32_t> slots_;  // TConvertLookup::Slot() of each record
  std::vector<size_t> deferred_;
  std::vector<TResolved> resolved_;  // by deferred_ index
  std::vector<std::string> reason_categories_;
};

#endif  // BINDINGS_CORE_CODECOLUMNS_H_
