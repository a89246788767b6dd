// E-mail against a real SMTP server (aiosmtpd) on loopback: the SMTP
// client's dialogue and its refusals, a view mailed as one multipart message
// whose inline pictures are the GIFs its page shows, and the mails of
// finished and failed actions.
#include "server/send_view_by_email.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "config/post_config_copy.h"
#include "net/loopback_peer.h"
#include "net/python_peer.h"
#include "report/report_test_support.h"
#include "server_test_support.h"
#include "web_server_harness.h"

namespace {

// The peer and the messages it received: the envelope lines, a blank line
// and the text as it arrived.
struct smtp_peer {
  explicit smtp_peer(bool refuse_data = false)
      : process("smtp_peer.py", refuse_data ? std::vector<std::string>{output.path, "refuse-data"}
                                            : std::vector<std::string>{output.path}) {}
  // Counts up from message-1 and stops at the first number without a file, so the list follows the
  // peer's own numbering.
  std::vector<std::string> messages() const {
    std::vector<std::string> found;
    for (int n = 1; std::filesystem::exists(output.file("message-" + std::to_string(n))); ++n) {
      found.push_back(read_whole_file(output.file("message-" + std::to_string(n))));
    }
    return found;
  }
  // Must be declared before process: members are built in this order, and the arguments of the
  // process use output.path. They are destroyed in reverse, so the process goes first, while its
  // folder still exists.
  scratch_folder output;
  python_peer_process process;
};


// set runs configuration text and copies the options into the config structure that send works
// from. Some tests write to r.config directly instead, to give an address with line ends or a
// server started later. An error of send stays in the context, so clear_error comes before the
// next send.
struct mail_run : server_run {
  void set(const std::string& text) {
    EXPECT_TRUE(execute(text, source_internal)) << error_text();
    copy_options_to_config_struct(ctx.get());
  }
  void send(const std::string& recipients, const std::string& message) {
    send_smtp_message(ctx.get(), sstring(recipients), sstring(message));
  }
};

// The envelope lines end in a bare line feed and the message in CR LF, so the first pair of line
// feeds is the separator. Adding 1 keeps the line end of the last envelope line; text_of adds 2
// and starts right after the pair.
std::string envelope(const std::string& message) { return message.substr(0, message.find("\n\n") + 1); }
std::string text_of(const std::string& message) { return message.substr(message.find("\n\n") + 2); }

// The value of a header line of a message's head ("" when absent).
std::string header(const std::string& text, const std::string& name) {
  std::smatch found;
  // Adding 2 keeps the line end of the last header line, which the pattern below needs in order to
  // match that line. Cutting the head off first keeps a look-alike line in the body from being
  // found.
  std::string head = text.substr(0, text.find("\r\n\r\n") + 2);
  if (!std::regex_search(head, found, std::regex("(^|\r\n)" + name + ": ([^\r\n]*)\r\n"))) return "";
  return found[2];
}

}  // namespace

TEST(SmtpClient, SendsOneMessageToEachRecipientInOrderWithLinesAsWritten) {
  smtp_peer peer;
  ASSERT_PEER_STARTED(peer.process);
  mail_run r;
  r.set("smtp_server_hostname " + peer.process.address() + " return_address sender@example.test");
  // Bare line feeds become CR LF; lines that begin with "." arrive as written.
  r.send("a@example.test,b@example.test", "Subject: test\n\nfirst\n.\n..two\r\n.last\n");
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  std::vector<std::string> messages = peer.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(envelope(messages[0]),
            "MAIL FROM: sender@example.test\nRCPT TO: a@example.test\nRCPT TO: b@example.test\n");
  // SMTP ends a message at a line with a single dot, so a client doubles a dot that begins a line
  // and the server takes one away again. The lines ".", "..two" and ".last" arriving unchanged
  // show that both sides did so and that the message was not cut at the first dot.
  EXPECT_EQ(text_of(messages[0]), "Subject: test\r\n\r\nfirst\r\n.\r\n..two\r\n.last\r\n");
}

