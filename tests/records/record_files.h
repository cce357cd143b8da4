// Helpers of the record-file tests: record files made from known audio
// (encoded with libgsm, as the pipeline encodes), the tools run as child
// processes, and files read back.
#pragma once

#include <gsm.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/tool_process.h"

namespace recordtest {

inline constexpr size_t kRecord = 34;

// Record file bytes for `samples` (cut to whole 160-sample frames); the state
// byte of record r is state(r).
template <typename State>
std::string MakeRecords(const std::vector<int16_t>& samples, State state) {
  std::string out;
  gsm g = gsm_create();
  for (size_t r = 0; (r + 1) * 160 <= samples.size(); ++r) {
    gsm_signal frame[160];
    for (int i = 0; i < 160; ++i) frame[i] = samples[r * 160 + i];
    gsm_frame bytes;
    gsm_encode(g, frame, bytes);
    out.append(reinterpret_cast<const char*>(bytes), sizeof(bytes));
    out.push_back(static_cast<char>(state(r)));
  }
  gsm_destroy(g);
  return out;
}

inline std::string MakeRecords(const std::vector<int16_t>& samples) {
  return MakeRecords(samples, [](size_t) { return uint8_t{0xFF}; });
}

// libgsm's decode of every record's frame, in order.
inline std::vector<int16_t> DecodeRecords(const std::string& file) {
  std::vector<int16_t> pcm;
  gsm g = gsm_create();
  for (size_t at = 0; at + kRecord <= file.size(); at += kRecord) {
    gsm_frame bytes;
    for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<gsm_byte>(file[at + i]);
    gsm_signal frame[160] = {};
    gsm_decode(g, bytes, frame);
    pcm.insert(pcm.end(), frame, frame + 160);
  }
  gsm_destroy(g);
  return pcm;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Run {
  int status = -1;
  std::string out, err;
};

// Runs `command` through the shell with standard output and error collected.
inline Run Shell(const std::string& command, const std::string& dir) {
  Run r;
  const std::string out = dir + "/.stdout", err = dir + "/.stderr";
  const int s = std::system((command + " >" + out + " 2>" + err + " </dev/null").c_str());
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

inline std::string Tool(const std::string& name) { return e2e::BinDir() + "/" + name; }

}  // namespace recordtest
