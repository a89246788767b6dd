#include "server/login_failures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/ipc_files.h"
#include "core/md5.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "server/task_log.h"

namespace {

// Typing errors cost nothing; then the delay doubles from one unit up to
// the longest delay.
constexpr uint32_t free_failures = 3;
constexpr uint32_t longest_delay_units = 30;
constexpr uint64_t forget_after_milliseconds = 3600 * 1000;
constexpr uint32_t most_failures = 1000000;
constexpr uint64_t refusal_log_interval_milliseconds = 60 * 1000;
constexpr uint32_t sweep_interval_seconds = 3600;

// The record is one file of a fixed size, so that no number of addresses
// can make it grow: a header, then buckets of slots. An address belongs to
// one bucket, chosen by a digest keyed with the header's random salt (so
// that nobody can aim addresses at one bucket), and a check reads that
// bucket and writes one slot of it under the bucket's lock.
constexpr size_t slot_size = 64;
constexpr size_t slots_per_bucket = 16;
constexpr size_t bucket_size = slot_size * slots_per_bucket;
constexpr uint32_t bucket_count = 1024;
constexpr size_t header_size = bucket_size;
constexpr uint64_t table_size = header_size + uint64_t(bucket_count) * bucket_size;
constexpr size_t salt_size = 16;
constexpr char table_magic[8] = {'V', 'L', 'F', 'A', 'I', 'L', '0', '1'};
// The lock file has a byte per bucket and one more for making the table.
constexpr uint32_t table_creation_lock = bucket_count;
// A slot: the address's keyed digest, its counts and times, and a checksum
// of the rest, so that a slot whose write was cut short reads as empty.
constexpr size_t identity_size = 16;
constexpr size_t checksum_offset = slot_size - 4;

uint64_t now_milliseconds() {
  if (uint64_t set = login_failures_clock_milliseconds.load()) return set;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

struct failure_record {
  uint32_t failures = 0;
  uint64_t last_failure = 0;    // milliseconds since 1970
  uint64_t next_check = 0;      // no check of this address before then
  uint64_t refusal_logged = 0;  // the last LOGIN_REFUSED line of the address
  uint64_t successor = 0;       // the mark of the one promised the turn at next_check
};

// A promise holds from its turn on for the longest delay, so that the one
// told to come back then is not beaten to it by a neighbour who asks sooner.
uint64_t promise_milliseconds() { return uint64_t(longest_delay_units) * login_delay_unit_milliseconds.load(); }

bool promise_live(const failure_record& record, uint64_t now) {
  return record.successor != 0 && now < record.next_check + promise_milliseconds();
}

bool promised_to_another(const failure_record& record, uint64_t now, uint64_t mark) {
  return promise_live(record, now) && record.successor != mark;
}

// A mark for promises: the start of a keyed identity, never 0.
uint64_t mark_of(const unsigned char* identity) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | identity[i];
  return value == 0 ? 1 : value;
}

// An IPv6 client gets a whole /64 (and can use every address in it), so the
// /64 is the client; an IPv4 address, also when written as IPv6, is itself.
// Anything else is kept as one word.
std::string record_key(const sstring& address) {
  std::string text;
  for (char c : address.view()) {
    if (static_cast<unsigned char>(c) > ' ' && c != 127) text += c;
  }
  std::string bare = text.substr(0, text.find('%'));
  if (!bare.empty() && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  unsigned char bytes[16];
  char printed[INET6_ADDRSTRLEN];
  if (::inet_pton(AF_INET, bare.c_str(), bytes) == 1) {
    ::inet_ntop(AF_INET, bytes, printed, sizeof printed);
    return printed;
  }
  if (::inet_pton(AF_INET6, bare.c_str(), bytes) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, mapped, sizeof mapped) == 0) {
      ::inet_ntop(AF_INET, bytes + 12, printed, sizeof printed);
      return printed;
    }
    std::memset(bytes + 8, 0, 8);
    ::inet_ntop(AF_INET6, bytes, printed, sizeof printed);
    return std::string(printed) + "/64";
  }
  return text.empty() ? std::string("unknown") : text;
}

// An IPv6 /48, a site's whole network, is a client as well, with the
// allowance of many: its /64s cost an attacker nothing, and without it
// one /48 could fill the record with 65,536 of them. Empty for others.
constexpr uint32_t network_free_failures = 48;

std::string network_key(const sstring& address) {
  std::string key = record_key(address);
  if (key.size() < 4 || key.compare(key.size() - 3, 3, "/64") != 0) return std::string();
  unsigned char bytes[16];
  char printed[INET6_ADDRSTRLEN];
  if (::inet_pton(AF_INET6, key.substr(0, key.size() - 3).c_str(), bytes) != 1) return std::string();
  std::memset(bytes + 6, 0, 10);
  ::inet_ntop(AF_INET6, bytes, printed, sizeof printed);
  return std::string(printed) + "/48";
}

