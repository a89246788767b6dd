// Failed logins per client address. Each failure moves the next password
// check from that address further away (a few free tries, then doubling up
// to a limit), so that guessing is slow; it is a delay, never a lockout:
// other addresses are not touched, and the right password still gets in
// once its turn comes. A try before its turn is refused unchecked at once,
// so that no request sits out the delay. Each try counts as a failure from
// its turn on, so that tries sent side by side are checked one delay apart,
// the free ones too; a right password takes it back. Each failure is
// written to the TaskLog with the address, never with the password, and a
// flood of refused tries shows there too (a line a minute per waiting
// client, naming the first address refused, and one per promise below).
//
// An IPv4 client is one address; an IPv6 client is its /64, the network one
// subscriber gets, and its /48 is a client as well, with 48 free failures, so
// that the /64s of one site cannot spray as many. The record is one file of a
// fixed size (1 MiB) in the owner-only folder "IPC/FailedLogins" (a record
// or lock file that another account owns, as a start with sudo leaves, is
// replaced as a damaged one is, since the folder is the server's own):
// fixed slots in buckets, an address's bucket read and one slot written
// under the bucket's lock, so that a check costs the same however many
// addresses are recorded and no spray of addresses makes the record grow. A full bucket gives up the
// slots whose wait is over first (the fewest failures first); a running wait
// is never given up. An address is forgotten only once its wait is over: an
// hour after its last try, or at its first login with the administrator's
// rights; a lesser login (a viewing password) proves nothing about the
// administrator's password and clears nothing.
//
// A turn that others wait for is promised, so that no neighbour who asks
// sooner takes it: the next turn of a waiting /48 to the first of its /64s
// that asks without a failure of its own (the promise counts as that /64's
// try, so that one /64 cannot hold promises over and over), and the slot
// whose wait ends first in a bucket of running waits to the first address
// that finds no room there. A promised turn stays where its holder was
// told it is (the answer of a check under way does not put it off), and
// the promise holds from then on for the longest delay; the /48 still gets
// one check per delay. Called by the password checks of passwords.cpp, and
// by the server, which refuses a try before its turn without a handler.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// Why a try must wait: its address's own failures, those of its IPv6 /48,
// or a place in the record taken by other addresses' running waits.
enum class login_wait_reason { address, network, record_full };

// Whether a password from the address may be checked now; the turn is
// then taken, and the try counted as a failure until a note below says
// otherwise. False with wait_milliseconds set when the turn is still to
// come: the try is refused unchecked and counts for nothing unless it is
// promised its turn (see above); the refusal is logged, at most once a
// minute per waiting client, and reason, when given, says why it waits.
// False with the error standing, naming the file and why, when the record
// cannot be opened, locked or written: no password is checked without it.
bool take_password_turn(thread_struct* ctx, const sstring& address, uint64_t& wait_milliseconds,
                        login_wait_reason* reason = nullptr);
// The time until the address's next turn, read without taking it; 0 when a
// password from it may be checked now, or when the record cannot be read
// (the check itself then decides).
uint64_t password_turn_wait_milliseconds(const sstring& address, login_wait_reason* reason = nullptr);
// A try refused before its turn without a check: promised its turn as
// take_password_turn does, and written to the TaskLog as "LOGIN_REFUSED"
// with the address (and "network" or "record full" when that is why), at
// most once a minute per waiting client and once per promise.
void note_refused_password(thread_struct* ctx, const sstring& address);
// The password of the turn was wrong: written to the TaskLog as
// "LOGIN_FAILED" with the address and the user name tried.
void note_failed_login(thread_struct* ctx, const sstring& address, const sstring& user);
// A password whose turn this request already took was wrong in another
// check: one more failure, written like the one above.
void count_failed_login(thread_struct* ctx, const sstring& address, const sstring& user);
// The password of the turn was right but gives less than the
// administrator's rights: it is no failure, and the address's earlier
// failures and its next turn stay as they are.
void note_lesser_login(thread_struct* ctx, const sstring& address);
// A login with the administrator's rights: the address starts afresh.
void note_administrator_login(thread_struct* ctx, const sstring& address);
// The failures in a row recorded for the address (0 once forgotten).
uint32_t recorded_login_failures(const sstring& address);
// Failures of the address kept elsewhere (an older version's records) join
// its record: the larger count and the later times stand.
void merge_login_failures(const sstring& address, uint32_t failures, uint64_t last_failure_milliseconds,
                          uint64_t next_check_milliseconds);

// Removes the records whose wait is long over, at most once an hour
// whoever calls; the clean-up of task files calls it.
void forget_old_login_failures(thread_struct* ctx);
// Older versions kept a file per address in the folder, or every address
// in the one file "IPC/LoginFailures": their records move to the table,
// and their files go.
void import_old_login_failures(thread_struct* ctx);
// The folder of the records (for the start-up's check of folder modes).
sstring login_failures_folder();

// The page of a try refused before its turn ("{LOGIN_TOO_SOON}", or the
// text of its reason), with the whole seconds to wait; empty with the
// error standing when it cannot be composed.
sstring login_too_soon_page(thread_struct* ctx, uint64_t seconds,
                            login_wait_reason reason = login_wait_reason::address);
// Whole seconds to tell a client to wait, at least one.
uint64_t seconds_to_wait(uint64_t wait_milliseconds);

// The wait before the next check after this many failures in a row: none
// for the first three, then one unit doubling up to 30 units.
uint32_t login_delay_milliseconds(uint32_t failures);
// The unit of that delay: one second. Only tests change it, so that they
// can run the whole schedule quickly.
extern std::atomic<uint32_t> login_delay_unit_milliseconds;
// The record's clock in milliseconds since 1970 when not 0; tests set it to
// play an attack of minutes through in no time.
extern std::atomic<uint64_t> login_failures_clock_milliseconds;
