/*
 * Wraps Linux system calls for resource limits, child processes, locks, files, name lookup and
 * sockets behind plain functions that report failure through their result, errno or an error
 * argument. Process starts other than the detached one go through one spawn routine, which puts
 * this process's own limits aside while the child is made. Some state is process-wide: the limits
 * behind a mutex, the file handed down by a parent, the kept standard output and the switch for
 * syncing. A limit must be set before it can be lifted, and standard output must be kept before
 * data is written to it. Descriptors returned to a caller are the caller's to close.
 */
#include "core/platform.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

// Nobody can join the thread, so whatever body refers to must outlive it. Only a failure to start
// the thread becomes false; an exception that leaves body on the new thread ends the whole
// process.
bool platform_start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void sleep_milliseconds(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// The futex calls hand the kernel the address of the atomic as a plain 32-bit word, so the atomic
// may hold nothing but its value.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

// The kernel compares the word with seen and goes to sleep as one step. A wake between the
// caller's look at the word and this call is therefore not lost, provided the waker changed the
// word first.
void sleep_on_word(std::atomic<uint32_t>& word, uint32_t seen, uint32_t milliseconds) {
  // The nanosecond part must stay below one billion, hence the split: 1500 milliseconds become 1
  // second and 500000000 nanoseconds.
  timespec timeout{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  // Ends at a wake, when the word no longer holds seen, at the timeout or
  // at a signal: the caller looks again in every case.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

// Change the word before calling this: a thread just about to sleep on the old value would
// otherwise find it unchanged and sleep on. INT_MAX wakes every sleeper, and the private form
// reaches threads of this process only.
void wake_word_sleepers(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool counting_semaphore::try_acquire_for_milliseconds(uint32_t milliseconds) {
  return semaphore_.try_acquire_for(std::chrono::milliseconds(milliseconds));
}

namespace {

// The limits of limit_own_work, and those they replaced.
struct own_work_limits {
  // Guards the fields below, and is also held while a child is spawned, so that the limits cannot
  // change halfway through.
  std::mutex lock;
  // Set from a successful limit_own_work until lift_own_work_limits. The saved limits may be put
  // back only while it is set.
  bool held = false;
  rlimit memory_before{};
  rlimit cpu_before{};
  rlimit memory{};
  rlimit cpu{};
};

own_work_limits& work_limits() {
  // Made on first use, so it does not depend on the order in which other statics are set up.
  static own_work_limits limits;
  return limits;
}

// Runs as a signal handler, where exit handlers and the flushing of stdio buffers could meet a
// lock the interrupted code holds; _exit skips both.
void end_at_cpu_limit(int) { _exit(cpu_limit_exit_code()); }

uint64_t address_space_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  // The first number in statm is the total size of the address space in pages. With pages of 4096
  // bytes, 25600 pages give 104857600 bytes. If the file cannot be read the count stays 0.
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

uint64_t processor_seconds_used() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  double seconds = double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // RLIMIT_CPU counts whole seconds, so the time is rounded up: 2.3 seconds of user time and 0.4
  // of system time count as 3. Rounding down would cut into the allowance added to it.
  return static_cast<uint64_t>(std::ceil(seconds));
}

// A soft limit no higher than the one before (nor the hard one).
rlim_t lowered(const rlimit& before, uint64_t wanted) {
  rlim_t limit = static_cast<rlim_t>(wanted);
  // With a soft limit of 100, a hard limit of 200 and 150 wanted, the result is 100. A limit of
  // RLIM_INFINITY does not bound the value.
  if (before.rlim_cur != RLIM_INFINITY) limit = std::min(limit, before.rlim_cur);
  if (before.rlim_max != RLIM_INFINITY) limit = std::min(limit, before.rlim_max);
  return limit;
}

// While a child is started the limits from before hold, so that it does not
// inherit this process's own.
class limits_lifted_for_child {
 public:
  // The mutex is taken before the limits are touched and kept for the life of the object, so two
  // spawns cannot restore and lower the limits across each other. Limits belong to the whole
  // process: its other threads also run under the earlier ones meanwhile.
  limits_lifted_for_child() : guard_(work_limits().lock) {
    if (work_limits().held) {
      setrlimit(RLIMIT_AS, &work_limits().memory_before);
      setrlimit(RLIMIT_CPU, &work_limits().cpu_before);
    }
  }
  // This body runs before guard_ is destroyed, so the lowered limits are back in force before
  // another thread can get the mutex.
  ~limits_lifted_for_child() {
    if (work_limits().held) {
      setrlimit(RLIMIT_AS, &work_limits().memory);
      setrlimit(RLIMIT_CPU, &work_limits().cpu);
    }
  }
  limits_lifted_for_child(const limits_lifted_for_child&) = delete;
  limits_lifted_for_child& operator=(const limits_lifted_for_child&) = delete;

 private:
  std::lock_guard<std::mutex> guard_;
};

struct own_work_limits_before {
  bool held = false;
  rlimit memory{};
  rlimit cpu{};
};

// For a child made by fork, which sets them itself: it must not take the lock.
own_work_limits_before limits_before_own_work() {
  // Another thread may hold the mutex at the moment of a fork, and in the child nobody would ever
  // release it. The copy is therefore taken in the parent, beforehand.
  std::lock_guard<std::mutex> guard(work_limits().lock);
  return {work_limits().held, work_limits().memory_before, work_limits().cpu_before};
}

}  // namespace

// The same form that close_command_pipe and poll_process_exit give for a child killed by a signal.
// Where SIGXCPU is 24 this is 152.
int cpu_limit_exit_code() { return 128 + SIGXCPU; }

// Both amounts are allowances on top of what the process has used so far. When limits are already
// held the call succeeds and leaves them as they are, ignoring the new amounts. Only soft limits
// are lowered; the hard ones stay, so lift_own_work_limits can raise them again without
// privileges.
bool limit_own_work(uint64_t memory_bytes, uint32_t cpu_seconds) {
  own_work_limits& limits = work_limits();
  std::lock_guard<std::mutex> guard(limits.lock);
  if (limits.held) return true;
  if (getrlimit(RLIMIT_AS, &limits.memory_before) != 0 || getrlimit(RLIMIT_CPU, &limits.cpu_before) != 0) {
    return false;
  }
  limits.memory = limits.memory_before;
  // With 300 MB of address space in use and 200 MB allowed, the limit becomes 500 MB, unless an
  // earlier limit was lower.
  limits.memory.rlim_cur = lowered(limits.memory_before, address_space_bytes() + memory_bytes);
  limits.cpu = limits.cpu_before;
  // With 3 seconds used and 10 allowed, the limit is set at 13, because the kernel counts from the
  // start of the process.
  limits.cpu.rlim_cur = lowered(limits.cpu_before, processor_seconds_used() + cpu_seconds);
  // The default action of SIGXCPU writes a core file; the limit is no fault.
  struct sigaction action {};
  action.sa_handler = end_at_cpu_limit;
  sigemptyset(&action.sa_mask);
  // The handler is in place before the limit is, so the signal cannot arrive while its default
  // action still applies.
  sigaction(SIGXCPU, &action, nullptr);
  if (setrlimit(RLIMIT_AS, &limits.memory) != 0 || setrlimit(RLIMIT_CPU, &limits.cpu) != 0) {
    // The memory limit may have been set before the processor limit failed, so both are put back
    // and held stays false.
    setrlimit(RLIMIT_AS, &limits.memory_before);
    setrlimit(RLIMIT_CPU, &limits.cpu_before);
    return false;
  }
  limits.held = true;
  return true;
}

bool own_work_limited() {
  std::lock_guard<std::mutex> guard(work_limits().lock);
  return work_limits().held;
}

void lift_own_work_limits() {
  own_work_limits& limits = work_limits();
  std::lock_guard<std::mutex> guard(limits.lock);
  // Without held the saved limits do not describe the process, and putting them back could set
  // zeros.
  if (!limits.held) return;
  setrlimit(RLIMIT_AS, &limits.memory_before);
  setrlimit(RLIMIT_CPU, &limits.cpu_before);
  limits.held = false;
}

namespace {

// The pointers lead into the strings of argv, which must stay alive and unchanged while they are
// used. The null at the end is how exec finds the end of the list.
std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& word : argv) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// write may take fewer bytes than offered, so the loop goes on behind what was taken. After false,
// part of the data may already have gone out.
bool write_all(int descriptor, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(descriptor, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// End of file and a read error both end the loop and give the count so far, so callers compare the
// result with the size they asked for.
ssize_t read_full(int descriptor, void* data, size_t size) {
  char* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t got = read(descriptor, bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Children get the default SIGPIPE back: this process ignores it, but
// commands and pipelines expect to die on a closed pipe.
struct child_spawn_attributes {
  child_spawn_attributes() {
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    // An ignored signal stays ignored across exec, whereas one with a handler falls back to its
    // default by itself. That is why SIGPIPE must be named here.
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    // The set above is only recorded; this flag makes posix_spawn apply it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  ~child_spawn_attributes() { posix_spawnattr_destroy(&attributes); }
  posix_spawnattr_t attributes;
};

// argv[0] started with argv (its path, no search) as a child of this
// process: its process id, or -1 with errno set.
int64_t spawn_child(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions,
                    short extra_flags) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> pointers = argv_pointers(argv);
  child_spawn_attributes spawn;
  // Setting flags replaces those set before, so the one for SIGPIPE has to be given again.
  if (extra_flags != 0) posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGDEF | extra_flags);
  pid_t pid = 0;
  int result;
  {
    // The scope ends right after the spawn, so this process runs without its own limits no longer
    // than the child needs to start.
    limits_lifted_for_child lifted;
    result = posix_spawn(&pid, pointers[0], actions, &spawn.attributes, pointers.data(), environ);
  }
  if (result != 0) {
    // posix_spawn returns its error number instead of setting errno, which callers here look at.
    errno = result;
    return -1;
  }
  return pid;
}

}  // namespace

// The child shares this process's standard streams. Once ended it stays a zombie until
// wait_for_process or poll_process_exit collects it.
int64_t start_process(const std::vector<std::string>& argv) { return spawn_child(argv, nullptr, 0); }

// Forks twice: the first child starts a new session, starts the program as its own child and
// exits. The program is then no child of this process, so it leaves no zombie here and cannot be
// waited for. Not being the session leader, it does not pick up a controlling terminal either.
int64_t start_detached_process(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  // Built before the fork: another thread may hold the heap's lock at that moment, and an
  // allocation in the child could then wait for ever.
  std::vector<char*> pointers = argv_pointers(argv);
  // The intermediate child reports the grandchild's pid, or the errno of a
  // failed exec, through this pipe and exits; the grandchild belongs to init.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  own_work_limits_before before = limits_before_own_work();
  pid_t child = fork();
  if (child < 0) {
    int saved = errno;
    close(report[0]);
    close(report[1]);
    errno = saved;
    return -1;
  }
  if (child == 0) {
    // A fork copies the limits, so the earlier ones are put back here, before the second fork
    // passes them on.
    if (before.held) {
      setrlimit(RLIMIT_AS, &before.memory);
      setrlimit(RLIMIT_CPU, &before.cpu);
    }
    close(report[0]);
    setsid();
    // This pipe tells whether exec worked. Its write end closes by itself when exec succeeds, so
    // the reader gets end of file; when exec fails, the errno is written into it instead.
    int exec_failure[2];
    if (pipe2(exec_failure, O_CLOEXEC) != 0) _exit(127);
    pid_t grandchild = fork();
    if (grandchild == 0) {
      close(exec_failure[0]);
      int null_device = open("/dev/null", O_RDWR);
      if (null_device >= 0) {
        dup2(null_device, 0);
        dup2(null_device, 1);
        dup2(null_device, 2);
        // With one of the numbers 0 to 2 free, open may have returned just that one, and closing
        // it would undo the redirection.
        if (null_device > 2) close(null_device);
      }
      signal(SIGPIPE, SIG_DFL);
      execve(pointers[0], pointers.data(), environ);
      int error = errno;
      write_all(exec_failure[1], &error, sizeof error);
      _exit(127);
    }
    // As long as this copy of the write end is open, the read below would never see end of file.
    close(exec_failure[1]);
    // Three outcomes: a failed fork leaves -1 here and its errno in error; a whole errno read from
    // the pipe means exec failed, so the id is replaced by -1; end of file means the program runs
    // and its id stands.
    int64_t reported = grandchild;
    int error = 0;
    if (grandchild < 0) {
      error = errno;
    } else if (read_full(exec_failure[0], &error, sizeof error) == sizeof error) {
      reported = -1;
    } else {
      error = 0;
    }
    // The id goes first and the error second; the parent reads them in the same order and sizes.
    write_all(report[1], &reported, sizeof reported);
    write_all(report[1], &error, sizeof error);
    _exit(0);
  }
  // Without this the parent would wait for ever on its own write end if the child ended without a
  // report.
  close(report[1]);
  int64_t grandchild = -1;
  int error = EIO;
  bool complete = read_full(report[0], &grandchild, sizeof grandchild) == sizeof grandchild &&
                  read_full(report[0], &error, sizeof error) == sizeof error;
  close(report[0]);
  // The intermediate child leaves right after its report, so this wait is short, and it keeps that
  // child from staying a zombie.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!complete || grandchild < 0) {
    // A report that never came in full, as when the child could not open its second pipe and left
    // with 127, is given as EIO.
    errno = complete ? error : EIO;
    return -1;
  }
  return grandchild;
}

// Blocks until the child ends and collects it, after which its id may be used again by the system.
// A child killed by a signal gives -1, just like a failed wait; poll_process_exit and
// close_command_pipe tell the two apart.
int wait_for_process(int64_t process_id) {
  int status = 0;
  while (waitpid(static_cast<pid_t>(process_id), &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

// The shell interprets the whole text, so quotes, variables and pipelines work in it.
// open_process_pipe passes its words on untouched.
bool open_command_pipe(const std::string& command, command_pipe& pipe) {
  return open_process_pipe({"/bin/sh", "-c", command}, pipe);
}

// Only standard output is captured; the child shares standard input and error with this process.
// pipe is filled in on success alone, and close_command_pipe must then be called to close the
// descriptor and collect the child.
bool open_process_pipe(const std::vector<std::string>& argv, command_pipe& pipe) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the child's standard output only.
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  int64_t pid = spawn_child(argv, &actions, 0);
  // The cleanup below may change errno, so the reason of a failed spawn is kept first.
  int error = errno;
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copy. While this one stayed open, reading the pipe would never reach end
  // of file.
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    errno = error;
    return false;
  }
  pipe.descriptor = ends[0];
  pipe.process_id = pid;
  return true;
}

// Collects short reads until the buffer is full, so a result below count means the output has
// ended. When 4096 bytes are asked for and the child writes 1000 at a time, it keeps reading. An
// error gives -1 even if some bytes had come in.
int64_t read_command_pipe(command_pipe& pipe, void* buffer, size_t count) {
  char* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t got = read(pipe.descriptor, bytes + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

int close_command_pipe(command_pipe& pipe) {
  // Closed before the wait: a child still writing then gets a broken pipe, instead of blocking on
  // a full one while this process waits for it.
  if (pipe.descriptor >= 0) close(pipe.descriptor);
  pipe.descriptor = -1;
  if (pipe.process_id <= 0) return -1;
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(static_cast<pid_t>(pipe.process_id), &status, 0)) < 0 && errno == EINTR) {
  }
  // Forgets the collected id, so a second close returns -1 and does not wait for a process that
  // got the same number.
  pipe.process_id = -1;
  if (waited < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL, signal 9, gives 137, as a shell would report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool process_is_alive(int64_t process_id) {
  if (process_id <= 0) return false;
  // Signal 0 is not delivered, only checked. EPERM means that the process exists but belongs to
  // another user.
  if (kill(static_cast<pid_t>(process_id), 0) != 0 && errno != EPERM) return false;
  // A process that ended but is not yet reaped still answers kill: its
  // state, after the last ")" of its stat line, says it is a zombie.
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(process_id) + "/stat").c_str(), "re");
  if (!stat) return true;
  char line[512];
  size_t length = std::fread(line, 1, sizeof line - 1, stat);
  std::fclose(stat);
  std::string_view text(line, length);
  // The program name stands in parentheses and may itself contain ")", so the search runs from the
  // end. In "42 (a) b) S 1" the last ")" is the one two characters before the state S.
  size_t name_end = text.rfind(')');
  if (name_end == std::string_view::npos || name_end + 2 >= text.size()) return true;
  char state = text[name_end + 2];
  return state != 'Z' && state != 'X';
}

int64_t current_process_id() { return getpid(); }

// Starts argv in a session of its own with its standard streams on /dev/null. Unlike
// start_detached_process it stays a child of this process and has to be collected. A
// handed_descriptor of 0 or more appears in the child as handed_descriptor_number; the caller's
// own descriptor stays open, and a negative one hands over nothing.
int64_t start_session_process(const std::vector<std::string>& argv, int handed_descriptor) {
  // A descriptor duplicated onto itself would keep its close-on-exec flag.
  int handed = -1;
  if (handed_descriptor >= 0) {
    // Asking for a number above the handed one makes sure that the copy differs from it, so the
    // dup2 in the child is a real one and clears close-on-exec.
    handed = fcntl(handed_descriptor, F_DUPFD_CLOEXEC, handed_descriptor_number + 1);
    if (handed < 0) return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The actions run in the order they were added, so descriptor 1 is already /dev/null when 2
  // becomes a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (handed >= 0) posix_spawn_file_actions_adddup2(&actions, handed, handed_descriptor_number);
  int64_t pid = spawn_child(argv, &actions, POSIX_SPAWN_SETSID);
  int error = errno;
  posix_spawn_file_actions_destroy(&actions);
  if (handed >= 0) close(handed);
  errno = error;
  return pid;
}

namespace {

// The file a parent handed down, noted before this process opens any of its
// own: a file this process opens later may get the same number, and taking
// that for the parent's lock would have two holders of one lock, the second
// closing it under the first.
struct handed_file {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
};

handed_file note_handed_file() {
  struct stat handed {};
  // Only a regular file counts. A closed number, a pipe, a socket or a terminal leaves present
  // false.
  if (fstat(handed_descriptor_number, &handed) != 0 || !S_ISREG(handed.st_mode)) return {};
  return {true, handed.st_dev, handed.st_ino};
}

const handed_file handed_at_start = note_handed_file();
// Set by the first successful takeover and not cleared again.
std::atomic<bool> handed_file_taken{false};

}  // namespace

// Gives the handed descriptor if it still is the file noted at the start and path names that same
// file, otherwise -1. Device and inode together identify a file, so a different spelling of the
// path or a link to it matches too. When two threads ask at once, the exchange lets just one of
// them have it.
int handed_descriptor_for(const std::string& path) {
  if (!handed_at_start.present || handed_file_taken.load()) return -1;
  struct stat handed {};
  struct stat named {};
  if (fstat(handed_descriptor_number, &handed) != 0 || stat(path.c_str(), &named) != 0 ||
      handed.st_dev != handed_at_start.device || handed.st_ino != handed_at_start.inode ||
      handed.st_dev != named.st_dev || handed.st_ino != named.st_ino) {
    return -1;
  }
  // Taken over once: after that the number is this process's own.
  if (handed_file_taken.exchange(true)) return -1;
  // Nothing this process starts inherits it.
  fcntl(handed_descriptor_number, F_SETFD, FD_CLOEXEC);
  return handed_descriptor_number;
}

// Never blocks. False means the child still runs and exit_code is untouched. True means it was
// collected, so a later call for the same id finds no such child and gives -1.
bool poll_process_exit(int64_t process_id, int& exit_code) {
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(static_cast<pid_t>(process_id), &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (waited == 0) return false;
  if (waited < 0) {
    // Not (or no longer) our child: nothing left to wait for.
    exit_code = -1;
    return true;
  }
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return true;
}

void kill_process(int64_t process_id) {
  // kill takes 0 and negative numbers for groups of processes: 0 would hit this process's own
  // group and -1 nearly everything it may signal.
  if (process_id > 0) kill(static_cast<pid_t>(process_id), SIGKILL);
}

int64_t parent_process_id() { return getppid(); }

void end_with_parent() { prctl(PR_SET_PDEATHSIG, SIGTERM); }

namespace {

// Takes over directory and closes it. Names are added to those already in the list, which the
// callers clear first, and sorted because readdir promises no order.
bool list_open_directory(DIR* directory, std::vector<std::string>& names, bool include_hidden) {
  if (!directory) return false;
  while (dirent* entry = readdir(directory)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!include_hidden && name.front() == '.') continue;
    names.emplace_back(entry->d_name);
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return true;
}

}  // namespace

// An empty path stands for the current directory. names is emptied even when the folder cannot be
// opened.
bool list_directory(const std::string& path, std::vector<std::string>& names, bool include_hidden) {
  names.clear();
  return list_open_directory(opendir(path.empty() ? "." : path.c_str()), names, include_hidden);
}

bool list_directory_at(int folder_descriptor, std::vector<std::string>& names, bool include_hidden) {
  names.clear();
  // The listing reads through a descriptor of its own, which closedir closes.
  int own = fcntl(folder_descriptor, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  DIR* directory = fdopendir(own);
  if (!directory) {
    close(own);
    return false;
  }
  // The duplicate shares its read position with folder_descriptor, so an earlier listing may have
  // left it at the end. Without the rewind a second listing would come out empty.
  rewinddir(directory);
  return list_open_directory(directory, names, include_hidden);
}

std::string executable_path() {
  // Looked up once and then kept, an empty result included.
  static const std::string path = [] {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so the string is built from the length.
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
  }();
  return path;
}

std::string platform_name() {
  utsname name{};
  if (uname(&name) != 0) return "Linux";
  return std::string("Linux ") + name.release;
}

std::string first_host_address() {
  char name[256] = {};
  // Offering one byte less than the zeroed buffer holds keeps the name terminated even if it was
  // cut short.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return std::string();
  char text[INET_ADDRSTRLEN] = {};
  // The hints allow IPv4 only, so the first result can be read as a sockaddr_in. It may well be a
  // loopback address, if that is what the host name resolves to.
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  std::string result = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) ? text : "";
  freeaddrinfo(found);
  return result;
}

namespace {
// The found entry points into buffer, so the name is copied into the result before the buffer
// goes. An unknown account and an entry too long for the buffer both give an empty name.
std::string account_name(uid_t account) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(account, &entry, buffer, sizeof buffer, &found) != 0 || !found) return "";
  return found->pw_name;
}
}  // namespace

// Uses the effective user, whose rights decide file access, and not the one who started the
// process.
std::string running_user_name() { return account_name(geteuid()); }

// Of a symbolic link this gives the owner of the link itself. An owner without an account name is
// given as a number, such as "1000"; empty means that the path could not be looked at.
std::string file_owner_name(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return "";
  std::string name = account_name(status.st_uid);
  return name.empty() ? std::to_string(status.st_uid) : name;
}

bool change_directory(const std::string& path) { return chdir(path.c_str()) == 0; }

// Needs write access because an exclusive byte lock requires a writable descriptor. An existing
// file keeps its content.
int open_lock_file(const std::string& path) { return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }

namespace {
bool set_byte_lock(int descriptor, short type, int command, int64_t offset = 0) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  // Each lock covers a single byte, so locks at different offsets do not hinder each other. The
  // byte need not exist in the file.
  lock.l_len = 1;
  while (fcntl(descriptor, command, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}
}  // namespace

// Waits until the byte is free. F_OFD locks belong to the open file and not to the process: two
// separate opens in one process exclude each other, and closing an unrelated descriptor of the
// same file does not drop the lock.
bool lock_file_byte(int descriptor, int64_t offset) {
  return set_byte_lock(descriptor, F_WRLCK, F_OFD_SETLKW, offset);
}
// Tries byte 0 once without waiting. False covers both a lock held elsewhere and a failed call.
bool try_lock_file_byte(int descriptor) { return set_byte_lock(descriptor, F_WRLCK, F_OFD_SETLK); }
bool unlock_file_byte(int descriptor, int64_t offset) {
  return set_byte_lock(descriptor, F_UNLCK, F_OFD_SETLK, offset);
}
void close_lock_file(int descriptor) {
  if (descriptor >= 0) close(descriptor);
}

namespace {
// A symbolic link as the last part of the path is refused rather than followed.
int open_folder(const std::string& path) { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

bool set_folder_lock(int descriptor, int operation) {
  while (flock(descriptor, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whoever held the folder before this lock came may have deleted it, and
// the path may name a new folder by now.
bool still_named_by(int descriptor, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return fstat(descriptor, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}
}  // namespace

// Waits as long as another holder has the folder. The lock lives with the returned descriptor and
// ends when that is closed.
int lock_folder_waiting(const std::string& path) {
  int descriptor = open_folder(path);
  if (descriptor < 0) return -1;
  if (!set_folder_lock(descriptor, LOCK_EX)) {
    int saved = errno;
    close(descriptor);
    errno = saved;
    return -1;
  }
  return descriptor;
}

// Reports held, in_use, gone or unsupported. descriptor is open, and the caller's to close, only
// with held; otherwise it is -1.
folder_lock lock_folder(const std::string& path, bool exclusive, int& descriptor) {
  descriptor = open_folder(path);
  if (descriptor < 0) {
    // A symbolic link in the folder's place is no folder of ours either.
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? folder_lock::gone : folder_lock::unsupported;
  }
  folder_lock result = folder_lock::held;
  // An exclusive lock is tried once and gives in_use when anyone else holds the folder. A shared
  // one waits until an exclusive holder lets go.
  if (!set_folder_lock(descriptor, exclusive ? LOCK_EX | LOCK_NB : LOCK_SH)) {
    result = errno == EWOULDBLOCK ? folder_lock::in_use : folder_lock::unsupported;
  } else if (!still_named_by(descriptor, path)) {
    result = folder_lock::gone;
  }
  if (result != folder_lock::held) {
    close(descriptor);
    descriptor = -1;
  }
  return result;
}

// Writing to a closed pipe or socket then fails with EPIPE instead of ending the process.
void platform_process_setup() { signal(SIGPIPE, SIG_IGN); }

bool redirect_standard_output(const std::string& path, int permissions) {
  mode_t mode = static_cast<mode_t>(permissions & 07777);
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (descriptor < 0) return false;
  // open applies the umask and leaves the mode of an existing file alone: 0666 under a umask of
  // 022 would give 0644. This sets the permissions as asked in both cases.
  fchmod(descriptor, mode);
  // What is still buffered was written for the old target.
  std::fflush(stdout);
  std::fflush(stderr);
  bool redirected = dup2(descriptor, STDOUT_FILENO) >= 0 && dup2(descriptor, STDERR_FILENO) >= 0;
  close(descriptor);
  return redirected;
}

namespace {
// Where standard output went before keep_standard_output_for_data; -1 until then.
std::atomic<int> kept_standard_output{-1};
}  // namespace

// Afterwards whatever is printed to standard output lands on standard error, and the former target
// is reached through write_kept_standard_output alone. A repeated call changes nothing and
// succeeds.
bool keep_standard_output_for_data() {
  if (kept_standard_output.load() >= 0) return true;
  // What is still buffered was written for standard output as it was.
  std::fflush(stdout);
  // A number of 3 or more keeps the copy off the standard streams' numbers, should one of them be
  // closed.
  int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) return false;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(kept);
    return false;
  }
  // Stored last, so the kept descriptor becomes visible to writers only once standard output has
  // been redirected.
  kept_standard_output.store(kept);
  return true;
}

// Returns false and writes nothing until keep_standard_output_for_data has succeeded.
bool write_kept_standard_output(const char* bytes, size_t count) {
  int descriptor = kept_standard_output.load();
  if (descriptor < 0) return false;
  write_all(descriptor, bytes, count);
  return true;
}

bool apply_file_permissions(const std::string& path, int permissions) {
  return chmod(path.c_str(), static_cast<mode_t>(permissions & 07777)) == 0;
}

// getrandom may deliver less than asked for, so the loop continues behind what came. After false
// the buffer may be filled in part and must not be used.
bool fill_random_bytes(void* buffer, size_t count) {
  char* bytes = static_cast<char*>(buffer);
  while (count > 0) {
    ssize_t got = getrandom(bytes, count, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

namespace {
// Shared by the three sync functions below; while it is off they do nothing, and those with a
// result report success.
std::atomic<bool> file_sync_enabled{true};
}

void set_file_sync_enabled(bool enabled) { file_sync_enabled.store(enabled); }

bool sync_file_descriptor(int descriptor) { return !file_sync_enabled.load() || fsync(descriptor) == 0; }

// Swaps the two names in one step, so neither is missing at any moment. Both must exist and lie on
// the same file system.
bool exchange_paths(const std::string& first, const std::string& second) {
  return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
}

// The name of a new or renamed file is stored in its folder, so syncing the file alone does not
// make the name last through a crash.
void sync_folder(const std::string& folder) {
  if (!file_sync_enabled.load()) return;
  int descriptor = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  fsync(descriptor);
  close(descriptor);
}

// Flushes the whole file system that path lies on, which can replace many single syncs after
// writing a lot of files.
bool sync_file_system(const std::string& path) {
  if (!file_sync_enabled.load()) return true;
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  bool done = syncfs(descriptor) == 0;
  close(descriptor);
  return done;
}

bool system_host_name(std::string& name, int& error_code) {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) {
    error_code = errno;
    return false;
  }
  error_code = 0;
  name = buffer;
  return true;
}

// Takes the first IPv4 address of the name. address is changed on success only.
bool resolve_ipv4_address(const std::string& name, std::string& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  char text[INET_ADDRSTRLEN] = {};
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  bool converted = inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(found);
  if (converted) address = text;
  return converted;
}

bool reverse_resolve_address(const std::string& address, std::string& name) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &ipv4->sin_addr) == 1) {
    ipv4->sin_family = AF_INET;
    size = sizeof *ipv4;
  } else if (inet_pton(AF_INET6, address.c_str(), &ipv6->sin6_addr) == 1) {
    ipv6->sin6_family = AF_INET6;
    size = sizeof *ipv6;
  } else {
    return false;
  }
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes an address without a name fail; otherwise the address text itself would come
  // back as if it were the name.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&storage), size, host, sizeof host, nullptr, 0, NI_NAMEREQD) !=
      0) {
    return false;
  }
  name = host;
  return true;
}

namespace {

// An address text as a socket address; false when it is neither form.
bool socket_address_of(const std::string& text, uint16_t port, sockaddr_storage& storage, socklen_t& size) {
  storage = {};
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, text.c_str(), &ipv4->sin_addr) == 1) {
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(port);
    size = sizeof *ipv4;
    return true;
  }
  std::string bare = text;
  // Brackets are accepted around the IPv6 form only: "[::1]" has 5 characters, of which the 3 from
  // position 1 remain, "::1".
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET6, bare.c_str(), &ipv6->sin6_addr) == 1) {
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(port);
    size = sizeof *ipv6;
    return true;
  }
  return false;
}

// poll waits for ever on a negative time, so a deadline already passed gives 0. The upper bound
// keeps the count within the int that poll takes.
int32_t milliseconds_left(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int32_t>(std::min<int64_t>(left.count(), INT32_MAX)) : 0;
}

// poll within the time given, going on after a signal with the time left:
// the number ready, 0 when the time ran out, -1 on a failure.
int poll_within(pollfd* entries, size_t count, uint32_t timeout_milliseconds) {
  // The deadline is fixed once, so signals cannot stretch the wait: 1000 milliseconds interrupted
  // after 400 go on with 600.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_milliseconds);
  for (;;) {
    int result = ::poll(entries, count, milliseconds_left(deadline));
    if (result >= 0 || errno != EINTR) return result;
  }
}

bool socket_address_text(const sockaddr_storage& storage, std::string& address, uint16_t& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&storage);
    if (!inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text)) return false;
    port = ntohs(ipv4->sin_port);
  } else if (storage.ss_family == AF_INET6) {
    const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    if (!inet_ntop(AF_INET6, &ipv6->sin6_addr, text, sizeof text)) return false;
    port = ntohs(ipv6->sin6_port);
  } else {
    return false;
  }
  address = text;
  return true;
}

}  // namespace

