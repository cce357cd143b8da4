#include "tools/cardrecord/picture_helper.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/tool_cli.h"
#include "tools/records/analysis.h"
#include "tools/records/picture.h"
#include "tools/records/record_reader.h"
#include "tools/records/report.h"

namespace cardrecord {

int DrawPictureMain(int argc, char** argv) {
  // argv: cardrecord --draw-picture IN OUT --name NAME --on-hook-permille N
  if (argc != 8 || std::strcmp(argv[4], "--name") != 0 || std::strcmp(argv[6], "--on-hook-permille") != 0) {
    tools::Report("usage: cardrecord --draw-picture IN OUT.png --name NAME --on-hook-permille N");
    return 2;
  }
  const std::string in = argv[2], out = argv[3], name = argv[5];
  const uint64_t permille = std::min<uint64_t>(1000, std::strtoull(argv[7], nullptr, 10));
  records::Analysis a;
  std::string why;
  bool ok;
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".rec") == 0) {
    size_t partial = 0;
    ok = records::AnalyseRecordFile(in, &a, &partial, &why);
  } else {
    SF_INFO info{};
    SNDFILE* f = sf_open(in.c_str(), SFM_READ, &info);
    const uint64_t total_ms = f ? static_cast<uint64_t>(info.frames) / 8 : 0;
    if (f) sf_close(f);
    ok = records::AnalyseWavFile(in, total_ms * permille / 1000, &a, &why);
  }
  if (ok) {
    const records::PictureLayout layout = records::LayoutFor(records::RecordSeconds(a.records));
    ok = records::DrawRecordingPng(name, a, layout, out, &why);
    records::ReleasePictureCaches();
  }
  if (!ok) {
    tools::Report("%s", why.c_str());
    return 1;
  }
  return 0;
}

}  // namespace cardrecord
