// cidcapture end to end: the real binary on a pseudo-terminal against the
// simulated cards; the record file it writes is checked and decoded by an
// independent GSM 06.10 decoder (untoast).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/e2e/tool_process.h"

namespace {

using e2e::CountOf;
using e2e::SimEnv;
using e2e::TempDir;
using e2e::ToolProcess;

const std::string kInstructionsEn =
    "\nRecord Cid signal: press any  key for start,then,use mobile phone call the No1 recorder "
    "phone, until ring 2 times,then onhook.repeat 3 times,then press any key for exit! send the "
    "file 1.gsm in c:DISK to factory";
const std::string& kInstructionsZh = e2e::kCidcaptureInstructionsZh;

// Line 1 (index 0) of a newer 16-line card; the scenarios add its events.
const std::string kFirstLine = std::string(e2e::kNewerPciCard16) + "[[card.line]]\nindex = 0\n";

const std::string kRingingLine = kFirstLine + R"([[card.line.event]]
at_ms = 0
kind = "ring"
on_ms = 400
off_ms = 600
count = 10
[[card.line.event]]
at_ms = 500
kind = "tone"
frequency = 1000
level_dbm0 = -10
)";

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Records for `seconds` between the two keys; returns the tool's output.
std::string Record(const TempDir& dir, const std::map<std::string, std::string>& env, double seconds,
                   int* exit_code) {
  return e2e::RecordWithCidcapture(dir.path(), env, seconds, exit_code);
}

TEST(CidcaptureTest, RecordsFiftyFramesPerSecondThatDecode) {
  TempDir dir;
  int code = -2;
  const std::string out =
      Record(dir, SimEnv(dir.Write("s.toml", kRingingLine), dir.path()), 2.0, &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("\nBeginCard OK!!!\nUSED_card=1,Used Channel = 16 \n" + std::string(55, '\n') +
                     kInstructionsEn + kInstructionsZh + "\n."),
            std::string::npos)
      << out;
  const size_t dots = CountOf(out, ".") - CountOf(kInstructionsEn + kInstructionsZh, ".");
  EXPECT_GE(dots, 6u) << "one dot every 200 ms over about 2 s\n" << out;
  EXPECT_LE(dots, 20u) << out;

  const std::string file = ReadAll(dir.path() + "/1.gsm");
  ASSERT_EQ(file.size() % 34, 0u) << file.size();
  const size_t records = file.size() / 34;
  EXPECT_GE(records, 80u) << "about 2 s at 50 records per second";
  EXPECT_LE(records, 140u);

  // Each record: a packed GSM 06.10 frame (magic 0xD in the high nibble) and the line state.
  std::string frames;
  for (size_t r = 0; r < records; ++r) {
    ASSERT_EQ(static_cast<uint8_t>(file[r * 34]) >> 4, 0xD) << "record " << r;
    frames.append(file, r * 34, 33);
  }
  const std::string gsm = dir.Write("frames.gsm", frames);
  const std::string raw = dir.path() + "/frames.raw";
  ASSERT_EQ(std::system(("untoast -l -c " + gsm + " > " + raw + " 2>/dev/null").c_str()), 0);
  const std::string pcm = ReadAll(raw);
  ASSERT_EQ(pcm.size(), records * 160 * 2);
  // The 1 kHz tone on the line comes back out of the decoder as sound, not silence.
  double energy = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | (static_cast<uint8_t>(pcm[i + 1]) << 8));
    energy += static_cast<double>(s) * s;
  }
  EXPECT_GT(energy / static_cast<double>(records * 160), 1e5) << "decoded audio is silent";
}

TEST(CidcaptureTest, RecordInfoFindsTheCallerIdBurstsInTheFile) {
  TempDir dir;
  const std::string scenario = dir.Write("s.toml", kFirstLine + R"([[card.line.event]]
at_ms = 1500
kind = "cid_fsk"
standard = "bell202"
number = "13812345678"
[[card.line.event]]
at_ms = 3000
kind = "cid_fsk"
standard = "v23"
format = "multiple"
number = "02587654321"
name = "ZHANG SAN"
)");
  int code = -2;
  const std::string out = Record(dir, SimEnv(scenario, dir.path()), 3.5, &code);
  ASSERT_EQ(code, 0) << out;
  const std::string report_path = dir.path() + "/report.txt";
  ASSERT_EQ(std::system((e2e::BinDir() + "/recordinfo " + dir.path() + "/1.gsm > " + report_path).c_str()), 0);
  const std::string report = ReadAll(report_path);
  const size_t bell = report.find("(Bell 202 tones)");
  const size_t v23 = report.find("(V.23 tones)");
  EXPECT_NE(bell, std::string::npos) << report;
  EXPECT_NE(v23, std::string::npos) << report;
  ASSERT_LT(bell, v23) << report;
  // The bursts lie 1.5 s of line time apart, as in the scenario.
  auto start_of = [&](size_t label) {
    const size_t at = report.rfind("signal at", label);
    return at == std::string::npos ? -1.0 : std::atof(report.c_str() + at + 9);
  };
  EXPECT_NEAR(start_of(v23) - start_of(bell), 1.5, 0.15) << report;
  const size_t records = ReadAll(dir.path() + "/1.gsm").size() / 34;
  EXPECT_NE(report.find(std::to_string(records) + " records of 34 bytes"), std::string::npos) << report;
}

