/*
 * Draws an HTML editor for one of a profile's lists and carries out what the user did in it. The
 * drawing half walks the list and gives the image buttons names made of an action, the kind's
 * language text and a position. The next request brings those names back, and the applying half
 * parses them, sets the submitted field values on their objects, makes one pass over the list for
 * the pressed button, and saves if that pass changed something. Both halves reach the list through
 * the same adapter, so positions mean the same in both as long as the list is unchanged between
 * the two requests. The scheduled actions come through hooks that must be registered beforehand.
 */
#include "admin/tree_editor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/config_page.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "config/tree_object.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/xref_group.h"
#include "graphs/statistics_fonts.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "logformat/log_filter.h"
#include "logsource/log_source_info.h"
#include "net/cgi_output.h"
#include "report/generate_html_image.h"
#include "report/view.h"

namespace {

// One editable list. The key chooses the list and is part of the form field names ("treevar_" +
// key + "_"), while the language text behind type_text_key becomes part of the button names, so a
// change of either must reach the writing and the applying side together.
struct editor_kind {
  const char* key;
  const char* type_text_key;
  // The documentation page of the help row; null for none.
  const char* help_page;
};

// The writer and the apply step take the button names from the same type
// texts, so that the one finds what the other wrote.
constexpr editor_kind editor_kinds[] = {
    {"logfield", "TREE_TYPE_LOG_FIELD", "ho+lfi"},
    {"dbfield", "TREE_TYPE_DATABASE_FIELD", "ho+dfi"},
    {"logfilter", "TREE_TYPE_LOG_FILTER", "ho+docs-filters"},
    {"logparsingfilter", "TREE_TYPE_LOG_PARSING_FILTER", "ho+docs-filters"},
    {"scheduledaction", "TREE_TYPE_SCHEDULED_ACTION", nullptr},
    {"view", "TREE_TYPE_VIEW", "ho+vi"},
    {"logsource", "TREE_TYPE_LOG_SOURCE", "ho+lsu"},
};

// The hooks live in a function-local static, so they exist from the first call on, whichever
// caller comes first. Until registration its hooks are unset, which is why the users below test a
// hook before calling it.
schedule_list_hooks& schedule_hooks() {
  static schedule_list_hooks hooks;
  return hooks;
}

// The result points into the static table, so it stays valid for the whole run and nobody releases
// it. An unknown key gives null, and the callers decide whether that is an error.
const editor_kind* find_kind(std::string_view key) {
  for (const editor_kind& kind : editor_kinds) {
    if (key == kind.key) return &kind;
  }
  return nullptr;
}

bool is_filter_kind(std::string_view key) { return key == "logfilter" || key == "logparsingfilter"; }

// One list of the profile, whatever its element class: the editor only
// reorders, inserts and removes owned pointers.
class object_list {
 public:
  // Virtual because prepare_kind hands out adapters as pointers to this base class.
  virtual ~object_list() = default;
  virtual size_t size() const = 0;
  virtual tree_object* at(size_t position) const = 0;
  // Takes the object out of the list; the caller releases it.
  virtual void remove(size_t position) = 0;
  // Precondition: position + 1 is inside the list. Nothing is checked here; apply_actions tests it
  // before the call.
  virtual void swap_with_next(size_t position) = 0;
  // Takes ownership; false (nothing inserted) for an object of another class.
  virtual bool insert(size_t position, tree_object* object) = 0;
};

// Adapts a vector of one element class to object_list. It keeps a reference and no copy, so a
// change goes straight into the profile's own list, and the vector must outlive the adapter.
// Destroying the adapter releases no objects.
template <typename element>
class typed_list : public object_list {
 public:
  explicit typed_list(std::vector<element*>& items) : items_(items) {}
  size_t size() const override { return items_.size(); }
  tree_object* at(size_t position) const override { return items_[position]; }
  void remove(size_t position) override { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position)); }
  void swap_with_next(size_t position) override { std::swap(items_[position], items_[position + 1]); }
  bool insert(size_t position, tree_object* object) override {
    // The interface passes plain tree_object pointers, so the class is checked at run time before
    // the pointer enters a vector of element pointers. On a mismatch the vector is untouched and
    // the caller still owns the object.
    element* typed = dynamic_cast<element*>(object);
    if (!typed) return false;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), typed);
    return true;
  }

 private:
  std::vector<element*>& items_;
};

