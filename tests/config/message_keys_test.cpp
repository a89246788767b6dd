// Every message key the program raises or prints has an English text, so
// that no error reaches a user as a bare "{ERROR_...}".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty text and no failure here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(MessageKeys, EveryKeyInTheCodeHasAnEnglishText) {
  fs::path root(VARNELT_SOURCE_DIR);
  std::set<std::string> defined;
  // A key counts as defined only at the start of a line and with a blank or tab after it.
  std::regex definition("^((ERROR|MSG)_[A-Za-z0-9_]+)[ \t]");
  for (const auto& item : fs::directory_iterator(root / "data/languages")) {
    std::istringstream lines(read_file(item.path()));
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
      if (std::regex_search(line, match, definition)) defined.insert(match[1]);
    }
  }
  // Without this check a wrong directory content would show up as a long list of missing keys.
  ASSERT_FALSE(defined.empty());

  // Matches a string literal that consists of the key in braces and nothing else; a key inside a
  // longer literal is not found.
  std::regex use("\"\\{((ERROR|MSG)_[A-Za-z0-9_]+)\\}");
  std::set<std::string> missing;
  for (const auto& item : fs::recursive_directory_iterator(root / "src")) {
    if (item.path().extension() != ".cpp") continue;
    std::string text = read_file(item.path());
    for (std::sregex_iterator it(text.begin(), text.end(), use), end; it != end; ++it) {
      // The set sorts the report and lists a key once for each file name that uses it.
      if (!defined.count((*it)[1])) missing.insert((*it)[1].str() + " (" + item.path().filename().string() + ")");
    }
  }
  std::string list;
  for (const std::string& key : missing) list += key + "\n";
  EXPECT_TRUE(missing.empty()) << list;
}
