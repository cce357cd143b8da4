// The audio monitor end to end on the file: device: what reaches the WAV
// file for silence, a live channel and record-file playback; failed starts;
// repeated start and stop; the ALSA path on the null PCM.
#include <dirent.h>
#include <gsm.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/audio/audio_memory.h"
#include "core/audio/audio_monitor.h"
#include "core/audio/audio_objects.h"
#include "core/dsp/agc.h"
#include "core/record/record_format.h"
#include "core/state/driver_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "support/console_capture.h"
#include "support/scratch_dir.h"
#include "support/wait_for.h"

namespace {

using cardcore::g_driver;

constexpr size_t kPairs = 160;
using Frame = std::vector<uint32_t>;  // 160 stereo pairs

// Reads a 2-channel WAV file with an independent reader; frames of 160 pairs.
std::vector<Frame> ReadWav(const std::string& path, bool* valid = nullptr) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (valid) *valid = f != nullptr && info.channels == 2 && info.samplerate == 8000 &&
                      (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
  std::vector<Frame> frames;
  if (f == nullptr) return frames;
  std::vector<int16_t> s(static_cast<size_t>(info.frames) * 2);
  const sf_count_t got = sf_readf_short(f, s.data(), info.frames);
  sf_close(f);
  for (sf_count_t k = 0; k + static_cast<sf_count_t>(kPairs) <= got; k += kPairs) {
    Frame fr(kPairs);
    for (size_t i = 0; i < kPairs; ++i) {
      fr[i] = static_cast<uint16_t>(s[2 * (k + i)]) | (static_cast<uint32_t>(static_cast<uint16_t>(s[2 * (k + i) + 1])) << 16);
    }
    frames.push_back(fr);
  }
  return frames;
}

bool Silent(const Frame& f) {
  for (uint32_t p : f) {
    if (p != 0) return false;
  }
  return true;
}

Frame Mono(const int16_t* s) {
  Frame f(kPairs);
  for (size_t i = 0; i < kPairs; ++i) f[i] = static_cast<uint16_t>(s[i]) * 0x10001u;
  return f;
}

std::string Describe(const Frame& got, const Frame& want) {
  for (size_t i = 0; i < kPairs; ++i) {
    if (got[i] != want[i]) {
      char b[96];
      std::snprintf(b, sizeof(b), "pair %zu: got %08x want %08x", i, got[i], want[i]);
      return b;
    }
  }
  return "equal";
}

int OpenFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// A speech-like test signal: a few moving tones and a little seeded noise.
std::vector<int16_t> TestSignal(size_t frames, uint32_t seed) {
  std::vector<int16_t> s(frames * kPairs);
  uint32_t lcg = seed;
  for (size_t n = 0; n < s.size(); ++n) {
    const double t = static_cast<double>(n) / 8000.0;
    const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
    double v = env * (6000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * (900 + 300 * std::sin(t)) * t));
    lcg = lcg * 1664525u + 1013904223u;
    v += static_cast<double>(static_cast<int32_t>(lcg >> 16) - 32768) / 32.0;
    s[n] = static_cast<int16_t>(v);
  }
  return s;
}

