// Record files: content and layout, decoding by independent decoders, the
// open/close rules and full disks.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spandsp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gsm.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <fstream>
#include <string>

#include "pipeline_fixture.h"
#include "support/console_capture.h"
#include "core/dsp/record.h"
#include "core/dsp/record_writer.h"
#include "platform/sync.h"
#include "support/bounded_call.h"
#include "support/wait_for.h"

namespace pipeline_test {
namespace {

using cardcore::DataProcCard;
namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// True once the file has reached `size` bytes (within 2 s), and not more.
bool SizeBecomes(const std::string& path, uintmax_t size) {
  testsupport::WaitFor([&] { return fs::file_size(path) >= size; }, 2000);
  return fs::file_size(path) == size;
}

class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cardcore_rec_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (uint32_t ch = 0; ch < cardcore::kMaxChannels; ++ch) CloseRecordFile(ch);
    fs::remove_all(dir_);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// A voiced, speech-like test signal: harmonics of a gliding fundamental
// under a syllable-rate envelope.
std::vector<int16_t> SpeechLike(size_t n) {
  std::vector<int16_t> x(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / 8000.0;
    const double f0 = 140 + 40 * std::sin(2 * M_PI * 1.3 * t);
    phase += 2 * M_PI * f0 / 8000.0;
    double v = 0;
    for (int h = 1; h <= 12; ++h) {
      const double fh = f0 * h;
      const double formant = std::exp(-std::pow((fh - 700) / 300, 2)) + 0.5 * std::exp(-std::pow((fh - 1700) / 400, 2));
      v += (0.15 + formant) / h * std::sin(h * phase);
    }
    const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t);
    x[i] = static_cast<int16_t>(std::lround(6000 * env * v));
  }
  return x;
}

// Correlation coefficient of a and b (equal length) and the SNR of b against a.
void Compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b, double* corr, double* snr_db) {
  double sab = 0, saa = 0, sbb = 0, err = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += double(a[i]) * b[i];
    saa += double(a[i]) * a[i];
    sbb += double(b[i]) * b[i];
    err += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  *corr = sab / std::sqrt(saa * sbb);
  *snr_db = 10 * std::log10(saa / err);
}

TEST_F(RecordFile, HoldsOneRecordPerFrameWithFlagsFollowingHook) {
  SetUpCards({{2, kNewerPci}});
  UseScriptedDetectors();
  auto& hook = g_driver.channel_table[1].hook_history;
  DataProcCard(0);  // before the file is open: not recorded
  ASSERT_EQ(OpenRecordFile(1, Path("rec.gsm").c_str()), 1);
  // 20 frames on-hook, then the line goes off-hook one reading per frame for
  // 10 frames, then on-hook again.
  std::vector<uint8_t> flags;
  for (int f = 0; f < 50; ++f) {
    FillSine(Frame(0, 1), 1000, 4000, 160u * f);
    const uint32_t bit = (f >= 20 && f < 30) ? 0u : 1u;
    hook.store((hook.load() << 1) | bit);
    flags.push_back(IsOnHook(1) ? 0xFF : 0x00);
    DataProcCard(0);
  }
  CloseRecordFile(1);
  DataProcCard(0);  // after the close: not recorded
  const auto bytes = ReadAll(Path("rec.gsm"));
  ASSERT_EQ(bytes.size(), 50 * cardcore::kRecordFrameSize);
  for (int f = 0; f < 50; ++f) {
    EXPECT_EQ(bytes[34 * f] >> 4, 0xD) << "record " << f;
    EXPECT_EQ(bytes[34 * f + 33], flags[f]) << "record " << f;
  }
  // On-hook at first (flag 0xFF), 0x00 from the first off-hook reading until
  // three on-hook readings have come back.
  EXPECT_EQ(flags[19], 0xFF);
  EXPECT_EQ(flags[20], 0x00);
  EXPECT_EQ(flags[31], 0x00);
  EXPECT_EQ(flags[32], 0xFF);
}

