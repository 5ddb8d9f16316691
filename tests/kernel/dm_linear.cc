// Makes a linear device-mapper device over part of a block device, for the
// kernel bed's guests, whose busybox has no tool for it:
//   dm_linear NAME MAJOR:MINOR START SECTORS
#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int ARGUMENTS = 5;
constexpr int PARAMETER_BYTES = 64;

// One request to the device mapper: the header, one target and its
// parameters, as DM_TABLE_LOAD reads them.
struct request {
  dm_ioctl header;
  dm_target_spec target;
  char parameters[PARAMETER_BYTES];
};

// Fills the header of a request for the device of that name.
void start(request *out, const char *name) {
  memset(out, 0, sizeof *out);
  out->header.version[0] = DM_VERSION_MAJOR;
  out->header.data_size = sizeof *out;
  out->header.data_start = sizeof out->header;
  snprintf(out->header.name, sizeof out->header.name, "%s", name);
}

// Gives one request to the device mapper; says which failed.
bool ask(int control, unsigned long command, request *out, const char *what) {
  if (ioctl(control, command, out) != 0) {
    perror(what);
    return false;
  }
  return true;
}

}  // namespace

// Creates the device, loads its one linear target and resumes it.
int main(int argc, char **argv) {
  if (argc != ARGUMENTS) {
    fprintf(stderr, "usage: dm_linear NAME MAJOR:MINOR START SECTORS\n");
    return 2;
  }
  const int control = open("/dev/mapper/control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    perror("/dev/mapper/control");
    return 1;
  }
  request out = {};
  start(&out, argv[1]);
  bool made = ask(control, DM_DEV_CREATE, &out, "create");
  start(&out, argv[1]);
  out.header.target_count = 1;
  out.target.length = strtoull(argv[4], nullptr, 10);
  snprintf(out.target.target_type, sizeof out.target.target_type, "linear");
  snprintf(out.parameters, sizeof out.parameters, "%s %s", argv[2], argv[3]);
  made = made && ask(control, DM_TABLE_LOAD, &out, "load");
  start(&out, argv[1]);
  made = made && ask(control, DM_DEV_SUSPEND, &out, "resume");
  close(control);
  return made ? 0 : 1;
}
