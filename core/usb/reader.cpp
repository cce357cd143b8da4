// USB interrupt records and the reader thread.
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "cardcore/cardcore.h"
#include "core/dsp/pipeline.h"
#include "core/line/line.h"
#include "core/state/driver_state.h"
#include "core/usb/ch375_api.h"
#include "core/usb/usb.h"
#include "core/usb/usb_block.h"
#include "core/usb/usb_callouts.h"
#include "platform/clock.h"
#include "platform/sync.h"

namespace cardcore {

UsbCallouts DefaultUsbCallouts() {
  return {&MeasureUsbBlock, &DataProcCard, &ResetDtmfReceive, &ResetCidReceive, &plat::Sleep};
}

UsbCallouts g_usb_callouts = DefaultUsbCallouts();

UsbBlockBuffer g_usb_blocks[16];

namespace {

constexpr uint32_t kPollIntervalMs = 5;

// Set while the session runs (from the reader's start to its stop). The
// interrupt routines work from device open on, but the channel table is only
// complete once the reader starts: until then readings are staged but not
// measured, so supervision never meets channels being numbered and reset.
// The release/acquire pair hands the finished table to the library's thread.
std::atomic<bool> g_running{false};

// ---- interrupt records (bridge library's thread) ----


// Identification record:
//   byte 0     'C' or 'E'
//   byte 2     family byte; type_code = family << 4 (16 lines) or + lines
//   bytes 4,5  line count, two ASCII decimal digits, tens first
// A line count without a block layout (anything but 1, 2, 4, 8, 16) leaves the
// card identified with no lines: it is neither read nor numbered, and its
// type code is the bare family code.
//
// The identification is taken only while the card's gate is open: the
// session start closes it (CloseUsbIdentification) before it numbers the
// channels, so a card is either numbered with its lines or stays without
// lines for the session, never given lines that were not numbered.
void Identify(CardRecord& card) {
  const uint8_t* r = card.usb_record;
  const uint8_t lines = static_cast<uint8_t>((r[4] - '0') * 10 + (r[5] - '0'));
  const uint8_t family = static_cast<uint8_t>(r[2] << 4);
  const bool known = UsbBlockUnits(lines) != 0;
  const uint8_t count = known ? lines : 0;
  const uint8_t type = static_cast<uint8_t>(lines == 16 || !known ? family : family + lines);
  uint32_t open = 0;
  if (!card.usb_id_gate.compare_exchange_strong(open, kUsbIdTaken | (uint32_t{type} << 8) | count,
                                                std::memory_order_acq_rel)) {
    return;  // the channels are numbered already: the card stays without lines
  }
  card.channel_count.store(count);
  card.type_code.store(type);
  card.usb_identified.store(1);
}

// Reading record: places the readings at column adc_pos (row = line
// position); true when the position advances.
//   lines 1, 2  byte 0 == 0: no readings; else byte 1 -> row 0, byte 2 -> row 1
//   lines 4     bytes 0..3 -> rows 3, 2, 1, 0
//   lines 8     bytes 0..7 -> rows 0..7
//   lines 16    bit 0 of byte 0 clear: rows 0..7, position stays
//               bit 0 of byte 0 set:   rows 8..15, position advances
bool StageReadings(CardRecord& card, uint32_t lines) {
  const uint8_t* r = card.usb_record;
  const uint32_t col = card.adc_pos.load();
  auto& rows = card.adc_staging;
  switch (lines) {
    case 1:
    case 2:
      if (r[0] == 0) return false;
      rows[0][col] = r[1];
      rows[1][col] = r[2];
      return true;
    case 4:
      for (uint32_t b = 0; b < 4; ++b) rows[3 - b][col] = r[b];
      return true;
    case 8:
      for (uint32_t b = 0; b < 8; ++b) rows[b][col] = r[b];
      return true;
    case 16: {
      const uint32_t first = (r[0] & 1) ? 8 : 0;
      for (uint32_t b = 0; b < 8; ++b) rows[first + b][col] = r[b];
      return first == 8;
    }
    default:
      return false;
  }
}

// The record just copied into `card` (card index `card_index`).
void HandleRecord(uint32_t card_index, CardRecord& card) {
  const bool running = g_running.load(std::memory_order_acquire);
  if (card.usb_identified.load() == 0) {
    // Once the channels are numbered a card can no longer take lines: it
    // would share channel numbers with the cards after it.
    if (!running && (card.usb_record[0] == 'C' || card.usb_record[0] == 'E')) Identify(card);
    return;  // the identification record carries no readings
  }
  if (!StageReadings(card, card.channel_count.load())) return;
  card.adc_pos.store(static_cast<uint8_t>((card.adc_pos.load() + 1) % 16));
  if (card.adc_pos.load() == 0 && running) g_usb_callouts.measure_block(card_index);
}

template <uint32_t K>
void UsbInterruptRoutine(const uint8_t* interrupt_data) noexcept {
  if (interrupt_data == nullptr) return;
  CardRecord& card = g_driver.card_table[K];
  std::memcpy(card.usb_record, interrupt_data, 8);
  HandleRecord(K, card);
}

// ---- reader thread ----

std::thread g_reader;                              // application thread only
plat::Event g_reader_stop(/*manual_reset=*/true);

void UsbCommThread() noexcept {
  while (!g_reader_stop.Wait(kPollIntervalMs)) PollUsbDevices();
}

// One block was read: every channel's blanking countdown takes a step. The
// supervision may set a new countdown meanwhile; that value is kept.
void CountdownStep() {
  const uint32_t total = ChannelsInUse();
  for (uint32_t ch = 0; ch < total; ++ch) {
    auto& countdown = g_driver.channel_table[ch].rx_blank_countdown;
    uint16_t v = countdown.load();
    if (v == 0) continue;
    countdown.compare_exchange(v, static_cast<uint16_t>(v - 1));
    g_usb_callouts.reset_dtmf(ch);
    g_usb_callouts.reset_cid(ch);
  }
}

}  // namespace

const CH375_INT_ROUTINE kUsbInterruptRoutine[8] = {
    &UsbInterruptRoutine<0>, &UsbInterruptRoutine<1>, &UsbInterruptRoutine<2>, &UsbInterruptRoutine<3>,
    &UsbInterruptRoutine<4>, &UsbInterruptRoutine<5>, &UsbInterruptRoutine<6>, &UsbInterruptRoutine<7>,
};

void HandleUsbRecord(uint32_t card_index) {
  if (card_index >= kMaxCards) return;
  HandleRecord(card_index, g_driver.card_table[card_index]);
}

void PollUsbDevices() {
  const Ch375Api& api = g_ch375;
  if (!api.QueryBufUpload || !api.ReadData) return;
  const uint32_t used = g_driver.USED_card < kMaxCards ? g_driver.USED_card : kMaxCards;
  for (uint32_t k = 0; k < used; ++k) {
    CardRecord& card = g_driver.card_table[k];
    UsbBlockBuffer& buffer = g_usb_blocks[k];
    const uint32_t lines = card.channel_count.load();
    const uint32_t want = UsbBlockUnits(lines) * kUsbUnitBytes;
    // A card without lines (not identified, or of an unknown line count)
    // delivers no block the driver could use: it is not read.
    if (want == 0) continue;
    if (buffer.fill >= want) buffer.fill = 0;

    // A block is read only when the library holds all of it (or, after a
    // short read, the whole rest of it).
    const uint32_t room = want - buffer.fill;
    if (api.QueryBufUpload(k) < static_cast<int32_t>(room / kUsbUnitBytes)) continue;
    uint32_t length = room;
    const int ok = api.ReadData(k, buffer.bytes + buffer.fill, &length);
    // A failed read delivers nothing; a longer report than the room is not believed.
    const uint32_t got = ok != 0 ? (length < room ? length : room) : 0;
    buffer.fill = static_cast<uint16_t>(buffer.fill + got);
    if (buffer.fill < want) continue;
    buffer.fill = 0;

    // 1- and 2-line blocks are decoded only when that card is the only USB
    // card; otherwise the frames keep their contents.
    if ((lines != 1 && lines != 2) || g_driver.USED_card == 1) DecodeUsbBlock(card, lines, buffer.bytes);
    g_usb_callouts.process_card(k);
    CountdownStep();
  }
}

void CloseUsbIdentification() {
  const uint32_t used = g_driver.USED_card < kMaxCards ? g_driver.USED_card : kMaxCards;
  for (uint32_t k = 0; k < used; ++k) {
    CardRecord& card = g_driver.card_table[k];
    uint32_t gate = 0;
    if (card.usb_id_gate.compare_exchange_strong(gate, kUsbIdClosed, std::memory_order_acq_rel)) continue;
    if ((gate & kUsbIdTaken) == 0) continue;
    // Taken: the library's thread may still be storing the values; they are
    // stored here as well (the same values), so the numbering sees them.
    card.channel_count.store(static_cast<uint8_t>(gate & 0xFF));
    card.type_code.store(static_cast<uint8_t>((gate >> 8) & 0xFF));
    card.usb_identified.store(1);
  }
}

void SetUsbSessionRunning(bool running) { g_running.store(running, std::memory_order_release); }

bool StartUsbCommThread() {
  if (g_reader.joinable()) return true;
  SetUsbSessionRunning(true);
  g_reader_stop.Reset();
  try {
    g_reader = std::thread(&UsbCommThread);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void StopUsbCommThread() {
  SetUsbSessionRunning(false);
  if (!g_reader.joinable()) return;
  g_reader_stop.Set();
  g_reader.join();
  g_reader_stop.Reset();
}

}  // namespace cardcore