// GSM frames of the signal (33 bytes each), made with libgsm's encoder.
std::vector<std::vector<uint8_t>> Encode(const std::vector<int16_t>& s) {
  gsm enc = gsm_create();
  std::vector<std::vector<uint8_t>> out;
  std::vector<int16_t> buf(kPairs);
  for (size_t k = 0; k + kPairs <= s.size(); k += kPairs) {
    std::copy(s.begin() + static_cast<long>(k), s.begin() + static_cast<long>(k + kPairs), buf.begin());
    std::vector<uint8_t> f(33);
    gsm_encode(enc, buf.data(), f.data());
    out.push_back(f);
  }
  gsm_destroy(enc);
  return out;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// What the independent decoder makes of 33-byte GSM frames: 160 samples per frame.
std::vector<Frame> Untoast(const std::string& dir, const std::vector<std::vector<uint8_t>>& gsm_frames) {
  std::vector<uint8_t> bytes;
  for (const auto& f : gsm_frames) bytes.insert(bytes.end(), f.begin(), f.end());
  const std::string in = dir + "/ref.gsm";
  WriteBytes(in, bytes);
  const std::string cmd = "untoast -l -c '" + in + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<int16_t> s;
  if (p) {
    int16_t buf[kPairs];
    while (std::fread(buf, sizeof(int16_t), kPairs, p) == kPairs) s.insert(s.end(), buf, buf + kPairs);
    pclose(p);
  }
  std::vector<Frame> frames;
  for (size_t k = 0; k + kPairs <= s.size(); k += kPairs) frames.push_back(Mono(&s[k]));
  return frames;
}

// A record file: each GSM frame followed by a line-state byte.
std::vector<uint8_t> RecordFile(const std::vector<std::vector<uint8_t>>& gsm_frames) {
  std::vector<uint8_t> bytes;
  for (const auto& f : gsm_frames) {
    bytes.insert(bytes.end(), f.begin(), f.end());
    bytes.push_back(0x5A);
  }
  return bytes;
}

// A live frame whose pairs all differ and whose halves differ.
uint32_t LivePair(size_t i) {
  const uint16_t left = static_cast<uint16_t>(i * 37 + 1000);
  const uint16_t right = static_cast<uint16_t>(0xF000 - i * 91);
  return left | (static_cast<uint32_t>(right) << 16);
}

class AudioMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeScratchDir("cardcore_audio_");
    ASSERT_FALSE(dir_.empty());
    wav_ = dir_ + "/out.wav";
    UseDevice("file:" + wav_, "4");
    g_driver.audio_monitor_channel.store(cardcore::kNoMonitorChannel);
    g_driver.playback_handle.reset(plat::kInvalidFile);
    g_driver.total_channels.store(4);
    g_driver.config.agc_mode = 0;
    g_driver.playback_agc = cardcore::AgcState{};
    // A fresh decoder, so that playback decodes as a fresh independent decoder does.
    delete g_driver.playback_decoder;
    g_driver.playback_decoder = cardcore::MakeFrameDecoder().release();
    for (size_t i = 0; i < kPairs; ++i) g_driver.monitor_frame[i].store(LivePair(i));
    fds_ = OpenFds();
  }
  void TearDown() override {
    cardcore::StopAudioMonitor();
    StopRecordPlayback();
    cardcore::g_audio_faults.allocations_before_failure.store(-1);
    cardcore::g_audio_faults.failing_threads.store(0);
    plat::SetConsoleSink(nullptr, nullptr);
    ASSERT_TRUE(testsupport::RemoveScratchDir(dir_)) << dir_;
  }
  static void UseDevice(const std::string& dev, const char* speed) {
    setenv("CARDCORE_AUDIO", dev.c_str(), 1);
    setenv("CARDCORE_AUDIO_SPEED", speed, 1);
  }
  // Waits until `n` more frames than `from` were written to the device.
  static bool WaitPlayed(uint32_t from, uint32_t n, int timeout_ms = 10000) {
    return testsupport::WaitFor([&] { return g_driver.audio_frames_played.load() - from >= n; }, timeout_ms);
  }
  static bool WaitPlaybackEnd(int timeout_ms = 10000) {
    return testsupport::WaitFor([] { return g_driver.playback_handle.load() < 0; }, timeout_ms);
  }
  std::string dir_, wav_;
  int fds_ = 0;
};

TEST_F(AudioMonitor, NothingSelectedPlaysContinuousSilenceAtFiftyFramesPerSecond) {
  UseDevice("file:" + wav_, "1");
  const uint32_t start = g_driver.audio_frames_played.load();
  ASSERT_EQ(cardcore::OnAudioThreadStart(), 1) << g_driver.error_text;
  ASSERT_TRUE(WaitPlayed(start, 3));
  const uint32_t n0 = g_driver.audio_frames_played.load();
  const int64_t t0 = plat::QueryPerformanceCounter();
  plat::Sleep(1000);
  const uint32_t n1 = g_driver.audio_frames_played.load();
  const double seconds = static_cast<double>(plat::QueryPerformanceCounter() - t0) / 1e9;
  const double rate = (n1 - n0) / seconds;
  EXPECT_NEAR(rate, 50.0, 10.0) << (n1 - n0) << " frames in " << seconds << " s";

  // The file is a valid WAV file while it grows.
  bool valid = false;
  std::vector<Frame> frames = ReadWav(wav_, &valid);
  ASSERT_TRUE(valid);
  EXPECT_GE(frames.size(), n1 - 2u);
  cardcore::StopAudioMonitor();
  frames = ReadWav(wav_, &valid);
  ASSERT_TRUE(valid);
  // Every frame written reaches the file, but for those the stop took back unplayed.
  const uint32_t played = g_driver.audio_frames_played.load() - start;
  EXPECT_LE(frames.size(), played);
  EXPECT_GE(frames.size() + cardcore::kAudioBuffers, played);
  ASSERT_GE(frames.size(), 45u);
  for (size_t k = 0; k < frames.size(); ++k) ASSERT_TRUE(Silent(frames[k])) << "frame " << k;
}

