#include "core/line/display.h"

#include "cardcore/cardcore.h"
#include "core/state/driver_state.h"
#include "platform/console.h"

namespace cardcore {

namespace {

// Eight max_abs values starting at line `first`.
#define EIGHT_MAX_ABS(ex, first)                                                      \
  ex[(first) + 0].max_abs, ex[(first) + 1].max_abs, ex[(first) + 2].max_abs,          \
      ex[(first) + 3].max_abs, ex[(first) + 4].max_abs, ex[(first) + 5].max_abs,      \
      ex[(first) + 6].max_abs, ex[(first) + 7].max_abs

}  // namespace

void PrintTickTrace(int reading) {
  const uint32_t count = g_driver.intcnt.load(std::memory_order_relaxed);
  // 50 interrupts per second.
  plat::ConsolePrintf("\nADC_Data0=%d,intcnt=%d，Second=%d", reading, static_cast<int>(count),
                      static_cast<int>(count / 50));
}

void PrintBlockReadings(const uint8_t (&rows)[16][64]) {
  plat::ConsolePrintf("\nADC＝%3d, %3d, %3d, %3d, %3d, %3d, %3d, %3d", rows[0][0], rows[1][0],
                      rows[2][0], rows[3][0], rows[4][0], rows[5][0], rows[6][0], rows[7][0]);
}

void PrintPciLineVoltages(uint32_t card, uint32_t lines, const LineExtremes (&ex)[16]) {
  plat::ConsolePrintf(
      "\nCard%d MaxV1-8 ＝%2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f",
      static_cast<int>(card), EIGHT_MAX_ABS(ex, 0));
  if (lines == 16) {
    plat::ConsolePrintf(
        "\nMaxVoltage9-15＝%2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f\n",
        EIGHT_MAX_ABS(ex, 8));
  }
  if (card == 1) plat::ConsolePrintf("\n");
}

void PrintUsbLineVoltages(uint32_t lines, const LineExtremes (&ex)[16]) {
  plat::ConsolePrintf(
      "\nLineVoltage1-8 ＝%2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f",
      EIGHT_MAX_ABS(ex, 0));
  if (lines == 16) {
    plat::ConsolePrintf(
        "\nLineVoltage9-15＝%2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f,  %2.2f\n",
        EIGHT_MAX_ABS(ex, 8));
  }
}

#undef EIGHT_MAX_ABS

}  // namespace cardcore

extern "C" {

void SetShowLineVoltage(uint32_t on) { cardcore::g_driver.show_line_voltage.store(on); }
void SetShowAdc(uint32_t on) { cardcore::g_driver.show_adc.store(on); }
// The switch is a byte; any non-zero request turns it on.
void SetTraceAdc(uint32_t on) { cardcore::g_driver.trace_adc.store(on != 0 ? 1 : 0); }

}  // extern "C"
