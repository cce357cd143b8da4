// Call tracking inside line supervision, driven tick by tick with scripted
// readings (as the line tests do) and with digits and caller-ID bytes placed
// in the channel's buffers as the pipeline places them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/cid/calls.h"
#include "core/line/line.h"
#include "line/line_fixture.h"

namespace {

using namespace linetest;

constexpr uint8_t kTickHigh = 243, kTickLow = 151;    // per tick: on-hook, off-hook
constexpr uint8_t kBlockHigh = 189, kBlockLow = 141;  // block: on-hook, off-hook
constexpr uint32_t kStart = CARDCORE_EVT_RING_START, kEnd = CARDCORE_EVT_RING_END;
constexpr uint32_t kCid = CARDCORE_EVT_CALLER_ID, kDigit = CARDCORE_EVT_DTMF_DIGIT;

struct Msg {
  int step;
  uint32_t message, lparam;
  bool operator==(const Msg&) const = default;
};

std::string Show(const std::vector<Msg>& v) {
  std::string s;
  for (const Msg& m : v) s += "[" + std::to_string(m.step) + ": " + std::to_string(m.message - 0x8000) + "/" +
                              std::to_string(m.lparam) + "] ";
  return s.empty() ? "(none)" : s;
}

// What the pipeline does when it collects a digit or caller-ID bytes.
void PutDigits(uint32_t ch, const std::vector<uint8_t>& codes) {
  cardcore::ChannelState& c = g_driver.channel_table[ch];
  for (uint8_t code : codes) {
    c.dtmf_digits[c.dtmf_count.load()].store(code);
    c.dtmf_count.reset(static_cast<uint16_t>(c.dtmf_count.load() + 1));
  }
}
void PutBytes(uint32_t ch, const std::vector<uint8_t>& bytes) {
  cardcore::ChannelState& c = g_driver.channel_table[ch];
  for (uint8_t b : bytes) {
    c.fsk_bytes[c.fsk_count.load()].store(b);
    c.fsk_count.reset(static_cast<uint16_t>(c.fsk_count.load() + 1));
  }
}
// The decoder entered its character phase: a new transmission begins here.
void NewTransmission(uint32_t ch) {
  cardcore::ChannelState& c = g_driver.channel_table[ch];
  c.fsk_transmission_at.store(c.fsk_count.load());
  c.fsk_transmissions.fetch_add(1);
}

std::vector<uint8_t> Message(uint8_t type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> m = {type, static_cast<uint8_t>(data.size())};
  for (uint8_t b : data) m.push_back(b);
  unsigned sum = 0;
  for (uint8_t b : m) sum += b;
  m.push_back(static_cast<uint8_t>(-sum));
  return m;
}
std::vector<uint8_t> Param(uint8_t type, const std::string& v) {
  std::vector<uint8_t> p = {type, static_cast<uint8_t>(v.size())};
  for (char ch : v) p.push_back(static_cast<uint8_t>(ch));
  return p;
}

class CallTrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    got_.clear();
    step_ = 0;
    g_driver.total_channels.store(16);
    for (uint32_t ch = 0; ch < 16; ++ch) {
      g_driver.channel_table[ch].fsk_count.reset(0);
    }
    cardcore::CallsBeginSession();
    SetCallEvents(1);
    window_ = CreateNotifyWindow();
    ASSERT_NE(window_, nullptr);
    SetNotifyWindow(window_);
  }
  void TearDown() override {
    SetNotifyWindow(nullptr);
    DestroyNotifyWindow(window_);
    SetCallEvents(0);
  }

  // Call events (codes above the three line events) posted so far, filed under `step`.
  void Collect(int step, uint32_t ch) {
    CardMessage m;
    while (GetNotifyMessage(window_, &m, 0) == 1) {
      if (m.message == CARDCORE_EVT_ON_HOOK) {
        CallSummary call;
        CallerId cid;
        last_at_on_hook_ = GetLastCall(ch, &call);
        cid_at_on_hook_ = GetCallerId(ch, &cid);
      }
      if (m.message >= kStart) {
        EXPECT_EQ(m.wParam, ch);
        got_.push_back({step, m.message, m.lParam});
      }
    }
  }

  // Per-tick card: card 1, 4 lines at channels 4..7; line 0 reads positions 4 and 12.
  void TickCard() { SetCard(1, kTypeOlder4, 4, 4); SetAllPositions(1, kTickHigh); }
  void Tick(uint8_t reading, uint16_t voice = 0) {
    SetPosition(1, 4, reading);
    SetPosition(1, 12, reading);
    g_driver.channel_table[4].VoiceActiveValue.store(voice);
    cardcore::SuperviseTickSingle(1);
    Collect(++step_, 4);
  }
  void Ticks(int n, uint8_t reading, uint16_t voice = 0) {
    for (int k = 0; k < n; ++k) Tick(reading, voice);
  }
  void SwingTicks(int n) {  // 255/121 alternate: a 55.4 V span in every window
    for (int k = 0; k < n; ++k) Tick((step_ + 1) % 2 ? 255 : 121);
  }

  // Block card: card 2, 4 lines at channels 12..15 (newer PCI or USB).
  void BlockCard(bool usb) {
    SetCard(2, usb ? kTypeUsb : kTypeNewerA, 4, 12);
    SetAllStaging(2, kBlockHigh);
    usb_ = usb;
  }
  void Measure(bool swing, uint8_t reading = kBlockHigh) {
    for (uint32_t j = 0; j < 15; ++j) {
      g_driver.card_table[2].adc_staging[0][j] = swing ? (j % 2 ? 90 : 200) : reading;
    }
    if (usb_) {
      cardcore::MeasureUsbBlock(2);
    } else {
      cardcore::MeasurePciBlock(2);
    }
    Collect(++step_, 12);
  }

  void* window_ = nullptr;
  std::vector<Msg> got_;
  int step_ = 0;
  bool usb_ = false;
  int last_at_on_hook_ = -1, cid_at_on_hook_ = -1;
};

