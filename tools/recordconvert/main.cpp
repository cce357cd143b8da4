// recordconvert: a record file into a file that ordinary audio tools open.
//
//   recordconvert [OPTIONS] IN OUT
//
// OUT ending in .wav: WAV, 16-bit PCM, 8 kHz, mono (the GSM frames decoded);
// .gsm: the plain stream of 33-byte GSM frames (untoast, sox). --format
// chooses for any name, also the WAV form with a GSM 6.10 payload.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/tool_cli.h"
#include "tools/records/convert.h"
#include "tools/records/record_reader.h"

namespace {

const tools::ToolInfo kTool = {
    "recordconvert", "[--format wav|wav-gsm|gsm] [--from SECONDS] [--to SECONDS] [--states FILE.csv] IN OUT",
    "Converts a record file (34-byte records: a GSM 06.10 frame and the line-state byte) into\n"
    "a file that audio players and tools open.\n"
    "\n"
    "  OUT ending in .wav   WAV, 16-bit PCM, 8 kHz, mono (the frames decoded by libgsm)\n"
    "  OUT ending in .gsm   the plain stream of 33-byte GSM 06.10 frames (untoast, sox)\n"
    "  --format FORMAT      wav, wav-gsm (WAV with a GSM 6.10 payload) or gsm, whatever the name\n"
    "  --from SECONDS       start with the record that holds this time of the recording\n"
    "  --to SECONDS         end with the record that holds the time just before this one\n"
    "  --states FILE.csv    also write the line state of every converted record\n"
    "                       (record, start_s, state byte, on-hook/off-hook)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 converted, 1 the input is not a record file or a file cannot be read or\n"
    "written (the reason is on standard error), 2 wrong arguments.\n"};

bool ParseSeconds(const char* text, uint64_t* ms) {
  char* end = nullptr;
  errno = 0;
  const double s = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(s) || s < 0 || s > 1e9) return false;
  *ms = static_cast<uint64_t>(std::llround(s * 1000.0));
  return true;
}

const char* FormatName(records::OutputFormat f) {
  switch (f) {
    case records::OutputFormat::kWavPcm: return "WAV, 16-bit PCM, 8 kHz, mono";
    case records::OutputFormat::kWavGsm: return "WAV with GSM 6.10 payload, 8 kHz, mono";
    case records::OutputFormat::kGsmFrames: return "plain 33-byte GSM 06.10 frames";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = tools::AnswerHelpOrVersion(kTool, argc, argv); answered != tools::kGoOn) return answered;
  records::ConvertOptions options;
  bool format_given = false;
  std::string files[2];
  int file_count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--format") {
      const char* v = value();
      if (v == nullptr) return tools::UsageError(kTool, "--format needs a value");
      const std::string f = v;
      if (f == "wav") options.format = records::OutputFormat::kWavPcm;
      else if (f == "wav-gsm") options.format = records::OutputFormat::kWavGsm;
      else if (f == "gsm") options.format = records::OutputFormat::kGsmFrames;
      else return tools::UsageError(kTool, "unknown format %s (wav, wav-gsm or gsm)", f.c_str());
      format_given = true;
    } else if (arg == "--from" || arg == "--to") {
      const char* v = value();
      uint64_t ms = 0;
      if (v == nullptr || !ParseSeconds(v, &ms)) return tools::UsageError(kTool, "%s needs a number of seconds, 0 or more", arg.c_str());
      (arg == "--from" ? options.from_ms : options.to_ms) = ms;
    } else if (arg == "--states") {
      const char* v = value();
      if (v == nullptr || *v == '\0') return tools::UsageError(kTool, "--states needs a file name");
      options.states_path = v;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return tools::UsageError(kTool, "unknown option %s", arg.c_str());
    } else {
      if (file_count == 2) return tools::UsageError(kTool, "more than two files given");
      files[file_count++] = arg;
    }
  }
  if (file_count != 2) return tools::UsageError(kTool, "needs an input and an output file");
  if (options.to_ms <= options.from_ms) return tools::UsageError(kTool, "--to must be later than --from");
  if (!format_given && !records::FormatFromName(files[1], &options.format)) {
    return tools::UsageError(kTool, "%s: name it .wav or .gsm, or give --format", files[1].c_str());
  }

  records::ConvertReport report;
  std::string error;
  const bool ok = records::ConvertRecordFile(files[0], files[1], options, &report, &error);
  if (!ok) {
    tools::Report("%s", error.c_str());
    return tools::kExitFailure;
  }
  if (report.partial_tail != 0) {
    tools::Report("%s: the last record is partial (%zu of %zu bytes), ignored", files[0].c_str(),
                  report.partial_tail, records::kRecordBytes);
  }
  if (report.unmarked != 0) {
    tools::Report("%s: %llu records hold no GSM 06.10 frame, written as silence", files[0].c_str(),
                  static_cast<unsigned long long>(report.unmarked));
  }
  if (report.records_out == 0) {
    tools::Report("%s: the recording is %.2f s long; nothing in the range asked for", files[0].c_str(),
                  static_cast<double>(report.records_in) * records::kRecordMs / 1000.0);
  }
  std::printf("%s: %s, %.2f s (%llu records from %.2f s)\n", files[1].c_str(), FormatName(options.format),
              static_cast<double>(report.records_out) * records::kRecordMs / 1000.0,
              static_cast<unsigned long long>(report.records_out),
              static_cast<double>(report.first_record) * records::kRecordMs / 1000.0);
  return tools::kExitOk;
}