TEST_F(RecordFile, IdleSecondIsFiftyOnHookRecords) {
  SetUpCards({{1, kOlderPci}});
  UseScriptedDetectors();
  ASSERT_EQ(OpenRecordFile(0, Path("idle.gsm").c_str()), 1);
  for (int f = 0; f < 50; ++f) DataProcCard(0);
  CloseRecordFile(0);
  const auto bytes = ReadAll(Path("idle.gsm"));
  ASSERT_EQ(bytes.size(), 1700u);
  for (size_t off = 33; off < bytes.size(); off += 34) ASSERT_EQ(bytes[off], 0xFF) << "offset " << off;
}

TEST_F(RecordFile, DecodesWithIndependentDecodersToTheInput) {
  constexpr int kFrames = 150;  // 3 s
  SetUpCards({{4, kUsb}});
  UseScriptedDetectors();
  const auto input = SpeechLike(160 * kFrames);
  ASSERT_EQ(OpenRecordFile(2, Path("speech.gsm").c_str()), 1);
  for (int f = 0; f < kFrames; ++f) {
    std::memcpy(Frame(0, 2), &input[160 * f], 320);
    DataProcCard(0);
  }
  CloseRecordFile(2);
  const auto bytes = ReadAll(Path("speech.gsm"));
  ASSERT_EQ(bytes.size(), 34u * kFrames);
  std::vector<uint8_t> gsm_frames;
  for (int f = 0; f < kFrames; ++f) gsm_frames.insert(gsm_frames.end(), &bytes[34 * f], &bytes[34 * f + 33]);

  // spandsp's own GSM 06.10 decoder, packed 33-byte frames.
  std::vector<int16_t> spandsp_out(160 * kFrames);
  gsm0610_state_t* dec = gsm0610_init(nullptr, GSM0610_PACKING_VOIP);
  ASSERT_NE(dec, nullptr);
  ASSERT_EQ(gsm0610_decode(dec, spandsp_out.data(), gsm_frames.data(), static_cast<int>(gsm_frames.size())),
            160 * kFrames);
  gsm0610_free(dec);

  // untoast from libgsm-tools: 16-bit linear samples in host order.
  std::vector<int16_t> untoast_out;
  {
    std::ofstream(Path("speech33.gsm"), std::ios::binary)
        .write(reinterpret_cast<const char*>(gsm_frames.data()), std::streamsize(gsm_frames.size()));
    const std::string cmd = "untoast -l -c '" + Path("speech33.gsm") + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int16_t buf[512];
    size_t n;
    while ((n = fread(buf, 2, 512, p)) > 0) untoast_out.insert(untoast_out.end(), buf, buf + n);
    ASSERT_EQ(pclose(p), 0) << "untoast failed: " << cmd;
  }
  ASSERT_EQ(untoast_out.size(), input.size());

  // Skip the first 5 frames while the decoder settles.
  const std::vector<int16_t> ref(input.begin() + 800, input.end());
  for (const auto* out : {&spandsp_out, &untoast_out}) {
    const std::vector<int16_t> got(out->begin() + 800, out->end());
    double corr, snr;
    Compare(ref, got, &corr, &snr);
    std::printf("decoder %s: correlation %.4f, SNR %.1f dB\n", out == &spandsp_out ? "spandsp" : "untoast", corr,
                snr);
    EXPECT_GT(corr, 0.95);
    EXPECT_GT(snr, 12.0);
  }
}

