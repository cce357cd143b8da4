// Scenario reader: TOML through toml++, every key checked, every value range
// checked, errors with file, line and column.
//
// The text is checked before toml++ sees it (CheckText): the library asserts
// or reaches unreachable code on some malformed inputs (a lone "[" line, some
// non-ASCII characters outside strings). Scenario files are therefore ASCII,
// with UTF-8 allowed in comments only, and the library is compiled with its
// internal checks on and turned into errors, in every build.
#include "platform/sim/scenario.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <numbers>
#include <string_view>

// toml++'s own consistency checks stay on in every build (NDEBUG would turn
// them into assumptions the optimiser builds on) and, instead of aborting,
// mark the parse as failed; the parser goes on to its own error or the end,
// and LoadScenarioText refuses the result. (Some of the checks sit in
// functions that may not throw.)
namespace plat::sim {
inline thread_local bool g_toml_check_failed = false;
}  // namespace plat::sim
#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : static_cast<void>(::plat::sim::g_toml_check_failed = true))
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

#include "platform/signals/signals.h"

namespace plat::sim {
namespace {

namespace sg = plat::signals;

constexpr double kMaxMs = 86400000.0;  // one day of scenario time

struct Failure {
  toml::source_position pos{};  // 0:0 for what concerns the whole file
  std::string reason;
};

class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {
    dir_ = std::filesystem::path(path_).parent_path();
  }

  [[noreturn]] void Fail(const toml::node* node, std::string reason) const {
    Failure f;
    if (node) f.pos = node->source().begin;
    f.reason = std::move(reason);
    throw f;
  }

  void CheckKeys(const toml::table& t, std::initializer_list<std::string_view> allowed,
                 std::string_view where) const {
    for (auto&& [k, v] : t) {
      if (std::find(allowed.begin(), allowed.end(), k.str()) == allowed.end()) {
        Failure f;
        f.pos = k.source().begin;
        if (!f.pos) f.pos = v.source().begin;
        f.reason = "unknown key '" + std::string(k.str()) + "' in " + std::string(where);
        throw f;
      }
    }
  }

  double Number(const toml::table& t, std::string_view key, double def, double lo, double hi) const {
    const toml::node* n = t.get(key);
    if (!n) return def;
    double v;
    if (auto i = n->value_exact<int64_t>())
      v = static_cast<double>(*i);
    else if (auto d = n->value_exact<double>())
      v = *d;
    else
      Fail(n, "'" + std::string(key) + "' must be a number");
    if (!(v >= lo && v <= hi))
      Fail(n, "'" + std::string(key) + "' must lie between " + Fmt(lo) + " and " + Fmt(hi));
    return v;
  }

  int64_t Integer(const toml::table& t, std::string_view key, int64_t def, int64_t lo,
                  int64_t hi) const {
    const toml::node* n = t.get(key);
    if (!n) return def;
    auto i = n->value_exact<int64_t>();
    if (!i) Fail(n, "'" + std::string(key) + "' must be an integer");
    if (*i < lo || *i > hi)
      Fail(n, "'" + std::string(key) + "' must lie between " + std::to_string(lo) + " and " +
                  std::to_string(hi));
    return *i;
  }

  bool Bool(const toml::table& t, std::string_view key, bool def) const {
    const toml::node* n = t.get(key);
    if (!n) return def;
    auto b = n->value_exact<bool>();
    if (!b) Fail(n, "'" + std::string(key) + "' must be true or false");
    return *b;
  }

  std::string String(const toml::table& t, std::string_view key, std::string def) const {
    const toml::node* n = t.get(key);
    if (!n) return def;
    auto s = n->value_exact<std::string>();
    if (!s) Fail(n, "'" + std::string(key) + "' must be a string");
    return *s;
  }

  // A string out of a fixed set; returns its position in the set.
  int Choice(const toml::table& t, std::string_view key, std::initializer_list<std::string_view> set,
             int def) const {
    const toml::node* n = t.get(key);
    if (!n) {
      if (def < 0) Fail(&t, "missing key '" + std::string(key) + "'");
      return def;
    }
    auto s = n->value_exact<std::string>();
    int i = 0;
    std::string list;
    for (auto c : set) {
      if (s && *s == c) return i;
      list += (i ? ", \"" : "\"") + std::string(c) + "\"";
      ++i;
    }
    Fail(n, "'" + std::string(key) + "' must be one of " + list);
  }

  const std::string& path() const { return path_; }
  std::filesystem::path Resolve(const std::string& file) const {
    std::filesystem::path p(file);
    return p.is_absolute() ? p : dir_ / p;
  }

  // Counts `samples` against what a scenario may hold in stored audio.
  void Store(const toml::node* at, uint64_t samples) const {
    stored_samples_ += samples;
    if (stored_samples_ > kMaxStoredAudioSamples)
      Fail(at, "the scenario's sound files and speech add up to more than " +
                   std::to_string(kMaxStoredAudioSamples / 8000 / 60) + " minutes of audio");
  }
  // A sound file at a gain, read once however many events play it.
  std::shared_ptr<const std::vector<int16_t>> SoundFile(const toml::node* at, const std::string& file,
                                                        double gain_db) const;

