// Wave devices on the file: and none backends: buffers are played in order
// and announced once each, a reset hands every queued buffer back before it
// returns, nothing is announced after a close, and unsupported formats or
// devices are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/message_queue.h"
#include "platform/wave.h"
#include "support/scratch_dir.h"

namespace {

using plat::Message;
using plat::MessageQueue;
using plat::WaveFormat;
using plat::WaveHdr;

constexpr uint32_t kBufferBytes = 640;

WaveFormat Stereo8k() {
  return WaveFormat{plat::WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};
}

struct Buffer {
  std::vector<char> data = std::vector<char>(kBufferBytes);
  WaveHdr hdr{};
  Buffer() {
    hdr.lpData = data.data();
    hdr.dwBufferLength = kBufferBytes;
  }
};

class WaveDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeScratchDir("cardcore_wave_");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    unsetenv("CARDCORE_AUDIO");
    unsetenv("CARDCORE_AUDIO_SPEED");
    EXPECT_TRUE(testsupport::RemoveScratchDir(dir_)) << dir_;
  }
  void UseFileDevice(const std::string& wav) { setenv("CARDCORE_AUDIO", ("file:" + wav).c_str(), 1); }

  // Every message waiting now, without waiting for more.
  static std::vector<Message> Drain(MessageQueue& q) {
    std::vector<Message> out;
    Message m{};
    while (q.Peek(&m, true)) out.push_back(m);
    return out;
  }

  std::string dir_;
};

TEST_F(WaveDeviceTest, OutputPlaysBuffersInOrderIntoTheWavFileAndAnnouncesEachOnce) {
  const std::string wav = dir_ + "/out.wav";
  UseFileDevice(wav);
  MessageQueue q;
  const WaveFormat f = Stereo8k();
  plat::HWaveOut out = nullptr;
  ASSERT_EQ(plat::WaveOutOpen(&out, &f, &q), plat::MMSYSERR_NOERROR);

  Buffer b[3];
  std::string expected;
  for (int k = 0; k < 3; ++k) {
    for (uint32_t i = 0; i < kBufferBytes; ++i) b[k].data[i] = static_cast<char>(31 * k + i);
    expected.append(b[k].data.data(), kBufferBytes);
    EXPECT_EQ(plat::WaveOutWrite(out, &b[k].hdr), plat::WAVERR_UNPREPARED) << "buffer " << k;
    ASSERT_EQ(plat::WaveOutPrepareHeader(out, &b[k].hdr), plat::MMSYSERR_NOERROR);
    ASSERT_EQ(plat::WaveOutWrite(out, &b[k].hdr), plat::MMSYSERR_NOERROR);
  }
  for (int k = 0; k < 3; ++k) {
    Message m{};
    ASSERT_TRUE(q.Get(&m, 2000)) << "buffer " << k << " was never announced";
    EXPECT_EQ(m.message, plat::MM_WOM_DONE);
    EXPECT_EQ(m.wParam, reinterpret_cast<uintptr_t>(out));
    EXPECT_EQ(m.lParam, reinterpret_cast<uintptr_t>(&b[k].hdr)) << "announced out of order at " << k;
    EXPECT_EQ(b[k].hdr.dwFlags & (plat::WHDR_DONE | plat::WHDR_INQUEUE), plat::WHDR_DONE) << "buffer " << k;
    EXPECT_EQ(plat::WaveOutUnprepareHeader(out, &b[k].hdr), plat::MMSYSERR_NOERROR);
  }
  EXPECT_EQ(plat::WaveOutClose(out), plat::MMSYSERR_NOERROR);
  EXPECT_TRUE(Drain(q).empty()) << "a buffer was announced twice";

  std::ifstream in(wav, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 44 + expected.size());
  auto le32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(file[at + i]);
    return v;
  };
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(4), 36 + expected.size());
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(24), 8000u);
  EXPECT_EQ(le32(28), 32000u);
  EXPECT_EQ(file.substr(36, 4), "data");
  EXPECT_EQ(le32(40), expected.size());
  EXPECT_TRUE(file.compare(44, std::string::npos, expected) == 0) << "the samples differ from the buffers";
}

