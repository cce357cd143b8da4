// Replays decoded audio through the core's channel pipeline, as if a card
// delivered it on one line: the same working-frame gains, the DTMF detector
// and its digit thresholds, the FSK decoder and the collection of caller-ID
// bytes from the first message-type byte on. The line state comes from the
// records' state bytes (one hook reading per record).
//
// The replay uses the driver's process-wide state (channel 0 of card 0), so
// it must not run while a session is active, and only one replay may exist
// at a time. Thread: the one that made it.
#pragma once

#include <cstdint>
#include <vector>

namespace records {

class LineReplay {
 public:
  LineReplay();
  ~LineReplay();
  LineReplay(const LineReplay&) = delete;
  LineReplay& operator=(const LineReplay&) = delete;

  struct Result {
    uint16_t voice_level = 0;            // the pipeline's voice level of the frame
    bool voice = false;                  // above the pipeline's voice threshold
    std::vector<uint8_t> digits;         // DTMF codes the pipeline stored in this frame
    std::vector<uint8_t> caller_id;      // caller-ID bytes collected in this frame
    bool message_ended = false;          // the FSK decoder lost the carrier after collecting bytes
  };

  // One 20 ms frame (160 samples) and whether the line was on-hook.
  void Frame(const int16_t* samples, bool on_hook, Result* out);

 private:
  uint32_t hook_history_ = 0xFFFFFFFFu;
  uint32_t digits_seen_ = 0;
  uint32_t bytes_seen_ = 0;
};

// '0'-'9', 'A'-'D', '*', '#' for a DTMF code 0..15; '?' otherwise.
char DtmfKey(uint8_t code);

}  // namespace records
