// Console text: GBK bytes of the Chinese messages, UTF-8 passthrough, and the
// choice of charset from the environment.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

void Collect(const char* bytes, size_t n, void* ctx) { static_cast<std::string*>(ctx)->append(bytes, n); }

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
    out += ' ';
  }
  return out;
}

class ConsoleCapture : public ::testing::Test {
 protected:
  void SetUp() override { plat::SetConsoleSink(Collect, &out_); }
  void TearDown() override {
    plat::SetConsoleSink(nullptr, nullptr);
  }
  std::string out_;
};

// Expected bytes are the GB 2312 code points of the characters (row-cell + 0xA0A0).
TEST_F(ConsoleCapture, ChineseMessagesComeOutAsGbkBytes) {
  struct Case {
    const char* utf8;
    std::string gbk;
  } cases[] = {
      {"\n无法加载CH372的DLL", "\n\xCE\xDE\xB7\xA8\xBC\xD3\xD4\xD8" "CH372\xB5\xC4" "DLL"},
      {"＝", "\xA3\xBD"},
      {"，", "\xA3\xAC"},
      {"plain ASCII %d\n", "plain ASCII %d\n"},
      {"a😀b", "a?b"},  // no GBK form
  };
  plat::SetConsoleCharset(plat::Charset::kGbk);
  for (const Case& c : cases) {
    out_.clear();
    plat::ConsoleWrite(c.utf8);
    EXPECT_EQ(out_, c.gbk) << c.utf8 << " gave " << Hex(out_);
  }
  out_.clear();
  plat::ConsolePrintf("\nCH%d%s＝%2.2f", 372, "的", 1.5);
  EXPECT_EQ(out_, "\nCH372\xB5\xC4\xA3\xBD" "1.50") << Hex(out_);
}

TEST_F(ConsoleCapture, LongTextIsConvertedWholeWithoutSplittingCharacters) {
  plat::SetConsoleCharset(plat::Charset::kGbk);
  std::string in = "x";  // an odd start moves the cut points off character boundaries
  std::string want = "x";
  for (int i = 0; i < 5000; ++i) {
    in += "无";
    want += "\xCE\xDE";
  }
  plat::ConsoleWrite(in);
  EXPECT_EQ(out_.size(), want.size());
  EXPECT_TRUE(out_ == want) << "first difference at "
                            << std::mismatch(out_.begin(), out_.end(), want.begin(), want.end()).first - out_.begin();
}

TEST_F(ConsoleCapture, Utf8ConsoleGetsTheSourceBytesUnchanged) {
  plat::SetConsoleCharset(plat::Charset::kUtf8);
  plat::ConsolePrintf("\n无法加载CH%d的DLL ＝，", 372);
  EXPECT_EQ(out_, "\n无法加载CH372的DLL ＝，");
}

TEST(ConsoleCharset, EnvironmentOverridesTheLocale) {
  struct Case {
    const char* forced;  // CARDCORE_CONSOLE_CHARSET, nullptr: unset
    const char* lc_all;
    plat::Charset want;
  } cases[] = {
      {"GBK", "C.UTF-8", plat::Charset::kGbk},
      {"gbk", "C.UTF-8", plat::Charset::kGbk},
      {"UTF-8", "C", plat::Charset::kUtf8},
      {"utf8", "POSIX", plat::Charset::kUtf8},
      {nullptr, "C.UTF-8", plat::Charset::kUtf8},
      {nullptr, "C", plat::Charset::kGbk},
      {nullptr, "POSIX", plat::Charset::kGbk},
      {"latin1", "C", plat::Charset::kGbk},  // an unknown value leaves the choice to the locale
      {"latin1", "C.UTF-8", plat::Charset::kUtf8},
  };
  for (const Case& c : cases) {
    if (c.forced) {
      setenv("CARDCORE_CONSOLE_CHARSET", c.forced, 1);
    } else {
      unsetenv("CARDCORE_CONSOLE_CHARSET");
    }
    setenv("LC_ALL", c.lc_all, 1);
    EXPECT_EQ(plat::DetectConsoleCharset(), c.want) << (c.forced ? c.forced : "-") << " LC_ALL=" << c.lc_all;
  }
  unsetenv("CARDCORE_CONSOLE_CHARSET");
}

TEST(ConsoleCharset, Utf8ToGbkMatchesConsoleOutput) {
  EXPECT_EQ(plat::Utf8ToGbk("的，"), "\xB5\xC4\xA3\xAC");
  EXPECT_EQ(plat::Utf8ToGbk(""), "");
  EXPECT_EQ(plat::Utf8ToGbk("\xFF" "A"), "?A") << "a stray byte is replaced, the rest kept";
}

}  // namespace
