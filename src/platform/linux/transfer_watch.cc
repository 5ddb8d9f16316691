// The watch over a block device's transfers. A driver can hold a transfer
// for good (the floppy driver deadlocks on a diskette pulled during a
// request), and a process with a thread in that wait can neither exit nor be
// killed. So the run is split when it opens a block device: the child goes on
// with the whole run and is the only one ever to open the drive or take its
// locks; the parent, which the shell waits for, only watches the age of the
// transfer in flight through a shared page. When one goes unanswered for
// longer than the drive's driver takes to fail it, the parent says so, ends
// with status 2 and gives the shell back. Otherwise it passes signals on and
// ends as the child ended.
#include <errno.h>
#include <linux/major.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/hosted/hosted.h"
#include "platform/linux/machine.h"

namespace {

constexpr int64_t NANOSECONDS = 1000000000;

// The transfer in flight, as the child writes it and the parent reads it.
// The count is odd while a transfer is in flight; the fields are written
// before it turns odd and are read between two equal readings of it.
struct watch_page {
  uint32_t count;
  int32_t lba;
  uint32_t write;
  int64_t started;  // CLOCK_MONOTONIC, in nanoseconds
};

// The page, in the child; null where no watch runs (an image file).
watch_page *page = nullptr;

// The child, in the parent.
volatile pid_t child = 0;

// The signals that end the run and are passed on to it when a process sent
// them to the parent alone; from the terminal, the child has its own.
const int PASSED_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,
                              SIGALRM, SIGTERM, SIGCONT, SIGXCPU, SIGVTALRM};

// The stop signals: passed on likewise, and the parent stops with the run.
const int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Tells whether another process sent the signal (kill, sigqueue), rather
// than the terminal or the kernel, which reach the child too.
bool sent_by_a_process(const siginfo_t *info) { return info->si_code <= 0; }

// Passes a signal on to the run.
void pass_on(int number, siginfo_t *info, void *) {
  if (sent_by_a_process(info)) {
    kill(child, number);
  }
}

// Passes a stop on to the run and stops the parent too, so that the shell
// sees the job stopped.
void pass_on_stop(int number, siginfo_t *info, void *) {
  pass_on(number, info, nullptr);
  raise(SIGSTOP);
}

// Installs a handler for the signal.
void handle(int number, void (*handler)(int, siginfo_t *, void *)) {
  struct sigaction action = {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

// The time on the clock that stands still while the machine sleeps, so that
// a suspended laptop does not count as a transfer without answer.
int64_t now() {
  struct timespec at = {};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return int64_t{at.tv_sec} * NANOSECONDS + at.tv_nsec;
}

// The driver's own limit for the drive: the floppy driver's, or the SCSI
// disk driver's, which is the longest of the others.
int driver_limit(const struct stat &info) {
  return major(info.st_rdev) == FLOPPY_MAJOR ? LINUX_FLOPPY_ANSWER_SECONDS
                                             : LINUX_DISK_ANSWER_SECONDS;
}

// The limit in force: the driver's, or a shorter one that a test asks for.
// A shorter limit can only end a run sooner, with status 2, and never lets a
// write through; a longer one, or anything but a whole number, is ignored.
int answer_limit(const struct stat &info) {
  const int limit = driver_limit(info);
  const char *asked = getenv("WIPEFOLD_TEST_ANSWER_SECONDS");
  if (asked == nullptr || asked[0] < '1' || asked[0] > '9') {
    return limit;
  }
  char *end = nullptr;
  const long seconds = strtol(asked, &end, 10);
  return *end == '\0' && seconds < limit ? static_cast<int>(seconds) : limit;
}

// What the parent knows of the transfer in flight.
struct in_flight {
  bool busy;
  uint32_t count;
  int32_t lba;
  bool write;
  int64_t started;
};

// Reads the page between two equal readings of its count.
in_flight read_page(const watch_page *shared) {
  in_flight seen = {};
  uint32_t before = 0;
  do {
    before = __atomic_load_n(&shared->count, __ATOMIC_ACQUIRE);
    seen.lba = __atomic_load_n(&shared->lba, __ATOMIC_RELAXED);
    seen.write = __atomic_load_n(&shared->write, __ATOMIC_RELAXED) != 0;
    seen.started = __atomic_load_n(&shared->started, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
  } while (__atomic_load_n(&shared->count, __ATOMIC_RELAXED) != before);
  seen.busy = (before & 1U) != 0;
  seen.count = before;
  return seen;
}

// Ends the parent as the child ended: with its status, or by its signal.
[[noreturn]] void end_as(int status) {
  if (WIFEXITED(status)) {
    _exit(WEXITSTATUS(status));
  }
  const int number = WTERMSIG(status);
  signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
  _exit(128 + number);
}

// Says that the transfer has had no answer, gives the shell back with
// status 2 and kills the child for the moment the kernel lets it go.
[[noreturn]] void give_up(const char *path, const in_flight &stuck, int limit) {
  bios_request request = {};
  request.ah = stuck.write ? BIOS_WRITE_SECTORS : BIOS_READ_SECTORS;
  char reason[160];
  snprintf(reason, sizeof reason,
           "no answer for %d s; the drive may stay busy until the system is restarted", limit);
  hosted_report_transfer(path, &request, stuck.lba, reason);
  kill(child, SIGKILL);
  _exit(EXIT_FAILED);
}

// What the parent's wait found of the child.
struct child_state {
  bool stopped;
  int64_t resumed;  // when it last went on after a stop
};

// Takes what the child did since the last look; ends the parent when it
// ended.
void look_at_child(child_state *state) {
  int status = 0;
  pid_t found = 0;
  while ((found = waitpid(child, &status, WNOHANG | WUNTRACED | WCONTINUED)) == child) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      end_as(status);
    }
    state->stopped = WIFSTOPPED(status);
    if (WIFCONTINUED(status)) {
      state->resumed = now();
    }
  }
  if (found < 0 && errno == ECHILD) {
    _exit(EXIT_FAILED);
  }
}

// Waits for news of the child, up to the given nanoseconds.
void wait_for_child(const sigset_t &child_signal, int64_t wait) {
  struct timespec span = {static_cast<time_t>(wait / NANOSECONDS),
                          static_cast<long>(wait % NANOSECONDS)};
  sigtimedwait(&child_signal, nullptr, &span);
}

// The parent's whole life: watches the page until the child ends or a
// transfer outlives the limit. A stopped child is never given up: it waits
// in no driver, and its transfer's age counts again from its continuing.
[[noreturn]] void watch(const char *path, const watch_page *shared, int limit) {
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  const int64_t span = int64_t{limit} * NANOSECONDS;
  child_state state = {false, 0};
  for (;;) {
    look_at_child(&state);
    const in_flight seen = read_page(shared);
    const int64_t since = seen.started > state.resumed ? seen.started : state.resumed;
    const int64_t left = seen.busy ? since + span - now() : span;
    if (seen.busy && !state.stopped && left <= 0) {
      give_up(path, seen, limit);
    }
    wait_for_child(child_signal, left > 0 ? left : span);
  }
}

// The signals held off across the fork, so that none reaches the parent
// before its handlers are in place: SIGCHLD, for the wait, and those it
// passes on.
sigset_t held_signals() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGCHLD);
  for (const int number : PASSED_SIGNALS) {
    sigaddset(&held, number);
  }
  for (const int number : STOP_SIGNALS) {
    sigaddset(&held, number);
  }
  return held;
}

