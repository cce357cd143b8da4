// The settings file through the session start: every input is written as
// CARD_CFG.TXT in a private folder and BeginCard reads it there (no bridge
// library is found, so no card starts), then EndCard; the reports are read
// back. The settings reader's own target (settings_fuzz) feeds it directly.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cardcore/cardcore.h"
#include "core/state/driver_state.h"
#include "platform/console.h"

namespace {

void Discard(const char*, size_t, void*) {}

char g_dir[] = "/tmp/session_settings_fuzz_XXXXXX";
bool g_have_dir = false;

void RemovePrivateDir() {
  if (!g_have_dir) return;
  std::remove((std::string(g_dir) + "/CARD_CFG.TXT").c_str());
  rmdir(g_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  plat::SetConsoleSink(Discard, nullptr);
  setenv("CARDCORE_CH365_LIB", "/nonexistent/libCH365DLL.so", 1);
  setenv("CARDCORE_CH375_LIB", "/nonexistent/libCH375DLL.so", 1);
  setenv("CARDCORE_AUDIO", "none", 1);
  unsetenv("CARDCORE_SIM");
  // A library that cannot be loaded waits for a key: end of input answers at once.
  if (std::freopen("/dev/null", "r", stdin) == nullptr) std::abort();
  g_have_dir = mkdtemp(g_dir) != nullptr;
  std::atexit(RemovePrivateDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_have_dir) return 0;
  FILE* f = std::fopen((std::string(g_dir) + "/CARD_CFG.TXT").c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // BeginCard reads CARD_CFG.TXT from the current folder; the fuzzer's own
  // paths are relative to the original one, so switch only for the session.
  const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0) return 0;
  cardcore::g_driver.config = cardcore::CardConfig{};
  if (chdir(g_dir) == 0) {
    if (BeginCard(0, 0) != 1) __builtin_trap();
    if (GetUsedCard() != 0 || GetTotalChannels() != 0) __builtin_trap();
    CardReport reports[8];
    (void)GetCardReports(0, reports, 8);
    EndCard();
    if (fchdir(home) != 0) std::abort();
  }
  close(home);
  return 0;
}
