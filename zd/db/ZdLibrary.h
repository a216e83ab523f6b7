// Library start-up and shut-down: the process-wide objects that many classes
// of the library read.
//
// ZdLibraryStartup creates, in this order, the global format library (empty,
// no dictionary name, flag 1), the file-type array (a ZdArray of four pointer
// elements: text, compressed binary, gzip and clustered file types), the
// flag-type registry (the four built-in flag types, ordered by name) and probes
// the operating system's lock capabilities. ZdLibraryShutdown deletes the
// three objects and frees the allocation reserve. Running the start-up again
// replaces what an earlier run created.
//
// Ownership: the start-up owns the format library, the array and the registry
// until the shut-down; the file types and flag types they point to are static
// objects that live for the whole process and are never deleted here.
//
// Threads: both functions run on one thread before and after all other
// library use; they take no locks.
//
// Throws: neither function catches. A ZdMemoryException from an allocation or
// the OS-version error of SetOSCapabilities propagates; objects made by the
// earlier steps stay in place.
#ifndef ZD_DB_ZDLIBRARY_H_
#define ZD_DB_ZDLIBRARY_H_

#include "zd/db/ZdFlagType.h"  // ZdFlagTypeRegistry

class ZdArray;
class ZdFileType;
class ZdFormatLib;

void ZdLibraryStartup();
void ZdLibraryShutdown();

// The flag-type registry: the built-in flag types in name order ("Hidden",
// "ReadOnly", "Required", "System"). Null before start-up and after shut-down.
// The registry and the flag types stay owned by the library.
ZdFlagTypeRegistry* GetFlagTypeRegistry();

// The global format library that fields without an owning file use. Null
// before start-up and after shut-down; owned by the library.
ZdFormatLib* GetGlobalFormatLib();

// The file-type array: four elements, each the address of a process-wide
// ZdFileType (0 text, 1 compressed binary, 2 gzip, 3 clustered). Null before
// start-up and after shut-down; owned by the library.
const ZdArray* GetFileTypeArray();

// The file type stored at `index` of the file-type array (0..3), or null when
// the start-up has not run.
const ZdFileType* GetLibraryFileType(long index);

#endif  // ZD_DB_ZDLIBRARY_H_
