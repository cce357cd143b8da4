// The USB bridge over libusb, end to end at the kernel boundary: the tools run
// with the bridge from bin/hw and the real libusb, under the umockdev preload
// library; the card behind /dev/bus/usb is emulated from the simulator's card
// model (tests/usb/emulated_usb_card.h).
#include <gsm.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/hw/id_list.h"
#include "tests/e2e/tool_process.h"
#include "tests/support/emulated_kernel.h"
#include "tests/usb/emulated_usb_card.h"

namespace {

using e2e::TempDir;
using e2e::ToolProcess;

const std::string kVoltPromptZh = "\nPCI and USB 测量电话线电压，按任意键开始，再按任意键退出!";

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "cannot run " + command;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

plat::sim::CardSetup UsbCard(const TempDir& dir, const std::string& scenario) {
  plat::sim::Scenario s;
  std::string error;
  const std::string path = dir.Write("card.toml", scenario);
  EXPECT_TRUE(plat::sim::LoadScenario(path, &s, &error)) << error;
  if (s.cards.empty()) return {};
  return s.cards[0];
}

TEST(IdListTest, ListsOfVendorProductPairs) {
  using plat::hw::IdPair;
  const struct {
    const char* text;
    std::vector<IdPair> ids;
  } cases[] = {
      {nullptr, {{0x4348, 0x5537}}},
      {"", {{0x4348, 0x5537}}},
      {"1a86:5537", {{0x1a86, 0x5537}}},
      {"4348:5537,1A86:E010 abcd:1", {{0x4348, 0x5537}, {0x1a86, 0xe010}, {0xabcd, 0x0001}}},
      {"4348:5537,,zz:1,12345:1,1:-2,:5,5:", {{0x4348, 0x5537}}},
      {"junk", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::hw::ParseIdList(c.text, plat::hw::kDefaultUsbIds), c.ids) << (c.text ? c.text : "null");
}

// The quick check that this machine can emulate the card at all: a plain
// libusb program under umockdev-run finds and opens a 4348:5537 device.
TEST(UsbHwBridgeTest, LibusbProgramOpensTheEmulatedDeviceUnderUmockdevRun) {
  TempDir dir;
  const std::string record = dir.Write("card.umockdev", usbemu::DeviceRecord(3, 5));
  const std::string out = RunCommand("ASAN_OPTIONS=" + testsupport::EmulatedKernelEnv("")["ASAN_OPTIONS"] + " umockdev-run -d " + record +
                              " -- " + e2e::BinDir() + "/libusb_probe 4348:5537 2>&1");
  EXPECT_EQ(out, "4348:5537 at 1-3: opened\n1 found\n");
}

class EmulatedUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed_.ok()) GTEST_SKIP() << testsupport::Testbed::kUnusable;
  }

  void Plug(const std::string& scenario, int port = 2, int devnum = 2) {
    card_ = std::make_unique<usbemu::EmulatedUsbCard>(testbed_.get(), UsbCard(dir_, scenario), port, devnum);
    ASSERT_TRUE(card_->ok()) << card_->error();
  }

  // The tools on the emulated bus: the libusb bridge for USB, and the
  // simulator without cards for PCI.
  std::map<std::string, std::string> Env() const {
    std::map<std::string, std::string> env = e2e::SimEnv("", dir_.path());
    env["CARDCORE_CH375_LIB"] = std::string(CARDCORE_HW_DIR) + "/libCH375DLL.so";
    env.merge(testsupport::EmulatedKernelEnv(testbed_.root()));
    return env;
  }

  TempDir dir_;
  testsupport::Testbed testbed_;
  std::unique_ptr<usbemu::EmulatedUsbCard> card_;  // goes before the testbed
};

const char kEightLines[] = R"(
[[card]]
bus = "usb"
lines = 8
[[card.line]]
index = 2
state = "off_hook"
)";

TEST_F(EmulatedUsbTest, LinevoltShowsTheCardsVoltagesThroughLibusb) {
  ASSERT_NO_FATAL_FAILURE(Plug(kEightLines));
  ToolProcess tool;
  ASSERT_TRUE(tool.Start("linevolt", Env(), dir_.path()));
  ASSERT_TRUE(tool.WaitFor(kVoltPromptZh, 30)) << tool.output();
  EXPECT_NE(tool.output().find("\nUSED_USB_CARD = 1"), std::string::npos) << tool.output();
  EXPECT_NE(tool.output().find("\nCH375WriteAuxData 成功,WRITE LENGTH=8"), std::string::npos)
      << tool.output();
  EXPECT_NE(tool.output().find("USED_card=1,Used Channel = 8 \n"), std::string::npos) << tool.output();
  const size_t before_key = tool.output().size();
  tool.SendKey();
  ASSERT_TRUE(tool.WaitFor("\nLineVoltage1-8 ＝", 5, before_key)) << tool.output();
  tool.Collect(0.3);
  tool.SendKey();
  EXPECT_EQ(tool.WaitExit(20), 0) << tool.output();
  const std::vector<float> v = testsupport::EightValuesAfter(tool.output().substr(before_key), "\nLineVoltage1-8 ＝");
  ASSERT_EQ(v.size(), 8u);
  EXPECT_NEAR(v[0], 48.0, 4.0) << tool.output().substr(before_key);
  EXPECT_NEAR(v[2], 8.0, 4.0) << tool.output().substr(before_key);
  EXPECT_EQ(card_->start_commands(), 1);
}

TEST_F(EmulatedUsbTest, ToneOfTheFirstLineIsRecordedFromItsChannel) {
  ASSERT_NO_FATAL_FAILURE(Plug(std::string("[[card]]\nbus = \"usb\"\nlines = 4\n") +
                               testsupport::kTwoToneLines));
  std::string log;
  const std::string file = testsupport::RecordChannelZero(Env(), dir_.path(), &log);
  ASSERT_EQ(log, "");
  testsupport::ExpectToneOfLineZero(file);
}

TEST_F(EmulatedUsbTest, UnpluggedCardStopsItsDataAndTheToolEndsNormally) {
  ASSERT_NO_FATAL_FAILURE(Plug(kEightLines));
  ToolProcess tool;
  ASSERT_TRUE(tool.Start("linevolt", Env(), dir_.path()));
  ASSERT_TRUE(tool.WaitFor(kVoltPromptZh, 30)) << tool.output();
  tool.SendKey();
  ASSERT_TRUE(tool.WaitFor("\nLineVoltage1-8 ＝", 5)) << tool.output();
  card_->Unplug();
  const size_t records = static_cast<size_t>(card_->records_sent());
  for (int i = 0; i < 50 && tool.errors().find("device removed") == std::string::npos; ++i)
    tool.Collect(0.1);
  EXPECT_NE(tool.errors().find("cardcore: USB device 1-2: "), std::string::npos) << tool.errors();
  EXPECT_NE(tool.errors().find("stopped (device removed)\n"), std::string::npos) << tool.errors();
  tool.Collect(0.5);  // the reader keeps polling a card that is gone
  EXPECT_LE(static_cast<size_t>(card_->records_sent()), records + 1);
  tool.SendKey();
  EXPECT_EQ(tool.WaitExit(20), 0) << tool.output() << tool.errors();
}

}  // namespace
