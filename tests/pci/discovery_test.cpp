// Discovery, identification and the start/stop steps of PCI cards, against
// the bridge double.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/pci/ch365_api.h"
#include "pci/pci_fixture.h"

namespace pcitest {
namespace {

using cardcore::g_driver;

class DiscoveryTest : public PciTest {};

struct DeviceCase {
  std::vector<uint32_t> present;
  uint32_t used;
  uint32_t opens;  // open attempts expected
};

TEST_F(DiscoveryTest, CountsDevicesUpToTheFirstGapAndNeverPastSixteen) {
  std::vector<uint32_t> all(20);
  for (uint32_t i = 0; i < 20; ++i) all[i] = i;
  const DeviceCase cases[] = {
      {{0, 1, 3}, 2, 3},
      {all, 16, 16},
      {{1, 2}, 0, 1},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "devices present: " << c.present.size() << ", expected USED_card "
                                      << c.used);
    bridge().Install(0);
    for (uint32_t i : c.present) bridge().SetPresent(i, true);
    const int found = cardcore::FindPciCards();
    EXPECT_EQ(found, c.used > 0 ? 1 : 0);
    EXPECT_EQ(g_driver.USED_card, c.used);
    EXPECT_EQ(bridge().OpenAttempts(), c.opens);
    std::vector<PciCall> opens = bridge().CallsOf(PciCall::kOpen);
    for (uint32_t i = 0; i < opens.size(); ++i) EXPECT_EQ(opens[i], Open(i));
    // Only opened cards are asked for their addresses.
    EXPECT_EQ(bridge().CallsOf(PciCall::kIoBase).size(), c.used);
  }
}

TEST_F(DiscoveryTest, NoDeviceReportsNotFound) {
  bridge().Install(0);
  EXPECT_EQ(cardcore::FindPciCards(), 0);
  EXPECT_STREQ(g_driver.error_text, "Not  found PCI card");
  const std::string out = console_.Text();
  EXPECT_NE(out.find("\n\nLoad CH365DLL OK!"), std::string::npos) << out;
  EXPECT_NE(out.find("\nNot  found PCI card"), std::string::npos) << out;
  EXPECT_EQ(out.find("USEDCARD"), std::string::npos) << out;
}

struct TextCase {
  const char* text;
  int answers_after_resets;
  uint8_t id_byte;
  uint8_t lines;
  uint8_t type;
  int attempts;  // the attempt printed last
  int rejected;  // answers printed as "not a TX4400"
};

TEST_F(DiscoveryTest, IdentifiesNewerCardsByTextAndOthersByTheirByte) {
  const TextCase cases[] = {
      {"CN0008 TX", 1, 0x00, 8, 0x62, 1, 0},
      {"EN0016 TX", 1, 0x00, 16, 0x63, 1, 0},
      {"CN0004 TX", 3, 0x00, 4, 0x61, 3, 2},   // answers only from the third reset on
      {"CN0012 TX", 1, 0x00, 12, 0xFF, 1, 0},  // count kept, type unknown, byte unknown
      {"CN0012 TX", 1, 0x24, 16, 0x24, 1, 0},  // count from the text, then the byte decides
      {"CX0008 TX", 1, 0x85, 4, 0x85, 4, 4},   // not a valid answer
      {"", 1, 0x43, 8, 0x43, 4, 4},            // never answers
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text '" << c.text << "' after " << c.answers_after_resets
                                      << " resets, id byte 0x" << std::hex << int(c.id_byte));
    ResetPciState();
    bridge().Install(1);
    bridge().Card(0).text = c.text;
    bridge().Card(0).answers_after_resets = c.answers_after_resets;
    bridge().Card(0).id_byte = c.id_byte;
    ConsoleCapture capture;
    ASSERT_EQ(cardcore::FindPciCards(), 1);
    EXPECT_EQ(g_driver.card_table[0].channel_count.load(), c.lines);
    EXPECT_EQ(g_driver.card_table[0].type_code.load(), c.type);
    EXPECT_EQ(g_driver.card_table[0].io_base, 0x1000u);
    EXPECT_EQ(g_driver.card_table[0].mem_base, 0xF0000000u);
    const std::string out = capture.Text();
    EXPECT_NE(out.find("\nCard 0 Reset times=" + std::to_string(c.attempts)), std::string::npos) << out;
    EXPECT_EQ(out.find("\nCard 0 Reset times=" + std::to_string(c.attempts + 1)), std::string::npos) << out;
    EXPECT_EQ(CountOf(out, "\nCard is not a TX4400\n"), static_cast<size_t>(c.rejected)) << out;
    char summary[64];
    std::snprintf(summary, sizeof summary, "\ncard0 channels=%d,Type=%x", c.lines, c.type);
    EXPECT_NE(out.find(summary), std::string::npos) << out;
  }
}

