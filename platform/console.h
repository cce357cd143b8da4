// Console output in the console's charset.
//
// All message texts in the sources are UTF-8. They are converted on output:
// UTF-8 consoles get them unchanged, every other console (and the C/POSIX
// locale) gets GBK, the code page the tools were made for. The environment
// variable CARDCORE_CONSOLE_CHARSET (GBK or UTF-8) overrides the choice.
//
// Thread safety: any thread may print; each call reaches the console whole.
// Printing allocates nothing (formatting and conversion use stack buffers).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

enum class Charset { kUtf8, kGbk };

// The charset in use (decided once, from the environment and the locale).
Charset ConsoleCharset();
// Decides the charset afresh from CARDCORE_CONSOLE_CHARSET and the locale
// (what ConsoleCharset does once, on first use).
Charset DetectConsoleCharset();
// Forces a charset (tests); call before printing from other threads.
void SetConsoleCharset(Charset cs);

// Formatted printing, like printf, to standard output, flushed at once.
void ConsolePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ConsoleVPrintf(const char* fmt, va_list ap);
// Writes UTF-8 text (converted to the console charset).
void ConsoleWrite(std::string_view utf8);

// Converts UTF-8 to GBK (characters without a GBK form become '?').
std::string Utf8ToGbk(std::string_view utf8);

// Tests: every converted byte sequence goes to the sink instead of stdout.
// nullptr restores standard output. The sink is called under the console lock.
using ConsoleSink = void (*)(const char* bytes, size_t n, void* ctx);
void SetConsoleSink(ConsoleSink sink, void* ctx);

}  // namespace plat