// Record files through the pipeline hold exactly libgsm's frames of what
// each line was recorded for, with each line's codec state carried over the
// whole session (also across a close and a reopen), whichever encoder
// writes them. Two cards, lines joining at different frames, some lines
// paused and recorded again. (CTest also runs this at every CARDCORE_SIMD
// level.)
TEST_F(RecordFile, RecordsAreLibgsmFramesOfTheRecordedInput) {
  const cardcore::RecordEncoderKind before = cardcore::RecordEncoder();
  for (cardcore::RecordEncoderKind kind : {cardcore::RecordEncoderKind::kOwn, cardcore::RecordEncoderKind::kLibgsm}) {
    cardcore::SetRecordEncoder(kind);
    SetUpCards({{16, kNewerPci}, {4, kUsb}});
    UseScriptedDetectors();
    constexpr int kFrames = 40;
    struct LineRun {
      uint32_t card, line;
      int join, pause, resume;  // frames; pause < 0: never paused
    };
    std::vector<LineRun> runs;
    for (uint32_t i = 0; i < 16; ++i) runs.push_back({0, i, static_cast<int>(i * 2 % 9), i % 4 == 1 ? 20 : -1, 28});
    runs.push_back({1, 0, 5, -1, 0});
    runs.push_back({1, 2, 0, 12, 13});
    std::vector<std::vector<uint8_t>> want(runs.size() * 2);
    std::vector<gsm> ref(runs.size());
    for (auto& g : ref) g = gsm_create();
    std::mt19937 rng(17);
    for (int f = 0; f < kFrames; ++f) {
      for (size_t r = 0; r < runs.size(); ++r) {
        const LineRun& lr = runs[r];
        const uint32_t ch = g_driver.card_table[lr.card].start_ch.load() + lr.line;
        const std::string name = "l" + std::to_string(r);
        if (f == lr.join) {
          ASSERT_EQ(OpenRecordFile(ch, Path((name + "a").c_str()).c_str()), 1);
        }
        if (f == lr.pause) CloseRecordFile(ch);
        if (lr.pause >= 0 && f == lr.resume) {
          ASSERT_EQ(OpenRecordFile(ch, Path((name + "b").c_str()).c_str()), 1);
        }
        int16_t* x = Frame(lr.card, lr.line);
        switch (r % 4) {
          case 0: FillSine(x, 300 + 97.0 * r, 12000, 160u * f); break;
          case 1: for (uint32_t i = 0; i < 160; ++i) x[i] = static_cast<int16_t>(rng()); break;
          case 2: for (uint32_t i = 0; i < 160; ++i) x[i] = ((f * 160 + i) / 20) % 2 ? 32767 : -32768; break;
          default: FillSine(x, 1000, 200, 160u * f); break;
        }
        const bool recorded = f >= lr.join && !(lr.pause >= 0 && f >= lr.pause && f < lr.resume);
        if (recorded) {
          uint8_t frame[33];
          gsm_encode(ref[r], x, frame);
          auto& file = want[2 * r + (lr.pause >= 0 && f >= lr.resume ? 1 : 0)];
          file.insert(file.end(), frame, frame + 33);
          file.push_back(0xFF);  // on-hook throughout
        }
      }
      DataProcCard(0);
      DataProcCard(1);
    }
    for (uint32_t ch = 0; ch < cardcore::kMaxChannels; ++ch) CloseRecordFile(ch);
    for (auto& g : ref) gsm_destroy(g);
    for (size_t r = 0; r < runs.size(); ++r) {
      const std::string name = "l" + std::to_string(r);
      EXPECT_EQ(ReadAll(Path((name + "a").c_str())), want[2 * r]) << "run " << r << " kind " << int(kind);
      if (runs[r].pause >= 0) {
        EXPECT_EQ(ReadAll(Path((name + "b").c_str())), want[2 * r + 1]) << "run " << r << " kind " << int(kind);
      }
    }
  }
  cardcore::SetRecordEncoder(before);
}

