#include "tools/common/card_start.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/cards/card_family.h"
#include "core/state/driver_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "tools/common/monitor_dump.h"
#include "tools/common/tool_cli.h"

namespace tools {
namespace {

bool g_started = false;       // BeginCard ran
uint32_t g_cards_found = 0;   // cards of the session, read after BeginCard
uint32_t g_lines_found = 0;   // their lines

constexpr uint32_t kRestartLinesPerCard = 3;  // more restarts of a card are counted in one line

// Everything the core reported since BeginCard, then what the start showed.
std::vector<std::string> SessionReports() {
  std::vector<std::string> lines;
  uint32_t restarts[cardcore::kMaxCards] = {};
  CardReport batch[32];
  for (uint32_t next = 0;;) {
    const uint32_t n = GetCardReports(next, batch, 32);
    if (n == 0) break;
    for (uint32_t i = 0; i < n; ++i) {
      const CardReport& r = batch[i];
      if (r.seq != next) lines.emplace_back("some reports were dropped: more came than are kept");
      next = r.seq + 1;
      if (r.code != CARDCORE_REPORT_WATCHDOG_RESTART || r.card < 0 ||
          r.card >= static_cast<int32_t>(cardcore::kMaxCards)) {
        lines.emplace_back(r.text);
        continue;
      }
      if (++restarts[r.card] > kRestartLinesPerCard) continue;
      char at[48];
      std::snprintf(at, sizeof(at), " (%.2f s after the start)", r.at_ms / 1000.0);
      lines.emplace_back(std::string(r.text) + at);
    }
  }
  for (uint32_t k = 0; k < cardcore::kMaxCards; ++k) {
    if (restarts[k] > kRestartLinesPerCard) {
      const uint32_t more = restarts[k] - kRestartLinesPerCard;
      lines.emplace_back("PCI card " + std::to_string(k) + " was restarted by the watchdog " +
                         std::to_string(more) + (more == 1 ? " more time" : " more times"));
    }
  }
  if (!g_started) return lines;
  if (g_cards_found == 0) {
    lines.emplace_back("no card found on either bus (USB, then PCI)");
  } else if (g_lines_found == 0) {
    lines.emplace_back("no card gave any line, so no line runs");
  }
  return lines;
}

}  // namespace

bool StartCards() {
  char error_text[1024];
  StartMonitorDump();

  if (BeginCard(0, 0) != 1) {
    GetErrorText(error_text);
    plat::ConsolePrintf("\nBeginCard ERROR:%s\n", error_text);
    plat::ConsolePrintf("\n Used Channel = %d \n", static_cast<int>(GetTotalChannels()));
    plat::Getch();
    Defer("the cards could not be started: %s", error_text);
    return false;
  }
  plat::ConsolePrintf("\nBeginCard OK!!!");
  plat::ConsolePrintf("\nUSED_card=%d,Used Channel = %d \n", static_cast<int>(GetUsedCard()),
                      static_cast<int>(GetTotalChannels()));
  g_started = true;
  g_cards_found = GetUsedCard();
  g_lines_found = GetTotalChannels();
  plat::Sleep(100);
  plat::ConsoleWrite(std::string(55, '\n'));  // clears the start-up text off the screen
  return true;
}

bool LineRuns(uint32_t channel) { return channel < GetTotalChannels(); }

void DeferVoltageDisplayNotes() {
  using cardcore::g_driver;
  const uint32_t cards = GetUsedCard() < cardcore::kMaxCards ? GetUsedCard() : cardcore::kMaxCards;
  for (uint32_t k = 0; k < cards; ++k) {
    const cardcore::CardRecord& card = g_driver.card_table[k];
    const uint8_t type = card.type_code.load();
    // Only block-measured lines have their voltages shown.
    if (card.channel_count.load() == 0 || cardcore::TraitsOfType(type).scheme != cardcore::LineScheme::kPerTick) continue;
    Defer("card %u (older-family PCI card, type %02x) shows no line voltages: only newer PCI "
          "cards and USB cards measure them",
          k, type);
  }
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return path;
  std::string rest = path;
  while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
  return std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + rest;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

int FinishTool(int status) {
  FinishScreen(SessionReports());
  return status;
}

}  // namespace tools
