// SHA-256, which names the sectors before a backup so that a backup is only
// ever written back onto the diskette it came from.
#include "keep/keep.h"
#include "platform/platform.h"

namespace {

// Round i of compress adds entry i to schedule word i, so the order counts as much as the values:
// a change to either alters the digests, and those stored in earlier backups would no longer
// match.
constexpr uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t INITIAL_WORDS[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Rotates a word right by count bits.
uint32_t rotate(uint32_t word, int count) { return word >> count | word << (32 - count); }

// Builds the 64 words of the message schedule from one 64-byte block.
void schedule(const uint8_t *block, uint32_t *w) {
  // The bytes are joined big-endian whatever the host's own order: 61h 62h 63h 80h becomes
  // 0x61626380.
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t *at = block + 4 * i;
    w[i] = uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | uint32_t{at[3]};
  }
  // Each further word is built from those 2, 7, 15 and 16 places back, so the loop must run
  // upward; the sums wrap modulo 2^32, as the digest requires.
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
}

// Mixes one 64-byte block into the state.
void compress(uint32_t *words, const uint8_t *block) {
  uint32_t w[64];
  schedule(block, w);
  uint32_t v[8];
  for (int i = 0; i < 8; ++i) {
    v[i] = words[i];
  }
  for (int i = 0; i < 64; ++i) {
    const uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
    const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const uint32_t t1 = v[7] + s1 + choice + ROUND_CONSTANTS[i] + w[i];
    const uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
    const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    // Moving from the top down copies each value before it is overwritten. t1, s0 and majority are
    // worked out first because they need the old values; afterwards v[4] holds the old v[3], to
    // which t1 is added.
    for (int j = 7; j > 0; --j) {
      v[j] = v[j - 1];
    }
    v[4] += t1;
    v[0] = t1 + s0 + majority;
  }
  for (int i = 0; i < 8; ++i) {
    words[i] += v[i];
  }
}

}  // namespace

void digest_begin(digest_state *state) {
  for (int i = 0; i < 8; ++i) {
    state->words[i] = INITIAL_WORDS[i];
  }
  state->length = 0;
  state->used = 0;
}

// Between calls used stays from 0 to 63, because a block is compressed as soon as it fills; input
// may therefore be split anywhere without changing the digest.
void digest_add(digest_state *state, const uint8_t *bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    state->block[state->used++] = bytes[i];
    if (state->used == sizeof state->block) {
      compress(state->words, state->block);
      state->used = 0;
    }
  }
  state->length += length;
}

// Pads with 80h, zeros and the length in bits, as the digest's definition
// asks, then writes the words big-endian.
void digest_end(digest_state *state, uint8_t *out) {
  // Taken before the padding, since digest_add counts the padding bytes in length too.
  const uint64_t bits = state->length * 8;
  const uint8_t one = 0x80;
  const uint8_t zero = 0;
  digest_add(state, &one, 1);
  // Leaves the block's last 8 bytes for the length. After 3 bytes of input, 52 zeros follow the
  // 80h; after 60, three zeros complete that block and 56 more start another.
  while (state->used != 56) {
    digest_add(state, &zero, 1);
  }
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) {
    length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  }
  digest_add(state, length, sizeof length);
  for (size_t i = 0; i < DIGEST_BYTES; ++i) {
    // Byte 5, for example, is word 1 shifted right by 16.
    out[i] = static_cast<uint8_t>(state->words[i / 4] >> (24 - 8 * (i % 4)));
  }
}

uint8_t digest_sectors(int16_t before, uint8_t *out) {
  return digest_range(0, before, out, sector_buffer);
}

// A failed read returns before digest_end, leaving out unwritten. With a count of 0 nothing is
// read and out gets the digest of no bytes.
uint8_t digest_range(int16_t first, int16_t count, uint8_t *out, uint8_t *bytes) {
  digest_state state;
  digest_begin(&state);
  for (int16_t lba = first; lba < first + count; ++lba) {
    lba_to_position(lba);
    const uint8_t status = read_sector_into(bytes);
    if (status != STATUS_SUCCESS) {
      return status;
    }
    digest_add(&state, bytes, SECTOR_SIZE);
  }
  digest_end(&state, out);
  return STATUS_SUCCESS;
}