sstring records_folder() { return ipc_path("FailedLogins"); }
std::string table_path() { return (records_folder() + "/Records").str(); }

void put_u32(unsigned char* to, uint32_t value) {
  for (int i = 0; i < 4; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}
void put_u64(unsigned char* to, uint64_t value) {
  for (int i = 0; i < 8; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}
uint32_t get_u32(const unsigned char* from) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | from[i];
  return value;
}
uint64_t get_u64(const unsigned char* from) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | from[i];
  return value;
}

// FNV-1a; never 0, so that a slot of zeros is empty.
uint32_t checksum(const unsigned char* bytes, size_t count) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash == 0 ? 1 : hash;
}

bool pread_whole(int descriptor, void* bytes, size_t count, uint64_t offset) {
  ssize_t got = ::pread(descriptor, bytes, count, static_cast<off_t>(offset));
  return got == static_cast<ssize_t>(count);
}
bool pwrite_whole(int descriptor, const void* bytes, size_t count, uint64_t offset) {
  ssize_t put = ::pwrite(descriptor, bytes, count, static_cast<off_t>(offset));
  return put == static_cast<ssize_t>(count);
}

struct slot_view {
  bool valid = false;
  unsigned char identity[identity_size] = {};
  failure_record record;
};

slot_view decode_slot(const unsigned char* bytes) {
  slot_view slot;
  if (get_u32(bytes + checksum_offset) != checksum(bytes, checksum_offset)) return slot;
  slot.valid = true;
  std::memcpy(slot.identity, bytes, identity_size);
  slot.record.failures = get_u32(bytes + 16);
  slot.record.last_failure = get_u64(bytes + 24);
  slot.record.next_check = get_u64(bytes + 32);
  slot.record.refusal_logged = get_u64(bytes + 40);
  // Older versions wrote zeros here: no promise.
  slot.record.successor = get_u64(bytes + 48);
  return slot;
}

void encode_slot(const unsigned char* identity, const failure_record& record, unsigned char* bytes) {
  std::memset(bytes, 0, slot_size);
  std::memcpy(bytes, identity, identity_size);
  put_u32(bytes + 16, record.failures);
  put_u64(bytes + 24, record.last_failure);
  put_u64(bytes + 32, record.next_check);
  put_u64(bytes + 40, record.refusal_logged);
  put_u64(bytes + 48, record.successor);
  put_u32(bytes + checksum_offset, checksum(bytes, checksum_offset));
}

// Nothing to remember: an hour since the last try and the wait over, or a
// last try "in the future" (a clock set back makes it old, not new).
bool is_forgettable(const failure_record& record, uint64_t now) {
  if (record.failures == 0 || record.last_failure > now) return true;
  return now - record.last_failure > forget_after_milliseconds && record.next_check <= now;
}

bool holds_wait(const failure_record& record, uint64_t now) {
  return record.failures >= free_failures && record.next_check > now;
}

// The time until the record lets the one with this mark try: its wait, and
// for all but the one promised the turn, the promise after it.
uint64_t record_wait(const failure_record& record, uint64_t now, uint64_t mark) {
  uint64_t until = holds_wait(record, now) ? record.next_check : now;
  if (promised_to_another(record, now, mark)) until = std::max(until, record.next_check + promise_milliseconds());
  return until - now;
}

bool valid_header(const unsigned char* header) {
  return std::memcmp(header, table_magic, sizeof table_magic) == 0 && get_u32(header + 24) == bucket_count &&
         get_u32(header + 28) == checksum(header, 28);
}

// A new table (all slots empty) with a salt of its own, put in place whole.
bool create_table(const std::string& path) {
  std::vector<unsigned char> header(header_size, 0);
  std::memcpy(header.data(), table_magic, sizeof table_magic);
  if (!fill_random_bytes(header.data() + 8, salt_size)) return false;
  put_u32(header.data() + 24, bucket_count);
  put_u32(header.data() + 28, checksum(header.data(), 28));
  replacement_file file;
  if (!file.open(sstring(path), 0600) || !file.write(header.data(), header.size())) return false;
  // Written out rather than left as a hole, so that recording a failure
  // never needs disk space.
  std::vector<unsigned char> zeros(64 * 1024, 0);
  for (uint64_t left = table_size - header_size; left > 0;) {
    uint64_t count = std::min<uint64_t>(left, zeros.size());
    if (!file.write(zeros.data(), count)) return false;
    left -= count;
  }
  return file.commit(false);
}

// Why this thread's last look at the record found none: the file and the
// system's reason, for the page that says no password can be checked.
thread_local std::string unavailable_cause;
thread_local std::string unavailable_path;
thread_local int unavailable_errno = 0;

