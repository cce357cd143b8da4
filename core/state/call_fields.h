// Per-channel state of the call tracking: ring bursts, caller-ID messages,
// digits of the call, the last finished call.
//
// Threads: the tracking runs inside line supervision, on the thread that
// supervises the channel's card; that thread alone writes the plain fields
// and stores the two slots. The pipeline thread writes the fsk_* watch fields
// (what the FSK decoder is doing); the resets, on any thread, advance the two
// reset generations. The application reads the slots and cid_variants.
#pragma once

#include <atomic>
#include <cstdint>

#include "cardcore/cardcore.h"
#include "platform/relaxed.h"
#include "platform/seq_slot.h"

namespace cardcore {

enum class CallPhase : uint8_t {
  kIdle,      // no call
  kOffered,   // rings or caller-ID came, not answered yet
  kAnswered,  // off-hook
};

struct CurrentCallerId {
  uint32_t present;  // 1 = cid holds the current call's caller-ID (or what has arrived of it)
  CallerId cid;
};

struct LastCall {
  uint32_t present;  // 1 = a finished call is kept
  CallSummary call;
};

struct CallChannelFields {
  // ---- supervision thread ----
  CallPhase phase = CallPhase::kIdle;
  bool ring_this_step = false;     // a ring detector fired during this supervision step
  bool in_burst = false;
  bool cid_taken = false;          // the call has its caller-ID (its latest complete message)
  bool dtmf_cid_done = false;      // a DTMF caller-ID was reported for the digits from dtmf_cid_from
  uint32_t since_ring_ms = 0;      // card time since the last ring detection, within a burst
  uint32_t quiet_ms = 0;           // card time an offered call has been without rings
  uint32_t last_activity_ms = 0;   // session time of the offered call's last ring detection or caller-ID
  uint32_t cid_gen_seen = 0;
  uint32_t dtmf_gen_seen = 0;
  uint32_t fsk_transmissions_seen = 0;
  uint16_t fsk_seen = 0;           // fsk_count at the last look
  uint16_t fsk_scan = 0;           // where the current message starts (or its search)
  uint16_t digits_seen = 0;        // dtmf_count at the last look
  uint16_t digit_base = 0;         // first digit of the answered call
  uint16_t dtmf_cid_from = 0;      // first digit of a DTMF caller-ID on-hook
  CallSummary building = {};       // the call under way

  // ---- shared ----
  std::atomic<uint32_t> cid_reset_gen{0};   // advanced by ResetCidReceive
  std::atomic<uint32_t> dtmf_reset_gen{0};  // advanced by every clearing of the digits
  // FSK watch, pipeline thread: each time the decoder enters its character
  // phase, fsk_transmission_at := fsk_count (where the bytes of this
  // transmission start), fsk_standard := what its mark tone showed (0 not
  // determined, 1 Bell 202, 2 V.23), then fsk_transmissions += 1 (release).
  plat::Relaxed<uint16_t> fsk_transmission_at;
  plat::Relaxed<uint8_t> fsk_standard;
  std::atomic<uint32_t> fsk_transmissions{0};
  uint32_t mark_crossings = 0;     // pipeline thread: zero crossings in whole mark-phase frames
  uint32_t mark_frames = 0;

  plat::Relaxed<uint32_t> cid_variants;  // CARDCORE_CIDV_* seen since BeginCard
  plat::SeqSlot<CurrentCallerId> current;
  plat::SeqSlot<LastCall> last;
};

}  // namespace cardcore
