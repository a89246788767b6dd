// The one place that talks to the operating system beyond plain file I/O:
// threads, semaphores, sleeping, processes, directory listings, the byte lock
// on a lock file, and facts about the machine and the running program.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <semaphore>
#include <string>
#include <vector>

// Threads. Starts a detached thread; false when the system refused one.
bool platform_start_detached_thread(std::function<void()> body);
void sleep_milliseconds(uint32_t milliseconds);
// A sleep on a word that other threads raise (a futex): while word holds
// seen, at most milliseconds, and it may end early for nothing.
// wake_word_sleepers ends every such sleep on the word; unlike a condition
// variable's signal it never makes the waking thread wait.
void sleep_on_word(std::atomic<uint32_t>& word, uint32_t seen, uint32_t milliseconds);
void wake_word_sleepers(std::atomic<uint32_t>& word);

// A counting semaphore with an initial count of 0.
class counting_semaphore {
 public:
  static constexpr int32_t maximum = 2147483647;
  void release() { semaphore_.release(); }
  void acquire() { semaphore_.acquire(); }
  bool try_acquire_for_milliseconds(uint32_t milliseconds);

 private:
  std::counting_semaphore<maximum> semaphore_{0};
};

// Processes are started from an argv vector, never through a shell.
// Waited: shares stdio; returns the process id, or -1 with errno set.
int64_t start_process(const std::vector<std::string>& argv);
// Detached: own session, stdin and stdout/stderr on /dev/null, reparented so
// that no zombie remains. Returns its process id, or -1 with errno set.
int64_t start_detached_process(const std::vector<std::string>& argv);
// Waits for a process started with start_process; its exit code, or -1.
int wait_for_process(int64_t process_id);
// False once it ended, also while it waits to be reaped.
bool process_is_alive(int64_t process_id);
// A request handler: a session of its own, stdin, stdout and stderr on
// /dev/null, yet still this process's child, so that the caller sees it end
// (poll_process_exit) and reaps it. Its process id, or -1 with errno set.
// An open file the caller names (handed_descriptor, not -1) goes to the
// child as its descriptor handed_descriptor_number, the lock held on it with
// it (see handed_descriptor_for).
int64_t start_session_process(const std::vector<std::string>& argv, int handed_descriptor = -1);
constexpr int handed_descriptor_number = 3;
// In a process started so: the handed descriptor when it is open on the
// file at path, once; -1 for any other process or file, and after that.
int handed_descriptor_for(const std::string& path);
// Does not wait: true when the child has ended and is reaped; exit_code is
// its exit code, or 128 + the signal number that ended it.
bool poll_process_exit(int64_t process_id, int& exit_code);
// Ends a process at once (SIGKILL).
void kill_process(int64_t process_id);
int64_t parent_process_id();

// A command run by "/bin/sh -c" exactly as written (where running a command
// is the feature), with its standard output on a pipe that this process
// reads. The read end is close-on-exec, so later children do not hold it.
struct command_pipe {
  int descriptor = -1;
  int64_t process_id = -1;
};
// False (errno set) when the pipe or the process could not be made.
bool open_command_pipe(const std::string& command, command_pipe& pipe);
// The same for a process started from an argv vector (argv[0] its path), so
// that every argument reaches it exactly as given. E2BIG when they are too long.
bool open_process_pipe(const std::vector<std::string>& argv, command_pipe& pipe);
// Fills up to count bytes, stopping early only at the end of the output.
// The number read, or -1 (errno set) on a read error.
int64_t read_command_pipe(command_pipe& pipe, void* buffer, size_t count);
// Closes the read end and waits for the command: its exit code, 128 + the
// signal number when a signal ended it, or -1 when it could not be waited for.
int close_command_pipe(command_pipe& pipe);
int64_t current_process_id();
// Asks the kernel to end this process when its parent dies.
void end_with_parent();

