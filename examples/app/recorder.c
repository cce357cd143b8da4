/* A small application on cardcore: an event loop on the notify window's file
 * descriptor with poll(2). Each line that goes off-hook is recorded into
 * call-<line>-<n>.rec until it goes on-hook; the caller-ID bytes that arrive
 * while a line rings and the DTMF digits dialled during a call are printed.
 *
 *   recorder [SECONDS]      runs for SECONDS (default 10), then stops
 *
 * On-hook clears a line's digits and caller-ID right after EVT_ON_HOOK is
 * posted, so this program reads them while the call lasts (every poll time-out
 * and every event), not on the on-hook event.
 *
 * Written in C that is also C++, so it builds with either compiler. */
#include <cardcore/cardcore.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_LINES 256

static const char kDigitChars[] = "0123456789ABCD*#";

struct Line {
  int recording;
  unsigned calls;
  uint32_t digits_shown;
  uint32_t cid_shown;
};

static struct Line g_lines[MAX_LINES];

/* Prints what is new since the last look: digits, then caller-ID bytes. */
static void ShowCollected(uint32_t ch) {
  uint8_t buf[512];
  uint32_t n = GetDtmfDigits(ch, buf, sizeof buf);
  if (n > g_lines[ch].digits_shown) {
    printf("line %u: digits ", ch);
    for (uint32_t i = g_lines[ch].digits_shown; i < n; ++i) putchar(buf[i] < 16 ? kDigitChars[buf[i]] : '?');
    putchar('\n');
    g_lines[ch].digits_shown = n;
  }
  n = GetCallerIdBytes(ch, buf, sizeof buf);
  if (n > g_lines[ch].cid_shown) {
    printf("line %u: caller-ID bytes", ch);
    for (uint32_t i = 0; i < n; ++i) printf(" %02x", buf[i]);
    putchar('\n');
    g_lines[ch].cid_shown = n;
  }
}

static void OnMessage(const CardMessage *m) {
  const uint32_t ch = m->wParam;
  if (ch >= MAX_LINES) return;
  struct Line *line = &g_lines[ch];
  if (m->message == CARDCORE_EVT_RING) {
    ShowCollected(ch);
  } else if (m->message == CARDCORE_EVT_OFF_HOOK && !line->recording) {
    char path[64];
    snprintf(path, sizeof path, "call-%u-%u.rec", ch, ++line->calls);
    line->recording = OpenRecordFile(ch, path);
    printf("line %u: off-hook, %s %s\n", ch, line->recording ? "recording into" : "cannot record into", path);
  } else if (m->message == CARDCORE_EVT_ON_HOOK) {
    if (line->recording) CloseRecordFile(ch);
    printf("line %u: on-hook%s\n", ch, line->recording ? ", recording closed" : "");
    line->recording = 0;
    line->digits_shown = 0;
    line->cid_shown = 0;
  }
}

int main(int argc, char **argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 10;
  if (BeginCard(0, 0) != 1) return 1;
  const uint32_t lines = GetTotalChannels();
  printf("\ncards %u, lines %u\n", GetUsedCard(), lines);
  if (lines == 0) {
    CardReport r[16];
    const uint32_t n = GetCardReports(0, r, 16);
    for (uint32_t i = 0; i < n; ++i) fprintf(stderr, "recorder: %s\n", r[i].text);
    EndCard();
    return 1;
  }
  void *window = CreateNotifyWindow();
  SetNotifyWindow(window);
  struct pollfd p;
  p.fd = GetNotifyFd(window);
  p.events = POLLIN;
  const time_t end = time(NULL) + seconds;
  while (time(NULL) < end) {
    p.revents = 0;
    if (poll(&p, 1, 200) > 0) {
      CardMessage m;
      while (GetNotifyMessage(window, &m, 0)) OnMessage(&m);
    }
    for (uint32_t ch = 0; ch < lines && ch < MAX_LINES; ++ch) ShowCollected(ch);
    fflush(stdout);
  }
  SetNotifyWindow(NULL);
  for (uint32_t ch = 0; ch < lines && ch < MAX_LINES; ++ch) {
    if (g_lines[ch].recording) CloseRecordFile(ch);
  }
  EndCard();
  DestroyNotifyWindow(window);
  return 0;
}
