// USB simulator: start command, identification and reading records, audio
// blocks in the upload buffer, faults, and the routine guarantees.
#include <spandsp.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_bridge.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;
using simtest::BlockScale;
using simtest::PeakOf;

// Line i: DC (3i + 2) V, odd lines reversed; 2000 Hz tone at -3 - i dBm0.
double LineVolts(int i) { return (i % 2 ? -1.0 : 1.0) * (3 * i + 2); }
double Expected(int line, int n) {
  const int r = n % 4;
  return r == 1 ? PeakOf(-3.0 - line) : r == 3 ? -PeakOf(-3.0 - line) : 0.0;
}

std::string UsbScenario(int lines, const std::string& extra = "", bool tones = true) {
  std::string s = "[[card]]\nbus = \"usb\"\nlines = " + std::to_string(lines) + "\n" + extra;
  for (int i = 0; i < lines; ++i) {
    s += "[[card.line]]\nindex = " + std::to_string(i) + "\nvolts = " + std::to_string(3 * i + 2) +
         "\npolarity = \"" + (i % 2 ? "reversed" : "normal") + "\"\n";
    if (tones)
      s += "events = [{at_ms = 0, kind = \"tone\", frequency = 2000, level_dbm0 = " +
           std::to_string(-3 - i) + "}]\n";
  }
  return s;
}

struct Record {
  uint8_t b[8];
  std::chrono::steady_clock::time_point at;
};
std::mutex g_mu;
std::vector<Record> g_records;

void Collect(const uint8_t* data) {
  Record r;
  std::memcpy(r.b, data, 8);
  r.at = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(g_mu);
  g_records.push_back(r);
}

std::vector<Record> Records() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_records;
}

size_t RecordCount() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_records.size();
}

void StartCollecting(simtest::Usb& usb, uint32_t dev) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_records.clear();
  }
  usb.SetRoutine(dev, Collect);
}

// Reading of converter position p, by the card's wiring.
int PositionReading(int lines, int p) {
  const int line = lines == 16 ? simtest::kWiringUsb16[p] : p;
  return line < lines ? BlockScale(LineVolts(line)) : 128;
}

class UsbRecords : public ::testing::TestWithParam<int> {};

