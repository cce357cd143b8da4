#include "core/state/driver_state.h"

#include <cstdarg>
#include <cstdio>

namespace cardcore {

constinit DriverState g_driver;

void SetErrorText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(g_driver.error_text, sizeof(g_driver.error_text), fmt, ap);
  va_end(ap);
}

}  // namespace cardcore