bool is_ipv6_address(const std::string& text) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  return text.find(':') != std::string::npos && socket_address_of(text, 0, storage, size);
}

// Takes addresses, not host names. creating tells the caller how far a failure got: true for a bad
// address or a socket that could not be made, false once connecting had begun. The descriptor
// returned is a blocking one.
int socket_connect(const std::string& address, uint16_t port, bool datagram, uint32_t timeout_milliseconds,
                   int& error, bool& creating) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  creating = true;
  if (!socket_address_of(address, port, storage, size)) {
    error = EINVAL;
    return -1;
  }
  // Non-blocking while connecting, so that the wait has a limit.
  int descriptor = ::socket(storage.ss_family, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0) {
    error = errno;
    return -1;
  }
  creating = false;
  int result = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&storage), size);
  if (result != 0 && errno == EINPROGRESS) {
    if (socket_wait(descriptor, true, timeout_milliseconds) != 1) {
      error = ETIMEDOUT;
      ::close(descriptor);
      return -1;
    }
    // Becoming writable only says that the attempt is over. SO_ERROR says how it ended: 0 for
    // connected, or a code such as ECONNREFUSED.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
    if (pending != 0) errno = pending;
    result = pending == 0 ? 0 : -1;
  }
  if (result != 0) {
    error = errno;
    ::close(descriptor);
    return -1;
  }
  // Back to blocking, so that a later socket_receive waits for data instead of failing at once.
  int flags = fcntl(descriptor, F_GETFL);
  fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  return descriptor;
}