 private:
  static std::string Fmt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }
  std::string path_;
  std::filesystem::path dir_;
  mutable uint64_t stored_samples_ = 0;
  mutable std::map<std::pair<std::string, double>, std::shared_ptr<const std::vector<int16_t>>> sounds_;
};

uint64_t SampleIndex(double ms) { return static_cast<uint64_t>(std::llround(ms * 8.0)); }

uint64_t Mix(uint64_t a, uint64_t b) {
  uint64_t z = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
  z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
  return z ^ (z >> 29);
}

std::shared_ptr<const std::vector<int16_t>> ReadSoundFile(const Reader& r, const toml::node* at,
                                                          const std::string& file, double gain_db) {
  const std::filesystem::path p = r.Resolve(file);
  SF_INFO info{};
  SNDFILE* sf = sf_open(p.c_str(), SFM_READ, &info);
  if (!sf)
    r.Fail(at, "cannot read sound file '" + p.string() + "': " + sf_strerror(nullptr));
  if (info.channels < 1 || info.samplerate < 1000 || info.frames < 1) {
    sf_close(sf);
    r.Fail(at, "sound file '" + p.string() + "' holds no usable audio");
  }
  if (info.frames > static_cast<sf_count_t>(info.samplerate) * 3600) {
    sf_close(sf);
    r.Fail(at, "sound file '" + p.string() + "' is longer than one hour");
  }
  std::vector<float> frames(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(sf, frames.data(), info.frames);
  sf_close(sf);
  const double gain = 32767.0 * std::pow(10.0, gain_db / 20.0);
  // first channel, linear interpolation to 8 kHz
  const double ratio = static_cast<double>(info.samplerate) / sg::kSampleRate;
  const size_t out_n = static_cast<size_t>(static_cast<double>(got) / ratio);
  auto out = std::make_shared<std::vector<int16_t>>(out_n);
  for (size_t i = 0; i < out_n; ++i) {
    const double pos = i * ratio;
    const size_t j = static_cast<size_t>(pos);
    const double frac = pos - j;
    const double a = frames[j * info.channels];
    const double b = j + 1 < static_cast<size_t>(got) ? frames[(j + 1) * info.channels] : a;
    (*out)[i] = sg::Saturate16(gain * (a + (b - a) * frac));
  }
  if (out->empty()) r.Fail(at, "sound file '" + p.string() + "' holds no usable audio");
  return out;
}

std::shared_ptr<const std::vector<int16_t>> Reader::SoundFile(const toml::node* at, const std::string& file,
                                                              double gain_db) const {
  auto& slot = sounds_[{Resolve(file).string(), gain_db}];
  if (!slot) {
    slot = ReadSoundFile(*this, at, file, gain_db);
    Store(at, slot->size());
  }
  return slot;
}

// Where text that toml++ could mishandle sits: bytes other than printable
// ASCII, tab, CR and LF outside comments; in comments invalid UTF-8 or
// control characters. Strings are followed so that a '#' in a string is not
// taken for a comment. Returns false with the position and reason.
bool CheckText(std::string_view t, Failure* f) {
  uint32_t line = 1, col = 1;
  auto fail = [&](const std::string& why) {
    f->pos.line = line;
    f->pos.column = col;
    f->reason = why;
    return false;
  };
  enum { kPlain, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral } st = kPlain;
  for (size_t i = 0; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    size_t len = 1;
    if (c == '\n') {
      if (st == kComment) st = kPlain;
      if (st == kBasic || st == kLiteral) return fail("a string runs past the end of its line");
      ++line;
      col = 1;
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (st != kComment) return fail("a character that is not ASCII (allowed in comments only)");
      // One UTF-8 sequence: no overlong forms, no surrogates, at most U+10FFFF.
      const int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      if (n == 0 || c > 0xF4 || i + n > t.size()) return fail("invalid UTF-8 in a comment");
      uint32_t cp = c & (0x7F >> n);
      for (int k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(t[i + k]);
        if ((d & 0xC0) != 0x80) return fail("invalid UTF-8 in a comment");
        cp = (cp << 6) | (d & 0x3F);
      }
      if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return fail("invalid UTF-8 in a comment");
      len = static_cast<size_t>(n);
    } else if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
      return fail("a control character");
    } else {
      const std::string_view rest = t.substr(i);
      switch (st) {
        case kPlain:
          if (c == '#') st = kComment;
          else if (rest.starts_with("\"\"\"")) st = kMultiBasic, len = 3;
          else if (rest.starts_with("'''")) st = kMultiLiteral, len = 3;
          else if (c == '"') st = kBasic;
          else if (c == '\'') st = kLiteral;
          break;
        case kComment:
          break;
        case kBasic:
          if (c == '\\' && i + 1 < t.size() && t[i + 1] != '\n') len = 2;
          else if (c == '"') st = kPlain;
          break;
        case kLiteral:
          if (c == '\'') st = kPlain;
          break;
        case kMultiBasic:
          if (c == '\\' && i + 1 < t.size() && t[i + 1] != '\n') len = 2;
          else if (rest.starts_with("\"\"\"")) st = kPlain, len = 3;
          break;
        case kMultiLiteral:
          if (rest.starts_with("'''")) st = kPlain, len = 3;
          break;
      }
    }
    i += len;
    col += static_cast<uint32_t>(len);
  }
  return true;
}

