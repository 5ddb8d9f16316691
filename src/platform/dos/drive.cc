// Drive A: through the BIOS diskette service (software interrupt 13h).
#include <stdint.h>

#include "platform/platform.h"

// ES is set to DS around the call, so that ES:BX names the buffer in the
// program's own segment whatever ES held before. The status is AH on
// return; the carry flag says nothing more and is not consulted.
uint8_t platform_disk_request(const bios_request *request) {
  uint16_t ax = static_cast<uint16_t>(request->ah << 8 | request->al);
  uint16_t cx = static_cast<uint16_t>(request->ch << 8 | request->cl);
  uint16_t dx = static_cast<uint16_t>(request->dh << 8 | request->dl);
  uint8_t *buffer = request->buffer;
  asm volatile(
      "pushw %%es\n\t"
      "pushw %%ds\n\t"
      "popw %%es\n\t"
      "int $0x13\n\t"
      "popw %%es"
      : "+a"(ax), "+c"(cx), "+d"(dx), "+b"(buffer)
      :
      : "cc", "memory");
  return static_cast<uint8_t>(ax >> 8);
}

// The BIOS answers each write as it sees fit; the DOS program reads nothing
// back, and the progress line never says that it verifies.
bool platform_writes_verified() { return false; }