TEST_F(RecordFile, EverySessionStartsWithFreshCodecStates) {
  // The same three frames recorded in two sessions give the same bytes only
  // when the second session's encoder does not continue from the first.
  std::vector<uint8_t> first;
  for (int session = 0; session < 2; ++session) {
    SetUpCards({{session == 0 ? uint8_t{16} : uint8_t{3}, kOlderPci}});  // DataProcInitial
    UseScriptedDetectors();
    ASSERT_NE(g_driver.playback_decoder, nullptr);
    for (uint32_t card = 0; card < 16; ++card) {
      ASSERT_NE(g_driver.card_encoders[card], nullptr) << "card " << card;
    }
    ASSERT_EQ(OpenRecordFile(1, Path("s.gsm").c_str()), 1);
    for (int f = 0; f < 3; ++f) {
      FillSine(Frame(0, 1), 450, 6000, 160u * f);
      DataProcCard(0);
    }
    CloseRecordFile(1);
    const auto bytes = ReadAll(Path("s.gsm"));
    ASSERT_EQ(bytes.size(), 102u);
    if (session == 0) first = bytes;
    else EXPECT_EQ(bytes, first);
  }
}

TEST_F(RecordFile, OpenAndCloseRules) {
  SetUpCards({{2, kNewerPci}});
  UseScriptedDetectors();
  auto& handle = g_driver.channel_table[0].record_handle;

  EXPECT_EQ(OpenRecordFile(256, Path("x256.gsm").c_str()), 0);
  EXPECT_FALSE(fs::exists(Path("x256.gsm")));
  CloseRecordFile(256);  // nothing to do, no crash
  CloseRecordFile(0);    // no file: nothing happens
  EXPECT_EQ(handle.load(), nullptr);

  // A second open closes the first file; the following frames go to the second.
  ASSERT_EQ(OpenRecordFile(0, Path("first.gsm").c_str()), 1);
  DataProcCard(0);
  ASSERT_EQ(OpenRecordFile(0, Path("second.gsm").c_str()), 1);
  DataProcCard(0);
  DataProcCard(0);
  EXPECT_EQ(fs::file_size(Path("first.gsm")), 34u);  // closed: complete
  // An open file is written by its own thread: its records follow shortly.
  EXPECT_TRUE(SizeBecomes(Path("second.gsm"), 68u));

  // Reopening the same path truncates it.
  ASSERT_EQ(OpenRecordFile(0, Path("second.gsm").c_str()), 1);
  DataProcCard(0);
  EXPECT_TRUE(SizeBecomes(Path("second.gsm"), 34u));

  // A path that cannot be created fails and leaves the channel closed.
  EXPECT_EQ(OpenRecordFile(0, Path("no/such/dir/x.gsm").c_str()), 0);
  EXPECT_EQ(handle.load(), nullptr);
  DataProcCard(0);
  EXPECT_EQ(fs::file_size(Path("second.gsm")), 34u);
  EXPECT_EQ(OpenRecordFile(0, nullptr), 0);
}

// The pipeline wakes a file's thread only once per RecordWriter::kWakeEvery
// frames; records queued after the last wake still reach the file within the
// writer's flush delay, with no further frame and no close to push them. The
// three files stop 1, kWakeEvery and 2 x kWakeEvery + 5 records in, each as
// the last frame of the run, and the card then stays idle while the test
// polls (a generous limit: twenty times the bound).
TEST_F(RecordFile, QueuedRecordsReachTheFileWithinTheFlushDelayWithoutFurtherFrames) {
  SetUpCards({{4, kNewerPci}});
  UseScriptedDetectors();
  constexpr uint32_t kEvery = cardcore::RecordWriter::kWakeEvery;
  const uint32_t counts[] = {1, kEvery, 2 * kEvery + 5};
  const uint32_t frames = counts[2];
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t ch = 0; ch < 3; ++ch) {
      if (f == frames - counts[ch]) {
        ASSERT_EQ(OpenRecordFile(ch, Path(("flush" + std::to_string(ch)).c_str()).c_str()), 1);
      }
    }
    FillSine(Frame(0, 0), 600, 3000, 160u * f);
    DataProcCard(0);
  }
  const int limit_ms = static_cast<int>(20 * cardcore::RecordWriter::kFlushMs);
  for (uint32_t ch = 0; ch < 3; ++ch) {
    const std::string path = Path(("flush" + std::to_string(ch)).c_str());
    EXPECT_TRUE(testsupport::WaitFor([&] { return fs::file_size(path) >= 34u * counts[ch]; }, limit_ms))
        << counts[ch] << " records queued, " << fs::file_size(path) << " bytes in the file";
    EXPECT_EQ(fs::file_size(path), 34u * counts[ch]);
    EXPECT_NE(g_driver.channel_table[ch].record_handle.load(), nullptr) << "still open";
  }
}