// The kind's list after its preparation; null without an error when the
// kind has nothing to edit (a run without database fields).
std::unique_ptr<object_list> prepare_kind(thread_struct* ctx, const editor_kind& kind) {
  // Maps the key to the list it edits. The log lists need no preparation, "dbfield" and "view"
  // depend on the run's database, and what matches no branch is taken to be "scheduledaction", so
  // a kind added to the table needs a branch here as well.
  std::string_view key = kind.key;
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  if (key == "logfield") return std::make_unique<typed_list<log_field_info>>(config->log_fields);
  if (key == "logfilter") return std::make_unique<typed_list<log_filter>>(config->log_filter_list);
  if (key == "logparsingfilter") return std::make_unique<typed_list<log_filter>>(config->log_parsing_filter_list);
  if (key == "logsource") return std::make_unique<typed_list<log_source_info>>(config->log_sources);
  if (key == "dbfield") {
    if (!run->database) return nullptr;
    return std::make_unique<typed_list<database_field_info>>(run->database->database_fields);
  }
  if (key == "view") {
    // The view cells list the database fields.
    set_up_database_options(ctx);
    CHECK_ERROR_RETURN(ctx, nullptr);
    // The items are initialized only for a database that this run owns, that is not open yet and
    // that has fields; otherwise the views are edited with the database as it stands.
    if (run->database && run->database->owner == run && !run->database->open &&
        !run->database->database_fields.empty()) {
      initialize_database_items(ctx);
      CHECK_ERROR_RETURN(ctx, nullptr);
    }
    return std::make_unique<typed_list<view>>(profile_views(ctx));
  }
  // "scheduledaction": start-up registers the schedule.
  std::vector<tree_object*>* entries = schedule_hooks().entries ? schedule_hooks().entries(ctx) : nullptr;
  CHECK_ERROR_RETURN(ctx, nullptr);
  // Reached both when no entries hook is registered and when the hook returns no list. Unlike a
  // missing database this is an internal error.
  if (!entries) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  return std::make_unique<typed_list<tree_object>>(*entries);
}

// Turns a null or unknown key into an internal error for the callers that must have a kind.
// has_tree_editor_input uses find_kind directly, because there an unknown key only means no input.
const editor_kind* known_kind(thread_struct* ctx, const char* key) {
  const editor_kind* kind = key ? find_kind(key) : nullptr;
  if (!kind) RAISE_INTERNAL_ERROR(ctx);
  return kind;
}

// ---- Writing ----

