// Writes a sample 1.44 MB diskette image for the demonstration and the tests:
// a boot and FAT area, small bitmap pictures in the first picture slots,
// leftover data of older pictures after them and blank sectors to the end.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int SECTOR_BYTES = 512;
constexpr int DISK_SECTORS = 2880;
constexpr int FIRST_SLOT_LBA = 48;
constexpr int SLOT_SECTORS = 63;
constexpr int SLOT_COUNT = 45;
constexpr uint8_t BLANK_BYTE = 0xFF;
constexpr int DEFAULT_PICTURES = 3;
constexpr int DEFAULT_LEFTOVER = 30;

// Every picture is the same small 24-bit bitmap, well inside its slot.
constexpr int PICTURE_WIDTH = 64;
constexpr int PICTURE_HEIGHT = 48;
constexpr int BMP_HEADER_BYTES = 54;
constexpr int PIXEL_BYTES = PICTURE_WIDTH * PICTURE_HEIGHT * 3;
// What an oversize picture's header declares: more than a slot's 32256 bytes.
constexpr uint32_t OVERSIZE_BYTES = 40000;

const char USAGE[] =
    "usage: make_sample_image [OPTION]... OUTPUT\n"
    "Writes a 1.44 MB diskette image (1474560 bytes) to OUTPUT, replacing a\n"
    "regular file of that name; a device or any other special file is refused.\n"
    "\n"
    "  Sectors 0-47 hold a boot sector, two FATs and a root directory. Picture\n"
    "  slot k (0-44) is the 63 sectors from LBA 48+63k; slots 0..N-1 hold 64x48\n"
    "  24-bit bitmap pictures. Leftover data (text, never \"BM\", never a blank\n"
    "  sector) starts at the first sector of the end slot, slot N; every sector\n"
    "  after it is blank (all bytes 0xFF).\n"
    "\n"
    "  --pictures N       pictures in slots 0..N-1, N from 0 to 45 (default 3)\n"
    "  --leftover N       N sectors of leftover data after the pictures\n"
    "                     (default 30, or fewer when the disk ends sooner)\n"
    "  --leftover-to-end  leftover data up to the last sector, no blank sector\n"
    "  --blank-end-slot   the end slot's first sector is blank and the leftover\n"
    "                     starts one sector later, as after a marking run\n"
    "  --gap SLOT         slot SLOT (below N) holds leftover data instead of a\n"
    "                     picture, so the pictures after it are never found\n"
    "  --picture-at SLOT  slot SLOT (after N) holds a picture too, after the end\n"
    "  --oversize SLOT    the picture in slot SLOT declares 40000 bytes, more\n"
    "                     than its slot holds (32256)\n"
    "  --not-bitmap SLOT  the picture in slot SLOT begins with \"BM\" but its\n"
    "                     header is no bitmap's (an information header of size 0)\n"
    "  --help             shows this text\n"
    "\n"
    "  Options take their value as the next argument or after '='.\n"
    "  Exit status: 0 written, 1 the image could not be written, 2 bad usage.\n";

// A wrong option or value; main reports it and exits with status 2.
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct options {
  int pictures = DEFAULT_PICTURES;
  int leftover = -1;  // -1 until given: the default then depends on the room
  bool leftover_to_end = false;
  bool blank_end_slot = false;
  int gap = -1;
  int picture_at = -1;
  int oversize = -1;
  int not_bitmap = -1;
  bool help = false;
  std::string output;
};

using image = std::vector<uint8_t>;

// Returns the first LBA of picture slot k.
int slot_lba(int slot) { return FIRST_SLOT_LBA + SLOT_SECTORS * slot; }

// Parses a whole decimal number between low and high, naming the option in
// the error so the user sees which value was wrong.
int parse_number(const std::string &option, const std::string &text, int low, int high) {
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    throw usage_error(option + " needs a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", not '" + text + "'");
  }
  return static_cast<int>(value);
}

// Takes an option's value: the text after '=', else the next argument.
std::string take_value(const std::string &option, bool has_inline, const std::string &inline_value,
                       int *index, int count, char **args) {
  if (has_inline) {
    return inline_value;
  }
  if (*index + 1 >= count) {
    throw usage_error(option + " needs a value");
  }
  return args[++*index];
}

