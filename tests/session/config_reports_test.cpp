// Settings reports: which file was read and whether use_cfg enabled it, the
// cut word with its line and the keys it hid, values that are not numbers or
// out of range with what was stored, while the stored values and the echo
// lines stay exactly as the reader's rules make them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/report/report.h"
#include "core/session/config.h"
#include "core/state/driver_state.h"
#include "platform/console.h"
#include "tests/support/console_capture.h"

namespace cardcore {
namespace {

std::vector<std::string> SettingsReports() {
  CardReport r[32];
  const uint32_t n = GetCardReports(0, r, 32);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < n; ++i) {
    if (r[i].code == CARDCORE_REPORT_SETTINGS) out.emplace_back(r[i].text);
  }
  return out;
}

struct Case {
  const char* text;
  std::vector<std::string> reports;  // each must appear in its report, in order
  const char* echo;                  // the console text, unchanged by the reports
};

TEST(ConfigReportsTest, SayWhatTheFileDidAndWhatWasStored) {
  const Case cases[] = {
      {"use_cfg=1\noff_hook_thr=20\n", {"settings read from CARD_CFG.TXT (enabled by use_cfg)"},
       "\n6,OFF_HOOK_THR18V=20.00"},
      {"use_cfg=1\n# special settings\noff_hook_thr=20\nline_type=2\n",
       {"settings file CARD_CFG.TXT line 2: the word 'spec' ends the settings there, so these keys after "
        "it are not read: line_type, off_hook_thr",
        "settings read from CARD_CFG.TXT"},
       ""},
      {"# spec sheet\nuse_cfg=1\n",
       {"line 1: the word 'spec' ends the settings there, so these keys after it are not read: use_cfg",
        "settings file CARD_CFG.TXT is not used: use_cfg = 1 is not in the file"},
       ""},
      {"use_cfg=1\noff_hook_thr = -5\n",
       {"settings read", "settings file CARD_CFG.TXT line 2: off_hook_thr = '-5' is not a number; stored 0.00 V"},
       "\n6,OFF_HOOK_THR18V=0.00"},
      {"use_cfg=1\nline_open_thr=abc\n",
       {"settings read", "line 2: line_open_thr = 'abc' is not a number; stored -0.50 V"},
       "\n7,LINE_OPEN_THR3V=-0.50"},
      {"use_cfg=1\nring_threshold=300\n",
       {"settings read", "line 2: ring_threshold = 300 is out of range (400 to 2000); stored 200"},
       "\n2,ringthreshold=200"},
      {"use_cfg=1\noff_hook_thr=300\n",
       {"settings read", "line 2: off_hook_thr = 300 is out of range (0 to 255); stored 44.00 V"},
       "\n6,OFF_HOOK_THR18V=44.00"},
      {"use_cfg=1\ncid_rcv_time_interval=5\n",
       {"settings read", "line 2: cid_rcv_time_interval = 5 is out of range (0 to 4); stored 4 ticks (80 ms)"},
       "\n14,CID_RCV_TIME_INTERVAL=80mS"},
      {"use_cfg=1\ndial_rcv_threshold=4294967297\n",
       {"settings read", "dial_rcv_threshold = 4294967297 is out of range (0 to 65535); stored 1"},
       "\n12,DIAL_RCV_THRESHOLD=1"},
      {"use_cfg=1\nline_type\nagc_mode=3\n",
       {"settings read",
        "line 2: line_type has no '=' on its line; the value after the '=' on line 3 was taken, stored 3"},
       "\n1,AGC_MODE=3\n4,LINE_TYPE=3"},
      {"use_cfg=1\nagc_mode=", {"settings read", "line 2: agc_mode has no value (the text ends); stored 255"},
       "\n1,AGC_MODE=255"},
      {"use_cfg=1\nvoicecontrol", {"settings read", "line 2: voicecontrol has no '=' after it; ignored"}, ""},
      {"off_hook_thr=20\n", {"settings file CARD_CFG.TXT is not used: use_cfg = 1 is not in the file"}, ""},
      {"USE_CFG=256\noff_hook_thr=20\n",
       {"settings file CARD_CFG.TXT is not used: use_cfg is 256 (only the low byte counts; 1 enables the file)"},
       ""},
  };
  testsupport::ConsoleCapture console{plat::Charset::kUtf8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    g_driver.config = CardConfig{};
    ClearReports();
    console.Clear();
    const std::string text = c.text;
    ReadCardConfigFromText(text.data(), text.size());
    EXPECT_EQ(console.Text(), c.echo);
    const std::vector<std::string> got = SettingsReports();
    ASSERT_EQ(got.size(), c.reports.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NE(got[i].find(c.reports[i]), std::string::npos) << "want: " << c.reports[i] << "\ngot:  " << got[i];
    }
  }
}

TEST(ConfigReportsTest, AValueInRangeGivesNoReport) {
  testsupport::ConsoleCapture console{plat::Charset::kUtf8};
  g_driver.config = CardConfig{};
  ClearReports();
  const std::string text =
      "use_cfg=1 agc_mode=0 ring_threshold=2000 cid_rcv_mode=255 line_type=2 off_hook_thr=255 "
      "line_open_thr=0 cid_rcv_threshold=65535 cid_rcv_time_interval=4 call_direction=1\n";
  ReadCardConfigFromText(text.data(), text.size());
  EXPECT_EQ(SettingsReports(), std::vector<std::string>{"settings read from CARD_CFG.TXT (enabled by use_cfg)"});
  EXPECT_EQ(g_driver.config.cid_rcv_time_interval, 210);
  EXPECT_EQ(g_driver.config.ring_threshold, 2000);
}

}  // namespace
}  // namespace cardcore
