// Caller-ID message parsing (FSK messages) and DTMF caller-ID recognition.
//
// An FSK message is: type byte, length byte L, L data bytes, checksum; all
// L + 3 bytes sum to 0 mod 256. Single-data messages (type 0x04) carry
// MMDDHHMM and the number (or 'O'/'P' for an absent number) as plain text;
// parameter messages (0x80, 0x82, ...) carry a list of (type, length, value).
//
// Every read is bounded twice: by the bytes received (`length`) and by the
// message the length byte declares; a hostile length byte can neither make
// the parser read past the buffer nor past the message.
#include "core/cid/caller_id.h"

#include <cstring>

namespace cardcore {

namespace {

// Parameter types of the multiple-data-message format.
constexpr uint8_t kParamDateTime = 0x01;       // MMDDHHMM
constexpr uint8_t kParamCallingNumber = 0x02;
constexpr uint8_t kParamCalledNumber = 0x03;   // called line identity
constexpr uint8_t kParamNumberAbsent = 0x04;   // 'O' unavailable, 'P' private
constexpr uint8_t kParamName = 0x07;
constexpr uint8_t kParamNameAbsent = 0x08;     // 'O' unavailable, 'P' private
constexpr uint8_t kParamCallType = 0x11;

constexpr uint32_t kDateTimeChars = 8;

// Copies n bytes as text into a field of N chars, cut to N - 1, NUL-terminated.
template <size_t N>
void CopyText(char (&field)[N], const uint8_t* value, uint32_t n) {
  if (n > N - 1) n = N - 1;
  std::memcpy(field, value, n);
  field[n] = '\0';
}

// The SDMF number, or the absence marker that stands in its place.
void SetSdmfNumber(CallerId* out, const uint8_t* value, uint32_t n) {
  if (n == 1 && (value[0] == 'O' || value[0] == 'P')) {
    out->number_absent = static_cast<char>(value[0]);
    out->number[0] = '\0';
    return;
  }
  CopyText(out->number, value, n);
}

// Data bytes [2, end) of a single-data message; false when the declared
// message cannot hold the date and time.
bool ParseSdmf(const uint8_t* bytes, uint32_t end, uint32_t declared_end, CallerId* out) {
  if (declared_end - 2 < kDateTimeChars) return false;
  if (end - 2 >= kDateTimeChars) {
    CopyText(out->datetime, bytes + 2, kDateTimeChars);
    SetSdmfNumber(out, bytes + 2 + kDateTimeChars, end - 2 - kDateTimeChars);
  }
  return true;
}

void SetParameter(uint8_t type, const uint8_t* value, uint32_t n, CallerId* out) {
  switch (type) {
    case kParamDateTime: CopyText(out->datetime, value, n); break;
    case kParamCallingNumber: CopyText(out->number, value, n); break;
    case kParamCalledNumber: CopyText(out->called_number, value, n); break;
    case kParamNumberAbsent: out->number_absent = n > 0 ? static_cast<char>(value[0]) : 0; break;
    case kParamName: CopyText(out->name, value, n); break;
    case kParamNameAbsent: out->name_absent = n > 0 ? static_cast<char>(value[0]) : 0; break;
    case kParamCallType: out->call_type = n > 0 ? value[0] : 0; break;
    default: break;  // unknown parameters are skipped by their length
  }
}

// Parameters in data bytes [2, end) of a message declared to end at
// declared_end (end <= declared_end). Only whole parameters are filled: one
// cut short by the end of the received bytes is left out. Returns false when
// a parameter runs past the declared message.
bool ParseMdmf(const uint8_t* bytes, uint32_t end, uint32_t declared_end, CallerId* out) {
  uint32_t pos = 2;
  while (pos < end) {
    const uint8_t type = bytes[pos];
    if (pos + 1 >= declared_end) return false;  // no room for its length byte
    if (pos + 1 >= end) return true;            // cut short by the bytes received
    const uint32_t value_at = pos + 2;
    const uint32_t value_end = value_at + bytes[pos + 1];
    if (value_end > declared_end) return false;
    if (value_end > end) return true;  // cut short: left out
    SetParameter(type, bytes + value_at, value_end - value_at, out);
    pos = value_end;
  }
  return true;
}

}  // namespace

bool IsCallerIdType(uint8_t type) {
  return type == kCidTypeSdmf || type == kCidTypeCallSetup || type == kCidTypeMessageWaiting ||
         type == kCidTypeChargeAdvice || type == kCidTypeShortMessage;
}

}  // namespace cardcore

