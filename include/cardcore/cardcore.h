/* cardcore: driver core for the TX4400 multi-line telephone-line recorder card.
 *
 * One session at a time: BeginCard finds and starts the cards (USB first, PCI
 * when there is no USB card), EndCard stops them; a later BeginCard starts
 * afresh. Channels are numbered 0..GetTotalChannels()-1 across all cards.
 * Every per-channel call refuses channel numbers above 255.
 *
 * THREADS
 *   BeginCard, EndCard, GetErrorText, OpenRecordFile, CloseRecordFile,
 *   PlayRecordFile, StopRecordPlayback and SetAudioMonitorChannel belong to one
 *   application thread (not two at once). The read-out calls (GetLineStatus,
 *   GetDtmfDigits, GetCallerIdBytes, GetCallerId, GetLastCall, IsOnHook,
 *   GetCardReports, GetChannelCard) and the notify-window and event calls may
 *   be made from any thread while the cards run. Line events are posted from
 *   the card threads (the PCI bridge library's interrupt thread, the timer
 *   thread in the dual-reading mode, the USB bridge library's thread); the
 *   application reads them on its own thread with GetNotifyMessage or by
 *   polling GetNotifyFd. No callback of the core runs application code.
 *
 * LIFETIMES AND BUFFERS
 *   GetErrorText writes up to 1024 bytes. GetDtmfDigits copies at most max
 *   codes (a channel collects up to 512), GetCallerIdBytes at most max bytes
 *   (up to 512). A notify window lives from CreateNotifyWindow to
 *   DestroyNotifyWindow; its file descriptor belongs to it (do not close it)
 *   and is valid as long as the window. A monitor tap's destination (136
 *   bytes) and event must stay valid until DisconnectMonitorTap returns. Record
 *   files belong to the application between OpenRecordFile and CloseRecordFile
 *   (EndCard closes those still open). Everything else lives in the core for
 *   the whole process.
 *
 * LINE EVENTS PER CARD FAMILY (message, wParam = channel, lParam = 0)
 *   EVT_OFF_HOOK, EVT_ON_HOOK  every family, once per hook change. Hook changes
 *       are judged every 20 ms on older PCI cards, about every 60 ms on newer
 *       PCI cards and 80 ms on USB cards, from the line voltage.
 *   EVT_RING  older PCI cards only, and repeatedly: every 20 ms while the
 *       level test holds (about 90 times in a 2 s ring burst) and once per
 *       15-tick window while the voltage swings; the level test also answers
 *       to loud audio (caller-ID FSK, DTMF) on an on-hook line. Newer PCI and
 *       USB cards post no EVT_RING. For one event per ring burst on every
 *       family use SetCallEvents(1) and CARDCORE_EVT_RING_START/_END below.
 *   A full window queue drops an event (nothing waits).
 *
 * ON-HOOK CLEARS DIGITS AND CALLER-ID
 *   Right after posting EVT_ON_HOOK the core resets the line's DTMF and
 *   caller-ID receive: an application that reads GetDtmfDigits or
 *   GetCallerIdBytes when it handles EVT_ON_HOOK gets 0. Read them during the
 *   call (at each event or on a timer), or use GetLastCall, which holds the
 *   finished call's digits and caller-ID until that line's next call.
 *   ResetDtmfReceive/ResetCidReceive clear them at any time; the caller-ID
 *   receive blanking of cid_rcv_time_interval clears them while it runs.
 *
 * DTMF CODES (GetDtmfDigits, CallSummary.digits, CARDCORE_EVT_DTMF_DIGIT)
 *   0 '0', 1..9 '1'..'9', 10 'A', 11 'B', 12 'C', 13 'D', 14 '*', 15 '#'.
 *
 * GetErrorText AFTER SUCCESS
 *   The error text is the last text a start step wrote, also when the start
 *   succeeded: after a good PCI start it reads "Can't find USB device" (USB is
 *   tried first), and "No Sound Device" or "open waveOutOpen failed" when the
 *   cards run without sound-device playback. Whether cards run is told by
 *   GetUsedCard and GetTotalChannels; why not, by GetCardReports. */
