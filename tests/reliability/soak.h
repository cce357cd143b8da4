// Soak run on the simulated cards: every line of every card goes through call
// cycles (ringing, FSK caller-ID, off-hook, DTMF digits, on-hook) staggered
// over the cycle, every line is recorded, and the run checks that nothing
// the cards delivered was lost:
//   - blocks serviced per card against elapsed time x 50 (sampled each second),
//   - line events seen in the notify window against the scenario's events,
//   - digits (GetDtmfDigits) and caller-ID messages (GetCallerIdBytes) against
//     those sent, call by call,
//   - record file sizes against 34 x frames serviced while the file was open,
//   - resident memory over time and the process's CPU share.
//
// Threads: RunSoak runs on the calling thread (session, events, polling,
// sampling); the cards run on the bridge libraries' threads.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardcore/cardcore.h"
#include "reliability/soak_scenario.h"
#include "core/dsp/record.h"
#include "core/state/driver_state.h"

namespace soak {

using Clock = std::chrono::steady_clock;

struct Config {
  std::string bus = "pci";     // "pci" (newer family) or "usb"
  uint32_t cards = 16;
  uint32_t lines = 16;
  double seconds = 60.0;       // real time from the return of BeginCard to the end of the run
  double speed = 1.0;          // simulator speed factor
  double rotate_seconds = 0;   // reopen every record file this often (0: never)
  double rss_seconds = 5.0;    // memory sampling interval
  bool keep_records = false;   // leave the record files in dir when done
  std::string dir;             // working folder (scenario, record files)
};

inline long ProcStatusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(f, line)) {
    if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
  }
  return -1;
}

inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

struct RssSample {
  double t;          // seconds since the session started
  long rss_kb, hwm_kb;
};

struct Result {
  bool started = false;
  std::string start_problem;
  double elapsed = 0;                 // seconds the blocks were sampled over
  std::vector<uint64_t> blocks;       // per card, over elapsed
  std::vector<double> worst_block_deviation;  // per card, largest |count - elapsed x 50 x speed|
  uint64_t events_expected = 0, events_seen = 0, events_unexpected = 0;
  uint64_t digits_sent = 0, digits_decoded = 0;
  uint64_t calls_with_wrong_digits = 0;
  uint64_t cid_sent = 0, cid_decoded = 0;   // messages
  uint64_t cid_bytes_sent = 0, cid_bytes_decoded = 0;
  uint64_t record_segments = 0, record_segments_short = 0, record_segments_ragged = 0;
  uint64_t record_frames = 0, record_frames_expected_low = 0;
  std::vector<std::string> problems;  // first few mismatches, for the failure text
  std::vector<RssSample> rss;
  double cpu_share = 0;               // CPU seconds per wall second (1.0 = one core)
  long rss_growth_kb = 0;             // last sample minus the first one after warm-up

  void Note(const std::string& s) {
    if (problems.size() < 20) problems.push_back(s);
  }
};

// Per-channel bookkeeping of the consumer.
struct ChannelTrack {
  uint32_t off_hooks = 0, on_hooks = 0, rings = 0;
  bool off = false;
  // The on-hook event is posted just before the line's read-outs are
  // cleared: after it, read-outs count again only once they were seen empty.
  bool digits_cleared = true, cid_cleared = true;
  std::vector<uint8_t> best_digits, best_cid;  // longest read-out of the current call
};

// Record file segments: each channel's file is opened and closed with the
// block count of its card read around each call, so the frames it must hold
// are known within the width of those brackets.
struct Segment {
  std::string path;
  uint64_t open_lo = 0, open_hi = 0;    // PCI: block_count; USB: ms since start
  uint64_t close_lo = 0, close_hi = 0;
};

class Soak {
 public:
  explicit Soak(Config cfg) : cfg_(std::move(cfg)) {}