TEST(SmtpClient, LineEndsAreLeftOutOfAddressesAndAngleBracketsRefused) {
  smtp_peer peer;
  ASSERT_PEER_STARTED(peer.process);
  mail_run r;
  r.set("smtp_server_hostname " + peer.process.address());
  // Set in the structure itself, so that the line end reaches the SMTP client without passing
  // through the configuration text. The two halves must join to example.test.
  r.config->return_address = "sender@exam\r\nple.test";
  r.send("a@example.test\r\n", "Subject: x\n\nbody\n");
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  ASSERT_EQ(peer.messages().size(), 1u);
  EXPECT_EQ(envelope(peer.messages()[0]), "MAIL FROM: sender@example.test\nRCPT TO: a@example.test\n");

  // "<" or ">" would close the address early and pass the rest as
  // parameters of the command.
  for (const char* recipient : {"a@example.test> NOTIFY=NEVER", "<a@example.test"}) {
    r.clear_error();
    r.send(recipient, "Subject: x\n\nbody\n");
    EXPECT_EQ(r.error_text(), "{ERROR_INVALID_EMAIL_ADDRESS}") << recipient;
  }
  r.clear_error();
  r.config->return_address = "sender@example.test>";
  r.send("a@example.test", "Subject: x\n\nbody\n");
  EXPECT_EQ(r.error_text(), "{ERROR_INVALID_EMAIL_ADDRESS}");
  // Still the one message from the start of the test: the three refused ones left nothing at the
  // peer.
  EXPECT_EQ(peer.messages().size(), 1u);
}

TEST(SmtpClient, FailuresNameTheServerOrItsReply) {
  mail_run r;
  r.set("return_address sender@example.test");
  // A port on which nothing listens makes the connection fail at once, without a server. The
  // error's first parameter must be the host and port as configured.
  r.config->smtp_server_hostname = sstring("127.0.0.1:" + std::to_string(loopback_listener::closed_port()));
  r.send("a@example.test", "Subject: x\n\nbody\n");
  EXPECT_EQ(r.error_text(), "{ERROR_SMTP_SERVER_REFUSED_CONNECTION}");
  EXPECT_EQ(r.param(1), r.config->smtp_server_hostname.str());

  // This peer accepts the connection but refuses the message data. The error then carries the
  // protocol as its first parameter and the server's own reply as its second.
  smtp_peer refusing(true);
  ASSERT_PEER_STARTED(refusing.process);
  r.clear_error();
  r.config->smtp_server_hostname = sstring(refusing.process.address());
  r.send("a@example.test", "Subject: x\n\nbody\n");
  EXPECT_EQ(r.error_text(), "{ERROR_UNEXPECTED_SERVER_RESPONSE}");
  EXPECT_EQ(r.param(1), "SMTP");
  EXPECT_NE(r.param(2).find("554 5.5.1 no data today"), std::string::npos) << r.param(2);
}

namespace {

std::string mail_log() {
  std::string log;
  // All values follow from i, so each run mails the same figures: days 1 to 20, hours 10 to 19,
  // five pages, and sizes from 1000 to 3183 bytes. Day 1 comes back at i = 20 and i = 40, so each
  // day has three hits.
  for (int i = 0; i < 60; ++i) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "10.0.0.%d - - [%02d/Mar/2024:1%d:00:00 +0000] \"GET /p%d.html HTTP/1.1\" 200 %d \"-\" \"agent\"\n",
                  i % 7, 1 + i % 20, i % 10, i % 5, 1000 + 37 * i);
    log += line;
  }
  return log;
}

// A view with a date graph beside the profile's standard views.
const char* const graph_view =
    "view_info\n  standard\n  \"Graph\" inherit collapsed\n"
    "    \"Graph\" \"date_graph\" \"inherit\" true true chronologically "
    "HitsBarGraph,HitsCumulativeGraph,BytesBarGraph 0 0 0 collapsed\n    subview_end\n  view_end\n";