#ifndef CARDCORE_CARDCORE_H
#define CARDCORE_CARDCORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- session ---- */
int BeginCard(int32_t first, int32_t second);  /* 1 (also without a card), or 0 when a session is already begun */
int EndCard(void);                             /* always 1 */
uint32_t GetErrorText(char *buffer);           /* buffer of 1024 bytes; returns length + 1 */
uint32_t GetTotalChannels(void);
uint32_t GetUsedCard(void);                    /* number of cards in the session */
/* The card (0..GetUsedCard()-1) that carries a channel in use, and the
 * channel's line on that card; 0 for a channel not in use (nothing written). */
int GetChannelCard(uint32_t channel, uint32_t *card, uint32_t *line);

/* ---- reports: what went wrong, or is worth knowing, beside the console text ----
 * One plain English line each, e.g. "the PCI bridge library /opt/x.so cannot be
 * loaded: /opt/x.so: cannot open shared object file: No such file or directory".
 * BeginCard clears the list; the settings reader, the bridge libraries,
 * discovery and the PCI watchdog (also while the cards run) add to it. The last
 * 128 are kept. GetCardReports copies up to max reports whose seq is first or
 * later, oldest first, and returns how many it copied; a reader passes the seq
 * after the last one it saw (a gap in seq means reports were dropped).
 * Any thread. */
#define CARDCORE_REPORT_BRIDGE_NOT_LOADED 1u /* a bridge library cannot be loaded: path and reason */
#define CARDCORE_REPORT_BRIDGE_STATUS 2u     /* what a bridge library says about its devices */
#define CARDCORE_REPORT_CARD_WITHOUT_LINES 3u /* a card found but given no line, and why */
#define CARDCORE_REPORT_WATCHDOG_RESTART 4u  /* the PCI watchdog restarted a card, and why */
#define CARDCORE_REPORT_SETTINGS 5u          /* CARD_CFG.TXT: which file, enabled or not, doubtful values */
#define CARDCORE_REPORT_RECORD_FILE 6u       /* a record file lost frames, or was still busy when closed */
typedef struct {
  uint32_t seq;   /* 0 for the first report after BeginCard */
  uint32_t code;  /* CARDCORE_REPORT_* */
  int32_t card;   /* card index, -1 when not about one card */
  uint32_t at_ms; /* ms since BeginCard */
  char text[244]; /* NUL-terminated, no line break */
} CardReport;
uint32_t GetCardReports(uint32_t first, CardReport *out, uint32_t max);

/* ---- display switches (console output of line supervision) ---- */
void SetShowLineVoltage(uint32_t on);
void SetShowAdc(uint32_t on);
void SetTraceAdc(uint32_t on);

/* ---- recording: 34-byte records (33-byte GSM 06.10 frame + line-state byte) ---- */
/* OpenRecordFile creates (or truncates) path, a DOS path such as "c:\\1.gsm"
 * mapped as CARDCORE_DRIVE_C says, and records every 20 ms frame of the
 * channel into it from the next frame on, whatever the line state; 0 (errno
 * set; ENOTSUP for a FIFO or a device) when the file cannot be created. */
int OpenRecordFile(uint32_t channel, const char *path);  /* 1 when the file was created */
void CloseRecordFile(uint32_t channel);
int IsOnHook(uint32_t channel);
void ResetDtmfReceive(uint32_t channel);
void ResetCidReceive(uint32_t channel);

/* ---- line events: 0x8000 off-hook, 0x8001 on-hook, 0x8002 ring; wParam = channel ---- */
#define CARDCORE_EVT_OFF_HOOK 0x8000u
#define CARDCORE_EVT_ON_HOOK 0x8001u
#define CARDCORE_EVT_RING 0x8002u