// Sets the parent up as the watch: no descriptor but the standard ones, and
// the signals passed on; SIGCHLD stays held for the wait.
void become_watch() {
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < 1024; ++fd) {
      close(fd);
    }
  }
  for (const int number : PASSED_SIGNALS) {
    handle(number, pass_on);
  }
  for (const int number : STOP_SIGNALS) {
    handle(number, pass_on_stop);
  }
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  sigprocmask(SIG_SETMASK, &child_signal, nullptr);
}

// Makes the child die with the parent, as the one process of the run did
// when it was killed. Returns false when the parent is already gone.
bool die_with(pid_t parent) { return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent; }

}  // namespace

bool linux_watch_transfers(const struct stat &info, const char *path, char *reason,
                           size_t capacity) {
  if (page != nullptr) {
    return true;
  }
  void *shared =
      mmap(nullptr, sizeof(watch_page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    return linux_refused(reason, capacity, "cannot share a page with its watch", errno);
  }
  const int limit = answer_limit(info);
  const pid_t parent = getpid();
  const sigset_t held = held_signals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  const pid_t forked = fork();
  if (forked > 0) {
    child = forked;
    become_watch();
    watch(path, static_cast<const watch_page *>(shared), limit);
  }
  const int error = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (forked < 0) {
    munmap(shared, sizeof(watch_page));
    return linux_refused(reason, capacity, "cannot start the watch over its transfers", error);
  }
  if (!die_with(parent)) {
    _exit(EXIT_FAILED);
  }
  page = static_cast<watch_page *>(shared);
  return true;
}

void linux_transfer_begins(bool write, int64_t offset) {
  if (page == nullptr) {
    return;
  }
  __atomic_store_n(&page->lba, static_cast<int32_t>(offset / SECTOR_SIZE), __ATOMIC_RELAXED);
  __atomic_store_n(&page->write, write ? 1U : 0U, __ATOMIC_RELAXED);
  __atomic_store_n(&page->started, now(), __ATOMIC_RELAXED);
  __atomic_fetch_add(&page->count, 1U, __ATOMIC_RELEASE);
}

void linux_transfer_ends() {
  if (page != nullptr) {
    __atomic_fetch_add(&page->count, 1U, __ATOMIC_RELEASE);
  }
}
