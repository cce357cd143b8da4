// The PCI bridge over UIO. Two levels:
// - the real library (bin/hw/libCH365DLL.so) on a plain directory tree named
//   by CARDCORE_HW_ROOT: discovery order, ID filter, BARs, the UIO binding
//   check and the port accesses through the resource file;
// - the tools end to end with the bridge built over emulated ports
//   (bin/hw-emulated/libCH365DLL.so, tests/pci/emulated_ports.cpp) under a
//   umockdev testbed that holds the card's sysfs entry, its config space and
//   its UIO node; the simulator's card model answers the port accesses and
//   raises the interrupts, and this file's testbed plays the kernel's side of
//   the UIO node.
#include <dlfcn.h>
#include <fcntl.h>
#include <gsm.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/bridge/ch365.h"
#include "tests/e2e/tool_process.h"
#include "tests/support/emulated_kernel.h"

namespace {

using e2e::TempDir;
using e2e::ToolProcess;

// ---- the real library on a directory tree ----

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// A PCI device directory under root/sys/bus/pci/devices with an I/O BAR at
// io_start (256 ports, backed by a 256-byte resource0 file) and, when
// `uio` >= 0, a UIO node root/dev/uioN.
void AddPciDevice(const std::string& root, const std::string& address, const char* vendor,
                  const char* device, unsigned io_start, int uio) {
  const std::string dir = root + "/sys/bus/pci/devices/" + address;
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(root + "/dev");
  WriteFile(dir + "/vendor", std::string(vendor) + "\n");
  WriteFile(dir + "/device", std::string(device) + "\n");
  char res[512];
  std::snprintf(res, sizeof res,
                "0x%016x 0x%016x 0x0000000000040101\n"
                "0x00000000f0000000 0x00000000f0007fff 0x0000000000040200\n",
                io_start, io_start + 0xFF);
  std::string resource = res;
  for (int i = 2; i < 6; ++i) resource += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
  WriteFile(dir + "/resource", resource);
  std::string ports(256, '\0');
  for (int i = 0; i < 256; ++i) ports[i] = static_cast<char>(i ^ 0x5A);
  WriteFile(dir + "/resource0", ports);
  WriteFile(dir + "/config", std::string(64, '\0'));
  if (uio >= 0) {
    std::filesystem::create_directories(dir + "/uio/uio" + std::to_string(uio));
    WriteFile(root + "/dev/uio" + std::to_string(uio), "");
  }
}

struct Bridge {
  void* lib = nullptr;
  decltype(&CH365mOpenDevice) open = nullptr;
  decltype(&CH365mGetIoBaseAddr) io_base = nullptr;
  decltype(&CH365mWriteIoByte) write = nullptr;
  decltype(&CH365mAccessBlock) block = nullptr;
  decltype(&CH365mSetA15_A8) lines = nullptr;
  explicit Bridge(const std::string& path) {
    lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    open = reinterpret_cast<decltype(open)>(dlsym(lib, "CH365mOpenDevice"));
    io_base = reinterpret_cast<decltype(io_base)>(dlsym(lib, "CH365mGetIoBaseAddr"));
    write = reinterpret_cast<decltype(write)>(dlsym(lib, "CH365mWriteIoByte"));
    block = reinterpret_cast<decltype(block)>(dlsym(lib, "CH365mAccessBlock"));
    lines = reinterpret_cast<decltype(lines)>(dlsym(lib, "CH365mSetA15_A8"));
  }
  ~Bridge() {
    if (lib) dlclose(lib);
  }
};

TEST(PciUioBridgeTest, FindsTheCardsInAddressOrderAndReachesTheirPortsThroughSysfs) {
  TempDir dir;
  const std::string root = dir.path() + "/root";
  // Listed out of order; one other vendor's device and one card without UIO.
  AddPciDevice(root, "0000:07:00.0", "0x4348", "0x5049", 0xE000, 1);
  AddPciDevice(root, "0000:03:02.0", "0x4348", "0x5049", 0xD000, 0);
  AddPciDevice(root, "0000:04:00.0", "0x8086", "0x5049", 0xC000, 2);
  AddPciDevice(root, "0000:08:00.0", "0x4348", "0x5049", 0xB000, -1);
  struct RootSetting {
    explicit RootSetting(const std::string& r) { setenv("CARDCORE_HW_ROOT", r.c_str(), 1); }
    ~RootSetting() { unsetenv("CARDCORE_HW_ROOT"); }
  } setting(root);
  unsetenv("CARDCORE_PCI_IDS");
  setenv("CARDCORE_CH365_A15A8_PORT", "f0", 1);  // where this test's bridge chip has it
  testing::internal::CaptureStderr();
  {
    Bridge b(std::string(CARDCORE_HW_DIR) + "/libCH365DLL.so");
    ASSERT_NE(b.lib, nullptr) << dlerror();
    EXPECT_NE(b.open(0, 1, 1), -1);
    EXPECT_NE(b.open(1, 1, 1), -1);
    EXPECT_EQ(b.open(2, 1, 1), -1) << "the card without a UIO node is not taken";
    uint32_t io0 = 0, io1 = 0;
    ASSERT_EQ(b.io_base(0, &io0), 1);
    ASSERT_EQ(b.io_base(1, &io1), 1);
    EXPECT_EQ(io0, 0xD000u) << "index 0 is the lowest address";
    EXPECT_EQ(io1, 0xE000u);

    // A write lands at its offset of the BAR; a block read repeats one port.
    EXPECT_EQ(b.write(0, io0 + 0xFA, 18), 1);
    EXPECT_EQ(b.write(0, io0 + 0x100, 1), 0) << "beyond the BAR";
    uint8_t buf[3] = {};
    EXPECT_EQ(b.block(1, 18, io1 + 0x10, buf, 3), 1);
    EXPECT_EQ(buf[0], 0x10 ^ 0x5A);
    EXPECT_EQ(buf[2], 0x10 ^ 0x5A);
    EXPECT_EQ(b.block(1, 99, io1, buf, 1), 0) << "an unknown mode";
    EXPECT_EQ(b.io_base(2, &io0), 0) << "not open";
    EXPECT_EQ(b.lines(0, 0x40), 1);
  }
  unsetenv("CARDCORE_CH365_A15A8_PORT");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string ports = testsupport::ReadWholeFile(root + "/sys/bus/pci/devices/0000:03:02.0/resource0");
  ASSERT_EQ(ports.size(), 256u);
  EXPECT_EQ(static_cast<uint8_t>(ports[0xFA]), 18);
  EXPECT_EQ(static_cast<uint8_t>(ports[0xF0]), 0x40) << "the A15-A8 register";
  EXPECT_NE(err.find("cardcore: PCI card 0000:08:00.0 is not bound to uio_pci_generic"), std::string::npos)
      << err;
}

// ---- the tools over emulated ports, under umockdev ----

constexpr char kPciAddress[] = "0000:05:01.0";

class EmulatedPciTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed_.ok()) GTEST_SKIP() << testsupport::Testbed::kUnusable;
    const std::string dev = std::string("/devices/pci0000:00/0000:00:1e.0/") + kPciAddress;
    std::string record = "P: " + dev +
                         "\nE: SUBSYSTEM=pci\nE: DRIVER=uio_pci_generic\nE: PCI_ID=4348:5049\n"
                         "A: vendor=0x4348\nA: device=0x5049\n"
                         // command register: I/O space on, INTx not disabled
                         "H: config=484349500100" + std::string(116, '0') + "\n"
                         "\nP: " + dev + "/uio/uio0\nN: uio0\nE: SUBSYSTEM=uio\nE: MAJOR=243\n"
                         "E: MINOR=0\nA: dev=243:0\nA: name=uio_pci_generic\n";
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_.get(), record.c_str(), &error))
        << (error ? error->message : "");
    const std::string sys = "/sys" + dev;
    umockdev_testbed_set_attribute(
        testbed_.get(), sys.c_str(), "resource",
        "0x000000000000d000 0x000000000000d0ff 0x0000000000040101\n"
        "0x00000000f0000000 0x00000000f0007fff 0x0000000000040200\n");
    uio_master_ = umockdev_testbed_get_dev_fd(testbed_.get(), "/dev/uio0");
    ASSERT_GE(uio_master_, 0);
    fcntl(uio_master_, F_SETFD, 0);  // the tool's emulated kernel side writes to it
  }
  // The tools with the simulator for USB (no card there) and the UIO bridge
  // over emulated ports for PCI.
  std::map<std::string, std::string> Env(const std::string& scenario) const {
    std::map<std::string, std::string> env = e2e::SimEnv(scenario, dir_.path());
    env["CARDCORE_CH365_LIB"] = e2e::BinDir() + "/hw-emulated/libCH365DLL.so";
    env["CARDCORE_EMULATED_PCI_SIM"] = e2e::BinDir() + "/libCH365DLL.so";
    env["CARDCORE_EMULATED_UIO_FDS"] = std::to_string(uio_master_);
    env.merge(testsupport::EmulatedKernelEnv(testbed_.root()));
    return env;
  }

  TempDir dir_;
  testsupport::Testbed testbed_;
  int uio_master_ = -1;
};

