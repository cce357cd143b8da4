// cidcapture prints every caller-ID that arrives while it records, decoded,
// on standard error; its screen (standard output) stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/tool_process.h"

namespace {

TEST(CidcaptureCallerId, EachArrivingCallerIdIsDecodedOnStandardError) {
  e2e::TempDir dir;
  // Line 1 rings twice with a Bell 202 single message between the rings;
  // line 2 gets a V.23 multiple message with a broken checksum, then a DTMF
  // caller-ID of a private number on line 3.
  const std::string scenario = dir.Write("s.toml", std::string(e2e::kNewerPciCard16) + R"(
[[card.line]]
index = 0
events = [
  { at_ms = 1000, kind = "ring", on_ms = 600, off_ms = 1400, count = 2 },
  { at_ms = 2100, kind = "cid_fsk", standard = "bell202", number = "13812345678", datetime = "12181405" },
]
[[card.line]]
index = 1
events = [
  { at_ms = 1200, kind = "cid_fsk", standard = "v23", format = "multiple", number = "02587654321", name = "ZHANG SAN", datetime = "12181406", checksum = "bad" },
]
[[card.line]]
index = 2
events = [ { at_ms = 1000, kind = "cid_dtmf", start = "D", number = "1", end = "C" } ]
)");
  e2e::ToolProcess tool;
  ASSERT_TRUE(tool.Start("cidcapture", e2e::SimEnv(scenario, dir.path()), dir.path()));
  ASSERT_TRUE(tool.WaitFor("反复3次", 30)) << tool.output();
  tool.SendKey();
  ASSERT_TRUE(tool.WaitFor("\n.", 5)) << tool.output();
  tool.Collect(3.5);
  tool.SendKey();
  EXPECT_EQ(tool.WaitExit(20), 0) << tool.output() << tool.errors();

  const std::string& err = tool.errors();
  EXPECT_NE(err.find("caller-ID on line 1: number 13812345678, date 12-18 14:05, checksum ok "
                     "(FSK single message 0x04)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("caller-ID on line 2: number 02587654321, name \"ZHANG SAN\", date 12-18 14:06, "
                     "checksum WRONG (FSK multiple message 0x80)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("caller-ID on line 3: number private (DTMF)\n"), std::string::npos) << err;
  EXPECT_EQ(tool.output().find("caller-ID"), std::string::npos) << "nothing of it on the screen";
}

}  // namespace
