// Reports: what went wrong, or is worth knowing, beside the console text.
//
// Each report is one plain English line (no line break) with a code and the
// card it is about. The session start clears them; the settings reader, the
// bridge bindings, discovery, channel numbering and the PCI watchdog add
// them; applications read them with GetCardReports (cardcore.h), the tools
// print them on standard error after their screen output.
//
// The last kReportSlots reports are kept (a ring); each has a sequence number
// from 0 at the session start, so a reader sees what it missed.
//
// Thread: any thread may add a report (the watchdog adds them on the timer
// thread); a short lock guards the ring. Nothing on the per-block path adds one.
#pragma once

#include <cstdint>

namespace cardcore {

inline constexpr uint32_t kReportSlots = 128;

// Starts a new list (the session start).
void ClearReports();
// Adds a report formatted like printf; the text is cut to fit CardReport.text.
void AddReport(uint32_t code, int32_t card, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// As AddReport, unless a report with the same code and text is already kept
// (two bridge libraries that say the same thing about one scenario file).
void AddReportOnce(uint32_t code, int32_t card, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

}  // namespace cardcore
