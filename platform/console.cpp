#include "platform/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {
namespace {

std::mutex g_console_lock;
std::atomic<int> g_charset{-1};
ConsoleSink g_sink = nullptr;
void* g_sink_ctx = nullptr;

}  // namespace

Charset DetectConsoleCharset() {
  if (const char* forced = std::getenv("CARDCORE_CONSOLE_CHARSET")) {
    if (strcasecmp(forced, "GBK") == 0) return Charset::kGbk;
    if (strcasecmp(forced, "UTF-8") == 0 || strcasecmp(forced, "UTF8") == 0) return Charset::kUtf8;
  }
  // The codeset of the user's locale, without changing the program's locale.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return Charset::kGbk;
  const char* cs = nl_langinfo_l(CODESET, loc);
  const bool utf8 = cs && (strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "UTF8") == 0);
  freelocale(loc);
  return utf8 ? Charset::kUtf8 : Charset::kGbk;
}

namespace {

// Converts `in` into `out` (GBK); returns the bytes produced. Unconvertible
// characters become '?'. `out` must hold at least in.size() bytes, which is
// always enough: GBK never needs more bytes than UTF-8 for the same text.
size_t ConvertToGbk(std::string_view in, char* out, size_t room) {
  static thread_local iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    size_t n = in.size() < room ? in.size() : room;
    std::memcpy(out, in.data(), n);
    return n;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out;
  size_t dst_left = room;
  while (src_left > 0 && dst_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;
    // EILSEQ or EINVAL: skip one byte (and the rest of its UTF-8 sequence).
    *dst++ = '?';
    --dst_left;
    ++src;
    --src_left;
    while (src_left > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) {
      ++src;
      --src_left;
    }
  }
  return room - dst_left;
}

void Emit(const char* bytes, size_t n) {
  if (g_sink) {
    g_sink(bytes, n, g_sink_ctx);
    return;
  }
  std::fwrite(bytes, 1, n, stdout);
  std::fflush(stdout);
}

}  // namespace

Charset ConsoleCharset() {
  int cs = g_charset.load(std::memory_order_relaxed);
  if (cs < 0) {
    cs = static_cast<int>(DetectConsoleCharset());
    g_charset.store(cs, std::memory_order_relaxed);
  }
  return static_cast<Charset>(cs);
}

void SetConsoleCharset(Charset cs) { g_charset.store(static_cast<int>(cs), std::memory_order_relaxed); }

void ConsoleWrite(std::string_view utf8) {
  const Charset cs = ConsoleCharset();
  std::lock_guard<std::mutex> hold(g_console_lock);
  if (cs == Charset::kUtf8) {
    Emit(utf8.data(), utf8.size());
    return;
  }
  char out[4096];
  while (!utf8.empty()) {
    // Cut at a character boundary so that no sequence is split between pieces.
    size_t take = utf8.size() < sizeof(out) ? utf8.size() : sizeof(out);
    while (take < utf8.size() && take > 0 && (static_cast<unsigned char>(utf8[take]) & 0xC0) == 0x80) --take;
    size_t n = ConvertToGbk(utf8.substr(0, take), out, sizeof(out));
    Emit(out, n);
    utf8.remove_prefix(take);
  }
}

void ConsoleVPrintf(const char* fmt, va_list ap) {
  char buf[8192];
  int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1;
  ConsoleWrite(std::string_view(buf, len));
}

void ConsolePrintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ConsoleVPrintf(fmt, ap);
  va_end(ap);
}

std::string Utf8ToGbk(std::string_view utf8) {
  std::string out(utf8.size() + 1, '\0');
  out.resize(ConvertToGbk(utf8, out.data(), out.size()));
  return out;
}

void SetConsoleSink(ConsoleSink sink, void* ctx) {
  std::lock_guard<std::mutex> hold(g_console_lock);
  g_sink = sink;
  g_sink_ctx = ctx;
}

}  // namespace plat
