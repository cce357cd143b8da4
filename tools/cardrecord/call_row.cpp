#include "tools/cardrecord/call_row.h"

#include <cstdlib>

namespace cardrecord {

namespace {
std::optional<std::string> Num(std::optional<int64_t> v) {
  if (!v) return std::nullopt;
  return std::to_string(*v);
}
bool ToInt(const std::optional<std::string>& v, int64_t* out) {
  if (!v || v->empty()) return false;
  char* end = nullptr;
  *out = std::strtoll(v->c_str(), &end, 10);
  return *end == '\0';
}
}  // namespace

std::vector<std::optional<std::string>> CallRowValues(const CallRow& r) {
  return {r.host,
          std::to_string(r.card),
          std::to_string(r.line),
          r.direction,
          r.first_ring,
          r.answered,
          r.ended,
          Num(r.duration_ms),
          std::to_string(r.rings),
          r.cid_format,
          r.cid_status,
          r.cid_number,
          r.cid_name,
          r.cid_datetime,
          r.cid_number_absent,
          r.cid_name_absent,
          r.digits,
          r.file,
          Num(r.bytes),
          r.state,
          r.reason};
}

bool CallRowFromValues(const std::vector<std::optional<std::string>>& v, CallRow* r) {
  if (static_cast<int>(v.size()) != kCallColumnCount) return false;
  int64_t n = 0;
  if (!v[0] || !v[3] || !v[19]) return false;
  r->host = *v[0];
  if (!ToInt(v[1], &n)) return false;
  r->card = static_cast<uint32_t>(n);
  if (!ToInt(v[2], &n)) return false;
  r->line = static_cast<uint32_t>(n);
  r->direction = *v[3];
  r->first_ring = v[4];
  r->answered = v[5];
  r->ended = v[6];
  r->duration_ms = ToInt(v[7], &n) ? std::optional<int64_t>(n) : std::nullopt;
  if (!ToInt(v[8], &n)) return false;
  r->rings = static_cast<uint32_t>(n);
  r->cid_format = v[9];
  r->cid_status = v[10];
  r->cid_number = v[11];
  r->cid_name = v[12];
  r->cid_datetime = v[13];
  r->cid_number_absent = v[14];
  r->cid_name_absent = v[15];
  r->digits = v[16];
  r->file = v[17];
  r->bytes = ToInt(v[18], &n) ? std::optional<int64_t>(n) : std::nullopt;
  r->state = *v[19];
  r->reason = v[20];
  return true;
}

}  // namespace cardrecord
