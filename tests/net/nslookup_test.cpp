// The DNS client against a python3-dnslib server on loopback, and its
// message decoding against hostile names built in the test.
#include "net/nslookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/dns_peer.h"
#include "test_support.h"

namespace {

// Runs the DNS client against peer processes on loopback addresses, and gives its message
// functions bytes built by hand. A networked test makes a dns_run, starts a peer through it and
// names the server in r.config before it looks anything up. The client's port and wait are
// settings outside the context, so the constructor changes them and the destructor sets them again
// for the tests that follow. look_up goes the whole way from address to name; other tests call
// start_dns_lookup and read_dns_response themselves to see the state between, or build and decode
// messages with no socket at all.
struct dns_run : test_run {
  dns_run() {
    saved_port = dns_server_port.load();
    dns_wait_milliseconds = dns_peer_wait_milliseconds;
  }
  ~dns_run() {
    // The port goes back to the value the constructor found, but the wait goes to a fixed 0,
    // whatever it was before.
    dns_server_port = saved_port;
    dns_wait_milliseconds = 0;
  }
  // Starts the peer on address and points the client at it.
  std::unique_ptr<dns_peer_process> start_peer(const std::string& address, uint16_t port = 0, bool silent = false) {
    auto peer = std::make_unique<dns_peer_process>(dns_peer_process::script_path(), address, port, silent);
    // A peer that did not start leaves the port alone; the caller finds out through
    // ASSERT_PEER_STARTED. With several peers the last one started decides the port, so they have
    // to share one.
    if (peer->running()) dns_server_port = peer->port();
    return peer;
  }
  std::string look_up(const char* address) {
    const char* name = look_up_host_name(ctx.get(), address);
    EXPECT_FALSE(has_error(ctx.get())) << address << ": " << error_text();
    // A null name becomes text, so a look-up without a result can be compared like any other.
    return name ? name : "(none)";
  }
  uint16_t saved_port;
};

}  // namespace

TEST(DnsClient, QueriesAreReverseQuestionsWithRandomIds) {
  EXPECT_EQ(reverse_question_name("10.1.2.3"), "3.2.1.10.in-addr.arpa");
  // Each of these is not four numbers between dots: "1..2.3" has an empty part and "10.0.0" only
  // three. The result is an empty question, not an error.
  for (const char* unaskable : {"1..2.3", "host.example", "", "10.0.0"}) {
    EXPECT_EQ(reverse_question_name(unaskable), "") << unaskable;
  }
  // A DNS label holds at most 63 bytes, so a part of 64 digits cannot become one.
  EXPECT_EQ(reverse_question_name((std::string(64, '1') + ".1.1.1").c_str()), "");

  uint8_t query[1024];
  // 39 bytes are the 12 of the header, 23 of the name (2+2+2+3+8+5 for the labels and 1 for the
  // root) and 4 for type and class.
  ASSERT_EQ(build_dns_query(query, sizeof query, 0x1234, "3.2.1.10.in-addr.arpa", false), 39u);
  // The id with its high byte first, flags with only "recursion desired" set, one question and
  // three zero counts; then the first label, a length of 1 and '3'.
  const uint8_t header[] = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 1, '3'};
  EXPECT_EQ(std::vector<uint8_t>(query, query + sizeof header), std::vector<uint8_t>(header, header + sizeof header));
  // The last ten bytes: the label "arpa", the root's zero, type 12 (PTR) and class 1 (IN).
  const uint8_t tail[] = {4, 'a', 'r', 'p', 'a', 0, 0, 12, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(query + 29, query + 39), std::vector<uint8_t>(tail, tail + sizeof tail));
  // Over TCP a message follows its own length in two bytes: 0x0027 is 39, so the whole is 41.
  ASSERT_EQ(build_dns_query(query, sizeof query, 0x1234, "3.2.1.10.in-addr.arpa", true), 41u);
  EXPECT_EQ(query[0], 0x00);
  EXPECT_EQ(query[1], 0x27);
  EXPECT_EQ(build_dns_query(query, 30, 1, "3.2.1.10.in-addr.arpa", false), 0u) << "does not fit";

  dns_run r;
  auto peer = r.start_peer("127.0.0.2");
  ASSERT_PEER_STARTED(*peer);
  r.config->dns_server = "127.0.0.2";
  // The same address is asked twice on purpose: both must reach the peer, so that the ids of two
  // otherwise equal queries can be compared.
  EXPECT_EQ(r.look_up("10.1.2.3"), "host.example.org");
  EXPECT_EQ(r.look_up("10.1.2.3"), "host.example.org");
  r.config->use_tcp_for_dns = true;
  EXPECT_EQ(r.look_up("10.1.2.3"), "host.example.org");
  std::vector<std::string> queries = peer->queries();
  ASSERT_EQ(queries.size(), 3u);
  // The peer notes the transport, the size and then the bytes in hex. "udp 39 " is seven
  // characters long, so the four digits after it are the id; over TCP the length 0027 stands there
  // instead.
  EXPECT_EQ(queries[0].substr(0, 7), "udp 39 ");
  EXPECT_EQ(queries[2].substr(0, 11), "tcp 41 0027");
  EXPECT_NE(queries[0].substr(7, 4), queries[1].substr(7, 4)) << "two queries with one id";
}