TEST_F(AudioMonitor, SelectedChannelReachesTheFileSampleForSample) {
  ASSERT_EQ(cardcore::OnAudioThreadStart(), 1) << g_driver.error_text;
  ASSERT_TRUE(WaitPlayed(g_driver.audio_frames_played.load(), 3));
  ASSERT_EQ(SetAudioMonitorChannel(2), 1);
  ASSERT_TRUE(WaitPlayed(g_driver.audio_frames_played.load(), 20));
  cardcore::StopAudioMonitor();

  Frame live(kPairs);
  for (size_t i = 0; i < kPairs; ++i) live[i] = LivePair(i);
  const std::vector<Frame> frames = ReadWav(wav_);
  size_t first_live = frames.size();
  for (size_t k = 0; k < frames.size(); ++k) {
    if (!Silent(frames[k])) {
      first_live = k;
      break;
    }
  }
  ASSERT_GE(first_live, 3u) << "silence before the selection";
  ASSERT_GE(frames.size() - first_live, 15u);
  for (size_t k = first_live; k < frames.size(); ++k) {
    ASSERT_EQ(frames[k], live) << "frame " << k << ": " << Describe(frames[k], live);
  }
}

TEST_F(AudioMonitor, ChannelSelectionAcceptsChannelsInUseAndNone) {
  struct Case {
    uint32_t channel;
    int result;
    uint32_t selected;  // audio_monitor_channel afterwards (it starts at 1)
  } cases[] = {{0, 1, 0}, {3, 1, 3}, {4, 0, 1}, {255, 0, 1}, {256, 0, 1}, {0xFFFF, 1, 0xFFFF}, {0xFFFFFFFF, 0, 1}};
  for (const Case& c : cases) {
    g_driver.audio_monitor_channel.store(1);
    EXPECT_EQ(SetAudioMonitorChannel(c.channel), c.result) << c.channel;
    EXPECT_EQ(g_driver.audio_monitor_channel.load(), c.selected) << c.channel;
  }
}