void note_unavailable(const std::string& path) {
  unavailable_path = path;
  unavailable_errno = errno;
  unavailable_cause = path + ": " + std::strerror(errno);
  if (errno == EACCES || errno == EPERM) {
    std::string owner = file_owner_name(path);
    if (!owner.empty()) unavailable_cause += " (owned by " + owner + ")";
  }
}

// The lock file, made when missing. One that this account may not open
// (another account's: a start with sudo leaves root's) is replaced, as a
// damaged table is, under the folder's lock, so that of the processes that
// find it at once only the first replaces it and the others lock in the
// file it made.
int open_own_lock_file(const std::string& path) {
  int descriptor = open_lock_file(path);
  if (descriptor >= 0 || (errno != EACCES && errno != EPERM)) return descriptor;
  int folder = lock_folder_waiting(records_folder().str());
  if (folder < 0) return -1;
  descriptor = open_lock_file(path);
  if (descriptor < 0 && (errno == EACCES || errno == EPERM)) {
    replacement_file file;
    if (file.open(sstring(path), 0600) && file.commit(false)) descriptor = open_lock_file(path);
  }
  int saved = errno;
  close_lock_file(folder);
  errno = saved;
  return descriptor;
}

// The table opened (and made when missing or damaged), with the lock file.
class failure_table {
 public:
  failure_table() : locks_path_((records_folder() + "/Locks").str()) {
    locks_ = open_own_lock_file(locks_path_);
    if (locks_ < 0 && errno == ENOENT) {
      // The addresses of failed logins are nobody else's business.
      ::mkdir(ipc_path("").c_str(), 0700);
      ::mkdir(records_folder().c_str(), 0700);
      locks_ = open_own_lock_file(locks_path_);
    }
    if (locks_ < 0) {
      note_unavailable(locks_path_);
      return;
    }
    if (open_existing() || !replaceable_) return;
    if (!lock_file_byte(locks_, table_creation_lock)) return;
    // Whoever waited for the lock finds the table another process made.
    if (!open_existing() && replaceable_ && create_table(table_path())) open_existing();
    if (file_ < 0) note_unavailable(table_path());
    unlock_file_byte(locks_, table_creation_lock);
  }
  ~failure_table() {
    if (file_ >= 0) ::close(file_);
    if (locks_ >= 0) close_lock_file(locks_);
  }
  failure_table(const failure_table&) = delete;
  failure_table& operator=(const failure_table&) = delete;

  bool ready() const { return file_ >= 0 && locks_ >= 0; }
  int file() const { return file_; }
  int locks() const { return locks_; }
  const std::string& locks_path() const { return locks_path_; }

  // The address's place: its bucket and its identity there.
  void locate(const std::string& key, uint32_t& bucket, unsigned char* identity) const {
    std::string keyed(reinterpret_cast<const char*>(salt_), salt_size);
    keyed += key;
    static_assert(identity_size == 16, "an identity is an MD5 digest");
    md5_digest(keyed.data(), keyed.size(), identity);
    bucket = get_u32(identity) % bucket_count;
  }

 private:
  // False with replaceable_ set when there is no table or not a whole one
  // (the old one's records are then lost, which only forgives them).
  bool open_existing() {
    replaceable_ = false;
    file_ = ::open(table_path().c_str(), O_RDWR | O_CLOEXEC);
    if (file_ < 0) {
      // Another account's table (one start with sudo leaves root's) is
      // replaced like a damaged one: the folder is this server's own.
      replaceable_ = errno == ENOENT || errno == EACCES;
      if (!replaceable_) note_unavailable(table_path());
      return false;
    }
    unsigned char header[32];
    struct stat status {};
    // As root every file opens: the owner tells whose it is.
    if (::fstat(file_, &status) == 0 && status.st_uid == ::geteuid() &&
        static_cast<uint64_t>(status.st_size) == table_size &&
        pread_whole(file_, header, sizeof header, 0) && valid_header(header)) {
      std::memcpy(salt_, header + 8, salt_size);
      return true;
    }
    ::close(file_);
    file_ = -1;
    replaceable_ = true;
    return false;
  }

  int file_ = -1;
  bool replaceable_ = false;
  std::string locks_path_;
  int locks_ = -1;
  unsigned char salt_[salt_size] = {};
};