TEST(DnsClient, EveryAnswerIsANameOrNone) {
  struct answer_case {
    const char* address;
    const char* name;
  };
  const answer_case cases[] = {
      {"10.1.2.3", "host.example.org"},
      {"10.1.2.4", "classless.example.org"},  // CNAME, then the PTR of its target
      {"10.1.2.5", "(none)"},                 // pointers in a loop
      {"10.1.2.6", "(none)"},                 // cut short
      {"10.1.2.7", "(none)"},                 // another query's id
      {"10.1.2.8", "(none)"},                 // another question
      {"10.1.2.9", "big.example.org"},        // truncated over UDP, asked again over TCP
      {"10.1.2.10", "(none)"},                // no answer in time
      {"10.1.2.11", "(none)"},                // not marked as an answer
      {"10.1.2.12", "(none)"},                // a pointer to itself
      {"10.1.2.13", "(none)"},                // a 64-byte label
      {"10.1.2.14", "(none)"},                // no such name
      {"10.1.2.15", "(none)"},                // more answers counted than sent
      {"10.200.30.4", "h-10-200-30-4.example.org"},
  };
  dns_run r;
  auto peer = r.start_peer("127.0.0.2");
  ASSERT_PEER_STARTED(*peer);
  r.config->dns_server = "127.0.0.2";
  for (bool tcp : {false, true}) {
    r.config->use_tcp_for_dns = tcp;
    for (const answer_case& c : cases) {
      std::string description = std::string(c.address) + (tcp ? " TCP" : " UDP");
      // The two halves of a look-up are called separately because look_up does not hand out the
      // dns_lookup, whose answered flag is checked below.
      std::unique_ptr<dns_lookup> lookup = start_dns_lookup(r.ctx.get(), c.address);
      ASSERT_TRUE(lookup) << description;
      const char* name = read_dns_response(r.ctx.get(), lookup.get());
      EXPECT_FALSE(has_error(r.ctx.get())) << description;
      EXPECT_EQ(name ? name : "(none)", std::string(c.name)) << description;
      // Every reply but the missing one was read and judged.
      EXPECT_EQ(lookup->answered, std::string(c.address) != "10.1.2.10") << description;
    }
  }
  // An address that cannot be put into a question is not sent.
  size_t sent = peer->queries().size();
  // The address has no question name, as the first test shows, so the look-up ends without a name
  // and without an error, and the peer's count stays as it was.
  EXPECT_EQ(r.look_up("1..2.3"), "(none)");
  EXPECT_EQ(peer->queries().size(), sent);
}

