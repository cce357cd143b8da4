// Settings file: gate, letter case, the "spec" cut, value forms and limits,
// the space rule, wrapping, first occurrence, and the echo lines byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/session/config.h"
#include "core/state/driver_state.h"
#include "platform/console.h"
#include "tests/support/console_capture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text_file.h"

namespace cardcore {
namespace {

// Every field, so that a test notices a setting that changed when it should not.
std::string Describe(const CardConfig& c) {
  char buf[512];
  std::snprintf(buf, sizeof(buf),
                "agc_mode=%u ring_threshold=%u cid_rcv_mode=%u line_type=%u voicecontrol=%u "
                "off_hook_thr=%.3f line_open_thr=%.3f record_file_format=%u cid_rcv_gain=%u "
                "dial_rcv_gain=%u cid_rcv_threshold=%u dial_rcv_threshold=%u "
                "cid_rcv_time_interval=%u china_version_flag=%u call_direction=%u dtmf_guard=%u",
                c.agc_mode, c.ring_threshold, c.cid_rcv_mode, c.line_type, c.voicecontrol,
                c.off_hook_thr, c.line_open_thr, c.record_file_format, c.cid_rcv_gain,
                c.dial_rcv_gain, c.cid_rcv_threshold, c.dial_rcv_threshold,
                c.cid_rcv_time_interval, c.china_version_flag, c.call_direction, c.dtmf_guard);
  return buf;
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { g_driver.config = CardConfig{}; }

  void Read(const std::string& text) {
    console_.Clear();
    ReadCardConfigFromText(text.data(), text.size());
  }
  // What the reader printed since the last Read (or Clear).
  std::string Echo() const { return console_.Text(); }

  testsupport::ConsoleCapture console_{plat::Charset::kUtf8};
};

// The word that ends what the reader looks at.
constexpr char kCutWord[] = "spec";

struct SettingsCase {
  const char* what;
  std::string text;
  std::function<void(CardConfig&)> expect;  // applied to the defaults
  std::string echo;
};

TEST_F(ConfigTest, AppliesStoredFormsAndEchoes) {
  const SettingsCase cases[] = {
      {"gate opens with 1", "use_cfg=1\nagc_mode=3", [](CardConfig& c) { c.agc_mode = 3; },
       "\n1,AGC_MODE=3"},
      {"keys in any letter case", "USE_CFG=1\r\nAgc_Mode=2\r\nLINE_TYPE=2",
       [](CardConfig& c) { c.agc_mode = 2; c.line_type = 2; }, "\n1,AGC_MODE=2\n4,LINE_TYPE=2"},
      {"gate value 0 ignores the file", "use_cfg=0 agc_mode=3", [](CardConfig&) {}, ""},
      {"gate value 256 has a zero low byte", "use_cfg=256 agc_mode=3", [](CardConfig&) {}, ""},
      {"gate value 257 opens", "use_cfg=257 agc_mode=3", [](CardConfig& c) { c.agc_mode = 3; },
       "\n1,AGC_MODE=3"},
      {"no gate ignores the file", "agc_mode=3 line_type=2", [](CardConfig&) {}, ""},
      {"gate without '=' ignores the file", "agc_mode=3 use_cfg", [](CardConfig&) {}, ""},
      {"the cut word before the gate", "SPEC: use_cfg=1 agc_mode=3", [](CardConfig&) {}, ""},
      {"nothing after the cut word is seen", "use_cfg=1 agc_mode=3 Inspected: line_type=2",
       [](CardConfig& c) { c.agc_mode = 3; }, "\n1,AGC_MODE=3"},
      {"ring_threshold 300 -> 200", "use_cfg=1 ring_threshold=300",
       [](CardConfig& c) { c.ring_threshold = 200; }, "\n2,ringthreshold=200"},
      {"ring_threshold 399 -> 200", "use_cfg=1 ring_threshold=399",
       [](CardConfig& c) { c.ring_threshold = 200; }, "\n2,ringthreshold=200"},
      {"ring_threshold 400 stays", "use_cfg=1 ring_threshold=400",
       [](CardConfig& c) { c.ring_threshold = 400; }, "\n2,ringthreshold=400"},
      {"ring_threshold 2000 stays", "use_cfg=1 ring_threshold=2000",
       [](CardConfig& c) { c.ring_threshold = 2000; }, "\n2,ringthreshold=2000"},
      {"ring_threshold 5000 -> 2000", "use_cfg=1 ring_threshold=5000",
       [](CardConfig& c) { c.ring_threshold = 2000; }, "\n2,ringthreshold=2000"},
      {"ring_threshold low 16 bits first: 65936 -> 400", "use_cfg=1 ring_threshold=65936",
       [](CardConfig& c) { c.ring_threshold = 400; }, "\n2,ringthreshold=400"},
      {"off_hook_thr 300 -> 44 V", "use_cfg=1 off_hook_thr=300",
       [](CardConfig& c) { c.off_hook_thr = 44.0; }, "\n6,OFF_HOOK_THR18V=44.00"},
      {"line_open_thr 3 -> 2.5 V", "use_cfg=1 line_open_thr=3",
       [](CardConfig& c) { c.line_open_thr = 2.5; }, "\n7,LINE_OPEN_THR3V=2.50"},
      {"cid_rcv_time_interval 1 -> 60 ticks", "use_cfg=1 cid_rcv_time_interval=1",
       [](CardConfig& c) { c.cid_rcv_time_interval = 60; }, "\n14,CID_RCV_TIME_INTERVAL=1200mS"},
      {"cid_rcv_time_interval 4 -> 210 ticks", "use_cfg=1 cid_rcv_time_interval=4",
       [](CardConfig& c) { c.cid_rcv_time_interval = 210; }, "\n14,CID_RCV_TIME_INTERVAL=4200mS"},
      {"cid_rcv_time_interval 5 wraps to 4 ticks", "use_cfg=1 cid_rcv_time_interval=5",
       [](CardConfig& c) { c.cid_rcv_time_interval = 4; }, "\n14,CID_RCV_TIME_INTERVAL=80mS"},
      {"byte fields keep the low byte", "use_cfg=1 cid_rcv_gain=259 call_direction=512",
       [](CardConfig& c) { c.cid_rcv_gain = 3; c.call_direction = 0; },
       "\n9,CID_RCV_GAIN=3\n14,CALL_DIRECTION=0"},
      {"16-bit fields keep the low 16 bits", "use_cfg=1 dial_rcv_threshold=65537",
       [](CardConfig& c) { c.dial_rcv_threshold = 1; }, "\n12,DIAL_RCV_THRESHOLD=1"},
      {"eight spaces are skipped", "use_cfg=1 agc_mode=        7",
       [](CardConfig& c) { c.agc_mode = 7; }, "\n1,AGC_MODE=7"},
      {"ten spaces read 0", "use_cfg=1 agc_mode=          7",
       [](CardConfig& c) { c.agc_mode = 0; }, "\n1,AGC_MODE=0"},
      {"a tab is not skipped", "use_cfg=1 agc_mode=\t7", [](CardConfig& c) { c.agc_mode = 0; },
       "\n1,AGC_MODE=0"},
      {"blanks before '=' are fine", "use_cfg=1 agc_mode   =5",
       [](CardConfig& c) { c.agc_mode = 5; }, "\n1,AGC_MODE=5"},
      {"not a number reads 0", "use_cfg=1 line_type=two", [](CardConfig& c) { c.line_type = 0; },
       "\n4,LINE_TYPE=0"},
      {"first occurrence wins", "use_cfg=1 agc_mode=1\nagc_mode=2",
       [](CardConfig& c) { c.agc_mode = 1; }, "\n1,AGC_MODE=1"},
      {"the '=' may lie on a later line", "use_cfg=1\nagc_mode\nline_type=2",
       [](CardConfig& c) { c.agc_mode = 2; c.line_type = 2; }, "\n1,AGC_MODE=2\n4,LINE_TYPE=2"},
      {"a key inside a longer word matches", "use_cfg=1 old_agc_modes=6",
       [](CardConfig& c) { c.agc_mode = 6; }, "\n1,AGC_MODE=6"},
      {"a key with no '=' after it is ignored", "use_cfg=1 line_type=2 agc_mode",
       [](CardConfig& c) { c.line_type = 2; }, "\n4,LINE_TYPE=2"},
      {"wrap: 2^32 + 5 reads 5", "use_cfg=1 agc_mode=4294967301",
       [](CardConfig& c) { c.agc_mode = 5; }, "\n1,AGC_MODE=5"},
      // 12345678901234567890 mod 2^32 = 3944680146 = 0xEB1F0AD2
      {"wrap: a twenty-digit number", "use_cfg=1 dial_rcv_threshold=12345678901234567890 agc_mode=12345678901234567890",
       [](CardConfig& c) { c.dial_rcv_threshold = 0x0AD2; c.agc_mode = 0xD2; },
       "\n1,AGC_MODE=210\n12,DIAL_RCV_THRESHOLD=2770"},
      {"empty byte value at the end reads -1", "use_cfg=1 agc_mode=",
       [](CardConfig& c) { c.agc_mode = 255; }, "\n1,AGC_MODE=255"},
      {"empty value after spaces at the end", "use_cfg=1 cid_rcv_threshold=   ",
       [](CardConfig& c) { c.cid_rcv_threshold = 65535; }, "\n11,CID_RCV_THRESHOLD=65535"},
      {"empty ring_threshold at the end -> 2000", "use_cfg=1 ring_threshold=",
       [](CardConfig& c) { c.ring_threshold = 2000; }, "\n2,ringthreshold=2000"},
      {"empty off_hook_thr at the end -> 255 V", "use_cfg=1 off_hook_thr=",
       [](CardConfig& c) { c.off_hook_thr = 255.0; }, "\n6,OFF_HOOK_THR18V=255.00"},
      {"empty line_open_thr before the cut word -> 254.5 V", std::string("use_cfg=1 line_open_thr=") + kCutWord,
       [](CardConfig& c) { c.line_open_thr = 254.5; }, "\n7,LINE_OPEN_THR3V=254.50"},
      {"dtmf_guard turns the talk-off guard on without an echo line", "use_cfg=1 dtmf_guard=1 agc_mode=2",
       [](CardConfig& c) { c.dtmf_guard = 1; c.agc_mode = 2; }, "\n1,AGC_MODE=2"},
      {"any non-zero low byte is on", "use_cfg=1 dtmf_guard=7", [](CardConfig& c) { c.dtmf_guard = 1; }, ""},
      {"the text ends at a zero byte", std::string("use_cfg=1 agc_mode=4\0line_type=2", 31),
       [](CardConfig& c) { c.agc_mode = 4; }, "\n1,AGC_MODE=4"},
  };
  for (const SettingsCase& k : cases) {
    g_driver.config = CardConfig{};
    Read(k.text);
    CardConfig expected;
    k.expect(expected);
    EXPECT_EQ(Describe(g_driver.config), Describe(expected)) << k.what << "\ntext: " << k.text;
    EXPECT_EQ(Echo(), k.echo) << k.what << "\ntext: " << k.text;
  }
}

TEST_F(ConfigTest, EchoesEveryKeyInTableOrderWithItsNumbering) {
  // Written in reverse order: the echo follows the key table, not the file.
  Read("call_direction=3 china_version_flag=0 cid_rcv_time_interval=2 dial_rcv_threshold=900 "
       "cid_rcv_threshold=20 dial_rcv_gain=5 cid_rcv_gain=6 record_file_format=0 "
       "line_open_thr=4 off_hook_thr=20 voicecontrol=0 line_type=2 cid_rcv_mode=1 "
       "ring_threshold=800 agc_mode=1 use_cfg=1");
  EXPECT_EQ(Echo(),
            "\n1,AGC_MODE=1\n2,ringthreshold=800\n3,CID_RCV_MODE=1\n4,LINE_TYPE=2"
            "\n5,VOICECONTROL=0\n6,OFF_HOOK_THR18V=20.00\n7,LINE_OPEN_THR3V=3.50"
            "\n8,RECORD_FILE_FORMAT=0\n9,CID_RCV_GAIN=6\n10,DIAL_RCV_GAIN=5"
            "\n11,CID_RCV_THRESHOLD=20\n12,DIAL_RCV_THRESHOLD=900"
            "\n14,CID_RCV_TIME_INTERVAL=2200mS\n14,CHINA_VERSION_FLAG=0\n14,CALL_DIRECTION=3");
  const CardConfig& c = g_driver.config;
  EXPECT_EQ(c.cid_rcv_time_interval, 110);
  EXPECT_EQ(c.line_open_thr, 3.5);
  EXPECT_EQ(c.voicecontrol, 0);
}

TEST_F(ConfigTest, KeepsEarlierValuesWhenALaterReadingLacksTheKey) {
  Read("use_cfg=1 agc_mode=2 dial_rcv_gain=9");
  Read("use_cfg=1 dial_rcv_gain=7");
  EXPECT_EQ(g_driver.config.agc_mode, 2);
  EXPECT_EQ(g_driver.config.dial_rcv_gain, 7);
  Read("use_cfg=0 dial_rcv_gain=1");
  EXPECT_EQ(g_driver.config.dial_rcv_gain, 7);
  EXPECT_EQ(Echo(), "");
}

TEST_F(ConfigTest, SeesOnlyTheFirst2048Bytes) {
  const std::string head = "use_cfg=1 agc_mode=1 ";
  std::string text = head + std::string(2048 - head.size() - 12, 'x') + "line_type=7";  // ends at byte 2047
  text += " voicecontrol=9";                                                         // beyond 2048
  ASSERT_EQ(text.find("line_type=7") + 11, 2047u);
  Read(text);
  EXPECT_EQ(g_driver.config.line_type, 7);
  EXPECT_EQ(g_driver.config.voicecontrol, 1) << "a key beyond byte 2048 was read";
}

TEST(ParseDecimalTest, LeadingDigitsWrapIn32Bits) {
  struct { const char* text; int32_t value; } cases[] = {
      {"", -1}, {"0", 0}, {"42abc", 42}, {"x42", 0}, {" 42", 0}, {"-5", 0}, {"+5", 0},
      {"2147483647", 2147483647}, {"2147483648", INT32_MIN}, {"4294967295", -1},
      {"4294967296", 0}, {"12345678901234567890", -350287150}, {"0x1F", 0}, {"007", 7},
  };
  for (const auto& k : cases) EXPECT_EQ(ParseDecimal(k.text), k.value) << '"' << k.text << '"';
}

// Reading from the current directory.
class ConfigFileTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    dir_ = testsupport::MakeScratchDir("cardcore_cfg_");
    ASSERT_FALSE(dir_.empty());
    ASSERT_NE(getcwd(old_cwd_, sizeof(old_cwd_)), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_), 0);
    EXPECT_TRUE(testsupport::RemoveScratchDir(dir_)) << dir_;
  }
  void Write(const char* name, const std::string& text) {
    ASSERT_TRUE(testsupport::WriteTextFile(name, text)) << name;
  }

  std::string dir_;
  char old_cwd_[4096] = {};
};

