// The program's own DNS client: reverse (PTR) look-ups of IPv4 addresses
// sent to the configured servers (dns_server, secondary_dns_server) over
// UDP or, with use_tcp_for_dns, TCP. A look-up is started and its
// connection handed back at once, so that a build can keep many in flight,
// and its answer read when it arrives. Answers are outside input: whatever
// arrives, the result is a name or none, never an error.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/pisocket.h"

struct thread_struct;

// The port the servers are asked on (53). Tests use a free one.
extern std::atomic<uint16_t> dns_server_port;
// When not 0, the wait for a server in milliseconds, in place of the
// dns_timeout option's seconds. Tests shorten it.
extern std::atomic<uint32_t> dns_wait_milliseconds;

// One query in flight, with what its answer must repeat: the query's id and
// its question. Owned by the caller.
struct dns_lookup {
  std::unique_ptr<pisocket> connection;
  uint16_t query_id = 0;
  std::string question_name;  // "3.2.1.10.in-addr.arpa"
  std::string server;
  bool tcp = false;
  bool secondary = false;  // sent to the secondary server
  bool answered = false;   // the server sent something back (set by the read)
};

// Sends the PTR query for a dotted address. None when the address cannot be
// put into a question or no server could be reached; an error only when a
// server's name cannot be resolved.
std::unique_ptr<dns_lookup> start_dns_lookup(thread_struct* ctx, const char* address);
// Reads the answer (waiting at most the DNS wait), closes the connection and
// decodes it: the name in the context's temporary pool, or null. A
// truncated UDP answer is asked again over TCP.
const char* read_dns_response(thread_struct* ctx, dns_lookup* lookup);
// Start and read in one: when the primary server sends nothing back in
// time, the secondary is asked, and this thread's later look-ups go there.
const char* look_up_host_name(thread_struct* ctx, const char* address);

// The message level, for the client and its tests.
// The question name of a dotted address; "" when an address part is empty
// or longer than a DNS label.
std::string reverse_question_name(const char* address);
// One label (1 to 63 bytes) as its length byte and its bytes; false when it
// does not fit or is not a label.
bool append_dns_label(uint8_t* buffer, size_t& length, size_t capacity, std::string_view label);
// The query for the question name, with the two-byte length first for TCP;
// its length, or 0 when it does not fit.
size_t build_dns_query(uint8_t* buffer, size_t capacity, uint16_t query_id, const std::string& question_name,
                       bool tcp);
// One name at position, which moves past it. Compression pointers may only
// point back; false for anything that is not a well-formed name inside the
// message.
bool decode_dns_name(const uint8_t* message, size_t length, size_t& position, std::string& name);

enum class dns_answer_kind { name, none, truncated };
// Decodes an answer (without the TCP length) to the query with this id and
// question name: the PTR name, following CNAME records from the question.
dns_answer_kind decode_dns_answer(thread_struct* ctx, const uint8_t* message, size_t length, uint16_t query_id,
                                  const std::string& question_name, std::string& name);
