// The backup file: a header, then the saved sectors in order. Format 2's
// header is 80 bytes, format 1's the first 48 of them:
//   0  8 bytes  signature "WFBACKUP"
//   8  2 bytes  format version, little-endian
//  10  2 bytes  first LBA
//  12  2 bytes  count of sectors
//  14  2 bytes  zero
//  16 32 bytes  SHA-256 of sectors 0 to first LBA - 1, which names the diskette
//  48 32 bytes  SHA-256 of the saved sectors (format 2 only)
#include "keep/keep.h"

namespace {

constexpr uint8_t SIGNATURE[8] = {'W', 'F', 'B', 'A', 'C', 'K', 'U', 'P'};
constexpr size_t VERSION_AT = 8;
constexpr size_t FIRST_AT = 10;
constexpr size_t COUNT_AT = 12;
constexpr size_t RESERVED_AT = 14;
constexpr size_t DIGEST_AT = 16;
constexpr size_t SECTORS_DIGEST_AT = 48;

// Stores a 16-bit value little-endian.
void put_u16(uint8_t *at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Reads a little-endian 16-bit value.
uint16_t u16_at(const uint8_t *at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// Tells whether the bytes begin with the signature.
bool signed_as_backup(const uint8_t *bytes, size_t length) {
  if (length < sizeof SIGNATURE) {
    return false;
  }
  for (size_t i = 0; i < sizeof SIGNATURE; ++i) {
    if (bytes[i] != SIGNATURE[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

void write_backup_header(const backup_header *header, uint8_t *out) {
  for (size_t i = 0; i < sizeof SIGNATURE; ++i) {
    out[i] = SIGNATURE[i];
  }
  put_u16(out + VERSION_AT, BACKUP_VERSION);
  put_u16(out + FIRST_AT, static_cast<uint16_t>(header->first_lba));
  put_u16(out + COUNT_AT, static_cast<uint16_t>(header->count));
  put_u16(out + RESERVED_AT, 0);
  for (size_t i = 0; i < DIGEST_BYTES; ++i) {
    out[DIGEST_AT + i] = header->digest[i];
    out[SECTORS_DIGEST_AT + i] = header->sectors_digest[i];
  }
}

// Every field is checked before the next is trusted: the saved sectors must
// lie after the first slot's start and on the diskette.
backup_verdict read_backup_fields(const uint8_t *bytes, size_t available, backup_header *header) {
  if (!signed_as_backup(bytes, available)) {
    return BACKUP_BAD_SIGNATURE;
  }
  if (available < BACKUP_V1_HEADER_BYTES) {
    return BACKUP_BAD_LENGTH;
  }
  const uint16_t version = u16_at(bytes + VERSION_AT);
  if (version != 1 && version != BACKUP_VERSION) {
    return BACKUP_BAD_VERSION;
  }
  if (u16_at(bytes + RESERVED_AT) != 0) {
    return BACKUP_BAD_RESERVED;
  }
  const size_t header_bytes = version == 1 ? BACKUP_V1_HEADER_BYTES : BACKUP_HEADER_BYTES;
  if (available < header_bytes) {
    return BACKUP_BAD_LENGTH;
  }
  const uint16_t first = u16_at(bytes + FIRST_AT);
  const uint16_t count = u16_at(bytes + COUNT_AT);
  if (first < FIRST_SLOT_LBA || count == 0 || first + count > DISK_SECTORS) {
    return BACKUP_BAD_RANGE;
  }
  header->first_lba = static_cast<int16_t>(first);
  header->count = static_cast<int16_t>(count);
  header->version = version;
  header->header_bytes = header_bytes;
  for (size_t i = 0; i < DIGEST_BYTES; ++i) {
    header->digest[i] = bytes[DIGEST_AT + i];
    header->sectors_digest[i] = version == 1 ? 0 : bytes[SECTORS_DIGEST_AT + i];
  }
  return BACKUP_SOUND;
}

uint64_t backup_file_length(const backup_header *header) {
  return header->header_bytes + uint64_t(static_cast<uint16_t>(header->count)) * SECTOR_SIZE;
}

// The file must hold exactly the sectors the header names, no byte more or
// less.
backup_verdict read_backup_header(const uint8_t *bytes, size_t available, uint64_t file_length,
                                  backup_header *header) {
  backup_header read = {};
  const backup_verdict verdict = read_backup_fields(bytes, available, &read);
  if (verdict != BACKUP_SOUND) {
    return verdict;
  }
  if (file_length != backup_file_length(&read)) {
    return BACKUP_BAD_LENGTH;
  }
  *header = read;
  return BACKUP_SOUND;
}

const char *backup_verdict_text(backup_verdict verdict) {
  switch (verdict) {
    case BACKUP_SOUND:
      return "a sound backup";
    case BACKUP_BAD_SIGNATURE:
      return "not a wipefold backup (wrong signature)";
    case BACKUP_BAD_VERSION:
      return "a backup of another format version";
    case BACKUP_BAD_RESERVED:
      return "its reserved bytes are not zero";
    case BACKUP_BAD_RANGE:
      return "the sectors it names do not lie after the first slot's start on the diskette";
    case BACKUP_BAD_LENGTH:
      return "its length does not match the sectors it names";
    case BACKUP_DAMAGED:
      return "the file is damaged: its saved sectors do not match the digest in its header";
  }
  return "not a sound backup";
}
