// Helpers shared by the libFuzzer targets of this folder: a scratch folder
// for files the code under test must read from disk, whole-file reads and
// writes, in-memory library streams, and the check that turns a broken
// property into a crash libFuzzer records with its input.
//
// Each target runs in one process, one input at a time, so the helpers keep
// no locks.
#ifndef FUZZ_FUZZSUPPORT_H_
#define FUZZ_FUZZSUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "zd/ZdStreamInterface.h"

namespace fuzz {

// Aborts with `what` on standard error when `condition` is false, so that
// libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition, what) ::fuzz::Check((condition), #condition, (what), __FILE__, __LINE__)
void Check(bool condition, const char* expression, const std::string& what, const char* file,
           int line);

// The path of `name` in this process's scratch folder (under $TMPDIR, else
// /dev/shm when it is writable, else /tmp), made on first use and removed
// with its files when the process exits.
std::string ScratchFile(const std::string& name);

// Replaces the file at `path` with exactly `bytes`; aborts when it cannot.
void WriteWholeFile(const std::string& path, const std::string& bytes);
// The bytes of the file at `path` ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);

// A library stream over bytes in memory: reads consume `bytes` from
// `read_at`, writes append to `bytes`.
class MemoryStream final : public ZdStreamInterface {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string initial) : bytes(std::move(initial)) {}

  void GetName(ZdString& name) const override;
  int32_t Read(void* buffer, int32_t count, bool required) override;
  void Write(const void* data, int32_t count) override;

  std::string bytes;
  size_t read_at = 0;
};

// Splits `data` at the first `separator`: the text before it goes to `head`,
// the rest to `tail`. Without the separator all of `data` is the head.
void SplitAt(const uint8_t* data, size_t size, const std::string& separator, std::string* head,
             std::string* tail);

}  // namespace fuzz

#endif  // FUZZ_FUZZSUPPORT_H_
