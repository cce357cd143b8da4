// End-to-end check of the call events on the simulator: a session runs a
// scenario of calls, a notify window with call events collects everything,
// and each line's events and last call are compared with its expectation.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cardcore/cardcore.h"
#include "support/sim_env.h"

namespace calltest {

struct ExpectedCall {
  uint32_t channel;
  uint32_t bursts;          // ring bursts of the call (all before the answer)
  uint32_t format;          // caller-ID format
  uint32_t status;
  const char* number;
  char number_absent;
  const char* name;
  const char* datetime;
  const char* digits;       // dialled while off-hook, as 0-9 A-D * #
  bool answered;
  uint32_t variants = 0;    // GetCallerIdVariants, when not 0
};

struct Seen {
  CardMessage msg;
  int caller_id_ok = -1;    // GetCallerId at a CALLER_ID event
  CallerId cid_then{};
  int last_call_ok = -1;    // GetLastCall at an ON_HOOK event
  int current_cid_then = -1;  // GetCallerId at an ON_HOOK event
};

inline std::string Keys(const uint8_t* codes, uint32_t n) {
  static const char kKeys[] = "0123456789ABCD*#";
  std::string s;
  for (uint32_t i = 0; i < n; ++i) s += codes[i] < 16 ? kKeys[codes[i]] : '?';
  return s;
}

// Runs the scenario for `scenario_ms` of its time (at its speed) and checks
// every expected call; channels without an expectation must see no call event.
// The session ends before it returns.
inline void RunAndCheck(const std::string& scenario, double speed, uint32_t scenario_ms,
                        const std::vector<ExpectedCall>& expected) {
  ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
  testsupport::UseSimulator(scenario);
  void* window = CreateNotifyWindow();
  ASSERT_NE(window, nullptr);
  SetNotifyWindow(window);
  SetCallEvents(1);
  ASSERT_EQ(BeginCard(0, 0), 1);
  struct Stop {
    void* window;
    ~Stop() {
      EndCard();
      SetNotifyWindow(nullptr);
      DestroyNotifyWindow(window);
    }
  } stop{window};
  ASSERT_GT(GetTotalChannels(), 0u);

  std::map<uint32_t, std::vector<Seen>> seen;  // per channel, in order
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(scenario_ms / speed));
  while (std::chrono::steady_clock::now() < end) {
    Seen s;
    if (GetNotifyMessage(window, &s.msg, 50) != 1) continue;
    if (s.msg.message == CARDCORE_EVT_CALLER_ID) s.caller_id_ok = GetCallerId(s.msg.wParam, &s.cid_then);
    if (s.msg.message == CARDCORE_EVT_ON_HOOK) {
      CallSummary call;
      CallerId cid;
      s.last_call_ok = GetLastCall(s.msg.wParam, &call);
      s.current_cid_then = GetCallerId(s.msg.wParam, &cid);
    }
    seen[s.msg.wParam].push_back(s);
  }

  std::map<uint32_t, bool> has_expectation;
  for (const ExpectedCall& e : expected) {
    has_expectation[e.channel] = true;
    SCOPED_TRACE("channel " + std::to_string(e.channel));
    const std::vector<Seen>& events = seen[e.channel];
    std::string trace;
    for (const Seen& s : events) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%X/%u ", s.msg.message, s.msg.lParam);
      trace += buf;
    }
    SCOPED_TRACE("events " + trace);

    // Ring bursts: START, END pairs in order, END numbering the bursts.
    std::vector<const Seen*> rings;
    uint32_t cid_events = 0, on_hooks = 0;
    for (const Seen& s : events) {
      if (s.msg.message == CARDCORE_EVT_RING_START || s.msg.message == CARDCORE_EVT_RING_END) rings.push_back(&s);
      if (s.msg.message == CARDCORE_EVT_CALLER_ID) {
        ++cid_events;
        EXPECT_EQ(s.msg.lParam, e.format);
        EXPECT_EQ(s.caller_id_ok, 1) << "GetCallerId at the caller-ID event";
        EXPECT_EQ(s.cid_then.format, e.format);
      }
      if (s.msg.message == CARDCORE_EVT_ON_HOOK) {
        ++on_hooks;
        EXPECT_EQ(s.last_call_ok, 1) << "the last call is in place at the on-hook event";
        EXPECT_EQ(s.current_cid_then, 0) << "no current caller-ID after the on-hook";
      }
      if (s.msg.message == CARDCORE_EVT_DTMF_DIGIT) {
        EXPECT_LT(s.msg.lParam, 16u);
      }
    }
    ASSERT_EQ(rings.size(), 2 * e.bursts);
    for (uint32_t b = 0; b < e.bursts; ++b) {
      EXPECT_EQ(rings[2 * b]->msg.message, CARDCORE_EVT_RING_START) << "burst " << b;
      EXPECT_EQ(rings[2 * b]->msg.lParam, 0u);
      EXPECT_EQ(rings[2 * b + 1]->msg.message, CARDCORE_EVT_RING_END) << "burst " << b;
      EXPECT_EQ(rings[2 * b + 1]->msg.lParam, b + 1);
    }
    EXPECT_EQ(cid_events, 1u) << "one caller-ID event per call";
    EXPECT_EQ(on_hooks, e.answered ? 1u : 0u);

    CallSummary call;
    ASSERT_EQ(GetLastCall(e.channel, &call), 1);
    EXPECT_EQ(call.ring_count, e.bursts);
    EXPECT_GT(call.first_ring_ms, 0u);
    if (e.answered) {
      EXPECT_GT(call.off_hook_ms, call.first_ring_ms);
      EXPECT_GT(call.on_hook_ms, call.off_hook_ms);
    } else {
      EXPECT_EQ(call.off_hook_ms, 0u);
      EXPECT_GT(call.on_hook_ms, call.first_ring_ms);
    }
    const CallerId& cid = call.caller_id;
    EXPECT_EQ(cid.format, e.format);
    EXPECT_EQ(cid.status, e.status);
    EXPECT_STREQ(cid.number, e.number);
    EXPECT_EQ(cid.number_absent, e.number_absent);
    EXPECT_STREQ(cid.name, e.name);
    EXPECT_STREQ(cid.datetime, e.datetime);
    EXPECT_EQ(Keys(call.digits, call.digit_count), e.digits);
    CallerId now;
    EXPECT_EQ(GetCallerId(e.channel, &now), 0) << "the call is over";
  }
  for (const ExpectedCall& e : expected) {
    if (e.variants != 0) {
      EXPECT_EQ(GetCallerIdVariants(e.channel), e.variants) << "channel " << e.channel;
    }
  }
  for (uint32_t ch = 0; ch < GetTotalChannels(); ++ch) {
    if (!has_expectation[ch]) {
      EXPECT_EQ(GetCallerIdVariants(ch), 0u) << "idle channel " << ch;
    }
  }
  for (const auto& [ch, events] : seen) {
    if (has_expectation[ch]) continue;
    for (const Seen& s : events) {
      EXPECT_LT(s.msg.message, CARDCORE_EVT_RING_START) << "call event 0x" << std::hex << s.msg.message
                                                         << " on idle channel " << std::dec << ch;
    }
  }

}

}  // namespace calltest