/* A notify window is a message queue that stands in for an application window.
 * Line events are posted to the window set with SetNotifyWindow without
 * waiting; a full queue drops the event. DestroyNotifyWindow may be called
 * while the cards run: it detaches the window if it is the notify window and
 * frees it only once no card thread is posting any more. */
typedef struct {
  uint32_t message, wParam, lParam;
} CardMessage;
void *CreateNotifyWindow(void);
void DestroyNotifyWindow(void *window); /* detaches it first if it is the notify window */
void SetNotifyWindow(void *window);     /* NULL: nothing is posted */
int GetNotifyMessage(void *window, CardMessage *msg, uint32_t timeout_ms); /* 1 got one, 0 none */
int GetNotifyFd(void *window);          /* readable while messages wait (poll/epoll) */

/* ---- what the pipeline collected for a channel; 0 for a channel above 255 ----
 * Copies up to max of the codes (bytes) collected so far, oldest first, and
 * returns how many it copied. The resets return the counts to 0. */
uint32_t GetDtmfDigits(uint32_t channel, uint8_t *codes, uint32_t max);
uint32_t GetCallerIdBytes(uint32_t channel, uint8_t *bytes, uint32_t max);

/* DTMF talk-off guard, off by default: on (1), the two analysis blocks that report a digit
 * must each have their two tones carry most of the signal's energy, no strong second
 * harmonic of the column tone, and pass the twist and purity tests (also on-hook with
 * cid_rcv_mode set, where they are otherwise skipped). It keeps speech from producing
 * digits (see the README's DSP section for the figures). Any thread, any time; the setting
 * dtmf_guard = 1 in CARD_CFG.TXT turns it on as well. */
void SetDtmfGuard(uint32_t on);

/* ---- sound-device source and packet taps ---- */
int SetAudioMonitorChannel(uint32_t channel); /* 0xFFFF: none; 0 for a channel not in use */
int PlayRecordFile(const char *path);         /* 0 if it cannot be opened */
void StopRecordPlayback(void);
void *CreateCardEvent(void);                  /* auto-reset, unsignalled */
int WaitCardEvent(void *event, uint32_t timeout_ms); /* 1 signalled, 0 timed out */
void CloseCardEvent(void *event);             /* also disconnects taps that set it */
/* Every fourth frame of the channel the last four 34-byte records (136 bytes,
 * oldest first) are copied to destination and the event is set; read the
 * packet after the event, within 80 ms. Connecting again restarts the cycle.
 * 0 for a channel not in use or a null argument. Once DisconnectMonitorTap
 * (or CloseCardEvent of the tap's event) returns, nothing more is written to
 * destination and the event is not set again. */
int ConnectMonitorTap(uint32_t channel, uint8_t *destination /* 136 bytes */, void *event);
void DisconnectMonitorTap(uint32_t channel);

/* LineStatus: a channel's supervision state (any thread). Per card family:
 *   hook_history, open_history  every family: bit histories, newest in bit 0,
 *       one bit per supervision step (20 ms older PCI, about 60 ms newer PCI,
 *       80 ms USB): hook 1 = voltage above off_hook_thr (on-hook), open 1 =
 *       voltage above line_open_thr (a line is connected).
 *   ring_history, ring_by_level  older PCI cards only (0 on the others).
 *   ring_by_swing  older PCI: 1 while the last 15-tick window swung; newer PCI
 *       and USB: bit history of measurements whose voltage swung > 60 V.
 *   VoiceActiveValue, dtmf_count, fsk_count, dtmf_block_len  every family.
 *   channel_type  0 older PCI (per-tick readings), 1 newer PCI and USB
 *       (block-measured lines, the ones whose voltages linevolt shows).
 *   polarity_positive, polarity_negative, line_voltage  older PCI cards in the
 *       single-reading mode (line_type != 2) only; line_voltage is 0.00 on
 *       newer PCI and USB cards (their voltages reach the console display). */
