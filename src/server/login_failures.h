// Failed logins per client address. Each failure makes the next password
// check from that address wait longer (a few free tries, then doubling up
// to a limit), so that guessing is slow; it is a delay, never a lockout:
// other addresses are not touched, and the right password still gets in
// once its turn comes. Each failure is written to the TaskLog with the
// address, never with the password. The record lives in "IPC/LoginFailures"
// (every handler process shares it, under a lock) and forgets an address an
// hour after its last failure, or at its first successful login. Called by
// the password checks of passwords.cpp.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// Waits until the address may have a password checked. False, at once,
// when its turn lies further away than the longest delay (parallel guesses
// from one address): that attempt is then refused unchecked.
bool wait_for_password_turn(thread_struct* ctx, const sstring& address);
// A wrong password (or a refused attempt): counted for the address and
// written to the TaskLog as "LOGIN_FAILED" with the address and the user
// name tried.
void note_failed_login(thread_struct* ctx, const sstring& address, const sstring& user);
void note_successful_login(thread_struct* ctx, const sstring& address);

// The wait before the next check after this many failures in a row: none
// for the first three, then one second doubling up to 30 seconds.
uint32_t login_delay_milliseconds(uint32_t failures);
uint32_t longest_login_delay_milliseconds();
