// Session start and stop on the simulated cards: the no-card path and its
// texts, the marks, the audio fallback, restarts, and a full house of cards.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/state/driver_state.h"
#include "core/session/transport.h"
#include "platform/console.h"
#include "tests/support/bounded_call.h"
#include "tests/support/console_capture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_env.h"
#include "tests/support/text_file.h"
#include "tests/support/wait_for.h"

namespace cardcore {
namespace {

// The bus the session runs on: "none", "pci" or "usb".
std::string ActiveBus() {
  const Transport* t = g_driver.active_transport;
  if (t == nullptr) return "none";
  return t->bus == CardBus::kPci ? "pci" : "usb";
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Each test runs in a process of its own, so the driver state starts fresh.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeScratchDir("cardcore_session_");
    ASSERT_FALSE(dir_.empty());
    ASSERT_NE(getcwd(old_cwd_, sizeof(old_cwd_)), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);  // no CARD_CFG.TXT here
    testsupport::UseSimulator("");
    unsetenv("CARDCORE_SIM");  // no scenario: no cards until a test names one
    // A failed library load waits for a key: let it read end of input.
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
  }
  void TearDown() override {
    EndCard();
    ASSERT_EQ(chdir(old_cwd_), 0);
    EXPECT_TRUE(testsupport::RemoveScratchDir(dir_)) << dir_;
  }

  std::string Output() const { return console_.Text(); }

  void UseScenario(const std::string& toml) {
    const std::string path = dir_ + "/scenario.toml";
    ASSERT_TRUE(testsupport::WriteTextFile(path, toml)) << path;
    setenv("CARDCORE_SIM", path.c_str(), 1);
  }

  // Waits until every card in use has serviced `blocks` more blocks.
  bool CardsRun(uint32_t blocks, double seconds) {
    uint32_t start[kMaxCards];
    for (uint32_t k = 0; k < g_driver.USED_card; ++k) start[k] = g_driver.card_table[k].block_count.load();
    return testsupport::WaitFor(
        [&] {
          for (uint32_t k = 0; k < g_driver.USED_card; ++k) {
            if (g_driver.card_table[k].block_count.load() - start[k] < blocks) return false;
          }
          return true;
        },
        static_cast<int>(seconds * 1000), 20);
  }

  // Console text as UTF-8, collected from construction until after TearDown.
  testsupport::ConsoleCapture console_{plat::Charset::kUtf8};
  std::string dir_;
  char old_cwd_[4096] = {};
};

constexpr char kOneNewerCard[] = R"(speed = 1.0
[[card]]
bus = "pci"
family = "newer"
lines = 16
)";

TEST_F(LifecycleTest, NoCardOnEitherBus) {
  ASSERT_EQ(BeginCard(0, 0), 1);
  const std::string out = Output();
  const size_t usb = out.find("\nCan't find USB device");
  const size_t pci = out.find("\nCan't find PCI CARD");
  EXPECT_NE(usb, std::string::npos) << out;
  EXPECT_NE(pci, std::string::npos) << out;
  EXPECT_LT(usb, pci) << out;
  EXPECT_EQ(out.find("start_ch"), std::string::npos) << "no card may be numbered\n" << out;
  char text[1024];
  EXPECT_EQ(GetErrorText(text), 20u);
  EXPECT_STREQ(text, "Can't find PCI CARD");
  EXPECT_EQ(GetUsedCard(), 0u);
  EXPECT_EQ(GetTotalChannels(), 0u);
  EXPECT_EQ(ActiveBus(), "none");
}

TEST_F(LifecycleTest, ReadsTheSettingsBeforeLookingForCards) {
  ASSERT_TRUE(testsupport::WriteTextFile("card_cfg.txt", "USE_CFG=1\nLINE_TYPE=2\nCID_RCV_GAIN=2\n"));
  ASSERT_EQ(BeginCard(0, 0), 1);
  const std::string out = Output();
  EXPECT_EQ(out.rfind("\n4,LINE_TYPE=2\n9,CID_RCV_GAIN=2\n", 0), 0u) << out;
  EXPECT_EQ(g_driver.config.line_type, 2);
  EXPECT_EQ(g_driver.config.cid_rcv_gain, 2);
}

TEST_F(LifecycleTest, SecondBeginCardReturnsZeroAndDoesNothing) {
  UseScenario(kOneNewerCard);
  ASSERT_EQ(BeginCard(0, 0), 1);
  ASSERT_EQ(GetTotalChannels(), 16u);
  const std::string before = Output();
  char text_before[1024], text_after[1024];
  GetErrorText(text_before);
  EXPECT_EQ(BeginCard(0, 0), 0);
  EXPECT_EQ(Output(), before) << "a refused BeginCard printed something";
  GetErrorText(text_after);
  EXPECT_STREQ(text_after, text_before);
  EXPECT_EQ(GetTotalChannels(), 16u);
  EXPECT_EQ(EndCard(), 1);
}

TEST_F(LifecycleTest, EndCardWithoutBeginCardDoesNothing) {
  const int threads = ThreadCount();
  EXPECT_EQ(EndCard(), 1);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(g_driver.session_begun, 0u);
}

