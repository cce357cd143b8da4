#include "tools/common/tool_cli.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#ifndef CARDCORE_VERSION
#define CARDCORE_VERSION "unknown"
#endif

namespace tools {
namespace {

std::mutex g_report_lock;
std::string g_name;                  // empty: the program's file name
std::vector<std::string> g_deferred;
bool g_screen_finished = false;

std::string Format(const char* fmt, va_list ap) {
  char buf[1024];
  const int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
  std::string line(buf, n < 0 ? 0 : (static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1));
  // One line: inner line breaks become blanks, leading and trailing ones go.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const size_t first = line.find_first_not_of(' ');
  const size_t last = line.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

void WriteLine(const std::string& message) {
  const std::string line = std::string(ToolName()) + ": " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void SetToolName(const char* name) {
  std::lock_guard<std::mutex> hold(g_report_lock);
  g_name = name ? name : "";
}

const char* ToolName() { return g_name.empty() ? program_invocation_short_name : g_name.c_str(); }

void PrintUsage(const ToolInfo& info, std::FILE* to) {
  std::fprintf(to, "usage: %s %s\n", info.name, info.synopsis);
}

int AnswerHelpOrVersion(const ToolInfo& info, int argc, char** argv) {
  SetToolName(info.name);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage(info, stdout);
      std::fputs(info.about, stdout);
      std::fflush(stdout);
      return kExitOk;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s (cardcore) %s\n", info.name, CARDCORE_VERSION);
      std::fflush(stdout);
      return kExitOk;
    }
  }
  return kGoOn;
}

int UsageError(const ToolInfo& info, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ReportV(fmt, ap);
  va_end(ap);
  PrintUsage(info, stderr);
  std::fflush(stderr);
  return kExitUsage;
}

int TakeNoArguments(const ToolInfo& info, int argc, char** argv) {
  const int answered = AnswerHelpOrVersion(info, argc, argv);
  if (answered != kGoOn) return answered;
  if (argc > 1) return UsageError(info, "unknown argument '%s' (this tool takes none)", argv[1]);
  return kGoOn;
}

void ReportV(const char* fmt, va_list ap) {
  const std::string message = Format(fmt, ap);
  std::lock_guard<std::mutex> hold(g_report_lock);
  WriteLine(message);
}

void Report(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ReportV(fmt, ap);
  va_end(ap);
}

void Defer(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string message = Format(fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> hold(g_report_lock);
  g_deferred.push_back(std::move(message));
}

void FinishScreen(const std::vector<std::string>& first) {
  std::fflush(stdout);
  std::lock_guard<std::mutex> hold(g_report_lock);
  if (!g_screen_finished && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)) {
    std::fputc('\n', stderr);
  }
  g_screen_finished = true;
  for (const std::string& m : first) WriteLine(m);
  for (const std::string& m : g_deferred) WriteLine(m);
  g_deferred.clear();
  std::fflush(stderr);
}

std::string SystemReason(int error) {
  char buf[256];
  // GNU strerror_r returns the text (which may or may not be in buf).
  return strerror_r(error, buf, sizeof(buf));
}

}  // namespace tools