TEST_F(WaveDeviceTest, InputResetHandsBackEveryQueuedBufferAndCloseEndsTheMessages) {
  UseFileDevice(dir_ + "/unused.wav");
  // 100 ms per buffer: the reset below comes long before the next one is due.
  setenv("CARDCORE_AUDIO_SPEED", "0.2", 1);
  MessageQueue q;
  const WaveFormat f = Stereo8k();
  plat::HWaveIn in = nullptr;
  ASSERT_EQ(plat::WaveInOpen(&in, &f, &q), plat::MMSYSERR_NOERROR);

  Buffer b[4];
  for (Buffer& x : b) {
    std::memset(x.data.data(), 0x5A, kBufferBytes);
    ASSERT_EQ(plat::WaveInPrepareHeader(in, &x.hdr), plat::MMSYSERR_NOERROR);
    ASSERT_EQ(plat::WaveInAddBuffer(in, &x.hdr), plat::MMSYSERR_NOERROR);
  }
  Message m{};
  EXPECT_FALSE(q.Get(&m, 60)) << "input recorded before it was started";

  ASSERT_EQ(plat::WaveInStart(in), plat::MMSYSERR_NOERROR);
  ASSERT_TRUE(q.Get(&m, 2000)) << "no buffer was recorded";
  EXPECT_EQ(m.message, plat::MM_WIM_DATA);
  EXPECT_EQ(m.lParam, reinterpret_cast<uintptr_t>(&b[0].hdr));
  EXPECT_EQ(b[0].hdr.dwBytesRecorded, kBufferBytes);
  EXPECT_EQ(b[0].data[0], 0) << "the clocked input records silence";

  // Reset returns only once every buffer still queued has been handed back.
  ASSERT_EQ(plat::WaveInReset(in), plat::MMSYSERR_NOERROR);
  std::vector<Message> back = Drain(q);
  ASSERT_EQ(back.size(), 3u) << "buffers handed back by the reset";
  for (size_t k = 0; k < back.size(); ++k) {
    EXPECT_EQ(back[k].message, plat::MM_WIM_DATA);
    EXPECT_EQ(back[k].lParam, reinterpret_cast<uintptr_t>(&b[k + 1].hdr)) << "returned out of order at " << k;
    EXPECT_EQ(b[k + 1].hdr.dwFlags & (plat::WHDR_DONE | plat::WHDR_INQUEUE), plat::WHDR_DONE) << "buffer " << k + 1;
  }

  // After the reset the input is stopped until it is started again.
  ASSERT_EQ(plat::WaveInAddBuffer(in, &b[0].hdr), plat::MMSYSERR_NOERROR);
  EXPECT_EQ(plat::WaveInAddBuffer(in, &b[0].hdr), plat::WAVERR_STILLPLAYING);
  EXPECT_EQ(plat::WaveInUnprepareHeader(in, &b[0].hdr), plat::WAVERR_STILLPLAYING);
  EXPECT_FALSE(q.Get(&m, 60)) << "input ran on after the reset";
  ASSERT_EQ(plat::WaveInStart(in), plat::MMSYSERR_NOERROR);
  ASSERT_TRUE(q.Get(&m, 2000));
  EXPECT_EQ(m.lParam, reinterpret_cast<uintptr_t>(&b[0].hdr));

  for (int k = 1; k < 4; ++k) ASSERT_EQ(plat::WaveInAddBuffer(in, &b[k].hdr), plat::MMSYSERR_NOERROR);
  ASSERT_EQ(plat::WaveInClose(in), plat::MMSYSERR_NOERROR);
  EXPECT_EQ(Drain(q).size(), 3u) << "every buffer queued at the close is handed back once";
  EXPECT_FALSE(q.Get(&m, 60)) << "a message came after the close";
}

TEST_F(WaveDeviceTest, UnsupportedFormatsAndMissingDevicesAreRefused) {
  struct Case {
    const char* name;
    const char* audio;  // CARDCORE_AUDIO, nullptr: the scratch WAV file
    WaveFormat format;
    int input_result, output_result;
  };
  const WaveFormat good = Stereo8k();
  const Case cases[] = {
      {"stereo 8 kHz 16 bit", nullptr, good, plat::MMSYSERR_NOERROR, plat::MMSYSERR_NOERROR},
      {"mono", nullptr, {plat::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0}, plat::MMSYSERR_NOERROR,
       plat::MMSYSERR_NOERROR},
      {"44.1 kHz", nullptr, {plat::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}, plat::WAVERR_BADFORMAT,
       plat::WAVERR_BADFORMAT},
      {"8 bit", nullptr, {plat::WAVE_FORMAT_PCM, 2, 8000, 16000, 2, 8, 0}, plat::WAVERR_BADFORMAT,
       plat::WAVERR_BADFORMAT},
      {"wrong block alignment", nullptr, {plat::WAVE_FORMAT_PCM, 2, 8000, 32000, 2, 16, 0},
       plat::WAVERR_BADFORMAT, plat::WAVERR_BADFORMAT},
      {"not PCM", nullptr, {3, 2, 8000, 32000, 4, 16, 0}, plat::WAVERR_BADFORMAT, plat::WAVERR_BADFORMAT},
      {"no device", "none", good, plat::MMSYSERR_NODRIVER, plat::MMSYSERR_NODRIVER},
      {"unknown device kind", "speaker", good, plat::MMSYSERR_NODRIVER, plat::MMSYSERR_NODRIVER},
      {"output file that cannot be made", "file:/nonexistent/dir/x.wav", good, plat::MMSYSERR_NOERROR,
       plat::MMSYSERR_NODRIVER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.audio != nullptr) {
      setenv("CARDCORE_AUDIO", c.audio, 1);
    } else {
      UseFileDevice(dir_ + "/formats.wav");
    }
    MessageQueue q;
    plat::HWaveIn in = reinterpret_cast<plat::HWaveIn>(1);
    EXPECT_EQ(plat::WaveInOpen(&in, &c.format, &q), c.input_result);
    EXPECT_EQ(in != nullptr, c.input_result == plat::MMSYSERR_NOERROR) << "handle left on failure";
    if (in != nullptr) {
      EXPECT_EQ(plat::WaveInClose(in), plat::MMSYSERR_NOERROR);
    }
    plat::HWaveOut out = reinterpret_cast<plat::HWaveOut>(1);
    EXPECT_EQ(plat::WaveOutOpen(&out, &c.format, &q), c.output_result);
    EXPECT_EQ(out != nullptr, c.output_result == plat::MMSYSERR_NOERROR) << "handle left on failure";
    if (out != nullptr) {
      EXPECT_EQ(plat::WaveOutClose(out), plat::MMSYSERR_NOERROR);
    }
  }
  MessageQueue q;
  plat::HWaveOut out = nullptr;
  EXPECT_EQ(plat::WaveOutOpen(&out, &good, nullptr), plat::MMSYSERR_INVALPARAM) << "no thread to notify";
  EXPECT_EQ(plat::WaveOutOpen(&out, nullptr, &q), plat::WAVERR_BADFORMAT);
  EXPECT_EQ(plat::WaveOutReset(nullptr), plat::MMSYSERR_INVALHANDLE);
  EXPECT_EQ(plat::WaveInClose(nullptr), plat::MMSYSERR_INVALHANDLE);
}

}  // namespace
