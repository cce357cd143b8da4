// ParseCallerId against spandsp: spandsp's ADSI transmitter builds each
// message (fields, length byte, checksum) and spandsp's adsi_next_field splits
// the same bytes into fields; our parser must agree field for field. The
// status of each case is written in the table. DTMF caller-ID is sent as
// audio by spandsp's transmitter, heard by spandsp's DTMF receiver, and the
// digits go to ParseDtmfCallerId.
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>
#include <spandsp/private/adsi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/cid/caller_id.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Field {
  uint8_t type;  // 0: an SDMF text run
  std::string value;
};

// The bytes spandsp sends for a message: type, length, fields, checksum.
Bytes SpandspMessage(int standard, uint8_t message_type, const std::vector<Field>& fields) {
  adsi_tx_state_t* tx = adsi_tx_init(nullptr, standard);
  uint8_t msg[256];
  int len = adsi_add_field(tx, msg, -1, message_type, nullptr, 0);
  for (const Field& f : fields) {
    len = adsi_add_field(tx, msg, len, f.type, reinterpret_cast<const uint8_t*>(f.value.data()),
                         static_cast<int>(f.value.size()));
  }
  EXPECT_EQ(adsi_tx_put_message(tx, msg, len), len);
  Bytes out(tx->msg, tx->msg + tx->msg_len);
  adsi_tx_free(tx);
  return out;
}

void Reseal(Bytes& b) {  // a fresh checksum after a change
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) sum += b[i];
  b.back() = static_cast<uint8_t>(-sum);
}

// What spandsp's field splitter finds in the bytes, mapped onto CallerId.
// Only fields that spandsp returns whole (inside the bytes and the declared
// message) are filled.
CallerId OracleFields(int standard, const Bytes& bytes) {
  CallerId want{};
  if (bytes.size() < 2) return want;
  // spandsp is handed the data without the checksum; it may look one byte
  // past a parameter header, so its copy is padded.
  const size_t declared_data_end = size_t{bytes[1]} + 2;
  const int msg_len = static_cast<int>(std::min(bytes.size(), declared_data_end));
  uint8_t padded[600] = {};
  std::memcpy(padded, bytes.data(), bytes.size());
  adsi_rx_state_t* rx = adsi_rx_init(nullptr, standard, [](void*, const uint8_t*, int) {}, nullptr);
  int pos = 0;
  for (;;) {
    uint8_t type = 0;
    const uint8_t* body = nullptr;
    int len = 0;
    pos = adsi_next_field(rx, padded, msg_len, pos, &type, &body, &len);
    if (pos < 0 || pos > msg_len) break;
    if (body == nullptr) continue;  // the message type
    const std::string v(reinterpret_cast<const char*>(body), static_cast<size_t>(len));
    auto put = [&](char* field, size_t cap, const std::string& text) {
      const std::string cut = text.substr(0, cap - 1);
      std::memcpy(field, cut.c_str(), cut.size() + 1);
    };
    switch (type) {
      case 0:  // SDMF: MMDDHHMM, then the number or its absence
        if (v.size() >= 8) {
          put(want.datetime, sizeof(want.datetime), v.substr(0, 8));
          const std::string n = v.substr(8);
          if (n == "O" || n == "P") {
            want.number_absent = n[0];
          } else {
            put(want.number, sizeof(want.number), n);
          }
        }
        break;
      case CLIP_DATETIME: put(want.datetime, sizeof(want.datetime), v); break;
      case CLIP_CALLER_NUMBER: put(want.number, sizeof(want.number), v); break;
      case CLIP_DIALED_NUMBER: put(want.called_number, sizeof(want.called_number), v); break;
      case CLIP_ABSENCE1: want.number_absent = v.empty() ? 0 : v[0]; break;
      case CLIP_CALLER_NAME: put(want.name, sizeof(want.name), v); break;
      case CLIP_ABSENCE2: want.name_absent = v.empty() ? 0 : v[0]; break;
      case CLIP_CALLTYPE: want.call_type = v.empty() ? 0 : static_cast<uint8_t>(v[0]); break;
      default: break;
    }
  }
  adsi_rx_free(rx);
  return want;
}