TEST(CidcaptureTest, ReplacesAnExistingFile) {
  TempDir dir;
  dir.Write("1.gsm", std::string(100000, 'X'));
  int code = -2;
  const std::string out =
      Record(dir, SimEnv(dir.Write("s.toml", kRingingLine), dir.path()), 0.6, &code);
  EXPECT_EQ(code, 0) << out;
  const std::string file = ReadAll(dir.path() + "/1.gsm");
  EXPECT_LT(file.size(), 100000u);
  EXPECT_GT(file.size(), 0u);
  EXPECT_EQ(file.size() % 34, 0u);
  for (size_t r = 0; r < file.size() / 34; ++r) {
    ASSERT_EQ(static_cast<uint8_t>(file[r * 34]) >> 4, 0xD) << "record " << r << " is not a new frame";
  }
}

TEST(CidcaptureTest, UnwritableDriveGivesOpenRecordFileFalseAndTheReason) {
  TempDir dir;
  int code = -2;
  ToolProcess tool;
  ASSERT_TRUE(tool.Start("cidcapture",
                         SimEnv(dir.Write("s.toml", kRingingLine), dir.path() + "/no/such/drive"),
                         dir.path()));
  ASSERT_TRUE(tool.WaitFor(kInstructionsZh, 30)) << tool.output();
  tool.SendKey();
  code = tool.WaitExit(20);
  EXPECT_EQ(code, 1) << "a recording that could not start is a failure";
  const std::string tail = tool.output().substr(tool.output().find(kInstructionsZh) + kInstructionsZh.size());
  EXPECT_EQ(tail, "open record file false");
  EXPECT_NE(tool.errors().find("\ncidcapture: cannot create the record file " + dir.path() +
                               "/no/such/drive/1.gsm: No such file or directory\n"),
            std::string::npos)
      << tool.errors();
}

TEST(CidcaptureTest, NoCardLeavesTheRecordFileAloneAndFails) {
  TempDir dir;
  const std::string earlier(3400, 'R');  // a recording of an earlier run
  dir.Write("1.gsm", earlier);
  ToolProcess tool;
  ASSERT_TRUE(tool.Start("cidcapture", SimEnv("", dir.path()), dir.path(), ToolProcess::Input::kNone));
  EXPECT_EQ(tool.WaitExit(30), 1);
  EXPECT_EQ(tool.output(),
            "\n加载CH372的DLL OK!!!\nNot  found usb device\nCan't find USB device"
            "\n\nLoad CH365DLL OK!\nNot  found PCI card\nCan't find PCI CARD"
            "\nBeginCard OK!!!\nUSED_card=0,Used Channel = 0 \n" +
                std::string(55, '\n') + kInstructionsEn + kInstructionsZh + "\n.");
  EXPECT_NE(tool.errors().find("cidcapture: no card found on either bus"), std::string::npos)
      << tool.errors();
  EXPECT_NE(tool.errors().find("cidcapture: nothing was recorded and " + dir.path() +
                               "/1.gsm was not touched"),
            std::string::npos)
      << tool.errors();
  EXPECT_EQ(ReadAll(dir.path() + "/1.gsm"), earlier);
}

TEST(CidcaptureTest, RunsToTheEndWithNoInputOnACard) {
  TempDir dir;
  ToolProcess tool;
  ASSERT_TRUE(tool.Start("cidcapture", SimEnv(dir.Write("s.toml", kRingingLine), dir.path()),
                         dir.path(), ToolProcess::Input::kNone));
  EXPECT_EQ(tool.WaitExit(30), 0) << tool.output();
  EXPECT_NE(tool.output().find(kInstructionsZh + "\n."), std::string::npos) << tool.output();
}

}  // namespace