TEST_F(CallTrackingTest, PerTickBurstsFollowTheSwingTestOnePairEach) {
  TickCard();
  // The card's swing windows end every 15 ticks.
  Ticks(40, kTickHigh);
  SwingTicks(45);        // ticks 41-85: rings at 45, 60, 75, 90 (300 ms apart): one burst
  Ticks(60, kTickHigh);  // it ends 500 ms after its last ring, at tick 90 + 25
  SwingTicks(30);        // ticks 146-175: rings at 150, 165, 180
  Ticks(40, kTickHigh);
  const std::vector<Msg> want = {{45, kStart, 0}, {115, kEnd, 1}, {150, kStart, 0}, {205, kEnd, 2}};
  EXPECT_EQ(got_, want) << "got " << Show(got_);

  // Loud audio on the on-hook line (ring by level, every tick) is no ring burst.
  got_.clear();
  Ticks(60, kTickHigh, 900);
  EXPECT_TRUE(got_.empty()) << Show(got_);
}

TEST_F(CallTrackingTest, AnsweredCallIsKeptBeforeTheOnHookEvent) {
  TickCard();
  Ticks(40, kTickHigh);
  SwingTicks(15);              // rings at 45 and 60
  Ticks(40, kTickHigh);
  Ticks(8, kTickLow);          // off-hook on the 8th low tick (103)
  PutDigits(4, {5, 15});       // dialled while off-hook
  Ticks(20, kTickLow);
  EXPECT_EQ(GetLastCall(4, nullptr), 0);
  CallSummary none;
  EXPECT_EQ(GetLastCall(4, &none), 0) << "no call has ended yet";
  Ticks(8, kTickHigh);         // on-hook on the 8th high tick
  EXPECT_EQ(last_at_on_hook_, 1) << "summary in place when the on-hook event is read";
  EXPECT_EQ(cid_at_on_hook_, 0);
  const std::vector<Msg> want = {{45, kStart, 0}, {85, kEnd, 1}, {104, kDigit, 5}, {104, kDigit, 15}};
  EXPECT_EQ(got_, want) << "got " << Show(got_);

  CallSummary call;
  ASSERT_EQ(GetLastCall(4, &call), 1);
  EXPECT_EQ(call.ring_count, 1u);
  EXPECT_GT(call.first_ring_ms, 0u);
  EXPECT_GE(call.off_hook_ms, call.first_ring_ms);
  EXPECT_GE(call.on_hook_ms, call.off_hook_ms);
  EXPECT_EQ(call.caller_id.format, CARDCORE_CID_NONE);
  ASSERT_EQ(call.digit_count, 2u);
  EXPECT_EQ(call.digits[0], 5);
  EXPECT_EQ(call.digits[1], 15);

  // The next call's first ring replaces it.
  SwingTicks(15);
  EXPECT_EQ(GetLastCall(4, &call), 0);
}

TEST_F(CallTrackingTest, WithoutSetCallEventsOnlyTheLineEventsArePostedAndTheCallIsStillKept) {
  SetCallEvents(0);
  TickCard();
  Ticks(40, kTickHigh);
  SwingTicks(15);
  Ticks(40, kTickHigh);
  Ticks(8, kTickLow);
  PutDigits(4, {3});
  Ticks(10, kTickLow);
  Ticks(8, kTickHigh);
  EXPECT_TRUE(got_.empty()) << Show(got_);
  CallSummary call;
  ASSERT_EQ(GetLastCall(4, &call), 1);
  EXPECT_EQ(call.ring_count, 1u);
  EXPECT_EQ(call.digit_count, 1u);
}

