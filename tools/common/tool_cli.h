// The conventions every console tool of this project follows.
//
//   --help      the usage line and a short description on standard output, status 0
//   --version   "NAME (cardcore) VERSION" on standard output, status 0
//   an unknown argument (or a missing or extra operand): one line saying so and
//               the usage line on standard error, status 2, before the tool starts
//               or opens anything
//   a failure   one plain line "NAME: what went wrong" on standard error; status 1
//
// The console text of the tools stays on standard output as it is; everything
// a tool adds (reasons of failures, paths, warnings) goes to standard error
// through Report or, for what must come after the tool's last screen output,
// through Defer and FinishScreen.
//
// Thread: the tool's main thread. Report may be called from any thread (each
// line reaches standard error whole).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;   // the tool could not do its job
inline constexpr int kExitUsage = 2;     // bad command line
inline constexpr int kGoOn = -1;         // the command line asks the tool to run

struct ToolInfo {
  const char* name;      // program name, as printed at the start of every report
  const char* synopsis;  // what follows the name on the usage line, e.g. "[--help] [--version] FILE"
  const char* about;     // the rest of the --help text: one or more lines, each ending in "\n"
};

// "usage: NAME SYNOPSIS\n" to the stream.
void PrintUsage(const ToolInfo& info, std::FILE* to);

// Answers --help and --version (looked for up to a "--" argument) and returns
// kExitOk; kGoOn when neither is there. Makes info.name the report prefix.
int AnswerHelpOrVersion(const ToolInfo& info, int argc, char** argv);

// "NAME: <message>" and the usage line on standard error; returns kExitUsage.
int UsageError(const ToolInfo& info, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// For tools that take no arguments: answers --help/--version, refuses any
// other argument; kGoOn when there is none.
int TakeNoArguments(const ToolInfo& info, int argc, char** argv);

// The prefix of reports (set by AnswerHelpOrVersion and TakeNoArguments;
// before that, the program's file name).
void SetToolName(const char* name);
const char* ToolName();

// One line "NAME: <message>\n" on standard error at once. Line breaks inside
// the message become blanks, so a report is always a single line.
void Report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ReportV(const char* fmt, va_list ap);

// Keeps a report line for FinishScreen (what a user must see after the
// screen output, which would otherwise scroll it away).
void Defer(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Ends the tool's screen output: when standard output and standard error are
// both terminals, a line feed on standard error first (the console text ends
// without one, and the shell prompt would follow it on the same line), then
// the `first` lines and every deferred line, in order. The line feed and each
// line are printed once, however often it is called.
void FinishScreen(const std::vector<std::string>& first = {});

// The system's text for an errno value ("Permission denied").
std::string SystemReason(int error);

}  // namespace tools