// Paths that are not regular files: refused at once (errno says why), where
// the open used to wait for a FIFO's reader, or the pipeline's writes for it.
TEST_F(RecordFile, NonRegularPathsAreRefusedAtOnce) {
  SetUpCards({{2, kNewerPci}});
  UseScriptedDetectors();
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(Path("read_fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink(Path("fifo").c_str(), Path("link").c_str()), 0);
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {Path("fifo"), ENOTSUP},
      {Path("read_fifo"), ENOTSUP},  // with a reader waiting
      {Path("link"), ENOTSUP},
      {"/dev/full", ENOTSUP},
      {dir_.string(), EISDIR},
      {Path("no/such/dir/x.gsm"), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = testsupport::RunBounded(
        [&] {
          const int reader = open(Path("read_fifo").c_str(), O_RDONLY | O_NONBLOCK);
          errno = 0;
          const int ok = OpenRecordFile(0, c.path.c_str());
          const int error = errno;
          if (reader >= 0) close(reader);
          return ok ? 255 : error;
        },
        3000);
    ASSERT_TRUE(r.returned) << "OpenRecordFile did not return";
    EXPECT_EQ(r.result, c.error) << "errno " << strerror(r.result);
    EXPECT_EQ(r.stderr_text, "") << "the caller reports it";
  }
  EXPECT_EQ(g_driver.channel_table[0].record_handle.load(), nullptr);
}

int OpenDescriptors() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) n += e.path().filename() != "." ? 1 : 0;
  return n;
}

// A file whose writes hang (here a pipe nobody reads, as a stalled network
// mount behaves) delays neither the pipeline nor the close: frames it cannot
// take are counted as lost, the other channels' taps keep coming, and the
// close gives up after a bounded wait. When the pipe's reader goes away the
// write fails with EPIPE (no SIGPIPE ends the process) and the file's thread
// closes it.
TEST_F(RecordFile, AFileWhoseWritesHangDelaysNeitherThePipelineNorTheClose) {
  SetUpCards({{2, kNewerPci}});
  UseScriptedDetectors();
  const int fds_before = OpenDescriptors();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_GT(fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
  ASSERT_TRUE(cardcore::AttachRecordFile(0, p[1], "stuck pipe"));
  uint8_t packet[136];
  void* ev = CreateCardEvent();
  ASSERT_EQ(ConnectMonitorTap(1, packet, ev), 1);

  constexpr int kFrames = 600;
  int packets = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < kFrames; ++f) {
    DataProcCard(0);
    packets += WaitCardEvent(ev, 0);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 2000.0) << "the pipeline waited for the file";
  EXPECT_EQ(packets, kFrames / 4);
  // The pipe holds about 120 records and the ring 256; the rest are lost.
  const uint64_t lost = cardcore::RecordFramesLost(0);
  EXPECT_GE(lost, uint64_t{kFrames - 256 - 4096 / 34 - 1});

  const auto c0 = std::chrono::steady_clock::now();
  CloseRecordFile(0);
  const double close_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count();
  EXPECT_LT(close_ms, 1500.0) << "the close waited for the file";
  EXPECT_EQ(g_driver.channel_table[0].record_handle.load(), nullptr);
  CardReport rep[8];
  std::string reports;
  for (uint32_t i = 0, n = GetCardReports(0, rep, 8); i < n; ++i) {
    if (rep[i].code == CARDCORE_REPORT_RECORD_FILE) reports += std::string(rep[i].text) + "\n";
  }
  EXPECT_NE(reports.find("record file stuck pipe: " + std::to_string(lost) + " of 600 frames lost"), std::string::npos)
      << reports;
  EXPECT_NE(reports.find("record file stuck pipe: still busy in a write when closed"), std::string::npos) << reports;

  signal(SIGPIPE, SIG_DFL);
  close(p[0]);
  EXPECT_TRUE(testsupport::WaitFor([&] { return OpenDescriptors() == fds_before + 0; }, 5000))
      << "the stuck file was not closed once its write failed";
  DisconnectMonitorTap(1);
  CloseCardEvent(ev);
}

