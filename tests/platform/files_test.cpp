// DOS path mapping, files, case-insensitive lookup and library loading.
#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/dynlib.h"
#include "support/scratch_dir.h"

namespace {

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeScratchDir("cardcore_files_");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { ASSERT_TRUE(testsupport::RemoveScratchDir(dir_)) << dir_; }
  std::string dir_;
};

TEST(MapDosPath, DriveLetterSelectsItsFolderOrTheCurrentOne) {
  struct Case {
    const char* var;    // environment variable to set (nullptr: none)
    const char* value;
    const char* path;
    const char* want;
  } cases[] = {
      {"CARDCORE_DRIVE_C", "/data/c", "c:\\1.gsm", "/data/c/1.gsm"},
      {"CARDCORE_DRIVE_C", "/data/c", "C:\\1.gsm", "/data/c/1.gsm"},
      {"CARDCORE_DRIVE_C", "/data/c/", "c:\\rec\\day\\1.gsm", "/data/c/rec/day/1.gsm"},
      {"CARDCORE_DRIVE_D", "rel", "d:\\x.txt", "rel/x.txt"},
      {"CARDCORE_DRIVE_Z", "/z", "z:name", "/z/name"},
      {"CARDCORE_DRIVE_C", "/", "c:\\top", "/top"},
      {nullptr, nullptr, "c:\\1.gsm", "./1.gsm"},
      {nullptr, nullptr, "q:\\a\\b", "./a/b"},
      {"CARDCORE_DRIVE_C", "", "c:\\1.gsm", "./1.gsm"},
      {"CARDCORE_DRIVE_D", "/d", "c:\\1.gsm", "./1.gsm"},
      {nullptr, nullptr, "dir\\file", "dir/file"},
      {nullptr, nullptr, "/abs/unix", "/abs/unix"},
      {nullptr, nullptr, "CARD_CFG.TXT", "CARD_CFG.TXT"},
  };
  for (const Case& c : cases) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      std::string v = std::string("CARDCORE_DRIVE_") + letter;
      unsetenv(v.c_str());
    }
    if (c.var) setenv(c.var, c.value, 1);
    EXPECT_EQ(plat::MapDosPath(c.path), c.want)
        << c.path << " with " << (c.var ? c.var : "-") << "=" << (c.value ? c.value : "");
  }
}

TEST_F(ScratchDir, WriteThenReadBackAndCreateTruncates) {
  setenv("CARDCORE_DRIVE_C", dir_.c_str(), 1);
  plat::FileHandle f = plat::CreateFileForWrite("c:\\out.bin");
  ASSERT_NE(f, plat::kInvalidFile);
  const char data[] = "0123456789";
  EXPECT_EQ(plat::WriteFile(f, data, 10), 10u);
  // Others may read while it is open for writing.
  plat::FileHandle r = plat::OpenFileForRead((dir_ + "/out.bin").c_str());
  ASSERT_NE(r, plat::kInvalidFile);
  char buf[16] = {};
  EXPECT_EQ(plat::ReadFile(r, buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(plat::ReadFile(r, buf, 16), 6u) << "a short read returns what is left";
  EXPECT_EQ(plat::ReadFile(r, buf, 16), 0u) << "at the end";
  plat::CloseFile(r);
  plat::CloseFile(f);

  f = plat::CreateFileForWrite("C:\\out.bin");
  ASSERT_NE(f, plat::kInvalidFile);
  EXPECT_EQ(plat::WriteFile(f, "ab", 2), 2u);
  plat::CloseFile(f);
  struct stat st{};
  ASSERT_EQ(stat((dir_ + "/out.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2);
}

TEST_F(ScratchDir, MissingFilesAndInvalidHandlesFailQuietly) {
  setenv("CARDCORE_DRIVE_C", dir_.c_str(), 1);
  EXPECT_EQ(plat::OpenFileForRead("c:\\nothing.gsm"), plat::kInvalidFile);
  EXPECT_EQ(plat::CreateFileForWrite("c:\\no\\such\\dir.gsm"), plat::kInvalidFile);
  char b[4];
  EXPECT_EQ(plat::ReadFile(plat::kInvalidFile, b, 4), 0u);
  EXPECT_EQ(plat::WriteFile(plat::kInvalidFile, b, 4), 0u);
  plat::CloseFile(plat::kInvalidFile);
}

TEST_F(ScratchDir, FindFileIgnoringCasePrefersTheExactName) {
  EXPECT_EQ(plat::FindFileIgnoringCase(dir_.c_str(), "CARD_CFG.TXT"), "");
  ASSERT_EQ(std::system(("touch '" + dir_ + "/card_cfg.txt'").c_str()), 0);
  EXPECT_EQ(plat::FindFileIgnoringCase(dir_.c_str(), "CARD_CFG.TXT"), "card_cfg.txt");
  ASSERT_EQ(std::system(("touch '" + dir_ + "/CARD_CFG.TXT'").c_str()), 0);
  EXPECT_EQ(plat::FindFileIgnoringCase(dir_.c_str(), "CARD_CFG.TXT"), "CARD_CFG.TXT");
  EXPECT_EQ(plat::FindFileIgnoringCase(dir_.c_str(), "CARD_CFG"), "");
  EXPECT_EQ(plat::FindFileIgnoringCase((dir_ + "/missing").c_str(), "x"), "");
}

TEST(DynLib, LoadsSymbolsAndKeepsTheLoaderText) {
  void* lib = plat::LoadLibrary("libm.so.6");
  ASSERT_NE(lib, nullptr) << plat::LastLoadError();
  auto cosine = reinterpret_cast<double (*)(double)>(plat::GetProcAddress(lib, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(plat::GetProcAddress(lib, "no_such_symbol_here"), nullptr);
  EXPECT_NE(plat::LastLoadError().find("no_such_symbol_here"), std::string::npos) << plat::LastLoadError();
  plat::FreeLibrary(lib);

  EXPECT_EQ(plat::LoadLibrary("/nonexistent/libNothing.so"), nullptr);
  EXPECT_NE(plat::LastLoadError().find("libNothing.so"), std::string::npos) << plat::LastLoadError();
}

}  // namespace
