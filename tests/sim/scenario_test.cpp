// Scenario files: errors are reported with file, line and reason and leave the
// simulated bus empty; the shipped examples are valid; each library shows the
// cards of its own bus.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim_bridge.h"

namespace {

// Runs fn with stderr redirected to a file; returns what was written.
// The library's optional status line, "(none)" for NULL.
std::string StatusText(void* lib, const char* call) {
  auto status = reinterpret_cast<const char* (*)()>(dlsym(lib, call));
  if (status == nullptr) return "(no status call)";
  const char* text = status();
  return text ? text : "(none)";
}

template <class F>
std::string CaptureStderr(F fn) {
  char path[] = "/tmp/cardcore_sim_stderr_XXXXXX";
  const int fd = mkstemp(path);
  fflush(stderr);
  const int saved = dup(2);
  dup2(fd, 2);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::remove(path);
  return ss.str();
}

struct BadCase {
  const char* text;
  int line;
  const char* reason;  // part of the message
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << "scenario:\n" << c.text; }

class ScenarioError : public ::testing::TestWithParam<BadCase> {};

TEST_P(ScenarioError, IsReportedWithFileLineAndReasonAndTheBusStaysEmpty) {
  const BadCase& c = GetParam();
  simtest::Pci pci;
  intptr_t opened = 0;
  const std::string err = CaptureStderr([&] {
    pci.Start(c.text);
    opened = pci.Open(0, 1, 1);
  });
  EXPECT_EQ(opened, -1) << c.text;
  // The library prints nothing; its status call says what is wrong.
  EXPECT_EQ(err, "") << c.text;
  const std::string status = StatusText(pci.handle(), "CH365mGetStatusText");
  EXPECT_NE(status.find("scenario " + pci.scenario_path() + ":" + std::to_string(c.line) + ":"),
            std::string::npos)
      << "status: " << status << "\nscenario:\n" << c.text;
  EXPECT_NE(status.find(c.reason), std::string::npos) << "status: " << status << "\nscenario:\n" << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioError,
    ::testing::Values(
        BadCase{"speed = \n", 1, ""},                                              // syntax
        BadCase{"speeed = 2.0\n", 1, "unknown key 'speeed'"},
        BadCase{"speed = 0\n", 1, "'speed' must lie between"},
        BadCase{"[[card]]\nbus='pci'\nfamily='newer'\nlines=16\ncolour='red'\n", 5, "unknown key 'colour'"},
        BadCase{"[[card]]\nbus='pci'\nfamily='newer'\nlines=5\n", 4, "4, 8 or 16 lines"},
        BadCase{"[[card]]\nbus='isa'\nlines=4\n", 2, "'bus' must be one of"},
        BadCase{"[[card]]\nbus='pci'\nlines=4\n", 1, "missing key 'family'"},
        BadCase{"[[card]]\nbus='usb'\nlines=4\nid_byte=3\n", 4, "'id_byte' is for PCI cards"},
        BadCase{"[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n[[card.line]]\nindex=4\n", 6,
                "does not exist on a 4-line card"},
        BadCase{"[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n[[card.line]]\nindex=0\n"
                "[[card.line.event]]\nat_ms=0\nkind='whistle'\n",
                9, "'kind' must be one of"},
        BadCase{"[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n[[card.line]]\nindex=0\n"
                "[[card.line.event]]\nat_ms=0\nkind='tone'\nvolume=3\n",
                10, "unknown key 'volume' in a 'tone' event"},
        BadCase{"[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n[[card.line]]\nindex=0\n"
                "[[card.line.event]]\nat_ms=0\nkind='cid_fsk'\ndatetime='13401200'\n",
                10, "'datetime' must be 8 digits"},
        BadCase{"[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n[[card.line]]\nindex=0\n"
                "[[card.line.event]]\nat_ms=0\nkind='cid_fsk'\nnumber='123'\nnumber_absent='P'\n",
                11, "'number_absent' is for a message without 'number'"},
        BadCase{"[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n[[card.line]]\nindex=0\n"
                "[[card.line.event]]\nat_ms=0\nkind='cid_fsk'\nchecksum='wrong'\n",
                10, "'checksum' must be one of"},
        BadCase{"[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n[[card.line]]\nindex=0\n"
                "[[card.line.event]]\nat_ms=0\nkind='dtmf'\ndigits='12X'\n",
                7, "'X' is not a DTMF key"},
        BadCase{"[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n[[card.line]]\nindex=0\n"
                "[[card.line.event]]\nat_ms=0\nkind='voice'\nfile='no_such_file.wav'\n",
                10, "cannot read sound file"},
        BadCase{"[[card]]\nbus='usb'\nlines=4\n[[card.fault]]\nkind='bad_frame'\nat_ms=5\n", 4,
                "'bad_frame' needs a newer-family PCI card"},
        BadCase{"[[card]]\nbus='pci'\nfamily='older'\nlines=4\n[[card.fault]]\nkind='short_read'\nat_ms=5\n", 5,
                "read faults need a USB card"}),
    [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(ScenarioFile, MissingFileIsAnErrorAndNoVariableMeansAnEmptyBus) {
  setenv("CARDCORE_SIM", "/nonexistent/cardcore.toml", 1);
  {
    simtest::Pci pci;
    intptr_t opened = 0;
    const std::string err = CaptureStderr([&] {
      pci.LoadOnly("libCH365DLL.so");
      auto open = reinterpret_cast<decltype(&CH365mOpenDevice)>(dlsym(pci.handle(), "CH365mOpenDevice"));
      opened = open(0, 1, 1);
    });
    EXPECT_EQ(opened, -1);
    EXPECT_EQ(err, "");
    EXPECT_EQ(StatusText(pci.handle(), "CH365mGetStatusText"),
              "scenario /nonexistent/cardcore.toml: cannot be opened: No such file or directory");
  }
  unsetenv("CARDCORE_SIM");
  for (const char* lib : {"libCH365DLL.so", "libCH375DLL.so"}) {
    simtest::Library l;
    const std::string err = CaptureStderr([&] {
      l.LoadOnly(lib);
      if (std::string(lib) == "libCH365DLL.so") {
        auto open = reinterpret_cast<decltype(&CH365mOpenDevice)>(dlsym(l.handle(), "CH365mOpenDevice"));
        EXPECT_EQ(open(0, 1, 1), -1);
      } else {
        auto open = reinterpret_cast<decltype(&CH375OpenDevice)>(dlsym(l.handle(), "CH375OpenDevice"));
        EXPECT_EQ(open(0), -1);
      }
    });
    EXPECT_EQ(err, "") << lib;
    EXPECT_EQ(StatusText(l.handle(), std::string(lib) == "libCH365DLL.so" ? "CH365mGetStatusText" : "CH375GetStatusText"),
              "(none)")
        << lib;
  }
}

TEST(ScenarioFile, EachLibraryShowsTheCardsOfItsBusAndCountRepeatsACard) {
  const std::string text =
      "[[card]]\nbus='usb'\nlines=16\ncount=3\n"
      "[[card]]\nbus='pci'\nfamily='older'\nlines=8\ncount=2\n"
      "[[card]]\nbus='usb'\nlines=1\n"
      "[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n";
  simtest::Pci pci;
  pci.Start(text);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(pci.Open(i, 1, 1), -1) << i;
  EXPECT_EQ(pci.Open(3, 1, 1), -1);
  simtest::Usb usb;
  usb.Start(text);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(usb.Open(i), -1) << i;
  EXPECT_EQ(usb.Open(4), -1);
}

TEST(ScenarioFile, ShippedExamplesAreValid) {
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::string(CARDCORE_SOURCE_DIR) + "/examples")) {
    if (e.path().extension() != ".toml" || e.path().filename().string().rfind("sim_", 0) != 0) continue;
    ++files;
    setenv("CARDCORE_SIM", e.path().c_str(), 1);
    for (const char* lib : {"libCH365DLL.so", "libCH375DLL.so"}) {
      simtest::Library l;
      const std::string err = CaptureStderr([&] {
        l.LoadOnly(lib);
        if (std::string(lib) == "libCH365DLL.so")
          reinterpret_cast<decltype(&CH365mOpenDevice)>(dlsym(l.handle(), "CH365mOpenDevice"))(0, 1, 1);
        else
          reinterpret_cast<decltype(&CH375OpenDevice)>(dlsym(l.handle(), "CH375OpenDevice"))(0);
      });
      EXPECT_EQ(err, "") << e.path() << " with " << lib;
    }
  }
  EXPECT_GT(files, 0) << "no examples/sim_*.toml found";
}

}  // namespace
