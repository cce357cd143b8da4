// Points the driver at the simulated bridge libraries for a session in this
// process: both bridges from the build's bin folder, the scenario file, and
// no audio device.
#pragma once

#include <stdlib.h>

#include <string>

namespace testsupport {

inline void UseSimulator(const std::string& scenario_path) {
  setenv("CARDCORE_CH365_LIB", CARDCORE_BIN_DIR "/libCH365DLL.so", 1);
  setenv("CARDCORE_CH375_LIB", CARDCORE_BIN_DIR "/libCH375DLL.so", 1);
  setenv("CARDCORE_SIM", scenario_path.c_str(), 1);
  setenv("CARDCORE_AUDIO", "none", 1);
}

}  // namespace testsupport