TEST_F(CallTrackingTest, BlockBurstsNeedTwoSwingingMeasurements) {
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "USB" : "newer PCI");
    if (usb) {  // afresh for the second card kind
      TearDown();
      SetUp();
    }
    BlockCard(usb);
    for (int m = 0; m < 10; ++m) Measure(false);
    Measure(true);                            // a single step: no burst
    for (int m = 0; m < 10; ++m) Measure(false);
    for (int m = 0; m < 12; ++m) Measure(true);  // a burst starts at its second measurement
    for (int m = 0; m < 12; ++m) Measure(false);
    // It ends 500 ms after its last ring: 9 measurements of 60 ms, 7 of 80 ms.
    const int end = 33 + (usb ? 7 : 9);
    const std::vector<Msg> want = {{23, kStart, 0}, {end, kEnd, 1}};
    EXPECT_EQ(got_, want) << "got " << Show(got_);
  }
}

TEST_F(CallTrackingTest, FskMessageIsReportedOnceCompleteAndTheTailOfItsTransmissionIsSkipped) {
  BlockCard(false);
  const std::vector<uint8_t> first =
      Message(0x80, [] {
        std::vector<uint8_t> d = Param(0x01, "12181405");
        for (uint8_t b : Param(0x02, "13812345678")) d.push_back(b);
        return d;
      }());
  NewTransmission(12);
  PutBytes(12, std::vector<uint8_t>(first.begin(), first.begin() + 8));
  Measure(false);
  CallerId cid;
  ASSERT_EQ(GetCallerId(12, &cid), 1);
  EXPECT_EQ(cid.status, CARDCORE_CID_INCOMPLETE) << "what has arrived so far";
  EXPECT_TRUE(got_.empty());
  PutBytes(12, std::vector<uint8_t>(first.begin() + 8, first.end()));
  Measure(false);
  PutBytes(12, {0x55, 0x80, 0x03, 0x01, 0x02});  // noise while the carrier lasts
  Measure(false);
  // The next transmission: a private number.
  NewTransmission(12);
  const std::vector<uint8_t> second = Message(0x80, Param(0x04, "P"));
  PutBytes(12, second);
  Measure(false);
  const std::vector<Msg> want = {{2, kCid, CARDCORE_CID_MDMF}, {4, kCid, CARDCORE_CID_MDMF}};
  EXPECT_EQ(got_, want) << "got " << Show(got_);
  ASSERT_EQ(GetCallerId(12, &cid), 1);
  EXPECT_EQ(cid.number_absent, 'P') << "the latest message";
  EXPECT_EQ(GetCallerIdVariants(12), CARDCORE_CIDV_FSK_OTHER_BEFORE_RING);
}

TEST_F(CallTrackingTest, DtmfCallerIdBelongsToTheCallAndItsDigitsAreNotDialledDigits) {
  BlockCard(false);
  for (int m = 0; m < 12; ++m) Measure(false);
  PutDigits(12, {10, 1, 3, 8});  // A138 ...
  Measure(false);
  EXPECT_TRUE(got_.empty()) << "no end digit yet: " << Show(got_);
  PutDigits(12, {12});           // ... C
  Measure(false);
  for (int m = 0; m < 3; ++m) Measure(true);
  for (int m = 0; m < 10; ++m) Measure(false);
  for (int m = 0; m < 4; ++m) Measure(false, kBlockLow);  // off-hook
  PutDigits(12, {7});
  Measure(false, kBlockLow);
  for (int m = 0; m < 4; ++m) Measure(false, kBlockHigh);  // on-hook
  const std::vector<Msg> want = {{14, kCid, CARDCORE_CID_DTMF}, {16, kStart, 0}, {26, kEnd, 1}, {32, kDigit, 7}};
  EXPECT_EQ(got_, want) << "got " << Show(got_);
  CallSummary call;
  ASSERT_EQ(GetLastCall(12, &call), 1);
  EXPECT_STREQ(call.caller_id.number, "138");
  EXPECT_EQ(call.ring_count, 1u);
  ASSERT_EQ(call.digit_count, 1u);
  EXPECT_EQ(call.digits[0], 7);
  EXPECT_EQ(GetCallerIdVariants(12), CARDCORE_CIDV_DTMF_BEFORE_RING);
}

TEST_F(CallTrackingTest, UnansweredCallEndsFiveSecondsAfterItsLastRing) {
  BlockCard(false);
  for (int m = 0; m < 3; ++m) Measure(true);
  int m = 3;
  CallSummary call;
  // RING_END 9 measurements after the last ring (12), from there 5 s: 84
  // measurements of 60 ms counting that one, so the call ends at 95.
  for (; m < 94; ++m) Measure(false);
  EXPECT_EQ(GetLastCall(12, &call), 0) << "measurement " << m;
  Measure(false);
  ASSERT_EQ(GetLastCall(12, &call), 1);
  EXPECT_EQ(call.ring_count, 1u);
  EXPECT_EQ(call.off_hook_ms, 0u);
  EXPECT_GE(call.on_hook_ms, call.first_ring_ms);
}

}  // namespace
