// recordconvert end to end: what it writes is what libgsm decodes, an
// independent decoder (untoast) agrees on the frame stream, sox and
// libsndfile read every format, and a time range cuts at the right record.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/signals/signals.h"
#include "tests/records/record_files.h"
#include "tools/records/convert.h"

namespace {

using recordtest::DecodeRecords;
using recordtest::MakeRecords;
using recordtest::ReadAll;
using recordtest::Shell;
using recordtest::Tool;

// 2 s of a recording: a tone, a DTMF digit and speech-like sound, so that the
// decoded samples are far from silence and differ from record to record.
std::vector<int16_t> Audio() {
  namespace sig = plat::signals;
  std::vector<int16_t> x = sig::Tone(440, -12, 4000);
  const std::vector<int16_t> d = sig::DtmfSequence("5", {});
  x.insert(x.end(), d.begin(), d.end());
  const std::vector<int16_t> s = sig::SpeechLike(-18, 16000 - x.size(), 3);
  x.insert(x.end(), s.begin(), s.end());
  return x;
}

// State byte of record r: on-hook, off-hook from record 30 to 69, on-hook after.
uint8_t HookAt(size_t r) { return r >= 30 && r < 70 ? 0x00 : 0xFF; }

std::vector<int16_t> ReadSound(const std::string& path, SF_INFO* info) {
  *info = SF_INFO{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
  if (f == nullptr) {
    ADD_FAILURE() << "libsndfile cannot read " << path << ": " << sf_strerror(nullptr);
    return {};
  }
  std::vector<int16_t> pcm(static_cast<size_t>(info->frames) * static_cast<size_t>(info->channels));
  EXPECT_EQ(sf_read_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size())), static_cast<sf_count_t>(pcm.size()));
  sf_close(f);
  return pcm;
}

std::vector<int16_t> LittleEndianSamples(const std::string& bytes) {
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return pcm;
}

class RecordConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = MakeRecords(Audio(), HookAt);
    in_ = dir_.Write("call.gsm", file_);
  }
  e2e::TempDir dir_;
  std::string file_, in_;
};

TEST_F(RecordConvertTest, WavHoldsLibgsmDecodeAndUntoastAgreesOnTheFrameStream) {
  const recordtest::Run wav = Shell(Tool("recordconvert") + " " + in_ + " " + dir_.path() + "/call.wav", dir_.path());
  ASSERT_EQ(wav.status, 0) << wav.err;
  EXPECT_EQ(wav.err, "");
  SF_INFO info;
  const std::vector<int16_t> got = ReadSound(dir_.path() + "/call.wav", &info);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::vector<int16_t> want = DecodeRecords(file_);
  ASSERT_EQ(want.size(), 100u * 160u);
  EXPECT_EQ(got, want);

  // The plain frame stream is every record's 33 frame bytes, and untoast
  // decodes it to the very samples of the WAV.
  const std::string frames = dir_.path() + "/call_frames.gsm";
  const recordtest::Run gsm = Shell(Tool("recordconvert") + " " + in_ + " " + frames, dir_.path());
  ASSERT_EQ(gsm.status, 0) << gsm.err;
  const std::string stream = ReadAll(frames);
  ASSERT_EQ(stream.size(), 100u * 33u);
  for (size_t r = 0; r < 100; ++r) ASSERT_EQ(stream.substr(r * 33, 33), file_.substr(r * 34, 33)) << "frame " << r;
  const recordtest::Run untoast = Shell("untoast -l -c " + frames, dir_.path());
  ASSERT_EQ(untoast.status, 0) << untoast.err;
  EXPECT_EQ(LittleEndianSamples(untoast.out), want);
}