// One address's bucket, read when made; held under the bucket's lock when
// asked to (a read without the lock only looks, it never writes).
class bucket_access {
 public:
  bucket_access(const std::string& key, bool locked) {
    if (!table_.ready()) return;
    table_.locate(key, bucket_, identity_);
    if (locked) {
      if (!lock_file_byte(table_.locks(), bucket_)) {
        note_unavailable(table_.locks_path());
        return;
      }
      locked_ = true;
    }
    if (!pread_whole(table_.file(), bytes_, bucket_size, offset(0))) {
      note_unavailable(table_path());
      return;
    }
    ready_ = true;
    now_ = now_milliseconds();
    for (size_t i = 0; i < slots_per_bucket; ++i) {
      slot_view slot = decode_slot(bytes_ + i * slot_size);
      if (!slot.valid || std::memcmp(slot.identity, identity_, identity_size) != 0) continue;
      own_slot_ = static_cast<int>(i);
      if (!is_forgettable(slot.record, now_)) record = slot.record;
      // A promise that has run out is gone, so that no later wait revives it.
      if (!promise_live(record, now_)) record.successor = 0;
      break;
    }
  }
  ~bucket_access() {
    if (locked_) unlock_file_byte(table_.locks(), bucket_);
  }
  bucket_access(const bucket_access&) = delete;
  bucket_access& operator=(const bucket_access&) = delete;

  bool ready() const { return ready_; }
  uint64_t now() const { return now_; }
  // The key's mark in promises, and another key's.
  uint64_t mark() const { return mark_of(identity_); }
  uint64_t mark_of_key(const std::string& key) const {
    uint32_t bucket = 0;
    unsigned char identity[identity_size];
    table_.locate(key, bucket, identity);
    return mark_of(identity);
  }

  // Writes the record in the address's slot, or when it has none in the
  // slot that is least worth keeping: an empty or forgotten one, else the
  // one with the fewest failures among those whose wait is over. A wait
  // that is running is never given up for another address: when every slot
  // holds one, nothing is written and room_wait tells when one ends.
  bool write(const failure_record& written) {
    if (!ready_ || !locked_) return false;
    int slot = own_slot_ >= 0 ? own_slot_ : choose_free_slot();
    if (slot < 0) return false;
    unsigned char bytes[slot_size];
    encode_slot(identity_, written, bytes);
    if (!pwrite_whole(table_.file(), bytes, slot_size, offset(slot))) {
      note_unavailable(table_path());
      return false;
    }
    std::memcpy(bytes_ + slot * slot_size, bytes, slot_size);
    own_slot_ = slot;
    record = written;
    return true;
  }
  // Whether the record could have a slot now (its own, or a free one).
  bool has_room() { return own_slot_ >= 0 || choose_free_slot() >= 0; }
  // The time until a slot of a full bucket is free for the key.
  uint64_t room_wait() const {
    uint64_t soonest = UINT64_MAX;
    for (size_t i = 0; i < slots_per_bucket; ++i) {
      slot_view slot = decode_slot(bytes_ + i * slot_size);
      if (!slot.valid) continue;
      uint64_t wait = record_wait(slot.record, now_, mark());
      if (wait > 0) soonest = std::min(soonest, wait);
    }
    return soonest == UINT64_MAX ? 0 : soonest;
  }
  // Whether a full bucket has a slot to promise the key (none promised to
  // it already, and one whose running wait nobody else holds a promise of).
  bool room_promise_open() const { return room_to_promise() >= 0; }
  // Promises the key the slot whose wait ends first among those nobody
  // else was promised: its owner then waits for the key to take it.
  bool promise_room() {
    int slot = room_to_promise();
    if (!locked_ || slot < 0) return false;
    slot_view view = decode_slot(bytes_ + slot * slot_size);
    view.record.successor = mark();
    unsigned char bytes[slot_size];
    encode_slot(view.identity, view.record, bytes);
    if (!pwrite_whole(table_.file(), bytes, slot_size, offset(slot))) return false;
    std::memcpy(bytes_ + slot * slot_size, bytes, slot_size);
    return true;
  }
  void forget() {
    if (!ready_ || !locked_ || own_slot_ < 0) return;
    unsigned char zeros[slot_size] = {};
    pwrite_whole(table_.file(), zeros, slot_size, offset(own_slot_));
    own_slot_ = -1;
    record = failure_record{};
  }

  // The address's record as of now: a fresh one when there is none, or
  // when its wait is long over.
  failure_record record;

 private:
  uint64_t offset(int slot) const {
    return header_size + uint64_t(bucket_) * bucket_size + uint64_t(slot) * slot_size;
  }
  int choose_free_slot() const {
    int best = -1;
    failure_record best_record;
    for (size_t i = 0; i < slots_per_bucket; ++i) {
      slot_view slot = decode_slot(bytes_ + i * slot_size);
      if (!slot.valid || is_forgettable(slot.record, now_)) return static_cast<int>(i);
      if (record_wait(slot.record, now_, mark()) > 0) continue;
      // The slot whose owner was held back for this key.
      if (promise_live(slot.record, now_)) return static_cast<int>(i);
      if (best < 0 || slot.record.failures < best_record.failures ||
          (slot.record.failures == best_record.failures && slot.record.last_failure < best_record.last_failure)) {
        best = static_cast<int>(i);
        best_record = slot.record;
      }
    }
    return best;
  }

