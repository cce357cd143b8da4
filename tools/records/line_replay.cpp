#include "tools/records/line_replay.h"

#include <cstring>

#include "cardcore/cardcore.h"
#include "core/dsp/pipeline.h"
#include "core/state/driver_state.h"
#include "core/session/session.h"

namespace records {

namespace {

constexpr uint32_t kLine = 0;     // the replay's channel and card
constexpr uint8_t kReplayType = 0x91;  // a USB card: one line, linear samples
constexpr uint32_t kReadoutRoom = 512;
// The pipeline keeps at most 512 digits or bytes; the replay reads them out
// and clears the buffer well before it is full.
constexpr uint32_t kClearAt = 256;

}  // namespace

char DtmfKey(uint8_t code) {
  static constexpr char kKeys[] = "0123456789ABCD*#";
  return code < 16 ? kKeys[code] : '?';
}

LineReplay::LineReplay() {
  using cardcore::g_driver;
  g_driver.USED_card = 1;
  g_driver.total_channels.store(1);
  g_driver.card_table[kLine].channel_count.store(1);
  g_driver.card_table[kLine].type_code.store(kReplayType);
  g_driver.card_table[kLine].start_ch.store(kLine);
  cardcore::InitChannelTable();
}

LineReplay::~LineReplay() {
  using cardcore::g_driver;
  g_driver.card_table[kLine].channel_count.store(0);
  g_driver.total_channels.store(0);
  g_driver.USED_card = 0;
}

void LineReplay::Frame(const int16_t* samples, bool on_hook, Result* out) {
  using cardcore::g_driver;
  *out = Result{};
  hook_history_ = (hook_history_ << 1) | (on_hook ? 1u : 0u);
  cardcore::ChannelState& c = g_driver.channel_table[kLine];
  c.hook_history.store(hook_history_);
  std::memcpy(g_driver.card_table[kLine].input_frames[0], samples, cardcore::kFrameSamples * sizeof(int16_t));
  cardcore::DataProcCard(kLine);
  out->voice_level = c.VoiceActiveValue.load();
  out->voice = out->voice_level > c.voice_threshold;

  uint8_t buffer[kReadoutRoom];
  const uint32_t digits = GetDtmfDigits(kLine, buffer, kReadoutRoom);
  if (digits > digits_seen_) out->digits.assign(buffer + digits_seen_, buffer + digits);
  digits_seen_ = digits;
  if (digits_seen_ >= kClearAt) {
    ResetDtmfReceive(kLine);
    digits_seen_ = 0;
  }

  const uint32_t bytes = GetCallerIdBytes(kLine, buffer, kReadoutRoom);
  if (bytes > bytes_seen_) out->caller_id.assign(buffer + bytes_seen_, buffer + bytes);
  bytes_seen_ = bytes;
  // The decoder resets itself (back to looking for a seizure) when the
  // carrier goes: the message is over.
  if (bytes_seen_ > 0 && (g_driver.fsk_state[kLine].seizure_seen == 0 || bytes_seen_ >= kClearAt)) {
    out->message_ended = true;
    ResetCidReceive(kLine);
    bytes_seen_ = 0;
  }
}

}  // namespace records