TEST_F(LifecycleTest, MissingBridgeLibrariesGiveTheirLoadMessages) {
  setenv("CARDCORE_CH365_LIB", "/nonexistent/libCH365DLL.so", 1);
  setenv("CARDCORE_CH375_LIB", "/nonexistent/libCH375DLL.so", 1);
  ASSERT_EQ(BeginCard(0, 0), 1);
  const std::string out = Output();
  const size_t usb = out.find("无法加载CH372的DLL");
  const size_t pci = out.find("\nLoad CH365DLL Error");
  EXPECT_NE(usb, std::string::npos) << out;
  EXPECT_NE(pci, std::string::npos) << out;
  EXPECT_LT(usb, pci) << out;
  char text[1024];
  GetErrorText(text);
  EXPECT_STREQ(text, "Can't find PCI CARD");
  EXPECT_EQ(GetUsedCard(), 0u);
}

TEST_F(LifecycleTest, PciSessionWithoutSoundDeviceRunsAndKeepsTheText) {
  UseScenario(kOneNewerCard);
  ASSERT_EQ(BeginCard(0, 0), 1);
  EXPECT_NE(Output().find("\nOnAudioThreadStart OK"), std::string::npos) << Output();
  char text[1024];
  GetErrorText(text);
  EXPECT_NE(std::string(text).find("No Sound Device"), std::string::npos) << text;
  EXPECT_EQ(ActiveBus(), "pci");
  EXPECT_TRUE(CardsRun(10, 5.0)) << "the card delivered no blocks";
}

TEST_F(LifecycleTest, CleanPciStartLeavesTheUsbText) {
  const std::string wav = dir_ + "/out.wav";
  setenv("CARDCORE_AUDIO", ("file:" + wav).c_str(), 1);
  UseScenario(kOneNewerCard);
  ASSERT_EQ(BeginCard(0, 0), 1);
  char text[1024];
  GetErrorText(text);
  EXPECT_STREQ(text, "Can't find USB device");
}

TEST_F(LifecycleTest, UsbCardMeansPciIsNotLookedAt) {
  UseScenario(R"(speed = 1.0
[[card]]
bus = "usb"
lines = 8
[[card]]
bus = "pci"
family = "newer"
lines = 16
)");
  ASSERT_EQ(BeginCard(0, 0), 1);
  const std::string out = Output();
  EXPECT_EQ(out.find("CH365"), std::string::npos) << out;
  EXPECT_EQ(out.find("Can't find USB device"), std::string::npos) << out;
  EXPECT_EQ(GetUsedCard(), 1u);
  EXPECT_EQ(GetTotalChannels(), 8u);
  EXPECT_EQ(ActiveBus(), "usb");
}

TEST_F(LifecycleTest, RestartAfterEndCardStartsAfresh) {
  UseScenario(kOneNewerCard);
  for (int session = 0; session < 2; ++session) {
    ASSERT_EQ(BeginCard(0, 0), 1) << "session " << session;
    EXPECT_EQ(GetTotalChannels(), 16u) << "session " << session;
    EXPECT_TRUE(CardsRun(5, 5.0)) << "session " << session;
    EXPECT_EQ(EndCard(), 1);
    EXPECT_EQ(g_driver.session_begun, 0u);
    EXPECT_EQ(ActiveBus(), "none");
  }
}

TEST_F(LifecycleTest, UsbRestartEndsTheReaderThread) {
  UseScenario(R"(speed = 1.0
[[card]]
bus = "usb"
lines = 4
)");
  int after_first = 0;
  for (int session = 0; session < 3; ++session) {
    ASSERT_EQ(BeginCard(0, 0), 1) << "session " << session;
    EXPECT_EQ(GetTotalChannels(), 4u) << "session " << session;
    EXPECT_EQ(EndCard(), 1);
    EXPECT_EQ(ActiveBus(), "none");
    // Library threads may stay for the process; nothing may pile up per session.
    if (session == 0) after_first = ThreadCount();
    else EXPECT_EQ(ThreadCount(), after_first) << "session " << session;
  }
}

TEST_F(LifecycleTest, SixteenCardsOfSixteenLinesStartRunAndStop) {
  setenv("CARDCORE_AUDIO", ("file:" + dir_ + "/monitor.wav").c_str(), 1);  // audio threads too
  UseScenario(R"(speed = 1.0
[[card]]
bus = "pci"
family = "newer"
lines = 16
count = 16
)");
  int stopped = 0;
  for (int session = 0; session < 2; ++session) {
    ASSERT_EQ(BeginCard(0, 0), 1);
    EXPECT_EQ(GetUsedCard(), 16u);
    EXPECT_EQ(GetTotalChannels(), 256u);
    EXPECT_EQ(g_driver.card_table[15].start_ch.load(), 240);
    EXPECT_NE(Output().find("\nCARD 15 start_ch = 240"), std::string::npos);
    // One second in the suite; CARDCORE_SOAK_SECONDS runs it longer (a minute for a soak).
    // Every card must keep delivering through each second of the run.
    const char* soak = std::getenv("CARDCORE_SOAK_SECONDS");
    const int seconds = soak != nullptr && std::atoi(soak) > 0 ? std::atoi(soak) : 1;
    for (int s = 0; s < seconds; ++s) {
      ASSERT_TRUE(CardsRun(5, 10.0)) << "session " << session << ": a card stopped delivering in second " << s;
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
    }
    const int running = ThreadCount();
    EXPECT_EQ(EndCard(), 1);
    // The bridge library's own thread and the timer service thread may stay for
    // the process; the audio threads end, and nothing piles up per session.
    if (session == 0) stopped = ThreadCount();
    EXPECT_LT(stopped, running) << "session " << session;
    EXPECT_EQ(ThreadCount(), stopped) << "session " << session << " left threads running";
  }
}