TEST(DnsClient, TheSecondaryAnswersWhenThePrimaryIsDeadOrSilent) {
  dns_run r;
  auto secondary = r.start_peer("127.0.0.2");
  ASSERT_PEER_STARTED(*secondary);
  // The silent peer takes the secondary's port, since the client uses one port for whichever
  // server it asks.
  auto silent = r.start_peer("127.0.0.3", secondary->port(), true);
  ASSERT_PEER_STARTED(*silent);
  r.config->secondary_dns_server = "127.0.0.2";
  // Nothing listens on 127.0.0.4 (refused over TCP and UDP); 127.0.0.3 reads
  // queries and never answers.
  for (const char* primary : {"127.0.0.4", "127.0.0.3"}) {
    for (bool tcp : {false, true}) {
      r.config->dns_server = primary;
      r.config->use_tcp_for_dns = tcp;
      // The flag outlives a look-up. Without this reset, every pass after the first would skip the
      // primary it is meant to try.
      r.ctx->primary_dns_failed = false;
      size_t before = silent->queries().size();
      EXPECT_EQ(r.look_up("10.1.2.3"), "host.example.org") << primary << (tcp ? " TCP" : " UDP");
      EXPECT_TRUE(r.ctx->primary_dns_failed);
      // Later look-ups of this thread go straight to the secondary.
      EXPECT_EQ(r.look_up("10.200.30.4"), "h-10-200-30-4.example.org");
      if (std::string(primary) == "127.0.0.3") {
        // One query more after two look-ups: the first asked the silent primary once, the second
        // did not ask it. The refused address has no peer that could count.
        EXPECT_EQ(silent->queries().size(), before + 1);
      }
    }
  }
  // Neither answers: none, and the primary is tried again next time.
  r.config->secondary_dns_server = "127.0.0.4";
  r.config->dns_server = "127.0.0.3";
  r.config->use_tcp_for_dns = false;
  // The loop's last pass left the flag set, which would send this look-up past the primary.
  r.ctx->primary_dns_failed = false;
  EXPECT_EQ(r.look_up("10.1.2.3"), "(none)");
  EXPECT_FALSE(r.ctx->primary_dns_failed);
}

TEST(DnsClient, AServerThatSendsByteByByteGetsOneWaitForTheWholeAnswer) {
  dns_run r;
  auto peer = r.start_peer("127.0.0.2");
  ASSERT_PEER_STARTED(*peer);
  r.config->dns_server = "127.0.0.2";
  EXPECT_EQ(r.look_up("10.1.2.16"), "drip.example.org") << "over UDP it comes at once";
  // Every byte comes well within the wait, the whole answer long after it.
  r.config->use_tcp_for_dns = true;
  // The wait covers the whole answer. If each byte started it anew, a slow server could hold the
  // look-up for as long as it kept sending.
  EXPECT_EQ(r.look_up("10.1.2.16"), "(none)");
}

TEST(DnsClient, AServerNameThatCannotBeResolvedIsAnError) {
  dns_run r;
  r.config->dns_server = "x.org/dns";
  // Called directly because look_up expects a context without errors. Unlike a dead server, which
  // only gives no name, an unusable server name leaves an error and no lookup object.
  EXPECT_EQ(start_dns_lookup(r.ctx.get(), "10.1.2.3"), nullptr);
  EXPECT_EQ(r.error_text(), "{ERROR_INVALID_HOSTNAME}");
}