typedef struct {
  uint32_t hook_history, open_history, ring_history, voice_history;
  uint16_t ring_by_level, ring_by_swing, VoiceActiveValue, dtmf_count, fsk_count;
  uint8_t dtmf_block_len, channel_type, polarity_positive, polarity_negative;
  float line_voltage;
} LineStatus;
int GetLineStatus(uint32_t channel, LineStatus *status); /* 0 for a channel not in use */

/* ---- caller-ID, call events and the last call ----
 *
 * Call events are extra message codes on the notify window (wParam = channel).
 * They are posted only after SetCallEvents(1): by default a window receives
 * the three line events above and nothing else, so an application written
 * for those three sees no change.
 *
 * A ring burst begins at the first ring detection after at least 500 ms
 * without one and ends once none has come for 500 ms. Older PCI cards detect
 * rings by the swing of the line voltage in each 15-tick window (the level
 * test of EVT_RING also answers to caller-ID audio on an on-hook line), newer
 * PCI and USB cards by two measurements in a row whose voltage swung by more
 * than 60 V. A call begins at its first ring burst, at caller-ID received
 * while on-hook, or at an off-hook without either, and ends at on-hook.
 * CARDCORE_EVT_CALLER_ID comes once per FSK message whose bytes are all there
 * (whatever its checksum) and once per DTMF caller-ID when its end digit (or,
 * for plain digits, the first ring) arrives. CARDCORE_EVT_DTMF_DIGIT and
 * CallSummary.digits hold only digits received while off-hook. Times are ms
 * since BeginCard. */
void SetCallEvents(uint32_t on);
#define CARDCORE_EVT_RING_START 0x8003u /* a ring burst began;      lParam = 0 */
#define CARDCORE_EVT_RING_END 0x8004u   /* that burst ended;        lParam = rings of this call so far */
#define CARDCORE_EVT_CALLER_ID 0x8005u  /* a caller-ID message is complete; lParam = CallerId.format */
#define CARDCORE_EVT_DTMF_DIGIT 0x8006u /* a digit while off-hook;  lParam = digit code 0..15 */

#define CARDCORE_CID_NONE 0u /* CallerId.format */
#define CARDCORE_CID_SDMF 1u /* single-data-message FSK, type 0x04 */
#define CARDCORE_CID_MDMF 2u /* multiple-data-message / ETSI parameter FSK: 0x80 call set-up,
                                0x82 message waiting, other parameter types alike */
#define CARDCORE_CID_DTMF 3u /* caller-ID sent as DTMF digits */

#define CARDCORE_CID_OK 0u           /* CallerId.status: length and checksum hold */
#define CARDCORE_CID_INCOMPLETE 1u   /* fewer bytes than the message declares */
#define CARDCORE_CID_BAD_CHECKSUM 2u /* all bytes there, checksum wrong */
#define CARDCORE_CID_MALFORMED 3u    /* a parameter running past the declared message */
/* Precedence: INCOMPLETE (fewer bytes than the length byte declares, or only the type byte),
   else BAD_CHECKSUM, else MALFORMED, else OK. */

typedef struct {
  uint32_t format;           /* CARDCORE_CID_* format */
  uint32_t status;           /* CARDCORE_CID_OK ... */
  uint8_t message_type;      /* first byte of an FSK message (0x04, 0x80, ...); 0 for DTMF */
  char datetime[9];          /* "MMDDHHMM", or "" when absent */
  char number[33];           /* calling number, or "" */
  char number_absent;        /* 'O' unavailable, 'P' private, 0 when not given */
  char name[65];             /* calling name, or "" */
  char name_absent;          /* 'O', 'P' or 0 */
  char called_number[33];    /* ETSI parameter 0x03 (called line identity), or "" */
  uint8_t call_type;         /* ETSI call type parameter, 0 when absent */
} CallerId;

