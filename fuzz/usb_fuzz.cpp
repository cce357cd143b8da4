// Arbitrary interrupt records, identification records announcing any line
// count 0..99, block bytes, query results and failed, short or over-reported
// reads: the USB transport must stay within its cards' fields.
//
// Input: a byte stream of commands (missing bytes read as 0):
//   0 cards        USED_card := b % 17, total_channels := b2 * 2 (up to 510)
//   1 record       card := b % 16, then 8 record bytes
//   2 identify     card := b % 8, family byte, line count := b % 100
//   3 upload       card := b % 16, length := (b1 | b2 << 8) % 3000, then that many bytes
//   4 next read    card := b % 16, result byte, reported length (2 bytes), delivered (2 bytes)
//   5 query        card := b % 16, query result (4 bytes, signed)
//   6 poll         one PollUsbDevices
//   7 running      the session's running mark := b & 1
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "core/state/driver_state.h"
#include "core/usb/ch375_api.h"
#include "core/usb/usb.h"
#include "core/usb/usb_block.h"
#include "core/usb/usb_callouts.h"

namespace {

using cardcore::g_driver;

struct FakeDevice {
  std::deque<uint8_t> upload;
  bool scripted = false;
  int result = 1;
  uint32_t reported = 0, delivered = 0;
  bool forced_query = false;
  int32_t query = 0;
};
FakeDevice g_dev[16];

void Check(bool ok) {
  if (!ok) std::abort();
}

int32_t Query(uint32_t i) {
  Check(i < 16);
  return g_dev[i].forced_query ? g_dev[i].query : static_cast<int32_t>(g_dev[i].upload.size() / 64);
}

int Read(uint32_t i, void* buffer, uint32_t* length) {
  Check(i < 16);
  // The driver must offer room only inside the card's block store.
  const auto* begin = cardcore::g_usb_blocks[i].bytes;
  const auto* p = static_cast<const uint8_t*>(buffer);
  Check(p >= begin && p + *length <= begin + sizeof(cardcore::g_usb_blocks[i].bytes));
  FakeDevice& d = g_dev[i];
  uint32_t n = *length;
  if (d.scripted && d.delivered < n) n = d.delivered;
  uint32_t k = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (k < n && !d.upload.empty()) {
    out[k++] = d.upload.front();
    d.upload.pop_front();
  }
  *length = d.scripted ? d.reported : k;
  const int r = d.scripted ? d.result : 1;
  d.scripted = false;
  return r;
}

intptr_t Open(uint32_t) { return 1; }
void Close(uint32_t) {}
uint32_t Version() { return 1; }
int Timeouts4(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 1; }
int Timeouts2(uint32_t, uint32_t, uint32_t) { return 1; }
int Index(uint32_t) { return 1; }
int IndexValue(uint32_t, uint32_t) { return 1; }
int Routine(uint32_t, CH375_INT_ROUTINE) { return 1; }
int Aux(uint32_t, const void*, uint32_t*) { return 1; }
void Ignore(uint32_t) {}

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
};

void Setup() {
  cardcore::Ch375Api api;
  api.OpenDevice = &Open;
  api.CloseDevice = &Close;
  api.GetVersion = &Version;
  api.SetTimeoutEx = &Timeouts4;
  api.SetTimeout = &Timeouts2;
  api.ResetDevice = api.ResetInter = api.ResetAux = api.ResetRead = api.ResetWrite = &Index;
  api.SetExclusive = api.SetBufUpload = api.SetBufDownload = &IndexValue;
  api.SetIntRoutine = &Routine;
  api.QueryBufUpload = &Query;
  api.ReadData = &Read;
  api.WriteAuxData = &Aux;
  cardcore::g_ch375 = api;
  cardcore::g_usb_callouts = {&Ignore, &Ignore, &Ignore, &Ignore, &Ignore};
}

void Reset() {
  g_driver.USED_card = 0;
  g_driver.total_channels.store(0);
  for (auto& c : g_driver.card_table) {
    c.usb_identified.store(0);
    c.usb_id_gate = 0;
    c.adc_pos.store(0);
    c.channel_count.store(0);
  }
  for (auto& b : cardcore::g_usb_blocks) b.fill = 0;
  for (auto& ch : g_driver.channel_table) ch.rx_blank_countdown.reset(0);
  for (auto& d : g_dev) d = FakeDevice{};
  cardcore::SetUsbSessionRunning(false);
}

void CheckCards() {
  for (const auto& c : g_driver.card_table) {
    Check(c.adc_pos.load() < 16);
    const uint32_t lines = c.channel_count.load();
    Check(lines <= 16 && (lines == 0 || cardcore::UsbBlockUnits(lines) != 0));
  }
  for (const auto& b : cardcore::g_usb_blocks) Check(b.fill < sizeof(b.bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (Setup(), true);
  (void)once;
  Reset();
  Input in{data, size};
  while (in.n > 0) {
    switch (in.Byte() % 8) {
      case 0:
        g_driver.USED_card = in.Byte() % 17;
        g_driver.total_channels.store(2u * in.Byte());
        break;
      case 1: {
        const uint32_t card = in.Byte() % 16;
        for (auto& b : g_driver.card_table[card].usb_record) b = in.Byte();
        cardcore::HandleUsbRecord(card);
        break;
      }
      case 2: {
        const uint32_t card = in.Byte() % 8;
        const uint8_t family = in.Byte();
        const uint8_t lines = in.Byte() % 100;
        const uint8_t record[8] = {'C', 0, family, 0, uint8_t('0' + lines / 10), uint8_t('0' + lines % 10), 0, 0};
        cardcore::kUsbInterruptRoutine[card](record);
        break;
      }
      case 3: {
        FakeDevice& d = g_dev[in.Byte() % 16];
        const uint32_t len = in.Word() % 3000u;
        for (uint32_t i = 0; i < len; ++i) d.upload.push_back(in.Byte());
        break;
      }
      case 4: {
        FakeDevice& d = g_dev[in.Byte() % 16];
        d.scripted = true;
        d.result = in.Byte() & 1;
        d.reported = in.Word() * 3u;
        d.delivered = in.Word() % 3000u;
        break;
      }
      case 5: {
        FakeDevice& d = g_dev[in.Byte() % 16];
        d.forced_query = true;
        d.query = static_cast<int32_t>(in.Word() | (static_cast<uint32_t>(in.Word()) << 16));
        break;
      }
      case 6:
        cardcore::PollUsbDevices();
        break;
      case 7:
        cardcore::SetUsbSessionRunning(in.Byte() & 1);
        break;
    }
    CheckCards();
  }
  return 0;
}
