// The fields a browser submits for a page's form when no button is
// pressed, read from the page by a small HTML parser (python3's), so that
// tests post back exactly what a browser would: text, hidden and password
// inputs, ticked boxes, textareas, each select's selected entry (else its
// first), an entry without a value sending its text; in document order.
#pragma once

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/sstring.h"
#include "report_test_support.h"
#include "test_support.h"

// The page passes to python3 through a file and comes back as one "name=value" line per field.
// Both halves are percent-encoded, so a newline or "=" inside a value cannot split a line or shift
// the separator.
inline std::vector<std::pair<std::string, std::string>> browser_form(const std::string& html) {
  // Character references are resolved by the parser, and Latin-1 has a character for every byte,
  // so no page fails to decode. A new option closes the one before it, since pages may omit
  // </option>. When several entries of a select are marked selected, the last one counts. One
  // newline right after <textarea> is dropped, as HTML parsing does, and a second one stays.
  static const char* const script = R"PY(
import sys, urllib.parse
from html.parser import HTMLParser
class Form(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.fields = []; self.select = None; self.options = []; self.option = None; self.area = None
    def end_option(self):
        if self.option is not None:
            self.options.append(self.option); self.option = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'input':
            kind = (a.get('type') or 'text').lower()
            if 'name' not in a: return
            if kind in ('text', 'hidden', 'password'):
                self.fields.append((a['name'], a.get('value') or ''))
            elif kind in ('checkbox', 'radio') and 'checked' in a:
                self.fields.append((a['name'], a.get('value', 'on')))
        elif tag == 'textarea' and 'name' in a:
            self.area = [a['name'], '']
        elif tag == 'select':
            self.select = a.get('name'); self.options = []
        elif tag == 'option' and self.select is not None:
            self.end_option()
            self.option = {'value': a.get('value'), 'selected': 'selected' in a, 'text': ''}
    def handle_data(self, data):
        if self.option is not None: self.option['text'] += data
        if self.area is not None: self.area[1] += data
    def handle_endtag(self, tag):
        if tag == 'option': self.end_option()
        if tag == 'textarea' and self.area is not None:
            text = self.area[1][1:] if self.area[1].startswith('\n') else self.area[1]
            self.fields.append((self.area[0], text)); self.area = None
        if tag == 'select' and self.select is not None:
            self.end_option()
            chosen = [o for o in self.options if o['selected']]
            o = chosen[-1] if chosen else (self.options[0] if self.options else None)
            if o is not None:
                value = o['value'] if o['value'] is not None else ' '.join(o['text'].split())
                self.fields.append((self.select, value))
            self.select = None
form = Form()
form.feed(open(sys.argv[1], encoding='latin-1').read())
for name, value in form.fields:
    print(urllib.parse.quote(name, safe='') + '=' + urllib.parse.quote(value, safe=''))
)PY";
  scratch_folder folder;
  // Each temporary stream closes at the end of its statement, so both files are complete on disk
  // before python3 opens them.
  std::ofstream(folder.path + "/form.py") << script;
  std::ofstream(folder.path + "/page.html", std::ios::binary) << html;
  std::string output = command_output("/usr/bin/python3 " + folder.path + "/form.py " + folder.path + "/page.html");
  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string& line : lines_of(output)) {
    // The first "=" is always the separator: a name "a=b" with value "c" arrives as "a%3Db=c".
    size_t equals = line.find('=');
    std::string name = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    // Decoding shortens the text within its own buffer, and the returned length cuts off what is
    // left behind it: "%2Fa" goes from 4 characters to 2.
    name.resize(url_decode_in_place(name.data()));
    value.resize(url_decode_in_place(value.data()));
    fields.emplace_back(name, value);
  }
  return fields;
}

// The fields as a form body ("application/x-www-form-urlencoded").
inline std::string browser_form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Even a field with an empty name and value adds "=", so an empty body means that no field has
    // been written yet. The fields a=1 and b with no value give "a=1&b=".
    if (!body.empty()) body += "&";
    body += form_encode(name) + "=" + form_encode(value);
  }
  return body;
}
