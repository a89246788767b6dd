// Writing an option's statement and reading it back gives the same values,
// whatever bytes the values hold; sections the model does not read itself
// come back verbatim.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_sections.h"
#include "config_test_support.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/text_encoding.h"

namespace {

// Shared by the round trip and the tokenizer test. Several entries would change if written raw:
// "%41" and "&065" both read back as A, "#" opens a comment, and the padded text would lose its
// spaces.
const std::vector<std::string> awkward_texts = {
    "a b",       "x#y",         "say \"hi\"", "100%",        "%41",         "50%25 off", "",
    "it's",      "tab\there",   "two\nlines", "cr\rhere",    "&065",        "a&0",       "%",
    "%4",        "  padded  ",  "{empty}",    "back\\slash", "caf\xc3\xa9", "'quoted'",  "a%2",
    "\"",        "#",           "&",          "x&065;y",     "%%41",        "%25%22",    "$if",
};

// Picks the value by its concrete class and uses seed to vary it, so that neighbouring values
// differ. A value of a class not listed here is only marked as set and keeps what it held.
void give_awkward_value(config_value* value, size_t seed, bool allow_empty) {
  value->is_set = true;
  if (auto* text = dynamic_cast<config_string_value*>(value)) {
    std::string chosen = awkward_texts[seed % awkward_texts.size()];
    // Seed 6 selects the empty text. The short form run passes allow_empty as false, so it writes
    // "not empty" there instead.
    if (chosen.empty() && !allow_empty) chosen = "not empty";
    text->text = chosen;
  } else if (auto* flag = dynamic_cast<config_boolean_value*>(value)) {
    // Flipping moves the flag away from its starting value. A statement that was accepted but had
    // no effect would then fail the comparison.
    flag->value = !flag->value;
  } else if (auto* number = dynamic_cast<config_integer_value*>(value)) {
    // A bounded number takes its upper limit, the last value its range allows. Without an upper
    // limit it takes minimum + 12345, so a minimum of 0 gives 12345, and with no limits at all it
    // takes -12345 to cover the sign.
    if (number->maximum != INT32_MAX) {
      number->value = number->maximum;
    } else {
      number->value = number->minimum != INT32_MIN ? number->minimum + 12345 : -12345;
    }
  } else if (auto* size = dynamic_cast<config_byte_size_value*>(value)) {
    // 1500 is no whole number of kilobytes, and five times 1073741824 is 5368709120, which does
    // not fit in 32 bits. Seed 3 picks that one.
    const double sizes[] = {1500, 3.0 * 1048576, 0, 5.0 * 1073741824, 1, 1048576};
    size->value = sizes[seed % 6];
  } else if (auto* permissions = dynamic_cast<config_permissions_value*>(value)) {
    permissions->value = seed % 2 ? 01777 : 0640;
  }
}

// The command of reader that a statement of command fills.
config_command* counterpart(config_struct& reader, size_t index, const config_command& command) {
  // Both tables are built the same way, so the index finds the same command in either. Slice
  // colors are the exception: they are matched by the slice number in their first value.
  if (command.group != pie_chart_slice_color_group) return reader.option_table[index].get();
  for (const auto& entry : reader.option_table) {
    auto* slice = static_cast<config_integer_value*>(entry->values[0].get());
    auto* wanted = static_cast<config_integer_value*>(command.values[0].get());
    if (entry->saved && entry->group == pie_chart_slice_color_group && slice->value == wanted->value) {
      return entry.get();
    }
  }
  // The caller asserts on null, so a slice statement that created or filled no entry is reported
  // with its text.
  return nullptr;
}

// Fills the whole writer table first, then feeds its statements one by one to a single reader that
// starts from the defaults. Statements therefore also have to leave the values read earlier alone
// until those are compared.
void check_round_trip(bool short_form) {
  configured_run writer;
  size_t seed = 0;
  for (const auto& command : writer.config->option_table) {
    // The seed advances per value and not per command, so the values of one command get different
    // texts and a swap between them would show.
    for (const auto& value : command->values) give_awkward_value(value.get(), seed++, !short_form);
  }
  configured_run reader;
  for (size_t i = 0; i < writer.config->option_table.size(); ++i) {
    const config_command& command = *writer.config->option_table[i];
    if (has_section_writer(command.short_name)) continue;  // sections: see ConfigSections
    std::string statement = command.to_text(writer.ctx.get(), short_form).str();
    ASSERT_TRUE(reader.execute(statement, source_internal, "round trip")) << statement << reader.error_text();
    config_command* read = counterpart(*reader.config, i, command);
    ASSERT_NE(read, nullptr) << statement;
    for (size_t v = 0; v < command.values.size(); ++v) {
      // Equality alone could come from a default; is_set shows that the value was assigned.
      EXPECT_TRUE(read->values[v]->is_set) << statement;
      EXPECT_TRUE(command.values[v]->equals(read->values[v].get()))
          << statement << " value " << v << ": read back as " << read->values[v]->to_text(reader.ctx.get(), false);
    }
  }
}

}  // namespace

TEST(OptionTextRoundTrip, EveryStatementReadsBackEqualInTheLongForm) { check_round_trip(false); }

TEST(OptionTextRoundTrip, EveryStatementReadsBackEqualInTheShortForm) { check_round_trip(true); }

