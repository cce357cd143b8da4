#include "tools/common/caller_id_text.h"

#include <cstdio>

namespace tools {

namespace {

std::string Absence(char reason) {
  if (reason == 'P') return "private";
  if (reason == 'O') return "unavailable";
  return std::string("absent (") + reason + ")";
}

std::string Status(uint32_t status) {
  switch (status) {
    case CARDCORE_CID_OK: return "checksum ok";
    case CARDCORE_CID_BAD_CHECKSUM: return "checksum WRONG";
    case CARDCORE_CID_INCOMPLETE: return "incomplete";
    default: return "malformed";
  }
}

}  // namespace

std::string CallerIdText(const CallerId& cid) {
  std::string s;
  if (cid.number[0] != '\0') {
    s = std::string("number ") + cid.number;
  } else if (cid.number_absent != 0) {
    s = "number " + Absence(cid.number_absent);
  } else {
    s = "no number";
  }
  if (cid.name[0] != '\0') {
    s += std::string(", name \"") + cid.name + "\"";
  } else if (cid.name_absent != 0) {
    s += ", name " + Absence(cid.name_absent);
  }
  const std::string dt = cid.datetime;
  if (dt.size() == 8) s += ", date " + dt.substr(0, 2) + "-" + dt.substr(2, 2) + " " + dt.substr(4, 2) + ":" + dt.substr(6, 2);
  if (cid.called_number[0] != '\0') s += std::string(", called ") + cid.called_number;
  char kind[48];
  if (cid.format == CARDCORE_CID_DTMF) {
    std::snprintf(kind, sizeof kind, " (DTMF)");
  } else {
    s += ", " + Status(cid.status);
    std::snprintf(kind, sizeof kind, " (FSK %s message 0x%02X)",
                  cid.format == CARDCORE_CID_SDMF ? "single" : "multiple", cid.message_type);
  }
  return s + kind;
}

void PrintArrivedCallerIds(void* window) {
  if (window == nullptr) return;
  CardMessage m;
  while (GetNotifyMessage(window, &m, 0) == 1) {
    if (m.message != CARDCORE_EVT_CALLER_ID) continue;
    CallerId cid;
    if (GetCallerId(m.wParam, &cid) != 1) continue;
    std::fprintf(stderr, "caller-ID on line %u: %s\n", m.wParam + 1, CallerIdText(cid).c_str());
  }
  std::fflush(stderr);
}

}  // namespace tools
