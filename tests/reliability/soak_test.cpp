// Short soak runs on the simulated cards: every line busy with calls and
// recorded, nothing lost. scripts/soak.sh runs the same cases for as long as
// asked (CARDCORE_SOAK_SECONDS) and prints the same figures.
//
// Each case runs in a child process: the simulator reads its scenario once
// per process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reliability/fault_session.h"
#include "reliability/soak.h"

namespace {

// Sanitized and unoptimised builds cannot keep 256 channels in real time on
// a small machine; they run a lighter load through the same checks.
// The thread sanitizer costs most: it runs fewer cards still.
#if defined(__SANITIZE_THREAD__)
constexpr bool kLightBuild = true;
constexpr uint32_t kPciCards = 2, kUsbCards = 1;
#elif defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr bool kLightBuild = true;
constexpr uint32_t kPciCards = 4, kUsbCards = 2;
#else
constexpr bool kLightBuild = false;
constexpr uint32_t kPciCards = 16, kUsbCards = 8;
#endif

double EnvNumber(const char* name, double def) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtod(v, nullptr) : def;
}

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cardcore_soak_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);  // default settings: no CARD_CFG.TXT here
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  void RunAndCheck(soak::Config cfg) {
    faults::RunInChild([&] { RunInThisProcess(cfg); });
  }

  void RunInThisProcess(soak::Config cfg) {
    cfg.dir = dir_;
    cfg.seconds = EnvNumber("CARDCORE_SOAK_SECONDS", cfg.seconds);
    cfg.rotate_seconds = EnvNumber("CARDCORE_SOAK_ROTATE_SECONDS", cfg.rotate_seconds);
    cfg.rss_seconds = EnvNumber("CARDCORE_SOAK_RSS_SECONDS", cfg.rss_seconds);
    const soak::Result r = soak::Soak(cfg).Run();
    soak::Print(cfg, r, stdout);
    ASSERT_TRUE(r.started) << r.start_problem;
    for (size_t k = 0; k < r.worst_block_deviation.size(); ++k) {
      EXPECT_LE(r.worst_block_deviation[k], 1.0) << "card " << k << " drifted from 50 blocks per second";
    }
    EXPECT_EQ(r.events_seen, r.events_expected) << "line events lost or added";
    EXPECT_EQ(r.events_unexpected, 0u);
    EXPECT_EQ(r.digits_decoded, r.digits_sent) << "digits lost";
    EXPECT_EQ(r.calls_with_wrong_digits, 0u);
    EXPECT_EQ(r.cid_decoded, r.cid_sent) << "caller-ID messages lost";
    EXPECT_EQ(r.cid_bytes_decoded, r.cid_bytes_sent) << "caller-ID bytes lost";
    EXPECT_GT(r.record_segments, 0u);
    EXPECT_EQ(r.record_segments_short, 0u) << "records lost";
    EXPECT_EQ(r.record_segments_ragged, 0u);
    EXPECT_GE(r.record_frames, r.record_frames_expected_low);
    EXPECT_GT(r.digits_sent, 0u) << "the run was too short for a single call";
    if (!kLightBuild) {
      // Everything is allocated at the start; a steady run does not grow.
      EXPECT_LT(r.rss_growth_kb, 2048) << "resident memory grew during the run";
    }
    for (const std::string& p : r.problems) ADD_FAILURE() << p;
  }

  std::string dir_;
};

TEST_F(Soak, PciCardsWithEveryLineBusyAndRecordedLoseNothing) {
  soak::Config cfg;
  cfg.bus = "pci";
  cfg.cards = kPciCards;
  cfg.seconds = kLightBuild ? 20 : 45;
  cfg.rotate_seconds = kLightBuild ? 0 : 20;
  RunAndCheck(cfg);
}

// Only the first eight USB devices get an interrupt routine, so eight cards
// are the most that carry lines.
TEST_F(Soak, UsbCardsWithEveryLineBusyAndRecordedLoseNothing) {
  soak::Config cfg;
  cfg.bus = "usb";
  cfg.cards = kUsbCards;
  cfg.seconds = kLightBuild ? 15 : 25;
  RunAndCheck(cfg);
}

}  // namespace
