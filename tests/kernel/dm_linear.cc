// Makes a linear device-mapper device over part of a block device, for the
// kernel bed's guests, whose busybox has no tool for it:
//   dm_linear NAME DEVICE START SECTORS [drop_writes | error_writes]
// DEVICE is MAJOR:MINOR or a path. With drop_writes or error_writes the
// device is a lying or a failing drive instead: a flakey target that is
// down from its start for good, and answers every write as done while
// keeping the old bytes, or fails every write; reads reach the device.
#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int ARGUMENTS = 5;
constexpr int ARGUMENTS_WITH_FEATURE = 6;
constexpr int PARAMETER_BYTES = 96;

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

// Puts the target's type and parameters into the request: linear, or
// flakey with no time up, one second down in each second, and the feature.
bool put_target(request *out, char **argv, int argc) {
  if (argc == ARGUMENTS) {
    snprintf(out->target.target_type, sizeof out->target.target_type, "linear");
    snprintf(out->parameters, sizeof out->parameters, "%s %s", argv[2], argv[3]);
    return true;
  }
  if (strcmp(argv[5], "drop_writes") != 0 && strcmp(argv[5], "error_writes") != 0) {
    return false;
  }
  snprintf(out->target.target_type, sizeof out->target.target_type, "flakey");
  snprintf(out->parameters, sizeof out->parameters, "%s %s 0 1 1 %s", argv[2], argv[3], argv[5]);
  return true;
}

}  // namespace

// Creates the device, loads its one target and resumes it.
int main(int argc, char **argv) {
  request target = {};
  if ((argc != ARGUMENTS && argc != ARGUMENTS_WITH_FEATURE) || !put_target(&target, argv, argc)) {
    fprintf(stderr, "usage: dm_linear NAME DEVICE START SECTORS [drop_writes | error_writes]\n");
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
  memcpy(out.target.target_type, target.target.target_type, sizeof out.target.target_type);
  memcpy(out.parameters, target.parameters, sizeof out.parameters);
  made = made && ask(control, DM_TABLE_LOAD, &out, "load");
  start(&out, argv[1]);
  made = made && ask(control, DM_DEV_SUSPEND, &out, "resume");
  close(control);
  return made ? 0 : 1;
}