  Result Run() {
    const std::string scenario = cfg_.dir + "/soak_scenario.toml";
    plan_ = WriteScenario({cfg_.bus, cfg_.cards, cfg_.lines, cfg_.seconds, cfg_.speed}, scenario);
    channels_ = cfg_.cards * cfg_.lines;
    setenv("CARDCORE_CH365_LIB", CARDCORE_BIN_DIR "/libCH365DLL.so", 1);
    setenv("CARDCORE_CH375_LIB", CARDCORE_BIN_DIR "/libCH375DLL.so", 1);
    setenv("CARDCORE_SIM", scenario.c_str(), 1);
    setenv("CARDCORE_AUDIO", "none", 1);

    window_ = CreateNotifyWindow();
    const double cpu0 = CpuSeconds();
    t_begin_ = Clock::now();
    BeginCard(0, 0);
    SetNotifyWindow(window_);
    // The simulator's clock starts during BeginCard (at the first device open,
    // after it has read the scenario), so the run is timed from its return.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg_.seconds));
    if (GetUsedCard() != cfg_.cards || GetTotalChannels() != channels_) {
      char text[1024];
      GetErrorText(text);
      r_.start_problem = "cards " + std::to_string(GetUsedCard()) + ", channels " +
                         std::to_string(GetTotalChannels()) + ": " + text;
      EndCard();
      return r_;
    }
    r_.started = true;
    track_.assign(channels_, {});
    open_.assign(channels_, {});
    // USB cards fill their upload buffers from the start command on, before
    // the reader runs; the reader drains that backlog first. Counting starts
    // once it has.
    const auto settled = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < settled) {
      CardMessage m;
      while (GetNotifyMessage(window_, &m, 5)) OnEvent(m);
    }
    OpenAll(0);

