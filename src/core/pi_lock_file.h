// The lock between processes on a profile's database: byte 0 of the file
// "IPC/<profile>.wlock" in the data directory, held while a database is
// built, expired or converted. A second process that wants the same database
// waits until the first unlocks or ends.
#pragma once

#include <atomic>
#include <memory>

#include "core/sstring.h"

struct thread_struct;

// Off when the option lock_databases_when_in_use is false; then lock and
// unlock do nothing.
extern std::atomic<bool> lock_databases;

class pi_lock_file {
 public:
  explicit pi_lock_file(const sstring& path) : path_(path) {}
  ~pi_lock_file();
  pi_lock_file(const pi_lock_file&) = delete;
  pi_lock_file& operator=(const pi_lock_file&) = delete;

  // Opens (creating) the file on first use and waits for the lock.
  void lock(thread_struct* ctx);
  // The same without waiting: false while another process holds the lock.
  // True, without locking, when locking is off.
  bool try_lock(thread_struct* ctx);
  // The file stays open for a later lock.
  void unlock(thread_struct* ctx);
  // Removes the file while this process holds the lock (nothing otherwise):
  // a process that waits for it then locks the file made after it.
  void remove_while_locked();
  bool locked() const { return locked_; }
  // The descriptor of the lock held, for a child process to take over
  // (start_session_process hands it on); -1 when not locked.
  int held_descriptor() const { return locked_ ? descriptor_ : -1; }
  // Once a child holds it: this process lets go of the file without
  // unlocking it, which would unlock it for the child as well.
  void let_go();
  const sstring& path() const { return path_; }

 private:
  // Opens the file when it is not open yet; false with the error raised.
  bool open_file(thread_struct* ctx);
  // The lock that the parent process held and handed down with this file
  // (handed_descriptor_for), taken over; false when there is none.
  bool take_handed_lock();
  // Whether the lock just taken is on the file the path names; when not,
  // the file is closed for a new try.
  bool holds_named_file();

  sstring path_;
  int descriptor_ = -1;
  bool locked_ = false;
};

// The lock of the named profile's database, its IPC folder made first; null
// with the error raised when the folder cannot be made.
std::unique_ptr<pi_lock_file> make_database_lock(thread_struct* ctx, const sstring& profile);
