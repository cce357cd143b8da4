#include "core/report/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cardcore/cardcore.h"
#include "platform/clock.h"

namespace cardcore {
namespace {

struct ReportRing {
  std::mutex lock;
  CardReport slots[kReportSlots] = {};
  uint32_t total = 0;         // reports added since the last clear
  int64_t start_ns = plat::QueryPerformanceCounter();  // monotonic time of the last clear
};

ReportRing& Ring() {
  static ReportRing ring;
  return ring;
}

void Store(bool once, uint32_t code, int32_t card, const char* fmt, va_list ap) {
  CardReport r{};
  r.code = code;
  r.card = card;
  const int n = std::vsnprintf(r.text, sizeof(r.text), fmt, ap);
  (void)n;
  for (char& c : r.text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  ReportRing& ring = Ring();
  std::lock_guard<std::mutex> hold(ring.lock);
  if (once) {
    const uint32_t kept = ring.total < kReportSlots ? ring.total : kReportSlots;
    for (uint32_t i = 0; i < kept; ++i) {
      const CardReport& k = ring.slots[i];
      if (k.code == code && std::strcmp(k.text, r.text) == 0) return;
    }
  }
  const int64_t ms = (plat::QueryPerformanceCounter() - ring.start_ns) / 1000000;
  r.at_ms = ms < 0 ? 0 : static_cast<uint32_t>(ms);
  r.seq = ring.total;
  ring.slots[ring.total % kReportSlots] = r;
  ++ring.total;
}

}  // namespace

void ClearReports() {
  ReportRing& ring = Ring();
  std::lock_guard<std::mutex> hold(ring.lock);
  ring.total = 0;
  ring.start_ns = plat::QueryPerformanceCounter();
}

void AddReport(uint32_t code, int32_t card, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Store(false, code, card, fmt, ap);
  va_end(ap);
}

void AddReportOnce(uint32_t code, int32_t card, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Store(true, code, card, fmt, ap);
  va_end(ap);
}

}  // namespace cardcore

extern "C" uint32_t GetCardReports(uint32_t first, CardReport* out, uint32_t max) {
  if (out == nullptr) return 0;
  cardcore::ReportRing& ring = cardcore::Ring();
  std::lock_guard<std::mutex> hold(ring.lock);
  const uint32_t oldest = ring.total > cardcore::kReportSlots ? ring.total - cardcore::kReportSlots : 0;
  uint32_t seq = first > oldest ? first : oldest;
  uint32_t n = 0;
  for (; seq < ring.total && n < max; ++seq, ++n) out[n] = ring.slots[seq % cardcore::kReportSlots];
  return n;
}