    const auto t0 = Clock::now();
    std::vector<uint64_t> base(cfg_.cards);
    for (uint32_t k = 0; k < cfg_.cards; ++k) base[k] = BlocksOf(k);
    r_.worst_block_deviation.assign(cfg_.cards, 0.0);
    auto next_block_sample = t0 + std::chrono::seconds(1);
    auto next_poll = t0;
    auto next_rss = t0;
    auto next_rotate = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg_.rotate_seconds));
    uint32_t generation = 1;
    while (Clock::now() < end) {
      CardMessage m;
      while (GetNotifyMessage(window_, &m, 5)) OnEvent(m);
      const auto now = Clock::now();
      if (now >= next_poll) {
        PollReadouts();
        next_poll = now + std::chrono::milliseconds(40);
      }
      if (now >= next_block_sample) {
        SampleBlocks(t0, base);
        next_block_sample += std::chrono::seconds(1);
      }
      if (now >= next_rss) {
        r_.rss.push_back({Since(now), ProcStatusKb("VmRSS:"), ProcStatusKb("VmHWM:")});
        next_rss = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg_.rss_seconds));
      }
      if (cfg_.rotate_seconds > 0 && now >= next_rotate) {
        CloseAll(true);
        OpenAll(generation++, true);
        next_rotate = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg_.rotate_seconds));
      }
    }
    SampleBlocks(t0, base);
    r_.elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    r_.blocks.resize(cfg_.cards);
    for (uint32_t k = 0; k < cfg_.cards; ++k) r_.blocks[k] = BlocksOf(k) - base[k];
    CardMessage m;
    while (GetNotifyMessage(window_, &m, 0)) OnEvent(m);
    CloseAll();
    r_.rss.push_back({Since(Clock::now()), ProcStatusKb("VmRSS:"), ProcStatusKb("VmHWM:")});
    r_.cpu_share = (CpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t_begin_).count();
    SetNotifyWindow(nullptr);
    EndCard();
    DestroyNotifyWindow(window_);
    Tally();
    return r_;
  }

 private:
  double Since(Clock::time_point t) const { return std::chrono::duration<double>(t - t_begin_).count(); }
  bool Pci() const { return cfg_.bus == "pci"; }

  // Blocks serviced by card k: the transport's counter on PCI; on USB the
  // frames the pipeline handed to the record file of the card's first line
  // (the file's size lags behind by what its writer thread has not yet
  // written; what it finally holds is checked when it is closed).
  uint64_t BlocksOf(uint32_t k) {
    if (Pci()) return cardcore::g_driver.card_table[k].block_count.load();
    return cardcore::RecordFramesDelivered(k * cfg_.lines);
  }

  uint64_t Stamp(uint32_t k) {
    if (Pci()) return cardcore::g_driver.card_table[k].block_count.load();
    return uint64_t(std::chrono::duration<double, std::milli>(Clock::now() - t_begin_).count());
  }

  // On USB the file of each card's first line counts the card's blocks, so
  // it stays open for the whole run instead of being reopened with the rest.
  bool KeptOpen(uint32_t line, bool rotating) const { return rotating && !Pci() && line == 0; }

  void OpenAll(uint32_t generation, bool rotating = false) {
    for (uint32_t k = 0; k < cfg_.cards; ++k) {
      const uint64_t lo = Stamp(k);
      for (uint32_t i = 0; i < cfg_.lines; ++i) {
        if (KeptOpen(i, rotating)) continue;
        const uint32_t ch = k * cfg_.lines + i;
        Segment& s = open_[ch];
        s = {};
        s.path = cfg_.dir + "/ch" + std::to_string(ch) + "_" + std::to_string(generation) + ".gsm";
        if (OpenRecordFile(ch, s.path.c_str()) != 1) r_.Note("OpenRecordFile failed: " + s.path);
      }
      const uint64_t hi = Stamp(k);
      for (uint32_t i = 0; i < cfg_.lines; ++i) {
        if (KeptOpen(i, rotating)) continue;
        open_[k * cfg_.lines + i].open_lo = lo;
        open_[k * cfg_.lines + i].open_hi = hi;
      }
    }
  }

  void CloseAll(bool rotating = false) {
    for (uint32_t k = 0; k < cfg_.cards; ++k) {
      const uint64_t lo = Stamp(k);
      for (uint32_t i = 0; i < cfg_.lines; ++i) {
        if (!KeptOpen(i, rotating)) CloseRecordFile(k * cfg_.lines + i);
      }
      const uint64_t hi = Stamp(k);
      for (uint32_t i = 0; i < cfg_.lines; ++i) {
        if (KeptOpen(i, rotating)) continue;
        Segment& s = open_[k * cfg_.lines + i];
        s.close_lo = lo;
        s.close_hi = hi;
        CheckSegment(k, s);
        if (!cfg_.keep_records) std::remove(s.path.c_str());
      }
    }
  }

  // A block counted before the file was opened may still be written to it,
  // and one counted before the close may miss it: one frame either way.
  void CheckSegment(uint32_t k, const Segment& s) {
    const long size = FileSize(s.path);
    ++r_.record_segments;
    if (size < 0) {
      r_.Note("record file missing: " + s.path);
      ++r_.record_segments_short;
      return;
    }
    const uint64_t frames = uint64_t(size) / 34;
    if (size % 34 != 0) {
      ++r_.record_segments_ragged;
      r_.Note(s.path + ": " + std::to_string(size) + " bytes, not whole records");
    }
    int64_t low, high;
    if (Pci()) {
      low = int64_t(s.close_lo) - int64_t(s.open_hi) - 1;
      high = int64_t(s.close_hi) - int64_t(s.open_lo) + 1;
    } else {
      const double per_ms = 0.05 * cfg_.speed;
      low = int64_t(std::floor((double(s.close_lo) - double(s.open_hi)) * per_ms)) - 1;
      high = int64_t(std::ceil((double(s.close_hi) - double(s.open_lo)) * per_ms)) + 1;
    }
    r_.record_frames += frames;
    r_.record_frames_expected_low += uint64_t(std::max<int64_t>(0, low));
    if (int64_t(frames) < low || int64_t(frames) > high) {
      ++r_.record_segments_short;
      r_.Note(s.path + ": " + std::to_string(frames) + " records, expected " + std::to_string(low) + ".." +
              std::to_string(high) + " (card " + std::to_string(k) + ")");
    }
  }

  void SampleBlocks(Clock::time_point t0, const std::vector<uint64_t>& base) {
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    for (uint32_t k = 0; k < cfg_.cards; ++k) {
      const double want = dt * 50.0 * cfg_.speed;
      const double got = double(BlocksOf(k) - base[k]);
      const double dev = std::fabs(got - std::round(want));
      if (dev > r_.worst_block_deviation[k]) r_.worst_block_deviation[k] = dev;
    }
  }

  void OnEvent(const CardMessage& m) {
    if (m.wParam >= channels_ || m.lParam != 0) {
      ++r_.events_unexpected;
      r_.Note("event " + std::to_string(m.message) + " for channel " + std::to_string(m.wParam));
      return;
    }
    ChannelTrack& t = track_[m.wParam];
    ++r_.events_seen;
    switch (m.message) {
      case CARDCORE_EVT_OFF_HOOK:
        if (t.off) ++r_.events_unexpected;
        t.off = true;
        ++t.off_hooks;
        break;
      case CARDCORE_EVT_ON_HOOK:
        if (!t.off) ++r_.events_unexpected;
        t.off = false;
        FinishCall(m.wParam, t);
        ++t.on_hooks;
        break;
      case CARDCORE_EVT_RING:  // block-measured cards post no ring event
        ++t.rings;
        ++r_.events_unexpected;
        break;
      default:
        ++r_.events_unexpected;
    }
  }

  // The hang-up cleared the channel's read-outs; the longest read-out since
  // the previous hang-up is what this call collected.
  void FinishCall(uint32_t ch, ChannelTrack& t) {
    const uint32_t call = t.on_hooks;
    const LinePlan& p = plan_[ch];
    if (call >= p.digits.size()) {
      r_.Note("channel " + std::to_string(ch) + ": hang-up of a call that was never made");
      return;
    }
    std::vector<uint8_t> want;
    for (char key : p.digits[call]) want.push_back(DigitCode(key));
    r_.digits_decoded += CommonPrefix(t.best_digits, want);
    if (t.best_digits != want) {
      ++r_.calls_with_wrong_digits;
      std::string got;
      for (uint8_t c : t.best_digits) got += c < 16 ? kKeys[c] : '?';
      r_.Note("channel " + std::to_string(ch) + " call " + std::to_string(call) + ": digits '" + got +
              "', sent '" + p.digits[call] + "'");
    }
    const std::vector<uint8_t> cid = CallerIdMessage(p.datetimes[call], p.numbers[call]);
    const size_t same = CommonPrefix(t.best_cid, cid);
    r_.cid_bytes_decoded += same;
    if (same == cid.size()) {
      ++r_.cid_decoded;
    } else {
      r_.Note("channel " + std::to_string(ch) + " call " + std::to_string(call) + ": caller-ID " +
              std::to_string(same) + " of " + std::to_string(cid.size()) + " bytes (" +
              std::to_string(t.best_cid.size()) + " collected)");
    }
    t.best_digits.clear();
    t.best_cid.clear();
    t.digits_cleared = t.cid_cleared = false;
  }

  static size_t CommonPrefix(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    size_t n = 0;
    while (n < got.size() && n < want.size() && got[n] == want[n]) ++n;
    return n;
  }

  void PollReadouts() {
    uint8_t buf[512];
    for (uint32_t ch = 0; ch < channels_; ++ch) {
      ChannelTrack& t = track_[ch];
      uint32_t n = GetDtmfDigits(ch, buf, sizeof buf);
      t.digits_cleared = t.digits_cleared || n == 0;
      if (t.digits_cleared && n > t.best_digits.size()) t.best_digits.assign(buf, buf + n);
      n = GetCallerIdBytes(ch, buf, sizeof buf);
      t.cid_cleared = t.cid_cleared || n == 0;
      if (t.cid_cleared && n > t.best_cid.size()) t.best_cid.assign(buf, buf + n);
    }
  }

  void Tally() {
    for (uint32_t ch = 0; ch < channels_; ++ch) {
      const LinePlan& p = plan_[ch];
      const ChannelTrack& t = track_[ch];
      const uint32_t calls = uint32_t(p.digits.size());
      r_.events_expected += 2 * calls;
      r_.digits_sent += uint64_t(calls) * kDigitsPerCall;
      r_.cid_sent += calls;
      for (uint32_t c = 0; c < calls; ++c) r_.cid_bytes_sent += CallerIdMessage(p.datetimes[c], p.numbers[c]).size();
      if (t.off_hooks != calls || t.on_hooks != calls) {
        r_.Note("channel " + std::to_string(ch) + ": " + std::to_string(t.off_hooks) + " off-hook and " +
                std::to_string(t.on_hooks) + " on-hook events, " + std::to_string(calls) + " calls made");
      }
    }
    // Memory: compare the end with the first sample after a quarter of the run.
    const double warm = cfg_.seconds / 4;
    for (const RssSample& s : r_.rss) {
      if (s.t >= warm) {
        r_.rss_growth_kb = r_.rss.back().rss_kb - s.rss_kb;
        break;
      }
    }
  }

  Config cfg_;
  Result r_;
  std::vector<LinePlan> plan_;
  std::vector<ChannelTrack> track_;
  std::vector<Segment> open_;
  uint32_t channels_ = 0;
  void* window_ = nullptr;
  Clock::time_point t_begin_;
};