struct FskCase {
  const char* name;
  int standard;
  uint8_t type;
  std::vector<Field> fields;
  std::function<void(Bytes&)> change;  // applied to spandsp's bytes; may be empty
  uint32_t status;
};

const std::string kName50(50, 'N');
const std::string kName80 = std::string(40, 'L') + std::string(40, 'M');
const std::string kNumber40 = "1234567890123456789012345678901234567890";

std::vector<FskCase> FskCases() {
  const std::vector<Field> full = {{CLIP_DATETIME, "12181405"},
                                   {CLIP_CALLER_NUMBER, "02587654321"},
                                   {CLIP_CALLER_NAME, "ZHANG SAN"}};
  return {
      {"sdmf_number", ADSI_STANDARD_CLASS, CLASS_SDMF_CALLERID, {{0, "12181405"}, {0, "13812345678"}}, {}, CARDCORE_CID_OK},
      {"sdmf_private", ADSI_STANDARD_CLASS, CLASS_SDMF_CALLERID, {{0, "01020304"}, {0, "P"}}, {}, CARDCORE_CID_OK},
      {"sdmf_unavailable", ADSI_STANDARD_CLASS, CLASS_SDMF_CALLERID, {{0, "01020304"}, {0, "O"}}, {}, CARDCORE_CID_OK},
      {"sdmf_long_number", ADSI_STANDARD_CLASS, CLASS_SDMF_CALLERID, {{0, "12312359"}, {0, kNumber40}}, {}, CARDCORE_CID_OK},
      {"class_mdmf", ADSI_STANDARD_CLASS, CLASS_MDMF_CALLERID, full, {}, CARDCORE_CID_OK},
      {"clip_every_parameter", ADSI_STANDARD_CLIP, CLIP_MDMF_CALLERID,
       {{CLIP_CALLTYPE, "\x01"}, {CLIP_DATETIME, "06301159"}, {CLIP_CALLER_NUMBER, "0612345678"},
        {CLIP_DIALED_NUMBER, "0201234567"}, {CLIP_CALLER_NAME, "J. JANSEN"}},
       {}, CARDCORE_CID_OK},
      {"clip_number_private_name_unavailable", ADSI_STANDARD_CLIP, CLIP_MDMF_CALLERID,
       {{CLIP_DATETIME, "11110808"}, {CLIP_ABSENCE1, "P"}, {CLIP_ABSENCE2, "O"}}, {}, CARDCORE_CID_OK},
      {"clip_long_name", ADSI_STANDARD_CLIP, CLIP_MDMF_CALLERID, {{CLIP_CALLER_NUMBER, "1"}, {CLIP_CALLER_NAME, kName50}}, {}, CARDCORE_CID_OK},
      {"clip_name_and_number_cut", ADSI_STANDARD_CLIP, CLIP_MDMF_CALLERID,
       {{CLIP_CALLER_NUMBER, kNumber40}, {CLIP_CALLER_NAME, kName80}}, {}, CARDCORE_CID_OK},
      {"clip_unknown_parameters_skipped", ADSI_STANDARD_CLIP, CLIP_MDMF_CALLERID,
       {{CLIP_MESSAGE_ID, "\x01\x02\x03"}, {CLIP_CALLER_NUMBER, "5551234"}, {0x55, "ignored text"},
        {0xE0, ""}, {CLIP_CALLER_NAME, "KIM"}},
       {}, CARDCORE_CID_OK},
      {"clip_message_waiting", ADSI_STANDARD_CLIP, CLIP_MDMF_MSG_WAITING, {{CLIP_VISUAL_INDICATOR, "\xFF"}}, {}, CARDCORE_CID_OK},
      {"mdmf_zero_length", ADSI_STANDARD_CLASS, CLASS_MDMF_CALLERID, {}, {}, CARDCORE_CID_OK},
      {"sdmf_zero_length", ADSI_STANDARD_CLASS, CLASS_SDMF_CALLERID, {}, {}, CARDCORE_CID_MALFORMED},
      {"checksum_wrong", ADSI_STANDARD_CLASS, CLASS_MDMF_CALLERID, full, [](Bytes& b) { b.back() ^= 0x01; },
       CARDCORE_CID_BAD_CHECKSUM},
      {"sdmf_checksum_wrong", ADSI_STANDARD_CLASS, CLASS_SDMF_CALLERID, {{0, "12181405"}, {0, "13812345678"}},
       [](Bytes& b) { b.back() = static_cast<uint8_t>(b.back() + 7); }, CARDCORE_CID_BAD_CHECKSUM},
      {"truncated_in_name", ADSI_STANDARD_CLASS, CLASS_MDMF_CALLERID, full, [](Bytes& b) { b.resize(b.size() - 5); },
       CARDCORE_CID_INCOMPLETE},
      {"truncated_before_checksum", ADSI_STANDARD_CLASS, CLASS_MDMF_CALLERID, full, [](Bytes& b) { b.pop_back(); },
       CARDCORE_CID_INCOMPLETE},
      {"sdmf_truncated_in_datetime", ADSI_STANDARD_CLASS, CLASS_SDMF_CALLERID, {{0, "12181405"}, {0, "1381"}},
       [](Bytes& b) { b.resize(6); }, CARDCORE_CID_INCOMPLETE},
      {"only_type_byte", ADSI_STANDARD_CLASS, CLASS_MDMF_CALLERID, full, [](Bytes& b) { b.resize(1); },
       CARDCORE_CID_INCOMPLETE},
      {"declared_length_past_bytes", ADSI_STANDARD_CLASS, CLASS_MDMF_CALLERID, full, [](Bytes& b) { b[1] += 20; },
       CARDCORE_CID_INCOMPLETE},
      {"declared_length_255", ADSI_STANDARD_CLIP, CLIP_MDMF_CALLERID, {{CLIP_CALLER_NUMBER, "12"}},
       [](Bytes& b) { b[1] = 0xFF; }, CARDCORE_CID_INCOMPLETE},
      {"parameter_past_message", ADSI_STANDARD_CLIP, CLIP_MDMF_CALLERID,
       {{CLIP_CALLER_NUMBER, "5551234"}, {CLIP_CALLER_NAME, "OVERRUN"}},
       [](Bytes& b) {
         b[b.size() - 1 - 8] = 0x30;  // the name's length byte: 48 of 7
         Reseal(b);
       },
       CARDCORE_CID_MALFORMED},
      {"parameter_header_at_end", ADSI_STANDARD_CLIP, CLIP_MDMF_CALLERID, {{CLIP_CALLER_NUMBER, "5551234"}},
       [](Bytes& b) {
         b.insert(b.end() - 1, CLIP_CALLER_NAME);  // a type byte without its length
         b[1] += 1;
         Reseal(b);
       },
       CARDCORE_CID_MALFORMED},
      {"bad_checksum_wins_over_malformed", ADSI_STANDARD_CLIP, CLIP_MDMF_CALLERID, {{CLIP_CALLER_NUMBER, "5551234"}},
       [](Bytes& b) {
         b[3] = 0x40;  // the number's length runs past the message
         Reseal(b);
         b.back() ^= 0x80;
       },
       CARDCORE_CID_BAD_CHECKSUM},
      {"bytes_after_message_ignored", ADSI_STANDARD_CLASS, CLASS_MDMF_CALLERID, full,
       [](Bytes& b) { b.insert(b.end(), {0x80, 0x05, 0x02, 0xFF, 0x00}); }, CARDCORE_CID_OK},
  };
}

