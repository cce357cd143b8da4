// Monitor dump: the printed form of a packet, and a channel's tap connected to
// the dump thread on a running simulated card.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cardcore/cardcore.h"
#include "platform/console.h"
#include "tests/support/console_capture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_env.h"
#include "tests/support/text_file.h"
#include "tests/support/wait_for.h"
// The dump thread lives in the tools' common code, which the tests do not link.
#include "tools/common/monitor_dump.cpp"

namespace {

constexpr char kHeader[] = "\n The 4*34 Monitor Data:\n";

size_t Headers(const std::string& out) {
  size_t n = 0;
  for (size_t p = out.find(kHeader); p != std::string::npos; p = out.find(kHeader, p + 1)) ++n;
  return n;
}

TEST(MonitorDumpTest, PrintsEachByteInFourColumnsOfHex) {
  uint8_t packet[tools::kMonitorPacketSize];
  for (size_t i = 0; i < sizeof(packet); ++i) packet[i] = static_cast<uint8_t>(i);
  char text[1024];
  const size_t n = tools::FormatMonitorDump(packet, text, sizeof(text));
  std::string expected = kHeader;
  for (size_t i = 0; i < sizeof(packet); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof(hex), "%zx", i);
    expected += std::string(4 - std::string(hex).size(), ' ') + hex;
  }
  EXPECT_EQ(std::string(text, n), expected);
  EXPECT_EQ(n, sizeof(kHeader) - 1 + 136 * 4);
  EXPECT_EQ(std::string(text + n - 8, 8), "  86  87");
}

TEST(MonitorDumpTest, ConnectedTapPrintsFourRecordFramesPerPacket) {
  const std::string dir = testsupport::MakeScratchDir("cardcore_dump_");
  ASSERT_FALSE(dir.empty());
  const std::string scenario = dir + "/s.toml";
  ASSERT_TRUE(testsupport::WriteTextFile(
      scenario, "speed = 1.0\n[[card]]\nbus = \"pci\"\nfamily = \"newer\"\nlines = 4\n"));
  testsupport::UseSimulator(scenario);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  testsupport::ConsoleCapture console(plat::Charset::kUtf8);

  tools::StartMonitorDump();
  ASSERT_EQ(BeginCard(0, 0), 1);
  ASSERT_EQ(GetTotalChannels(), 4u);
  EXPECT_EQ(console.Text().find(kHeader), std::string::npos) << "a dump before any tap was connected";
  EXPECT_EQ(tools::ConnectMonitorDump(4), 0) << "channel 4 is not in use";
  ASSERT_EQ(tools::ConnectMonitorDump(0), 1);

  // Four frames of 20 ms per packet: a few packets within a second.
  testsupport::WaitFor([&] { return Headers(console.Text()) >= 3; }, 5000, 20);
  DisconnectMonitorTap(0);
  EndCard();
  EXPECT_TRUE(testsupport::RemoveScratchDir(dir)) << dir;

  const std::string out = console.Text();
  const size_t first = out.find(kHeader);
  ASSERT_NE(first, std::string::npos) << out;
  const size_t second = out.find(kHeader, first + 1);
  ASSERT_NE(second, std::string::npos) << out;
  // The first full dump: 136 fields of four characters.
  const std::string fields = out.substr(first + sizeof(kHeader) - 1, 136 * 4);
  std::vector<unsigned> bytes;
  for (size_t i = 0; i < 136; ++i) bytes.push_back(static_cast<unsigned>(std::stoul(fields.substr(i * 4, 4), nullptr, 16)));
  for (size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(bytes[r * 34] >> 4, 0xDu) << "record " << r << " does not start a GSM 06.10 frame\n" << fields;
    EXPECT_EQ(bytes[r * 34 + 33], 0xFFu) << "record " << r << ": the idle line is on-hook\n" << fields;
  }
}

}  // namespace
