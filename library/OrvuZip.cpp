// The shared library that hosts load, liborvuzip.so. It exports Compress and
// UnCompress (declared in orvuzip.h, defined with their jobs in f_zip) and
// nothing else: the engine is built with hidden visibility, and the version
// script orvuzip.map keeps every other symbol local.
//
// Start-up: loading the library runs the engine's module initializers before
// dlopen returns. The memory manager is the C++ run time's own. The record
// signatures hold their standard values from constant initialization on and
// are set once by their module's initializer; the class registry of the
// object lists is made on its first use and stays empty. The library's own
// modules have nothing to initialize, and nothing of the library runs when
// threads start or end. Unloading runs the modules' finalizers in reverse
// order. No state of one call reaches the next.
#include "library/orvuzip.h"

namespace {

// The export table, by ordinal: 1 UnCompress, 2 Compress. ELF has no
// ordinals; the table's references also link the module of the two exports
// into the library.
[[gnu::used]] bool (*const kExportTable[])(char**) = {&UnCompress, &Compress};

}  // namespace
