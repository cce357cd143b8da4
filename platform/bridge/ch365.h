/* Call set of the PCI bridge library (libCH365DLL.so), C linkage.
 * The core binds these by name at run time; the simulator exports them. */
#ifndef CARDCORE_BRIDGE_CH365_H
#define CARDCORE_BRIDGE_CH365_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*CH365_INT_ROUTINE)(void);

/* Command the bridge runs at interrupt time; 16 bytes. */
typedef struct {
  uint32_t function, address, length;
  uint8_t data[4];
} CH365_INT_COMMAND;

intptr_t CH365mOpenDevice(uint32_t index, int enable_memory, int enable_interrupt); /* -1: none */
int CH365mGetIoBaseAddr(uint32_t index, uint32_t *io_base);
int CH365mGetMemBaseAddr(uint32_t index, uint32_t *mem_base);
int CH365mWriteIoByte(uint32_t index, uint32_t port, uint8_t value);
int CH365mAccessBlock(uint32_t index, uint32_t mode, uint32_t address, void *buffer, uint32_t length);
int CH365mSetA15_A8(uint32_t index, uint32_t value);
int CH365mWriteIntCommand(uint32_t index, const CH365_INT_COMMAND *command, uint32_t count);
int CH365mSetIntRoutine(uint32_t index, CH365_INT_ROUTINE routine); /* NULL removes it */

/* Optional (a library may lack it): one line saying why the library offers no
 * device, e.g. an error in the simulator's scenario file; NULL when it has
 * nothing to say. */
const char *CH365mGetStatusText(void);

#ifdef __cplusplus
}
#endif

#endif