// Refuses a value given to an option that takes none.
void refuse_value(const std::string &option, bool has_inline) {
  if (has_inline) {
    throw usage_error(option + " takes no value");
  }
}

// Applies one option, taking its value from the arguments when it has one.
void apply_option(options *o, const std::string &arg, int *index, int count, char **args) {
  const size_t equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  const bool has_inline = equals != std::string::npos;
  const std::string inline_value = has_inline ? arg.substr(equals + 1) : "";
  const auto number = [&](int high) {
    return parse_number(name, take_value(name, has_inline, inline_value, index, count, args), 0,
                        high);
  };
  if (name == "--pictures") {
    o->pictures = number(SLOT_COUNT);
  } else if (name == "--leftover") {
    o->leftover = number(DISK_SECTORS);
  } else if (name == "--gap") {
    o->gap = number(SLOT_COUNT - 1);
  } else if (name == "--picture-at") {
    o->picture_at = number(SLOT_COUNT - 1);
  } else if (name == "--oversize") {
    o->oversize = number(SLOT_COUNT - 1);
  } else if (name == "--not-bitmap") {
    o->not_bitmap = number(SLOT_COUNT - 1);
  } else if (name == "--leftover-to-end" || name == "--blank-end-slot" || name == "--help") {
    refuse_value(name, has_inline);
    o->leftover_to_end |= name == "--leftover-to-end";
    o->blank_end_slot |= name == "--blank-end-slot";
    o->help |= name == "--help";
  } else {
    throw usage_error("unknown option '" + arg + "'");
  }
}

// Reads the command line into options; the one argument that is not an
// option is the output path.
options parse_arguments(int count, char **args) {
  options o;
  for (int i = 1; i < count; ++i) {
    const std::string arg = args[i];
    if (arg == "-h") {
      o.help = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      apply_option(&o, arg, &i, count, args);
    } else if (o.output.empty() && !arg.empty()) {
      o.output = arg;
    } else {
      throw usage_error(arg.empty()
                            ? "the output path is empty"
                            : "more than one output path ('" + o.output + "', '" + arg + "')");
    }
  }
  return o;
}

// Returns how many sectors the leftover data can take after the pictures.
int leftover_room(const options &o) {
  if (o.pictures == SLOT_COUNT) {
    return 0;
  }
  return DISK_SECTORS - slot_lba(o.pictures) - (o.blank_end_slot ? 1 : 0);
}

// Tells whether slot k holds a picture by the options.
bool holds_picture(const options &o, int slot) {
  return (slot < o.pictures && slot != o.gap) || slot == o.picture_at;
}

// Refuses options that contradict each other or the disk's layout.
void check_combination(const options &o) {
  if (o.output.empty()) {
    throw usage_error("no output path given");
  }
  if (o.gap >= o.pictures) {
    throw usage_error("--gap " + std::to_string(o.gap) + " must name a slot below --pictures " +
                      std::to_string(o.pictures));
  }
  if (o.picture_at >= 0 && o.picture_at <= o.pictures) {
    throw usage_error("--picture-at " + std::to_string(o.picture_at) +
                      " must name a slot after the end slot " + std::to_string(o.pictures));
  }
  for (const auto &[name, slot] : {std::pair<const char *, int>{"--oversize", o.oversize},
                                   std::pair<const char *, int>{"--not-bitmap", o.not_bitmap}}) {
    if (slot >= 0 && !holds_picture(o, slot)) {
      throw usage_error(std::string(name) + " " + std::to_string(slot) +
                        " must name a slot that holds a picture");
    }
  }
  if (o.leftover_to_end && o.leftover >= 0) {
    throw usage_error("--leftover and --leftover-to-end exclude each other");
  }
  const bool wants_end_slot = o.leftover_to_end || o.blank_end_slot || o.leftover > 0;
  if (o.pictures == SLOT_COUNT && wants_end_slot) {
    throw usage_error("with 45 pictures the disk has no end slot for leftover data");
  }
}

