// Run-time library loading.
#pragma once

#include <string>

namespace plat {

// Opens a shared library (RTLD_NOW | RTLD_LOCAL); nullptr on failure.
void* LoadLibrary(const char* path);
// The address of a symbol, or nullptr.
void* GetProcAddress(void* lib, const char* name);
void FreeLibrary(void* lib);
// Sets `slot` to the symbol `name` as a function of the slot's type; false
// (and slot nullptr) when the library lacks it.
template <class Fn>
bool BindProc(void* lib, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(GetProcAddress(lib, name));
  return slot != nullptr;
}
// The loader's text for the last failure on this thread.
std::string LastLoadError();

}  // namespace plat
