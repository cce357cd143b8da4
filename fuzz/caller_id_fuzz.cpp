// ParseCallerId and ParseDtmfCallerId over any bytes and any length: no read
// past the input (ASan), every text field NUL-terminated within its size, a
// status from the four, and an unrecognised type leaves the result zeroed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/cid/caller_id.h"

namespace {

template <size_t N>
void CheckText(const char (&field)[N]) {
  if (std::memchr(field, '\0', N) == nullptr) std::abort();
}

void CheckResult(int r, const CallerId& c) {
  if (r == 0) {
    const CallerId zero{};
    if (std::memcmp(&c, &zero, sizeof(c)) != 0) std::abort();
    return;
  }
  if (c.status > CARDCORE_CID_MALFORMED || c.format == CARDCORE_CID_NONE || c.format > CARDCORE_CID_DTMF)
    std::abort();
  CheckText(c.datetime);
  CheckText(c.number);
  CheckText(c.name);
  CheckText(c.called_number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so any read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  CallerId c;
  CheckResult(ParseCallerId(bytes.data(), static_cast<uint32_t>(bytes.size()), &c), c);

  // The same bytes as digit codes (0..15).
  std::vector<uint8_t> codes(size);
  for (size_t i = 0; i < size; ++i) codes[i] = data[i] & 0x0F;
  const bool ring = size > 0 && (data[0] & 0x80) != 0;
  const int r = cardcore::ParseDtmfCallerId(codes.data(), static_cast<uint32_t>(codes.size()), ring, &c);
  CheckResult(r, c);
  if (r == 1 && (c.format != CARDCORE_CID_DTMF || c.message_type != 0)) std::abort();
  return 0;
}
