// The built-in web server. The supervisor process only starts the server
// process ("subordinate") and starts it again whenever it ends; the server
// binds its port, announces its URL in "IPC/URL", and serves connections with
// a pool of workers. A watcher thread accepts connections and keeps those
// that wait for their client, so that a slow or silent client never holds a
// worker; a connection goes to the workers' queue once it has bytes to read.
// The watcher also reaps the handler processes that outlived their answer.
// Called by the dispatcher when the run is the web server.
#pragma once

#include <cstdint>
#include <memory>

#include "core/sstring.h"

struct thread_struct;
struct connection_queue_entry;

// Returns only when the server fails (the error standing); the supervisor
// ends its process with 0 when "IPC/Killed" exists after the server ended.
// A server that cannot start (its port taken for ten seconds, its address
// unknown) reports why and ends with server_start_failed_exit_code; the
// supervisor then ends with the same code instead of starting another,
// which would fail the same way.
void run_web_server(thread_struct* ctx);
void run_server_supervisor(thread_struct* ctx);
constexpr int server_start_failed_exit_code = 3;

// Binds the listening socket (10 attempts a second apart), writes the IPC
// files "ServerPort", "ServerHostname" (the URL's host), "ServerAddress"
// (the address listened on, "0.0.0.0" for every address of the machine)
// and, last, "URL", and prints the URL. The
// socket, or -1 with the error standing. Port 0 becomes the port that the
// system chose.
int bind_server_socket(thread_struct* ctx, uint16_t& port);

// The workers' queue: connections are taken in the order they were pushed.
// take waits until there is one, looking again every 50 ms, and returns null
// only when the context is asked to stop.
void push_connection(thread_struct* ctx, std::unique_ptr<connection_queue_entry> entry);
std::unique_ptr<connection_queue_entry> take_connection(thread_struct* ctx);
