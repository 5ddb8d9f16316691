// The layout of a fuzz input, read from the front; missing bytes read as 0:
//   flags          bits 0-3 all set: no buffer; bit 4: no key;
//                  bit 5: a Ctrl-C arrives; bit 6: failed reads leave junk
//   key            the one key the keyboard hands out
//   u16 message    the message (from 0) during which the Ctrl-C arrives
//   pictures       the first (pictures % 46) slots begin with "BM"
//   patch count    % 16 patches, each u16 LBA (% 2880), kind, value
//   arg count      % 8 arguments, each a length byte (% 16) and its bytes
//   status events  to the end: u16 gap, status, run length (% 8 + 1)
#include "fuzz_input.h"

#include <string.h>

namespace {

struct byte_reader {
  const uint8_t *data;
  size_t size;
  size_t at;
};

// Takes the next byte, or 0 once the input is used up.
uint8_t take_byte(byte_reader &reader) {
  return reader.at < reader.size ? reader.data[reader.at++] : 0;
}

// Takes a little-endian 16-bit value.
unsigned take_u16(byte_reader &reader) {
  const unsigned low = take_byte(reader);
  return low | static_cast<unsigned>(take_byte(reader)) << 8;
}

// Reads the arguments; they may hold any byte, a NUL among them.
std::vector<std::string> take_args(byte_reader &reader) {
  std::vector<std::string> args(take_byte(reader) % 8);
  for (std::string &arg : args) {
    const size_t length = take_byte(reader) % 16;
    for (size_t i = 0; i < length; ++i) {
      arg.push_back(static_cast<char>(take_byte(reader)));
    }
  }
  return args;
}

// Changes one sector in one of the ways that matter to the tool: blank,
// blank but for one byte, a picture signature, a filler, a near signature.
void apply_patch(fake_machine &machine, int lba, uint8_t kind, uint8_t value) {
  uint8_t *sector = machine.sector(lba);
  switch (kind % 5) {
    case 0:
      memset(sector, 0xFF, fake_machine::SECTOR_BYTES);
      break;
    case 1:
      memset(sector, 0xFF, fake_machine::SECTOR_BYTES);
      sector[static_cast<size_t>(value) * 2] = 0xFE;
      break;
    case 2:
      sector[0] = 'B';
      sector[1] = 'M';
      break;
    case 3:
      memset(sector, value, fake_machine::SECTOR_BYTES);
      break;
    default:
      sector[0] = 'B';
      sector[1] = value;
      break;
  }
}

// Builds the diskette: pictures in the first slots, then the patches.
void take_disk(byte_reader &reader, fake_machine &machine) {
  const int pictures = take_byte(reader) % 46;
  for (int slot = 0; slot < pictures; ++slot) {
    machine.put_picture(slot);
  }
  const int patches = take_byte(reader) % 16;
  for (int i = 0; i < patches; ++i) {
    const int lba = static_cast<int>(take_u16(reader) % fake_machine::SECTORS);
    const uint8_t kind = take_byte(reader);
    apply_patch(machine, lba, kind, take_byte(reader));
  }
}

// Reads the status events: after a gap of 00h answers, a run of one status.
std::vector<uint8_t> take_statuses(byte_reader &reader) {
  std::vector<uint8_t> statuses;
  size_t next = 0;
  while (reader.at < reader.size) {
    next += take_u16(reader);
    const uint8_t status = take_byte(reader);
    const size_t length = take_byte(reader) % 8 + 1u;
    for (size_t i = 0; i < length && next < MAX_SCRIPTED_REQUESTS; ++i, ++next) {
      if (statuses.size() <= next) {
        statuses.resize(next + 1, STATUS_SUCCESS);
      }
      statuses[next] = status;
    }
  }
  return statuses;
}

}  // namespace

std::vector<std::string> decode_case(const uint8_t *data, size_t size, fake_machine &machine) {
  byte_reader reader{data, size, 0};
  const uint8_t flags = take_byte(reader);
  const uint8_t key = take_byte(reader);
  const unsigned message = take_u16(reader);
  machine.buffer_unavailable = (flags & 0x0F) == 0x0F;
  machine.keys.clear();
  if ((flags & 0x10) == 0) {
    machine.keys.push_back(key);
  }
  machine.interrupt_at_message = (flags & 0x20) != 0 ? static_cast<int>(message) : -1;
  machine.scribble_failed_reads = (flags & 0x40) != 0;
  take_disk(reader, machine);
  std::vector<std::string> args = take_args(reader);
  machine.statuses = take_statuses(reader);
  return args;
}
