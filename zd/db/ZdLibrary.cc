/*
 * Builds and drops the process-wide tables that the getters below hand out. Start-up fills each
 * table from static objects and ends with a hook; shut-down drops the tables first and then runs
 * its own hook. Outside that span the getters return null, so callers must be ready for it.
 */
#include "zd/db/ZdLibrary.h"

#include <memory>

#include "zd/db/TXDFile.h"
#include "zd/ZdArray.h"
#include "zd/db/ZdFileType.h"
#include "zd/db/ZdFormat.h"
#include "zd/ZdIOLock.h"
#include "zd/ZdString.h"

namespace {

// Gives the hooks a callable default, so they are called without a null check.
void NoHook() {}

// Written at start-up and shut-down only, on the one thread that runs them.
std::unique_ptr<ZdFormatLib> g_format_library;     // owning
ZdFormatLib* g_shared_format_library = nullptr;    // the same object, for fields
std::unique_ptr<ZdArray> g_file_types;             // four ZdFileType pointers
std::unique_ptr<ZdFlagTypeRegistry> g_flag_types;  // built-in flag types by name
void (*g_startup_hook)() = NoHook;
void (*g_shutdown_hook)() = NoHook;

constexpr int32_t kFileTypeCount = 4;

}  // namespace

void ZdLibraryStartup() {
  g_format_library.reset();
  // Cleared before the new library is made: if that allocation throws, the getter gives null and
  // not a dangling pointer.
  g_shared_format_library = nullptr;
  g_format_library = std::make_unique<ZdFormatLib>(nullptr, 1);
  g_shared_format_library = g_format_library.get();

  g_file_types.reset();
  g_file_types =
      std::make_unique<ZdArray>(static_cast<int16_t>(sizeof(const ZdFileType*)), kFileTypeCount);
  // The order here fixes the indexes: GetLibraryFileType(2) gives the gzip type.
  const ZdFileType* const types[kFileTypeCount] = {&GetTXDFileType(), &GetCBFFileType(),
                                                   &GetGZipFileType(), &GetPADFileClusteredType()};
  for (int32_t i = 0; i < kFileTypeCount; ++i) g_file_types->PutElement(&types[i], i);

  g_flag_types.reset();
  g_flag_types = std::make_unique<ZdFlagTypeRegistry>();
  for (int i = 0; i < ZdFlagType::kBuiltInCount; ++i) {
    g_flag_types->Insert(&ZdFlagType::GetBuiltIn(i));
  }

  SetOSCapabilities();
  g_startup_hook();
}

void ZdLibraryShutdown() {
  g_format_library.reset();
  g_shared_format_library = nullptr;
  g_file_types.reset();
  g_flag_types.reset();
  ZdReleaseAllocReserve();
  // Runs after the tables are gone, so a hook that calls the getters gets null.
  g_shutdown_hook();
}

ZdFlagTypeRegistry* GetFlagTypeRegistry() { return g_flag_types.get(); }

ZdFormatLib* GetGlobalFormatLib() { return g_shared_format_library; }

const ZdArray* GetFileTypeArray() { return g_file_types.get(); }

const ZdFileType* GetLibraryFileType(long index) {
  // The range is checked on the long, before the cast to 32 bits could turn a large index into a
  // small one.
  if (g_file_types == nullptr || index < 0 || index >= g_file_types->GetCount()) return nullptr;
  const ZdFileType* type = nullptr;
  g_file_types->GetElement(&type, static_cast<int32_t>(index));
  return type;
}
