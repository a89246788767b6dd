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

// What a new data directory gets: file name to text.
std::map<std::string, std::string> fresh_copies() {
  format_test_run t;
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
// replaces; the manifest keeps that digest until then.
TEST(LogFormatCopies, ManifestListsWhatTheProgramWrites) {
  std::map<std::string, std::string> listed;
  for (const auto& [name, digest] : digest_lines(manifest_path)) {
    EXPECT_TRUE(listed.emplace(name, digest).second) << name << " is listed twice in " << manifest_path;
  }
  const auto replaced = digest_lines(replaced_path);
  std::string edits;
  for (const auto& [name, text] : fresh_copies()) {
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
                     "before keeps an earlier copy unless it is listed as replaced. Make these edits:\n"
                  << edits;
  }
}

// The generic syslog descriptions as the version before their last mend
// wrote them: an upgrade puts today's text in their place.
TEST(LogFormatCopies, UneditedEarlierGenericSyslogCopiesAreReplaced) {
  const auto fresh = fresh_copies();
  for (const char* name : {"UnixSyslogMessages", "SyslogNGMessages"}) {
    format_test_run t;
    std::filesystem::create_directories(t.formats_folder());
    std::string earlier =
        file_text(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/earlier_log_format_copies/" + name);
    ASSERT_FALSE(earlier.empty()) << name;
    std::ofstream(t.formats_folder() + "/" + name, std::ios::binary) << earlier;
    install_log_formats(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(file_text(t.formats_folder() + "/" + name), fresh.at(name)) << name;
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
