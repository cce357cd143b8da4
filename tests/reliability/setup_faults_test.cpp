// Faults of the installation rather than the cards: a scenario file with an
// error (reported with file, line and reason; no card appears), and a bridge
// library that is missing or unusable (its messages; the other bus's cards
// still work and lose nothing).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <ostream>
#include <string>

#include "platform/console.h"
#include "reliability/fault_session.h"

namespace {

using faults::Digits;

std::mutex g_console_lock;
std::string g_console;
void Capture(const char* bytes, size_t n, void*) {
  std::lock_guard<std::mutex> g(g_console_lock);
  g_console.append(bytes, n);
}
std::string Console() {
  std::lock_guard<std::mutex> g(g_console_lock);
  return g_console;
}

struct BadScenario {
  const char* name;
  const char* toml;
  int line;            // where the error is
  const char* reason;  // part of the reason printed
};
void PrintTo(const BadScenario& b, std::ostream* os) { *os << b.name << ":\n" << b.toml; }

class ScenarioErrors : public ::testing::TestWithParam<BadScenario> {};

TEST_P(ScenarioErrors, AreReportedWithFileLineAndReasonAndNoCardAppears) {
  const BadScenario c = GetParam();
  faults::RunInChild([&] {
    faults::Folder folder;
    // A good USB card after the error must not appear either: the whole file
    // is refused.
    folder.UseScenario(std::string(c.toml) + "\n[[card]]\nbus = \"usb\"\nlines = 4\n");
    ASSERT_EQ(BeginCard(0, 0), 1);
    EXPECT_EQ(GetUsedCard(), 0u);
    EXPECT_EQ(GetTotalChannels(), 0u);
    char text[1024];
    GetErrorText(text);
    EXPECT_STREQ(text, "Can't find PCI CARD");
    EndCard();
    // Both bridge libraries read the file; the error is reported once.
    CardReport reports[16];
    const uint32_t n = GetCardReports(0, reports, 16);
    std::string printed;
    size_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (reports[i].code != CARDCORE_REPORT_BRIDGE_STATUS) continue;
      printed += std::string(reports[i].text) + "\n";
      ++count;
    }
    EXPECT_EQ(count, 1u) << printed;
    const std::string where = "scenario " + folder.File("scenario.toml") + ":" + std::to_string(c.line) + ":";
    EXPECT_NE(printed.find(where), std::string::npos) << "want " << where << "\ngot:\n" << printed;
    EXPECT_NE(printed.find(c.reason), std::string::npos) << "want " << c.reason << "\ngot:\n" << printed;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioErrors,
    ::testing::Values(
        BadScenario{"syntax", "speed = 1.0\n[[card]\nbus = \"pci\"\n", 2, ""},
        BadScenario{"unknown_key", "[[card]]\nbus = \"pci\"\nfamily = \"newer\"\nlines = 16\nwires = 3\n", 5,
                    "unknown key 'wires'"},
        BadScenario{"wrong_type", "speed = \"fast\"\n[[card]]\nbus = \"pci\"\nfamily = \"newer\"\nlines = 4\n", 1,
                    "'speed' must be a number"},
        BadScenario{"impossible_lines", "[[card]]\nbus = \"pci\"\nfamily = \"older\"\nlines = 5\n", 4,
                    "a PCI card has 4, 8 or 16 lines"},
        BadScenario{"bad_digit",
                    "[[card]]\nbus = \"pci\"\nfamily = \"newer\"\nlines = 4\n[[card.line]]\nindex = 0\n"
                    "events = [{at_ms = 0, kind = \"dtmf\", digits = \"12X\"}]\n",
                    7, "'X' is not a DTMF key"},
        BadScenario{"line_out_of_range",
                    "[[card]]\nbus = \"pci\"\nfamily = \"newer\"\nlines = 8\n[[card.line]]\nindex = 8\n", 6,
                    "line index 8 does not exist"}),
    [](const ::testing::TestParamInfo<BadScenario>& p) { return std::string(p.param.name); });

constexpr char kPciCard[] = R"(speed = 1.0
[[card]]
bus = "pci"
family = "newer"
lines = 4
[[card.line]]
index = 2
events = [{at_ms = 600, kind = "dtmf", digits = "8642"}]
[[card]]
bus = "usb"
lines = 8
)";

struct BadLibrary {
  const char* name;
  const char* usb_library;  // what CARDCORE_CH375_LIB names; "" = the scenario file
};
void PrintTo(const BadLibrary& b, std::ostream* os) { *os << b.name; }

class UnusableUsbLibrary : public ::testing::TestWithParam<BadLibrary> {};

// With the USB library unusable the USB card cannot be seen, so the PCI card
// is looked for and runs as if the USB bus were empty.
TEST_P(UnusableUsbLibrary, GivesItsMessageAndThePciCardsLoseNothing) {
  const BadLibrary c = GetParam();
  faults::RunInChild([&] {
    faults::Folder folder;
    folder.UseScenario(kPciCard);
    const std::string lib = *c.usb_library ? c.usb_library : folder.File("scenario.toml");
    setenv("CARDCORE_CH375_LIB", lib.c_str(), 1);
    plat::SetConsoleCharset(plat::Charset::kUtf8);
    plat::SetConsoleSink(Capture, nullptr);
    ASSERT_EQ(BeginCard(0, 0), 1);
    EXPECT_NE(Console().find("无法加载CH372的DLL"), std::string::npos) << Console();
    EXPECT_NE(Console().find("Load CH365DLL OK!"), std::string::npos) << Console();
    ASSERT_EQ(GetUsedCard(), 1u);
    ASSERT_EQ(GetTotalChannels(), 4u);
    const faults::SingleChannelRun run = faults::RecordOneChannelThenEnd(folder, 2, 0, 1.5);
    plat::SetConsoleSink(nullptr, nullptr);
    EXPECT_LE(run.trace.WorstDeviation(0), faults::kPaceSlack);
    EXPECT_EQ(run.rec.Check(), "");
    EXPECT_EQ(Digits(2), "8642");
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableUsbLibrary,
                         ::testing::Values(BadLibrary{"missing", "/nonexistent/libCH375DLL.so"},
                                           // a library without the USB calls
                                           BadLibrary{"other_call_set", CARDCORE_BIN_DIR "/libCH365DLL.so"},
                                           BadLibrary{"not_a_library", ""}),
                         [](const ::testing::TestParamInfo<BadLibrary>& p) { return std::string(p.param.name); });

class NoSoundDevice : public ::testing::TestWithParam<const char*> {};

// Without a sound device the session goes on without the monitor output:
// the text says so and the cards lose nothing.
TEST_P(NoSoundDevice, IsReportedAndTheCardsLoseNothing) {
  const std::string audio = GetParam();
  faults::RunInChild([&] {
    faults::Folder folder;
    folder.UseScenario(kPciCard);
    setenv("CARDCORE_CH375_LIB", "/nonexistent/libCH375DLL.so", 1);
    setenv("CARDCORE_AUDIO", audio.c_str(), 1);
    ASSERT_EQ(BeginCard(0, 0), 1);
    char text[1024];
    GetErrorText(text);
    EXPECT_NE(std::string(text).find("No Sound Device"), std::string::npos) << audio << ": " << text;
    ASSERT_EQ(GetTotalChannels(), 4u);
    const faults::SingleChannelRun run = faults::RecordOneChannelThenEnd(folder, 2, 0, 1.5);
    EXPECT_LE(run.trace.WorstDeviation(0), faults::kPaceSlack) << audio;
    EXPECT_EQ(run.rec.Check(), "") << audio;
    EXPECT_EQ(Digits(2), "8642") << audio;
  });
}

INSTANTIATE_TEST_SUITE_P(Settings, NoSoundDevice, ::testing::Values("none", "alsa:cardcore_no_such_device"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.index == 0 ? "none" : "unknown_alsa_device");
                         });

// With the PCI library missing, USB cards are not affected (the PCI bus is
// only looked at when there is no USB card).
TEST(UnusablePciLibrary, DoesNotTouchAUsbSession) {
  faults::RunInChild([] {
    faults::Folder folder;
    folder.UseScenario(kPciCard);
    setenv("CARDCORE_CH365_LIB", "/nonexistent/libCH365DLL.so", 1);
    plat::SetConsoleCharset(plat::Charset::kUtf8);
    plat::SetConsoleSink(Capture, nullptr);
    ASSERT_EQ(BeginCard(0, 0), 1);
    EXPECT_EQ(GetUsedCard(), 1u);
    EXPECT_EQ(GetTotalChannels(), 8u);
    EXPECT_EQ(Console().find("CH365"), std::string::npos) << Console();
    EndCard();
    plat::SetConsoleSink(nullptr, nullptr);
  });
}

}  // namespace