// Gives 1 when ready, 0 when the time ran out and -1 on a failure.
int socket_wait(int descriptor, bool for_writing, uint32_t timeout_milliseconds) {
  pollfd entry{};
  entry.fd = descriptor;
  entry.events = for_writing ? POLLOUT : POLLIN;
  int result = poll_within(&entry, 1, timeout_milliseconds);
  if (result <= 0) return result;
  // An error or hang-up on the socket counts as ready, since the next read or write reports it.
  // POLLNVAL means that the number is not an open descriptor.
  return entry.revents & POLLNVAL ? -1 : 1;
}

// The accepted socket blocks even when the listener does not, as Linux does not pass that flag on.
// If nobody is waiting on a non-blocking listener, the result is -1 with EAGAIN in error.
int socket_accept_client(int descriptor, std::string& peer_address, int& error) {
  for (;;) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    int accepted = ::accept4(descriptor, reinterpret_cast<sockaddr*>(&storage), &size, SOCK_CLOEXEC);
    if (accepted < 0 && errno == EINTR) continue;
    if (accepted < 0) {
      error = errno;
      return -1;
    }
    // A response goes out in more than one write (header, then body); the
    // client's delayed acknowledgement must not hold back the second.
    int on = 1;
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    uint16_t port = 0;
    if (!socket_address_text(storage, peer_address, port)) peer_address = "unknown";
    return accepted;
  }
}

