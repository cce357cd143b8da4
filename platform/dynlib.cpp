#include "platform/dynlib.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/bridge/binding.h"

namespace plat {
namespace {

thread_local std::string t_last_error;

void KeepError(const char* fallback) {
  const char* e = dlerror();
  t_last_error = e ? e : fallback;
}

}  // namespace

void* LoadLibrary(const char* path) {
  if (path == nullptr || *path == '\0') {
    t_last_error = "empty library path";
    return nullptr;
  }
  dlerror();
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) KeepError("cannot open library");
  return lib;
}

void* GetProcAddress(void* lib, const char* name) {
  if (lib == nullptr || name == nullptr) {
    t_last_error = "no library or no symbol name";
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(lib, name);
  if (sym == nullptr) KeepError("symbol not found");
  return sym;
}

void FreeLibrary(void* lib) {
  if (lib != nullptr) dlclose(lib);
}

std::string LastLoadError() { return t_last_error; }

std::string BridgePath(const char* env_var, const char* default_name) {
  const char* path = std::getenv(env_var);
  return (path != nullptr && path[0] != '\0') ? path : default_name;
}

}  // namespace plat