void write_text(thread_struct* ctx, const std::string& text) {
  // The check ends only this helper. The error stays in ctx, so callers check again after calling
  // it, as they do for the other writing helpers.
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

void write_expanded(thread_struct* ctx, const std::string& text) {
  add_expanded_text(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

// The blank picture is asked for at 14 by 12, the size the button pictures are built with, so one
// spacer stands in for one missing button and the columns stay aligned.
void write_spacers(thread_struct* ctx, int count) {
  for (int i = 0; i < count; ++i) {
    write_image_tag(ctx, "blank.gif", 14, 12, false);
    CHECK_ERROR(ctx);
  }
}

// With the action "lower this " and position 2 the name is "lower this " + type text + " (2)".
// record_button matches exactly this form, including the blank before the bracket. Positions count
// from 0.
std::string object_button_name(const char* action, const std::string& type_text, size_t position) {
  return std::string(action) + type_text + " (" + std::to_string(position) + ")";
}

void write_help_link(thread_struct* ctx, const editor_kind& kind) {
  write_link_start(ctx, kind.help_page, true);
  CHECK_ERROR(ctx);
  write_image_tag(ctx, "info.gif", 12, 12, false);
  CHECK_ERROR(ctx);
  write_link_end(ctx);
  CHECK_ERROR(ctx);
}

// Opens the frame table and leaves its middle cell open for the table of items; write_frame_foot
// closes both, so the two calls belong in pairs. An empty list gets the create-only instructions,
// which need just the duplicate picture.
void write_frame_head(thread_struct* ctx, const std::string& type_text, bool empty) {
  write_text(ctx, "<table border=\"0\" width=\"100%\" align=\"center\" cellspacing=\"0\">\n"
                  "<tr><td colspan=\"3\" align=\"left\" bgcolor=\"#ffffc0\">\n");
  CHECK_ERROR(ctx);
  set_language_variable(ctx, "OBJECTNAME", type_text);
  if (empty) {
    set_language_variable(ctx, "DUPLICATE_GIF", build_image_tag(ctx, "duplicate.gif", 14, 12, false));
    CHECK_ERROR(ctx);
    write_expanded(ctx, "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;{TREE_EDITOR_INSTRUCTIONS_CREATE_ONLY}");
  } else {
    struct picture {
      const char* variable;
      const char* image;
    };
    for (const picture& each : {picture{"X_GIF", "x.gif"}, picture{"LOWER_GIF", "lower.gif"},
                                picture{"DUPLICATE_GIF", "duplicate.gif"}, picture{"RIGHT_GIF", "right14.gif"}}) {
      // The picture variables are set before the instructions are expanded, since the expansion
      // puts in the values they have at that moment.
      set_language_variable(ctx, each.variable, build_image_tag(ctx, each.image, 14, 12, false));
      CHECK_ERROR(ctx);
    }
    write_expanded(ctx, "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;{TREE_EDITOR_INSTRUCTIONS}");
  }
  CHECK_ERROR(ctx);
  write_text(ctx, "</td></tr>\n"
                  "<tr><td bgcolor=\"#ffffc0\" width=\"5\"><spacer type=\"block\" width=\"5\" height=\"5\"></td>\n"
                  "<td width=\"99%\">\n");
  CHECK_ERROR(ctx);
}

// Closes the cell left open by write_frame_head, then adds the right and bottom borders and ends
// the table.
void write_frame_foot(thread_struct* ctx) {
  write_text(ctx, "</td>\n"
                  "<td bgcolor=\"#ffffc0\" width=\"5\"><spacer type=\"block\" width=\"5\" height=\"5\"></td>\n"
                  "</tr>\n"
                  "<tr><td colspan=\"3\" bgcolor=\"#ffffc0\" height=\"5\">"
                  "<spacer type=\"block\" width=\"5\" height=\"5\"></td></tr>\n"
                  "</table> <!-- end of tree total table -->\n");
  CHECK_ERROR(ctx);
}

// The expand-all or collapse-all row.
void write_list_button_row(thread_struct* ctx, const char* action, const std::string& type_text, const char* image,
                           const char* label_key) {
  write_text(ctx, "<tr><td valign=\"top\">\n");
  CHECK_ERROR(ctx);
  // Three spacers push the button into the fourth column, where the object rows have their expand
  // or collapse button.
  write_spacers(ctx, 3);
  CHECK_ERROR(ctx);
  // The name has no position, for example "expand every " + type text, because the action concerns
  // the whole list.
  write_text(ctx, image_button_html(ctx, action + type_text, image) + "\n</td><td>\n");
  CHECK_ERROR(ctx);
  set_language_variable(ctx, "OBJECTNAME", type_text);
  write_expanded(ctx, std::string("{") + label_key + "}");
  CHECK_ERROR(ctx);
  write_text(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);
}

// The buttons of object i; true when it got them.
bool write_object_buttons(thread_struct* ctx, tree_object* object, const std::string& type_text, size_t position,
                          size_t count) {
  // An object that may not be removed gets no buttons at all, so it cannot be lowered, duplicated
  // or expanded singly either. Four spacers take the place of the four buttons.
  bool removable = object->is_removable(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  if (!removable) {
    write_spacers(ctx, 4);
    CHECK_ERROR_RETURN(ctx, false);
    return false;
  }
  std::string buttons = image_button_html(ctx, object_button_name("delete this ", type_text, position), "x.gif");
  write_text(ctx, buttons);
  CHECK_ERROR_RETURN(ctx, false);
  // The last object has nothing below it to change places with, so a spacer fills the column of
  // the lower button.
  if (position + 1 == count) {
    write_spacers(ctx, 1);
    CHECK_ERROR_RETURN(ctx, false);
    // The delete button has already gone out, ahead of the spacer. Without emptying the string it
    // would be written a second time with the buttons appended below.
    buttons.clear();
  } else {
    buttons = image_button_html(ctx, object_button_name("lower this ", type_text, position), "lower.gif");
  }
  buttons += image_button_html(ctx, object_button_name("duplicate this ", type_text, position), "duplicate.gif");
  // Marks the object whose button was pressed last, as record_button left it in ctx, so that the
  // page can be opened at that place. A sub-index of -1 means the object itself; with a subview's
  // index the anchor is not written here.
  if (ctx->tree_scroll_index == static_cast<int64_t>(position) && ctx->tree_scroll_sub_index == -1) {
    buttons += "<a name=\"target\"></a>";
  }
  if (object->expanded) {
    buttons += image_button_html(ctx, object_button_name("collapse this ", type_text, position), "down14.gif");
  } else {
    buttons += image_button_html(ctx, object_button_name("expand this ", type_text, position), "right14.gif");
  }
  write_text(ctx, buttons);
  CHECK_ERROR_RETURN(ctx, false);
  return true;
}

// ---- Applying ----

// What the pressed buttons ask for; index -1: not requested.
struct action_target {
  int32_t index = -1;
  int32_t sub_index = -1;
  // An index of -1 matches no position, since positions start at 0. A sub-index of -1 stands for
  // the object itself: index 2 with sub-index 1 matches is(2, 1) but not is(2, -1).
  bool is(size_t position, int32_t sub) const { return index == static_cast<int64_t>(position) && sub_index == sub; }
};

// The actions found in one request. If two buttons of the same action come in, the later one
// replaces the earlier. The two subview members hold the position of the view whose subviews are
// meant, not a subview's index.
struct editor_actions {
  action_target remove, lower, duplicate, expand, collapse;
  bool expand_all = false;
  bool collapse_all = false;
  int32_t expand_all_subviews = -1;
  int32_t collapse_all_subviews = -1;
};

// The decimal number at the start of text; -1 for none or one too large.
int32_t leading_number(std::string_view text) {
  // The limit is tested after each digit, so the 64-bit number cannot overflow however long the
  // text is. "12,3" gives 12, "2147483647" is the largest result, and "2147483648" gives -1.
  int64_t number = 0;
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    number = number * 10 + (text[digits] - '0');
    if (number > INT32_MAX) return -1;
    ++digits;
  }
  return digits == 0 ? -1 : static_cast<int32_t>(number);
}

// The number after the first "(" and the one after the first "," past it.
void bracket_numbers(std::string_view name, int32_t& index, int32_t& sub_index) {
  // "expand this subview (4,2).x" gives 4 and 2, and a name ending in "(4).x" gives 4 and -1.
  // Without a bracket both stay -1, which matches no object later.
  index = sub_index = -1;
  size_t open = name.find('(');
  if (open == std::string_view::npos) return;
  index = leading_number(name.substr(open + 1));
  size_t comma = name.find(',', open);
  if (comma != std::string_view::npos) sub_index = leading_number(name.substr(comma + 1));
}

// substr shortens the length to what the name has, so a name shorter than the prefix simply
// compares unequal.
bool starts(std::string_view name, std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; }
// A browser sends a click on an image button as two variables, the name with ".x" and with ".y".
// Counting only the first records the click once.
bool ends_x(std::string_view name) { return name.size() >= 2 && name.substr(name.size() - 2) == ".x"; }

// Recognises one list button of the kind in the name (decoded, "+" as
// blanks) and records it; false when the name is none.
bool record_button(thread_struct* ctx, std::string_view kind, const std::string& type_text, std::string_view name,
                   editor_actions& actions, bool set_state) {
  // Parses the numbers before knowing whether the name is a button at all; for other names they
  // are simply not used.
  int32_t index = -1;
  int32_t sub_index = -1;
  bracket_numbers(name, index, sub_index);
  // Notes in ctx which row the redrawn page should mark with its anchor. When the request is only
  // being checked for input, set_state is false and ctx stays as it was.
  auto scroll_to = [&](int32_t sub) {
    if (!set_state) return;
    ctx->tree_scroll_index = index;
    ctx->tree_scroll_sub_index = sub;
  };
  // The " (" after the type text ends the comparison there, so a kind whose text is only the
  // beginning of another kind's text does not match the other's buttons.
  auto object_button = [&](const char* action) { return starts(name, action + type_text + " ("); };

  // The duplicate action is also accepted without ".x". The ".y" variable of the same click then
  // matches too, which only records the same index again.
  bool x = ends_x(name);
  if (x && object_button("delete this ")) {
    // Sets no scroll target, because the object will be gone when the page is drawn again.
    actions.remove = {index, -1};
  } else if (x && object_button("lower this ")) {
    actions.lower = {index, -1};
    scroll_to(-1);
  } else if (object_button("duplicate this ")) {
    // Also an ordinary submit button, which has no ".x".
    actions.duplicate = {index, -1};
    scroll_to(-1);
  } else if (x && object_button("expand this ")) {
    actions.expand = {index, -1};
    scroll_to(-1);
  } else if (x && object_button("collapse this ")) {
    actions.collapse = {index, -1};
    scroll_to(-1);
  } else if (x && starts(name, "expand every " + type_text)) {
    actions.expand_all = true;
  } else if (x && starts(name, "collapse every " + type_text)) {
    actions.collapse_all = true;
  } else if (kind != "view" || !x) {
    // Ends the search for the other kinds and for names without ".x". The branches below are
    // therefore reached only for image buttons of the view editor, whose names hold the fixed word
    // "subview" instead of the type text.
    return false;
  } else if (starts(name, "delete this subview (")) {
    actions.remove = {index, sub_index};
  } else if (starts(name, "lower this subview (")) {
    actions.lower = {index, sub_index};
  } else if (starts(name, "duplicate this subview (")) {
    actions.duplicate = {index, sub_index};
  } else if (starts(name, "expand this subview (")) {
    actions.expand = {index, sub_index};
    scroll_to(sub_index);
  } else if (starts(name, "collapse this subview (")) {
    actions.collapse = {index, sub_index};
    scroll_to(sub_index);
  } else if (starts(name, "expand every subview (")) {
    actions.expand_all_subviews = index;
  } else if (starts(name, "collapse every subview (")) {
    actions.collapse_all_subviews = index;
  } else {
    return false;
  }
  if (set_state) ctx->tree_button_pressed = true;
  return true;
}

// Goes through the request's variables in name order: buttons are recorded
// and fields set on their objects; without a list both are only noticed,
// and nothing is set or raised. Returns whether any variable belonged to
// the kind.
bool scan_form(thread_struct* ctx, const editor_kind& kind, const std::string& type_text, object_list* list,
               editor_actions& actions) {
  // For the log fields the prefix is "treevar_logfield_". After it come the field name, an
  // underscore and, behind the last underscore, the object's index with an optional ",subindex".
  const std::string field_prefix = std::string("treevar_") + kind.key + "_";
  bool found = false;
  for (const auto& [raw_name, value] : ctx->run_state->form_variables) {
    sstring decoded = raw_name;
    decoded.url_decode(ctx);
    // Only the button comparison uses the copy with blanks for "+". Field names are taken from the
    // decoded name as it is.
    std::string blanked = decoded.str();
    for (char& c : blanked) {
      if (c == '+') c = ' ';
    }
    if (record_button(ctx, kind.key, type_text, blanked, actions, list != nullptr)) {
      found = true;
      continue;
    }
    std::string_view name = decoded.view();
    if (!starts(name, field_prefix)) continue;
    found = true;
    // Without a list the field is only noticed. Stopping ahead of the format check keeps a
    // malformed name from raising an error during the mere test for input.
    if (!list) continue;
    size_t field_end = name.find('_', field_prefix.size());
    if (field_end == std::string_view::npos) {
      RAISE_INTERNAL_ERROR(ctx);
      return found;
    }
    // "treevar_view_title_2,1" gives the field "title", index 2 and sub-index 1. The field name
    // ends at the first underscore after the prefix, so a field's name cannot contain one itself.
    std::string_view numbers = name.substr(name.rfind('_') + 1);
    int32_t index = leading_number(numbers);
    size_t comma = numbers.find(',');
    int32_t sub_index = comma == std::string_view::npos ? -1 : leading_number(numbers.substr(comma + 1));
    // A field of an object past the end of the list is ignored.
    if (index < 0 || static_cast<size_t>(index) >= list->size() || !list->at(index)) continue;
    sstring field_name(name.substr(field_prefix.size(), field_end - field_prefix.size()));
    // Values are set while the list still has the order the page was drawn with; the buttons are
    // only recorded here and take effect afterwards. An error ends the scan, but the values set up
    // to then remain.
    list->at(index)->set_field(ctx, field_name, value, sub_index);
    CHECK_ERROR_RETURN(ctx, found);
  }
  return found;
}

// The subview actions of one view; true when its subviews changed.
bool apply_subview_actions(thread_struct* ctx, view& each, size_t position, const editor_actions& actions) {
  // Carries out a subview button on one view. Removing, lowering and duplicating return at once,
  // because the positions behind the change no longer match the indices in the button names.
  auto& parts = each.subviews;
  bool expand_all = actions.expand_all_subviews == static_cast<int64_t>(position);
  bool collapse_all = actions.collapse_all_subviews == static_cast<int64_t>(position);
  bool changed = false;
  for (size_t s = 0; s < parts.size(); ++s) {
    int32_t sub = static_cast<int32_t>(s);
    if (actions.remove.is(position, sub)) {
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(s));
      return true;
    }
    if (actions.lower.is(position, sub)) {
      if (s + 1 < parts.size()) std::swap(parts[s], parts[s + 1]);
      return true;
    }
    if (actions.duplicate.is(position, sub)) {
      // The copy takes position s and the subview it was made from moves to s + 1. The copy is
      // complete before insert moves the elements.
      parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(s), std::make_unique<subview>(*parts[s]));
      return true;
    }
    if (expand_all || actions.expand.is(position, sub)) {
      parts[s]->expanded = true;
      changed = true;
      // A single button is finished with its one subview, while the expand-every action goes on to
      // the rest.
      if (!expand_all) return true;
    }
    if (collapse_all || actions.collapse.is(position, sub)) {
      parts[s]->expanded = false;
      changed = true;
      if (!collapse_all) return true;
    }
  }
  // The create row of an empty subview list.
  if (parts.empty() && actions.duplicate.is(position, 0)) {
    // The loop above has nothing to visit in an empty list, so the request to duplicate subview 0
    // arrives here and creates the first one.
    parts.push_back(std::make_unique<subview>(ctx));
    CHECK_ERROR_RETURN(ctx, changed);
    return true;
  }
  return changed;
}

// The one pass over the list; true when it changed.
bool apply_actions(thread_struct* ctx, const editor_kind& kind, object_list& list, const editor_actions& actions) {
  // Structural actions return at once, since they shift positions that the request refers to. Only
  // the expand-all, collapse-all and subview actions let the pass go on.
  bool changed = false;
  for (size_t position = 0; position < list.size(); ++position) {
    tree_object* object = list.at(position);
    if (!object) continue;
    if (actions.remove.is(position, -1)) {
      // The check may refuse by raising an error. It comes before the removal, so a refused object
      // stays in the list.
      object->check_delete(ctx);
      CHECK_ERROR_RETURN(ctx, changed);
      // The list gives up the pointer before the object is deleted, so it never holds a dangling
      // one.
      list.remove(position);
      delete object;
      return true;
    }
    if (actions.lower.is(position, -1)) {
      // The last object has no successor to swap with; the list counts as unchanged.
      if (position + 1 >= list.size()) return changed;
      list.swap_with_next(position);
      return true;
    }
    if (actions.duplicate.is(position, -1)) {
      // The copy goes in front of its source: duplicating position 1 of A, B gives A, copy of B,
      // B. The source is marked expanded only after cloning, so that step does not affect the
      // copy.
      std::unique_ptr<tree_object> copy(object->clone());
      object->expanded = true;
      copy->after_duplicate(ctx);
      CHECK_ERROR_RETURN(ctx, changed);
      if (!list.insert(position, copy.get())) {
        RAISE_INTERNAL_ERROR(ctx);
        return changed;
      }
      // Until here the unique_ptr owns the copy and frees it on the error paths. After a
      // successful insert the list owns it, and without the release it would be deleted while
      // still in the list.
      copy.release();
      return true;
    }
    if (actions.expand_all || actions.expand.is(position, -1)) {
      object->expanded = true;
      changed = true;
      if (!actions.expand_all) return true;
    }
    if (actions.collapse_all || actions.collapse.is(position, -1)) {
      object->expanded = false;
      changed = true;
      if (!actions.collapse_all) return true;
    }
    if (std::string_view(kind.key) == "view") {
      // The cast holds because the list of this kind is a typed_list of view, which takes in no
      // other class.
      bool parts_changed = apply_subview_actions(ctx, static_cast<view&>(*object), position, actions);
      CHECK_ERROR_RETURN(ctx, changed);
      changed = changed || parts_changed;
    }
  }
  return changed;
}

// A changed list: the schedule written, or the field indices and
// cross-reference groups made current and the profile written.
void save_profile(thread_struct* ctx, const editor_kind& kind, const sstring& kept_xref_groups) {
  // The scheduled actions have a file of their own, so this branch returns without writing the
  // profile.
  if (std::string_view(kind.key) == "scheduledaction") {
    if (!schedule_hooks().write_schedule_file) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    schedule_hooks().write_schedule_file(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  if (ctx->run_state->database) {
    // Done before the profile is written, because a change to the lists may have moved the fields
    // the indices refer to. A run without a database has none to renew.
    reset_database_field_log_indices(ctx);
    CHECK_ERROR(ctx);
  }
  if (std::string_view(kind.key) == "dbfield") {
    // The groups name their fields; they refer to them again after a change.
    execute_config_text(ctx, kept_xref_groups, "(internal config restoring xrefs)", source_internal);
    CHECK_ERROR(ctx);
  }
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  save_edited_profile(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

// Chooses the file by the state of the profile: one without a name, or one in the "addlogdata"
// interview, goes to the temporary "interview" file, any other to its own file under "Configs".
// Either way current_config_file then names the file written.
void save_edited_profile(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (config->config_name.empty() || config->interview == "addlogdata") {
    sstring path = temporary_config_file_pathname(ctx, "interview");
    CHECK_ERROR(ctx);
    // Set ahead of the write here, so it names the temporary file even if writing fails. For a
    // named profile it changes only after a successful write.
    ctx->current_config_file = path;
    write_config_file_path(ctx, path, false);
    CHECK_ERROR(ctx);
    return;
  }
  // write_config_file refuses a web name that leaves "Configs".
  write_config_file(ctx, config->config_name);
  CHECK_ERROR(ctx);
  ctx->current_config_file = info_directory_file("Configs/" + config->config_name);
}


// Draws the whole editor for one kind. An unknown key is an internal error, while a kind with
// nothing to edit returns without writing anything.
void write_tree_editor(thread_struct* ctx, const char* kind_key) {
  const editor_kind* kind = known_kind(ctx, kind_key);
  CHECK_ERROR(ctx);
  std::unique_ptr<object_list> list = prepare_kind(ctx, *kind);
  CHECK_ERROR(ctx);
  if (!list) return;
  std::string_view key = kind->key;
  std::string type_text = get_language_text(ctx, kind->type_text_key).str();
  // A lone log source is shown as a plain form, without the frame, the object buttons, the rows
  // for the whole list and the create row. With two sources all of these appear.
  bool single = key == "logsource" && list->size() == 1;
  bool filters = is_filter_kind(key);

  if (key == "logfield") {
    sstring opening = statistics_font_opening(ctx, text_type_notes);
    CHECK_ERROR(ctx);
    write_text(ctx, opening.str());
    CHECK_ERROR(ctx);
    write_expanded(ctx, "{LOG_FIELD_EDITOR_NOTE}<p>\n");
    CHECK_ERROR(ctx);
    sstring closing = statistics_font_closing(ctx, text_type_notes);
    CHECK_ERROR(ctx);
    write_text(ctx, closing.str());
    CHECK_ERROR(ctx);
  }
  // Made now, so that the image buttons find their pictures.
  for (const char* image : {"down14.gif", "right14.gif", "x.gif", "duplicate.gif", "lower.gif", "rright.gif",
                            "ddown.gif"}) {
    build_image_tag(ctx, image, 14, 12, false);
    CHECK_ERROR(ctx);
  }
  if (!single) {
    write_frame_head(ctx, type_text, list->size() == 0);
    CHECK_ERROR(ctx);
  }
  write_text(ctx, std::string("<table border=\"0\"") + (filters ? " cellpadding=\"3\"" : "") + ">");
  CHECK_ERROR(ctx);
  if (list->size() > 0 && !single) {
    write_list_button_row(ctx, "expand every ", type_text, "rright.gif", "TREE_EDITOR_EXPAND_ALL");
    CHECK_ERROR(ctx);
    write_list_button_row(ctx, "collapse every ", type_text, "ddown.gif", "TREE_EDITOR_COLLAPSE_ALL");
    CHECK_ERROR(ctx);
  }
  if (kind->help_page && single) {
    write_text(ctx, "&nbsp;");
    CHECK_ERROR(ctx);
    write_help_link(ctx, *kind);
    CHECK_ERROR(ctx);
    write_expanded(ctx, "&nbsp;{TREE_HELP_LABEL}.");
    CHECK_ERROR(ctx);
  } else if (kind->help_page) {
    write_text(ctx, "<tr><td valign=\"top\">\n");
    CHECK_ERROR(ctx);
    write_spacers(ctx, 3);
    CHECK_ERROR(ctx);
    write_help_link(ctx, *kind);
    CHECK_ERROR(ctx);
    write_text(ctx, "</td><td>\n");
    CHECK_ERROR(ctx);
    write_expanded(ctx, "{TREE_HELP_LABEL}");
    CHECK_ERROR(ctx);
    write_text(ctx, "</td></tr>\n");
    CHECK_ERROR(ctx);
  }
  if (!single) {
    write_text(ctx, "<tr><td valign=\"top\"><br></td></tr>\n");
    CHECK_ERROR(ctx);
  }

  // The position the create row will name. With three objects of which the last is not removable
  // it ends as 1. It stays 0 for an empty list, and that is the index apply_tree_editor_action
  // expects for creating the first object.
  size_t last_with_buttons = 0;
  for (size_t position = 0; position < list->size(); ++position) {
    tree_object* object = list->at(position);
    // Skipping an empty slot does not renumber the others: position remains the index in the list,
    // as scan_form and apply_actions use it.
    if (!object) continue;
    write_text(ctx, "<tr>\n<td valign=\"top\">\n");
    CHECK_ERROR(ctx);
    if (!single) {
      bool buttons = write_object_buttons(ctx, object, type_text, position, list->size());
      CHECK_ERROR(ctx);
      if (buttons) last_with_buttons = position;
    }
    // The position goes along because the field names of the cell must end in it for scan_form to
    // find the object again.
    object->write_editor_cell(ctx, kind->key, static_cast<int32_t>(position));
    CHECK_ERROR(ctx);
    write_text(ctx, "</td></tr>\n");
    CHECK_ERROR(ctx);
  }

  if (filters) {
    write_text(ctx, "<tr><td valign=\"top\">\n");
    CHECK_ERROR(ctx);
    write_spacers(ctx, 4);
    CHECK_ERROR(ctx);
    write_text(ctx, "</td><td>\n");
    CHECK_ERROR(ctx);
    write_expanded(ctx, "{TREE_EDITOR_FINAL_FILTER}\n");
    CHECK_ERROR(ctx);
    write_text(ctx, "</td></tr>\n");
    CHECK_ERROR(ctx);
  }
  if (!single) {
    // Pressed on a list, it duplicates the last object that has buttons; on
    // an empty list it creates the first.
    write_text(ctx, "<tr><td valign=\"top\"><br>\n");
    CHECK_ERROR(ctx);
    // Two spacers put the button in the third column, under the duplicate buttons of the object
    // rows; one more fills the fourth.
    write_spacers(ctx, 2);
    CHECK_ERROR(ctx);
    write_text(ctx,
               image_button_html(ctx, object_button_name("duplicate this ", type_text, last_with_buttons), "duplicate.gif") +
                   "\n");
    CHECK_ERROR(ctx);
    write_spacers(ctx, 1);
    CHECK_ERROR(ctx);
    write_text(ctx, "</td><td><br>\n");
    CHECK_ERROR(ctx);
    set_language_variable(ctx, "OBJECTNAME", type_text);
    write_expanded(ctx, "{TREE_EDITOR_CREATE}");
    CHECK_ERROR(ctx);
    write_text(ctx, "</td></tr>\n");
    CHECK_ERROR(ctx);
  }
  write_text(ctx, "</table> <!-- end of tree items table -->\n");
  CHECK_ERROR(ctx);
  if (!single) {
    write_frame_foot(ctx);
    CHECK_ERROR(ctx);
  }
}

bool has_tree_editor_input(thread_struct* ctx, const char* kind_key) {
  // Only tests the request: the null list passed to scan_form keeps it from setting fields or the
  // scroll and button state in ctx, and the recorded actions are dropped. A null or unknown key
  // answers false without an error.
  const editor_kind* kind = kind_key ? find_kind(kind_key) : nullptr;
  if (!kind) return false;
  std::string type_text = get_language_text(ctx, kind->type_text_key).str();
  editor_actions ignored;
  // A malformed field name counts as input too: applying it reports it.
  return scan_form(ctx, *kind, type_text, nullptr, ignored);
}

void apply_tree_editor_action(thread_struct* ctx, const char* kind_key) {
  const editor_kind* kind = known_kind(ctx, kind_key);
  CHECK_ERROR(ctx);
  // Nothing of the kind in the request: nothing to prepare or change.
  if (!has_tree_editor_input(ctx, kind_key)) return;
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  set_entry_and_visitor_names(ctx);
  CHECK_ERROR(ctx);
  std::unique_ptr<object_list> list = prepare_kind(ctx, *kind);
  CHECK_ERROR(ctx);
  if (!list) return;
  sstring kept_xref_groups;
  if (std::string_view(kind->key) == "dbfield") {
    // Taken down before the scan sets or moves any field, while the groups still agree with the
    // list; save_profile reads the text back after the change.
    kept_xref_groups = write_cross_reference_groups_section(ctx, false);
    CHECK_ERROR(ctx);
  }
  std::string type_text = get_language_text(ctx, kind->type_text_key).str();
  editor_actions actions;
  // All field values are set before any button takes effect, so the edits typed beside a pressed
  // button land on the objects they were typed for.
  scan_form(ctx, *kind, type_text, list.get(), actions);
  CHECK_ERROR(ctx);

  bool changed = apply_actions(ctx, *kind, *list, actions);
  CHECK_ERROR(ctx);
  if (list->size() == 0 && actions.duplicate.is(0, -1)) {
    // The create row of an empty list; saved with the next change or save.
    std::unique_ptr<tree_object> created(create_tree_object(ctx, kind->key));
    CHECK_ERROR(ctx);
    if (!list->insert(0, created.get())) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    // The list owns the new object from here on; on the failure path above the unique_ptr still
    // frees it.
    created.release();
  }
  // Field values alone do not count as a change: without a button that altered the list they stay
  // in memory and no file is written here.
  if (!changed) return;
  save_profile(ctx, *kind, kept_xref_groups);
  CHECK_ERROR(ctx);
}

tree_object* create_tree_object(thread_struct* ctx, const char* kind_key) {
  // A null key becomes an empty one, which matches no branch and ends in the internal error below,
  // as does "scheduledaction" without its hook. The object returned belongs to the caller.
  std::string_view key = kind_key ? kind_key : "";
  if (key == "logfield") return new log_field_info();
  if (key == "dbfield") return new database_field_info(ctx->run_state, ctx->config);
  if (key == "logfilter" || key == "logparsingfilter") return new log_filter();
  if (key == "view") return new view(ctx);
  if (key == "logsource") return new log_source_info();
  if (key == "scheduledaction" && schedule_hooks().create_entry) return schedule_hooks().create_entry(ctx);
  RAISE_INTERNAL_ERROR(ctx);
  return nullptr;
}

// Replaces all the hooks at once, so a later registration must supply the complete set again.
void register_schedule_list_hooks(const schedule_list_hooks& hooks) { schedule_hooks() = hooks; }
