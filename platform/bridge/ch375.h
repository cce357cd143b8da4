/* Call set of the USB bridge library (libCH375DLL.so), C linkage.
 * The core binds these by name at run time; the simulator exports them. */
#ifndef CARDCORE_BRIDGE_CH375_H
#define CARDCORE_BRIDGE_CH375_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*CH375_INT_ROUTINE)(const uint8_t *interrupt_data); /* >= 8 bytes valid */

intptr_t CH375OpenDevice(uint32_t index); /* -1: none */
void CH375CloseDevice(uint32_t index);
uint32_t CH375GetVersion(void);
int CH375SetTimeoutEx(uint32_t index, uint32_t write_ms, uint32_t read_ms, uint32_t aux_write_ms,
                      uint32_t aux_read_ms);
int CH375SetTimeout(uint32_t index, uint32_t write_ms, uint32_t read_ms);
int CH375ResetDevice(uint32_t index);
int CH375ResetInter(uint32_t index);
int CH375ResetAux(uint32_t index);
int CH375ResetRead(uint32_t index);
int CH375ResetWrite(uint32_t index);
int CH375SetExclusive(uint32_t index, uint32_t exclusive);
int CH375SetIntRoutine(uint32_t index, CH375_INT_ROUTINE routine); /* NULL removes it */
int CH375SetBufUpload(uint32_t index, uint32_t enable);
int CH375SetBufDownload(uint32_t index, uint32_t enable);
int32_t CH375QueryBufUpload(uint32_t index);                          /* 64-byte units; < 0 on error */
int CH375ReadData(uint32_t index, void *buffer, uint32_t *length);    /* in: room, out: bytes */
int CH375WriteAuxData(uint32_t index, const void *buffer, uint32_t *length); /* in: size, out: written */

/* Optional (a library may lack it): one line saying why the library offers no
 * device, e.g. an error in the simulator's scenario file; NULL when it has
 * nothing to say. */
const char *CH375GetStatusText(void);

#ifdef __cplusplus
}
#endif

#endif