extern "C" int ParseCallerId(const uint8_t* bytes, uint32_t length, CallerId* out) {
  using namespace cardcore;
  if (out == nullptr) return 0;
  *out = CallerId{};
  if (bytes == nullptr || length == 0 || !IsCallerIdType(bytes[0])) return 0;

  out->message_type = bytes[0];
  out->format = bytes[0] == kCidTypeSdmf ? CARDCORE_CID_SDMF : CARDCORE_CID_MDMF;
  if (length < 2) {
    out->status = CARDCORE_CID_INCOMPLETE;
    return 1;
  }
  const uint32_t size = CidMessageSize(bytes[1]);
  const uint32_t declared_end = size - 1;                       // end of the data bytes
  const uint32_t end = length < declared_end ? length : declared_end;  // data bytes received
  const bool sound = out->format == CARDCORE_CID_SDMF ? ParseSdmf(bytes, end, declared_end, out)
                                                      : ParseMdmf(bytes, end, declared_end, out);
  if (length < size) {
    out->status = CARDCORE_CID_INCOMPLETE;
  } else {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) sum += bytes[i];
    if ((sum & 0xFF) != 0) {
      out->status = CARDCORE_CID_BAD_CHECKSUM;
    } else {
      out->status = sound ? CARDCORE_CID_OK : CARDCORE_CID_MALFORMED;
    }
  }
  return 1;
}

namespace cardcore {

namespace {

constexpr uint8_t kCodeA = 10, kCodeB = 11, kCodeC = 12, kCodeD = 13, kCodeHash = 15;
constexpr uint32_t kPlainNumberMin = 3;  // a plain number ended by the ring: at least this long

bool IsDigitCode(uint8_t code) { return code <= 9; }
bool IsEndCode(uint8_t code) { return code == kCodeC || code == kCodeHash; }
char DigitChar(uint8_t code) { return static_cast<char>('0' + code); }

}  // namespace

int ParseDtmfCallerId(const uint8_t* codes, uint32_t count, bool ended_by_ring, CallerId* out) {
  if (out == nullptr) return 0;
  *out = CallerId{};
  if (codes == nullptr || count == 0) return 0;

  uint32_t pos = 0;
  const uint8_t first = codes[0];
  const bool absence = first == kCodeD || first == kCodeB;
  if (first == kCodeA || absence) {
    pos = 1;
  } else if (!IsDigitCode(first)) {
    return 0;
  }
  // The first run of digits is the number (or the absence code).
  char digits[sizeof(out->number)] = {};
  uint32_t n = 0;
  uint32_t run = 0;
  while (pos < count && IsDigitCode(codes[pos])) {
    if (n + 1 < sizeof(digits)) digits[n++] = DigitChar(codes[pos]);
    ++run;
    ++pos;
  }
  bool ended = false;
  for (; pos < count; ++pos) {
    if (IsEndCode(codes[pos])) {
      ended = true;
      break;
    }
  }
  if (!absence && run == 0) return 0;
  if (!ended) {
    if (!ended_by_ring || absence) return 0;
    if (first != kCodeA && run < kPlainNumberMin) return 0;
  }

  out->format = CARDCORE_CID_DTMF;
  out->status = CARDCORE_CID_OK;
  if (absence) {
    const bool is_private = std::strcmp(digits, "1") == 0 || std::strcmp(digits, "10") == 0;
    out->number_absent = is_private ? 'P' : 'O';
  } else {
    std::memcpy(out->number, digits, sizeof(out->number));
  }
  return 1;
}

}  // namespace cardcore
