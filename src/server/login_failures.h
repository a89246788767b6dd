// Failed logins per client address. Each failure moves the next password
// check from that address further away (a few free tries, then doubling up
// to a limit), so that guessing is slow; it is a delay, never a lockout:
// other addresses are not touched, and the right password still gets in
// once its turn comes. A try before its turn is refused unchecked at once,
// so that no request sits out the delay. Each failure is written to the
// TaskLog with the address, never with the password. The record lives in
// "IPC/LoginFailures" (every handler process shares it, under a lock) and
// forgets an address an hour after its last failure, or at its first login
// with the administrator's rights; a lesser login (a viewing password)
// proves nothing about the administrator's password and leaves it. Called
// by the password checks of passwords.cpp.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// Whether a password from the address may be checked now; the turn is
// then taken, so that guesses sent side by side are checked one delay
// apart. False with wait_milliseconds set when the turn is still to come:
// the try is refused unchecked and counts for nothing. False with the error
// standing when the record cannot be opened or locked: no password is
// checked without it.
bool take_password_turn(thread_struct* ctx, const sstring& address, uint64_t& wait_milliseconds);
// A wrong password: counted for the address and written to the TaskLog as
// "LOGIN_FAILED" with the address and the user name tried.
void note_failed_login(thread_struct* ctx, const sstring& address, const sstring& user);
// A login with the administrator's rights: the address starts afresh.
void note_administrator_login(thread_struct* ctx, const sstring& address);

// The wait before the next check after this many failures in a row: none
// for the first three, then one second doubling up to 30 seconds.
uint32_t login_delay_milliseconds(uint32_t failures);