// ready matches descriptors index by index, and the result is the number of entries set in it.
// With 0 or -1 all entries are false.
int socket_wait_any(const std::vector<int>& descriptors, uint32_t timeout_milliseconds, std::vector<bool>& ready) {
  std::vector<pollfd> entries(descriptors.size());
  for (size_t i = 0; i < descriptors.size(); ++i) {
    entries[i].fd = descriptors[i];
    entries[i].events = POLLIN;
  }
  ready.assign(descriptors.size(), false);
  int result = poll_within(entries.data(), entries.size(), timeout_milliseconds);
  if (result <= 0) return result;
  // Errors and hang-ups are marked as well as data, so that the caller goes to that descriptor and
  // finds out.
  for (size_t i = 0; i < entries.size(); ++i) ready[i] = entries[i].revents != 0;
  return result;
}

// The peer sees the end of the data, while its answer can still be received here.
void socket_shutdown_write(int descriptor) { ::shutdown(descriptor, SHUT_WR); }

// Neither end blocks: signalling does not stall on a full pipe, and draining stops when the pipe
// is empty.
bool open_wake_pipe(int ends[2]) { return pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0; }

void signal_wake_pipe(int write_end) {
  char byte = 1;
  // A full pipe already wakes the waiter.
  while (::write(write_end, &byte, 1) < 0 && errno == EINTR) {
  }
}

