/*
 * Asks a DNS server over UDP or TCP for the host name of an IPv4 address and checks the answer
 * before using it. look_up_host_name runs the whole course: start_dns_lookup forms the reverse
 * question, picks a server and sends the query; read_dns_response waits, decodes and asks again
 * over TCP when a datagram was truncated. A dns_lookup carries the connection, query id, question
 * and server from one to the other. The context's primary_dns_failed flag makes later lookups go
 * straight to the secondary server, and is cleared when neither server responds.
 */
#include "net/nslookup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/platform.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "net/get_hostname.h"

// Both values are shared by all threads and read anew for each query, so a change takes effect
// with the next one.
std::atomic<uint16_t> dns_server_port{53};
// 0 leaves the wait to the configuration's dns_timeout; another value replaces it.
std::atomic<uint32_t> dns_wait_milliseconds{0};

namespace {

// Record types and class as RFC 1035 numbers them. They fit one byte, which build_dns_query relies
// on when it writes them after a zero byte.
const uint16_t type_a = 1;
const uint16_t type_cname = 5;
const uint16_t type_ptr = 12;
const uint16_t class_in = 1;
// Six 16-bit fields: id, flags and the counts of four sections.
const size_t header_size = 12;
const size_t query_capacity = 1024;
// Enough for any UDP answer a server sends without EDNS (512) and more; a
// TCP answer is read whole, up to its two-byte length.
const size_t udp_answer_capacity = 4096;
// The two top bits of a length byte mark a pointer, which leaves six bits for the length.
const size_t maximum_label = 63;
// Checked while the closing dot is still there, so a decoded name has at most 998 characters.
const size_t maximum_name_text = 999;
// Backward-only pointers end every walk; the cap only shortens hostile ones.
const int32_t maximum_pointer_jumps = 64;

// The caller builds text before the category is tested, so a costly text needs a test of its own,
// as in read_dns_response.
void debug(thread_struct* ctx, uint32_t category, const std::string& text) {
  if (debug_stream(ctx, category)) console_print(ctx, category, text + "\n");
}

// DNS sends the most significant byte first: 01 02 is 258. The caller makes sure that the bytes
// are there.
uint16_t big_endian_16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

uint32_t big_endian_32(const uint8_t* bytes) {
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

// Folds ASCII letters only, whatever the locale. DNS names differ in no way by case, and a server
// may send the question back in another case than it was asked.
bool names_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

uint32_t wait_milliseconds(thread_struct* ctx) {
  uint32_t injected = dns_wait_milliseconds.load();
  if (injected) return injected;
  int32_t seconds = ctx->config ? ctx->config->dns_timeout : 10;
  // A configured 0 or negative number counts as one second, since a wait of 0 would leave the
  // server no time.
  return static_cast<uint32_t>(std::max<int32_t>(seconds, 1)) * 1000;
}

// The system's resolver when no server is configured: the first nameserver
// of /etc/resolv.conf, else this machine.
std::string system_dns_server() {
  // A file that cannot be opened gives no lines and so leads to 127.0.0.1. A nameserver line
  // without an address is passed over.
  std::ifstream file("/etc/resolv.conf");
  for (std::string line; std::getline(file, line);) {
    std::istringstream words(line);
    std::string keyword, server;
    if (words >> keyword >> server && keyword == "nameserver") return server;
  }
  return "127.0.0.1";
}

// One line per byte, with the character when it is printable: a first byte of 65 gives "0: 65
// 'A'".
std::string byte_dump(const uint8_t* bytes, size_t count) {
  std::string dump;
  for (size_t i = 0; i < count; ++i) {
    char line[48];
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
      std::snprintf(line, sizeof line, "%zu: %u '%c'\n", i, bytes[i], bytes[i]);
    } else {
      std::snprintf(line, sizeof line, "%zu: %u\n", i, bytes[i]);
    }
    dump += line;
  }
  return dump;
}

// Sends the query over a new connection to server; false when the server
// could not be reached or the query not sent.
bool send_query(thread_struct* ctx, dns_lookup& lookup, const std::string& server, bool tcp) {
  // Replaces the connection of an earlier query, as the repetition over TCP needs.
  lookup.connection.reset(
      open_socket_connection(ctx, sstring(server), dns_server_port.load(), tcp ? 0 : 1, false, wait_milliseconds(ctx)));
  CHECK_ERROR_RETURN(ctx, false);
  if (!lookup.connection || lookup.connection->failed) return false;
  lookup.connection->read_timeout_milliseconds = wait_milliseconds(ctx);
  // Server and transport are noted for read_dns_response, which reads the answer accordingly and
  // repeats a truncated query to the same server.
  lookup.server = server;
  lookup.tcp = tcp;
  // Each query gets a fresh random id, so an answer to an earlier one does not pass
  // decode_dns_answer.
  if (!fill_random_bytes(&lookup.query_id, sizeof lookup.query_id)) return false;
  uint8_t query[query_capacity];
  size_t length = build_dns_query(query, sizeof query, lookup.query_id, lookup.question_name, tcp);
  if (length == 0) return false;
  // A fresh connection takes a query this small at once; no waiting here.
  for (size_t sent = 0; sent < length;) {
    int64_t count = lookup.connection->write(ctx, reinterpret_cast<const char*>(query) + sent, length - sent);
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

// The whole message of one answer: a datagram, or a TCP message after its
// length. False when nothing (or, over TCP, not all of it) came in time.
bool receive_answer(thread_struct* ctx, dns_lookup& lookup, std::vector<uint8_t>& message) {
  pisocket& connection = *lookup.connection;
  char* buffer = nullptr;
  // One wait for the whole answer, however the server cuts it into pieces.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_milliseconds(ctx));
  auto time_left = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Held at 0 or above: a negative rest would turn into a huge unsigned time limit.
    connection.read_timeout_milliseconds = static_cast<uint32_t>(std::max<int64_t>(left.count(), 0));
    return left.count() > 0;
  };
  // One read takes one whole datagram. The time limit is the one send_query set, as time_left is
  // not called on this path.
  if (!lookup.tcp) {
    message.resize(udp_answer_capacity);
    buffer = reinterpret_cast<char*>(message.data());
    int64_t count = connection.read(ctx, buffer, message.size());
    if (count <= 0) return false;
    // Set by the first bytes, even if the message proves useless later: look_up_host_name must
    // tell a silent server from one that has no name to give.
    lookup.answered = true;
    message.resize(static_cast<size_t>(count));
    return true;
  }
  uint8_t prefix[2];
  size_t have = 0;
  // TCP keeps no message boundaries, so even the two length bytes may come in separate reads.
  while (have < 2) {
    if (!time_left()) return false;
    int64_t count = connection.read(ctx, reinterpret_cast<char*>(prefix) + have, 2 - have);
    if (count <= 0) return false;
    lookup.answered = true;
    have += static_cast<size_t>(count);
  }
  // A prefix of 00 29 announces 41 bytes. An announced length of 0 gives an empty message, which
  // decode_dns_answer refuses as shorter than a header.
  message.resize(big_endian_16(prefix));
  buffer = reinterpret_cast<char*>(message.data());
  for (have = 0; have < message.size();) {
    if (!time_left()) return false;
    int64_t count = connection.read(ctx, buffer + have, message.size() - have);
    if (count <= 0) return false;
    have += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

std::string reverse_question_name(const char* address) {
  if (!is_dotted_quad(address)) return std::string();
  std::string parts[4];
  int index = 0;
  for (const char* p = address; *p; ++p) {
    if (*p == '.') {
      ++index;
    } else {
      parts[index] += *p;
    }
  }
  std::string name;
  for (int i = 3; i >= 0; --i) {
    if (parts[i].empty() || parts[i].size() > maximum_label) return std::string();
    name += parts[i] + ".";
  }
  return name + "in-addr.arpa";
}

// Writes the length byte and the text: "arpa" becomes 4, a, r, p, a. An empty label is refused
// because a zero byte ends a name. On false neither the buffer nor length has changed.
bool append_dns_label(uint8_t* buffer, size_t& length, size_t capacity, std::string_view label) {
  if (label.empty() || label.size() > maximum_label || length + 1 + label.size() > capacity) return false;
  buffer[length++] = static_cast<uint8_t>(label.size());
  std::memcpy(buffer + length, label.data(), label.size());
  length += label.size();
  return true;
}

size_t build_dns_query(uint8_t* buffer, size_t capacity, uint16_t query_id, const std::string& question_name,
                       bool tcp) {
  size_t start = tcp ? 2 : 0;
  if (capacity < start + header_size) return 0;
  size_t length = start;
  // 0x01 in the third byte asks the server to do the recursion for us; the 1 further on is the
  // number of questions.
  const uint8_t header[header_size] = {uint8_t(query_id >> 8), uint8_t(query_id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  std::memcpy(buffer + length, header, header_size);
  length += header_size;
  size_t from = 0;
  // The <= lets an empty name or a trailing dot reach append_dns_label as an empty label, which
  // refuses it.
  while (from <= question_name.size()) {
    size_t dot = question_name.find('.', from);
    if (dot == std::string::npos) dot = question_name.size();
    if (!append_dns_label(buffer, length, capacity, std::string_view(question_name).substr(from, dot - from))) {
      return 0;
    }
    from = dot + 1;
  }
  if (length + 5 > capacity) return 0;
  // The first 0 is the empty root label that ends the name; type and class follow in two bytes
  // each.
  const uint8_t tail[5] = {0, 0, type_ptr, 0, class_in};
  std::memcpy(buffer + length, tail, sizeof tail);
  length += sizeof tail;
  if (tcp) {
    // The prefix does not count itself: 43 bytes in the buffer are announced as 41.
    buffer[0] = static_cast<uint8_t>((length - 2) >> 8);
    buffer[1] = static_cast<uint8_t>(length - 2);
  }
  return length;
}

// Reads a possibly compressed name starting at position into dotted text without the last dot; the
// root name gives an empty string. On success position moves past the name as it stands in the
// record, not to where a pointer led; on failure it is unchanged, though name may hold a part.
bool decode_dns_name(const uint8_t* message, size_t length, size_t& position, std::string& name) {
  name.clear();
  size_t at = position;
  // Where the labels being read began: a pointer must lead before it.
  size_t run_start = at;
  size_t after_name = 0;
  bool jumped = false;
  int32_t jumps = 0;
  for (;;) {
    if (at >= length) return false;
    uint8_t byte = message[at];
    if ((byte & 0xC0) == 0xC0) {
      if (at + 1 >= length) return false;
      // C0 0C leads to offset 12, the question's name right after the header. Each target must lie
      // before the labels just read, so the walk cannot circle.
      size_t target = (size_t(byte & 0x3F) << 8) | message[at + 1];
      if (target >= run_start || ++jumps > maximum_pointer_jumps) return false;
      // Only the first pointer sets the end: in the record the name stops after its two bytes,
      // however far the walk goes on.
      if (!jumped) after_name = at + 2;
      jumped = true;
      run_start = at = target;
      continue;
    }
    // 0x40 and 0x80 start no label of RFC 1035; as lengths they exceed 63.
    if (byte & 0xC0) return false;
    if (byte == 0) {
      if (!jumped) after_name = at + 1;
      break;
    }
    // The whole label must lie inside the message before its bytes are looked at.
    if (at + 1 + byte > length) return false;
    for (size_t i = at + 1; i <= at + byte; ++i) {
      // Control characters are refused; a NUL among them would cut short the C string that
      // read_dns_response returns.
      if (message[i] < 0x20 || message[i] > 0x7F) return false;
    }
    name.append(reinterpret_cast<const char*>(message) + at + 1, byte);
    name += '.';
    if (name.size() > maximum_name_text) return false;
    at += 1 + byte;
  }
  if (!name.empty()) name.pop_back();
  position = after_name;
  return true;
}

dns_answer_kind decode_dns_answer(thread_struct* ctx, const uint8_t* message, size_t length, uint16_t query_id,
                                  const std::string& question_name, std::string& name) {
  if (length < header_size) return dns_answer_kind::none;
  // Only an answer to this very query counts: its id, the answer bit, a
  // standard query, and the same question.
  if (big_endian_16(message) != query_id || !(message[2] & 0x80) || (message[2] & 0x78)) {
    debug(ctx, console_dns_more, "DNS response does not answer the query; ignored");
    return dns_answer_kind::none;
  }
  // Tested before the question and the records, since a truncated message may lack parts of them.
  if (message[2] & 0x02) return dns_answer_kind::truncated;
  // The low four bits are the response code; 3, for example, says that the name does not exist.
  if ((message[3] & 0x0F) != 0 || big_endian_16(message + 4) != 1) return dns_answer_kind::none;
  uint16_t answer_count = big_endian_16(message + 6);
  debug(ctx, console_dns_more, "ANCOUNT=" + std::to_string(answer_count));

  size_t position = header_size;
  std::string owner;
  if (!decode_dns_name(message, length, position, owner) || position + 4 > length) return dns_answer_kind::none;
  uint16_t question_type = big_endian_16(message + position);
  uint16_t question_class = big_endian_16(message + position + 2);
  debug(ctx, console_dns_more, "questionType: " + std::to_string(question_type));
  debug(ctx, console_dns_more, "questionClass: " + std::to_string(question_class));
  if (!names_equal(owner, question_name) || question_type != type_ptr || question_class != class_in) {
    debug(ctx, console_dns_more, "DNS response is for another question; ignored");
    return dns_answer_kind::none;
  }
  position += 4;

  // The name the next record must be about: the question, then each CNAME
  // target in turn.
  std::string wanted = question_name;
  for (uint16_t answer = 1; answer <= answer_count; ++answer) {
    debug(ctx, console_dns_more, "Examining answer " + std::to_string(answer));
    // After the owner come 10 fixed bytes: type 2, class 2, TTL 4 and data length 2.
    if (!decode_dns_name(message, length, position, owner) || position + 10 > length) return dns_answer_kind::none;
    debug(ctx, console_dns_more, "answer name=" + owner);
    uint16_t type = big_endian_16(message + position);
    uint16_t record_class = big_endian_16(message + position + 2);
    uint32_t ttl = big_endian_32(message + position + 4);
    size_t data_length = big_endian_16(message + position + 8);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", type);
    debug(ctx, console_dns_more, std::string("answer type=0x") + hex);
    debug(ctx, console_dns_more, "answer class=" + std::to_string(record_class));
    debug(ctx, console_dns_more, "answer TTL=" + std::to_string(ttl));
    debug(ctx, console_dns_more, "answer RDLength=" + std::to_string(data_length));
    position += 10;
    if (position + data_length > length) return dns_answer_kind::none;
    // position moves to the next record before this one is judged, so that continue can skip it.
    // data keeps the start of its contents.
    size_t data = position;
    position += data_length;
    // The records are walked once, in order, so a PTR counts only after the CNAME that leads to
    // it.
    if (record_class != class_in || !names_equal(owner, wanted)) continue;
    if (type == type_a) {
      debug(ctx, console_dns_more, "DNS response included A value: " + owner);
      name = owner;
      return dns_answer_kind::name;
    }
    if (type != type_ptr && type != type_cname) continue;
    std::string target;
    size_t data_position = data;
    // The name may point back into earlier parts of the message, but its own bytes must end within
    // the record's data. The root name is no host name.
    if (!decode_dns_name(message, length, data_position, target) || data_position > position || target.empty()) {
      return dns_answer_kind::none;
    }
    if (type == type_ptr) {
      debug(ctx, console_dns_more, "DNS response included PTR value: " + target);
      name = target;
      return dns_answer_kind::name;
    }
    debug(ctx, console_dns_more, "DNS response included CNAME value: " + target + "; skipping it");
    // An alias from 17.2.0.192.in-addr.arpa to 17.16-31.2.0.192.in-addr.arpa makes the second name
    // the owner that the PTR must have.
    wanted = target;
  }
  debug(ctx, console_dns_more, "No A or PTR records found in DNS response");
  return dns_answer_kind::none;
}

// Null means that address is no dotted quad or that no query could be sent. Over UDP a sent query
// does not show that the server is there; its silence comes to light in read_dns_response.
std::unique_ptr<dns_lookup> start_dns_lookup(thread_struct* ctx, const char* address) {
  debug(ctx, console_dns, std::string("Starting DNS lookup of ") + address);
  auto lookup = std::make_unique<dns_lookup>();
  lookup->question_name = reverse_question_name(address);
  if (lookup->question_name.empty()) return nullptr;
  const config_struct* config = ctx->config;
  bool tcp = config && config->use_tcp_for_dns;
  std::string primary = config ? config->dns_server.str() : std::string();
  std::string secondary = config ? config->secondary_dns_server.str() : std::string();
  if (primary.empty()) {
    debug(ctx, console_dns, "No DNS server specified-- auto-detecting");
    primary = system_dns_server();
    debug(ctx, console_dns, "Auto-detected DNS server: " + primary);
  }
  // The flag stays set from earlier lookups of this context, which saves waiting for a primary
  // server that failed before.
  if (!ctx->primary_dns_failed) {
    bool sent = send_query(ctx, *lookup, primary, tcp);
    CHECK_ERROR_RETURN(ctx, nullptr);
    if (sent) return lookup;
    debug(ctx, console_dns_more, "Failed to connect to primary DNS server: " + primary);
  }
  ctx->primary_dns_failed = true;
  if (!secondary.empty()) {
    lookup->secondary = true;
    bool sent = send_query(ctx, *lookup, secondary, tcp);
    CHECK_ERROR_RETURN(ctx, nullptr);
    if (sent) return lookup;
    debug(ctx, console_dns_more, "Failed to connect to secondary DNS server: " + secondary);
  }
  // Neither server took the query, so the next lookup begins with the primary again.
  ctx->primary_dns_failed = false;
  debug(ctx, console_dns_more, "DNS lookup failed-- no DNS servers answered");
  return nullptr;
}

// Null covers silence, an unusable answer and a name that does not exist; lookup->answered tells
// silence from the rest. The name returned lives in the context's temporary pool.
const char* read_dns_response(thread_struct* ctx, dns_lookup* lookup) {
  if (!lookup || !lookup->connection || lookup->connection->failed) return nullptr;
  for (bool retried = false;; retried = true) {
    std::vector<uint8_t> message;
    bool received = receive_answer(ctx, *lookup, message);
    // Closed before the result is judged, so that it happens on each way out of the loop.
    lookup->connection->close();
    CHECK_ERROR_RETURN(ctx, nullptr);
    if (!received) return nullptr;
    debug(ctx, console_dns_more, "Read " + std::to_string(message.size()) + " bytes of data on DNS socket");
    // Tested here because the dump would otherwise be built even when nobody sees it.
    if (debug_stream(ctx, console_dns_more)) {
      console_print(ctx, console_dns_more, "Response:\n" + byte_dump(message.data(), message.size()));
    }
    std::string name;
    dns_answer_kind kind =
        decode_dns_answer(ctx, message.data(), message.size(), lookup->query_id, lookup->question_name, name);
    if (kind == dns_answer_kind::name) return temp_copy(ctx, name.c_str());
    // A truncated answer is worth one repetition, and only from UDP: over TCP there is no larger
    // transport left to turn to.
    if (kind == dns_answer_kind::none || lookup->tcp || retried) return nullptr;
    // The answer did not fit a datagram: the same question over TCP.
    debug(ctx, console_dns_more, "DNS response truncated; asking again over TCP");
    bool sent = send_query(ctx, *lookup, lookup->server, true);
    CHECK_ERROR_RETURN(ctx, nullptr);
    if (!sent) return nullptr;
  }
}

// Blocks until a name, a refusal or the end of the wait. With a silent primary and a configured
// secondary it can wait for both in turn.
const char* look_up_host_name(thread_struct* ctx, const char* address) {
  std::unique_ptr<dns_lookup> lookup = start_dns_lookup(ctx, address);
  CHECK_ERROR_RETURN(ctx, nullptr);
  if (!lookup) return nullptr;
  const char* name = read_dns_response(ctx, lookup.get());
  CHECK_ERROR_RETURN(ctx, nullptr);
  // An answer without a name is final too: the secondary is asked about silence, not about a
  // missing entry. If the secondary was already in use, there is no further server.
  if (lookup->answered || lookup->secondary) {
    if (!lookup->answered) ctx->primary_dns_failed = false;  // neither server answered
    return name;
  }
  const config_struct* config = ctx->config;
  if (!config || config->secondary_dns_server.empty()) return name;
  // The primary is silent: this thread asks the secondary from now on.
  debug(ctx, console_dns_more, "No answer from primary DNS server: " + lookup->server);
  ctx->primary_dns_failed = true;
  // With the flag set, start_dns_lookup goes straight to the secondary. If that cannot be reached
  // either, it clears the flag itself before returning null.
  lookup = start_dns_lookup(ctx, address);
  CHECK_ERROR_RETURN(ctx, nullptr);
  if (!lookup) return nullptr;
  name = read_dns_response(ctx, lookup.get());
  CHECK_ERROR_RETURN(ctx, nullptr);
  // The secondary was silent as well, so the next lookup gives the primary another chance.
  if (!lookup->answered) ctx->primary_dns_failed = false;
  return name;
}
