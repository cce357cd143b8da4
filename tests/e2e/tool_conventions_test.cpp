// The command-line conventions of the console tools: --help and --version
// answer on standard output with status 0; any other argument is refused
// with the usage line on standard error and status 2 before anything starts
// (no card text on the screen, no file created).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/tool_process.h"

namespace {

using e2e::SimEnv;
using e2e::TempDir;
using e2e::ToolProcess;

struct ToolRun {
  int status = -2;
  std::string out, err;
};

ToolRun RunTool(const std::string& tool, const std::vector<std::string>& args, const TempDir& dir,
            const std::string& scenario = "") {
  ToolProcess p;
  ToolRun r;
  if (!p.Start(tool, SimEnv(scenario, dir.path()), dir.path(), ToolProcess::Input::kNone, args)) return r;
  r.status = p.WaitExit(30);
  r.out = p.output();
  r.err = p.errors();
  return r;
}

const char* const kTools[] = {"cidcapture", "linevolt"};

TEST(ToolConventionsTest, HelpAndVersionAnswerOnStandardOutput) {
  for (const char* tool : kTools) {
    TempDir dir;
    const ToolRun help = RunTool(tool, {"--help"}, dir);
    EXPECT_EQ(help.status, 0) << tool;
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + tool + " [--help] [--version]\n", 0), 0u)
        << tool << ": " << help.out;
    EXPECT_NE(help.out.find("Exit status"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "") << tool;
    EXPECT_EQ(help.out.find("BeginCard"), std::string::npos) << "--help started the cards";

    const ToolRun version = RunTool(tool, {"--version"}, dir);
    EXPECT_EQ(version.status, 0) << tool;
    EXPECT_EQ(version.out.rfind(std::string(tool) + " (cardcore) ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.back(), '\n');
    EXPECT_EQ(version.err, "");
  }
}

TEST(ToolConventionsTest, AnUnknownArgumentIsRefusedBeforeAnythingStarts) {
  const std::string scenario_text = std::string(e2e::kNewerPciCard16);
  for (const char* tool : kTools) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--record"}, {"1.gsm"}, {"-x", "more"}, {"--", "--help"}}) {
      TempDir dir;
      const ToolRun r = RunTool(tool, args, dir, dir.Write("s.toml", scenario_text));
      EXPECT_EQ(r.status, 2) << tool << " " << args[0];
      EXPECT_EQ(r.out, "") << tool << " " << args[0] << ": the tool started";
      EXPECT_EQ(r.err, std::string(tool) + ": unknown argument '" + args[0] +
                           "' (this tool takes none)\nusage: " + tool + " [--help] [--version]\n")
          << tool;
      struct stat st{};
      EXPECT_NE(stat((dir.path() + "/1.gsm").c_str(), &st), 0) << "a record file was created";
    }
  }
}

}  // namespace
