// Signals for the encoder's comparisons with libgsm: a named mix of what a
// telephone line carries and of what stresses the codec's arithmetic.
//
// Each maker returns whole 160-sample frames; (kind, seed) always gives the
// same samples, so a failure names the signal that shows it.
#pragma once


#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include "platform/signals/signals.h"

namespace gsmtest {

inline constexpr size_t kFrame = 160;

enum class Kind {
  kSpeechLike, kSpeech, kTone, kDtmf, kFsk, kNoise, kSilence, kSquare, kExtremeRuns, kRandom, kMixed
};
inline constexpr Kind kAllKinds[] = {Kind::kSpeechLike, Kind::kSpeech,  Kind::kTone,   Kind::kDtmf,
                                     Kind::kFsk,        Kind::kNoise,   Kind::kSilence, Kind::kSquare,
                                     Kind::kExtremeRuns, Kind::kRandom, Kind::kMixed};

inline const char* KindName(Kind k) {
  switch (k) {
    case Kind::kSpeechLike: return "speech-like";
    case Kind::kSpeech: return "espeak-ng speech";
    case Kind::kTone: return "tones";
    case Kind::kDtmf: return "DTMF";
    case Kind::kFsk: return "caller-ID FSK";
    case Kind::kNoise: return "noise";
    case Kind::kSilence: return "silence";
    case Kind::kSquare: return "full-scale square waves";
    case Kind::kExtremeRuns: return "runs of -32768 and 32767";
    case Kind::kRandom: return "random samples";
    case Kind::kMixed: return "mixed";
  }
  return "?";
}

inline void PadToFrames(std::vector<int16_t>& v) { v.resize((v.size() + kFrame - 1) / kFrame * kFrame, 0); }

// Speech from espeak-ng, resampled to 8 kHz by sox, cached per (voice, text)
// in dir. Empty when either tool fails (the caller reports it).
inline std::vector<int16_t> EspeakSpeech(const std::string& dir, const std::string& voice, const std::string& text) {
  std::string name = voice;
  for (char& c : name) if (c == '+') c = '_';
  const std::string raw = dir + "/" + name + "_" + std::to_string(std::hash<std::string>{}(text)) + ".raw";
  std::ifstream cached(raw, std::ios::binary);
  if (!cached) {
    // Tests run in parallel processes: each makes the file under names of its
    // own and renames it into place, so a reader sees no file or a whole one.
    const std::string own = raw + "." + std::to_string(getpid());
    const std::string wav = own + ".wav";
    const std::string cmd = "espeak-ng -v '" + voice + "' -w '" + wav + "' '" + text + "' >/dev/null 2>&1 && sox '" +
                            wav + "' -r 8000 -c 1 -b 16 -e signed-integer -t raw '" + own + "' >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    std::remove(wav.c_str());
    if (rc != 0 || std::rename(own.c_str(), raw.c_str()) != 0) {
      std::remove(own.c_str());
      return {};
    }
    cached.open(raw, std::ios::binary);
  }
  std::vector<int16_t> v;
  int16_t s;
  while (cached.read(reinterpret_cast<char*>(&s), sizeof(s))) v.push_back(s);
  PadToFrames(v);
  return v;
}

// About `frames` frames of signal kind k; speech comes from speech_dir.
inline std::vector<int16_t> MakeSignal(Kind k, size_t frames, uint64_t seed, const std::string& speech_dir = "") {
  namespace sig = plat::signals;
  std::mt19937_64 rng(seed * 7919 + static_cast<uint64_t>(k));
  const size_t n = frames * kFrame;
  std::vector<int16_t> v;
  auto level = [&](double lo, double hi) { return lo + (hi - lo) * static_cast<double>(rng() % 1000) / 1000.0; };
  switch (k) {
    case Kind::kSpeechLike:
      v = sig::SpeechLike(level(-40, 3), n, seed);
      break;
    case Kind::kSpeech: {
      static const char* voices[] = {"en", "en+f3", "de", "en-us+m3", "fr", "cmn"};
      static const char* texts[] = {"Please call me back at five five five, one two three four.",
                                    "The quick brown fox jumps over the lazy dog.",
                                    "We will be open again on Wednesday at nine."};
      v = EspeakSpeech(speech_dir, voices[seed % 6], texts[seed % 3]);
      // A louder or quieter copy as well, clipped like a hot line would be.
      const double gain = level(0.3, 6.0);
      for (auto& s : v) s = sig::Saturate16(s * gain);
      return v;
    }
    case Kind::kTone:
      while (v.size() < n) {
        const auto t = sig::Tone(level(50, 3950), level(-50, 3.2), kFrame * (1 + rng() % 40), level(0, 6.28));
        v.insert(v.end(), t.begin(), t.end());
      }
      break;
    case Kind::kDtmf: {
      sig::DtmfParams p;
      p.level_dbm0 = level(-30, 0);
      p.twist_db = level(-6, 6);
      p.on_ms = 40 + static_cast<int>(rng() % 80);
      p.off_ms = 40 + static_cast<int>(rng() % 80);
      while (v.size() < n) {
        const auto t = sig::DtmfSequence("0123456789*#ABCD", p);
        v.insert(v.end(), t.begin(), t.end());
      }
      break;
    }
    case Kind::kFsk: {
      sig::FskParams p;
      p.standard = seed % 2 ? sig::FskStandard::kV23 : sig::FskStandard::kBell202;
      p.level_dbm0 = level(-30, 0);
      sig::CallerId cid{"5551234" + std::to_string(seed % 1000), "A CALLER", "12182359"};
      while (v.size() < n) {
        const auto bytes = seed % 3 ? sig::CallerIdMultiple(cid) : sig::CallerIdSingle(cid);
        const auto t = sig::FskModulate(bytes, p);
        v.insert(v.end(), t.begin(), t.end());
      }
      break;
    }
    case Kind::kNoise:
      v = sig::Noise(level(-60, 6), n, seed);
      break;
    case Kind::kSilence:
      v.assign(n, 0);
      for (size_t i = 0; seed % 2 && i < n; ++i) v[i] = static_cast<int16_t>(rng() % 3) - 1;  // idle-line hiss
      break;
    case Kind::kSquare:
      // Periods around the lag range (40..120 samples) make nearly equal
      // correlations at several lags; short periods clip the filters.
      while (v.size() < n) {
        const size_t period = seed % 2 ? 2 + rng() % 200 : 40 * (1 + rng() % 3);
        const size_t len = kFrame * (1 + rng() % 20);
        for (size_t i = 0; i < len; ++i) v.push_back((i % period) < period / 2 ? int16_t{32767} : int16_t{-32768});
      }
      break;
    case Kind::kExtremeRuns:
      while (v.size() < n) {
        const int16_t value = rng() % 2 ? int16_t{32767} : int16_t{-32768};
        v.insert(v.end(), 1 + rng() % 400, value);
        if (rng() % 3 == 0) v.insert(v.end(), rng() % 100, int16_t{0});
      }
      break;
    case Kind::kRandom:
      v.resize(n);
      for (auto& s : v) s = static_cast<int16_t>(rng());
      break;
    case Kind::kMixed:
      while (v.size() < n) {
        const Kind part = kAllKinds[rng() % 10];
        if (part == Kind::kSpeech) continue;  // needs the speech cache; the plain kinds are enough here
        const auto t = MakeSignal(part, 1 + rng() % 25, rng());
        v.insert(v.end(), t.begin(), t.end());
      }
      break;
  }
  v.resize(n);
  return v;
}

}  // namespace gsmtest