// The parts of a multipart/related text, each with its head and body.
struct mime_part {
  // Keeps the line end of its last header line, so a pattern that ends in CR LF matches there too.
  std::string head;
  std::string body;
};
std::vector<mime_part> parts_of(const std::string& text, const std::string& boundary, bool& closed) {
  std::vector<mime_part> parts;
  // The line end before the dashes belongs to the delimiter, so it is not counted as part of the
  // body before it. The search also needs it to find the first part.
  std::string delimiter = "\r\n--" + boundary;
  size_t at = text.find(delimiter);
  closed = false;
  while (at != std::string::npos) {
    size_t start = at + delimiter.size();
    // Two more dashes after the boundary mark the end of the whole message. Without them closed
    // stays false and the last part runs to the end of the text.
    if (text.compare(start, 2, "--") == 0) {
      closed = true;
      break;
    }
    size_t next = text.find(delimiter, start);
    // Skips the CR LF that ends the delimiter line and stops where the next delimiter begins.
    std::string part = text.substr(start + 2, next == std::string::npos ? std::string::npos : next - start - 2);
    size_t blank = part.find("\r\n\r\n");
    parts.push_back({part.substr(0, blank + 2), part.substr(blank + 4)});
    at = next;
  }
  return parts;
}

std::string base64_decoded(const std::string& text) {
  static const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  // Each letter adds 6 bits, and a byte is taken from the top as soon as 8 are there. For "TQ==",
  // T is 19 and Q is 16, which gives 1232 in 12 bits; shifted right by the 4 left over that is 77,
  // the letter M. Line ends and "=" are not in the alphabet and are skipped, and leftover bits are
  // dropped.
  for (char c : text) {
    size_t value = letters.find(c);
    if (value == std::string::npos) continue;
    bits = (bits << 6) | uint32_t(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += char((bits >> count) & 0xff);
    }
  }
  return bytes;
}

}  // namespace

TEST(SendViewByEmail, AViewArrivesAsOneMessageWhosePicturesAreTheGifsItsPageShows) {
  smtp_peer peer;
  ASSERT_PEER_STARTED(peer.process);
  report_data data(mail_log(), graph_view);
  std::string output;
  // The subject's line end is dropped, so that it adds no header line.
  ASSERT_EQ(data.run("-cm svbe -ssh " + peer.process.address() +
                         " -vea a@example.test,b@example.test -ra r@example.test -vtsbe Graph"
                         " -ves \"{CONFIG_NAME}%0D%0ABcc: c@example.test\"",
                     output),
            0)
      << output;
  std::vector<std::string> messages = peer.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(envelope(messages[0]), "MAIL FROM: r@example.test\nRCPT TO: a@example.test\nRCPT TO: b@example.test\n");
  std::string text = text_of(messages[0]);
  // %0D%0A is decoded to a line end and then taken out, so the two texts join into one subject.
  // The empty Bcc below proves that no header line of that name came into being.
  EXPECT_EQ(header(text, "Subject"), "reportBcc: c@example.test");
  EXPECT_EQ(header(text, "Bcc"), "");
  EXPECT_EQ(header(text, "To"), "a@example.test,b@example.test");
  EXPECT_EQ(header(text, "From"), "r@example.test");
  EXPECT_EQ(header(text, "Content-Type"), "multipart/related; boundary=\"==VadUderurir-Boundary-Related\"");

  bool closed = false;
  std::vector<mime_part> parts = parts_of(text, "==VadUderurir-Boundary-Related", closed);
  EXPECT_TRUE(closed);
  ASSERT_GE(parts.size(), 2u);
  EXPECT_NE(parts[0].head.find("Content-Type: text/html"), std::string::npos) << parts[0].head;
  const std::string& html = parts[0].body;
  EXPECT_EQ(html.find("<img border=0 width=") == std::string::npos, false) << "the view has no date graph";

  // Each picture is attached once, under the MD5 of its name.
  std::map<std::string, std::pair<int, int>> sizes;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::smatch id;
    ASSERT_TRUE(std::regex_search(parts[i].head, id, std::regex("Content-Id: <([0-9a-f]{32})>\r\n"))) << parts[i].head;
    EXPECT_NE(parts[i].head.find("Content-Type: image/gif; name=\""), std::string::npos);
    EXPECT_NE(parts[i].head.find("Content-Transfer-Encoding: base64"), std::string::npos);
    std::string gif = base64_decoded(parts[i].body);
    // Decoding with gd shows that the attachment is a whole GIF, and gives the real width and
    // height for the comparison with the page. gd allocates the image, so it must be destroyed
    // after its size is taken.
    gdImagePtr image = gdImageCreateFromGifPtr(int(gif.size()), gif.data());
    ASSERT_NE(image, nullptr) << parts[i].head;
    EXPECT_EQ(sizes.count(id[1]), 0u) << "attached twice: " << parts[i].head;
    sizes[id[1]] = {gdImageSX(image), gdImageSY(image)};
    gdImageDestroy(image);
  }

  // Every picture of the page is one of the parts, of the size the page gives.
  std::regex tag("<img [^>]*?width=\"?(\\d+)\"? height=\"?(\\d+)\"?[^>]*? src=\"?cid:([0-9a-f]{32})");
  int tags = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), tag), end; it != end; ++it, ++tags) {
    std::string id = (*it)[3];
    ASSERT_EQ(sizes.count(id), 1u) << "no part for " << it->str();
    EXPECT_EQ(sizes[id], std::make_pair(std::stoi((*it)[1]), std::stoi((*it)[2]))) << it->str();
  }
  // Without a match the loop above would check nothing and still pass. The next line makes sure
  // that no picture is left to be fetched from a web server.
  EXPECT_GT(tags, 0);
  EXPECT_EQ(html.find("src=\"http"), std::string::npos);
}