const std::string kVoltPromptZh = "\nPCI and USB 测量电话线电压，按任意键开始，再按任意键退出!";

TEST_F(EmulatedPciTest, LinevoltShowsANewerCardsVoltagesThroughTheUioNode) {
  const std::string scenario = dir_.Write("s.toml", std::string(e2e::kNewerPciCard16) +
                                                        "[[card.line]]\nindex = 1\nstate = \"off_hook\"\n");
  ToolProcess tool;
  ASSERT_TRUE(tool.Start("linevolt", Env(scenario), dir_.path()));
  ASSERT_TRUE(tool.WaitFor(kVoltPromptZh, 30)) << tool.output() << tool.errors();
  EXPECT_NE(tool.output().find("\nUSEDCARD = 1"), std::string::npos) << tool.output();
  EXPECT_NE(tool.output().find("\nCard_VertionBuffer="), std::string::npos) << tool.output();
  EXPECT_NE(tool.output().find("\ncard0 channels=16,Type=63"), std::string::npos) << tool.output();
  const size_t before_key = tool.output().size();
  tool.SendKey();
  tool.Collect(1.5);
  tool.SendKey();
  EXPECT_EQ(tool.WaitExit(20), 0) << tool.output() << tool.errors();
  const std::string shown = tool.output().substr(before_key);
  // one line every twelve blocks: the interrupts kept coming, each unmasked again
  EXPECT_GE(e2e::CountOf(shown, "\nCard0 MaxV1-8 ＝"), 3u) << shown;
  const std::vector<float> v = testsupport::EightValuesAfter(shown, "\nCard0 MaxV1-8 ＝");
  ASSERT_EQ(v.size(), 8u) << shown;
  EXPECT_NEAR(v[0], 48.0, 4.0) << shown;
  EXPECT_NEAR(v[1], 8.0, 4.0) << shown;
}

TEST_F(EmulatedPciTest, OlderCardsToneIsRecordedFromItsChannel) {
  // An older-family card: armed through the control port, its samples read
  // from the memory window piece by piece, its interrupt command run.
  const std::string scenario = dir_.Write(
      "s.toml", std::string("speed = 1.0\n[[card]]\nbus = \"pci\"\nfamily = \"older\"\n"
                            "id_byte = 0x85\nlines = 4\n") + testsupport::kTwoToneLines);
  std::string log;
  const std::string file = testsupport::RecordChannelZero(Env(scenario), dir_.path(), &log);
  ASSERT_EQ(log, "");
  testsupport::ExpectToneOfLineZero(file);
}

}  // namespace
