#include "tools/records/convert.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "tools/records/record_reader.h"

namespace records {

namespace {

bool EndsWithIgnoringCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Where the output goes: a temporary name beside it, renamed into place once
// complete, so a failure never leaves half a file under the name asked for.
class Output {
 public:
  Output(const std::string& path, OutputFormat format) : path_(path), temp_(path + ".part"), format_(format) {}
  ~Output() { Abandon(); }

  bool Create(std::string* error) {
    if (format_ == OutputFormat::kGsmFrames) {
      raw_ = std::fopen(temp_.c_str(), "wb");
      if (raw_ == nullptr) return Failed(error, std::strerror(errno));
      return true;
    }
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (format_ == OutputFormat::kWavGsm ? SF_FORMAT_GSM610 : SF_FORMAT_PCM_16);
    sound_ = sf_open(temp_.c_str(), SFM_WRITE, &info);
    if (sound_ == nullptr) return Failed(error, sf_strerror(nullptr));
    return true;
  }

  // One record: its frame (for the plain stream) and its decoded samples.
  bool Write(const uint8_t* frame, const int16_t* samples, std::string* error) {
    if (raw_ != nullptr) {
      if (std::fwrite(frame, 1, kGsmFrameBytes, raw_) != kGsmFrameBytes) return Failed(error, std::strerror(errno));
      return true;
    }
    if (sf_write_short(sound_, samples, kRecordSamples) != kRecordSamples) return Failed(error, sf_strerror(sound_));
    return true;
  }

  bool Finish(std::string* error) {
    if (raw_ != nullptr) {
      const bool ok = std::fflush(raw_) == 0 && fsync(fileno(raw_)) == 0;
      const int saved = errno;
      std::fclose(raw_);
      raw_ = nullptr;
      if (!ok) return Failed(error, std::strerror(saved));
    } else if (sound_ != nullptr) {
      sf_write_sync(sound_);
      const int e = sf_close(sound_);
      sound_ = nullptr;
      if (e != 0) return Failed(error, sf_error_number(e));
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) return Failed(error, std::strerror(errno));
    done_ = true;
    return true;
  }

 private:
  bool Failed(std::string* error, const char* reason) {
    if (error) *error = "cannot write " + path_ + ": " + reason;
    Abandon();
    return false;
  }
  void Abandon() {
    if (raw_ != nullptr) std::fclose(raw_);
    if (sound_ != nullptr) sf_close(sound_);
    raw_ = nullptr;
    sound_ = nullptr;
    if (!done_) std::remove(temp_.c_str());
  }

  std::string path_, temp_;
  OutputFormat format_;
  FILE* raw_ = nullptr;
  SNDFILE* sound_ = nullptr;
  bool done_ = false;
};

// A frame that decodes to silence (the encoding of 160 zero samples).
const uint8_t* SilentFrame() {
  static const struct Silent {
    uint8_t bytes[kGsmFrameBytes] = {};
    Silent() {
      const int16_t zeros[kRecordSamples] = {};
      if (const std::unique_ptr<cardcore::FrameEncoder> e = cardcore::MakeFrameEncoder()) e->encode(zeros, bytes);
    }
  } silent;
  return silent.bytes;
}

const char* HookName(uint8_t state) {
  return state == kStateOnHook ? "on-hook" : state == kStateOffHook ? "off-hook" : "other";
}

}  // namespace

bool FormatFromName(const std::string& path, OutputFormat* format) {
  if (EndsWithIgnoringCase(path, ".wav")) {
    *format = OutputFormat::kWavPcm;
    return true;
  }
  if (EndsWithIgnoringCase(path, ".gsm")) {
    *format = OutputFormat::kGsmFrames;
    return true;
  }
  return false;
}

bool ConvertRecordFile(const std::string& in, const std::string& out, const ConvertOptions& options,
                       ConvertReport* report, std::string* error) {
  ConvertReport local;
  ConvertReport& rep = report ? *report : local;
  rep = ConvertReport{};
  auto reader = std::make_unique<RecordReader>();  // its buffer is large for a stack
  if (!reader->Open(in)) {
    if (error) *error = reader->error();
    return false;
  }
  const std::string real_out = plat::MapDosPath(out.c_str());
  const std::string real_in = plat::MapDosPath(in.c_str());
  if (SameFile(real_in, real_out)) {
    if (error) *error = "cannot write " + out + ": it is the input file";
    return false;
  }
  // The states file is opened for writing in place: naming the input there
  // would empty the recording while it is being read.
  const std::string real_states = options.states_path.empty() ? "" : plat::MapDosPath(options.states_path.c_str());
  if (!real_states.empty() && SameFile(real_in, real_states)) {
    if (error) *error = "cannot write " + options.states_path + ": it is the input file";
    return false;
  }
  if (!real_states.empty() && (real_states == real_out || SameFile(real_states, real_out))) {
    if (error) *error = "cannot write " + options.states_path + ": it is the output file";
    return false;
  }
  // Records overlapping [from_ms, to_ms).
  const uint64_t first = options.from_ms / kRecordMs;
  const uint64_t end = options.to_ms / kRecordMs + (options.to_ms % kRecordMs != 0);
  rep.first_record = first;

  const std::unique_ptr<cardcore::FrameDecoder> decoder = cardcore::MakeFrameDecoder();
  if (decoder == nullptr) {
    if (error) *error = "out of memory for the frame decoder";
    return false;
  }
  Output output(real_out, options.format);
  if (!output.Create(error)) return false;
  FILE* states = nullptr;
  if (!options.states_path.empty()) {
    states = std::fopen(real_states.c_str(), "w");
    if (states == nullptr) {
      if (error) *error = "cannot write " + options.states_path + ": " + std::strerror(errno);
      return false;
    }
    std::fprintf(states, "record,start_s,state,hook\n");
  }
  uint8_t record[kRecordBytes];
  int16_t pcm[kRecordSamples];
  bool ok = true;
  uint64_t r = 0;
  for (; r < end && reader->Next(record); ++r) {
    // Every record is decoded, also before the range, so the decoder's state
    // at the first record written is the one the whole file's decode has.
    const uint8_t* frame = record;
    if (!decoder->decode(record, pcm)) {
      frame = SilentFrame();
      decoder->decode(frame, pcm);
      if (r >= first) ++rep.unmarked;
    }
    if (r < first) continue;
    if (!output.Write(frame, pcm, error)) {
      ok = false;
      break;
    }
    ++rep.records_out;
    if (states) {
      const uint8_t st = record[kGsmFrameBytes];
      std::fprintf(states, "%" PRIu64 ",%" PRIu64 ".%03u,0x%02X,%s\n", r, r * kRecordMs / 1000,
                   static_cast<unsigned>(r * kRecordMs % 1000), st, HookName(st));
    }
  }
  rep.records_in = r;
  rep.partial_tail = reader->partial_tail();
  if (ok && !reader->error().empty()) {
    if (error) *error = reader->error();
    ok = false;
  }
  if (states && std::fclose(states) != 0 && ok) {
    if (error) *error = "cannot write " + options.states_path + ": " + std::strerror(errno);
    ok = false;
  }
  return ok && output.Finish(error);
}

bool ConvertRecordFileToWav(const std::string& in, const std::string& out, std::string* error) {
  return ConvertRecordFile(in, out, ConvertOptions{}, nullptr, error);
}

}  // namespace records
