// The copies of the built-in descriptions that the program writes into
// "LogFormats", against tests/fixtures/log_format_manifest.txt and the
// copies of earlier versions that an upgrade replaces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "core/md5.h"
#include "log_format_test_support.h"

namespace {

const char* const manifest_path = "tests/fixtures/log_format_manifest.txt";
const char* const replaced_path = "data/log_format_replaced_copies.txt";

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string digest_of(const std::string& text) { return md5_hex(text.data(), text.size()).str(); }

// The "<name> <digest>" lines of a file of the source tree.
std::set<std::pair<std::string, std::string>> digest_lines(const char* path) {
  std::set<std::pair<std::string, std::string>> lines;
  std::ifstream in(std::string(VARNELT_SOURCE_DIR) + "/" + path);
  for (std::string line; std::getline(in, line);) {
    size_t blank = line.find(' ');
    if (line.empty() || line[0] == '#' || blank == std::string::npos) continue;
    lines.emplace(line.substr(0, blank), line.substr(blank + 1));
  }
  return lines;
}

// The roads that write copies: the web server (and a CGI under any script
// name) answers a request on line, the command line is on line without
// one, the unit tests' runs are off line.
struct road {
  const char* name;
  bool cgi_mode;
  bool online;
  const char* program_link;
};
const road command_line = {"command line", false, true, "varnelt"};
const road roads[] = {command_line,
                      {"web server", true, true, "varnelt"},
                      {"CGI", true, true, "/cgi-bin/statistics.cgi"},
                      {"offline run", false, false, "varnelt"}};

// What a new data directory gets on a road: file name to text.
std::map<std::string, std::string> fresh_copies(const road& way = command_line) {
  format_test_run t;
  t.run->cgi_mode = way.cgi_mode;
  t.run->online = way.online;
  t.run->program_link_base = way.program_link;
  t.config->configuration_mode = "create_profile";
  install_log_formats(t.ctx.get());
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::map<std::string, std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(t.formats_folder())) {
    copies[entry.path().filename().string()] = file_text(entry.path().string());
  }
  return copies;
}

}  // namespace

// A data directory keeps the copy an earlier version wrote unless its digest
// is listed as replaced, so a changed description must list the copy it
// replaces; the manifest keeps that digest until then. Every road writes
// the same copies, so that one digest recognises them.
TEST(LogFormatCopies, ManifestListsWhatTheProgramWrites) {
  const std::map<std::string, std::string> copies = fresh_copies();
  for (const road& way : roads) {
    SCOPED_TRACE(way.name);
    const std::map<std::string, std::string> written = fresh_copies(way);
    ASSERT_EQ(written.size(), copies.size());
    for (const auto& [name, text] : written) EXPECT_EQ(text, copies.at(name)) << name;
  }
  std::map<std::string, std::string> listed;
  for (const auto& [name, digest] : digest_lines(manifest_path)) {
    EXPECT_TRUE(listed.emplace(name, digest).second) << name << " is listed twice in " << manifest_path;
  }
  const auto replaced = digest_lines(replaced_path);
  std::string edits;
  for (const auto& [name, text] : copies) {
    std::string digest = digest_of(text);
    auto before = listed.find(name);
    if (before == listed.end()) {
      edits += "  new description: add \"" + name + " " + digest + "\" to " + manifest_path + "\n";
      continue;
    }
    if (before->second != digest) {
      if (!replaced.contains({name, before->second})) {
        edits += "  add \"" + name + " " + before->second + "\" to " + replaced_path + "\n";
      }
      edits += "  change \"" + name + " " + before->second + "\" in " + manifest_path + " to \"" + name + " " +
               digest + "\"\n";
    }
    if (replaced.contains({name, digest})) {
      edits += "  remove \"" + name + " " + digest + "\" from " + replaced_path +
               ": it is this version's copy, which would be written again at every start\n";
    }
    listed.erase(before);
  }
  for (const auto& [name, digest] : listed) {
    edits += "  no description " + name + ": remove \"" + name + " " + digest + "\" from " + manifest_path + "\n";
  }
  if (!edits.empty()) {
    ADD_FAILURE() << "The copies written into LogFormats are not those the manifest lists. A data directory made "
                     "before keeps an earlier copy unless it is listed as replaced. Run tools/log_format_copies.py "
                     "--write, which lists the copies of every commit, or make these edits:\n"
                  << edits;
  }
}

// Copies as earlier versions wrote them, whichever road: the generic
// syslog descriptions before their last mend, and copies that the previous
// release's web server wrote, whose help links name the program's file
// (varnelt, or statistics.cgi as a CGI is named). An upgrade puts today's
// text in their place.
TEST(LogFormatCopies, UneditedEarlierCopiesOfEveryRoadAreReplaced) {
  const auto fresh = fresh_copies();
  for (const char* fixture : {"UnixSyslogMessages", "SyslogNGMessages", "web_server/Postfix",
                              "web_server/UnixSyslogMessages", "web_server/Exim", "renamed_program/Snort"}) {
    SCOPED_TRACE(fixture);
    const std::string name = std::filesystem::path(fixture).filename().string();
    format_test_run t;
    std::filesystem::create_directories(t.formats_folder());
    std::string earlier =
        file_text(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/earlier_log_format_copies/" + fixture);
    ASSERT_FALSE(earlier.empty());
    std::ofstream(t.formats_folder() + "/" + name, std::ios::binary) << earlier;
    install_log_formats(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(file_text(t.formats_folder() + "/" + name), fresh.at(name));
  }
}

// A folder the program cannot write (here a folder, not empty, where the new
// copy is written first) keeps the earlier copy in use: the catalog lists
// it, and the console says once which copy stayed and why.
TEST(LogFormatCopies, ACopyThatCannotBeReplacedStaysInUseWithItsCauseSaidOnce) {
  const size_t builtin = fresh_copies().size();
  format_test_run t;
  auto* console = new std::ostringstream;
  t.ctx->console_stream.reset(console);
  const std::string folder = t.formats_folder();
  std::filesystem::create_directories(folder + "/.Exim.new");
  std::ofstream(folder + "/.Exim.new/kept") << "";
  const std::string earlier =
      file_text(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/earlier_log_format_copies/Exim");
  std::ofstream(folder + "/Exim", std::ios::binary) << earlier;
  for (int run = 0; run < 2; ++run) {
    t.run->log_format_catalog.reset();
    sstring list = select_log_format(t.ctx.get(), nullptr, false, true, false);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_NE(list.str().find("<li>Exim Log Format\n"), std::string::npos) << list.str();
    EXPECT_EQ(t.run->log_format_catalog->entries.size(), builtin);
    const std::string notice = t.run->log_format_catalog->install_notice.str();
    EXPECT_NE(notice.find(folder + "/"), std::string::npos) << notice;
    EXPECT_NE(notice.find(": Exim (Is a directory)."), std::string::npos) << notice;
  }
  EXPECT_EQ(file_text(folder + "/Exim"), earlier);
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/.Exim.new"));
  std::string said = console->str();
  EXPECT_NE(said.find("Exim (Is a directory)"), std::string::npos) << said;
  EXPECT_EQ(said.find("Exim (Is a directory)"), said.rfind("Exim (Is a directory)")) << said;
}

