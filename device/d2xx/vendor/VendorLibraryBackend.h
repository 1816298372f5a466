#pragma once
// The vendor-library backend: the adapter vendor's D2XX library, loaded at run
// time and called with the library's own flags and arguments. The library's
// handles stay inside the backend; the driver layer hands out its own.

#include <memory>
#include <string>

#include "device/d2xx/Backend.h"

namespace d2xx {

// File name of the library on this platform: libftd2xx.so, FTD2XX.DLL or
// libftd2xx.dylib.
const char* VendorLibraryFileName();

// The backend, or why there is none (naming the library and any missing
// function).
using VendorLoadResult = Expected<std::unique_ptr<Backend>>;

// Loads the library from an absolute path, or, given an empty path, by its file
// name from the system's library search path. A relative path is refused, and
// the working directory is never searched. A library that lacks any of the eleven
// functions a Send and an open need is not used at all; one without
// FT_GetLatencyTimer is used, and that query answers status::NotSupported.
VendorLoadResult LoadVendorLibrary(const std::string& absolutePathOrEmpty);

}  // namespace d2xx