TEST_F(RecordConvertTest, SoxAndLibsndfileReadEveryFormat) {
  struct Case {
    const char* name;
    const char* option;
    int sf_format;   // what libsndfile opens it as (0: it finds out itself)
    const char* sox_type;
  };
  const Case cases[] = {
      {"pcm.wav", "", 0, "wav"},
      {"gsm.wav", "--format wav-gsm", 0, "wav"},
      {"frames.gsm", "", SF_FORMAT_RAW | SF_FORMAT_GSM610, "gsm"},
      {"frames.bin", "--format gsm", SF_FORMAT_RAW | SF_FORMAT_GSM610, "gsm"},
  };
  const std::vector<int16_t> decoded = DecodeRecords(file_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_.path() + "/" + c.name;
    const recordtest::Run run = Shell(Tool("recordconvert") + " " + c.option + " " + in_ + " " + out, dir_.path());
    ASSERT_EQ(run.status, 0) << run.err;
    SF_INFO info{};
    if (c.sf_format) {
      info.format = c.sf_format;
      info.samplerate = 8000;
      info.channels = 1;
    }
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<int16_t> pcm(static_cast<size_t>(info.frames));
    EXPECT_EQ(sf_read_short(f, pcm.data(), info.frames), info.frames);
    sf_close(f);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.channels, 1);
    // Two seconds come back (the WAV GSM payload is padded to whole 320-sample blocks).
    EXPECT_GE(pcm.size(), 16000u);
    EXPECT_LE(pcm.size(), 16320u);
    // The sound is there: the formats that carry the original frames give
    // libgsm's samples; the re-encoded WAV GSM payload keeps the tone's level.
    double want_energy = 0, got_energy = 0;
    for (size_t i = 0; i < 16000; ++i) {
      want_energy += double(decoded[i]) * decoded[i];
      got_energy += double(pcm[i]) * pcm[i];
    }
    EXPECT_NEAR(got_energy / want_energy, 1.0, 0.25);
    const recordtest::Run sox =
        Shell("sox -t " + std::string(c.sox_type) + " " + out + " -t raw -r 8000 -e signed -b 16 -c 1 " + out + ".raw",
              dir_.path());
    ASSERT_EQ(sox.status, 0) << sox.err;
    const size_t sox_samples = ReadAll(out + ".raw").size() / 2;
    EXPECT_GE(sox_samples, 16000u);
    EXPECT_LE(sox_samples, 16320u);
  }
}

TEST_F(RecordConvertTest, TimeRangeCutsAtTheRecordThatHoldsEachEnd) {
  const std::vector<int16_t> whole = DecodeRecords(file_);
  struct Case {
    const char* range;
    size_t first, count;
  };
  const Case cases[] = {
      {"--from 0.6", 30, 70},           // record 30 starts at 600 ms
      {"--from 0.61 --to 1.4", 30, 40}, // 610 ms lies in record 30; 1400 ms is where record 70 starts
      {"--to 1.401", 0, 71},            // 1401 ms lies in record 70
      {"--from 1.98", 99, 1},           // the last record
      {"--from 0 --to 0.02", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const std::string out = dir_.path() + "/cut.wav", csv = dir_.path() + "/cut.csv";
    const recordtest::Run run =
        Shell(Tool("recordconvert") + " " + c.range + " --states " + csv + " " + in_ + " " + out, dir_.path());
    ASSERT_EQ(run.status, 0) << run.err;
    SF_INFO info;
    const std::vector<int16_t> got = ReadSound(out, &info);
    // The samples are the whole file's decode at those records.
    ASSERT_EQ(got.size(), c.count * 160);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + static_cast<long>(c.first * 160)));
    // The states file has one row per converted record, with its number, time and state.
    const std::string states = ReadAll(csv);
    std::string want = "record,start_s,state,hook\n";
    for (size_t r = c.first; r < c.first + c.count; ++r) {
      char row[64];
      std::snprintf(row, sizeof(row), "%zu,%zu.%03zu,0x%02X,%s\n", r, r * 20 / 1000, r * 20 % 1000, HookAt(r),
                    HookAt(r) == 0xFF ? "on-hook" : "off-hook");
      want += row;
    }
    EXPECT_EQ(states, want);
  }
}

TEST_F(RecordConvertTest, LibraryCallConvertsAWholeFileToWav) {
  std::string error;
  const std::string out = dir_.path() + "/lib.wav";
  ASSERT_TRUE(records::ConvertRecordFileToWav(in_, out, &error)) << error;
  SF_INFO info;
  EXPECT_EQ(ReadSound(out, &info), DecodeRecords(file_));
  // No temporary file is left beside it.
  EXPECT_EQ(ReadAll(out + ".part"), "");
  // A file that is not a record file is refused before the output exists.
  const std::string text = dir_.Write("notes.txt", std::string(40, 'x') + " call me back\n");
  EXPECT_FALSE(records::ConvertRecordFileToWav(text, dir_.path() + "/text.wav", &error));
  EXPECT_NE(error.find("notes.txt is not a record file"), std::string::npos) << error;
  EXPECT_NE(access((dir_.path() + "/text.wav").c_str(), F_OK), 0);
}