void ExpectSameFields(const CallerId& got, const CallerId& want) {
  EXPECT_STREQ(got.datetime, want.datetime);
  EXPECT_STREQ(got.number, want.number);
  EXPECT_EQ(got.number_absent, want.number_absent);
  EXPECT_STREQ(got.name, want.name);
  EXPECT_EQ(got.name_absent, want.name_absent);
  EXPECT_STREQ(got.called_number, want.called_number);
  EXPECT_EQ(got.call_type, want.call_type);
}

std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof(buf), "%02x ", x);
    s += buf;
  }
  return s;
}

TEST(CallerIdParse, AgreesWithSpandspFieldForField) {
  for (const FskCase& c : FskCases()) {
    Bytes bytes = SpandspMessage(c.standard, c.type, c.fields);
    if (c.change) c.change(bytes);
    SCOPED_TRACE(std::string(c.name) + ": " + Hex(bytes));
    CallerId got;
    ASSERT_EQ(ParseCallerId(bytes.data(), static_cast<uint32_t>(bytes.size()), &got), 1);
    EXPECT_EQ(got.message_type, c.type);
    EXPECT_EQ(got.format, c.type == CLASS_SDMF_CALLERID ? CARDCORE_CID_SDMF : CARDCORE_CID_MDMF);
    EXPECT_EQ(got.status, c.status);
    ExpectSameFields(got, OracleFields(c.standard, bytes));
  }
}

