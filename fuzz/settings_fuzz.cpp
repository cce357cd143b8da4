// Settings reader under arbitrary file contents: every input is read as text,
// as CARD_CFG.TXT from a private directory, and parsed as a number.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/session/config.h"
#include "core/state/driver_state.h"
#include "platform/console.h"

namespace {

void Discard(const char*, size_t, void*) {}

char g_dir[] = "/tmp/settings_fuzz_XXXXXX";
bool g_have_dir = false;

void RemovePrivateDir() {
  if (!g_have_dir) return;
  std::remove((std::string(g_dir) + "/CARD_CFG.TXT").c_str());
  rmdir(g_dir);
}

// ReadCardConfig reads from the current directory; the fuzzer's own paths
// (corpus, artifacts) are relative to the original one, so switch only for the call.
void ReadFromPrivateDir(const uint8_t* data, size_t size) {
  if (!g_have_dir) return;
  FILE* f = std::fopen((std::string(g_dir) + "/CARD_CFG.TXT").c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0) return;
  if (chdir(g_dir) == 0) {
    cardcore::ReadCardConfig();
    if (fchdir(home) != 0) std::abort();
  }
  close(home);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  plat::SetConsoleSink(Discard, nullptr);
  g_have_dir = mkdtemp(g_dir) != nullptr;
  std::atexit(RemovePrivateDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cardcore::g_driver.config = cardcore::CardConfig{};
  cardcore::ReadCardConfigFromText(reinterpret_cast<const char*>(data), size);
  ReadFromPrivateDir(data, size);

  std::vector<char> text(data, data + size);
  text.push_back('\0');
  (void)cardcore::ParseDecimal(text.data());
  return 0;
}