// Checks the options and settles the leftover's length: all the room for
// --leftover-to-end, else as given, else the default as far as it fits.
void settle_options(options *o) {
  check_combination(*o);
  const int room = leftover_room(*o);
  if (o->leftover > room) {
    throw usage_error("--leftover " + std::to_string(o->leftover) + " does not fit: only " +
                      std::to_string(room) + " sectors follow the pictures");
  }
  if (o->leftover_to_end) {
    o->leftover = room;
  } else if (o->leftover < 0) {
    o->leftover = std::min(room, DEFAULT_LEFTOVER);
  }
}

// Stores a 16-bit value little-endian, as the PC's formats want.
void put_u16(uint8_t *at, unsigned value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Stores a 32-bit value little-endian.
void put_u32(uint8_t *at, uint32_t value) {
  put_u16(at, value & 0xFFFF);
  put_u16(at + 2, value >> 16);
}

// Copies text without its terminating zero.
void put_text(uint8_t *at, const char *text) {
  for (; *text != '\0'; ++text) {
    *at++ = static_cast<uint8_t>(*text);
  }
}

// Returns the first byte of a sector in the image.
uint8_t *sector_at(image *disk, int lba) {
  return disk->data() + static_cast<size_t>(lba) * SECTOR_BYTES;
}

// Writes a boot sector with the parameter block of a 1.44 MB diskette. Its
// code only hands the start over to the next boot device.
void write_boot_sector(image *disk) {
  uint8_t *boot = sector_at(disk, 0);
  const uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(boot, jump, sizeof jump);
  put_text(boot + 3, "WIPEFOLD");
  put_u16(boot + 11, SECTOR_BYTES);
  boot[13] = 1;             // sectors per cluster
  put_u16(boot + 14, 1);    // reserved sectors
  boot[16] = 2;             // FATs
  put_u16(boot + 17, 224);  // root directory entries
  put_u16(boot + 19, DISK_SECTORS);
  boot[21] = 0xF0;         // media: 3.5" 1.44 MB
  put_u16(boot + 22, 9);   // sectors per FAT
  put_u16(boot + 24, 18);  // sectors per track
  put_u16(boot + 26, 2);   // heads
  boot[38] = 0x29;         // extended boot signature
  put_u32(boot + 39, 0x19970401);
  put_text(boot + 43, "PICTURES   FAT12   ");
  const uint8_t code[] = {0xCD, 0x18};  // INT 18h: no system on this disk
  std::memcpy(boot + 62, code, sizeof code);
  put_text(boot + 64, "Picture diskette, not a system disk.");
  boot[510] = 0x55;
  boot[511] = 0xAA;
}

// Writes an empty file system around the boot sector: two FATs with only
// their media entries, and a root directory holding the volume label.
void write_system_area(image *disk) {
  std::fill(sector_at(disk, 0), sector_at(disk, FIRST_SLOT_LBA), 0);
  write_boot_sector(disk);
  for (int fat_lba : {1, 10}) {
    uint8_t *fat = sector_at(disk, fat_lba);
    fat[0] = 0xF0;
    fat[1] = 0xFF;
    fat[2] = 0xFF;
  }
  uint8_t *label = sector_at(disk, 19);
  put_text(label, "PICTURES   ");
  label[11] = 0x08;  // volume label attribute
}

// Returns one pixel of picture k as blue, green, red: a checkerboard in the
// picture's own colour over a gradient, so every picture looks different.
void picture_pixel(int picture, int x, int y, uint8_t *bgr) {
  const bool light = ((x / 8) + (y / 8)) % 2 == 0;
  const int hue = picture % 6;
  const uint8_t base = static_cast<uint8_t>(light ? 200 : 60 + 2 * y);
  bgr[0] = (hue == 0 || hue == 3 || hue == 4) ? base : static_cast<uint8_t>(4 * x);
  bgr[1] = (hue == 1 || hue == 3 || hue == 5) ? base : static_cast<uint8_t>(3 * y);
  bgr[2] = (hue == 2 || hue == 4 || hue == 5) ? base : static_cast<uint8_t>(2 * (x + y));
}

// Writes the file and information headers of the 24-bit bitmap.
void write_bmp_headers(uint8_t *bmp) {
  put_text(bmp, "BM");
  put_u32(bmp + 2, BMP_HEADER_BYTES + PIXEL_BYTES);
  put_u32(bmp + 10, BMP_HEADER_BYTES);  // offset of the pixels
  put_u32(bmp + 14, 40);                // size of the information header
  put_u32(bmp + 18, PICTURE_WIDTH);
  put_u32(bmp + 22, PICTURE_HEIGHT);  // positive: bottom row first
  put_u16(bmp + 26, 1);               // planes
  put_u16(bmp + 28, 24);              // bits per pixel
  put_u32(bmp + 34, PIXEL_BYTES);     // no compression, rows already 4-aligned
  put_u32(bmp + 38, 2835);            // 72 dots per inch
  put_u32(bmp + 42, 2835);
}

// Writes picture k as a bitmap file at the start of its slot; the rest of the
// slot is zero, as a camera would leave it.
void write_picture(image *disk, int picture) {
  uint8_t *slot = sector_at(disk, slot_lba(picture));
  // The last slot runs past the end of the disk; clear only what is on it.
  const int slot_end = std::min(slot_lba(picture) + SLOT_SECTORS, DISK_SECTORS);
  std::fill(slot, slot + static_cast<size_t>(slot_end - slot_lba(picture)) * SECTOR_BYTES, 0);
  write_bmp_headers(slot);
  uint8_t *pixel = slot + BMP_HEADER_BYTES;
  for (int y = 0; y < PICTURE_HEIGHT; ++y) {
    for (int x = 0; x < PICTURE_WIDTH; ++x, pixel += 3) {
      picture_pixel(picture, x, y, pixel);
    }
  }
}

// Writes leftover sectors from lba on: each begins with a line naming it and
// is filled with bytes below 0xFF, so none looks like a picture or a blank.
void write_leftover(image *disk, int lba, int count) {
  for (int at = lba; at < lba + count; ++at) {
    uint8_t *sector = sector_at(disk, at);
    for (int i = 0; i < SECTOR_BYTES; ++i) {
      sector[i] = static_cast<uint8_t>((at + i) % 251);
    }
    char line[64];
    std::snprintf(line, sizeof line, "leftover of an old picture, LBA %d\n", at);
    put_text(sector, line);
  }
}

// Builds the whole image in memory from the settled options.
image build_image(const options &o) {
  image disk(static_cast<size_t>(DISK_SECTORS) * SECTOR_BYTES, BLANK_BYTE);
  write_system_area(&disk);
  for (int k = 0; k < o.pictures; ++k) {
    if (k == o.gap) {
      write_leftover(&disk, slot_lba(k), SLOT_SECTORS);
    } else {
      write_picture(&disk, k);
    }
  }
  if (o.pictures < SLOT_COUNT) {
    write_leftover(&disk, slot_lba(o.pictures) + (o.blank_end_slot ? 1 : 0), o.leftover);
  }
  if (o.picture_at >= 0) {
    write_picture(&disk, o.picture_at);
  }
  if (o.oversize >= 0) {
    put_u32(sector_at(&disk, slot_lba(o.oversize)) + 2, OVERSIZE_BYTES);
  }
  if (o.not_bitmap >= 0) {
    put_u32(sector_at(&disk, slot_lba(o.not_bitmap)) + 14, 0);
  }
  return disk;
}

// Refuses an output path that exists as anything but a regular file, so that
// a device is never written over by mistake.
void check_output_path(const std::string &path) {
  struct stat info = {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw usage_error("'" + path + "' exists and is not a regular file" +
                      (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode) ? " (it is a device)" : ""));
  }
}

// Writes the image to path; returns false, having said why, when it fails.
bool save_image(const image &disk, const std::string &path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    out.write(reinterpret_cast<const char *>(disk.data()),
              static_cast<std::streamsize>(disk.size()));
    out.close();
  }
  if (!out) {
    std::fprintf(stderr, "make_sample_image: cannot write '%s': %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  options o;
  try {
    o = parse_arguments(argc, argv);
    if (o.help) {
      std::fputs(USAGE, stdout);
      return 0;
    }
    settle_options(&o);
    check_output_path(o.output);
  } catch (const usage_error &e) {
    std::fprintf(stderr, "make_sample_image: %s\n(try --help)\n", e.what());
    return 2;
  }
  return save_image(build_image(o), o.output) ? 0 : 1;
}