inline void Print(const Config& cfg, const Result& r, FILE* out) {
  std::fprintf(out, "\nsoak: %u %s cards x %u lines, %.0f s at speed %.2f\n", cfg.cards, cfg.bus.c_str(), cfg.lines,
               cfg.seconds, cfg.speed);
  if (!r.started) {
    std::fprintf(out, "soak: session did not start: %s\n", r.start_problem.c_str());
    return;
  }
  const double want = r.elapsed * 50.0 * cfg.speed;
  std::fprintf(out, "blocks per card over %.2f s (expected %.1f):", r.elapsed, want);
  for (size_t k = 0; k < r.blocks.size(); ++k) std::fprintf(out, " %llu", (unsigned long long)r.blocks[k]);
  double worst = 0;
  for (double d : r.worst_block_deviation) worst = std::max(worst, d);
  std::fprintf(out, "\nlargest deviation from elapsed x 50 at a one-second sample: %.0f blocks\n", worst);
  std::fprintf(out, "events: %llu seen, %llu in the scenario, %llu unexpected\n", (unsigned long long)r.events_seen,
               (unsigned long long)r.events_expected, (unsigned long long)r.events_unexpected);
  std::fprintf(out, "digits: %llu decoded of %llu sent (%llu calls with wrong digits)\n",
               (unsigned long long)r.digits_decoded, (unsigned long long)r.digits_sent,
               (unsigned long long)r.calls_with_wrong_digits);
  std::fprintf(out, "caller-ID: %llu messages of %llu, %llu bytes of %llu\n", (unsigned long long)r.cid_decoded,
               (unsigned long long)r.cid_sent, (unsigned long long)r.cid_bytes_decoded,
               (unsigned long long)r.cid_bytes_sent);
  std::fprintf(out, "records: %llu files, %llu records (at least %llu = elapsed frames), %llu short, %llu ragged\n",
               (unsigned long long)r.record_segments, (unsigned long long)r.record_frames,
               (unsigned long long)r.record_frames_expected_low, (unsigned long long)r.record_segments_short,
               (unsigned long long)r.record_segments_ragged);
  std::fprintf(out, "memory (s: VmRSS kB / VmHWM kB):");
  for (const RssSample& s : r.rss) std::fprintf(out, " %.0f:%ld/%ld", s.t, s.rss_kb, s.hwm_kb);
  std::fprintf(out, "\nmemory growth after warm-up: %ld kB\n", r.rss_growth_kb);
  std::fprintf(out, "CPU share: %.1f%% of one core (%ld cores)\n", r.cpu_share * 100.0, sysconf(_SC_NPROCESSORS_ONLN));
  for (const std::string& p : r.problems) std::fprintf(out, "  %s\n", p.c_str());
  std::fflush(out);
}

}  // namespace soak