sg::DtmfParams ReadDtmfParams(const Reader& r, const toml::table& e) {
  sg::DtmfParams p;
  p.level_dbm0 = r.Number(e, "level_dbm0", -10.0, -60.0, 3.0);
  p.twist_db = r.Number(e, "twist_db", 0.0, -20.0, 20.0);
  p.offset_pct = r.Number(e, "offset_pct", 0.0, -10.0, 10.0);
  p.on_ms = static_cast<int>(r.Integer(e, "on_ms", 80, 1, 10000));
  p.off_ms = static_cast<int>(r.Integer(e, "off_ms", 80, 0, 10000));
  return p;
}

struct PendingQuiet {
  uint64_t at;
  size_t order;
};

// The repetition of an event: `times` (1 .. kMaxRepetitions, default 1) and
// `every_ms`, which a repeated event needs.
struct Repetition {
  uint32_t times = 1;
  double every_ms = 0;
};

Repetition ReadRepetition(const Reader& r, const toml::table& e, double at) {
  Repetition rep;
  rep.times = static_cast<uint32_t>(r.Integer(e, "times", 1, 1, kMaxRepetitions));
  if (rep.times > 1 && !e.get("every_ms")) r.Fail(&e, "'times' needs 'every_ms'");
  rep.every_ms = r.Number(e, "every_ms", 0, 20, kMaxMs);
  if (at + (rep.times - 1) * rep.every_ms > kMaxMs)
    r.Fail(e.get("times"), "the last repetition lies beyond one day of scenario time");
  return rep;
}

// A string key, or (for a repeated event) an array of one string per
// repetition; one entry means the same for every repetition.
std::vector<std::string> Strings(const Reader& r, const toml::table& e, std::string_view key, const std::string& def,
                                 uint32_t times) {
  const toml::node* n = e.get(key);
  if (n == nullptr) return {def};
  if (const toml::array* a = n->as_array()) {
    if (a->size() != times)
      r.Fail(n, "'" + std::string(key) + "' lists " + std::to_string(a->size()) + " values for " +
                    std::to_string(times) + " repetitions");
    std::vector<std::string> out;
    out.reserve(a->size());
    for (const toml::node& v : *a) {
      auto s = v.value_exact<std::string>();
      if (!s) r.Fail(&v, "'" + std::string(key) + "' must hold strings");
      out.push_back(std::move(*s));
    }
    return out;
  }
  auto s = n->value_exact<std::string>();
  if (!s) r.Fail(n, "'" + std::string(key) + "' must be a string or an array of strings");
  return {std::move(*s)};
}

// Audio that repeats must fit its period.
void CheckFits(const Reader& r, const toml::table& e, const Repetition& rep, uint64_t samples,
               const std::string& where) {
  if (rep.times <= 1) return;
  if (samples == kForever) r.Fail(&e, where + " that repeats needs a 'duration_ms'");
  if (samples > SampleIndex(rep.every_ms)) r.Fail(e.get("every_ms"), where + " lasts longer than 'every_ms'");
}

void AddRepeated(LineSetup* line, AudioSource s, const Repetition& rep) {
  if (s.end <= s.start) return;
  s.times = rep.times;
  s.every = SampleIndex(rep.every_ms);
  line->audio.push_back(std::move(s));
}

