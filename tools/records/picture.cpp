#include "tools/records/picture.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/common/caller_id_text.h"
#include "tools/records/report.h"

namespace records {

namespace {

void SetColour(cairo_t* cr, Rgb c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

// Cairo's text calls take UTF-8 only; caller-ID text is any bytes.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return out;
}

void Text(cairo_t* cr, double x, double y, const std::string& s, double size, Rgb colour) {
  cairo_set_font_size(cr, size);
  SetColour(cr, colour);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, Printable(s).c_str());
}

// A band of solid pixels from column x0 to x1 (inclusive): no antialiasing,
// so each pixel has the band's colour exactly.
void Band(cairo_t* cr, int x0, int x1, int top, int height, Rgb colour) {
  SetColour(cr, colour);
  cairo_rectangle(cr, x0, top, x1 - x0 + 1, height);
  cairo_fill(cr);
}

double TickStep(double seconds, int plot_width) {
  static constexpr double kSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1200, 1800, 3600, 7200};
  for (double step : kSteps) {
    if (seconds / step * 70.0 <= plot_width) return step;
  }
  return std::ceil(seconds / (plot_width / 70.0) / 3600.0) * 3600.0;
}

// The bins of the timeline that fall into pixel column x.
struct Column {
  bool any = false;
  int16_t min = 0, max = 0;
  uint32_t records = 0, on_hook = 0, voice = 0;
};

Column ColumnAt(const Analysis& a, const PictureLayout& l, int x) {
  Column c;
  if (a.timeline.empty()) return c;
  const double bin_seconds = a.records_per_bin * (kRecordMs / 1000.0);
  const double t0 = (x - l.left) * l.seconds / l.plot_width();
  const double t1 = (x + 1 - l.left) * l.seconds / l.plot_width();
  size_t b0 = static_cast<size_t>(std::max(0.0, std::floor(t0 / bin_seconds)));
  size_t b1 = static_cast<size_t>(std::max(0.0, std::ceil(t1 / bin_seconds)));
  b1 = std::min(std::max(b1, b0 + 1), a.timeline.size());
  for (size_t b = b0; b < b1; ++b) {
    const TimelineBin& bin = a.timeline[b];
    if (bin.records == 0) continue;
    c.min = c.any ? std::min(c.min, bin.min) : bin.min;
    c.max = c.any ? std::max(c.max, bin.max) : bin.max;
    c.any = true;
    c.records += bin.records;
    c.on_hook += bin.on_hook;
    c.voice += bin.voice;
  }
  return c;
}

std::string Caption(const Analysis& a) {
  std::string s;
  for (const CallerIdMessage& m : a.messages) {
    if (m.burst >= 0) {
      s = "caller-ID: " + DescribeCallerId(m.bytes);
      break;
    }
  }
  if (s.empty()) {
    const std::vector<DtmfCallerId> dtmf = FindDtmfCallerIds(a);
    if (!dtmf.empty()) s = "caller-ID: " + tools::CallerIdText(dtmf.front().cid);
    if (!s.empty() && !a.bursts.empty()) s += "; FSK burst(s) damaged by GSM coding";
  }
  if (s.empty()) {
    s = a.bursts.empty() ? "no caller-ID signal"
                         : std::to_string(a.bursts.size()) + " caller-ID burst(s), damaged by GSM coding beyond decoding";
  }
  if (!a.digits.empty()) {
    s += "; DTMF ";
    for (const DtmfDigit& d : a.digits) s += d.key;
  }
  return s;
}

}  // namespace

int PictureLayout::X(double t) const {
  const double x = left + t / (seconds > 0 ? seconds : 1.0) * plot_width();
  return static_cast<int>(std::clamp(std::floor(x), static_cast<double>(left), static_cast<double>(width - right - 1)));
}

PictureLayout LayoutFor(double seconds, int width, int height) {
  PictureLayout l;
  l.width = std::max(width, 300);
  l.height = std::max(height, 360);
  l.seconds = seconds > 0 ? seconds : kRecordMs / 1000.0;
  return l;
}