TEST_F(DiscoveryTest, ValidTextIsPrintedWithAtMostFifteenCharacters) {
  bridge().Install(1);
  bridge().Card(0).text = "CN0016-ABCDEFGHIJKLMNOP";
  ASSERT_EQ(cardcore::FindPciCards(), 1);
  const std::string out = console_.Text();
  EXPECT_NE(out.find("\nCard_VertionBuffer=CN0016-ABCDEFGH!!!"), std::string::npos) << out;
  EXPECT_NE(out.find("\n\nTX4400 Reset Card 0"), std::string::npos) << out;
  EXPECT_NE(out.find("\nUSEDCARD = 1"), std::string::npos) << out;
  // A text-identified card is not asked for its byte.
  for (const PciCall& call : bridge().Calls()) EXPECT_NE(call, Read(0, 18, 0x1080, 8));
}

TEST_F(DiscoveryTest, SilentCardIsResetFourTimesPrintsItsBufferAndIsIdentifiedByItsByte) {
  bridge().Install(1);
  bridge().Card(0).id_byte = 0x83;
  ASSERT_EQ(cardcore::FindPciCards(), 1);
  EXPECT_EQ(g_driver.card_table[0].channel_count.load(), 8);
  EXPECT_EQ(g_driver.card_table[0].type_code.load(), 0x83);

  std::string expected_out = "\n\nLoad CH365DLL OK!\nUSEDCARD = 1\n\nTX4400 Reset Card 0";
  for (int k = 1; k <= 4; ++k) {
    expected_out += "\nCard is not a TX4400\n0,1,2,3,4,5,6,7,8,9,a,b,c,d,e,0,\nCard 0 Reset times=" + std::to_string(k);
  }
  expected_out += "\n\ncard0 channels=8,Type=83";
  EXPECT_EQ(console_.Text(), expected_out);

  const uint32_t io = 0x1000;
  std::vector<PciCall> expected = {Open(0), Open(1), IoBase(0), MemBase(0),
                                   Control(0, 0x00)};
  for (int k = 0; k < 4; ++k) {
    for (const PciCall& c : {Control(0, 0x20), Control(0, 0x00), Write(0, io + 0xFA, 18), Read(0, 18, io, 32)}) {
      expected.push_back(c);
    }
  }
  expected.push_back(Write(0, io + 1, 0));
  expected.push_back(Read(0, 18, io + 0x80, 8));
  EXPECT_EQ(bridge().Calls(), expected);
}

TEST_F(DiscoveryTest, IdentificationByteTable) {
  struct ByteCase {
    uint8_t id;
    uint8_t lines;  // 0: unknown, the count stays as it was
  };
  const ByteCase cases[] = {{0x23, 8},  {0x43, 8},  {0x81, 8},  {0x83, 8},  {0x24, 16}, {0x44, 16},
                            {0x82, 16}, {0x84, 16}, {0x25, 4},  {0x45, 4},  {0x85, 4},  {0x00, 0},
                            {0x61, 0},  {0x63, 0},  {0xFF, 0},  {0x86, 0},  {0x22, 0}};
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "id byte 0x" << std::hex << int(c.id));
    ResetPciState();
    bridge().Install(1);
    bridge().Card(0).id_byte = c.id;
    g_driver.card_table[0].channel_count.store(7);  // left from before
    ConsoleCapture quiet;
    ASSERT_EQ(cardcore::FindPciCards(), 1);
    EXPECT_EQ(g_driver.card_table[0].channel_count.load(), c.lines ? c.lines : 7);
    EXPECT_EQ(g_driver.card_table[0].type_code.load(), c.lines ? c.id : 0xFF);
  }
}

TEST_F(DiscoveryTest, ReadCardIdAssemblesBitZeroOfEightBytes) {
  bridge().Install(1);
  PlaceCard(0, 16, 0xFF);
  for (int id : {0x00, 0x01, 0x80, 0xA5, 0x5A, 0xFF}) {
    bridge().Card(0).id_byte = static_cast<uint8_t>(id);
    bridge().ClearCalls();
    EXPECT_EQ(cardcore::ReadCardId(0), id);
    EXPECT_EQ(bridge().Calls(), (std::vector<PciCall>{Write(0, 0x1001, 0), Read(0, 18, 0x1080, 8)}));
  }
}