TEST(CallerIdParse, TextIsCutToItsFieldAndTerminated) {
  const Bytes bytes = SpandspMessage(ADSI_STANDARD_CLIP, CLIP_MDMF_CALLERID,
                                     {{CLIP_CALLER_NUMBER, kNumber40}, {CLIP_CALLER_NAME, kName80}});
  CallerId got;
  ASSERT_EQ(ParseCallerId(bytes.data(), static_cast<uint32_t>(bytes.size()), &got), 1);
  EXPECT_EQ(std::string(got.number), kNumber40.substr(0, 32));
  EXPECT_EQ(std::string(got.name), kName80.substr(0, 64));
}

TEST(CallerIdParse, RefusesWhatIsNoCallerIdMessage) {
  const Bytes not_a_type = {0x55, 0x03, 0x41, 0x42, 0x43, 0x00};
  const Bytes empty;
  CallerId got;
  std::memset(&got, 0xAB, sizeof(got));
  EXPECT_EQ(ParseCallerId(not_a_type.data(), static_cast<uint32_t>(not_a_type.size()), &got), 0);
  const CallerId zero{};
  EXPECT_EQ(std::memcmp(&got, &zero, sizeof(got)), 0);
  EXPECT_EQ(ParseCallerId(empty.data(), 0, &got), 0);
  EXPECT_EQ(ParseCallerId(nullptr, 10, &got), 0);
  EXPECT_EQ(ParseCallerId(not_a_type.data(), 6, nullptr), 0);
}

// Every prefix of a message is parsed without reading past it (the sanitizer
// builds watch the reads), and reports INCOMPLETE until the last byte.
TEST(CallerIdParse, EveryPrefixIsIncompleteUntilTheLastByte) {
  const Bytes bytes = SpandspMessage(ADSI_STANDARD_CLIP, CLIP_MDMF_CALLERID,
                                     {{CLIP_DATETIME, "12181405"}, {CLIP_CALLER_NUMBER, "13812345678"},
                                      {CLIP_CALLER_NAME, "ZHANG SAN"}});
  for (size_t n = 1; n <= bytes.size(); ++n) {
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
    CallerId got;
    ASSERT_EQ(ParseCallerId(prefix.data(), static_cast<uint32_t>(n), &got), 1) << n;
    EXPECT_EQ(got.status, n < bytes.size() ? CARDCORE_CID_INCOMPLETE : CARDCORE_CID_OK) << n;
    // The date (bytes 2..11) is there once its parameter is complete.
    EXPECT_EQ(std::string(got.datetime), n >= 12 ? "12181405" : std::string(got.datetime)) << n;
  }
}

// ---- DTMF caller-ID: spandsp's transmitter and receiver, our recogniser ----

std::string SpandspDtmfCallerId(uint8_t terminator, uint8_t field_type, const std::string& body) {
  adsi_tx_state_t* tx = adsi_tx_init(nullptr, ADSI_STANDARD_CLIP_DTMF);
  uint8_t msg[64];
  int len = adsi_add_field(tx, msg, -1, terminator, nullptr, 0);
  len = adsi_add_field(tx, msg, len, field_type, reinterpret_cast<const uint8_t*>(body.data()),
                       static_cast<int>(body.size()));
  EXPECT_EQ(adsi_tx_put_message(tx, msg, len), len);
  std::string heard;
  dtmf_rx_state_t* rx = dtmf_rx_init(
      nullptr, [](void* user, const char* d, int n) { static_cast<std::string*>(user)->append(d, n); }, &heard);
  int16_t amp[160];
  for (int block = 0; block < 400; ++block) {
    const int n = adsi_tx(tx, amp, 160);
    dtmf_rx(rx, amp, 160);
    if (n == 0 && block > 10) break;
  }
  dtmf_rx_free(rx);
  adsi_tx_free(tx);
  return heard;
}