// Names in a folder, sorted by byte order, without those starting with "."
// (with include_hidden, only "." and ".." are left out). False (errno set)
// when the folder cannot be read.
bool list_directory(const std::string& path, std::vector<std::string>& names, bool include_hidden = false);
// The same for a folder open as folder_descriptor (which stays open), so
// that what is listed is that folder whatever its path leads to now.
bool list_directory_at(int folder_descriptor, std::vector<std::string>& names, bool include_hidden = false);

// The absolute path of the running executable, read once.
std::string executable_path();
// "Linux " and the kernel release.
std::string platform_name();
// The first IPv4 address of this machine's host name as text, or "" when
// the name cannot be resolved.
std::string first_host_address();
// The name of the effective user, or "" when unknown.
std::string running_user_name();
// The name of the account that owns the file (its number when it has no
// name); empty when the file cannot be looked at.
std::string file_owner_name(const std::string& path);
bool change_directory(const std::string& path);

// One byte of a lock file (byte 0 unless another is named), held between
// processes (open file description locks, so that another close() of the
// file in this process keeps it). open_lock_file returns a descriptor or
// -1; lock_file_byte waits.
int open_lock_file(const std::string& path);
bool lock_file_byte(int descriptor, int64_t offset = 0);
// Does not wait: false when another open of the file holds the byte.
bool try_lock_file_byte(int descriptor);
bool unlock_file_byte(int descriptor, int64_t offset = 0);
void close_lock_file(int descriptor);

// A folder in use: whoever works in it holds a shared lock on it (waiting
// out a remover), whoever would remove it takes an exclusive one without
// waiting. Held: the descriptor is for close_lock_file. Gone: the path
// names no folder, or no longer the one locked. Unsupported: the file
// system cannot lock it (the caller goes on unprotected).
enum class folder_lock { held, gone, in_use, unsupported };
folder_lock lock_folder(const std::string& path, bool exclusive, int& descriptor);
// An exclusive lock on a folder between processes, waited for: the
// descriptor for close_lock_file, or -1 with errno set.
int lock_folder_waiting(const std::string& path);

// Limits on this process's own work, for a stretch that a request can make
// large (drawing a report page): from now on its address space may grow by
// memory_bytes at most (allocations past it fail) and it may use cpu_seconds
// more of processor time (past it the process ends with
// cpu_limit_exit_code()). Only the soft limits are lowered, never raised, so
// lift_own_work_limits can restore them; a process started while they hold
// gets the limits from before. A second call while they hold changes
// nothing. False when the system refused them.
bool limit_own_work(uint64_t memory_bytes, uint32_t cpu_seconds);
void lift_own_work_limits();
// Whether those limits hold now.
bool own_work_limited();
int cpu_limit_exit_code();

// Process set-up at start: SIGPIPE ignored (sockets write with MSG_NOSIGNAL).
void platform_process_setup();
// Sends this process's standard output and error to a new file at path,
// made with the permission bits given (whatever the umask). False when the
// file cannot be made; the streams are then left as they were.
bool redirect_standard_output(const std::string& path, int permissions);
// Keeps this process's standard output for the data a run writes there
// (write_kept_standard_output) and sends everything else written to it,
// the console's messages, to standard error. False when that cannot be
// done; the streams are then left as they were.
bool keep_standard_output_for_data();
// The bytes to where standard output went when keep_standard_output_for_data
// kept it; false, writing nothing, when it did not. A reader that went away
// (a closed pipe) takes what it took, as from the console.
bool write_kept_standard_output(const char* bytes, size_t count);

// Pushes a file's content (or a folder's entries) to the disk. Tests that
// write thousands of throw-away files switch syncing off; nothing else does.
bool sync_file_descriptor(int descriptor);
void sync_folder(const std::string& folder);
void set_file_sync_enabled(bool enabled);
// Pushes everything written to the file system that holds path to the disk
// at once (syncfs): one call for a whole tree of new files. False when it
// cannot, and the caller syncs file by file.
bool sync_file_system(const std::string& path);

