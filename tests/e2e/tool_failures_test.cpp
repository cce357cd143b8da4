// What the tools say when something goes wrong: the screen text on standard
// output stays as it is, one plain line per failure follows on standard
// error, the exit status tells a failure from success, and no record file is
// touched when no line runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/e2e/tool_process.h"

namespace {

using e2e::CountOf;
using e2e::SimEnv;
using e2e::TempDir;
using e2e::ToolProcess;

const std::string kStartToPrompt = "\nBeginCard OK!!!\nUSED_card=0,Used Channel = 0 \n" + std::string(55, '\n');
const std::string kLinevoltPrompt =
    "\nPCI and USB device TEST LINE VOLTAGE, press any key for start,then press any key for exit!"
    "\nPCI and USB 测量电话线电压，按任意键开始，再按任意键退出!";
const std::string kCidcapturePrompt =
    "\nRecord Cid signal: press any  key for start,then,use mobile phone call the No1 recorder "
    "phone, until ring 2 times,then onhook.repeat 3 times,then press any key for exit! send the "
    "file 1.gsm in c:DISK to factory"
    "\n记录来电信号: 按任意键开始后，用手机拨打第一路录音电话，听到第二次回铃音后挂机。"
    "反复3次，再按任意键退出。将C盘下的录音文件1.gsm发送给厂家!\n.";
const std::string kBothBusesEmpty =
    "\n加载CH372的DLL OK!!!\nNot  found usb device\nCan't find USB device"
    "\n\nLoad CH365DLL OK!\nNot  found PCI card\nCan't find PCI CARD";

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Outcome {
  int status = -2;
  std::string out, err;
};

// Runs a tool with no input (keys read as pressed at once).
Outcome RunWithoutInput(const std::string& tool, const std::map<std::string, std::string>& env,
                        const TempDir& dir) {
  ToolProcess p;
  Outcome o;
  if (!p.Start(tool, env, dir.path(), ToolProcess::Input::kNone)) return o;
  o.status = p.WaitExit(30);
  o.out = p.output();
  o.err = p.errors();
  return o;
}

std::string Prompt(const std::string& tool) { return tool == "linevolt" ? kLinevoltPrompt : kCidcapturePrompt; }

TEST(ToolFailuresTest, MissingBridgeLibrariesAreNamedWithTheLoadersReason) {
  for (const std::string tool : {"linevolt", "cidcapture"}) {
    TempDir dir;
    dir.Write("1.gsm", "earlier recording");
    auto env = SimEnv("", dir.path());
    env["CARDCORE_CH365_LIB"] = dir.path() + "/missing365.so";
    env["CARDCORE_CH375_LIB"] = dir.path() + "/missing375.so";
    const Outcome o = RunWithoutInput(tool, env, dir);
    EXPECT_EQ(o.status, 1) << tool;
    EXPECT_EQ(o.out, "无法加载CH372的DLL\nCan't find USB device\nLoad CH365DLL Error\nCan't find PCI CARD" +
                         kStartToPrompt + Prompt(tool))
        << tool;
    for (const std::string bus : {"USB", "PCI"}) {
      const std::string lib = dir.path() + (bus == "USB" ? "/missing375.so" : "/missing365.so");
      EXPECT_NE(o.err.find(tool + ": the " + bus + " bridge library " + lib + " cannot be loaded: " + lib +
                           ": cannot open shared object file: No such file or directory\n"),
                std::string::npos)
          << o.err;
    }
    EXPECT_NE(o.err.find(tool + ": no card found on either bus"), std::string::npos) << o.err;
    EXPECT_EQ(ReadAll(dir.path() + "/1.gsm"), "earlier recording") << tool;
  }
}

TEST(ToolFailuresTest, AScenarioErrorIsReportedOnceWithFileLineAndReason) {
  for (const std::string tool : {"linevolt", "cidcapture"}) {
    TempDir dir;
    const std::string scenario =
        dir.Write("s.toml", "[[card]]\nbus = \"usb\"\nlines = 4\nwires = 3\n");
    const Outcome o = RunWithoutInput(tool, SimEnv(scenario, dir.path()), dir);
    EXPECT_EQ(o.status, 1) << tool;
    // Nothing of the error lands inside the screen text.
    EXPECT_EQ(o.out, kBothBusesEmpty + kStartToPrompt + Prompt(tool)) << tool;
    const std::string line = tool + ": scenario " + scenario + ":4:1: unknown key 'wires'";
    EXPECT_EQ(CountOf(o.err, "scenario "), 1u) << o.err;
    EXPECT_NE(o.err.find(line), std::string::npos) << "want " << line << "\ngot\n" << o.err;
    struct stat st{};
    EXPECT_NE(stat((dir.path() + "/1.gsm").c_str(), &st), 0) << tool << " created a record file";
  }
  TempDir dir;
  const Outcome o = RunWithoutInput("linevolt", SimEnv(dir.path() + "/nonexist.toml", dir.path()), dir);
  EXPECT_NE(o.err.find("linevolt: scenario " + dir.path() +
                       "/nonexist.toml: cannot be opened: No such file or directory\n"),
            std::string::npos)
      << o.err;
}

TEST(ToolFailuresTest, CardsLeftWithoutLinesAreNamedWithTheReason) {
  TempDir dir;
  const std::string scenario = dir.Write("s.toml", R"(speed = 1.0
[[card]]
bus = "usb"
lines = 8
[[card]]
bus = "usb"
lines = 4
id_missing = true
[[card]]
bus = "usb"
lines = 16
id_lines = 12
)");
  const Outcome o = RunWithoutInput("linevolt", SimEnv(scenario, dir.path()), dir);
  EXPECT_EQ(o.status, 0) << "card 0 ran";
  EXPECT_NE(o.out.find("\nBeginCard OK!!!\nUSED_card=3,Used Channel = 8 \n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("linevolt: USB card 1 was left without lines: it sent no identification record "
                       "within 500 ms of the start command\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("linevolt: USB card 2 was left without lines: its identification record announced "
                       "a line count that no USB card has"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("card 0"), std::string::npos) << o.err;
}

TEST(ToolFailuresTest, WatchdogRestartsAndOlderCardsAreNamedAfterTheScreen) {
  TempDir dir;
  const std::string scenario = dir.Write("s.toml", R"(speed = 1.0
[[card]]
bus = "pci"
family = "newer"
lines = 4
[[card.fault]]
kind = "stall"
at_ms = 300
[[card]]
bus = "pci"
family = "older"
lines = 8
)");
  ToolProcess tool;
  ASSERT_TRUE(tool.Start("linevolt", SimEnv(scenario, dir.path()), dir.path()));
  ASSERT_TRUE(tool.WaitFor(kLinevoltPrompt, 30)) << tool.output();
  tool.SendKey();
  tool.Collect(1.0);
  EXPECT_EQ(tool.errors(), "") << "nothing on standard error while the screen is in use";
  tool.SendKey();
  EXPECT_EQ(tool.WaitExit(20), 0);
  EXPECT_EQ(CountOf(tool.output(), "restart"), 0u) << "the screen text is unchanged";
  EXPECT_NE(tool.errors().find("linevolt: PCI card 0 was restarted by the watchdog: it delivered no block "
                               "for 200 ms ("),
            std::string::npos)
      << tool.errors();
  EXPECT_NE(tool.errors().find("linevolt: card 1 (older-family PCI card, type 23) shows no line voltages"),
            std::string::npos)
      << tool.errors();
}

TEST(ToolFailuresTest, SettingsWarningsGoToStandardErrorAndTheEchoStays) {
  TempDir dir;
  dir.Write("CARD_CFG.TXT", "use_cfg=1\noff_hook_thr = -5\n# special settings\nline_type=2\n");
  const Outcome o = RunWithoutInput("linevolt", SimEnv("", dir.path()), dir);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out.rfind("\n6,OFF_HOOK_THR18V=0.00\n加载CH372的DLL OK!!!", 0), 0u) << o.out;
  const std::string file = dir.path() + "/CARD_CFG.TXT";
  EXPECT_NE(o.err.find("linevolt: settings read from " + file + " (enabled by use_cfg)\n"), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("linevolt: settings file " + file +
                       " line 3: the word 'spec' ends the settings there, so these keys after it are "
                       "not read: line_type\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("line 2: off_hook_thr = '-5' is not a number; stored 0.00 V\n"), std::string::npos) << o.err;

  TempDir bare;
  const Outcome none = RunWithoutInput("linevolt", SimEnv("", bare.path()), bare);
  EXPECT_NE(none.err.find("linevolt: settings: there is no CARD_CFG.TXT in " + bare.path()), std::string::npos)
      << none.err;
}

TEST(ToolFailuresTest, CidcaptureNamesTheFileItWroteAndReadsTheKeyThatEndsIt) {
  TempDir dir;
  const std::string scenario = dir.Write("s.toml", std::string(e2e::kNewerPciCard16));
  // Three keys wait: the start key, the one that ends the recording, and one
  // for the shell. The tool must take exactly the first two.
  const std::string cmd = "cd " + dir.path() + " && printf 'abc' | { env CARDCORE_SIM=" + scenario +
                          " CARDCORE_AUDIO=none CARDCORE_DRIVE_C=" + dir.path() + " CARDCORE_CH365_LIB=" +
                          e2e::BinDir() + "/libCH365DLL.so CARDCORE_CH375_LIB=" + e2e::BinDir() +
                          "/libCH375DLL.so " + e2e::BinDir() + "/cidcapture >/dev/null 2>err.txt; echo \"status $?\"; cat; }";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  std::string left;
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) left.append(buf, n);
  pclose(p);
  EXPECT_EQ(left, "status 0\nc") << "the key after the exit key is all that is left";
  const std::string err = ReadAll(dir.path() + "/err.txt");
  EXPECT_NE(err.find("\ncidcapture: recorded line 1 into " + dir.path() + "/1.gsm\n"), std::string::npos) << err;
  EXPECT_EQ(ReadAll(dir.path() + "/1.gsm").size() % 34, 0u);
}

}  // namespace
