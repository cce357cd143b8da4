// Scenario reader: TOML through toml++, every key checked, every value range
// checked, errors with file, line and column.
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
#include <string_view>

#include <toml++/toml.h>

#include "platform/signals/signals.h"

namespace plat::sim {
namespace {

namespace sg = plat::signals;

constexpr double kMaxMs = 86400000.0;  // one day of scenario time

struct Failure {
  toml::source_position pos;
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

 private:
  static std::string Fmt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }
  std::string path_;
  std::filesystem::path dir_;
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

sg::DtmfParams ReadDtmfParams(const Reader& r, const toml::table& e) {
  sg::DtmfParams p;
  p.level_dbm0 = r.Number(e, "level_dbm0", -10.0, -60.0, 3.0);
  p.twist_db = r.Number(e, "twist_db", 0.0, -20.0, 20.0);
  p.offset_pct = r.Number(e, "offset_pct", 0.0, -10.0, 10.0);
  p.on_ms = static_cast<int>(r.Integer(e, "on_ms", 80, 1, 10000));
  p.off_ms = static_cast<int>(r.Integer(e, "off_ms", 80, 0, 10000));
  return p;
}

void AddSamples(LineSetup* line, uint64_t start, std::vector<int16_t> samples) {
  if (samples.empty()) return;
  AudioSource s;
  s.kind = AudioSource::kSamples;
  s.start = start;
  s.end = start + samples.size();
  s.samples = std::make_shared<const std::vector<int16_t>>(std::move(samples));
  line->audio.push_back(std::move(s));
}

struct PendingQuiet {
  uint64_t at;
  size_t order;
};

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
  switch (kind) {
    case 0:
    case 1:
    case 2: {
      r.CheckKeys(e, {"at_ms", "kind", "volts"}, where);
      const double def = kind == 0 ? kOnHookVolts : kind == 1 ? kOffHookVolts : 0.0;
      DcChange c;
      c.at_ms = at;
      c.sets_state = true;
      c.volts = r.Number(e, "volts", def, 0.0, 150.0);
      line->dc.push_back(c);
      break;
    }
    case 3: {
      r.CheckKeys(e, {"at_ms", "kind", "polarity"}, where);
      DcChange c;
      c.at_ms = at;
      c.sets_polarity = true;
      c.reversed = r.Choice(e, "polarity", {"normal", "reversed"}, 1) == 1;
      line->dc.push_back(c);
      break;
    }
    case 4: {
      r.CheckKeys(e, {"at_ms", "kind", "on_ms", "off_ms", "count", "volts", "frequency", "audio_dbm0"},
                  where);
      const double on = r.Number(e, "on_ms", 1000, 20, 60000);
      const double off = r.Number(e, "off_ms", 4000, 0, 60000);
      const int64_t count = r.Integer(e, "count", 1, 1, 1000);
      const double volts = r.Number(e, "volts", 75, 0, 150);
      const double freq = r.Number(e, "frequency", 25, 10, 100);
      const double leak = r.Number(e, "audio_dbm0", -20, -200, 3);
      for (int64_t i = 0; i < count; ++i) {
        RingBurst b;
        b.start_ms = at + i * (on + off);
        b.end_ms = b.start_ms + on;
        b.volts_rms = volts;
        b.frequency = freq;
        line->rings.push_back(b);
        if (leak > -90.0) {
          AudioSource s;
          s.kind = AudioSource::kTone;
          s.start = SampleIndex(b.start_ms);
          s.end = SampleIndex(b.end_ms);
          s.frequency = freq;
          s.peak = sg::PeakFromDbm0(leak);
          line->audio.push_back(s);
        }
      }
      break;
    }
    case 5: {
      r.CheckKeys(e, {"at_ms", "kind", "standard", "format", "number", "name", "datetime",
                      "number_absent", "checksum", "level_dbm0", "seizure_bits", "mark_bits"},
                  where);
      sg::FskParams p;
      p.standard = r.Choice(e, "standard", {"bell202", "v23"}, 0) == 1 ? sg::FskStandard::kV23
                                                                      : sg::FskStandard::kBell202;
      const bool multiple = r.Choice(e, "format", {"single", "multiple"}, 0) == 1;
      p.level_dbm0 = r.Number(e, "level_dbm0", -13.0, -60.0, 3.0);
      p.seizure_bits = static_cast<int>(r.Integer(e, "seizure_bits", 300, 0, 10000));
      p.mark_bits = static_cast<int>(r.Integer(e, "mark_bits", 180, 0, 10000));
      sg::CallerId cid;
      cid.number = r.String(e, "number", "");
      cid.name = r.String(e, "name", "");
      cid.datetime = r.String(e, "datetime", "");
      if (cid.number.size() > 20) r.Fail(e.get("number"), "'number' is longer than 20 characters");
      if (cid.name.size() > 20) r.Fail(e.get("name"), "'name' is longer than 20 characters");
      if (!cid.name.empty() && !multiple)
        r.Fail(e.get("name"), "'name' needs format = \"multiple\"");
      if (!cid.datetime.empty() && !sg::ValidCallerIdDateTime(cid.datetime))
        r.Fail(e.get("datetime"), "'datetime' must be 8 digits MMDDHHMM");
      const int absent = r.Choice(e, "number_absent", {"O", "P"}, 0);
      if (e.get("number_absent") && !cid.number.empty())
        r.Fail(e.get("number_absent"), "'number_absent' is for a message without 'number'");
      cid.number_absent = absent == 1 ? 'P' : 'O';
      const bool bad_checksum = r.Choice(e, "checksum", {"good", "bad"}, 0) == 1;
      std::vector<uint8_t> msg = multiple ? sg::CallerIdMultiple(cid) : sg::CallerIdSingle(cid);
      if (bad_checksum) msg.back() = static_cast<uint8_t>(msg.back() ^ 0x5A);
      AddSamples(line, at_index, sg::FskModulate(msg, p));
      break;
    }
    case 6:
    case 7: {
      std::string keys;
      if (kind == 6) {
        r.CheckKeys(e, {"at_ms", "kind", "number", "start", "end", "level_dbm0", "twist_db",
                        "offset_pct", "on_ms", "off_ms"},
                    where);
        keys = r.String(e, "start", "D") + r.String(e, "number", "") + r.String(e, "end", "C");
      } else {
        r.CheckKeys(e, {"at_ms", "kind", "digits", "level_dbm0", "twist_db", "offset_pct", "on_ms",
                        "off_ms"},
                    where);
        if (!e.get("digits")) r.Fail(&e, "missing key 'digits'");
        keys = r.String(e, "digits", "");
      }
      for (char c : keys) {
        double lo, hi;
        if (!sg::DtmfFrequencies(c, &lo, &hi))
          r.Fail(&e, std::string("'") + c + "' is not a DTMF key (0-9 * # A-D)");
      }
      AddSamples(line, at_index, sg::DtmfSequence(keys, ReadDtmfParams(r, e)));
      break;
    }
    case 8: {
      r.CheckKeys(e, {"at_ms", "kind", "frequency", "level_dbm0", "duration_ms"}, where);
      AudioSource s;
      s.kind = AudioSource::kTone;
      s.frequency = r.Number(e, "frequency", 1000, 50, 3900);
      s.peak = sg::PeakFromDbm0(r.Number(e, "level_dbm0", -10, -90, 3.14));
      const double d = r.Number(e, "duration_ms", 0, 0, kMaxMs);
      s.start = at_index;
      s.end = d > 0 ? at_index + SampleIndex(d) : kForever;
      line->audio.push_back(s);
      break;
    }
    case 9: {
      r.CheckKeys(e, {"at_ms", "kind", "level_dbm0", "duration_ms"}, where);
      AudioSource s;
      s.kind = AudioSource::kNoise;
      s.rms = sg::RmsFromDbm0(r.Number(e, "level_dbm0", -40, -90, 0));
      s.seed = seed;
      const double d = r.Number(e, "duration_ms", 0, 0, kMaxMs);
      s.start = at_index;
      s.end = d > 0 ? at_index + SampleIndex(d) : kForever;
      line->audio.push_back(s);
      break;
    }
    case 10: {
      r.CheckKeys(e, {"at_ms", "kind", "file", "speech", "gain_db", "level_dbm0", "duration_ms", "loop"},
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
        s.samples = ReadSoundFile(r, e.get("file"), r.String(e, "file", ""),
                                  r.Number(e, "gain_db", 0, -60, 40));
        s.end = d > 0 ? at_index + SampleIndex(d)
                      : (s.loop ? kForever : at_index + s.samples->size());
      } else {
        if (e.get("gain_db")) r.Fail(e.get("gain_db"), "'gain_db' is for files; use 'level_dbm0'");
        const double level = r.Number(e, "level_dbm0", -18, -60, 0);
        // ten seconds of speech, repeated for longer durations
        const size_t len = d > 0 && d < 10000 ? static_cast<size_t>(SampleIndex(d)) : 80000;
        s.samples = std::make_shared<const std::vector<int16_t>>(sg::SpeechLike(level, len, seed));
        s.loop = true;
        s.end = d > 0 ? at_index + SampleIndex(d) : kForever;
      }
      line->audio.push_back(std::move(s));
      break;
    }
    case 11: {
      r.CheckKeys(e, {"at_ms", "kind"}, where);
      quiets->push_back({at_index, line->audio.size()});
      break;
    }
  }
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
    for (size_t i = 1; i < line.rings.size(); ++i)
      if (line.rings[i].start_ms < line.rings[i - 1].end_ms)
        r.Fail(ev, "ringing bursts of line " + std::to_string(li) + " overlap");
    // "quiet" ends every source that started before it
    for (const PendingQuiet& q : quiets)
      for (size_t i = 0; i < q.order && i < line.audio.size(); ++i)
        if (line.audio[i].start <= q.at && line.audio[i].end > q.at) line.audio[i].end = q.at;
    std::stable_sort(line.audio.begin(), line.audio.end(),
                     [](const AudioSource& a, const AudioSource& b) { return a.start < b.start; });
    std::erase_if(line.audio, [](const AudioSource& s) { return s.end <= s.start; });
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
  Reader r(path);
  Scenario sc;
  try {
    toml::table root;
    try {
      root = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
      Failure f;
      f.pos = e.source().begin;
      f.reason = std::string(e.description());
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
