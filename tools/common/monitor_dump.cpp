// TEMPORARY placeholder until the tools land.
#include "tools/common/monitor_dump.h"
namespace tools {
void StartMonitorDump() {}
uint8_t* MonitorDumpBuffer() { return nullptr; }
void* MonitorDumpEvent() { return nullptr; }
}  // namespace tools