bool DrawRecordingPng(const std::string& file, const Analysis& a, const PictureLayout& l, const std::string& png_path,
                      std::string* error) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  SetColour(cr, kBackground);
  cairo_paint(cr);

  const Rgb ink{20, 20, 20}, grid{225, 225, 225};
  char head[256];
  std::snprintf(head, sizeof(head), " - %.2f s, on-hook %.2f s, off-hook %.2f s", RecordSeconds(a.records),
                RecordSeconds(a.on_hook_records), RecordSeconds(a.records - a.on_hook_records));
  Text(cr, 10, l.caption_top + 14, file + head, 14, ink);
  Text(cr, 10, l.caption_top + 34, Caption(a), 13, ink);

  // Lane names.
  Text(cr, 8, l.wave_top + l.wave_height / 2 + 4, "audio", 11, ink);
  Text(cr, 8, l.hook_top + l.hook_height / 2 + 4, "hook", 11, ink);
  Text(cr, 8, l.voice_top + l.voice_height / 2 + 4, "voice", 11, ink);
  Text(cr, 8, l.events_top + l.events_height - 4, "events", 11, ink);

  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  const int x_end = l.width - l.right - 1;
  const int last = a.records ? l.X(RecordSeconds(a.records) - 1e-9) : l.left;
  const double mid = l.wave_top + l.wave_height / 2.0;
  const double scale = (l.wave_height / 2.0 - 1) / 32768.0;
  Band(cr, l.left, x_end, static_cast<int>(mid), 1, grid);
  for (int x = l.left; x <= last; ++x) {
    const Column c = ColumnAt(a, l, x);
    if (!c.any) continue;
    const int y0 = static_cast<int>(std::floor(mid - c.max * scale));
    const int y1 = static_cast<int>(std::ceil(mid - c.min * scale));
    Band(cr, x, x, y0, std::max(1, y1 - y0 + 1), kWaveColour);
    Band(cr, x, x, l.hook_top, l.hook_height, 2 * c.on_hook >= c.records ? kOnHookColour : kOffHookColour);
    if (c.voice > 0) Band(cr, x, x, l.voice_top, l.voice_height, kVoiceColour);
  }

  // Caller-ID bursts: a bar in the events band and a shade over the audio.
  for (size_t b = 0; b < a.bursts.size(); ++b) {
    const FskBurst& burst = a.bursts[b];
    const int x0 = l.X(RecordSeconds(burst.first_record));
    const int x1 = std::max(x0, l.X(RecordSeconds(burst.first_record + burst.records) - 1e-9));
    Band(cr, x0, x1, l.events_top + 14, l.events_height - 14, kBurstColour);
    SetColour(cr, kBurstColour, 0.12);
    cairo_rectangle(cr, x0, l.wave_top, x1 - x0 + 1, l.wave_height);
    cairo_fill(cr);
  }
  // DTMF digits: a tick in the events band.
  for (const DtmfDigit& d : a.digits) {
    const int x = l.X(RecordSeconds(d.record));
    Band(cr, x, x + 1, l.events_top + 14, l.events_height - 14, kDigitColour);
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  for (size_t b = 0; b < a.bursts.size(); ++b) {
    const int x0 = l.X(RecordSeconds(a.bursts[b].first_record));
    Text(cr, x0, l.events_top + 10, JudgeBurst(a, b).sound ? "caller-ID" : "caller-ID (damaged)", 10, kBurstColour);
  }
  for (const DtmfDigit& d : a.digits) {
    Text(cr, l.X(RecordSeconds(d.record)) - 2, l.events_top + 10, std::string(1, d.key), 11, kDigitColour);
  }

  // Time axis.
  SetColour(cr, ink);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, l.left, l.axis_top + 0.5);
  cairo_line_to(cr, x_end + 1, l.axis_top + 0.5);
  cairo_stroke(cr);
  const double step = TickStep(l.seconds, l.plot_width());
  for (int k = 0;; ++k) {
    const double t = k * step;
    if (t > l.seconds + 1e-9) break;
    const int x = l.X(t);
    cairo_move_to(cr, x + 0.5, l.axis_top);
    cairo_line_to(cr, x + 0.5, l.axis_top + 6);
    cairo_stroke(cr);
    char label[32];
    if (step < 1) std::snprintf(label, sizeof(label), "%.1f", t);
    else std::snprintf(label, sizeof(label), "%.0f", t);
    Text(cr, x - 6, l.axis_top + 20, label, 11, ink);
  }
  Text(cr, l.left + l.plot_width() / 2 - 30, l.axis_top + 38, "time (s)", 12, ink);

  cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  if (drawn == CAIRO_STATUS_SUCCESS) drawn = cairo_surface_status(surface);
  const cairo_status_t written =
      drawn == CAIRO_STATUS_SUCCESS ? cairo_surface_write_to_png(surface, png_path.c_str()) : drawn;
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) {
    if (error) *error = "cannot write " + png_path + ": " + cairo_status_to_string(written);
    return false;
  }
  return true;
}

void ReleasePictureCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace records