/* Parses one FSK message at the start of bytes[0..length) (type byte, length byte, data,
   checksum); bytes after the message are ignored. Returns 1 when the type was recognised
   (status says how sound it is; complete parameters are filled, a parameter cut short may be
   left "" or hold what is there), 0 when it was not (out zeroed). SDMF data is MMDDHHMM then
   the number, or 'O'/'P' in place of the number (number_absent). Text longer than its field
   is cut; every field is NUL-terminated. Never reads past length. DTMF caller-ID is not parsed
   here: GetCallerId reports it.
   Recognised types: 0x04 (SDMF); 0x80 call set-up, 0x82 message waiting, 0x86 advice of
   charge, 0x89 short message (MDMF). Parameters: 0x01 date/time, 0x02 calling number,
   0x03 called number, 0x04 reason for absence of number, 0x07 name, 0x08 reason for absence
   of name, 0x11 call type; others are skipped by their length.
   Example: 04 13 "12181405" "13812345678" 13 gives format SDMF, status OK,
   datetime "12181405", number "13812345678". */
int ParseCallerId(const uint8_t *bytes, uint32_t length, CallerId *out);
/* The channel's current caller-ID (FSK bytes collected so far, or DTMF caller-ID);
   1 when one is there. 0 for a channel not in use. During a call this is its latest
   complete message (the one CARDCORE_EVT_CALLER_ID announced), or, before the first is
   complete, what has arrived of it (status INCOMPLETE). It is brought up to date at each
   supervision step (20 ms on older PCI cards, 60 ms on newer PCI cards, 80 ms on USB).
   Example, as cidcapture prints it on standard error:
     caller-ID on line 1: number 02587654321, name "ZHANG SAN", date 12-18 14:06,
     checksum ok (FSK multiple message 0x80) */
int GetCallerId(uint32_t channel, CallerId *out);

typedef struct {
  uint32_t first_ring_ms, off_hook_ms, on_hook_ms; /* ms since BeginCard; 0 = did not happen */
  uint32_t ring_count;
  CallerId caller_id;  /* format CARDCORE_CID_NONE when none came */
  uint8_t digits[64];  /* DTMF codes received while off-hook */
  uint32_t digit_count;
} CallSummary;
/* The line's last finished call (on-hook seen), kept until that line's next call begins.
   1 when there is one. A call that rang (or brought caller-ID) and was not answered is
   finished 5 s after its last ring burst ended; its off_hook_ms is 0 and its on_hook_ms
   the time of its last ring (or of its caller-ID, when that came later). */
int GetLastCall(uint32_t channel, CallSummary *out);

/* Which caller-ID methods a line has delivered since BeginCard, so that cid_rcv_mode and
   the gains can be set from what the exchange sends: a set of the bits below ("before" =
   the caller-ID came before the call's first ring). 0 for none or a channel not in use.
   The FSK standard is told by the frequency of the mark tone before the message; FSK_OTHER
   when it could not be measured (a mark run shorter than one 20 ms frame). */
#define CARDCORE_CIDV_BELL202_BEFORE_RING 0x01u
#define CARDCORE_CIDV_BELL202_AFTER_RING 0x02u
#define CARDCORE_CIDV_V23_BEFORE_RING 0x04u
#define CARDCORE_CIDV_V23_AFTER_RING 0x08u
#define CARDCORE_CIDV_DTMF_BEFORE_RING 0x10u
#define CARDCORE_CIDV_DTMF_AFTER_RING 0x20u
#define CARDCORE_CIDV_FSK_OTHER_BEFORE_RING 0x40u
#define CARDCORE_CIDV_FSK_OTHER_AFTER_RING 0x80u
uint32_t GetCallerIdVariants(uint32_t channel);

#ifdef __cplusplus
}
#endif

#endif
