// Opening, configuring, starting and closing USB devices, against the
// recording bridge double.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/usb/ch375_api.h"
#include "core/usb/usb.h"
#include "usb_test_util.h"

namespace {

using cardcore::g_driver;
using usbtest::UsbDouble;

class UsbOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    usbtest::ResetUsbState();
    UsbDouble::Install(0);
  }
  void TearDown() override { UsbDouble::Uninstall(); }
  usbtest::ConsoleCapture console;
};

// The configuration every opened device gets, in order.
std::vector<std::string> ExpectedConfiguration(uint32_t i) {
  auto s = [i](const char* fmt) {
    char b[64];
    std::snprintf(b, sizeof(b), fmt, i);
    return std::string(b);
  };
  std::vector<std::string> v = {
      s("SetTimeoutEx(%u,2000,2000,1000,2000)"), s("ResetDevice(%u)"), "Sleep(20)",
      s("ResetInter(%u)"), s("ResetAux(%u)"), s("ResetRead(%u)"), s("ResetWrite(%u)"), "Sleep(20)",
      s("SetExclusive(%u,0)")};
  if (i < 8) v.push_back(s("SetIntRoutine(%u,routine)"));
  for (auto& x : {s("Sleep(100)"), s("SetExclusive(%u,1)"), s("SetBufUpload(%u,1)"), s("SetBufDownload(%u,1)")})
    v.push_back(x);
  return v;
}

struct OpenCase {
  const char* name;
  std::vector<uint32_t> present;
  uint32_t used;
};