// Empties the pipe, since a byte left behind would make the next wait return at once. Many signals
// before one drain count as a single wake.
void drain_wake_pipe(int read_end) {
  char bytes[64];
  while (::read(read_end, bytes, sizeof bytes) > 0) {
  }
}

// A result of 0 for a nonzero size on a stream means that the peer has finished sending. error is
// set only together with -1.
int64_t socket_receive(int descriptor, void* buffer, size_t size, int& error) {
  for (;;) {
    ssize_t got = ::recv(descriptor, buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    return got;
  }
}

// 0 means that the send buffer is full: wait with socket_wait for writing and try again. Fewer
// bytes than size may be taken, so the caller continues behind them. A closed connection gives an
// error and no SIGPIPE.
int64_t socket_send(int descriptor, const void* bytes, size_t size, int& error) {
  for (;;) {
    ssize_t sent = ::send(descriptor, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (sent < 0) error = errno;
    return sent;
  }
}

void socket_close(int descriptor) {
  if (descriptor >= 0) ::close(descriptor);
}

bool socket_local_address(int descriptor, std::string& address, uint16_t& port) {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return false;
  return socket_address_text(storage, address, port);
}

// port is both input and output: 0 lets the system choose, and on success it holds the port really
// bound. The listener does not block, so wait for a client before accepting one.
int socket_listen(const std::string& address, uint16_t& port, int backlog, int& error) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (!socket_address_of(address, port, storage, size)) {
    error = EINVAL;
    return -1;
  }
  int descriptor = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0) {
    error = errno;
    return -1;
  }
  int on = 1;
  // Has to come before bind. It lets a restarted server take its port again while old connections
  // on it are still running out.
  setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  std::string bound;
  uint16_t bound_port = 0;
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&storage), size) != 0 || ::listen(descriptor, backlog) != 0 ||
      !socket_local_address(descriptor, bound, bound_port)) {
    error = errno;
    ::close(descriptor);
    return -1;
  }
  port = bound_port;
  return descriptor;
}

int socket_listen_any_port(const std::string& address, int backlog, uint16_t& port, int& error) {
  port = 0;
  return socket_listen(address, port, backlog, error);
}

// Waits for one client and accepts it. Running out of time gives -1 with ETIMEDOUT in error.
int socket_accept_within(int descriptor, uint32_t timeout_milliseconds, int& error) {
  int ready = socket_wait(descriptor, false, timeout_milliseconds);
  if (ready != 1) {
    error = ready == 0 ? ETIMEDOUT : errno;
    return -1;
  }
  for (;;) {
    // A client may vanish between the wait and this call. On a listener from socket_listen that
    // gives an error, where a blocking one would hang past the time limit.
    int accepted = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0 && errno == EINTR) continue;
    if (accepted < 0) error = errno;
    return accepted;
  }
}

bool socket_peer_address(int descriptor, std::string& address, uint16_t& port) {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  // Fails on a socket that is not connected, and address and port then stay as they were.
  if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return false;
  return socket_address_text(storage, address, port);
}