void ReadEvent(const Reader& r, const toml::table& e, LineSetup* line, uint64_t seed,
               std::vector<PendingQuiet>* quiets) {
  static constexpr std::string_view kKinds[] = {
      "on_hook", "off_hook", "open",     "polarity", "ring",  "cid_fsk", "cid_dtmf",
      "dtmf",    "tone",     "noise",    "voice",    "quiet"};
  const int kind = r.Choice(e, "kind",
                            {kKinds[0], kKinds[1], kKinds[2], kKinds[3], kKinds[4], kKinds[5],
                             kKinds[6], kKinds[7], kKinds[8], kKinds[9], kKinds[10], kKinds[11]},
                            -1);
  if (!e.get("at_ms")) r.Fail(&e, "missing key 'at_ms'");
  const double at = r.Number(e, "at_ms", 0, 0, kMaxMs);
  const uint64_t at_index = SampleIndex(at);
  const std::string where = "a '" + std::string(kKinds[kind]) + "' event";
  const Repetition rep = ReadRepetition(r, e, at);
  switch (kind) {
    case 0:
    case 1:
    case 2: {
      r.CheckKeys(e, {"at_ms", "kind", "volts", "every_ms", "times"}, where);
      const double def = kind == 0 ? kOnHookVolts : kind == 1 ? kOffHookVolts : 0.0;
      DcChange c;
      c.at_ms = at;
      c.sets_state = true;
      c.volts = r.Number(e, "volts", def, 0.0, 150.0);
      c.every_ms = rep.every_ms;
      c.times = rep.times;
      line->dc.push_back(c);
      break;
    }
    case 3: {
      r.CheckKeys(e, {"at_ms", "kind", "polarity", "every_ms", "times"}, where);
      DcChange c;
      c.at_ms = at;
      c.sets_polarity = true;
      c.reversed = r.Choice(e, "polarity", {"normal", "reversed"}, 1) == 1;
      c.every_ms = rep.every_ms;
      c.times = rep.times;
      line->dc.push_back(c);
      break;
    }
    case 4: {
      r.CheckKeys(e, {"at_ms", "kind", "on_ms", "off_ms", "count", "volts", "frequency", "audio_dbm0",
                      "every_ms", "times"},
                  where);
      RingBurst b;
      b.start_ms = at;
      b.on_ms = r.Number(e, "on_ms", 1000, 20, 60000);
      b.off_ms = r.Number(e, "off_ms", 4000, 0, 60000);
      b.count = static_cast<uint32_t>(r.Integer(e, "count", 1, 1, 1000));
      b.volts_rms = r.Number(e, "volts", 75, 0, 150);
      b.frequency = r.Number(e, "frequency", 25, 10, 100);
      b.every_ms = rep.every_ms;
      b.times = rep.times;
      const double train_ms = b.count * (b.on_ms + b.off_ms) - b.off_ms;
      if (rep.times > 1 && train_ms > rep.every_ms) r.Fail(e.get("every_ms"), where + " lasts longer than 'every_ms'");
      line->rings.push_back(b);
      const double leak = r.Number(e, "audio_dbm0", -20, -200, 3);
      if (leak > -90.0) {
        for (uint32_t i = 0; i < b.count; ++i) {
          AudioSource s;
          s.kind = AudioSource::kTone;
          s.start = SampleIndex(at + i * (b.on_ms + b.off_ms));
          s.end = SampleIndex(at + i * (b.on_ms + b.off_ms) + b.on_ms);
          s.frequency = b.frequency;
          s.peak = sg::PeakFromDbm0(leak);
          AddRepeated(line, s, rep);
        }
      }
      break;
    }
    case 5: {
      r.CheckKeys(e, {"at_ms", "kind", "standard", "format", "number", "name", "datetime",
                      "number_absent", "checksum", "level_dbm0", "seizure_bits", "mark_bits",
                      "every_ms", "times"},
                  where);
      const sg::FskStandard standard =
          r.Choice(e, "standard", {"bell202", "v23"}, 0) == 1 ? sg::FskStandard::kV23 : sg::FskStandard::kBell202;
      const bool multiple = r.Choice(e, "format", {"single", "multiple"}, 0) == 1;
      auto plan = std::make_shared<FskPlan>();
      plan->peak = sg::PeakFromDbm0(r.Number(e, "level_dbm0", -13.0, -60.0, 3.0));
      plan->seizure_bits = static_cast<uint32_t>(r.Integer(e, "seizure_bits", 300, 0, 10000));
      plan->mark_bits = static_cast<uint32_t>(r.Integer(e, "mark_bits", 180, 0, 10000));
      plan->trailing_bits = static_cast<uint32_t>(sg::FskParams{}.trailing_mark_bits);
      plan->w_mark = 2.0 * std::numbers::pi * sg::FskMarkHz(standard) / sg::kSampleRate;
      plan->w_space = 2.0 * std::numbers::pi * sg::FskSpaceHz(standard) / sg::kSampleRate;
      const std::vector<std::string> numbers = Strings(r, e, "number", "", rep.times);
      const std::vector<std::string> names = Strings(r, e, "name", "", rep.times);
      const std::vector<std::string> datetimes = Strings(r, e, "datetime", "", rep.times);
      const int absent = r.Choice(e, "number_absent", {"O", "P"}, 0);
      const bool bad_checksum = r.Choice(e, "checksum", {"good", "bad"}, 0) == 1;
      const size_t n = std::max({numbers.size(), names.size(), datetimes.size()});
      plan->messages.reserve(n);
      uint64_t longest = 0;
      for (size_t k = 0; k < n; ++k) {
        sg::CallerId cid;
        cid.number = numbers[k % numbers.size()];
        cid.name = names[k % names.size()];
        cid.datetime = datetimes[k % datetimes.size()];
        if (cid.number.size() > 20) r.Fail(e.get("number"), "'number' is longer than 20 characters");
        if (cid.name.size() > 20) r.Fail(e.get("name"), "'name' is longer than 20 characters");
        if (!cid.name.empty() && !multiple) r.Fail(e.get("name"), "'name' needs format = \"multiple\"");
        if (!cid.datetime.empty() && !sg::ValidCallerIdDateTime(cid.datetime))
          r.Fail(e.get("datetime"), "'datetime' must be 8 digits MMDDHHMM");
        if (e.get("number_absent") && !cid.number.empty())
          r.Fail(e.get("number_absent"), "'number_absent' is for a message without 'number'");
        cid.number_absent = absent == 1 ? 'P' : 'O';
        std::vector<uint8_t> msg = multiple ? sg::CallerIdMultiple(cid) : sg::CallerIdSingle(cid);
        if (bad_checksum) msg.back() = static_cast<uint8_t>(msg.back() ^ 0x5A);
        plan->messages.push_back(std::move(msg));
        longest = std::max(longest, plan->Length(k));
      }
      CheckFits(r, e, rep, longest, where);
      AudioSource s;
      s.kind = AudioSource::kFsk;
      s.start = at_index;
      s.end = at_index + longest;
      s.fsk = std::move(plan);
      AddRepeated(line, std::move(s), rep);
      break;
    }
    case 6:
    case 7: {
      std::vector<std::string> keys;
      if (kind == 6) {
        r.CheckKeys(e, {"at_ms", "kind", "number", "start", "end", "level_dbm0", "twist_db", "offset_pct", "on_ms",
                        "off_ms", "every_ms", "times"},
                    where);
        const std::string first = r.String(e, "start", "D"), last = r.String(e, "end", "C");
        for (std::string& number : Strings(r, e, "number", "", rep.times)) keys.push_back(first + number + last);
      } else {
        r.CheckKeys(e, {"at_ms", "kind", "digits", "level_dbm0", "twist_db", "offset_pct", "on_ms", "off_ms",
                        "every_ms", "times"},
                    where);
        if (!e.get("digits")) r.Fail(&e, "missing key 'digits'");
        keys = Strings(r, e, "digits", "", rep.times);
      }
      const sg::DtmfParams p = ReadDtmfParams(r, e);
      auto plan = std::make_shared<DtmfPlan>();
      plan->scale = 1.0 + p.offset_pct / 100.0;
      plan->peak_low = sg::PeakFromDbm0(p.level_dbm0);
      plan->peak_high = sg::PeakFromDbm0(p.level_dbm0 + p.twist_db);
      plan->on = static_cast<uint32_t>(p.on_ms) * sg::kSampleRate / 1000;
      plan->off = static_cast<uint32_t>(p.off_ms) * sg::kSampleRate / 1000;
      size_t most = 0;
      for (const std::string& k : keys) {
        if (k.size() > kMaxKeysPerEvent)
          r.Fail(&e, "more than " + std::to_string(kMaxKeysPerEvent) + " DTMF keys in one event");
        for (char c : k) {
          double lo, hi;
          if (!sg::DtmfFrequencies(c, &lo, &hi)) r.Fail(&e, std::string("'") + c + "' is not a DTMF key (0-9 * # A-D)");
        }
        most = std::max(most, k.size());
      }
      const uint64_t length = most * (uint64_t{plan->on} + plan->off);
      if (at_index + length > SampleIndex(kMaxMs)) r.Fail(&e, where + " lasts beyond one day of scenario time");
      CheckFits(r, e, rep, length, where);
      plan->keys = std::move(keys);
      AudioSource s;
      s.kind = AudioSource::kDtmf;
      s.start = at_index;
      s.end = at_index + length;
      s.dtmf = std::move(plan);
      AddRepeated(line, std::move(s), rep);
      break;
    }
    case 8: {
      r.CheckKeys(e, {"at_ms", "kind", "frequency", "level_dbm0", "duration_ms", "every_ms", "times"}, where);
      AudioSource s;
      s.kind = AudioSource::kTone;
      s.frequency = r.Number(e, "frequency", 1000, 50, 3900);
      s.peak = sg::PeakFromDbm0(r.Number(e, "level_dbm0", -10, -90, 3.14));
      const double d = r.Number(e, "duration_ms", 0, 0, kMaxMs);
      s.start = at_index;
      s.end = d > 0 ? at_index + SampleIndex(d) : kForever;
      CheckFits(r, e, rep, d > 0 ? SampleIndex(d) : kForever, where);
      AddRepeated(line, s, rep);
      break;
    }
    case 9: {
      r.CheckKeys(e, {"at_ms", "kind", "level_dbm0", "duration_ms", "every_ms", "times"}, where);
      AudioSource s;
      s.kind = AudioSource::kNoise;
      s.rms = sg::RmsFromDbm0(r.Number(e, "level_dbm0", -40, -90, 0));
      s.seed = seed;
      const double d = r.Number(e, "duration_ms", 0, 0, kMaxMs);
      s.start = at_index;
      s.end = d > 0 ? at_index + SampleIndex(d) : kForever;
      CheckFits(r, e, rep, d > 0 ? SampleIndex(d) : kForever, where);
      AddRepeated(line, s, rep);
      break;
    }
    case 10: {
      r.CheckKeys(e, {"at_ms", "kind", "file", "speech", "gain_db", "level_dbm0", "duration_ms", "loop", "every_ms",
                      "times"},
                  where);
      const bool speech = r.Bool(e, "speech", false);
      const bool has_file = e.get("file") != nullptr;
      if (speech == has_file) r.Fail(&e, "a 'voice' event needs either 'file' or speech = true");
      const double d = r.Number(e, "duration_ms", 0, 0, kMaxMs);
      AudioSource s;
      s.kind = AudioSource::kSamples;
      s.start = at_index;
      s.loop = r.Bool(e, "loop", false);
      if (has_file) {
        if (e.get("level_dbm0")) r.Fail(e.get("level_dbm0"), "'level_dbm0' is for speech; use 'gain_db'");
        s.samples = r.SoundFile(e.get("file"), r.String(e, "file", ""), r.Number(e, "gain_db", 0, -60, 40));
        s.end = d > 0 ? at_index + SampleIndex(d) : (s.loop ? kForever : at_index + s.samples->size());
      } else {
        if (e.get("gain_db")) r.Fail(e.get("gain_db"), "'gain_db' is for files; use 'level_dbm0'");
        const double level = r.Number(e, "level_dbm0", -18, -60, 0);
        // ten seconds of speech, repeated for longer durations
        const size_t len = d > 0 && d < 10000 ? static_cast<size_t>(SampleIndex(d)) : 80000;
        r.Store(&e, len);
        s.samples = std::make_shared<const std::vector<int16_t>>(sg::SpeechLike(level, len, seed));
        s.loop = true;
        s.end = d > 0 ? at_index + SampleIndex(d) : kForever;
      }
      CheckFits(r, e, rep, s.end == kForever ? kForever : s.end - s.start, where);
      AddRepeated(line, std::move(s), rep);
      break;
    }
    case 11: {
      r.CheckKeys(e, {"at_ms", "kind"}, where);
      quiets->push_back({at_index, line->audio.size()});
      break;
    }
  }
}

