// recordinfo: what a record file holds and what the call carried.
//
//   recordinfo [--json] FILE
//
// Counts the 34-byte records, sums the time the line spent on-hook and
// off-hook (the state byte of each record), finds the caller-ID FSK bursts
// in the decoded audio, and runs the core's own FSK decoder and DTMF detector
// over that audio: the caller-ID each burst carried and the digits heard,
// with their times. A file that is not a record file is refused (status 1,
// the reason on standard error); a partial last record is reported on
// standard error and ignored.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/common/tool_cli.h"
#include "tools/records/analysis.h"
#include "tools/records/picture.h"
#include "tools/records/record_reader.h"
#include "tools/records/report.h"

namespace {

const tools::ToolInfo kTool = {
    "recordinfo", "[--json] [--png OUT.png] FILE",
    "Tells what a record file (34-byte records: a GSM 06.10 frame and the line-state byte)\n"
    "holds: its length, the time the line was on-hook and off-hook, each caller-ID FSK burst\n"
    "with the caller-ID it carried, and the DTMF digits heard, with their times.\n"
    "\n"
    "  --json          the same as one JSON object on standard output\n"
    "  --png OUT.png   also draw the recording: waveform envelope, on/off-hook band, voice\n"
    "                  activity, caller-ID bursts and DTMF digits over a time axis\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 read, 1 not a record file or cannot be read (the reason is on standard\n"
    "error), 2 wrong arguments.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = tools::AnswerHelpOrVersion(kTool, argc, argv); answered != tools::kGoOn) return answered;
  bool json = false;
  std::string png;
  std::string file;
  bool have_file = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--png") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return tools::UsageError(kTool, "--png needs a file name");
      png = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return tools::UsageError(kTool, "unknown option %s", arg.c_str());
    } else {
      if (have_file) return tools::UsageError(kTool, "more than one file given");
      file = arg;
      have_file = true;
    }
  }
  if (!have_file) return tools::UsageError(kTool, "needs a record file");

  records::Analysis analysis;
  size_t partial = 0;
  std::string error;
  if (!records::AnalyseRecordFile(file, &analysis, &partial, &error)) {
    tools::Report("%s", error.c_str());
    return tools::kExitFailure;
  }
  if (partial != 0) {
    tools::Report("%s: the last record is partial (%zu of %zu bytes), ignored", file.c_str(), partial,
                  records::kRecordBytes);
  }
  if (!png.empty()) {
    const records::PictureLayout layout = records::LayoutFor(records::RecordSeconds(analysis.records));
    const bool drawn = records::DrawRecordingPng(file, analysis, layout, png, &error);
    records::ReleasePictureCaches();
    if (!drawn) {
      tools::Report("%s", error.c_str());
      return tools::kExitFailure;
    }
  }
  const std::string text = json ? records::JsonReport(file, analysis) : records::TextReport(file, analysis);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? tools::kExitOk : tools::kExitFailure;
}