TEST_F(ConfigFileTest, ReadsTheFileWhateverTheLetterCaseOfItsName) {
  for (const char* name : {"CARD_CFG.TXT", "card_cfg.txt", "Card_Cfg.Txt"}) {
    Write(name, "use_cfg=1\nline_type=2\n");
    g_driver.config = CardConfig{};
    console_.Clear();
    ReadCardConfig();
    EXPECT_EQ(g_driver.config.line_type, 2) << name;
    EXPECT_EQ(Echo(), "\n4,LINE_TYPE=2") << name;
    ASSERT_EQ(std::remove(name), 0);
  }
}

TEST_F(ConfigFileTest, MissingFileLeavesEverythingSilently) {
  Write("CARD_CFG.TXT.bak", "use_cfg=1 agc_mode=3");
  g_driver.config.agc_mode = 9;  // a value of an earlier reading stays
  ReadCardConfig();
  EXPECT_EQ(g_driver.config.agc_mode, 9);
  EXPECT_EQ(Echo(), "");
}

TEST_F(ConfigFileTest, LongFileIsReadUpTo2048Bytes) {
  std::string text = "use_cfg=1 agc_mode=2 " + std::string(3000, ' ') + "line_type=2";
  Write("CARD_CFG.TXT", text);
  ReadCardConfig();
  EXPECT_EQ(g_driver.config.agc_mode, 2);
  EXPECT_EQ(g_driver.config.line_type, 1);
}

}  // namespace
}  // namespace cardcore
