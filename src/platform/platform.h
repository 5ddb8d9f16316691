// The services the tool takes from the machine it runs on. Every machine
// (a POSIX system, DOS on the PC BIOS, the recording fake used by the tests)
// provides exactly these functions; the tool's own code uses nothing else.
#ifndef WIPEFOLD_PLATFORM_PLATFORM_H
#define WIPEFOLD_PLATFORM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

// Status bytes of the BIOS diskette service, as the BIOS returns them in AH.
// They are passed up unchanged and printed in decimal where they are reported.
enum : uint8_t {
  STATUS_SUCCESS = 0x00,
  STATUS_BAD_COMMAND = 0x01,
  STATUS_WRITE_PROTECTED = 0x03,
  STATUS_SECTOR_NOT_FOUND = 0x04,
  STATUS_DISK_CHANGED = 0x06,
  STATUS_DMA_BOUNDARY = 0x09,
  STATUS_CONTROLLER_FAILURE = 0x20,
  STATUS_NOT_READY = 0x80,
};

// BIOS diskette functions the tool issues.
enum : uint8_t {
  BIOS_READ_SECTORS = 0x02,
  BIOS_WRITE_SECTORS = 0x03,
};

// The registers of one diskette service request (software interrupt 13h).
// ES:BX is the buffer; its segment is the program's own on DOS.
struct bios_request {
  uint8_t ah;       // function
  uint8_t al;       // sector count
  uint8_t ch;       // cylinder
  uint8_t cl;       // sector, counted from 1
  uint8_t dh;       // head
  uint8_t dl;       // drive
  uint8_t *buffer;  // ES:BX
};

// Issues one diskette service request and returns the status (AH on return).
uint8_t platform_disk_request(const bios_request *request);

// Writes bytes to standard output at once, unbuffered. A line end is written
// as "\n" and the machine turns it into its own. A Ctrl-C that arrived before
// or during the write ends the program here with exit status 1, so it always
// lands between two messages.
void platform_write_output(const char *text, size_t length);

// Reads one key without echo and without waiting for a line end. Returns the
// key's byte, or -1 when no key can be had (end of input, an error).
int platform_read_key();

// Hands out the one 512-byte transfer buffer, or a null pointer when the
// memory for it cannot be had.
uint8_t *platform_get_buffer();

// Exit statuses of the program.
enum : uint8_t {
  EXIT_ORDINARY = 0,     // ran to its end, whatever it found or was told
  EXIT_INTERRUPTED = 1,  // Ctrl-C ended it between two sectors
  EXIT_FAILED = 2,       // a transfer failed or the buffer could not be had
};

// Ends the program with the given exit status.
[[noreturn]] void platform_exit(int status);

// The tool itself, which each machine's start-up calls with the argument
// vector (the program's name first) and whose result is the exit status.
int wipefold_main(int arg_count, char **args);

#endif