TEST_F(UsbOpenTest, OpensDevicesFromZeroWithoutGapsAndConfiguresEachInOrder) {
  const OpenCase cases[] = {
      {"three devices", {0, 1, 2}, 3},
      {"gap at 1", {0, 2}, 1},
      {"nine devices", {0, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
      {"seventeen present", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbtest::ResetUsbState();
    UsbDouble::Install(0);
    UsbDouble::SetPresent(c.present);
    UsbDouble::SetVersion(0x2a);
    console.Clear();

    ASSERT_EQ(cardcore::OpenUsbDevices(), 1);
    EXPECT_EQ(g_driver.USED_card, c.used);

    std::vector<std::string> expected;
    for (uint32_t i = 0; i <= c.used && i < 16; ++i) expected.push_back("OpenDevice(" + std::to_string(i) + ")");
    expected.push_back("GetVersion()");
    for (uint32_t i = 0; i < c.used; ++i)
      for (auto& x : ExpectedConfiguration(i)) expected.push_back(x);
    expected.push_back("Sleep(100)");
    EXPECT_EQ(usbtest::Join(UsbDouble::Calls()), usbtest::Join(expected));

    for (uint32_t i = 0; i < c.used; ++i)
      EXPECT_EQ(UsbDouble::Routine(i), i < 8 ? cardcore::kUsbInterruptRoutine[i] : nullptr) << "device " << i;
    EXPECT_EQ(console.Text(), "\n加载CH372的DLL OK!!!\nUSED_USB_CARD = " + std::to_string(c.used) +
                                  "\nCH375GetVersion=2a");
  }
}

TEST_F(UsbOpenTest, NoDeviceAtIndexZeroReportsNotFound) {
  UsbDouble::SetPresent({1, 2});
  EXPECT_EQ(cardcore::OpenUsbDevices(), 0);
  EXPECT_EQ(g_driver.USED_card, 0u);
  EXPECT_STREQ(g_driver.error_text, "Not  found usb device");
  EXPECT_EQ(console.Text(), "\n加载CH372的DLL OK!!!\nNot  found usb device");
  EXPECT_TRUE(UsbDouble::CallsStartingWith("Set").empty());
}

TEST_F(UsbOpenTest, MissingLibraryOrMissingCallTakesTheCannotLoadPath) {
  // A path that does not exist, and a library that exists but has none of the calls.
  for (const char* path : {"/nonexistent/libCH375DLL.so", "libm.so.6"}) {
    SCOPED_TRACE(path);
    UsbDouble::Uninstall();
    setenv("CARDCORE_CH375_LIB", path, 1);
    console.Clear();
    g_driver.error_text[0] = 0;
    EXPECT_EQ(cardcore::OpenUsbDevices(), 0);
    EXPECT_STREQ(g_driver.error_text, "无法加载CH372的DLL");
    EXPECT_EQ(console.Text(), "无法加载CH372的DLL");
    EXPECT_EQ(cardcore::g_ch375.OpenDevice, nullptr);
  }
  unsetenv("CARDCORE_CH375_LIB");
}

TEST_F(UsbOpenTest, ReopeningForgetsTheIdentificationOfTheLastSession) {
  UsbDouble::SetPresent({0});
  ASSERT_EQ(cardcore::OpenUsbDevices(), 1);
  ASSERT_TRUE(UsbDouble::SendRecord(0, {'C', 0, '9', 0, '0', '4', 0, 0}));
  ASSERT_EQ(g_driver.card_table[0].channel_count.load(), 4);
  ASSERT_TRUE(UsbDouble::SendRecord(0, {1, 2, 3, 4, 0, 0, 0, 0}));
  cardcore::CloseUsbDevices();

  ASSERT_EQ(cardcore::OpenUsbDevices(), 1);
  EXPECT_EQ(g_driver.card_table[0].usb_identified.load(), 0);
  EXPECT_EQ(g_driver.card_table[0].channel_count.load(), 0);
  EXPECT_EQ(g_driver.card_table[0].adc_pos.load(), 0);
  ASSERT_TRUE(UsbDouble::SendRecord(0, {'E', 0, '9', 0, '1', '6', 0, 0}));
  EXPECT_EQ(g_driver.card_table[0].channel_count.load(), 16);
  EXPECT_EQ(g_driver.card_table[0].type_code.load(), 0x90);
}

struct StartCase {
  const char* name;
  std::vector<usbtest::AuxWriteResult> results;    // scripted, device 0 first
  std::vector<uint32_t> asked;                     // length cell on entry, per device
  std::string console;
};

TEST_F(UsbOpenTest, StartWritesTheCommandAndCarriesTheLengthCellOn) {
  const StartCase cases[] = {
      {"all written", {}, {8, 8, 8},
       "\nstart_372m USED_card=3\nCH375WriteAuxData 成功,WRITE LENGTH=8\nCH375WriteAuxData 成功,WRITE LENGTH=8"
       "\nCH375WriteAuxData 成功,WRITE LENGTH=8"},
      {"first reports 0 bytes", {{1, 0}}, {8, 0, 0},
       "\nstart_372m USED_card=3\nCH375WriteAuxData 失败:,writ LENGTH=0\nCH375WriteAuxData 失败:,writ LENGTH=0"
       "\nCH375WriteAuxData 失败:,writ LENGTH=0"},
      {"second call fails", {{1, 8}, {0, 8}}, {8, 8, 8},
       "\nstart_372m USED_card=3\nCH375WriteAuxData 成功,WRITE LENGTH=8\nmIndex372=1,CH375WriteAuxData 失败"
       "\nCH375WriteAuxData 成功,WRITE LENGTH=8"},
      {"partial write", {{1, 5}}, {8, 5, 5},
       "\nstart_372m USED_card=3\nCH375WriteAuxData 成功,WRITE LENGTH=5\nCH375WriteAuxData 成功,WRITE LENGTH=5"
       "\nCH375WriteAuxData 成功,WRITE LENGTH=5"},
      // A library reporting more than the command's 8 bytes never makes a
      // later write read past the command.
      {"overlong report", {{1, 200}}, {8, 8, 8},
       "\nstart_372m USED_card=3\nCH375WriteAuxData 成功,WRITE LENGTH=200\nCH375WriteAuxData 成功,WRITE LENGTH=8"
       "\nCH375WriteAuxData 成功,WRITE LENGTH=8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsbDouble::Install(3);
    for (auto r : c.results) UsbDouble::QueueAuxWrite(r);
    g_driver.USED_card = 3;
    console.Clear();
    cardcore::start_372m();
    auto writes = UsbDouble::AuxWrites();
    ASSERT_EQ(writes.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(writes[i].first, i);
      EXPECT_EQ(writes[i].second, c.asked[i]) << "device " << i;
    }
    EXPECT_EQ(console.Text(), c.console);
    EXPECT_EQ(UsbDouble::Calls().back(), "Sleep(500)");
    for (auto& w : UsbDouble::CallsStartingWith("WriteAuxData")) EXPECT_NE(w.find("zeros"), std::string::npos) << w;
  }
}

TEST_F(UsbOpenTest, CloseRemovesRoutinesAndClosesEveryDevice) {
  UsbDouble::Install(9);
  ASSERT_EQ(cardcore::OpenUsbDevices(), 1);
  UsbDouble::ClearCalls();
  cardcore::CloseUsbDevices();
  std::vector<std::string> expected;
  for (uint32_t i = 0; i < 9; ++i) {
    const std::string n = std::to_string(i);
    if (i < 8) expected.push_back("SetIntRoutine(" + n + ",null)");
    expected.push_back("SetTimeout(" + n + ",ffffffff,ffffffff)");
    expected.push_back("SetBufUpload(" + n + ",0)");
    expected.push_back("CloseDevice(" + n + ")");
  }
  EXPECT_EQ(usbtest::Join(UsbDouble::Calls()), usbtest::Join(expected));
  EXPECT_EQ(g_driver.USED_card, 9u);
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(UsbDouble::Routine(i), nullptr);
}

}  // namespace