  int room_to_promise() const {
    int best = -1;
    failure_record best_record;
    for (size_t i = 0; i < slots_per_bucket; ++i) {
      slot_view slot = decode_slot(bytes_ + i * slot_size);
      if (!slot.valid) continue;
      if (promise_live(slot.record, now_)) {
        if (slot.record.successor == mark()) return -1;
        continue;
      }
      if (!holds_wait(slot.record, now_)) continue;
      if (best < 0 || slot.record.next_check < best_record.next_check ||
          (slot.record.next_check == best_record.next_check && slot.record.failures < best_record.failures)) {
        best = static_cast<int>(i);
        best_record = slot.record;
      }
    }
    return best;
  }

  failure_table table_;
  uint32_t bucket_ = 0;
  unsigned char identity_[identity_size] = {};
  unsigned char bytes_[bucket_size] = {};
  bool locked_ = false;
  bool ready_ = false;
  int own_slot_ = -1;
  uint64_t now_ = 0;
};

sstring without_control_characters(const sstring& text) {
  std::string clean;
  for (char c : text.view()) {
    if (static_cast<unsigned char>(c) >= ' ' && c != 127) clean += c;
  }
  return sstring(std::move(clean));
}

// The delay of a client whose first allowance failures are free.
uint32_t delay_after(uint32_t failures, uint32_t allowance) {
  if (failures < allowance) return 0;
  return login_delay_milliseconds(failures - allowance + free_failures);
}

// The next check comes the delay after this failure, unless that turn is
// promised: it stays where its holder was told it is, so that an answer
// that comes after the promise (a check under way when it was made)
// cannot move it.
void put_off_next_check(failure_record& record, uint64_t now, uint32_t allowance) {
  if (record.successor != 0) return;
  record.next_check = std::max(record.next_check, now + delay_after(record.failures, allowance));
}

void add_failure(failure_record& record, uint64_t now, uint32_t allowance) {
  record.failures = std::min(record.failures + 1, most_failures);
  record.last_failure = now;
  put_off_next_check(record, now, allowance);
}

bool refusal_line_due(const failure_record& record, uint64_t now) {
  return !(record.refusal_logged <= now && now - record.refusal_logged < refusal_log_interval_milliseconds);
}

// Under the bucket's lock: marks the refusal when its minute's line is
// due; true when the caller is to write that line.
bool take_refusal_line(bucket_access& bucket) {
  if (!refusal_line_due(bucket.record, bucket.now())) return false;
  failure_record marked = bucket.record;
  marked.refusal_logged = bucket.now();
  return bucket.write(marked);
}

void write_failure(const std::string& key, uint32_t allowance, bool counted) {
  if (key.empty()) return;
  bucket_access bucket(key, true);
  if (!bucket.ready()) return;
  failure_record record = bucket.record;
  uint64_t now = bucket.now();
  if (counted) {
    // The turn counted the failure already; the delay runs from the answer.
    record.failures = std::max<uint32_t>(record.failures, 1);
    record.last_failure = now;
    put_off_next_check(record, now, allowance);
  } else {
    add_failure(record, now, allowance);
  }
  bucket.write(record);
}

void write_failures(const sstring& address, bool counted) {
  write_failure(record_key(address), free_failures, counted);
  write_failure(network_key(address), network_free_failures, counted);
}

// One failure fewer: a turn that proved a right password, or one that the
// address's own record then refused.
void take_back_failure(const std::string& key) {
  if (key.empty()) return;
  bucket_access bucket(key, true);
  if (!bucket.ready() || bucket.record.failures == 0) return;
  if (bucket.record.failures == 1) {
    bucket.forget();
    return;
  }
  failure_record record = bucket.record;
  --record.failures;
  bucket.write(record);
}

enum class turn { taken, too_soon, unavailable };

// How a look at a record goes: unlocked without a write, locked with the
// refusal's marks (its log line, a promise) written, or taking the turn.
enum class asking { look, refuse, take };

struct turn_result {
  turn outcome = turn::taken;
  uint64_t wait = 0;
  bool record_full = false;  // no slot for the record: others' waits fill its bucket
  bool log_line = false;     // the refusal's line is due (taken when locked)
  bool promise_made = false; // a slot was promised to the key (or could be, when looking)
  bool promised_turn = false;   // the asker holds the promise of this turn
  bool turn_promisable = false; // a running wait whose turn nobody holds a promise of
};