// No two ringing bursts of a line may overlap, over every repetition.
bool RingsOverlap(const std::vector<RingBurst>& rings, const Reader& r, const toml::node* at) {
  uint64_t total = 0;
  for (const RingBurst& b : rings) total += uint64_t{b.count} * b.times;
  if (total > kMaxRingBurstsPerLine)
    r.Fail(at, "more than " + std::to_string(kMaxRingBurstsPerLine) + " ringing bursts on one line");
  std::vector<std::pair<double, double>> bursts;
  bursts.reserve(static_cast<size_t>(total));
  for (const RingBurst& b : rings)
    for (uint32_t t = 0; t < b.times; ++t)
      for (uint32_t i = 0; i < b.count; ++i) {
        const double s = b.start_ms + t * b.every_ms + i * (b.on_ms + b.off_ms);
        bursts.emplace_back(s, s + b.on_ms);
      }
  std::sort(bursts.begin(), bursts.end());
  for (size_t i = 1; i < bursts.size(); ++i)
    if (bursts[i].first < bursts[i - 1].second) return true;
  return false;
}

void ReadLine(const Reader& r, const toml::table& lt, CardSetup* card, uint64_t seed,
              size_t line_table_no) {
  r.CheckKeys(lt, {"index", "state", "volts", "polarity", "event", "events"}, "a [[card.line]] table");
  const toml::node* idx = lt.get("index");
  if (!idx) r.Fail(&lt, "missing key 'index'");
  std::vector<int> indices;
  auto take = [&](const toml::node& n) {
    auto i = n.value_exact<int64_t>();
    if (!i) r.Fail(&n, "'index' must be an integer or an array of integers");
    if (*i < 0 || *i >= card->lines)
      r.Fail(&n, "line index " + std::to_string(*i) + " does not exist on a " +
                     std::to_string(card->lines) + "-line card");
    indices.push_back(static_cast<int>(*i));
  };
  if (const toml::array* a = idx->as_array()) {
    if (a->empty()) r.Fail(idx, "'index' is an empty array");
    for (const toml::node& n : *a) take(n);
  } else {
    take(*idx);
  }

  const int state = r.Choice(lt, "state", {"on_hook", "off_hook", "open"}, 0);
  const double def = state == 0 ? kOnHookVolts : state == 1 ? kOffHookVolts : 0.0;
  LineSetup proto;
  proto.volts = r.Number(lt, "volts", def, 0.0, 150.0);
  proto.reversed = r.Choice(lt, "polarity", {"normal", "reversed"}, 0) == 1;

  const toml::node* ev = lt.get("event");
  const toml::node* evs = lt.get("events");
  if (ev && evs) r.Fail(evs, "use either 'event' or 'events', not both");
  if (!ev) ev = evs;

  for (int li : indices) {
    LineSetup line = proto;
    std::vector<PendingQuiet> quiets;
    if (ev) {
      const toml::array* a = ev->as_array();
      if (!a) r.Fail(ev, "events must be an array of tables");
      size_t k = 0;
      for (const toml::node& n : *a) {
        const toml::table* et = n.as_table();
        if (!et) r.Fail(&n, "every event must be a table");
        const uint64_t ev_seed = Mix(Mix(Mix(seed, line_table_no), static_cast<uint64_t>(li)), k++);
        ReadEvent(r, *et, &line, ev_seed, &quiets);
      }
    }
    std::stable_sort(line.dc.begin(), line.dc.end(),
                     [](const DcChange& a, const DcChange& b) { return a.at_ms < b.at_ms; });
    std::sort(line.rings.begin(), line.rings.end(),
              [](const RingBurst& a, const RingBurst& b) { return a.start_ms < b.start_ms; });
    if (RingsOverlap(line.rings, r, ev)) r.Fail(ev, "ringing bursts of line " + std::to_string(li) + " overlap");
    // "quiet" ends every source that started before it (and its repetitions)
    for (const PendingQuiet& q : quiets)
      for (size_t i = 0; i < q.order && i < line.audio.size(); ++i)
        if (line.audio[i].start <= q.at) line.audio[i].cut = std::min(line.audio[i].cut, q.at);
    std::stable_sort(line.audio.begin(), line.audio.end(),
                     [](const AudioSource& a, const AudioSource& b) { return a.start < b.start; });
    std::erase_if(line.audio, [](const AudioSource& s) { return s.LastEnd() <= s.start; });
    line.dc.shrink_to_fit();
    line.rings.shrink_to_fit();
    line.audio.shrink_to_fit();
    card->line[li] = std::move(line);
  }
}

