// Binding of a bridge call set from a shared library: one table of
// name -> slot entries per call set, one loader for both buses.
//
// A library that cannot be opened, or lacks any call of its set, cannot be
// loaded: the table is left as it was and the state keeps the path that was
// tried and the reason (the loader's text, or the missing call). A library may
// also export an optional status call, `const char* NAME(void)`, that says in
// one line why it offers no device (the simulator: an error in its scenario
// file); it returns NULL when it has nothing to say.
//
// Thread: the application thread (the session start); once bound, the call
// table is only read.
#pragma once

#include <cstddef>
#include <string>

#include "platform/dynlib.h"

namespace plat {

// One call of a set: its exported name, how to fill its slot, whether it is filled.
template <class Api>
struct BridgeCall {
  const char* name;
  void (*bind)(Api& api, void* proc);
  bool (*bound)(const Api& api);
};

namespace detail {
template <class T>
struct SlotOf;
template <class C, class M>
struct SlotOf<M C::*> {
  using Api = C;
  using Fn = M;
};
}  // namespace detail

// The table entry of the member `Slot` (a function pointer of the call set).
template <auto Slot>
constexpr BridgeCall<typename detail::SlotOf<decltype(Slot)>::Api> Call(const char* name) {
  using Api = typename detail::SlotOf<decltype(Slot)>::Api;
  using Fn = typename detail::SlotOf<decltype(Slot)>::Fn;
  return {name, [](Api& api, void* proc) { api.*Slot = reinterpret_cast<Fn>(proc); },
          [](const Api& api) { return api.*Slot != nullptr; }};
}

using BridgeStatusFn = const char* (*)();

struct BridgeLoad {
  std::string path;                 // the library path last tried
  std::string reason;               // why it cannot be loaded; empty once bound
  void* library = nullptr;          // stays mapped for the rest of the process once bound
  BridgeStatusFn status = nullptr;  // the optional status call of the bound library
};

// True when every slot of the table is filled.
template <class Api, size_t N>
bool Complete(const Api& api, const BridgeCall<Api> (&calls)[N]) {
  for (const BridgeCall<Api>& c : calls) {
    if (!c.bound(api)) return false;
  }
  return true;
}

// The library path: the environment variable when set and not empty, else the default name.
std::string BridgePath(const char* env_var, const char* default_name);

// Opens the library at `path` and fills a fresh table by name; on success
// `api` becomes it and `load` keeps the library and its status call. On
// failure `api` is untouched and `load.reason` says why.
template <class Api, size_t N>
bool BindBridge(const std::string& path, const BridgeCall<Api> (&calls)[N], const char* status_name,
                Api& api, BridgeLoad& load) {
  load.path = path;
  load.reason.clear();
  void* lib = LoadLibrary(path.c_str());
  if (lib == nullptr) {
    load.reason = LastLoadError();
    return false;
  }
  Api fresh{};
  for (const BridgeCall<Api>& c : calls) {
    void* proc = GetProcAddress(lib, c.name);
    if (proc == nullptr) {
      load.reason = "it has no call " + std::string(c.name);
      FreeLibrary(lib);
      return false;
    }
    c.bind(fresh, proc);
  }
  api = fresh;
  load.library = lib;
  load.status = reinterpret_cast<BridgeStatusFn>(GetProcAddress(lib, status_name));
  return true;
}

// The bound library's status line, or nullptr.
inline const char* BridgeStatus(const BridgeLoad& load) {
  if (load.status == nullptr) return nullptr;
  const char* s = load.status();
  return (s != nullptr && s[0] != '\0') ? s : nullptr;
}

}  // namespace plat
