// Runs arbitrary bytes as a record file through the record reader, the
// analysis of recordinfo (with the core's detectors) and the converter into
// every output format, and checks what each says against the bytes:
// - the file is refused exactly when it is empty, shorter than a record, or
//   more than 1 in 32 of its first 250 records lack the GSM frame mark;
// - otherwise every whole record is read, the partial tail is reported, and
//   the outputs hold one frame / 160 samples per record.
//
// Input: byte 0 bit 0 selects a time range from bytes 1-2 (from) and 3-4 (to),
// in 20 ms steps; the rest is the record file.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/records/analysis.h"
#include "tools/records/convert.h"
#include "tools/records/record_reader.h"

namespace {

constexpr size_t kMaxBytes = 400 * records::kRecordBytes;

const std::string& Folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/cardcore_record_fuzz_XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return dir;
}

long SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

bool ShouldRefuse(const uint8_t* d, size_t n) {
  if (n < records::kRecordBytes) return true;
  size_t judged = n / records::kRecordBytes;
  if (judged > records::kJudgedRecords) judged = records::kJudgedRecords;
  size_t unmarked = 0;
  for (size_t r = 0; r < judged; ++r) unmarked += !records::HasGsmMark(d + r * records::kRecordBytes);
  return unmarked * records::kMarkTolerance > judged;
}

uint64_t Unmarked(const uint8_t* d, size_t records_count) {
  uint64_t n = 0;
  for (size_t r = 0; r < records_count; ++r) n += !records::HasGsmMark(d + r * records::kRecordBytes);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool ranged = data[0] & 1;
  const uint64_t from_ms = ranged ? (data[1] | data[2] << 8) % 500 * 20ull : 0;
  const uint64_t to_ms = ranged ? from_ms + 20 + (data[3] | data[4] << 8) % 500 * 20ull : UINT64_MAX;
  data += 5;
  size -= 5;
  if (size > kMaxBytes) size = kMaxBytes;

  const std::string in = Folder() + "/in.gsm";
  FILE* f = std::fopen(in.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();

  const bool refuse = ShouldRefuse(data, size);
  const size_t whole = size / records::kRecordBytes;

  records::Analysis analysis;
  size_t tail = 99;
  std::string error;
  const bool read = records::AnalyseRecordFile(in, &analysis, &tail, &error);
  if (read == refuse) std::abort();
  if (read) {
    if (analysis.records != whole || tail != size % records::kRecordBytes) std::abort();
    if (analysis.unmarked != Unmarked(data, whole)) std::abort();
    if (analysis.on_hook_records > analysis.records) std::abort();
    uint64_t binned = 0;
    for (const records::TimelineBin& b : analysis.timeline) binned += b.records;
    if (binned != whole || analysis.timeline.size() > records::kMaxTimelineBins) std::abort();
  } else if (error.empty()) {
    std::abort();
  }

  const uint64_t first = from_ms / records::kRecordMs;
  const uint64_t end = to_ms == UINT64_MAX ? whole : to_ms / records::kRecordMs;
  const uint64_t want = first >= whole ? 0 : (end < whole ? end : whole) - first;
  const records::OutputFormat formats[] = {records::OutputFormat::kWavPcm, records::OutputFormat::kGsmFrames,
                                           records::OutputFormat::kWavGsm};
  const char* names[] = {"/out.wav", "/out.gsm", "/out_gsm.wav"};
  for (int k = 0; k < 3; ++k) {
    records::ConvertOptions options;
    options.format = formats[k];
    options.from_ms = from_ms;
    options.to_ms = to_ms;
    options.states_path = Folder() + "/states.csv";
    records::ConvertReport report;
    const std::string out = Folder() + names[k];
    std::remove(out.c_str());
    const bool converted = records::ConvertRecordFile(in, out, options, &report, &error);
    if (converted == refuse) std::abort();
    if (!converted) {
      if (SizeOf(out) != -1) std::abort();  // nothing written for a refused input
      continue;
    }
    if (report.records_out != want) std::abort();
    if (k == 0 && SizeOf(out) != static_cast<long>(44 + want * 320)) std::abort();
    if (k == 1 && SizeOf(out) != static_cast<long>(want * 33)) std::abort();
    if (k == 2) {
      SF_INFO info{};
      SNDFILE* s = sf_open(out.c_str(), SFM_READ, &info);
      if (s == nullptr) std::abort();
      sf_close(s);
    }
  }
  return 0;
}
