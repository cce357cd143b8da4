// What is not a record file is refused by both tools, with status 1 and the
// reason, before anything is written; the reader streams and never waits on
// or reads without end from what is not a regular file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/signals/signals.h"
#include "tests/records/record_files.h"
#include "tools/records/record_reader.h"

namespace {

using recordtest::MakeRecords;
using recordtest::Shell;
using recordtest::Tool;

std::string RecordsOfTone(size_t samples) { return MakeRecords(plat::signals::Tone(1000, -10, samples)); }

struct Refusal {
  const char* what;
  std::string path;     // the input
  std::string reason;   // part of the message
};

class RefusalTest : public ::testing::Test {
 protected:
  std::vector<Refusal> Cases() {
    std::string wav("RIFF\x24\x7D\x00\x00WAVEfmt ", 16);
    wav.resize(32044, '\x10');
    std::string stream;  // 33-byte frames without state bytes
    const std::string recs = RecordsOfTone(16000);
    for (size_t at = 0; at + 34 <= recs.size(); at += 34) stream += recs.substr(at, 33);
    std::string noise(34 * 100, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    mkdir((dir_.path() + "/folder").c_str(), 0755);
    mkfifo((dir_.path() + "/fifo").c_str(), 0644);
    return {
        {"a WAV file", dir_.Write("talk.wav", wav), "talk.wav is not a record file: it is a WAV file"},
        {"a text file", dir_.Write("notes.txt", std::string(3000, 'a') + "\n"),
         "notes.txt is not a record file: 88 of its first 88 records lack the GSM 06.10 frame mark"},
        {"a plain frame stream", dir_.Write("frames.gsm", stream),
         "frames.gsm is not a record file: it is a plain stream of 33-byte GSM frames"},
        {"random bytes", dir_.Write("noise.bin", noise), "noise.bin is not a record file"},
        {"a folder", dir_.path() + "/folder", "folder is a folder, not a record file"},
        {"an empty file", dir_.Write("empty.gsm", ""), "empty.gsm is empty, not a record file"},
        {"less than a record", dir_.Write("short.gsm", RecordsOfTone(160).substr(0, 20)),
         "short.gsm holds 20 bytes, less than one 34-byte record"},
        {"a FIFO", dir_.path() + "/fifo", "fifo is not a regular file"},
        {"a device", "/dev/zero", "/dev/zero is not a regular file"},
        {"a missing file", dir_.path() + "/nope.gsm", "cannot open " + dir_.path() + "/nope.gsm: No such file or directory"},
    };
  }
  e2e::TempDir dir_;
};

TEST_F(RefusalTest, BothToolsRefuseWhatIsNotARecordFileWithStatusOneAndTheReason) {
  for (const Refusal& c : Cases()) {
    SCOPED_TRACE(c.what);
    const recordtest::Run info = Shell(Tool("recordinfo") + " " + c.path, dir_.path());
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out, "");
    EXPECT_NE(info.err.find("recordinfo: " ), std::string::npos) << info.err;
    EXPECT_NE(info.err.find(c.reason), std::string::npos) << info.err;
    EXPECT_EQ(std::count(info.err.begin(), info.err.end(), '\n'), 1) << "one line: " << info.err;

    const std::string out = dir_.path() + "/out.wav";
    const recordtest::Run conv = Shell(Tool("recordconvert") + " " + c.path + " " + out, dir_.path());
    EXPECT_EQ(conv.status, 1);
    EXPECT_NE(conv.err.find(c.reason), std::string::npos) << conv.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "no output for a refused input";
  }
}

TEST_F(RefusalTest, ARecordFileWithAFewDamagedFramesIsStillOne) {
  // One in 32 of the judged records may lack the mark; one more and the file is refused.
  std::string file = RecordsOfTone(160 * 320);
  for (size_t r = 0; r < 250; r += 36) file[r * 34] = 0x00;   // 7 of 250
  const std::string ok = dir_.Write("damaged.gsm", file);
  const recordtest::Run kept = Shell(Tool("recordinfo") + " " + ok, dir_.path());
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.out.find("7 records hold no valid GSM 06.10 frame"), std::string::npos) << kept.out;
  file[5 * 34] = 0x00;                                          // 8 of 250
  const std::string bad = dir_.Write("too_damaged.gsm", file);
  const recordtest::Run refused = Shell(Tool("recordinfo") + " " + bad, dir_.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("8 of its first 250 records lack the GSM 06.10 frame mark"), std::string::npos)
      << refused.err;
}

TEST_F(RefusalTest, DeviceIsRefusedWithoutReadingItUnderATightMemoryLimit) {
  // Reading /dev/zero whole would run out of memory; with 256 MB of address
  // space the tool still answers at once with the reason.
  // (AddressSanitizer reserves more address space than that for itself.)
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit = "";
#else
  const std::string limit = "ulimit -v 262144; ";
#endif
  const recordtest::Run run = Shell(limit + Tool("recordinfo") + " /dev/zero", dir_.path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("/dev/zero is not a regular file"), std::string::npos) << run.err;
}

TEST_F(RefusalTest, ReaderStreamsAFileLargerThanItsBufferRecordByRecord) {
  // 3000 records (more than twice the reader's buffer) and a partial tail.
  const std::string file = RecordsOfTone(160 * 3000) + std::string(7, '\x55');
  const std::string path = dir_.Write("long.gsm", file);
  records::RecordReader reader;
  ASSERT_TRUE(reader.Open(path)) << reader.error();
  uint8_t record[34];
  size_t n = 0;
  bool same = true;
  while (reader.Next(record)) same &= std::memcmp(record, file.data() + 34 * n++, 34) == 0;
  EXPECT_TRUE(same);
  EXPECT_EQ(n, 3000u);
  EXPECT_EQ(reader.records_read(), 3000u);
  EXPECT_EQ(reader.partial_tail(), 7u);
  EXPECT_EQ(reader.error(), "");
}

TEST_F(RefusalTest, RecordinfoReportsAPartialLastRecordOnStandardErrorAndIgnoresIt) {
  const std::string path = dir_.Write("cut.gsm", RecordsOfTone(160 * 50) + std::string(12, '\xD1'));
  const recordtest::Run run = Shell(Tool("recordinfo") + " " + path, dir_.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("50 records of 34 bytes = 1.00 s"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "recordinfo: " + path + ": the last record is partial (12 of 34 bytes), ignored\n");
}

TEST_F(RefusalTest, RecordinfoAnswersHelpVersionAndWrongArguments) {
  const recordtest::Run help = Shell(Tool("recordinfo") + " --help", dir_.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: recordinfo"), std::string::npos) << help.out;
  const recordtest::Run version = Shell(Tool("recordinfo") + " --version", dir_.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("recordinfo "), std::string::npos);
  for (const char* args : {"", "--bogus x.gsm", "a.gsm b.gsm"}) {
    const recordtest::Run run = Shell(Tool("recordinfo") + " " + args, dir_.path());
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_NE(run.err.find("usage: recordinfo"), std::string::npos) << args;
  }
}

}  // namespace
