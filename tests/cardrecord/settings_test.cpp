// Settings of the recording service: defaults, the TOML file, the command
// line over it, and every refusal named with its reason before anything starts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/tool_process.h"
#include "tools/cardrecord/password.h"
#include "tools/cardrecord/settings.h"

namespace cardrecord {
namespace {

CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "cardrecord");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CardrecordSettings, CommandLineOverridesTheFileAndTheDefaults) {
  e2e::TempDir dir;
  const std::string file = dir.Write("c.toml",
                                     "root = \"/srv/rec\"\nstart_at = \"ring\"\nformat = \"record\"\n"
                                     "lines = [0, 2, 5]\nretention_days = 30\nevents = \"/run/ev\"\n"
                                     "log_level = \"debug\"\nmin_free_mb = 10\n");
  Settings s;
  std::string why;
  ASSERT_TRUE(LoadSettings(Parse({"--config", file, "--format=wav", "--lines", "1,4-6", "--root", "/data"}), &s, &why))
      << why;
  EXPECT_EQ(s.root, "/data");
  EXPECT_EQ(s.DbUrl(), "sqlite:/data/calls.sqlite");
  EXPECT_EQ(s.start_at, StartAt::kRing);
  EXPECT_EQ(s.format, Format::kWav);
  EXPECT_FALSE(s.all_lines);
  EXPECT_EQ(s.lines, (std::set<uint32_t>{1, 4, 5, 6}));
  EXPECT_TRUE(s.Records(5));
  EXPECT_FALSE(s.Records(2));
  EXPECT_EQ(s.retention_days, 30u);
  EXPECT_EQ(s.events, "/run/ev");
  EXPECT_EQ(s.log_level, Level::kDebug);
  EXPECT_EQ(s.min_free_mb, 10u);

  Settings d;
  ASSERT_TRUE(LoadSettings(Parse({}), &d, &why)) << why;
  EXPECT_EQ(d.start_at, StartAt::kOffHook);
  EXPECT_EQ(d.format, Format::kWav);
  EXPECT_TRUE(d.all_lines);
  EXPECT_EQ(d.retention_days, 0u);
  EXPECT_EQ(Parse({"--db", "postgresql://rec@db/calls"}).overrides.back().second, "postgresql://rec@db/calls");
}

TEST(CardrecordSettings, BadCommandLinesAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    CommandLine::Action action;
    std::string error_part;
  };
  const Case cases[] = {
      {{"--bogus"}, CommandLine::Action::kUsageError, "unknown argument '--bogus'"},
      {{"extra"}, CommandLine::Action::kUsageError, "unknown argument 'extra'"},
      {{"--root"}, CommandLine::Action::kUsageError, "--root needs a value"},
      {{"--start-at", "answer"}, CommandLine::Action::kUsageError, "ring or offhook"},
      {{"--format", "mp3"}, CommandLine::Action::kUsageError, "wav or record"},
      {{"--db", "mysql://x"}, CommandLine::Action::kUsageError, "sqlite:PATH or a postgresql://"},
      {{"--db", "sqlite:"}, CommandLine::Action::kUsageError, "sqlite:PATH"},
      {{"--lines", "3-1"}, CommandLine::Action::kUsageError, "channel numbers"},
      {{"--lines", "256"}, CommandLine::Action::kUsageError, "channel numbers"},
      {{"--lines", "1,,2"}, CommandLine::Action::kUsageError, "channel numbers"},
      {{"--retention-days", "-1"}, CommandLine::Action::kUsageError, "number of days"},
      {{"--retention-days", "99999999999999999999999"}, CommandLine::Action::kUsageError, "number of days"},
      {{"--root", "c:\\rec"}, CommandLine::Action::kUsageError, "backslash"},
      {{"--web", "yes"}, CommandLine::Action::kUsageError, "on or off"},
      {{"--web-port", "65536"}, CommandLine::Action::kUsageError, "port number"},
      {{"--web-address", "localhost; rm"}, CommandLine::Action::kUsageError, "IPv4 or IPv6 address"},
      {{"--foreground", "--root", "/r"}, CommandLine::Action::kRun, ""},
      {{"--hash-password"}, CommandLine::Action::kHashPassword, ""},
  };
  for (const Case& k : cases) {
    const CommandLine cl = Parse(k.args);
    EXPECT_EQ(cl.action, k.action) << k.args[0];
    EXPECT_NE(cl.error.find(k.error_part), std::string::npos) << k.args[0] << ": " << cl.error;
  }
}

// --help: the usage line names every option of the list below it and no
// other, and the command line takes each of them.
TEST(CardrecordSettings, UsageLineAndOptionListNameTheSameOptions) {
  std::set<std::string> listed, in_usage;
  std::istringstream about(kAbout);
  for (std::string line; std::getline(about, line);)
    if (line.rfind("  --", 0) == 0) listed.insert(line.substr(2, line.find(' ', 2) - 2));
  const std::string usage = kSynopsis;
  for (size_t at = usage.find("[--"); at != std::string::npos; at = usage.find("[--", at + 1))
    in_usage.insert(usage.substr(at + 1, usage.find_first_of(" ]", at) - at - 1));
  EXPECT_EQ(in_usage.erase("--help") + in_usage.erase("--version"), 2u) << usage;
  EXPECT_EQ(listed.count("--root") + listed.count("--missed-call-ms"), 2u) << kAbout;
  EXPECT_EQ(listed, in_usage) << usage;
  for (const std::string& option : listed)
    EXPECT_EQ(Parse({option}).error.find("unknown argument"), std::string::npos) << option;
}