// Swaps two existing paths in one atomic step (renameat2 with
// RENAME_EXCHANGE). False, errno set, when either is missing or the file
// system cannot do it (EINVAL, ENOSYS): callers then rename in steps.
bool exchange_paths(const std::string& first, const std::string& second);

// Sets the permission bits of a file that was just created.
bool apply_file_permissions(const std::string& path, int permissions);

// Fills the buffer from the kernel's random source (getrandom); false when
// the kernel could not supply the bytes.
bool fill_random_bytes(void* buffer, size_t count);

// The system resolver, blocking. The machine's host name (false, with the
// error code, when gethostname fails); the first IPv4 address of a name as
// dotted text; the official name of an IPv4 dotted or IPv6 address (false
// when the resolver knows none).
bool system_host_name(std::string& name, int& error_code);
bool resolve_ipv4_address(const std::string& name, std::string& address);
bool reverse_resolve_address(const std::string& address, std::string& name);

// Sockets. Descriptors are close-on-exec and sends never raise SIGPIPE.
// An IPv6 address text ("::1", also in brackets); false for anything else.
bool is_ipv6_address(const std::string& text);
// A stream or datagram socket connected to an IPv4 dotted or IPv6 address
// text, waiting at most timeout_milliseconds for a stream connection. The
// descriptor, or -1 with error set (creating tells a failure to create the
// socket from a failure to connect it).
int socket_connect(const std::string& address, uint16_t port, bool datagram, uint32_t timeout_milliseconds,
                   int& error, bool& creating);
// Waits until the socket can be read (or written): 1 ready, 0 timed out,
// -1 failed. A peer that closed counts as readable.
int socket_wait(int descriptor, bool for_writing, uint32_t timeout_milliseconds);
// A listening stream socket (non-blocking, SO_REUSEADDR) on an IPv4 dotted
// or IPv6 address text and port; port 0 lets the system choose, and port
// receives the one bound. The descriptor, or -1 with error set.
int socket_listen(const std::string& address, uint16_t& port, int backlog, int& error);
// One waiting connection, without waiting: its close-on-exec descriptor and
// the peer's address text, or -1 with error set (EAGAIN: none waiting).
int socket_accept_client(int descriptor, std::string& peer_address, int& error);
// Waits until at least one descriptor can be read (a closed peer counts),
// at most the time given; ready[i] tells which. The number ready, 0 when the
// wait ran out, -1 on a failure.
int socket_wait_any(const std::vector<int>& descriptors, uint32_t timeout_milliseconds, std::vector<bool>& ready);
// Ends this side's sending; the peer reads the end of the data.
void socket_shutdown_write(int descriptor);
// A pipe that wakes socket_wait_any from another thread: both ends
// non-blocking and close-on-exec; ends[0] is the one to wait on.
bool open_wake_pipe(int ends[2]);
void signal_wake_pipe(int write_end);
void drain_wake_pipe(int read_end);
// One receive; a negative result on failure (error set).
int64_t socket_receive(int descriptor, void* buffer, size_t size, int& error);
// One send that does not wait: the bytes the system took, 0 when its buffer
// is full, negative on failure (error set).
int64_t socket_send(int descriptor, const void* bytes, size_t size, int& error);
void socket_close(int descriptor);
// The address and port of the connected peer; false when unknown.
bool socket_peer_address(int descriptor, std::string& address, uint16_t& port);
// The address and port this end of a socket is bound to; false when unknown.
bool socket_local_address(int descriptor, std::string& address, uint16_t& port);
// socket_listen at a port the system chooses, for the data connections that
// a server opens to this program.
int socket_listen_any_port(const std::string& address, int backlog, uint16_t& port, int& error);
// Accepts one connection on a listening socket, waiting at most
// timeout_milliseconds: the new descriptor, or -1 with error set (ETIMEDOUT
// when the wait ran out).
int socket_accept_within(int descriptor, uint32_t timeout_milliseconds, int& error);
