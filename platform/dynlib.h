// Run-time library loading.
#pragma once

#include <string>

namespace plat {

// Opens a shared library (RTLD_NOW | RTLD_LOCAL); nullptr on failure.
void* LoadLibrary(const char* path);
// The address of a symbol, or nullptr.
void* GetProcAddress(void* lib, const char* name);
void FreeLibrary(void* lib);
// The loader's text for the last failure on this thread.
std::string LastLoadError();

}  // namespace plat