// The client's turn for the asker (the key itself, or one of the /64s of a
// /48): taken and counted as a failure when it has come, when asked to.
turn_result take_turn(const std::string& key, const std::string& asker, uint32_t allowance, asking how) {
  turn_result result;
  bucket_access bucket(key, how != asking::look);
  if (!bucket.ready()) {
    result.outcome = turn::unavailable;
    return result;
  }
  failure_record record = bucket.record;
  const uint64_t now = bucket.now();
  const uint64_t mark = key == asker ? bucket.mark() : bucket.mark_of_key(asker);
  result.promised_turn = record.successor == mark;
  result.turn_promisable = holds_wait(record, now) && record.successor == 0;
  result.wait = record_wait(record, now, mark);
  if (result.wait > 0) {
    result.outcome = turn::too_soon;
    result.log_line = how == asking::look ? refusal_line_due(record, now) : take_refusal_line(bucket);
    return result;
  }
  if (!bucket.has_room()) {
    // Every slot of the bucket holds a running wait: the first to end is
    // promised to this client, whose turn comes with it.
    result.outcome = turn::too_soon;
    result.record_full = true;
    result.promise_made = how == asking::look ? bucket.room_promise_open() : bucket.promise_room();
    result.wait = std::max<uint64_t>(1, bucket.room_wait());
    return result;
  }
  if (how != asking::take) return result;
  // The turn is taken: whatever was promised of it is spent.
  record.successor = 0;
  add_failure(record, now, allowance);
  if (!bucket.write(record)) result.outcome = turn::unavailable;
  return result;
}

// Whether the /64 has no failure of its own and room for one.
bool without_failures(const std::string& own) {
  bucket_access mine(own, false);
  return mine.ready() && mine.record.failures == 0 && mine.has_room();
}

// The next turn of a waiting /48 promised to one of its /64s that has no
// failure of its own, while no other /64 holds it; the promise counts as
// the /64's try, so that it cannot ask for another.
bool promise_network_turn(const std::string& own, const std::string& network) {
  if (!without_failures(own)) return false;
  {
    bucket_access bucket(network, true);
    if (!bucket.ready()) return false;
    failure_record record = bucket.record;
    if (!holds_wait(record, bucket.now()) || record.successor != 0) return false;
    record.successor = bucket.mark_of_key(own);
    if (!bucket.write(record)) return false;
  }
  write_failure(own, free_failures, false);
  return true;
}

struct turn_answer {
  turn outcome = turn::taken;
  uint64_t wait = 0;
  login_wait_reason reason = login_wait_reason::address;
  bool log_line = false;
};

turn_answer refused_by(const turn_result& result, login_wait_reason reason) {
  turn_answer answer;
  answer.outcome = result.outcome;
  answer.wait = result.wait;
  answer.reason = result.record_full ? login_wait_reason::record_full : reason;
  // A line for each promise made, besides the one a minute.
  answer.log_line = result.log_line || result.promise_made;
  return answer;
}

// A client's turn: its /48's first (whose turn a /64 may be promised), then
// its own, then the /48's counted. A refused try counts nowhere, except as
// the try of a promise.
turn_answer ask_for_turn(const std::string& own, const std::string& network, asking how) {
  bool promised = false;
  if (!network.empty()) {
    turn_result looked = take_turn(network, own, network_free_failures, how == asking::look ? asking::look : asking::refuse);
    if (looked.outcome != turn::taken) {
      turn_answer answer = refused_by(looked, login_wait_reason::network);
      if (looked.outcome == turn::too_soon && looked.turn_promisable) {
        bool made = how == asking::look ? without_failures(own) : promise_network_turn(own, network);
        answer.log_line = answer.log_line || made;
      }
      return answer;
    }
    promised = looked.promised_turn;
  }
  // The try of a promised turn was counted with the promise.
  asking own_asking = how == asking::take && promised ? asking::refuse : how;
  turn_result mine = take_turn(own, own, free_failures, own_asking);
  if (mine.outcome != turn::taken) return refused_by(mine, login_wait_reason::address);
  if (how != asking::take || network.empty()) return turn_answer();
  turn_result counted = take_turn(network, own, network_free_failures, asking::take);
  if (counted.outcome != turn::taken) {
    // The network's turn went to another of its addresses in between: the
    // address's count is taken back (its wait stays, erring on the slow side).
    if (!promised) take_back_failure(own);
    return refused_by(counted, login_wait_reason::network);
  }
  return turn_answer();
}

const char* refusal_text(login_wait_reason reason) {
  switch (reason) {
    case login_wait_reason::network:
      return "network";
    case login_wait_reason::record_full:
      return "record full";
    case login_wait_reason::address:
      break;
  }
  return "";
}

void log_refusal(thread_struct* ctx, const sstring& address, login_wait_reason reason) {
  write_task_log_line(ctx, "LOGIN_REFUSED", ctx->config->configuration_mode, ctx->config->config_name, address, "",
                      "", refusal_text(reason));
}