TEST_F(RecordConvertTest, PartialLastRecordAndUndecodableFramesAreReportedAndTheRestKept) {
  // A recording cut by a full disk: 100 records and 20 bytes of the next one;
  // records 10 and 11 lost their frame mark.
  std::string cut = file_ + file_.substr(0, 20);
  cut[10 * 34] = 0x00;
  cut[11 * 34] = 0x11;
  const std::string in = dir_.Write("cut.gsm", cut);
  const std::string frames = dir_.path() + "/cut_frames.gsm";
  const recordtest::Run run = Shell(Tool("recordconvert") + " " + in + " " + frames, dir_.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("cut.gsm: the last record is partial (20 of 34 bytes), ignored"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("cut.gsm: 2 records hold no GSM 06.10 frame, written as silence"), std::string::npos)
      << run.err;
  const std::string stream = ReadAll(frames);
  ASSERT_EQ(stream.size(), 100u * 33u);
  // The two are replaced by frames that decode (to silence), so untoast reads the whole stream.
  EXPECT_EQ(static_cast<uint8_t>(stream[10 * 33]) >> 4, 0xD);
  for (size_t r : {0, 9, 12, 99}) EXPECT_EQ(stream.substr(r * 33, 33), file_.substr(r * 34, 33)) << "frame " << r;
  const recordtest::Run untoast = Shell("untoast -l -c " + frames, dir_.path());
  EXPECT_EQ(untoast.status, 0) << untoast.err;
  EXPECT_EQ(untoast.out.size(), 100u * 160u * 2u);
}

TEST_F(RecordConvertTest, WrongArgumentsGetTheUsageAndStatusTwo) {
  const char* cases[] = {
      "",                                   // no files
      "IN",                                 // one file
      "IN OUT.wav extra",                   // three
      "IN OUT.mp3",                         // no format for the name
      "--format ogg IN OUT.wav",            // unknown format
      "--from -1 IN OUT.wav",               // negative time
      "--from 2 --to 1 IN OUT.wav",         // empty range
      "--to IN OUT.wav",                    // --to without a number
      "--bogus IN OUT.wav",                 // unknown option
  };
  for (const char* args : cases) {
    std::string line = args;
    const size_t at = line.find("IN");
    if (at != std::string::npos) line.replace(at, 2, in_);
    const recordtest::Run run = Shell(Tool("recordconvert") + " " + line, dir_.path());
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_NE(run.err.find("usage: recordconvert"), std::string::npos) << args << ": " << run.err;
    EXPECT_EQ(run.out, "") << args;
  }
  EXPECT_NE(access((dir_.path() + "/OUT.wav").c_str(), F_OK), 0) << "nothing is written on wrong arguments";
  const recordtest::Run help = Shell(Tool("recordconvert") + " --help", dir_.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: recordconvert"), std::string::npos);
  const recordtest::Run version = Shell(Tool("recordconvert") + " --version", dir_.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("recordconvert "), std::string::npos);
}

TEST_F(RecordConvertTest, RefusesToWriteOverItsInput) {
  const recordtest::Run run = Shell(Tool("recordconvert") + " " + in_ + " " + in_, dir_.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("it is the input file"), std::string::npos) << run.err;
  EXPECT_EQ(ReadAll(in_), file_);
  // The states file may not name the input (it would be emptied while read)
  // nor the output (the one would replace the other).
  const std::string out = dir_.path() + "/states_out.wav";
  for (const std::string& states : {in_, out}) {
    const recordtest::Run r = Shell(Tool("recordconvert") + " --states " + states + " " + in_ + " " + out, dir_.path());
    EXPECT_EQ(r.status, 1) << states;
    EXPECT_NE(r.err.find(states == in_ ? "it is the input file" : "it is the output file"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(in_), file_);
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "nothing is written";
  }
}

}  // namespace
