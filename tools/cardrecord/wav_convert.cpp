#include "tools/cardrecord/wav_convert.h"

#include <gsm.h>
#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/cardrecord/recording_file.h"

namespace cardrecord {

bool ConvertRecordToWav(const std::string& in, const std::string& out, std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> src(std::fopen(in.c_str(), "rb"), std::fclose);
  if (!src) {
    *error = "cannot read " + in + ": " + std::strerror(errno);
    return false;
  }
  std::string why;
  if (!CreateExclusive(out, &why)) {
    *error = why;
    return false;
  }
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* wav = sf_open(out.c_str(), SFM_WRITE, &info);
  if (wav == nullptr) {
    *error = "cannot write " + out + ": " + sf_strerror(nullptr);
    return false;
  }
  gsm decoder = gsm_create();
  uint8_t record[kRecordBytes];
  gsm_signal pcm[160];
  bool ok = true;
  while (std::fread(record, 1, sizeof record, src.get()) == sizeof record) {
    if (gsm_decode(decoder, record, pcm) != 0) std::memset(pcm, 0, sizeof pcm);  // not a GSM frame: silence
    if (sf_write_short(wav, pcm, 160) != 160) {
      *error = "cannot write " + out + ": " + sf_strerror(wav);
      ok = false;
      break;
    }
  }
  gsm_destroy(decoder);
  if (sf_close(wav) != 0 && ok) {
    *error = "cannot finish " + out;
    ok = false;
  }
  return ok;
}

}  // namespace cardrecord
