// Shared by the tests that run the tools with the real bridge libraries under
// an emulated kernel (umockdev): the tool's environment for the preload
// library, and what the tests read back from the tools.
#pragma once

#include <gsm.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// umockdev and GLib are not built for ThreadSanitizer: their own locking
// (between the testbed's worker thread and the test's thread) is invisible to
// it. Reports whose stacks pass through them are theirs, not this project's.
extern "C" inline const char* __tsan_default_suppressions() {
  return "race:libumockdev.so\nrace:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\n";
}

namespace testsupport {

// What a tool needs to run under the testbed at `umockdev_dir`. A sanitizer
// runtime in the tool would refuse to start after the preload library.
inline std::map<std::string, std::string> EmulatedKernelEnv(const std::string& umockdev_dir) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {
      {"LD_PRELOAD", "libumockdev-preload.so.0"},
      {"UMOCKDEV_DIR", umockdev_dir},
      {"ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") +
                           "verify_asan_link_order=0"},
  };
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The eight values after `label` in the first line that has it (empty when
// there is none).
inline std::vector<float> EightValuesAfter(const std::string& out, const std::string& label) {
  std::vector<float> v(8, -1.0f);
  const size_t p = out.find(label);
  if (p == std::string::npos) return {};
  std::sscanf(out.c_str() + p + label.size(), "%f,  %f,  %f,  %f,  %f,  %f,  %f,  %f", &v[0], &v[1],
              &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
  return v;
}

// Power of `hz` in 160 samples at 8 kHz (Goertzel).
inline double PowerAt(const int16_t* x, double hz) {
  const double c = 2.0 * std::cos(2.0 * M_PI * hz / 8000.0);
  double s1 = 0, s2 = 0;
  for (int n = 0; n < 160; ++n) {
    const double s0 = x[n] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

struct ToneCount {
  int frames = 0;  // decoded frames after the codec settled
  int toned = 0;   // of them, frames where `hz` is strong and `other_hz` far weaker
  bool decoded = true;
};

// Decodes a record file (34-byte records, GSM frame first) and counts the
// frames that carry `hz` rather than `other_hz`.
inline ToneCount CountToneFrames(const std::string& file, double hz, double other_hz) {
  ToneCount c;
  gsm dec = gsm_create();
  for (size_t r = 0; r + 34 <= file.size(); r += 34) {
    int16_t pcm[160];
    if (gsm_decode(dec, reinterpret_cast<gsm_byte*>(const_cast<char*>(file.data() + r)), pcm) != 0)
      c.decoded = false;
    if (r < 10 * 34) continue;  // the codec settles
    ++c.frames;
    const double p = PowerAt(pcm, hz);
    if (p > 50.0 * PowerAt(pcm, other_hz) && p > 1e9) ++c.toned;
  }
  gsm_destroy(dec);
  return c;
}

}  // namespace testsupport
