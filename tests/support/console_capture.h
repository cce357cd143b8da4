// Collects the bytes the console receives (after the charset conversion)
// while alive. The console may print from any thread (reader, timer, card
// routines), so the text is guarded by a mutex.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "platform/console.h"

namespace testsupport {

class ConsoleCapture {
 public:
  // Keeps the console charset as it is.
  ConsoleCapture() { plat::SetConsoleSink(&Sink, this); }
  // Switches the console to `charset` first, so the bytes compare with
  // texts written in that charset.
  explicit ConsoleCapture(plat::Charset charset) {
    plat::SetConsoleCharset(charset);
    plat::SetConsoleSink(&Sink, this);
  }
  ~ConsoleCapture() { plat::SetConsoleSink(nullptr, nullptr); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string Text() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }
  // The text so far, leaving the capture empty.
  std::string Take() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string s;
    s.swap(text_);
    return s;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    text_.clear();
  }

 private:
  static void Sink(const char* bytes, size_t n, void* ctx) {
    auto* self = static_cast<ConsoleCapture*>(ctx);
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->text_.append(bytes, n);
  }
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace testsupport