// Without the record every guess would be free, so no password is checked;
// the page says whether waiting helps, and if not, what the administrator
// must do. A lock that another process holds is waited for, never a cause.
void raise_record_unavailable(thread_struct* ctx) {
  set_literal_language_variable(ctx, "PARAM1",
                                unavailable_cause.empty() ? records_folder() : sstring(unavailable_cause));
  switch (unavailable_errno) {
    case 0:  // no cause known
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOLCK:
    case EAGAIN:
    case EINTR:
      // Short of files, memory or locks, which passes.
      RAISE_ERROR(ctx, "{ERROR_LOGIN_FAILURES_UNAVAILABLE}");
      return;
    default:
      break;
  }
  if (unavailable_errno == EACCES || unavailable_errno == EPERM) {
    // The folder and its files must be the server's own (a start with sudo
    // leaves root's where the server replaces nothing).
    for (const std::string& path : {records_folder().str(), unavailable_path}) {
      struct stat status {};
      if (path.empty() || ::lstat(path.c_str(), &status) != 0 || status.st_uid == ::geteuid()) continue;
      std::string account = running_user_name();
      if (account.empty()) account = std::to_string(::geteuid());
      set_error_parameters(ctx, {sstring(unavailable_cause), sstring(path), sstring(file_owner_name(path)),
                                 sstring(account), records_folder()});
      RAISE_ERROR(ctx, "{ERROR_LOGIN_FAILURES_NOT_OWNED}");
      return;
    }
  }
  set_literal_language_variable(ctx, "PARAM2", records_folder());
  RAISE_ERROR(ctx, "{ERROR_LOGIN_FAILURES_BROKEN}");
}

}  // namespace

std::atomic<uint32_t> login_delay_unit_milliseconds{1000};
std::atomic<uint64_t> login_failures_clock_milliseconds{0};

uint32_t login_delay_milliseconds(uint32_t failures) {
  if (failures < free_failures) return 0;
  uint32_t doublings = std::min<uint32_t>(failures - free_failures, 31);
  uint64_t units = std::min<uint64_t>(uint64_t(1) << doublings, longest_delay_units);
  return static_cast<uint32_t>(units * login_delay_unit_milliseconds.load());
}

bool take_password_turn(thread_struct* ctx, const sstring& address, uint64_t& wait_milliseconds,
                        login_wait_reason* reason) {
  wait_milliseconds = 0;
  unavailable_cause.clear();
  unavailable_path.clear();
  unavailable_errno = 0;
  turn_answer answer = ask_for_turn(record_key(address), network_key(address), asking::take);
  if (answer.outcome == turn::unavailable) {
    raise_record_unavailable(ctx);
    return false;
  }
  if (answer.outcome == turn::taken) return true;
  wait_milliseconds = answer.wait;
  if (reason) *reason = answer.reason;
  if (answer.log_line) log_refusal(ctx, address, answer.reason);
  return false;
}

uint64_t password_turn_wait_milliseconds(const sstring& address, login_wait_reason* reason) {
  turn_answer answer = ask_for_turn(record_key(address), network_key(address), asking::look);
  if (answer.outcome != turn::too_soon) return 0;
  if (reason) *reason = answer.reason;
  return answer.wait;
}

uint32_t recorded_login_failures(const sstring& address) {
  bucket_access bucket(record_key(address), false);
  return bucket.ready() ? bucket.record.failures : 0;
}

void note_refused_password(thread_struct* ctx, const sstring& address) {
  const std::string own = record_key(address);
  const std::string network = network_key(address);
  // Most refusals of a flood find their minute's line written and no
  // promise to make, and take no lock.
  if (!ask_for_turn(own, network, asking::look).log_line) return;
  turn_answer answer = ask_for_turn(own, network, asking::refuse);
  if (answer.outcome == turn::too_soon && answer.log_line) log_refusal(ctx, address, answer.reason);
}

void note_failed_login(thread_struct* ctx, const sstring& address, const sstring& user) {
  write_failures(address, true);
  write_task_log_line(ctx, "LOGIN_FAILED", ctx->config->configuration_mode, ctx->config->config_name, address, "",
                      "", without_control_characters(user));
}

void count_failed_login(thread_struct* ctx, const sstring& address, const sstring& user) {
  write_failures(address, false);
  write_task_log_line(ctx, "LOGIN_FAILED", ctx->config->configuration_mode, ctx->config->config_name, address, "",
                      "", without_control_characters(user));
}

void note_lesser_login(thread_struct*, const sstring& address) {
  // The turn's failure is taken back; the turn itself stays taken (a
  // record without failures has no wait to keep).
  take_back_failure(record_key(address));
  take_back_failure(network_key(address));
}

void note_administrator_login(thread_struct*, const sstring& address) {
  {
    bucket_access bucket(record_key(address), true);
    if (bucket.ready()) bucket.forget();
  }
  // The network's other addresses may be someone else's.
  take_back_failure(network_key(address));
}

