#include "tools/records/report.h"

#include <cstdarg>
#include <cstdio>

#include "core/cid/caller_id.h"
#include "tools/common/caller_id_text.h"
#include "tools/records/record_reader.h"

namespace records {

namespace {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s;
  if (n > 0) {
    s.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), fmt, again);
    s.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return s;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) s += Format(i ? " %02X" : "%02X", bytes[i]);
  return s;
}

// Length of the UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Length(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return 0;
  }
  return n;
}

constexpr uint64_t kDtmfRunGapRecords = 50;  // digits of one DTMF caller-ID come well within 1 s

const char* FormatName(uint32_t f) {
  switch (f) {
    case CARDCORE_CID_SDMF: return "sdmf";
    case CARDCORE_CID_MDMF: return "mdmf";
    case CARDCORE_CID_DTMF: return "dtmf";
  }
  return "none";
}

const char* StatusName(uint32_t s) {
  switch (s) {
    case CARDCORE_CID_OK: return "ok";
    case CARDCORE_CID_INCOMPLETE: return "incomplete";
    case CARDCORE_CID_BAD_CHECKSUM: return "bad_checksum";
  }
  return "malformed";
}

std::string JsonText(const char* s) { return *s ? JsonString(s) : std::string("null"); }
std::string JsonChar(char c) { return c ? JsonString(std::string(1, c)) : std::string("null"); }

// The parsed fields of a caller-ID as JSON members (without braces).
std::string JsonCallerIdFields(const CallerId& c) {
  return std::string("\"format\":\"") + FormatName(c.format) + "\",\"status\":\"" + StatusName(c.status) +
         "\",\"number\":" + JsonText(c.number) + ",\"number_absent\":" + JsonChar(c.number_absent) +
         ",\"name\":" + JsonText(c.name) + ",\"name_absent\":" + JsonChar(c.name_absent) +
         ",\"datetime\":" + JsonText(c.datetime);
}

}  // namespace

BurstVerdict JudgeBurst(const Analysis& a, size_t b) {
  BurstVerdict v;
  for (const CallerIdMessage& m : a.messages) {
    if (m.burst != static_cast<int>(b)) continue;
    v.decoded = true;
    CallerId cid;
    v.sound |= ParseCallerId(m.bytes.data(), static_cast<uint32_t>(m.bytes.size()), &cid) == 1 &&
               cid.status == CARDCORE_CID_OK;
  }
  return v;
}

std::vector<DtmfCallerId> FindDtmfCallerIds(const Analysis& a) {
  std::vector<DtmfCallerId> found;
  for (size_t i = 0; i < a.digits.size();) {
    if (!a.digits[i].on_hook) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < a.digits.size() && a.digits[end].on_hook &&
           a.digits[end].record - a.digits[end - 1].record <= kDtmfRunGapRecords) {
      ++end;
    }
    std::vector<uint8_t> codes;
    for (size_t k = i; k < end; ++k) codes.push_back(a.digits[k].code);
    DtmfCallerId d;
    d.record = a.digits[i].record;
    if (cardcore::ParseDtmfCallerId(codes.data(), static_cast<uint32_t>(codes.size()), true, &d.cid) == 1) {
      found.push_back(d);
    }
    i = end;
  }
  return found;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += Format("\\u%04x", c);
      ++i;
    } else if (const size_t n = Utf8Length(s, i)) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

std::string DescribeCallerId(const std::vector<uint8_t>& bytes) {
  CallerId cid;
  if (ParseCallerId(bytes.data(), static_cast<uint32_t>(bytes.size()), &cid) == 1) return tools::CallerIdText(cid);
  return "bytes " + Hex(bytes);
}