// Descriptors of the process open on record files (names ending in .gsm).
int OpenRecordDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[4096];
      const ssize_t len = readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof(target) - 1);
      if (len > 4 && std::string(target, static_cast<size_t>(len)).ends_with(".gsm")) ++n;
    }
    closedir(d);
  }
  return n;
}

// Record files still open at EndCard are closed by it, complete up to their
// last frame; a file opened between sessions is closed by the next start.
// Nothing is left open across sessions.
TEST_F(LifecycleTest, EndCardClosesRecordFilesAndNoDescriptorOutlivesASession) {
  UseScenario(kOneNewerCard);
  for (int session = 0; session < 4; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    ASSERT_EQ(BeginCard(0, 0), 1);
    EXPECT_EQ(OpenRecordDescriptors(), 0) << "a file opened before the start is still open";
    std::vector<std::string> files;
    for (uint32_t ch = 0; ch < 16; ++ch) {
      files.push_back(dir_ + "/s" + std::to_string(session) + "_" + std::to_string(ch) + ".gsm");
      ASSERT_EQ(OpenRecordFile(ch, files.back().c_str()), 1);
    }
    EXPECT_TRUE(CardsRun(10, 5.0));
    EndCard();
    for (uint32_t ch = 0; ch < 16; ++ch) EXPECT_EQ(g_driver.channel_table[ch].record_handle.load(), nullptr);
    EXPECT_EQ(OpenRecordDescriptors(), 0) << "record files left open by EndCard";
    for (const std::string& f : files) {
      struct stat st {};
      ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
      EXPECT_GE(st.st_size, 9 * 34) << f;
      EXPECT_EQ(st.st_size % 34, 0) << f << " ends in a partial record";
    }
    // Opened while no session runs: the next session's start closes it.
    ASSERT_EQ(OpenRecordFile(200, (dir_ + "/between.gsm").c_str()), 1);
  }
}

// total_channels is written by the numbering while other threads read it.
TEST_F(LifecycleTest, ChannelCountIsReadSafelyFromOtherThreadsWhileSessionsStartAndStop) {
  UseScenario(kOneNewerCard);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> seen{0};
  std::thread reader([&] {
    while (!stop.load()) {
      LineStatus s{};
      seen += GetTotalChannels() + static_cast<uint32_t>(GetLineStatus(3, &s)) +
              static_cast<uint32_t>(SetAudioMonitorChannel(0xFFFF));
    }
  });
  for (int session = 0; session < 3; ++session) {
    ASSERT_EQ(BeginCard(0, 0), 1);
    EXPECT_EQ(GetTotalChannels(), 16u);
    EndCard();
  }
  stop = true;
  reader.join();
  EXPECT_GT(seen.load(), 0u);
}

// A settings file or a playback file that is a FIFO is refused (the settings
// reader says why in a report, PlayRecordFile through errno); the start
// and the call return at once instead of waiting for a writer that never
// comes.
TEST_F(LifecycleTest, FifosAsSettingsOrPlaybackFilesAreRefusedWithTheReason) {
  ASSERT_EQ(mkfifo((dir_ + "/CARD_CFG.TXT").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir_ + "/play.gsm").c_str(), 0644), 0);
  UseScenario(kOneNewerCard);
  auto r = testsupport::RunBounded(
      [] {
        const int begun = BeginCard(0, 0);
        CardReport rep[8];
        const uint32_t n = GetCardReports(0, rep, 8);
        for (uint32_t i = 0; i < n; ++i) {
          if (rep[i].code == CARDCORE_REPORT_SETTINGS) std::fprintf(stderr, "%s\n", rep[i].text);
        }
        return begun + 2 * EndCard();
      },
      10000);
  ASSERT_TRUE(r.returned) << "BeginCard waited on the FIFO";
  EXPECT_EQ(r.result, 3);
  EXPECT_NE(r.stderr_text.find("CARD_CFG.TXT not read: it is a FIFO, not a regular file\n"), std::string::npos)
      << r.stderr_text;
  const std::string play = dir_ + "/play.gsm";
  r = testsupport::RunBounded([&] { return PlayRecordFile(play.c_str()) ? 255 : errno; }, 3000);
  ASSERT_TRUE(r.returned) << "PlayRecordFile waited on the FIFO";
  EXPECT_EQ(r.result, ENOTSUP);
}

}  // namespace
}  // namespace cardcore