TEST_F(RecordFile, DosPathLandsInTheDriveFolder) {
  SetUpCards({{1, kNewerPci}});
  UseScriptedDetectors();
  setenv("CARDCORE_DRIVE_C", dir_.c_str(), 1);
  ASSERT_EQ(OpenRecordFile(0, "c:\\1.gsm"), 1);
  DataProcCard(0);
  CloseRecordFile(0);
  unsetenv("CARDCORE_DRIVE_C");
  EXPECT_EQ(fs::file_size(dir_ / "1.gsm"), 34u);
}

// Every write failing (here: past the file size limit, with SIGXFSZ at its
// default action, which used to end the process) is ignored: the file stays
// open, the frames count as lost, and the pipeline carries on.
TEST_F(RecordFile, FailingWritesAreIgnoredAndThePipelineCarriesOn) {
  SetUpCards({{2, kNewerPci}});
  UseScriptedDetectors();
  testsupport::ConsoleCapture console;
  signal(SIGXFSZ, SIG_DFL);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit none = old;
  none.rlim_cur = 0;
  ASSERT_EQ(OpenRecordFile(0, Path("limited.gsm").c_str()), 1);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  FillFrame(Frame(0, 0), 1000);
  for (int f = 0; f < 100; ++f) {
    g_script.next_digit[0] = static_cast<uint8_t>(f % 10);
    DataProcCard(0);
  }
  EXPECT_TRUE(testsupport::WaitFor([] { return cardcore::RecordFramesLost(0) == 100; }, 5000))
      << cardcore::RecordFramesLost(0) << " frames counted as lost";
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(console.Text(), "");
  EXPECT_NE(g_driver.channel_table[0].record_handle.load(), nullptr);  // still open
  EXPECT_EQ(Digits(0).size(), 100u);
  EXPECT_EQ(g_driver.channel_table[0].VoiceActiveValue.load(), 937);
  EXPECT_EQ(fs::file_size(Path("limited.gsm")), 0u);
}

TEST_F(RecordFile, FilledDiskKeepsEveryRecordThatFittedAndOneTruncated) {
  // A file size limit stands in for a small disk: writes past it fail with
  // EFBIG, the write that crosses it is cut short.
  constexpr rlim_t kLimit = 10 * 34 + 5;
  SetUpCards({{1, kUsb}});
  UseScriptedDetectors();
  // The tap sees every record, so it shows what the file should begin with.
  uint8_t packet[136];
  void* ev = CreateCardEvent();
  ASSERT_EQ(ConnectMonitorTap(0, packet, ev), 1);
  std::vector<uint8_t> all;
  signal(SIGXFSZ, SIG_DFL);  // the core never dies of a write
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int opened = OpenRecordFile(0, Path("small.gsm").c_str());
  for (int f = 0; f < 20 && opened; ++f) {
    FillSine(Frame(0, 0), 700, 5000, 160u * f);
    DataProcCard(0);
    if (WaitCardEvent(ev, 0)) all.insert(all.end(), packet, packet + 136);
  }
  CloseRecordFile(0);
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_EQ(opened, 1);
  CloseCardEvent(ev);
  const auto bytes = ReadAll(Path("small.gsm"));
  ASSERT_EQ(all.size(), 20u * 34);
  ASSERT_EQ(bytes.size(), kLimit);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin()));
}

}  // namespace
}  // namespace pipeline_test