TEST_P(UsbRecords, IdentificationThenReadingsInTheCardsLayout) {
  const int lines = GetParam();
  simtest::Usb usb;
  usb.Start(UsbScenario(lines, "", false));
  ASSERT_NE(usb.Open(0), -1);
  ASSERT_EQ(usb.Open(1), -1);
  StartCollecting(usb, 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(RecordCount(), 0u) << "records before the start command";
  ASSERT_TRUE(usb.SendStart(0));
  ASSERT_TRUE(testsupport::WaitFor([] { return RecordCount() >= 9; }, 3000, 1));
  usb.SetRoutine(0, nullptr);
  const std::vector<Record> rec = Records();
  const uint8_t id[8] = {'C', 0, '9', 0, static_cast<uint8_t>('0' + lines / 10),
                         static_cast<uint8_t>('0' + lines % 10), 0, 0};
  EXPECT_EQ(std::memcmp(rec[0].b, id, 8), 0) << "identification record";
  for (size_t i = 1; i + 1 < rec.size(); ++i) {
    const uint8_t* b = rec[i].b;
    switch (lines) {
      case 1:
      case 2:
        EXPECT_NE(b[0], 0) << "record " << i;
        EXPECT_EQ(b[1], PositionReading(lines, 0)) << "record " << i;
        if (lines == 2) {
          EXPECT_EQ(b[2], PositionReading(lines, 1)) << "record " << i;
        }
        break;
      case 4:
        for (int k = 0; k < 4; ++k) EXPECT_EQ(b[k], PositionReading(4, 3 - k)) << "record " << i << " byte " << k;
        break;
      case 8:
        for (int k = 0; k < 8; ++k) EXPECT_EQ(b[k], PositionReading(8, k)) << "record " << i << " byte " << k;
        break;
      case 16: {
        const bool second = (i - 1) % 2 == 1;  // pairs: positions 0-7, then 8-15
        EXPECT_EQ(b[0] & 1, second ? 1 : 0) << "half marker of record " << i;
        for (int k = 1; k < 8; ++k)
          EXPECT_EQ(b[k], PositionReading(16, k + (second ? 8 : 0))) << "record " << i << " byte " << k;
        EXPECT_EQ(b[0] | 1, PositionReading(16, second ? 8 : 0) | 1) << "record " << i;
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, UsbRecords, ::testing::Values(1, 2, 4, 8, 16),
                         [](const auto& p) { return "lines" + std::to_string(p.param); });

struct BlockCase {
  int lines;
  size_t bytes;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.lines << " lines, " << c.bytes << " bytes"; }

class UsbBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(UsbBlocks, AudioBlocksLandInTheUploadBufferInTheCardsLayout) {
  const BlockCase c = GetParam();
  simtest::Usb usb;
  usb.Start(UsbScenario(c.lines));
  ASSERT_NE(usb.Open(0), -1);
  usb.SetBufUpload(0, 1);
  ASSERT_TRUE(usb.SendStart(0));
  const int32_t units = static_cast<int32_t>(c.bytes / 64);
  ASSERT_TRUE(testsupport::WaitFor([&] { return usb.Query(0) >= units; }, 3000, 1));
  std::vector<uint8_t> b(8192, 0xEE);
  uint32_t len = static_cast<uint32_t>(c.bytes);
  ASSERT_NE(usb.Read(0, b.data(), &len), 0);
  ASSERT_EQ(len, c.bytes);
  auto le = [&](size_t o) { return static_cast<int16_t>(b[o] | (b[o + 1] << 8)); };
  auto be = [&](size_t o) { return static_cast<int16_t>((b[o] << 8) | b[o + 1]); };
  static constexpr int kOrder4[4] = {3, 1, 2, 0};
  static constexpr int kOrder8[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  static constexpr int kOrder16[16] = {13, 12, 15, 14, 5, 4, 7, 6, 10, 11, 8, 9, 1, 0, 3, 2};
  for (int n = 0; n < 160; ++n) {
    switch (c.lines) {
      case 1:
        ASSERT_NEAR(be(4 * n), Expected(0, n), 1.0) << "sample " << n;
        break;
      case 2:
        ASSERT_NEAR(be(4 * n), Expected(0, n), 1.0) << "sample " << n;
        ASSERT_NEAR(be(4 * n + 2), Expected(1, n), 1.0) << "sample " << n;
        break;
      case 4:
        for (int w = 0; w < 4; ++w) ASSERT_NEAR(le(8 * n + 2 * w), Expected(kOrder4[w], n), 1.0) << n << "/" << w;
        break;
      case 8:
        for (int w = 0; w < 8; ++w) ASSERT_NEAR(le(16 * n + 2 * w), Expected(kOrder8[w], n), 1.0) << n << "/" << w;
        break;
      case 16:
        for (int j = 0; j < 16; ++j) {
          const double want = Expected(kOrder16[j], n);
          ASSERT_NEAR(alaw_to_linear(b[16 * n + j]), want, 0.04 * std::fabs(want) + 16) << n << "/" << j;
        }
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, UsbBlocks,
                         ::testing::Values(BlockCase{1, 640}, BlockCase{2, 640}, BlockCase{4, 1280},
                                           BlockCase{8, 2560}, BlockCase{16, 2560}),
                         [](const auto& p) { return "lines" + std::to_string(p.param.lines); });

TEST(UsbTiming, FiftyBlocksAndTwoHundredReadingsPerSecondScaledBySpeed) {
  for (double speed : {1.0, 3.0}) {
    simtest::Usb usb;
    usb.Start("speed = " + std::to_string(speed) + "\n" + UsbScenario(4, "upload_blocks = 1000\n", false));
    ASSERT_NE(usb.Open(0), -1);
    usb.SetBufUpload(0, 1);
    StartCollecting(usb, 0);
    ASSERT_TRUE(usb.SendStart(0));
    std::this_thread::sleep_for(100ms);
    const size_t r0 = RecordCount();
    uint32_t len = 8192;
    std::vector<uint8_t> sink(8192);
    while (usb.Query(0) > 0) usb.Read(0, sink.data(), &(len = 8192));
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double blocks = usb.Query(0) * 64.0 / 1280.0;
    const double readings = static_cast<double>(RecordCount() - r0);
    usb.SetRoutine(0, nullptr);
    EXPECT_NEAR(blocks, 50 * speed * wall, 0.15 * 50 * speed * wall + 2) << "speed " << speed;
    EXPECT_NEAR(readings, 200 * speed * wall, 0.15 * 200 * speed * wall + 8) << "speed " << speed;
  }
}

TEST(UsbUpload, BufferIsBoundedAndReadsTakeBytesInOrder) {
  simtest::Usb usb;
  usb.Start(UsbScenario(4, "upload_blocks = 3\n"));
  ASSERT_NE(usb.Open(0), -1);
  EXPECT_EQ(usb.Query(0), 0);
  usb.SetBufUpload(0, 1);
  ASSERT_TRUE(usb.SendStart(0));
  std::this_thread::sleep_for(200ms);  // ten blocks made, three kept
  EXPECT_EQ(usb.Query(0), 60);
  std::vector<uint8_t> a(1280), b(1280);
  uint32_t len = 100;
  ASSERT_NE(usb.Read(0, a.data(), &len), 0);
  EXPECT_EQ(len, 100u);
  len = 1180;
  ASSERT_NE(usb.Read(0, a.data() + 100, &len), 0);
  EXPECT_EQ(len, 1180u);
  for (int n = 0; n < 160; ++n)  // the pieces make one whole block
    ASSERT_NEAR(static_cast<int16_t>(a[8 * n + 6] | (a[8 * n + 7] << 8)), Expected(0, n), 1.0) << n;
  usb.Close(0);
  EXPECT_EQ(usb.Query(0), -1) << "a closed device answered";
  len = 64;
  EXPECT_EQ(usb.Read(0, b.data(), &len), 0);
}

TEST(UsbFaults, FailedAndShortReads) {
  simtest::Usb usb;
  usb.Start(UsbScenario(8, "[[card.fault]]\nkind='read_fail'\nat_ms=0\ncount=2\n"
                           "[[card.fault]]\nkind='short_read'\nat_ms=0\nbytes=640\n",
                        false));
  ASSERT_NE(usb.Open(0), -1);
  usb.SetBufUpload(0, 1);
  ASSERT_TRUE(usb.SendStart(0));
  ASSERT_TRUE(testsupport::WaitFor([&] { return usb.Query(0) >= 80; }, 3000, 1));
  std::vector<uint8_t> b(8192);
  const uint32_t expect_len[] = {0, 0, 640, 2560};
  const int expect_ok[] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    uint32_t len = 2560;
    EXPECT_EQ(usb.Read(0, b.data(), &len) != 0, expect_ok[i] != 0) << "read " << i;
    EXPECT_EQ(len, expect_len[i]) << "read " << i;
  }
}

TEST(UsbIdentification, LateMissingAndOddRecords) {
  simtest::Usb usb;
  usb.Start(
      "[[card]]\nbus='usb'\nlines=8\nid_delay_ms=300\n"
      "[[card]]\nbus='usb'\nlines=4\nid_missing=true\n"
      "[[card]]\nbus='usb'\nlines=16\nid_lines=12\nid_family='7'\n");
  for (uint32_t i = 0; i < 3; ++i) ASSERT_NE(usb.Open(i), -1);
  // late: nothing for 300 ms after the start, then the record
  StartCollecting(usb, 0);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(usb.SendStart(0));
  ASSERT_TRUE(testsupport::WaitFor([] { return RecordCount() >= 1; }, 3000, 1));
  usb.SetRoutine(0, nullptr);
  std::vector<Record> rec = Records();
  EXPECT_GE(rec[0].at - t0, 290ms);
  EXPECT_EQ(rec[0].b[0], 'C');
  // missing: readings only
  StartCollecting(usb, 1);
  ASSERT_TRUE(usb.SendStart(1));
  ASSERT_TRUE(testsupport::WaitFor([] { return RecordCount() >= 10; }, 3000, 1));
  usb.SetRoutine(1, nullptr);
  rec = Records();
  for (const Record& r : rec)
    EXPECT_EQ(r.b[0], BlockScale(48)) << "reading record expected (line 3 idle on-hook)";
  // an odd count with another family byte
  StartCollecting(usb, 2);
  ASSERT_TRUE(usb.SendStart(2));
  ASSERT_TRUE(testsupport::WaitFor([] { return RecordCount() >= 1; }, 3000, 1));
  usb.SetRoutine(2, nullptr);
  rec = Records();
  const uint8_t id[8] = {'C', 0, '7', 0, '1', '2', 0, 0};
  EXPECT_EQ(std::memcmp(rec[0].b, id, 8), 0);
}

std::atomic<bool> g_in_slow{false};
std::atomic<int> g_slow_calls{0};
void Slow(const uint8_t*) {
  g_in_slow = true;
  std::this_thread::sleep_for(20ms);
  ++g_slow_calls;
  g_in_slow = false;
}

TEST(UsbRoutineGuarantee, RemovalAndCloseWaitForARunningCall) {
  simtest::Usb usb;
  usb.Start("[[card]]\nbus='usb'\nlines=8\n");
  ASSERT_NE(usb.Open(0), -1);
  usb.SetRoutine(0, Slow);
  ASSERT_TRUE(usb.SendStart(0));
  ASSERT_TRUE(testsupport::WaitFor([] { return g_in_slow.load(); }, 2000, 1));
  usb.SetRoutine(0, nullptr);
  EXPECT_FALSE(g_in_slow) << "SetIntRoutine(NULL) returned during a call";
  int n = g_slow_calls;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(g_slow_calls, n);
  usb.SetRoutine(0, Slow);
  ASSERT_TRUE(testsupport::WaitFor([] { return g_in_slow.load(); }, 2000, 1));
  usb.Close(0);
  EXPECT_FALSE(g_in_slow) << "CloseDevice returned during a call";
  n = g_slow_calls;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(g_slow_calls, n);
}

}  // namespace