void ReadFault(const Reader& r, const toml::table& ft, CardSetup* card) {
  const int kind = r.Choice(ft, "kind", {"stall", "bad_frame", "read_fail", "short_read"}, -1);
  Fault f;
  f.kind = static_cast<Fault::Kind>(kind);
  if (!ft.get("at_ms")) r.Fail(&ft, "missing key 'at_ms'");
  f.at_ms = r.Number(ft, "at_ms", 0, 0, kMaxMs);
  switch (f.kind) {
    case Fault::kStall:
      r.CheckKeys(ft, {"kind", "at_ms"}, "a 'stall' fault");
      break;
    case Fault::kBadFrame:
      r.CheckKeys(ft, {"kind", "at_ms", "count", "every_ms"}, "a 'bad_frame' fault");
      if (card->family != Family::kNewer)
        r.Fail(&ft, "'bad_frame' needs a newer-family PCI card (only its blocks carry framing)");
      f.count = static_cast<int>(r.Integer(ft, "count", 1, 1, 100000));
      f.every_ms = r.Number(ft, "every_ms", 20, 20, kMaxMs);
      break;
    case Fault::kReadFail:
    case Fault::kShortRead:
      r.CheckKeys(ft, {"kind", "at_ms", "count", "bytes"},
                  f.kind == Fault::kReadFail ? "a 'read_fail' fault" : "a 'short_read' fault");
      if (card->bus != Bus::kUsb) r.Fail(&ft, "read faults need a USB card");
      f.count = static_cast<int>(r.Integer(ft, "count", 1, 1, 100000));
      if (f.kind == Fault::kReadFail) {
        if (ft.get("bytes")) r.Fail(ft.get("bytes"), "'bytes' belongs to a 'short_read' fault");
      } else {
        f.bytes = static_cast<uint32_t>(r.Integer(ft, "bytes", 64, 0, 8192));
      }
      break;
  }
  card->faults.push_back(f);
}

