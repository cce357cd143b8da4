// Converting a record file into files that ordinary audio tools read.
//
// - kWavPcm: WAV, 16-bit PCM, 8 kHz, mono: libgsm's decode of every
//   record's frame, in order (one decoder over the whole file, so a time
//   range holds exactly the samples the whole file's decode has there).
// - kWavGsm: WAV with a GSM 6.10 payload (the WAV form of GSM, two frames
//   per 65-byte block), written by libsndfile from the decoded samples; small
//   files for players that know the format.
// - kGsmFrames: the plain stream of the 33-byte frames, as the libgsm tools
//   (untoast) and sox (.gsm) read it; the frames are copied unchanged.
// A record whose frame lacks the GSM mark cannot be decoded: it becomes one
// frame of silence in every format (counted in the report), so the time line
// stays whole.
//
// Thread: any; a conversion keeps its own decoder.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace records {

enum class OutputFormat { kWavPcm, kWavGsm, kGsmFrames };

struct ConvertOptions {
  OutputFormat format = OutputFormat::kWavPcm;
  // Time range in milliseconds of line time: every record that overlaps
  // [from_ms, to_ms) is converted.
  uint64_t from_ms = 0;
  uint64_t to_ms = std::numeric_limits<uint64_t>::max();
  // When not empty: a CSV file of the line state of each converted record.
  std::string states_path;
};

struct ConvertReport {
  uint64_t records_in = 0;        // whole records in the input
  uint64_t records_out = 0;       // records written (those in the range)
  uint64_t first_record = 0;      // index of the first record written
  uint64_t unmarked = 0;          // records without the GSM mark, written as silence
  size_t partial_tail = 0;        // bytes of an ignored partial last record
};

// Output format from the name's extension (.wav, .gsm, any letter case);
// false when the extension is neither.
bool FormatFromName(const std::string& path, OutputFormat* format);

// Converts `in` into `out`. Refuses an input that is not a record file (the
// reader's reasons) before `out` is created. False with a one-line reason
// naming the file.
bool ConvertRecordFile(const std::string& in, const std::string& out, const ConvertOptions& options,
                       ConvertReport* report, std::string* error);

// The whole file to 16-bit PCM WAV (what a recording service calls when a
// call ends). The partial last record of a recording cut short is ignored.
bool ConvertRecordFileToWav(const std::string& in, const std::string& out, std::string* error);

}  // namespace records
