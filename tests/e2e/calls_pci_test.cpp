// Call events, caller-ID and the last call on two simulated PCI cards: an
// older card (per-tick ring tests) and a newer card (ring swing).
#include "call_events.h"

namespace {

using calltest::ExpectedCall;

TEST(CallEventsPci, EveryCallOnBothFamiliesIsReportedOnceAndKept) {
  const std::vector<ExpectedCall> expected = {
      {0, 2, CARDCORE_CID_SDMF, CARDCORE_CID_OK, "13812345678", 0, "", "12181405", "123#", true, CARDCORE_CIDV_BELL202_AFTER_RING},
      {1, 2, CARDCORE_CID_MDMF, CARDCORE_CID_OK, "0612345678", 0, "J JANSEN", "12181406", "", true, CARDCORE_CIDV_V23_BEFORE_RING},
      {2, 1, CARDCORE_CID_DTMF, CARDCORE_CID_OK, "13812345678", 0, "", "", "", true, CARDCORE_CIDV_DTMF_BEFORE_RING},
      {3, 2, CARDCORE_CID_MDMF, CARDCORE_CID_OK, "", 'P', "", "12181407", "", true, CARDCORE_CIDV_BELL202_AFTER_RING},
      {4, 2, CARDCORE_CID_SDMF, CARDCORE_CID_OK, "075512345678", 0, "", "12181408", "", false, CARDCORE_CIDV_BELL202_AFTER_RING},
      {8, 2, CARDCORE_CID_MDMF, CARDCORE_CID_BAD_CHECKSUM, "02587654321", 0, "ZHANG SAN", "12181409", "", true, CARDCORE_CIDV_BELL202_AFTER_RING},
      {9, 1, CARDCORE_CID_DTMF, CARDCORE_CID_OK, "", 'P', "", "", "", true, CARDCORE_CIDV_DTMF_BEFORE_RING},
      {10, 2, CARDCORE_CID_DTMF, CARDCORE_CID_OK, "5551234", 0, "", "", "9", true, CARDCORE_CIDV_DTMF_BEFORE_RING},
      {11, 1, CARDCORE_CID_SDMF, CARDCORE_CID_OK, "0201234567", 0, "", "12181410", "", true, CARDCORE_CIDV_V23_AFTER_RING},
      {12, 1, CARDCORE_CID_DTMF, CARDCORE_CID_OK, "0612345678", 0, "", "", "", true, CARDCORE_CIDV_DTMF_BEFORE_RING},
  };
  calltest::RunAndCheck(CARDCORE_SOURCE_DIR "/tests/e2e/data/calls_pci.toml", 3.0, 12000, expected);
}

}  // namespace
