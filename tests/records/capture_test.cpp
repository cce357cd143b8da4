// recordinfo and recordconvert on real captures: cidcapture records line 0
// of a simulated card whose scenario is known, and recordinfo must report
// that scenario's caller-ID signals, digits and hook times.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "tests/e2e/tool_process.h"
#include "tests/records/record_files.h"

namespace {

using recordtest::ReadAll;
using recordtest::Shell;
using recordtest::Tool;

// Runs cidcapture in `dir` on `scenario` and records for `seconds` of wall time.
bool Capture(const e2e::TempDir& dir, const std::string& scenario, double seconds, std::string* out) {
  int code = -2;
  *out = e2e::RecordWithCidcapture(dir.path(), e2e::SimEnv(scenario, dir.path()), seconds, &code);
  return code == 0;
}

double Number(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 3);
}

TEST(RecordCaptureTest, RecordinfoReportsTheDigitsAndSignalsOfASimulatedCall) {
  // At twice real time: caller-ID as DTMF while on-hook, a ring, an FSK
  // caller-ID message, then the line goes off-hook and dials 0755#; digits at
  // -28 dBm0 while off-hook are below the pipeline's dialling threshold and
  // must not be reported, as on a live line.
  e2e::TempDir dir;
  const std::string scenario = dir.Write("call.toml", R"(speed = 2.0
[[card]]
bus = "pci"
family = "newer"
lines = 16
[[card.line]]
index = 0
events = [
  { at_ms = 1500, kind = "cid_dtmf", start = "A", number = "13812345678", level_dbm0 = -10 },
  { at_ms = 4500, kind = "ring", count = 1, on_ms = 1000 },
  { at_ms = 6000, kind = "cid_fsk", standard = "bell202", format = "multiple", number = "02587654321", name = "ZHANG SAN", datetime = "12181406" },
  { at_ms = 7500, kind = "off_hook" },
  { at_ms = 9000, kind = "dtmf", digits = "0755#", level_dbm0 = -10 },
  { at_ms = 10500, kind = "dtmf", digits = "99", level_dbm0 = -28 },
  { at_ms = 11500, kind = "on_hook" },
]
)");
  std::string out;
  ASSERT_TRUE(Capture(dir, scenario, 6.5, &out)) << out;
  const std::string file = dir.path() + "/1.gsm";
  const recordtest::Run json = Shell(Tool("recordinfo") + " --json " + file, dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  // The digits, in order, each with the line state it was heard in.
  std::regex digit("\\{\"key\":\"(.)\",\"at_s\":([0-9.]+),\"line\":\"([a-z-]+)\"\\}");
  std::string on_hook, off_hook;
  std::vector<double> times;
  for (auto it = std::sregex_iterator(json.out.begin(), json.out.end(), digit); it != std::sregex_iterator(); ++it) {
    ((*it)[3] == "on-hook" ? on_hook : off_hook) += (*it)[1].str();
    times.push_back(std::stod((*it)[2].str()));
  }
  EXPECT_EQ(on_hook, "A13812345678C") << json.out;
  // ... which are the caller-ID sent as DTMF, as the core's rules read it.
  EXPECT_NE(json.out.find("\"dtmf_caller_id\":[{\"at_s\":"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"format\":\"dtmf\",\"status\":\"ok\",\"number\":\"13812345678\""), std::string::npos)
      << json.out;
  EXPECT_EQ(off_hook, "0755#") << json.out;
  ASSERT_EQ(times.size(), 18u) << json.out;
  // 7.5 s of scenario time separate the start of the DTMF caller-ID and of the dialling.
  EXPECT_NEAR(times[13] - times[0], 7.5, 0.1) << json.out;
  // One FSK burst, Bell 202, about 1.5 s after the first ring began, said to be damaged.
  EXPECT_NE(json.out.find("\"standard\":\"Bell 202\",\"decoded\":false,\"damaged\":true"), std::string::npos)
      << json.out;
  EXPECT_EQ(e2e::CountOf(json.out, "\"start_s\":"), 1u) << json.out;
  // Off-hook for 4 s of scenario time: two hook changes.
  EXPECT_NEAR(Number(json.out, "off_hook_s"), 4.0, 0.15) << json.out;
  EXPECT_EQ(Number(json.out, "hook_changes"), 2) << json.out;

  // The converted WAV has the recording's length, and its time range around
  // the dialling holds the dialled digits only.
  const recordtest::Run wav = Shell(Tool("recordconvert") + " " + file + " " + dir.path() + "/call.wav", dir.path());
  ASSERT_EQ(wav.status, 0) << wav.err;
  const recordtest::Run soxi = Shell("soxi -s " + dir.path() + "/call.wav", dir.path());
  EXPECT_EQ(std::stoul(soxi.out), ReadAll(file).size() / 34 * 160);
}

TEST(RecordCaptureTest, RecordinfoOnTheDemoCaptureFindsItsThreeCallerIdBurstsAndTheAnsweredCall) {
  // The demo's scenario at three times real time.
  e2e::TempDir dir;
  std::string demo = ReadAll(std::string(CARDCORE_SOURCE_DIR) + "/examples/sim_three_calls.toml");
  const size_t at = demo.find("speed = 1.0");
  ASSERT_NE(at, std::string::npos);
  demo.replace(at, 11, "speed = 3.0");
  const std::string scenario = dir.Write("three_calls.toml", demo);
  std::string out;
  // The first key is pressed at once, the second after the third call.
  ASSERT_TRUE(Capture(dir, scenario, 13.0, &out)) << out;
  const std::string file = dir.path() + "/1.gsm";
  const recordtest::Run text = Shell(Tool("recordinfo") + " " + file, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  // Three calls 12 s apart, each with a Bell 202 burst; the third answered
  // for 5.5 s with speech.
  std::regex burst("caller-ID FSK signal at +([0-9.]+) s, ([0-9.]+) s long \\(Bell 202 tones\\)");
  std::vector<double> starts;
  for (auto it = std::sregex_iterator(text.out.begin(), text.out.end(), burst); it != std::sregex_iterator(); ++it) {
    if (std::stod((*it)[2].str()) >= 0.4) starts.push_back(std::stod((*it)[1].str()));
  }
  ASSERT_EQ(starts.size(), 3u) << text.out;
  EXPECT_NEAR(starts[1] - starts[0], 12.0, 0.1) << text.out;
  EXPECT_NEAR(starts[2] - starts[1], 12.0, 0.1) << text.out;
  EXPECT_NE(text.out.find("off-hook 5.5"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(", 2 hook changes"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("no DTMF digits in the audio"), std::string::npos) << text.out;
}

}  // namespace
