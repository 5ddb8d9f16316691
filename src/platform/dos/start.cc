// The DOS machine's start-up in C++, its exit and its one buffer.
#include <stddef.h>
#include <stdint.h>

#include "platform/dos/buffer_place.h"
#include "platform/dos/command_tail.h"
#include "platform/dos/machine.h"
#include "platform/platform.h"

uint16_t dos_stack_top;

namespace {

// Kept free below the stack top for the stack itself.
constexpr uint16_t STACK_RESERVE = 2048;

// Where DOS leaves the command tail in the program segment prefix.
constexpr uintptr_t COMMAND_TAIL_OFFSET = 0x80;

// Returns the program's own segment, which DS holds throughout.
uint16_t own_segment() {
  uint16_t segment = 0;
  asm("movw %%ds, %0" : "=r"(segment));
  return segment;
}

}  // namespace

// The buffer lies between the end of .bss and the stack, moved past a 64 KiB
// physical boundary when it would straddle one.
uint8_t *platform_get_buffer() {
  const uint32_t free_start = reinterpret_cast<uintptr_t>(dos_image_end);
  const uint32_t free_end = dos_stack_top > STACK_RESERVE ? dos_stack_top - STACK_RESERVE : 0;
  uint16_t offset = 0;
  if (!place_buffer(own_segment(), free_start, free_end, SECTOR_SIZE, &offset)) {
    return nullptr;
  }
  return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(offset));
}

// Ends the program through DOS function 4Ch with the status in AL.
void platform_exit(int status) {
  const uint16_t ax = static_cast<uint16_t>(0x4C00 | static_cast<uint8_t>(status));
  asm volatile("int $0x21" : : "a"(ax) : "memory");
  __builtin_unreachable();
}

void dos_main() {
  // Kept out of the stack: the words live on for the whole run.
  static char storage[COMMAND_TAIL_MAX + 1];
  static char *args[COMMAND_ARGS_MAX];
  static char name[] = "WIPEFOLD";
  const uint8_t *tail = reinterpret_cast<const uint8_t *>(COMMAND_TAIL_OFFSET);
  dos_refuse_output_on_drive();
  const int count = split_command_tail(tail, storage, args, name);
  const int answered = dos_answer_option(count, args);
  if (answered != DOS_NOT_ANSWERED) {
    platform_exit(answered);
  }
  platform_exit(wipefold_main(count, args));
}
