// Scenario reader under arbitrary file contents: every input is read as a
// scenario (text checks, the TOML library, every key and range), and what
// loads is played for a moment: a few blocks of every line's audio and its
// voltage at a few times, through the line model the simulated cards use.
#include <cstdint>
#include <string>

#include "platform/sim/line_model.h"
#include "platform/sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  plat::sim::Scenario sc;
  std::string error;
  if (!plat::sim::LoadScenarioText(text, "/nonexistent/fuzz.toml", &sc, &error)) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  int16_t block[plat::sim::kBlockSamples];
  for (const plat::sim::CardSetup& card : sc.cards) {
    for (int l = 0; l < card.lines; ++l) {
      const plat::sim::LineSetup& line = card.line[l];
      plat::sim::LineRenderer r;
      r.Bind(&line);
      // The first blocks, then some at the start of each source.
      for (uint64_t b = 0; b < 4; ++b) r.Render(b, block);
      for (const plat::sim::AudioSource& s : line.audio) {
        const uint64_t b = s.start / plat::sim::kBlockSamples;
        r.Render(b, block);
        r.Render(b + 1, block);
      }
      for (double t : {0.0, 19.5, 1000.0, 86400000.0}) (void)plat::sim::LineVolts(line, t);
      for (const plat::sim::RingBurst& b : line.rings) (void)plat::sim::LineVolts(line, b.start_ms + 1);
    }
  }
  return 0;
}
