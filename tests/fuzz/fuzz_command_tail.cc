// The fuzz target of the DOS program's command-tail splitter, built for the
// host: any bytes as the 128 bytes at 80h of the program segment prefix (the
// length byte, then the text and whatever follows it). The words must be
// those of a plain reference splitter, the splitter must stay inside the
// tail, its storage and its argument vector, and nothing after the text's
// end may change the words.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/dos/command_tail.h"

namespace {

// The bytes at 80h to FFh of the prefix.
constexpr size_t TAIL_BYTES = 1 + COMMAND_TAIL_MAX;

// The text of the tail by the rule DOS sets: as many bytes as the length
// byte says, no more than the tail has room for, up to the first carriage
// return.
std::string tail_text(const uint8_t *tail) {
  const size_t length = tail[0] < COMMAND_TAIL_MAX ? tail[0] : COMMAND_TAIL_MAX;
  const std::string text(reinterpret_cast<const char *>(tail + 1), length);
  return text.substr(0, text.find('\r'));
}

// The reference: the runs of bytes that are neither a space nor a tab. A
// program sees each word as a C string, so a word ends at a null byte in it.
std::vector<std::string> reference_words(const uint8_t *tail) {
  const std::string text = tail_text(tail);
  std::vector<std::string> words;
  size_t start = text.find_first_not_of(" \t");
  while (start != std::string::npos) {
    const size_t end = text.find_first_of(" \t", start);
    const std::string word = text.substr(start, end == std::string::npos ? end : end - start);
    words.push_back(word.substr(0, word.find('\0')));
    start = end == std::string::npos ? end : text.find_first_not_of(" \t", end);
  }
  return words;
}

// Splits the tail with exactly sized storage and argument vector, so that
// AddressSanitizer reports a step past either, and checks what must hold of
// any split; returns the words after the name.
std::vector<std::string> split(const uint8_t *tail) {
  std::unique_ptr<char[]> storage(new char[COMMAND_TAIL_MAX + 1]);
  std::unique_ptr<char *[]> args(new char *[COMMAND_ARGS_MAX]);
  char name[] = "WIPEFOLD";
  const int split_count = split_command_tail(tail, storage.get(), args.get(), name);
  require(split_count >= 1, "the count holds the name");
  const size_t count = static_cast<size_t>(split_count);
  require(count < COMMAND_ARGS_MAX, "the count fits the argument vector");
  require(args[0] == name && args[count] == nullptr, "the name first, a null last");
  std::vector<std::string> words;
  for (size_t i = 1; i < count; ++i) {
    require(args[i] >= storage.get() && args[i] < storage.get() + COMMAND_TAIL_MAX,
            "each word lies in the storage");
    words.emplace_back(args[i]);
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An allocation of exactly the tail's size, the bytes the input does not
  // give filled with a junk pattern, as DOS leaves the prefix.
  std::unique_ptr<uint8_t[]> tail(new uint8_t[TAIL_BYTES]);
  memset(tail.get(), 0xCC, TAIL_BYTES);
  memcpy(tail.get(), data, size < TAIL_BYTES ? size : TAIL_BYTES);
  const std::vector<uint8_t> before(tail.get(), tail.get() + TAIL_BYTES);
  const std::vector<std::string> words = split(tail.get());
  require(memcmp(before.data(), tail.get(), TAIL_BYTES) == 0, "the tail is left as it was");
  require(words == reference_words(tail.get()), "the words are the reference splitter's");
  // Every byte after the text's end turned into another: the same words.
  const size_t end = 1 + tail_text(tail.get()).size();
  for (size_t i = end; i < TAIL_BYTES; ++i) {
    tail[i] = static_cast<uint8_t>(tail[i] == '\r' ? ' ' : tail[i] ^ 0x5A);
  }
  if (end < TAIL_BYTES && before[end] == '\r') {
    tail[end] = '\r';
  }
  require(split(tail.get()) == words, "nothing after the text's end changes the words");
  return 0;
}