TEST_F(DiscoveryTest, MissingOrIncompleteLibraryTakesTheLoadErrorPath) {
  for (const char* lib : {"/nonexistent/libCH365DLL.so", "libm.so.6"}) {
    SCOPED_TRACE(lib);
    bridge().Uninstall();
    ASSERT_EQ(setenv("CARDCORE_CH365_LIB", lib, 1), 0);
    ConsoleCapture capture;
    g_driver.error_text[0] = 0;
    EXPECT_FALSE(cardcore::LoadCh365Api());
    // Two keys wait on the input; the failed load takes exactly one.
    FILE* keys = std::tmpfile();
    ASSERT_NE(keys, nullptr);
    std::fputs("xy", keys);
    std::fflush(keys);
    ASSERT_EQ(lseek(fileno(keys), 0, SEEK_SET), 0);
    const int saved_stdin = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(fileno(keys), STDIN_FILENO), STDIN_FILENO);
    EXPECT_EQ(cardcore::FindPciCards(), 0);
    char rest[4] = {};
    EXPECT_EQ(read(STDIN_FILENO, rest, sizeof rest), 1);
    EXPECT_EQ(rest[0], 'y');
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    std::fclose(keys);
    EXPECT_STREQ(g_driver.error_text, "\nLoad DLL Error");
    EXPECT_EQ(capture.Text(), "\nLoad CH365DLL Error");
    EXPECT_EQ(cardcore::g_ch365.OpenDevice, nullptr);
    EXPECT_EQ(cardcore::g_ch365.SetIntRoutine, nullptr);
  }
  unsetenv("CARDCORE_CH365_LIB");
}

TEST_F(DiscoveryTest, HookArmsOlderCardsRegistersEveryEntryAndUnhookUndoesIt) {
  bridge().Install(3);
  g_driver.USED_card = 3;
  PlaceCard(0, 8, 0x83);
  PlaceCard(1, 8, 0x62);
  PlaceCard(2, 12, 0xFF);  // unidentified: handled like an older card
  cardcore::HookCardInterrupts();
  const std::vector<PciCall> hook = {
      Read(0, 20, 0x1080, 1),        Write(0, 0x1000, 0), Write(0, 0x1000, 7), IntCommand(0, 20, 0x1080, 1),
      Routine(0, true),              Read(1, 20, 0x1180, 1), Routine(1, true),
      Read(2, 20, 0x1280, 1),        Write(2, 0x1200, 0), Write(2, 0x1200, 7), IntCommand(2, 20, 0x1280, 1),
      Routine(2, true)};
  EXPECT_EQ(bridge().Calls(), hook);
  EXPECT_TRUE(bridge().Card(0).command_ok);
  EXPECT_EQ(bridge().Card(0).routine, cardcore::kCardInterrupt[0]);
  EXPECT_EQ(bridge().Card(1).routine, cardcore::kCardInterrupt[1]);

  bridge().ClearCalls();
  cardcore::Start_cpu();
  EXPECT_EQ(bridge().Calls(), (std::vector<PciCall>{Control(1, 0x40)}));
  EXPECT_EQ(CountOf(console_.Text(), "\nStart_cpu()"), 1u);

  bridge().ClearCalls();
  cardcore::UnhookCardInterrupts();
  EXPECT_EQ(bridge().Calls(), (std::vector<PciCall>{Write(0, 0x1000, 0), Routine(0, false), Write(1, 0x1100, 0),
                                                    Routine(1, false), Write(2, 0x1200, 0), Routine(2, false)}));
  EXPECT_EQ(bridge().Card(0).routine, nullptr);
}

TEST_F(DiscoveryTest, EntryKServesCardK) {
  bridge().Install(16);
  g_driver.USED_card = 16;
  for (uint32_t k = 0; k < 16; ++k) PlaceCard(k, 4, k % 2 ? 0x61 : 0x85);
  cardcore::HookCardInterrupts();
  for (uint32_t k = 0; k < 16; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(bridge().Fire(k));
    for (uint32_t j = 0; j < 16; ++j) EXPECT_EQ(g_driver.card_table[j].block_count.load(), j <= k ? 1u : 0u);
    EXPECT_EQ(bridge().CountCallOuts("DataProcCard", k), 1u);
  }
  EXPECT_EQ(g_driver.intcnt.load(), 16u);
}

}  // namespace
}  // namespace pcitest
