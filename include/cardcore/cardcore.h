/* cardcore: driver core for the TX4400 multi-line telephone-line recorder card.
 *
 * One session at a time: BeginCard finds and starts the cards (USB first, PCI
 * when there is no USB card), EndCard stops them; a later BeginCard starts
 * afresh. Channels are numbered 0..GetTotalChannels()-1 across all cards.
 * Every per-channel call refuses channel numbers above 255.
 *
 * Threads: BeginCard, EndCard and GetErrorText belong to one application
 * thread. The read-out calls (GetLineStatus, GetDtmfDigits, ...) may be made
 * from any thread while the cards run. */
#ifndef CARDCORE_CARDCORE_H
#define CARDCORE_CARDCORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- session ---- */
int BeginCard(int32_t first, int32_t second);  /* 1, or 0 when a session is already begun */
int EndCard(void);                             /* always 1 */
uint32_t GetErrorText(char *buffer);           /* buffer of 1024 bytes; returns length + 1 */
uint32_t GetTotalChannels(void);
uint32_t GetUsedCard(void);                    /* number of cards in the session */

/* ---- display switches (console output of line supervision) ---- */
void SetShowLineVoltage(uint32_t on);
void SetShowAdc(uint32_t on);
void SetTraceAdc(uint32_t on);

/* ---- recording: 34-byte records (33-byte GSM 06.10 frame + line-state byte) ---- */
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

typedef struct {
  uint32_t hook_history, open_history, ring_history, voice_history;
  uint16_t ring_by_level, ring_by_swing, VoiceActiveValue, dtmf_count, fsk_count;
  uint8_t dtmf_block_len, channel_type, polarity_positive, polarity_negative;
  float line_voltage;
} LineStatus;
int GetLineStatus(uint32_t channel, LineStatus *status); /* 0 for a channel not in use */

#ifdef __cplusplus
}
#endif

#endif