std::string DefaultIdText(int lines) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "CN01%02dTX4400", lines);
  return buf;
}

uint8_t DefaultIdByte(const CardSetup& c) {
  if (c.family != Family::kOlder) return 0x00;
  return c.lines == 4 ? 0x25 : c.lines == 8 ? 0x23 : 0x24;
}

void ReadCard(const Reader& r, const toml::table& ct, Scenario* sc, size_t card_no) {
  r.CheckKeys(ct,
              {"bus", "family", "lines", "count", "id_text", "id_byte", "id_family", "id_lines",
               "id_delay_ms", "id_missing", "upload_blocks", "line", "fault"},
              "a [[card]] table");
  CardSetup c;
  c.bus = r.Choice(ct, "bus", {"pci", "usb"}, -1) == 0 ? Bus::kPci : Bus::kUsb;
  const toml::node* lines_node = ct.get("lines");
  if (!lines_node) r.Fail(&ct, "missing key 'lines'");
  c.lines = static_cast<int>(r.Integer(ct, "lines", 16, 1, 16));
  if (c.bus == Bus::kPci) {
    c.family = r.Choice(ct, "family", {"older", "newer"}, -1) == 0 ? Family::kOlder : Family::kNewer;
    if (c.lines != 4 && c.lines != 8 && c.lines != 16)
      r.Fail(lines_node, "a PCI card has 4, 8 or 16 lines");
    for (auto k : {"id_family", "id_lines", "id_delay_ms", "id_missing", "upload_blocks"})
      if (ct.get(k)) r.Fail(ct.get(k), "'" + std::string(k) + "' is for USB cards");
    if (ct.get("id_text") && c.family == Family::kOlder)
      r.Fail(ct.get("id_text"), "older-family cards have no identification text");
    c.id_text = r.String(ct, "id_text", DefaultIdText(c.lines));
    if (c.id_text.size() > 32) r.Fail(ct.get("id_text"), "'id_text' is longer than 32 bytes");
    c.id_byte = static_cast<uint8_t>(r.Integer(ct, "id_byte", DefaultIdByte(c), 0, 255));
  } else {
    c.family = Family::kUsb;
    if (ct.get("family")) r.Fail(ct.get("family"), "'family' is for PCI cards");
    if (c.lines != 1 && c.lines != 2 && c.lines != 4 && c.lines != 8 && c.lines != 16)
      r.Fail(lines_node, "a USB card has 1, 2, 4, 8 or 16 lines");
    for (auto k : {"id_text", "id_byte"})
      if (ct.get(k)) r.Fail(ct.get(k), "'" + std::string(k) + "' is for PCI cards");
    const std::string fam = r.String(ct, "id_family", "9");
    if (fam.size() != 1) r.Fail(ct.get("id_family"), "'id_family' must be one character");
    c.id_family = fam[0];
    c.id_lines = static_cast<int>(r.Integer(ct, "id_lines", c.lines, 0, 99));
    c.id_delay_ms = r.Number(ct, "id_delay_ms", 2, 0, 60000);
    c.id_missing = r.Bool(ct, "id_missing", false);
    c.upload_blocks = static_cast<int>(r.Integer(ct, "upload_blocks", 32, 1, 1000));
  }
  const int64_t count = r.Integer(ct, "count", 1, 1, 16);

  if (const toml::node* ln = ct.get("line")) {
    const toml::array* a = ln->as_array();
    if (!a) r.Fail(ln, "'line' must be an array of tables ([[card.line]])");
    size_t k = 0;
    for (const toml::node& n : *a) {
      const toml::table* lt = n.as_table();
      if (!lt) r.Fail(&n, "every line must be a table");
      ReadLine(r, *lt, &c, Mix(sc->seed, card_no), k++);
    }
  }
  if (const toml::node* fn = ct.get("fault")) {
    const toml::array* a = fn->as_array();
    if (!a) r.Fail(fn, "'fault' must be an array of tables ([[card.fault]])");
    for (const toml::node& n : *a) {
      const toml::table* ft = n.as_table();
      if (!ft) r.Fail(&n, "every fault must be a table");
      ReadFault(r, *ft, &c);
    }
  }
  for (int64_t i = 0; i < count; ++i) sc->cards.push_back(c);
}

}  // namespace