// Tokens are kept after decoding, with the end word as the last one, and are encoded again when
// written.
TEST(ConfigSections, StandInKeepsSectionsVerbatim) {
  configured_run r;
  const std::string text =
      "log_filters standard 'a b' x%2523y \"q%22\" '' %2541 &065 filter_end\n"
      "log_field_info standard 'f 1' field_end\n"
      "lsu \"/var/log/a b.log\"\n";
  ASSERT_TRUE(r.execute(text, source_profile)) << r.error_text();
  // This is a copy of the map, used below as the expected value for both written forms.
  const auto kept = r.config->kept_section_tokens;
  // Decoding happens once: in x%2523y the %25 becomes a percent sign, and the resulting %23 stays
  // as it is. In the same way %2541 gives %41, while &065 gives A.
  EXPECT_EQ(kept.at("log_filters"),
            (std::vector<sstring>{"standard", "a b", "x%23y", "q\"", "", "%41", "A", "filter_end"}));
  // The defaults' own sections are kept as well.
  EXPECT_EQ(kept.at("view_info"), (std::vector<sstring>{"standard", "view_end"}));
  EXPECT_EQ(kept.at("cross_reference_groups"), (std::vector<sstring>{"xref_groups_end"}));

  for (bool short_form : {false, true}) {
    std::string written;
    for (const auto& command : r.config->option_table) {
      if (is_section_option(command->short_name)) written += command->to_text(r.ctx.get(), short_form).str() + "\n";
    }
    // The new reader already holds the sections of the defaults, so equal maps also show that
    // reading a section again replaces its tokens and does not append to them.
    configured_run reader;
    ASSERT_TRUE(reader.execute(written, source_profile)) << written << reader.error_text();
    EXPECT_EQ(reader.config->kept_section_tokens, kept) << written;
  }
}

// The third statement names table_text again, under the long option name, and replaces the first
// one in its place. That is why table_text is still written before title_bar.
TEST(ConfigSections, StandInKeepsOneStatisticsFontPerTextType) {
  configured_run r;
  ASSERT_TRUE(r.execute("sf table_text Arial 2 true false '#000000'\n"
                        "sf title_bar 'Times New' 3 f f red\n"
                        "statistics_font table_text Verdana 1 false true blue\n",
                        source_profile));
  ASSERT_EQ(r.config->kept_statistics_fonts.size(), 2u);
  sstring written = find_command_by_short_name(r.ctx.get(), "sf")->to_text(r.ctx.get(), false);
  // Flags given as f come back as false in the long form and as f in the short form. Each value is
  // followed by a space, the last one included.
  EXPECT_EQ(written,
            "statistics_font table_text Verdana 1 false true blue \n"
            "statistics_font title_bar \"Times New\" 3 false false red ");
  configured_run reader;
  ASSERT_TRUE(reader.execute(written.str(), source_profile));
  ASSERT_EQ(reader.config->kept_statistics_fonts.size(), 2u);
  EXPECT_EQ(option_statement_text(reader.ctx.get(), *reader.config->kept_statistics_fonts[1], true),
            "sf title_bar \"Times New\" 3 f f red ");
}

TEST(ConfigSections, RegisteredHandlersReplaceTheStandIn) {
  // Static, so that the handler can reach it without a capture. It is set to zero again below
  // because it outlives a single run of the test.
  static int fonts_applied = 0;
  fonts_applied = 0;
  config_section_handlers handlers;
  handlers.after_value = [](thread_struct*, config_command*, const char*) { ++fonts_applied; };
  handlers.write = [](thread_struct*, bool short_form) { return sstring(short_form ? "sf x" : "fonts"); };
  register_config_section("sf", handlers);
  configured_run r;
  bool applied = r.execute("sf table_text Arial 2 true false black", source_profile);
  sstring written = find_command_by_short_name(r.ctx.get(), "sf")->to_text(r.ctx.get(), false);
  // The registration outlasts this run, so it is undone before the first assertion that could
  // leave the test. The text is written before that, while the write handler is still in place.
  register_config_section("sf", {});
  ASSERT_TRUE(applied);
  // The six are table_text, Arial, 2, true, false and black.
  EXPECT_EQ(fonts_applied, 6);  // once per value
  EXPECT_TRUE(r.config->kept_statistics_fonts.empty());
  EXPECT_EQ(written, "fonts");
}

// The section reads on for its end word until the text runs out. Parameter 1 then holds the word
// that was expected and parameter 5 what was found instead.
TEST(ConfigSections, MissingEndWordIsReported) {
  configured_run r;
  EXPECT_FALSE(r.execute("log_filters standard x", source_profile, "p"));
  EXPECT_EQ(r.error_text(), "{ERROR_UNEXPECTED_CONFIG_TOKEN}");
  EXPECT_EQ(r.param(1), "filter_end");
  EXPECT_EQ(r.param(5), "{END_OF_CONFIG}");
}

TEST(OptionTextRoundTrip, QuotedValuesComeBackFromTheTokenizerOnOneLine) {
  configured_run r;
  std::vector<std::string> values = awkward_texts;
  // Holds a carriage return, line feeds and quotes around what would be a statement of its own if
  // the breaks were written raw.
  values.push_back("x\r\nlog_command \"rm -rf /\"\nmore");
  std::string text;
  for (const std::string& value : values) text += "v " + quote_config_value(sstring(value)).str() + "\n";
  // Every value stays on its own line: none can start another statement.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::ptrdiff_t(values.size()));
  std::vector<sstring> tokens;
  split_config_tokens(r.ctx.get(), text.c_str(), "round trip", source_profile, tokens);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  ASSERT_EQ(tokens.size(), 2 * values.size());
  // Each line gives two tokens, the word v at 2 * i and the value at 2 * i + 1.
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(tokens[2 * i + 1].str(), values[i]) << values[i];
}
