// The benchmark's twin of the watch over a block device's transfers: the run
// stays one process and nothing is noted around a transfer, so that timing
// the tool against this build measures what the watch costs.
#include "platform/linux/machine.h"

// Keeps the run in one process.
bool linux_watch_transfers(const struct stat &, const char *, char *, size_t) { return true; }

// Notes nothing.
void linux_transfer_begins(bool, int64_t) {}

// Notes nothing.
void linux_transfer_ends() {}