void merge_login_failures(const sstring& address, uint32_t failures, uint64_t last_failure, uint64_t next_check) {
  bucket_access bucket(record_key(address), true);
  if (!bucket.ready()) return;
  failure_record record = bucket.record;
  record.failures = std::min(std::max(record.failures, failures), most_failures);
  record.last_failure = std::max(record.last_failure, last_failure);
  record.next_check = std::max(record.next_check, next_check);
  if (record.failures > 0) bucket.write(record);
}

void forget_old_login_failures(thread_struct*) {
  std::string folder = records_folder().str();
  std::string marker = folder + "/Swept";
  struct stat status {};
  uint64_t now_seconds = now_milliseconds() / 1000;
  if (::stat(folder.c_str(), &status) != 0) return;
  if (::stat(marker.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_mtime) <= now_seconds &&
      now_seconds - static_cast<uint64_t>(status.st_mtime) < sweep_interval_seconds) {
    return;
  }
  // Marked first: the processes that end meanwhile do not sweep as well.
  int descriptor = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) return;
  ::close(descriptor);
  failure_table table;
  if (!table.ready()) return;
  // Slot by slot, a bucket at a time, so that checks go on meanwhile; an
  // address whose wait is long over is not kept on the disk.
  static const unsigned char zeros[slot_size] = {};
  for (uint32_t bucket = 0; bucket < bucket_count; ++bucket) {
    if (!lock_file_byte(table.locks(), bucket)) return;
    unsigned char bytes[bucket_size];
    uint64_t start = header_size + uint64_t(bucket) * bucket_size;
    if (pread_whole(table.file(), bytes, bucket_size, start)) {
      uint64_t now = now_milliseconds();
      for (size_t i = 0; i < slots_per_bucket; ++i) {
        const unsigned char* slot_bytes = bytes + i * slot_size;
        if (std::memcmp(slot_bytes, zeros, slot_size) == 0) continue;
        slot_view slot = decode_slot(slot_bytes);
        if (!slot.valid || is_forgettable(slot.record, now)) {
          pwrite_whole(table.file(), zeros, slot_size, start + i * slot_size);
        }
      }
    }
    unlock_file_byte(table.locks(), bucket);
  }
}

void import_old_login_failures(thread_struct*) {
  // The version before this one kept a small file per address in the
  // folder, named by the digest of the address.
  std::string folder = records_folder().str();
  std::vector<std::string> names;
  if (list_directory(folder, names, true)) {
    for (const std::string& name : names) {
      bool record_file = name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
      std::string path = folder + "/" + name;
      // A replacement that a killed process left unfinished (a new one may
      // be under way in another process).
      struct stat status {};
      bool stale = name.rfind(".tmp-", 0) == 0 && ::stat(path.c_str(), &status) == 0 &&
                   static_cast<uint64_t>(status.st_mtime) + 60 < now_milliseconds() / 1000;
      if (!record_file && !stale) continue;
      if (record_file) {
        std::ifstream file(path, std::ios::binary);
        std::string key;
        failure_record old;
        if (file >> key >> old.failures >> old.last_failure >> old.next_check) {
          merge_login_failures(sstring(key), old.failures, old.last_failure, old.next_check);
        }
      }
      ::unlink(path.c_str());
    }
  }
  // An older one kept every address in the one file "IPC/LoginFailures".
  std::string old_path = ipc_path("LoginFailures").str();
  struct stat status {};
  if (::stat(old_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  std::ifstream file(old_path, std::ios::binary);
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string address;
    failure_record old;
    if (!(fields >> address >> old.failures >> old.last_failure >> old.next_check)) continue;
    merge_login_failures(sstring(address), old.failures, old.last_failure, old.next_check);
  }
  ::unlink(old_path.c_str());
}

sstring login_failures_folder() { return records_folder(); }

sstring login_too_soon_page(thread_struct* ctx, uint64_t seconds, login_wait_reason reason) {
  set_literal_language_variable(ctx, "PARAM1", sstring(std::to_string(seconds)));
  const char* text = reason == login_wait_reason::network       ? "{LOGIN_TOO_SOON_NETWORK}"
                     : reason == login_wait_reason::record_full ? "{LOGIN_TOO_SOON_RECORD_FULL}"
                                                                : "{LOGIN_TOO_SOON}";
  std::string page =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html><head><title>"
      "{LOGIN_TOO_SOON_TITLE}</title></head>\n<body bgcolor=\"#ffffff\"><p>";
  page += text;
  page += "</p>\n</body></html>\n";
  const char* expanded = expand_and_decode_text(ctx, page.c_str());
  CHECK_ERROR_RETURN(ctx, sstring());
  return sstring(expanded);
}

uint64_t seconds_to_wait(uint64_t wait_milliseconds) { return std::max<uint64_t>(1, (wait_milliseconds + 999) / 1000); }
