// The diskette's slots as the fuzz targets' oracles know them, written here
// rather than taken from the tool, so that a fault in the tool's own figures
// shows.
#ifndef WIPEFOLD_TESTS_FUZZ_FUZZ_LAYOUT_H
#define WIPEFOLD_TESTS_FUZZ_FUZZ_LAYOUT_H

// The first slot's first sector, each slot's length in sectors, and how many
// slots there are.
constexpr int FIRST_SLOT = 48;
constexpr int SLOT_LENGTH = 63;
constexpr int SLOTS = 45;

#endif
