// What a simulated telephone line looks like to the card at a given moment:
// its DC voltage (with ringing) and its audio samples.
//
// LineVolts is a pure function of the read-only LineSetup and may be called
// from any thread. LineRenderer keeps a cursor over the line's audio sources
// and belongs to the library thread alone.
#ifndef PLAT_SIM_LINE_MODEL_H
#define PLAT_SIM_LINE_MODEL_H

#include <cstdint>
#include <vector>

#include "platform/sim/scenario.h"

namespace plat::sim {

inline constexpr int kBlockSamples = 160;  // 20 ms at 8 kHz

// Signed line voltage at scenario time t_ms: DC magnitude with the sign of the
// polarity (normal = positive), plus the AC of a ringing burst. Ringing is
// cos(2*pi*f*t) in absolute time, so readings taken every 20 ms of a 25 Hz ring
// see its peaks.
double LineVolts(const LineSetup& line, double t_ms);
// The voltage a card's converter sees for one of its lines: that line's, or
// 0 V for a line number beyond the card's (a position with nothing wired).
inline double CardLineVolts(const CardSetup& card, int line, double t_ms) {
  return line < card.lines ? LineVolts(card.line[line], t_ms) : 0.0;
}

class LineRenderer {
 public:
  void Bind(const LineSetup* line) {
    line_ = line;
    next_ = 0;
    active_.clear();
    active_.reserve(line->audio.size());  // no allocation while rendering
    cursors_.assign(line->audio.size(), FskCursor{});
    tone_of_.assign(line->audio.size(), 0);
    size_t tones = 0;
    for (size_t i = 0; i < line->audio.size(); ++i)
      if (line->audio[i].kind == AudioSource::kTone) tone_of_[i] = tones++;
    tones_.assign(tones, ToneMemo{});
    last_block_ = 0;
  }
  // The 160 samples of block k (sample indices 160k .. 160k+159). Blocks must
  // be asked for in ascending order; any may be skipped.
  void Render(uint64_t block, int16_t* out);

 private:
  // Where the FSK modulator of a source stands: its phase before sample
  // `pos` of occurrence `occurrence`.
  struct FskCursor {
    uint64_t occurrence = UINT64_MAX;
    uint64_t pos = 0;
    double phase = 0;
  };
  // A tone source's last piece. Block after block a steady tone often stands
  // at the same fraction of a cycle (a multiple of 50 Hz makes whole cycles in
  // 20 ms); the piece is then added again instead of made afresh, value for
  // value what making it gives.
  struct ToneMemo {
    double cycles = -1.0;  // none yet (fractions lie in [0, 1))
    size_t n = 0;
    float wave[kBlockSamples] = {};
  };
  void RenderOccurrence(size_t i, uint64_t k, uint64_t occ, uint64_t from, uint64_t to, float* dst);

  const LineSetup* line_ = nullptr;
  size_t next_ = 0;             // first source not yet started
  std::vector<size_t> active_;  // sources that may overlap the current block
  std::vector<FskCursor> cursors_;  // per source
  std::vector<size_t> tone_of_;     // per source: its entry in tones_ (tone sources)
  std::vector<ToneMemo> tones_;
  uint64_t last_block_ = 0;
};

// Readings on the two converter scales, rounded and clipped to 0..255.
uint8_t PerTickReading(double volts);  // 127 + 2.42 counts per volt
uint8_t BlockReading(double volts);    // 128 + 1.28 counts per volt

}  // namespace plat::sim

#endif
