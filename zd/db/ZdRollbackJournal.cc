/*
 * Saves the parts of files that are about to change, so that an interrupted change can be undone.
 * Callers name files and offsets with Keep, call Begin before touching them, and end with Commit
 * or Restore. Begin writes the old bytes, a checksum and an end mark into one journal file. As
 * long as a whole journal exists the change counts as unfinished, and Recover rolls it back;
 * deleting the journal is what makes the change final.
 */
#include "zd/db/ZdRollbackJournal.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "zd/ZdException.h"
#include "zd/ZdFileName.h"
#include "zd/ZdIO.h"
#include "zd/os/ZdOsFile.h"

namespace {

constexpr const char* kModule = "ZdRollbackJournal";
constexpr char kMagic[8] = {'Z', 'd', 'J', 'r', 'n', 'l', '0', '1'};
constexpr char kEnd[4] = {'D', 'O', 'N', 'E'};
constexpr uint32_t kStep = 8192;
constexpr uint32_t kFnvOffset = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;
// Longer names than this are no names this library makes.
constexpr uint32_t kMaxName = 4096;

// 32-bit FNV-1a: exclusive-or first, then multiply, with the unsigned wrap intended. Being
// running, it gives the same result however the bytes are split into chunks.
void Hash(uint32_t& hash, const void* bytes, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < count; ++i) hash = (hash ^ p[i]) * kFnvPrime;
}

