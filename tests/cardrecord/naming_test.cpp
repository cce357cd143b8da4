// File names of recordings: caller numbers are outside input and never leave
// the day folder or make a name that a shell or a browser misreads; a planted
// symbolic link is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/tool_process.h"
#include "tools/cardrecord/clock.h"
#include "tools/cardrecord/naming.h"

namespace cardrecord {
namespace {

TEST(CardrecordNaming, NumbersBecomeSafeFileNameParts) {
  struct Case {
    std::string number;
    char absent;
    std::string want;
  };
  const Case cases[] = {
      {"13812345678", 0, "13812345678"},
      {"+86 10 1234-5678", 0, "+861012345678"},
      {"../../etc/passwd", 0, "etcpasswd"},
      {"/abs", 0, "abs"},
      {"*31#", 0, "s31h"},
      {"12;rm -rf $HOME", 0, "12rmrfHOME"},
      {std::string("12\0" "34", 5), 0, "1234"},
      {"\xe5\xbc\xa0\xe4\xb8\x89", 0, "unknown"},
      {"", 'P', "private"},
      {"", 'O', "unavailable"},
      {"", 0, "unknown"},
      {"...", 0, "unknown"},
      {std::string(100, '7'), 0, std::string(32, '7')},
  };
  for (const Case& k : cases) {
    const std::string got = FileNumber(k.number, k.absent);
    EXPECT_EQ(got, k.want) << k.number;
    EXPECT_TRUE(SafeRelativePath("2026-12-18/3-093005-" + got + ".wav")) << got;
    // Retention knows every name made from it as one of the service's own.
    bool in_progress = true;
    const std::string name = CallFileName(0, 3, got, "rec").substr(11);
    EXPECT_TRUE(IsServiceFileName(name, &in_progress) && !in_progress) << name;
  }
}

// Retention removes only what the service writes into a day folder: its
// recordings (also with a FreeName suffix) and unfinished recordings.
TEST(CardrecordNaming, OnlyTheServicesOwnNamesAreKnownAsItsFiles) {
  int64_t t = 0;
  ASSERT_TRUE(ParseIsoTime("2026-12-18T23:59:59.000Z", &t));
  const std::string temp = TempFileName(t, 12, 345);
  EXPECT_EQ(temp, "2026-12-18/.12-235959-345.part");
  struct Case {
    std::string name;
    bool own, in_progress;
  };
  const Case cases[] = {
      {"0-093005-13812345678.wav", true, false},
      {"17-235959-private.rec", true, false},
      {"3-093005-s31h-2.wav", true, false},
      {"3-093005-1-2-2.rec", true, false},
      {temp.substr(11), true, true},
      {"notes.txt", false, false},
      {"calls.sqlite", false, false},
      {"0-093005-1.mp3", false, false},
      {"0-093005-1.wav.bak", false, false},
      {"0-093005-1.WAV", false, false},
      {"0-246000-1.wav", false, false},
      {"0-09300-1.wav", false, false},
      {"0-093005-.wav", false, false},
      {"-093005-1.wav", false, false},
      {"0-093005-1-.wav", false, false},
      {"0-093005-1 2.wav", false, false},
      {"0-093005-" + std::string(33, '7') + ".wav", false, false},
      {".0-093005-x.part", false, false},
      {".0-093005-1.wav", false, false},
      {".0-093005-1.part.old", false, false},
      {"", false, false},
  };
  for (const Case& k : cases) {
    bool in_progress = !k.in_progress;
    EXPECT_EQ(IsServiceFileName(k.name, &in_progress), k.own) << k.name;
    if (k.own) {
      EXPECT_EQ(in_progress, k.in_progress) << k.name;
    }
  }
}

TEST(CardrecordNaming, NamesFollowDayLineTimeNumber) {
  int64_t t = 0;
  ASSERT_TRUE(ParseIsoTime("2026-12-18T09:30:05.120Z", &t));
  EXPECT_EQ(IsoTime(t), "2026-12-18T09:30:05.120Z");
  EXPECT_EQ(CallFileName(t, 17, "13812345678", "wav"), "2026-12-18/17-093005-13812345678.wav");
  EXPECT_EQ(IsoTime(t + 86400000 - 5 * 1000), "2026-12-19T09:30:00.120Z");
  for (const char* bad : {"", "/etc/x", "a/../b", "..", "a//b", "a/./b", "a\\b", "a/"})
    EXPECT_FALSE(SafeRelativePath(bad)) << bad;
}

TEST(CardrecordNaming, DayFolderIsMadeOnceAndALinkIsRefused) {
  e2e::TempDir dir;
  std::string why;
  EXPECT_TRUE(MakeDayFolder(dir.path(), "2026-12-18", &why)) << why;
  EXPECT_TRUE(MakeDayFolder(dir.path(), "2026-12-18", &why)) << why;
  ASSERT_EQ(symlink("/tmp", (dir.path() + "/2026-12-19").c_str()), 0);
  EXPECT_FALSE(MakeDayFolder(dir.path(), "2026-12-19", &why));
  EXPECT_NE(why.find("not a folder"), std::string::npos) << why;
  dir.Write("2026-12-18/0-093005-1.wav", "x");
  EXPECT_EQ(FreeName(dir.path(), "2026-12-18/0-093005-1.wav"), "2026-12-18/0-093005-1-2.wav");
  EXPECT_EQ(FreeName(dir.path(), "2026-12-18/0-093005-2.wav"), "2026-12-18/0-093005-2.wav");
}

}  // namespace
}  // namespace cardrecord
