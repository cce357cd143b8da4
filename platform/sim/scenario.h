// Scenario model of the card simulator and its reader (TOML, see SCENARIOS.md).
//
// A Scenario is built once, on the first device open of a bridge library, and
// is read-only afterwards: any thread may read it without a lock.
#ifndef PLAT_SIM_SCENARIO_H
#define PLAT_SIM_SCENARIO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::sim {

enum class Bus { kPci, kUsb };
enum class Family { kOlder, kNewer, kUsb };
enum class DcState { kOnHook, kOffHook, kOpen };

inline constexpr double kOnHookVolts = 48.0;
inline constexpr double kOffHookVolts = 8.0;
inline constexpr uint64_t kForever = UINT64_MAX;

// A change of the line's DC condition from at_ms on.
struct DcChange {
  double at_ms = 0;
  bool sets_state = false;
  double volts = 0;  // magnitude, with sets_state
  bool sets_polarity = false;
  bool reversed = false;  // with sets_polarity
};

struct RingBurst {
  double start_ms = 0, end_ms = 0;
  double volts_rms = 75.0;
  double frequency = 25.0;
};

// One audio source of a line, over the sample indices [start, end).
struct AudioSource {
  enum Kind { kTone, kNoise, kSamples } kind = kTone;
  uint64_t start = 0, end = kForever;
  double frequency = 0, peak = 0;  // kTone
  double rms = 0;                  // kNoise
  uint64_t seed = 0;               // kNoise
  std::shared_ptr<const std::vector<int16_t>> samples;  // kSamples
  bool loop = false;                                     // kSamples
};

struct LineSetup {
  double volts = kOnHookVolts;  // DC magnitude at time 0
  bool reversed = false;        // polarity at time 0
  std::vector<DcChange> dc;     // sorted by at_ms
  std::vector<RingBurst> rings; // sorted, not overlapping
  std::vector<AudioSource> audio;  // sorted by start
};

struct Fault {
  enum Kind { kStall, kBadFrame, kReadFail, kShortRead } kind = kStall;
  double at_ms = 0;
  int count = 1;
  double every_ms = 20;
  uint32_t bytes = 64;
};

struct CardSetup {
  Bus bus = Bus::kPci;
  Family family = Family::kNewer;
  int lines = 16;
  std::string id_text;  // newer PCI
  uint8_t id_byte = 0;  // PCI
  char id_family = '9'; // USB
  int id_lines = 16;    // USB
  double id_delay_ms = 2;
  bool id_missing = false;
  int upload_blocks = 32;
  LineSetup line[16];
  std::vector<Fault> faults;
};

struct Scenario {
  double speed = 1.0;
  uint64_t seed = 1;
  std::vector<CardSetup> cards;  // both buses, file order
};

// Reads and checks a scenario file. On failure returns false and sets *error
// to "FILE:LINE:COLUMN: REASON".
bool LoadScenario(const std::string& path, Scenario* out, std::string* error);

// Reads the file named by CARDCORE_SIM and keeps the cards of one bus. No
// variable (or an empty one): an empty scenario. An error gives an empty
// scenario too and is kept for ScenarioError (nothing is printed: the library
// hands the line to the core through its status call, and the application
// shows it where it fits).
Scenario LoadScenarioForBus(Bus bus);
// "scenario FILE:LINE:COLUMN: REASON" (or "scenario FILE: REASON") after a
// failed LoadScenarioForBus, else nullptr.
const char* ScenarioError();

}  // namespace plat::sim

#endif