void Encode(uint32_t value, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t Decode(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::string Folder(const std::string& name) {
  ZdFileName file(name.c_str());
  return file.GetLocation();
}

// The journal stores names without their folder, and RestoreFrom puts the journal's own folder in
// front. Kept files must therefore lie beside the journal.
std::string BaseName(const std::string& name) {
  ZdFileName file(name.c_str());
  return file.GetFileNameWithExtension();
}

// Writes through a file, hashing what it writes.
class Writer {
 public:
  explicit Writer(ZdIO& io) : io_(io) {}
  void Put(const void* bytes, uint32_t count) {
    io_.Write(bytes, static_cast<int32_t>(count));
    Hash(hash_, bytes, count);
  }
  void PutU32(uint32_t value) {
    unsigned char bytes[4];
    Encode(value, bytes);
    Put(bytes, 4);
  }
  uint32_t GetHash() const { return hash_; }

 private:
  ZdIO& io_;
  uint32_t hash_ = kFnvOffset;
};

// Reads a journal front to back, hashing what it reads; false once the
// journal ends early.
class Reader {
 public:
  explicit Reader(ZdIO& io) : io_(io) {}
  bool Get(void* bytes, uint32_t count) {
    // A short read counts as the end of the journal, and its bytes stay out of the hash.
    if (io_.Read(bytes, static_cast<int32_t>(count), false) != static_cast<int32_t>(count)) {
      return false;
    }
    Hash(hash_, bytes, count);
    return true;
  }
  bool GetU32(uint32_t* value) {
    unsigned char bytes[4];
    if (!Get(bytes, 4)) return false;
    *value = Decode(bytes);
    return true;
  }
  uint32_t GetHash() const { return hash_; }

 private:
  ZdIO& io_;
  uint32_t hash_ = kFnvOffset;
};

// What precedes an entry's saved bytes. For a file of 1000 bytes kept from offset 600, old_size is
// 1000, offset 600 and count 400; the 400 bytes follow directly.
struct EntryHead {
  bool existed = false;
  std::string name;
  uint32_t old_size = 0;
  uint32_t offset = 0;
  uint32_t count = 0;
};

bool ReadHead(Reader& in, EntryHead* head) {
  unsigned char existed;
  uint32_t name_length;
  // The length is checked before the string is allocated, so a damaged number cannot ask for
  // gigabytes.
  if (!in.Get(&existed, 1) || !in.GetU32(&name_length) || name_length > kMaxName) return false;
  std::string name(name_length, '\0');
  if (name_length > 0 && !in.Get(&name[0], name_length)) return false;
  head->existed = existed != 0;
  head->name = std::move(name);
  return in.GetU32(&head->old_size) && in.GetU32(&head->offset) && in.GetU32(&head->count);
}

// True when the journal is whole: every entry, checksum and end mark.
bool IsComplete(const std::string& journal_name) {
  ZdIO io(journal_name.c_str(), ZdIOInterface::kRead);
  Reader in(io);
  char magic[sizeof kMagic];
  uint32_t entries;
  if (!in.Get(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
      !in.GetU32(&entries)) {
    return false;
  }
  std::vector<char> block(kStep);
  // The entry count is not yet verified here, but a wrong one does no harm: the loop stops at the
  // first read past the end.
  for (uint32_t e = 0; e < entries; ++e) {
    EntryHead head;
    if (!ReadHead(in, &head)) return false;
    for (uint32_t rest = head.count; rest > 0;) {
      const uint32_t chunk = std::min(rest, kStep);
      if (!in.Get(block.data(), chunk)) return false;
      rest -= chunk;
    }
  }
  // Taken before the stored checksum is read, because GetU32 would add those bytes to the hash.
  // Begin takes its hash at the same point.
  const uint32_t expected = in.GetHash();
  uint32_t stored;
  char end[sizeof kEnd];
  if (!in.GetU32(&stored) || !in.Get(end, sizeof end)) return false;
  if (std::memcmp(end, kEnd, sizeof kEnd) != 0) return false;
  if (stored != expected) {
    // The end mark is there, so the journal was once finished. Returning false would make Recover
    // delete it, and with it the old bytes; the exception leaves it on the disk.
    RaiseZdException("Journal \"%s\" is damaged", kModule, journal_name.c_str());
  }
  return true;
}

// Gives the open file `io` the size `size`.
void SetSize(ZdIO& io, uint32_t size) {
  // Only shortens. RestoreFrom has already written the saved tail, which ends at the old size; a
  // file that grew from 1000 to 1500 bytes loses the last 500.
  const uint32_t length = io.GetExactLength();
  if (length > size) io.Truncate(static_cast<int32_t>(length - size));
}

// Expects a whole journal, either written by Begin or checked by IsComplete, and so ignores the
// read results. It writes the same bytes to the same places each time, so a run that was
// interrupted can simply be repeated from the start.
void RestoreFrom(const std::string& journal_name) {
  const std::string folder = Folder(journal_name);
  ZdIO io(journal_name.c_str(), ZdIOInterface::kRead);
  Reader in(io);
  char magic[sizeof kMagic];
  uint32_t entries = 0;
  in.Get(magic, sizeof magic);
  in.GetU32(&entries);
  std::vector<char> block(kStep);
  for (uint32_t e = 0; e < entries; ++e) {
    EntryHead head;
    ReadHead(in, &head);
    const std::string name = folder + head.name;
    if (!head.existed) {
      // The file was made after Begin, so going back means removing it. It may already be gone
      // after an earlier, interrupted run.
      if (ZdIOInterface::GetFileExists(name.c_str())) ZdIOInterface::Delete(name.c_str());
      continue;
    }
    ZdIO file(name.c_str(),
              ZdIOInterface::kRead | ZdIOInterface::kReadWrite | ZdIOInterface::kCreate);
    uint32_t at = head.offset;
    for (uint32_t rest = head.count; rest > 0;) {
      const uint32_t chunk = std::min(rest, kStep);
      in.Get(block.data(), chunk);
      file.WriteTo(at, block.data(), static_cast<int32_t>(chunk));
      at += chunk;
      rest -= chunk;
    }
    SetSize(file, head.old_size);
    // Each restored file is forced to the disk before the journal is deleted below; the other
    // order could lose the old bytes in a crash.
    file.SyncToDisk();
    file.Close();
  }
  io.Close();
  ZdIOInterface::Delete(journal_name.c_str());
  ZdOsSyncDirectory(folder.c_str());
}

}  // namespace

ZdRollbackJournal::ZdRollbackJournal(std::string journal_name)
    : journal_name_(std::move(journal_name)) {}

// Only notes the request; nothing is read until Begin. Bytes before `offset` are not saved, so the
// change must leave them alone. Offset 0 saves the whole file.
void ZdRollbackJournal::Keep(const std::string& file_name, uint32_t offset) {
  kept_.push_back(Kept{file_name, offset});
}

void ZdRollbackJournal::Begin() {
  try {
    try {
      // Truncation discards a journal left under this name, so Recover has to run before a new
      // Begin.
      ZdIO io(journal_name_.c_str(), ZdIOInterface::kRead | ZdIOInterface::kReadWrite |
                                         ZdIOInterface::kCreate | ZdIOInterface::kTruncate);
      Writer out(io);
      out.Put(kMagic, sizeof kMagic);
      out.PutU32(static_cast<uint32_t>(kept_.size()));
      std::vector<char> block(kStep);
      for (const Kept& kept : kept_) {
        const bool existed = ZdIOInterface::GetFileExists(kept.file_name.c_str());
        ZdIO file;
        uint32_t size = 0;
        if (existed) {
          file.Open(kept.file_name.c_str(), ZdIOInterface::kRead);
          size = file.GetExactLength();
        }
        // Keeps `size - offset` from wrapping: offset 300 in a file of 100 bytes becomes 100, with
        // nothing to save. The old size is still recorded, so bytes appended later are cut off
        // again.
        const uint32_t offset = std::min(kept.offset, size);
        const std::string name = BaseName(kept.file_name);
        const unsigned char existed_byte = existed ? 1 : 0;
        out.Put(&existed_byte, 1);
        out.PutU32(static_cast<uint32_t>(name.size()));
        out.Put(name.data(), static_cast<uint32_t>(name.size()));
        out.PutU32(size);
        out.PutU32(offset);
        out.PutU32(size - offset);
        for (uint32_t at = offset; at < size;) {
          const uint32_t chunk = std::min(size - at, kStep);
          file.ReadFrom(at, block.data(), static_cast<int32_t>(chunk), true);
          out.Put(block.data(), chunk);
          at += chunk;
        }
      }
      // Read before it is written, since PutU32 hashes its own bytes too. The end mark comes last,
      // so a journal cut short lacks it.
      const uint32_t hash = out.GetHash();
      out.PutU32(hash);
      out.Put(kEnd, sizeof kEnd);
      // The journal is on the disk before any file it protects changes.
      io.SyncToDisk();
      io.Close();
      // Syncing the file does not make its directory entry durable; without this step a crash
      // could leave changed files and no journal.
      if (ZdOsSyncDirectory(Folder(journal_name_).c_str()) != 0) {
        RaiseZdSystemException("Could not force the folder of \"%s\" to the disk -- ", false,
                               kModule, journal_name_.c_str());
      }
    } catch (...) {
      // Nothing has been changed yet: no journal, no state to go back to.
      ZdOsUnlink(journal_name_.c_str());
      throw;
    }
    // Set only after everything succeeded, so after a failed Begin both Commit and Restore do
    // nothing.
    begun_ = true;
  } catch (ZdException& e) {
    e.AddCallPath("Begin()", kModule);
    throw;
  }
}

void ZdRollbackJournal::Commit() {
  try {
    if (!begun_) return;
    // This is the moment the change becomes final. The changed files are not synced here, so the
    // caller must have forced them to the disk before.
    ZdIOInterface::Delete(journal_name_.c_str());
    begun_ = false;
    ZdOsSyncDirectory(Folder(journal_name_).c_str());
  } catch (ZdException& e) {
    e.AddCallPath("Commit()", kModule);
    throw;
  }
}

void ZdRollbackJournal::Restore() {
  try {
    if (!begun_) return;
    RestoreFrom(journal_name_);
    // Not reached when the restore throws, so Restore can be called again.
    begun_ = false;
  } catch (ZdException& e) {
    e.AddCallPath("Restore()", kModule);
    throw;
  }
}

bool ZdRollbackJournal::Recover(const std::string& journal_name) {
  try {
    if (!ZdIOInterface::GetFileExists(journal_name.c_str())) return false;
    // A journal without its end means Begin never finished, so the files it names were not yet
    // changed and it can be dropped.
    if (!IsComplete(journal_name)) {
      ZdIOInterface::Delete(journal_name.c_str());
      return false;
    }
    RestoreFrom(journal_name);
    return true;
  } catch (ZdException& e) {
    e.AddCallPath("Recover()", kModule);
    throw;
  }
}