std::vector<uint8_t> Codes(const std::string& keys) {
  std::vector<uint8_t> codes;
  for (char k : keys) {
    if (k >= '0' && k <= '9') codes.push_back(static_cast<uint8_t>(k - '0'));
    else if (k >= 'A' && k <= 'D') codes.push_back(static_cast<uint8_t>(10 + k - 'A'));
    else if (k == '*') codes.push_back(14);
    else if (k == '#') codes.push_back(15);
  }
  return codes;
}

TEST(DtmfCallerId, RecognisesSpandspVariants) {
  struct Case {
    uint8_t terminator, field;
    const char* body;
    const char* number;
    char absent;
  } cases[] = {
      {CLIP_DTMF_HASH_TERMINATED, CLIP_DTMF_HASH_CALLER_NUMBER, "13812345678", "13812345678", 0},
      {CLIP_DTMF_C_TERMINATED, CLIP_DTMF_C_CALLER_NUMBER, "0612345678", "0612345678", 0},
      {CLIP_DTMF_HASH_TERMINATED, CLIP_DTMF_HASH_ABSENCE, "10", "", 'P'},
      {CLIP_DTMF_HASH_TERMINATED, CLIP_DTMF_HASH_ABSENCE, "00", "", 'O'},
      {CLIP_DTMF_C_TERMINATED, CLIP_DTMF_C_ABSENCE, "10", "", 'P'},
      {CLIP_DTMF_HASH_TERMINATED, CLIP_DTMF_HASH_UNSPECIFIED, "5551234", "5551234", 0},
  };
  for (const Case& c : cases) {
    const std::string keys = SpandspDtmfCallerId(c.terminator, c.field, c.body);
    SCOPED_TRACE(keys);
    ASSERT_FALSE(keys.empty());
    const std::vector<uint8_t> codes = Codes(keys);
    CallerId got;
    ASSERT_EQ(cardcore::ParseDtmfCallerId(codes.data(), static_cast<uint32_t>(codes.size()), false, &got), 1);
    EXPECT_EQ(got.format, CARDCORE_CID_DTMF);
    EXPECT_EQ(got.status, CARDCORE_CID_OK);
    EXPECT_EQ(got.message_type, 0);
    EXPECT_STREQ(got.number, c.number);
    EXPECT_EQ(got.number_absent, c.absent);
    // Without its end digit the same caller-ID is not complete yet.
    ASSERT_EQ(cardcore::ParseDtmfCallerId(codes.data(), static_cast<uint32_t>(codes.size() - 1), false, &got), 0);
  }
}

TEST(DtmfCallerId, FormsOfTheIssueTable) {
  struct Case {
    const char* keys;
    bool ended_by_ring;
    int result;
    const char* number;
    char absent;
  } cases[] = {
      {"A13812345678C", false, 1, "13812345678", 0},
      {"D1C", false, 1, "", 'P'},
      {"D2C", false, 1, "", 'O'},
      {"D3#", false, 1, "", 'O'},
      {"13812345678#", false, 1, "13812345678", 0},
      {"13812345678", false, 0, "", 0},   // plain digits wait for the ring
      {"13812345678", true, 1, "13812345678", 0},
      {"12", true, 0, "", 0},              // too short to be a number
      {"A5551234", true, 1, "5551234", 0},
      {"D1", true, 0, "", 0},              // an absence code needs its end digit
      {"AC", false, 0, "", 0},
      {"*12#", false, 0, "", 0},
      {"A123C456", false, 1, "123", 0},    // digits after the end belong to no caller-ID
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::vector<uint8_t> codes = Codes(c.keys);
    CallerId got;
    EXPECT_EQ(cardcore::ParseDtmfCallerId(codes.data(), static_cast<uint32_t>(codes.size()), c.ended_by_ring, &got),
              c.result);
    EXPECT_STREQ(got.number, c.number);
    EXPECT_EQ(got.number_absent, c.absent);
  }
}

}  // namespace