bool LoadScenario(const std::string& path, Scenario* out, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = path + ":0:0: cannot be opened: " + std::strerror(errno);
    return false;
  }
  // Read at most one byte past the limit: a longer file is refused unread.
  std::string text(kMaxScenarioBytes + 1, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    *error = path + ":0:0: cannot be read";
    return false;
  }
  return LoadScenarioText(text, path, out, error);
}

bool LoadScenarioText(const std::string& text, const std::string& path, Scenario* out, std::string* error) {
  Reader r(path);
  Scenario sc;
  try {
    if (text.size() > kMaxScenarioBytes) {
      Failure f;
      f.reason = "the file is larger than " + std::to_string(kMaxScenarioBytes >> 20) + " MiB";
      throw f;
    }
    Failure bad;
    if (!CheckText(text, &bad)) throw bad;
    toml::table root;
    g_toml_check_failed = false;
    try {
      root = toml::parse(std::string_view(text), std::string_view(path));
    } catch (const toml::parse_error& e) {
      Failure f;
      f.pos = e.source().begin;
      f.reason = std::string(e.description());
      throw f;
    }
    if (g_toml_check_failed) {
      Failure f;
      f.reason = "the TOML text is malformed";
      throw f;
    }
    r.CheckKeys(root, {"speed", "seed", "card"}, "the top level");
    sc.speed = r.Number(root, "speed", 1.0, 0.01, 100.0);
    sc.seed = static_cast<uint64_t>(r.Integer(root, "seed", 1, 0, INT64_MAX));
    if (const toml::node* cn = root.get("card")) {
      const toml::array* a = cn->as_array();
      if (!a) r.Fail(cn, "'card' must be an array of tables ([[card]])");
      size_t k = 0;
      for (const toml::node& n : *a) {
        const toml::table* ct = n.as_table();
        if (!ct) r.Fail(&n, "every card must be a table");
        ReadCard(r, *ct, &sc, k++);
      }
    }
    size_t pci = 0, usb = 0;
    for (const CardSetup& c : sc.cards) (c.bus == Bus::kPci ? pci : usb)++;
    if (pci > 16 || usb > 16) r.Fail(root.get("card"), "more than 16 cards on one bus");
  } catch (const Failure& f) {
    *error = path + ":" + std::to_string(f.pos.line) + ":" + std::to_string(f.pos.column) + ": " +
             f.reason;
    return false;
  } catch (const std::exception& e) {
    *error = path + ":0:0: " + e.what();
    return false;
  } catch (...) {
    *error = path + ":0:0: cannot be read";
    return false;
  }
  *out = std::move(sc);
  return true;
}

namespace {
std::string g_scenario_error;  // set while the bus is made, read after
}  // namespace

Scenario LoadScenarioForBus(Bus bus) {
  Scenario sc;
  g_scenario_error.clear();
  const char* path = std::getenv("CARDCORE_SIM");
  if (!path || !*path) return sc;
  std::string error;
  if (FILE* f = std::fopen(path, "rb")) {
    std::fclose(f);
    if (!LoadScenario(path, &sc, &error)) {
      // "FILE:0:0: reason" when the reader knows no position.
      const std::string nowhere = std::string(path) + ":0:0: ";
      if (error.rfind(nowhere, 0) == 0) error = std::string(path) + ": " + error.substr(nowhere.size());
      g_scenario_error = "scenario " + error;
      return Scenario{};
    }
  } else {
    g_scenario_error = std::string("scenario ") + path + ": cannot be opened: " + std::strerror(errno);
    return Scenario{};
  }
  std::erase_if(sc.cards, [bus](const CardSetup& c) { return c.bus != bus; });
  return sc;
}

const char* ScenarioError() { return g_scenario_error.empty() ? nullptr : g_scenario_error.c_str(); }

}  // namespace plat::sim