TEST(CardrecordSettings, BadFilesNameTheFileAndTheReason) {
  e2e::TempDir dir;
  struct Case {
    const char* text;
    std::string error_part;
  };
  const Case cases[] = {
      {"root = \"/x\"\nformat = \n", "c.toml:2:"},
      {"colour = \"blue\"\n", "unknown setting 'colour'"},
      {"retention_days = \"many\"\n", "number of days"},
      {"lines = [1, \"two\"]\n", "wrong type"},
      {"start_at = 3\n", "ring or offhook"},
      // The password is never kept in the clear; a hash must be one.
      {"web_password = \"letmein\"\n", "not kept in the clear; put the line that cardrecord --hash-password"},
      {"web_password_hash = \"letmein\"\n", "not a hash made by cardrecord --hash-password"},
      {"web_password_hash = \"pbkdf2-sha256$10$00112233445566778899aabbccddeeff$00\"\n", "not a hash"},
  };
  for (const Case& k : cases) {
    const std::string file = dir.Write("c.toml", k.text);
    Settings s;
    std::string why;
    EXPECT_FALSE(LoadSettings(Parse({"--config", file}), &s, &why)) << k.text;
    EXPECT_NE(why.find(k.error_part), std::string::npos) << k.text << " -> " << why;
    EXPECT_EQ(why.find("letmein"), std::string::npos) << why;
  }
  Settings s;
  std::string why;
  EXPECT_FALSE(LoadSettings(Parse({"--config", dir.path() + "/missing.toml"}), &s, &why));
  EXPECT_NE(why.find("missing.toml: No such file"), std::string::npos) << why;
}

TEST(CardrecordSettings, WebPageIsOffOnLoopbackByDefaultAndTakesAHashFromTheFile) {
  Settings d;
  std::string why;
  ASSERT_TRUE(LoadSettings(Parse({}), &d, &why)) << why;
  EXPECT_FALSE(d.web);
  EXPECT_EQ(d.web_address, "127.0.0.1");
  EXPECT_TRUE(d.web_password_hash.empty());

  const std::string hash = HashPassword("pw", kMinPasswordIterations);
  e2e::TempDir dir;
  const std::string file =
      dir.Write("c.toml", "web = true\nweb_port = 9000\nweb_address = \"::1\"\nweb_password_hash = \"" + hash + "\"\n");
  Settings s;
  ASSERT_TRUE(LoadSettings(Parse({"--config", file, "--web-port", "0"}), &s, &why)) << why;
  EXPECT_TRUE(s.web);
  EXPECT_EQ(s.web_port, 0u);
  EXPECT_EQ(s.web_address, "::1");
  EXPECT_EQ(s.web_password_hash, hash);
}

// cardrecord --hash-password: the settings line for a password on standard
// input; nothing given, nothing printed and status 1.
TEST(CardrecordPassword, HashPasswordPrintsTheSettingsLine) {
  const std::string tool = e2e::BinDir() + "/cardrecord --hash-password";
  FILE* p = popen(("printf 'open sesame\\n' | " + tool + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  EXPECT_EQ(pclose(p), 0);
  ASSERT_TRUE(got);
  const std::string text = line;
  const std::string head = "web_password_hash = \"";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  const std::string hash = text.substr(head.size(), text.size() - head.size() - 2);
  EXPECT_EQ(text.substr(text.size() - 2), "\"\n");
  EXPECT_TRUE(CheckPassword("open sesame", hash)) << hash;
  p = popen((tool + " </dev/null 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  while (std::fgets(line, sizeof line, p) != nullptr) out += line;
  EXPECT_EQ(WEXITSTATUS(pclose(p)), 1);
  EXPECT_NE(out.find("no password given"), std::string::npos) << out;
}

// Salted: the same password hashes differently each time, and only it matches.
TEST(CardrecordPassword, SaltedHashMatchesOnlyItsPassword) {
  const std::string a = HashPassword("open sesame", kMinPasswordIterations);
  const std::string b = HashPassword("open sesame", kMinPasswordIterations);
  ASSERT_TRUE(IsPasswordHash(a)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find("open sesame"), std::string::npos);
  EXPECT_TRUE(CheckPassword("open sesame", a));
  EXPECT_TRUE(CheckPassword("open sesame", b));
  for (const char* wrong : {"", "open sesam", "open sesame ", "OPEN SESAME"}) EXPECT_FALSE(CheckPassword(wrong, a)) << wrong;
  // A stored hash changed in one digit no longer matches.
  std::string c = a;
  c.back() = c.back() == '0' ? '1' : '0';
  EXPECT_FALSE(CheckPassword("open sesame", c));
  EXPECT_FALSE(CheckPassword("open sesame", "open sesame"));
}

}  // namespace
}  // namespace cardrecord