// A record file plays as the independent decoder decodes it. The read that
// finds the end (nothing left, or a short last record) ends the playback; with
// no channel selected that frame is silent, with one selected it is the decoded
// remainder (the short read's bytes over the previous record), and the live
// channel follows.
TEST_F(AudioMonitor, RecordFilePlaysAsTheIndependentDecoderDecodesIt) {
  const auto gsm_frames = Encode(TestSignal(40, 7));
  const std::vector<uint8_t> tail = {0xD3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
  struct Case {
    size_t extra;      // bytes after the last whole record
    uint32_t channel;  // selected channel
  } cases[] = {{0, cardcore::kNoMonitorChannel}, {10, cardcore::kNoMonitorChannel}, {10, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("extra " + std::to_string(c.extra) + " channel " + std::to_string(c.channel));
    delete g_driver.playback_decoder;
    g_driver.playback_decoder = cardcore::MakeFrameDecoder().release();
    std::vector<uint8_t> rec = RecordFile(gsm_frames);
    rec.insert(rec.end(), tail.begin(), tail.begin() + static_cast<long>(c.extra));
    const std::string path = dir_ + "/1.gsm";
    WriteBytes(path, rec);
    // The frame the end-of-file read decodes: its bytes over the previous record.
    std::vector<uint8_t> remainder = gsm_frames.back();
    std::copy(tail.begin(), tail.begin() + static_cast<long>(c.extra), remainder.begin());
    auto ref_frames = gsm_frames;
    ref_frames.push_back(remainder);
    const std::vector<Frame> want = Untoast(dir_, ref_frames);
    ASSERT_EQ(want.size(), gsm_frames.size() + 1);

    setenv("CARDCORE_DRIVE_C", dir_.c_str(), 1);
    ASSERT_EQ(PlayRecordFile("c:\\1.gsm"), 1);
    g_driver.audio_monitor_channel.store(c.channel);
    const uint32_t n0 = g_driver.audio_frames_played.load();
    ASSERT_EQ(cardcore::OnAudioThreadStart(), 1) << g_driver.error_text;
    ASSERT_TRUE(WaitPlaybackEnd());
    ASSERT_TRUE(WaitPlayed(n0, static_cast<uint32_t>(gsm_frames.size()) + 12));
    cardcore::StopAudioMonitor();

    // (The stop takes back buffers still queued at the device unplayed.)
    const std::vector<Frame> got = ReadWav(wav_);
    ASSERT_GE(got.size(), gsm_frames.size() + 2);
    for (size_t k = 0; k < gsm_frames.size(); ++k) {
      ASSERT_EQ(got[k], want[k]) << "record " << k << ": " << Describe(got[k], want[k]);
    }
    const Frame& last = got[gsm_frames.size()];
    if (c.channel == cardcore::kNoMonitorChannel) {
      EXPECT_TRUE(Silent(last)) << "the frame of the end-of-file read";
    } else {
      EXPECT_EQ(last, want.back()) << Describe(last, want.back());
    }
    Frame live(kPairs);
    for (size_t i = 0; i < kPairs; ++i) live[i] = LivePair(i);
    for (size_t k = gsm_frames.size() + 1; k < got.size(); ++k) {
      if (c.channel == cardcore::kNoMonitorChannel) {
        ASSERT_TRUE(Silent(got[k])) << "frame " << k;
      } else {
        ASSERT_EQ(got[k], live) << "frame " << k;
      }
    }
  }
  EXPECT_EQ(OpenFds(), fds_) << "every record file was closed";
}

// Gain control runs agc_mode times over every decoded frame, its state carried on.
TEST_F(AudioMonitor, PlaybackRunsTheGainControlAgcModeTimes) {
  const auto gsm_frames = Encode(TestSignal(25, 3));
  const std::vector<Frame> decoded = Untoast(dir_, gsm_frames);
  ASSERT_EQ(decoded.size(), gsm_frames.size());
  cardcore::AgcState ref;
  std::vector<Frame> want;
  for (const Frame& f : decoded) {
    int16_t s[kPairs];
    for (size_t i = 0; i < kPairs; ++i) s[i] = static_cast<int16_t>(f[i] & 0xFFFF);
    cardcore::AgcProcess(&ref, s, kPairs);
    cardcore::AgcProcess(&ref, s, kPairs);
    want.push_back(Mono(s));
  }
  ASSERT_NE(want[10], decoded[10]) << "the gain control must change the test signal";
  WriteBytes(dir_ + "/agc.gsm", RecordFile(gsm_frames));
  g_driver.config.agc_mode = 2;
  ASSERT_EQ(PlayRecordFile((dir_ + "/agc.gsm").c_str()), 1);
  const uint32_t n0 = g_driver.audio_frames_played.load();
  ASSERT_EQ(cardcore::OnAudioThreadStart(), 1) << g_driver.error_text;
  ASSERT_TRUE(WaitPlaybackEnd());
  // The stop takes back up to ten buffers queued at the device unplayed.
  ASSERT_TRUE(WaitPlayed(n0, static_cast<uint32_t>(want.size()) + 12));
  cardcore::StopAudioMonitor();
  const std::vector<Frame> got = ReadWav(wav_);
  ASSERT_GE(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(got[k], want[k]) << "record " << k << ": " << Describe(got[k], want[k]);
}

TEST_F(AudioMonitor, PlaybackCanBeReplacedAndStoppedWhileItRuns) {
  const auto long_file = RecordFile(Encode(TestSignal(400, 1)));
  WriteBytes(dir_ + "/a.gsm", long_file);
  WriteBytes(dir_ + "/b.gsm", long_file);
  EXPECT_EQ(PlayRecordFile((dir_ + "/missing.gsm").c_str()), 0);
  ASSERT_EQ(cardcore::OnAudioThreadStart(), 1) << g_driver.error_text;
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(PlayRecordFile((dir_ + (round % 2 ? "/a.gsm" : "/b.gsm")).c_str()), 1);
    plat::Sleep(static_cast<uint32_t>(round % 4));
  }
  ASSERT_TRUE(WaitPlayed(g_driver.audio_frames_played.load(), 5));
  EXPECT_GE(g_driver.playback_handle.load(), 0) << "the last file plays";
  EXPECT_EQ(PlayRecordFile((dir_ + "/missing.gsm").c_str()), 0);
  EXPECT_GE(g_driver.playback_handle.load(), 0) << "a file that cannot be opened leaves playback alone";
  StopRecordPlayback();
  ASSERT_TRUE(WaitPlaybackEnd(2000)) << "the stop request is taken within a frame";
  const uint32_t n = g_driver.audio_frames_played.load();
  ASSERT_TRUE(WaitPlayed(n, 5));
  cardcore::StopAudioMonitor();
  const std::vector<Frame> got = ReadWav(wav_);
  ASSERT_GE(got.size(), 5u);
  for (size_t k = got.size() - 3; k < got.size(); ++k) EXPECT_TRUE(Silent(got[k])) << "frame " << k << " after the stop";
  EXPECT_EQ(OpenFds(), fds_) << "every replaced file was closed";
}

// The four failures of the start and a failed allocation set their texts and
// return 0; the stop then releases what was made, and a later start works.
TEST_F(AudioMonitor, FailedStartsReportTheirTextAndStopCleanly) {
  struct Case {
    const char* name;
    std::string device;
    int allocations_before_failure;
    uint32_t failing_threads;
    const char* text;
    bool context_kept;
  } cases[] = {
      {"no device", "none", -1, 0, "No Sound Device", true},
      {"output cannot open", "file:" + dir_ + "/no/such/dir.wav", -1, 0, "open waveOutOpen failed", true},
      {"compress thread", "file:" + wav_, -1, 1, "Compress: CreateThread() error", true},
      {"decompress thread", "file:" + wav_, -1, 2, "Decompress: CreateThread() error", true},
      {"context memory", "file:" + wav_, 0, 0, "Audio: GlobalAlloc() error", false},
      {"input buffer memory", "file:" + wav_, 4, 0, "Audio: GlobalAlloc() error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseDevice(c.device, "4");
    cardcore::g_audio_faults.allocations_before_failure.store(c.allocations_before_failure);
    cardcore::g_audio_faults.failing_threads.store(c.failing_threads);
    std::strcpy(g_driver.error_text, "before");
    EXPECT_EQ(cardcore::OnAudioThreadStart(), 0);
    EXPECT_STREQ(g_driver.error_text, c.text);
    EXPECT_EQ(g_driver.audio_context != nullptr, c.context_kept);
    cardcore::g_audio_faults.allocations_before_failure.store(-1);
    cardcore::g_audio_faults.failing_threads.store(0);
    const uint32_t made = g_driver.audio_frames_made.load();
    plat::Sleep(30);
    EXPECT_EQ(g_driver.audio_frames_made.load(), made) << "the threads stay idle";
    cardcore::StopAudioMonitor();
    EXPECT_EQ(g_driver.audio_context, nullptr);
    cardcore::StopAudioMonitor();  // a second stop does nothing

    UseDevice("file:" + wav_, "4");
    ASSERT_EQ(cardcore::OnAudioThreadStart(), 1) << g_driver.error_text;
    EXPECT_TRUE(WaitPlayed(g_driver.audio_frames_played.load(), 3));
    cardcore::StopAudioMonitor();
  }
}

// A failed start keeps what it made; the next start reuses it and completes.
TEST_F(AudioMonitor, StartAfterAFailedStartReusesTheThreadsAndOpensTheDevices) {
  UseDevice("none", "4");
  EXPECT_EQ(cardcore::OnAudioThreadStart(), 0);
  cardcore::AudioMonitorContext* ctx = g_driver.audio_context;
  ASSERT_NE(ctx, nullptr);
  std::thread* compress = ctx->compress_thread;
  UseDevice("file:" + wav_, "4");
  ASSERT_EQ(cardcore::OnAudioThreadStart(), 1) << g_driver.error_text;
  EXPECT_EQ(g_driver.audio_context, ctx);
  EXPECT_EQ(ctx->compress_thread, compress);
  EXPECT_TRUE(WaitPlayed(g_driver.audio_frames_played.load(), 5));
}

TEST_F(AudioMonitor, MissingOutputBuffersAreReportedAndTheRestStillPlay) {
  testsupport::ConsoleCapture console;
  // The context and the ten input buffers come first, then the output buffers.
  cardcore::g_audio_faults.allocations_before_failure.store(11);
  ASSERT_EQ(cardcore::OnAudioThreadStart(), 1) << g_driver.error_text;
  ASSERT_TRUE(WaitPlayed(g_driver.audio_frames_played.load(), 10));
  // Queued frames reach the file in real time; wait for them before stopping,
  // since a stop discards what the device has not played yet.
  size_t written = 0;
  for (int i = 0; i < 500 && (written = ReadWav(wav_).size()) < 10; ++i) plat::Sleep(10);
  cardcore::StopAudioMonitor();
  EXPECT_NE(console.Text().find("GlobalAlloc buffers failed"), std::string::npos) << console.Text();
  EXPECT_GE(written, 10u);
}

// Start and stop again and again, with frames in flight, a playback file and a
// live channel: every cycle runs, and the stop leaves nothing behind (the
// sanitizer builds check for races and leaks).
TEST_F(AudioMonitor, RepeatedStartStopCyclesRunAndReleaseEverything) {
  WriteBytes(dir_ + "/c.gsm", RecordFile(Encode(TestSignal(30, 5))));
  UseDevice("file:" + wav_, "10");
  for (int cycle = 0; cycle < 12; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    if (cycle % 3 == 1) {
      ASSERT_EQ(PlayRecordFile((dir_ + "/c.gsm").c_str()), 1);
    }
    g_driver.audio_monitor_channel.store(cycle % 2 ? 1u : cardcore::kNoMonitorChannel);
    const uint32_t n = g_driver.audio_frames_played.load();
    ASSERT_EQ(cardcore::OnAudioThreadStart(), 1) << g_driver.error_text;
    if (cycle % 4 != 3) {
      ASSERT_TRUE(WaitPlayed(n, 3));  // every fourth cycle stops at once
    }
    if (cycle % 3 == 2) StopRecordPlayback();
    cardcore::StopAudioMonitor();
    ASSERT_EQ(g_driver.audio_context, nullptr);
    std::lock_guard<plat::CriticalSection> f(cardcore::free_list_lock);
    std::lock_guard<plat::CriticalSection> r(cardcore::ready_list_lock);
    ASSERT_TRUE(cardcore::free_list.IsEmpty());
    ASSERT_TRUE(cardcore::ready_list.IsEmpty());
  }
  StopRecordPlayback();
  plat::Sleep(5);
  // StopRecordPlayback with no monitor running only leaves its request behind.
  const plat::FileHandle h = g_driver.playback_handle.load();
  EXPECT_TRUE(h == plat::kInvalidFile || h == cardcore::kPlaybackStopRequest) << h;
  EXPECT_EQ(OpenFds(), fds_);
}

TEST_F(AudioMonitor, AlsaNullDeviceOpensAndRunsInRealTime) {
  UseDevice("alsa:null", "1");
  ASSERT_EQ(cardcore::OnAudioThreadStart(), 1) << g_driver.error_text;
  const uint32_t n0 = g_driver.audio_frames_played.load();
  plat::Sleep(500);
  const uint32_t played = g_driver.audio_frames_played.load() - n0;
  cardcore::StopAudioMonitor();
  // 25 frames are due in half a second; a device that does not wait must not run away.
  EXPECT_GE(played, 10u);
  EXPECT_LE(played, 40u);
  EXPECT_EQ(g_driver.audio_context, nullptr);
}

}  // namespace