namespace {

// A message of bytes with a name to decode at position.
struct name_case {
  const char* description;
  std::vector<uint8_t> message;
  size_t position;
  const char* name;  // null: refused
  // Where position must stand afterwards: behind the name as it lies in the message, so behind its
  // first pointer and not where that pointer leads.
  size_t after;
};

// Writes each part as a length byte and its characters: {"example", "org"} gives 1+7+1+3 bytes and
// the closing zero, 13 in all. Lengths are not checked, so a test can build a label that is too
// long; end = false leaves the name open for a pointer to follow or for a cut.
std::vector<uint8_t> labels(std::initializer_list<const char*> parts, bool end = true) {
  std::vector<uint8_t> bytes;
  for (const char* part : parts) {
    bytes.push_back(static_cast<uint8_t>(std::strlen(part)));
    bytes.insert(bytes.end(), part, part + std::strlen(part));
  }
  if (end) bytes.push_back(0);
  return bytes;
}

// The left side is a copy, so example, far and chain stay unchanged for the cases that use them
// again.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(DnsClient, NamesArePointersBackAndShortLabelsOnly) {
  std::vector<uint8_t> example = labels({"example", "org"});  // 13 bytes at 0
  // The name has to start beyond 255, so that a pointer to it needs its high bits: 0xC1 0x05
  // without the two marker bits is 0x105, or 261.
  std::vector<uint8_t> far(261, 0);
  far = far + labels({"far"});  // "far" at 261, its end at 266
  std::vector<uint8_t> chain = labels({"end"});  // 5 bytes, then pointers each one back
  for (int i = 0; i < 100; ++i) {
    // Pointer i lies at 5 + 2i. The first leads to "end" at 0, and each later one to the pointer
    // two bytes before it.
    size_t back = i == 0 ? 0 : chain.size() - 2;
    chain.push_back(static_cast<uint8_t>(0xC0 | (back >> 8)));
    chain.push_back(static_cast<uint8_t>(back));
  }
  // Offsets follow from the lengths: "host" at 13 takes 5 bytes and its pointer 2, so decoding
  // ends at 20. The tenth pointer of chain lies at 5 + 2 * 9 = 23 and ends at 25. All hundred
  // pointers lead backwards, so it is their number that gets the long chain refused.
  const name_case cases[] = {
      {"plain", example, 0, "example.org", 13},
      {"label, then a pointer back", example + labels({"host"}, false) + std::vector<uint8_t>{0xC0, 0x00}, 13,
       "host.example.org", 20},
      {"0xC1 0x05 is offset 261", far + std::vector<uint8_t>{0xC1, 0x05}, 266, "far", 268},
      {"ten pointers back", chain, 5 + 2 * 9, "end", 5 + 2 * 10},
      {"a hundred pointers back", chain, chain.size() - 2, nullptr, 0},
      {"pointer to itself", example + std::vector<uint8_t>{0xC0, 13}, 13, nullptr, 0},
      {"pointer forward", std::vector<uint8_t>{0xC0, 2} + example, 0, nullptr, 0},
      {"two pointers to each other", example + std::vector<uint8_t>{0xC0, 15, 0xC0, 13}, 13, nullptr, 0},
      {"pointer without its second byte", example + std::vector<uint8_t>{0xC0}, 13, nullptr, 0},
      {"64-byte label", labels({std::string(64, 'a').c_str()}), 0, nullptr, 0},
      {"label past the end", std::vector<uint8_t>{5, 'h', 'o'}, 0, nullptr, 0},
      {"no end byte", labels({"host"}, false), 0, nullptr, 0},
      {"control byte", labels({"ho\nst"}), 0, nullptr, 0},
      {"position outside", example, 40, nullptr, 0},
      {"the root", std::vector<uint8_t>{0}, 0, "", 1},
  };
  for (const name_case& c : cases) {
    // decode_dns_name moves the position it is given, so it gets a copy.
    size_t position = c.position;
    std::string name;
    bool decoded = decode_dns_name(c.message.data(), c.message.size(), position, name);
    EXPECT_EQ(decoded, c.name != nullptr) << c.description;
    if (decoded && c.name) {
      EXPECT_EQ(name, c.name) << c.description;
      EXPECT_EQ(position, c.after) << c.description;
    }
  }
}

TEST(DnsClient, ShortAndEmptyAnswersAreNone) {
  test_run t;
  uint8_t query[64];
  size_t length = build_dns_query(query, sizeof query, 7, "3.2.1.10.in-addr.arpa", false);
  // A query turned into an answer: it already has the id 7 and the question the decoder is asked
  // to match.
  std::vector<uint8_t> answer(query, query + length);
  // 0x81 0x80 marks a response with recursion desired and available and error code 0.
  answer[2] = 0x81;
  answer[3] = 0x80;
  std::string name;
  // Nine bytes do not even hold the 12-byte header.
  EXPECT_EQ(decode_dns_answer(t.ctx.get(), answer.data(), 9, 7, "3.2.1.10.in-addr.arpa", name),
            dns_answer_kind::none);
  EXPECT_EQ(decode_dns_answer(t.ctx.get(), answer.data(), answer.size(), 7, "3.2.1.10.in-addr.arpa", name),
            dns_answer_kind::none)
      << "no answers";
  // Its only answer is of type 6 (SOA).
  answer[7] = 1;
  // The owner name is a pointer to offset 12, the question's name; then come type, class, a
  // lifetime of 60 and two bytes of data, again a pointer to 12. Byte 7, set above, is the low
  // byte of the answer count.
  const uint8_t soa[] = {0xC0, 12, 0, 6, 0, 1, 0, 0, 0, 60, 0, 2, 0xC0, 12};
  answer.insert(answer.end(), soa, soa + sizeof soa);
  EXPECT_EQ(decode_dns_answer(t.ctx.get(), answer.data(), answer.size(), 7, "3.2.1.10.in-addr.arpa", name),
            dns_answer_kind::none);
  // The same bytes as a PTR record are a name.
  answer[answer.size() - 11] = 12;
  EXPECT_EQ(decode_dns_answer(t.ctx.get(), answer.data(), answer.size(), 7, "3.2.1.10.in-addr.arpa", name),
            dns_answer_kind::name);
  // The record's data points at the question, so the decoded name is the question's own.
  EXPECT_EQ(name, "3.2.1.10.in-addr.arpa");
}
