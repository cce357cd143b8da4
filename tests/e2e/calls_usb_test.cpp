// Call events, caller-ID and the last call on two simulated USB cards (ring
// swing of the block measurement from reading records).
#include "call_events.h"

namespace {

using calltest::ExpectedCall;

TEST(CallEventsUsb, EveryCallIsReportedOnceAndKept) {
  const std::vector<ExpectedCall> expected = {
      {0, 2, CARDCORE_CID_MDMF, CARDCORE_CID_OK, "02587654321", 0, "ZHANG SAN", "12181405", "45*", true, CARDCORE_CIDV_BELL202_AFTER_RING},
      {1, 2, CARDCORE_CID_SDMF, CARDCORE_CID_OK, "", 'P', "", "12181406", "", true, CARDCORE_CIDV_V23_BEFORE_RING},
      {4, 1, CARDCORE_CID_DTMF, CARDCORE_CID_OK, "13812345678", 0, "", "", "", true, CARDCORE_CIDV_DTMF_BEFORE_RING},
      {5, 1, CARDCORE_CID_SDMF, CARDCORE_CID_BAD_CHECKSUM, "5551234", 0, "", "12181407", "", true, CARDCORE_CIDV_BELL202_AFTER_RING},
  };
  calltest::RunAndCheck(CARDCORE_SOURCE_DIR "/tests/e2e/data/calls_usb.toml", 2.0, 10500, expected);
}

}  // namespace