std::string TextReport(const std::string& file, const Analysis& a) {
  std::string out = Format("%s: %llu records of %zu bytes = %.2f s\n", file.c_str(),
                           static_cast<unsigned long long>(a.records), kRecordBytes, RecordSeconds(a.records));
  out += Format("line on-hook %.2f s, off-hook %.2f s, %llu hook changes\n", RecordSeconds(a.on_hook_records),
                RecordSeconds(a.records - a.on_hook_records), static_cast<unsigned long long>(a.hook_changes));
  if (a.unmarked) {
    out += Format("%llu records hold no valid GSM 06.10 frame\n", static_cast<unsigned long long>(a.unmarked));
  }
  for (size_t b = 0; b < a.bursts.size(); ++b) {
    const FskBurst& burst = a.bursts[b];
    const std::string standard = burst.Standard();
    out += Format("caller-ID FSK signal at %6.2f s, %.2f s long (%s)\n", RecordSeconds(burst.first_record),
                  RecordSeconds(burst.records), standard.empty() ? "no mark tone seen" : (standard + " tones").c_str());
    for (const CallerIdMessage& m : a.messages) {
      if (m.burst == static_cast<int>(b)) out += "  caller-ID: " + DescribeCallerId(m.bytes) + "\n";
    }
    const BurstVerdict v = JudgeBurst(a, b);
    if (!v.decoded) out += "  GSM coding damaged this burst beyond decoding: no caller-ID message came out of it\n";
    else if (!v.sound) out += "  GSM coding damaged this burst: the message's length or checksum does not hold\n";
  }
  if (a.bursts.empty()) out += "no caller-ID FSK signal in the audio\n";
  for (const CallerIdMessage& m : a.messages) {
    if (m.burst >= 0) continue;
    out += Format("caller-ID decoded at %6.2f s outside the bursts: ", RecordSeconds(m.record)) +
           DescribeCallerId(m.bytes) + "\n";
  }
  if (a.digits.empty()) {
    out += "no DTMF digits in the audio\n";
  } else {
    std::string keys;
    for (const DtmfDigit& d : a.digits) keys += d.key;
    out += Format("DTMF digits heard: %s\n", keys.c_str());
    std::string on_hook, off_hook;
    for (const DtmfDigit& d : a.digits) (d.on_hook ? on_hook : off_hook) += d.key;
    if (!on_hook.empty()) out += "  while on-hook (caller-ID sent as DTMF): " + on_hook + "\n";
    if (!off_hook.empty()) out += "  while off-hook (dialled): " + off_hook + "\n";
    for (const DtmfCallerId& d : FindDtmfCallerIds(a)) {
      out += Format("caller-ID sent as DTMF at %6.2f s: ", RecordSeconds(d.record)) + tools::CallerIdText(d.cid) + "\n";
    }
    for (const DtmfDigit& d : a.digits) {
      out += Format("  DTMF %c at %6.2f s (line %s)\n", d.key, RecordSeconds(d.record),
                    d.on_hook ? "on-hook" : "off-hook");
    }
  }
  if (a.events_dropped) {
    out += Format("%llu further bursts, messages or digits not listed\n",
                  static_cast<unsigned long long>(a.events_dropped));
  }
  return out;
}

std::string JsonReport(const std::string& file, const Analysis& a) {
  std::string out = "{\"file\":" + JsonString(file);
  out += Format(",\"records\":%llu,\"seconds\":%.2f,\"on_hook_s\":%.2f,\"off_hook_s\":%.2f,\"hook_changes\":%llu",
                static_cast<unsigned long long>(a.records), RecordSeconds(a.records),
                RecordSeconds(a.on_hook_records), RecordSeconds(a.records - a.on_hook_records),
                static_cast<unsigned long long>(a.hook_changes));
  out += Format(",\"undecodable_records\":%llu", static_cast<unsigned long long>(a.unmarked));
  out += ",\"fsk_bursts\":[";
  for (size_t b = 0; b < a.bursts.size(); ++b) {
    const FskBurst& burst = a.bursts[b];
    const BurstVerdict v = JudgeBurst(a, b);
    const std::string standard = burst.Standard();
    out += Format("%s{\"start_s\":%.2f,\"length_s\":%.2f,\"standard\":", b ? "," : "",
                  RecordSeconds(burst.first_record), RecordSeconds(burst.records));
    out += standard.empty() ? "null" : JsonString(standard);
    out += Format(",\"decoded\":%s,\"damaged\":%s}", v.decoded ? "true" : "false", v.sound ? "false" : "true");
  }
  out += "],\"caller_id\":[";
  for (size_t i = 0; i < a.messages.size(); ++i) {
    const CallerIdMessage& m = a.messages[i];
    out += Format("%s{\"at_s\":%.2f,\"burst\":", i ? "," : "", RecordSeconds(m.record));
    out += m.burst >= 0 ? Format("%d", m.burst) : "null";
    out += ",\"bytes\":" + JsonString(Hex(m.bytes));
    CallerId cid;
    if (ParseCallerId(m.bytes.data(), static_cast<uint32_t>(m.bytes.size()), &cid) == 1) {
      out += "," + JsonCallerIdFields(cid);
    }
    out += "}";
  }
  out += "],\"dtmf\":[";
  for (size_t i = 0; i < a.digits.size(); ++i) {
    const DtmfDigit& d = a.digits[i];
    out += Format("%s{\"key\":\"%c\",\"at_s\":%.2f,\"line\":\"%s\"}", i ? "," : "", d.key, RecordSeconds(d.record),
                  d.on_hook ? "on-hook" : "off-hook");
  }
  out += "],\"dtmf_caller_id\":[";
  const std::vector<DtmfCallerId> dtmf_cids = FindDtmfCallerIds(a);
  for (size_t i = 0; i < dtmf_cids.size(); ++i) {
    out += Format("%s{\"at_s\":%.2f,", i ? "," : "", RecordSeconds(dtmf_cids[i].record)) +
           JsonCallerIdFields(dtmf_cids[i].cid) + "}";
  }
  out += Format("],\"not_listed\":%llu}\n", static_cast<unsigned long long>(a.events_dropped));
  return out;
}

}  // namespace records
