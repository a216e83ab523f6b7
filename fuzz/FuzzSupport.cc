/*
 * Gives fuzz targets their file and stream plumbing, with failures ending in an abort. ScratchFile
 * creates one folder on its first call and reuses it through a shared static path, which an exit
 * handler later reads to delete the folder. MemoryStream keeps a read position separate from the
 * end, where writes append.
 */
#include "fuzz/FuzzSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "zd/ZdException.h"
#include "zd/ZdString.h"

namespace fuzz {

namespace {

std::filesystem::path& ScratchFolder() {
  static std::filesystem::path folder;
  return folder;
}

void RemoveScratchFolder() {
  // The error_code overload reports failure without throwing, since an exception leaving an exit
  // handler would terminate the process.
  std::error_code error;
  std::filesystem::remove_all(ScratchFolder(), error);
}

std::filesystem::path ScratchRoot() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  // Files written for every input cost less in memory than on disk.
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

}  // namespace

void Check(bool condition, const char* expression, const std::string& what, const char* file,
           int line) {
  if (condition) return;
  std::fprintf(stderr, "%s:%d: property broken: %s\n  (%s)\n", file, line, what.c_str(),
               expression);
  std::abort();
}

std::string ScratchFile(const std::string& name) {
  std::filesystem::path& folder = ScratchFolder();
  if (folder.empty()) {
    // mkdtemp overwrites the X's in place, so pattern then holds the real folder name.
    std::string pattern = (ScratchRoot() / "icdfuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(&pattern[0]) != nullptr, "cannot make a scratch folder");
    folder = pattern;
    // Registered after the static path was constructed, so the handler runs before that path is
    // destroyed.
    std::atexit(RemoveScratchFolder);
  }
  return (folder / name).string();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes, so the check below also catches a write that fails only then.
  out.close();
  FUZZ_CHECK(out.good(), "cannot write " + path);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void MemoryStream::GetName(ZdString& name) const { name = "memory"; }

// Needs read_at <= bytes.size(), or the subtraction wraps. With 10 bytes, read_at 8 and count 4,
// it copies 2 and moves to 10, then returns 2, or throws if required.
int32_t MemoryStream::Read(void* buffer, int32_t count, bool required) {
  const size_t available = bytes.size() - read_at;
  const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), available);
  if (n > 0) std::memcpy(buffer, bytes.data() + read_at, n);
  read_at += n;
  if (required && n < static_cast<size_t>(std::max(count, 0))) {
    RaiseZdException("Unable to perform a required read at offset %ld of \"%s\"", "ZdIO",
                     static_cast<long>(read_at), "memory");
  }
  return static_cast<int32_t>(n);
}

void MemoryStream::Write(const void* data, int32_t count) {
  if (count > 0) bytes.append(static_cast<const char*>(data), static_cast<size_t>(count));
}

// The separator lands in neither part: "ab--cd" split at "--" gives "ab" and "cd".
void SplitAt(const uint8_t* data, size_t size, const std::string& separator, std::string* head,
             std::string* tail) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t at = all.find(separator);
  if (at == std::string::npos) {
    *head = all;
    tail->clear();
  } else {
    *head = all.substr(0, at);
    *tail = all.substr(at + separator.size());
  }
}

}  // namespace fuzz
