// linevolt end to end: the real binary on a pseudo-terminal against the
// simulated cards, keys typed with pauses as a user would.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/tool_process.h"

namespace {

using e2e::CountOf;
using e2e::SimEnv;
using e2e::TempDir;
using e2e::ToolProcess;

const std::string kLineFeeds55(55, '\n');
const std::string kPromptEn =
    "\nPCI and USB device TEST LINE VOLTAGE, press any key for start,then press any key for exit!";
const std::string kPromptZh = "\nPCI and USB 测量电话线电压，按任意键开始，再按任意键退出!";
const std::string kNoCardStart =
    "\n加载CH372的DLL OK!!!\nNot  found usb device\nCan't find USB device"
    "\n\nLoad CH365DLL OK!\nNot  found PCI card\nCan't find PCI CARD";

std::string ToGbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* o = out.data();
  size_t out_left = out.size();
  iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// The eight values after `label` in the first line that has it.
std::vector<float> ValuesAfter(const std::string& out, const std::string& label) {
  std::vector<float> v(8, -1.0f);
  const size_t p = out.find(label);
  if (p == std::string::npos) return {};
  std::sscanf(out.c_str() + p + label.size(), "%f,  %f,  %f,  %f,  %f,  %f,  %f,  %f", &v[0], &v[1],
              &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
  return v;
}

TEST(LinevoltTest, NoCardPrintsTheStartLinesAndEndsOnTwoKeys) {
  TempDir dir;
  ToolProcess tool;
  ASSERT_TRUE(tool.Start("linevolt", SimEnv("", dir.path()), dir.path(), ToolProcess::Input::kNone));
  EXPECT_EQ(tool.WaitExit(30), 1) << "no card ran";
  EXPECT_EQ(tool.output(), kNoCardStart + "\nBeginCard OK!!!\nUSED_card=0,Used Channel = 0 \n" +
                               kLineFeeds55 + kPromptEn + kPromptZh);
}

TEST(LinevoltTest, MissingBridgeLibrariesPrintTheirLoadMessages) {
  TempDir dir;
  auto env = SimEnv("", dir.path());
  env["CARDCORE_CH365_LIB"] = dir.path() + "/missing365.so";
  env["CARDCORE_CH375_LIB"] = dir.path() + "/missing375.so";
  ToolProcess tool;
  ASSERT_TRUE(tool.Start("linevolt", env, dir.path(), ToolProcess::Input::kNone));
  EXPECT_EQ(tool.WaitExit(30), 1) << "no card ran";
  EXPECT_EQ(tool.output(),
            "无法加载CH372的DLL\nCan't find USB device\nLoad CH365DLL Error\nCan't find PCI CARD"
            "\nBeginCard OK!!!\nUSED_card=0,Used Channel = 0 \n" +
                kLineFeeds55 + kPromptEn + kPromptZh);
}

TEST(LinevoltTest, ChineseTextComesOutAsGbkByDefault) {
  TempDir dir;
  auto env = SimEnv("", dir.path());
  env["CARDCORE_CONSOLE_CHARSET"] = "";
  env["LANG"] = "C";
  env["LC_ALL"] = "C";
  ToolProcess tool;
  ASSERT_TRUE(tool.Start("linevolt", env, dir.path(), ToolProcess::Input::kNone));
  EXPECT_EQ(tool.WaitExit(30), 1) << "no card ran";
  const std::string gbk = ToGbk(kPromptZh);
  ASSERT_NE(gbk, kPromptZh);
  EXPECT_NE(tool.output().find(gbk), std::string::npos);
  EXPECT_EQ(tool.output().find(kPromptZh), std::string::npos);
}

const std::string kNewerCard =
    std::string(e2e::kNewerPciCard16) + "[[card.line]]\nindex = 1\nstate = \"off_hook\"\n";

TEST(LinevoltTest, NewerCardShowsVoltageLinesEveryTwelveBlocksAfterTheFirstKey) {
  TempDir dir;
  ToolProcess tool;
  ASSERT_TRUE(tool.Start("linevolt", SimEnv(dir.Write("s.toml", kNewerCard), dir.path()), dir.path()));
  ASSERT_TRUE(tool.WaitFor(kPromptZh, 30)) << tool.output();
  EXPECT_NE(tool.output().find("\nBeginCard OK!!!\nUSED_card=1,Used Channel = 16 \n" + kLineFeeds55 +
                               kPromptEn + kPromptZh),
            std::string::npos)
      << tool.output();
  tool.Collect(0.5);
  EXPECT_EQ(tool.output().find("MaxV1-8"), std::string::npos) << "voltages before the first key";

  const size_t before_key = tool.output().size();
  tool.SendKey();
  tool.Collect(3.0);
  tool.SendKey();
  EXPECT_EQ(tool.WaitExit(20), 0) << tool.output();

  const std::string shown = tool.output().substr(before_key);
  // One measurement every third block, printed every fourth: about 12.5 lines in 3 s.
  const size_t lines = CountOf(shown, "\nCard0 MaxV1-8 ＝");
  EXPECT_GE(lines, 6u) << shown;
  EXPECT_LE(lines, 20u) << shown;
  EXPECT_EQ(CountOf(shown, "\nMaxVoltage9-15＝"), lines) << shown;
  const std::vector<float> v = ValuesAfter(shown, "\nCard0 MaxV1-8 ＝");
  ASSERT_EQ(v.size(), 8u) << shown;
  EXPECT_NEAR(v[0], 48.0, 4.0) << "line 1 is on-hook at 48 V\n" << shown;
  EXPECT_NEAR(v[1], 8.0, 4.0) << "line 2 is off-hook at 8 V\n" << shown;
  const std::vector<float> w = ValuesAfter(shown, "\nMaxVoltage9-15＝");
  ASSERT_EQ(w.size(), 8u) << shown;
  for (float x : w) EXPECT_NEAR(x, 48.0, 4.0) << shown;
}

TEST(LinevoltTest, OlderCardPrintsNoVoltageLine) {
  TempDir dir;
  ToolProcess tool;
  const std::string scenario = dir.Write("s.toml", R"(speed = 1.0
[[card]]
bus = "pci"
family = "older"
lines = 16
)");
  ASSERT_TRUE(tool.Start("linevolt", SimEnv(scenario, dir.path()), dir.path()));
  ASSERT_TRUE(tool.WaitFor(kPromptZh, 30)) << tool.output();
  EXPECT_NE(tool.output().find("USED_card=1,Used Channel = 16 \n"), std::string::npos) << tool.output();
  const size_t before_key = tool.output().size();
  tool.SendKey();
  tool.Collect(1.5);
  tool.SendKey();
  EXPECT_EQ(tool.WaitExit(20), 0);
  const std::string shown = tool.output().substr(before_key);
  EXPECT_EQ(shown.find("Max"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("LineVoltage"), std::string::npos) << shown;
}

TEST(LinevoltTest, UsbCardShowsItsVoltagesAndPciIsNotLookedAt) {
  TempDir dir;
  ToolProcess tool;
  const std::string scenario = dir.Write("s.toml", R"(speed = 1.0
[[card]]
bus = "usb"
lines = 8
[[card.line]]
index = 2
state = "off_hook"
[[card]]
bus = "pci"
family = "newer"
lines = 16
)");
  ASSERT_TRUE(tool.Start("linevolt", SimEnv(scenario, dir.path()), dir.path()));
  ASSERT_TRUE(tool.WaitFor(kPromptZh, 30)) << tool.output();
  EXPECT_NE(tool.output().find("USED_card=1,Used Channel = 8 \n"), std::string::npos) << tool.output();
  EXPECT_EQ(tool.output().find("CH365"), std::string::npos) << tool.output();
  const size_t before_key = tool.output().size();
  tool.SendKey();
  ASSERT_TRUE(tool.WaitFor("\nLineVoltage1-8 ＝", 5, before_key)) << tool.output();
  tool.Collect(0.5);
  tool.SendKey();
  EXPECT_EQ(tool.WaitExit(20), 0);
  const std::vector<float> v = ValuesAfter(tool.output().substr(before_key), "\nLineVoltage1-8 ＝");
  ASSERT_EQ(v.size(), 8u);
  EXPECT_NEAR(v[0], 48.0, 4.0) << tool.output().substr(before_key);
  EXPECT_NEAR(v[2], 8.0, 4.0) << tool.output().substr(before_key);
}

TEST(LinevoltTest, RunsToTheEndWithNoInputOnACard) {
  TempDir dir;
  ToolProcess tool;
  ASSERT_TRUE(tool.Start("linevolt", SimEnv(dir.Write("s.toml", kNewerCard), dir.path()), dir.path(),
                         ToolProcess::Input::kNone));
  EXPECT_EQ(tool.WaitExit(30), 0) << tool.output();
  EXPECT_NE(tool.output().find("USED_card=1,Used Channel = 16 \n"), std::string::npos) << tool.output();
}

}  // namespace