// The README's e-mail command, on its demo profile, against the peer: it
// names the view it mails, whatever view the profile would mail.
TEST(SendViewByEmail, TheReadmeCommandMailsTheViewItNames) {
  smtp_peer peer;
  ASSERT_PEER_STARTED(peer.process);
  report_data data("demo", mail_log(),
                   [](const std::string& log) { return readme_demo_profile(log) + "view_to_send_by_email Pages\n"; });
  std::string readme = report_file_text(std::string(VARNELT_SOURCE_DIR) + "/README.md");
  std::smatch command;
  // Takes the options from the README itself, from "-cm svbe" to the end of the line. If the
  // command there is reworded so that this pattern no longer fits, the test fails here.
  ASSERT_TRUE(std::regex_search(readme, command, std::regex("build/varnelt -laid \\$D -rfcf demo (-cm svbe [^\n]*)")));
  // Swaps the README's server for the port of the peer, which differs from run to run.
  std::string arguments = std::regex_replace(command[1].str(), std::regex("127\\.0\\.0\\.1:25"), peer.process.address());
  std::string output;
  ASSERT_EQ(data.run(arguments, output), 0) << arguments << "\n" << output;
  std::vector<std::string> messages = peer.messages();
  ASSERT_EQ(messages.size(), 1u);
  // The profile sets Pages as the view to mail, so this text tells whether the view named in the
  // command was mailed instead.
  EXPECT_NE(messages[0].find("Total days covered"), std::string::npos) << messages[0].substr(0, 4000);
}

TEST(SendViewByEmail, MissingSettingsAreNamedBeforeAnythingIsSent) {
  report_data data(mail_log());
  struct setting_case {
    const char* options;
    const char* message;
  };
  // Each case leaves out one of three settings: server, recipient, return address. No peer runs
  // here, so a message about the setting, and not about the connection, shows that the check comes
  // first.
  const setting_case cases[] = {
      {"-vea a@example.test -ra r@example.test", "You need to specify an SMTP server"},
      {"-ssh 127.0.0.1:1 -ra r@example.test", "the address to send it to"},
      {"-ssh 127.0.0.1:1 -vea a@example.test", "a return address of your own"},
  };
  for (const setting_case& c : cases) {
    std::string output;
    EXPECT_NE(data.run(std::string("-cm svbe ") + c.options, output), 0) << c.options;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.options << "\n" << output;
  }
}

// The default subject names the profile: one named like a reference,
// "{trusted_hosts}", is named as typed, not replaced by that preference.
TEST(SendViewByEmail, TheSubjectNamesAProfileWithBracesAsTyped) {
  smtp_peer peer;
  ASSERT_PEER_STARTED(peer.process);
  report_data data("{trusted_hosts}", mail_log(), [](const std::string& log) {
    std::string text = report_profile_text(log);
    // Replaces the whole first line of the profile text. The name stands in quotes there because
    // of its braces.
    return text.replace(0, text.find('\n'), "config_name \"{trusted_hosts}\"");
  });
  // Opened for appending, so that the settings already in the file stay. The preference gets a
  // value of its own, which would appear in the subject if the name were taken for a reference.
  std::ofstream(data.folder.file("DefaultConfig"), std::ios::app) << "trusted_hosts \"10.9.8.7\"\n";
  std::string output;
  ASSERT_EQ(data.run("-cm svbe -ssh " + peer.process.address() + " -vea a@example.test -ra r@example.test -vtsbe Days",
                     output),
            0)
      << output;
  std::vector<std::string> messages = peer.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(header(text_of(messages[0]), "Subject"), "{trusted_hosts}: Days");
}

TEST(ActionEmail, AFinishedActionIsMailedAndAFailedOneWithItsTrace) {
  smtp_peer peer;
  ASSERT_PEER_STARTED(peer.process);
  report_data data(mail_log());
  std::string mail = " -aea admin@example.test -ssh " + peer.process.address() + " -ra r@example.test";
  std::string output;
  ASSERT_EQ(data.run("-cm ud" + mail, output), 0) << output;
  std::vector<std::string> messages = peer.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(envelope(messages[0]), "MAIL FROM: r@example.test\nRCPT TO: admin@example.test\n");
  EXPECT_EQ(header(text_of(messages[0]), "Subject"), "Varnelt: update_database of report finished");

  // The log is gone: the update fails and says why.
  std::filesystem::remove(data.log);
  output.clear();
  EXPECT_NE(data.run("-cm ud" + mail, output), 0);
  messages = peer.messages();
  // The peer keeps the first message, so the one about the failure is the second.
  ASSERT_EQ(messages.size(), 2u);
  std::string text = text_of(messages[1]);
  EXPECT_EQ(header(text, "Subject"), "Varnelt: update_database of report failed");
  EXPECT_NE(text.find("called from: "), std::string::npos) << text;
}

TEST(SendViewByEmail, FromTheWebTheAdministratorGetsAConfirmationWithTheValuesEscaped) {
  smtp_peer peer;
  ASSERT_PEER_STARTED(peer.process);
  web_server_harness server;
  const std::string& data = server.data_directory();
  server.write_file("access.log", mail_log());
  // The data directory's path already ends in a slash here, so file names are joined to it
  // directly.
  server.write_file("Configs/report", report_profile_text(data + "access.log") + graph_view);
  std::string output;
  // Builds the database with a separate run before the server starts, so the request further down
  // finds it ready.
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf report -cm create_database", output), 0) << output;
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  ASSERT_FALSE(login.cookies.empty());

  // "&" may stand in an address; the page shows it escaped.
  http_reply sent = server.request("GET",
                                   "/?rfcf+report+cm+svbe+vtsbe+Graph+ssh+" + peer.process.address() +
                                       "+vea+a%26b@example.test+ra+r@example.test",
                                   "Cookie: " + login.cookies + "\r\n");
  ASSERT_EQ(sent.status, 200);
  // In the query a plus sign parts the words and %26 stands for "&". The address is thus a&b in
  // the envelope, and a&amp;b in the HTML of the page.
  EXPECT_NE(sent.body.find("The view Graph has been sent by e-mail to a&amp;b@example.test."), std::string::npos)
      << sent.body;
  ASSERT_EQ(peer.messages().size(), 1u);
  EXPECT_EQ(envelope(peer.messages()[0]), "MAIL FROM: r@example.test\nRCPT TO: a&b@example.test\n");
}
