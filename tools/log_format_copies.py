#!/usr/bin/env python3
"""Every copy of a built-in log format description that a version of this
repository writes into "LogFormats" of a data directory, on every road.

A copy is the description's template (data/log_formats/<name>) expanded with
the shared snippets (data/log_format_snippets.txt), the family texts
(data/log_format_families/) and the language texts, then %XX-decoded. Until
the installer kept square brackets as written (it calls
expand_and_decode_text_keeping_brackets since), a "[word]" in a comment
became a documentation reference whose form depends on the road that wrote
the copy:

  web server     <a target="varnelt_docs" href="PROGRAM?ho+word">label</a>
                 (the built-in server's handlers, and a CGI under any name)
  command line   "label"   (a run on line without a web request)
  offline        label     (no road builds the catalog off line, but the
                           unit tests' set-up does, and the lists held that
                           form before this script)

where label is the option's label when the word names an option, else the
word in double quotes. The program digests a copy with PROGRAM left out of
its help links, so the web server's forms are listed in that form and stand
for every program and script name.

The script walks every commit reachable from REF (--full-history, merged
branches included) that changed a description, a snippet, a family text,
the language texts, the option table, the expander or the installer;
emulates that commit's installer on each road; checks that every copy listed
in data/log_format_replaced_copies.txt and tests/fixtures/log_format_manifest.txt
is one that some commit wrote (prints those that are not: find out why
before trusting the lists); and with --write rewrites both lists: the
manifest with today's copies (the working tree's templates, which every road
writes alike), the replaced list with every other copy that any commit wrote
on any road of a description that still exists. It removes no listed copy
but today's. The test LogFormatCopies.ManifestListsWhatTheProgramWrites
compares the program's real copies on every road with the manifest.

Run it from the repository's root with python3 and git:

    tools/log_format_copies.py                # check; say what --write would change
    tools/log_format_copies.py --write        # rewrite both lists
    tools/log_format_copies.py --verbose      # also name each commit and each line
    tools/log_format_copies.py --ref main     # walk main instead of HEAD

After merging branches that changed descriptions (or after changing one),
run it with --write and commit both lists; a conflict in either list is
resolved by taking either side and running it again. It takes a minute or
two. A commit whose templates use what the emulation does not know (a
directive other than QUOTE, QUOTEVAR, IFEQUAL and IFDEFINED, an option's
value, a [docs-...] reference) stops it with a message saying so.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys

REPLACED = "data/log_format_replaced_copies.txt"
MANIFEST = "tests/fixtures/log_format_manifest.txt"
DESCRIPTIONS = "data/log_formats/"
FAMILIES = "data/log_format_families/"
SNIPPETS = "data/log_format_snippets.txt"
LANGUAGES = "data/languages/"
INSTALLER = "src/logformat/log_formats.cpp"
# The paths whose change can change a copy: what the copies are made of and
# the code that makes them (the expander moved from config to core).
INPUTS = [DESCRIPTIONS, FAMILIES, SNIPPETS, LANGUAGES, INSTALLER, "src/config/template_expander.cpp",
          "src/core/template_expander.cpp", "src/core/template_expander.h", "src/config/config_defaults.cpp"]
# The installer that keeps "[...]" as written calls this expansion.
AS_WRITTEN_MARK = "expand_and_decode_text_keeping_brackets"
LINK_START = '<a target="varnelt_docs" href="'
ROADS = ("command line", "web server", "offline")


class Failure(Exception):
    pass


def git(*args, text=True):
    return subprocess.run(["git", *args], check=True, capture_output=True, text=text).stdout


class Blobs:
    """Blob contents by id, read through one git cat-file process."""

    def __init__(self):
        self.process = subprocess.Popen(["git", "cat-file", "--batch"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        self.cache = {}

    def __call__(self, blob):
        if blob not in self.cache:
            self.process.stdin.write(blob.encode() + b"\n")
            self.process.stdin.flush()
            header = self.process.stdout.readline().split()
            size = int(header[2])
            data = self.process.stdout.read(size + 1)[:size]
            self.cache[blob] = data.decode("latin-1")
        return self.cache[blob]


def tree_blobs(commit, paths):
    """Path to blob id of every file under the paths at the commit."""
    listing = git("ls-tree", "-r", commit, "--", *paths)
    blobs = {}
    for line in listing.splitlines():
        meta, path = line.split("\t", 1)
        blobs[path] = meta.split()[2]
    return blobs


def worktree_files(paths):
    files = {}
    for path in paths:
        if os.path.isfile(path):
            files[path] = path
        elif os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                if os.path.isfile(os.path.join(path, name)):
                    files[os.path.join(path, name)] = os.path.join(path, name)
    return files


def embedded_lines(text):
    """The lines of a data file as the program carries them (CR LF read as LF)."""
    lines = []
    start = 0
    while start < len(text):
        end = text.find("\n", start)
        if end < 0:
            end = len(text)
        line = text[start:end]
        if line.endswith("\r"):
            line = line[:-1]
        lines.append(line)
        start = end + 1
    return lines


def snippets_of(text):
    """The "@@ NAME" snippets of a snippet or family file."""
    snippets = {}
    name = None
    body = None
    for line in embedded_lines(text):
        if line.startswith("@@ "):
            if name is not None:
                snippets[name] = body
            name = line[3:]
            body = None
            continue
        if name is None:
            continue
        body = line if body is None else body + "\n" + line
    if name is not None:
        snippets[name] = body or ""
    return snippets


def language_texts(text):
    """The NAME "text" pairs of a language module, as its reader tokenizes it."""
    tokens = []
    token = None
    quote = None
    i = 0
    while i < len(text):
        c = text[i]
        if c == "&" and text[i + 1:i + 2].isdigit() and len(text) > i + 3:
            digits = ""
            j = i + 1
            while j <= i + 3 and text[j:j + 1].isdigit():
                digits += text[j]
                j += 1
            if int(digits) != 0:
                token = (token or "") + chr(int(digits) & 0xFF)
                i += 4
                if text[i:i + 1] == ";":
                    i += 1
                continue
        i += 1
        if quote:
            if c == quote:
                quote = None
                tokens.append(token or "")
                token = None
            else:
                token = (token or "") + c
            continue
        if c == "#":
            if token is not None:
                tokens.append(token)
                token = None
            while i < len(text) and text[i] not in "\r\n":
                i += 1
        elif c in " \t\r\n":
            if token is not None:
                tokens.append(token)
                token = None
        elif c in "\"'":
            quote = c
            token = token or ""
        else:
            token = (token or "") + c
    if token is not None:
        tokens.append(token)
    return {tokens[k].upper(): tokens[k + 1] for k in range(0, len(tokens) - 1, 2)}


OPTION_ROW = re.compile(r'\{"([A-Za-z0-9_]+)", "([A-Za-z0-9_]*)", "')


def option_names(source):
    """The (long name, short name) pairs of the option table's declarations, in order."""
    return OPTION_ROW.findall(source)


def split_directive_parts(text):
    """The text cut at every ":" outside curly brackets."""
    parts = []
    depth = 0
    start = 0
    for i, c in enumerate(text):
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth < 0:
                break
        elif c == ":" and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    if depth != 0:
        raise Failure("mismatched curly brackets in " + text)
    parts.append(text[start:])
    return parts


def percent_encode_all(text):
    out = []
    i = 0
    while i < len(text):
        if text[i] == "%" and re.match(r"[0-9A-Fa-f]{2}", text[i + 1:i + 3]):
            out.append(text[i:i + 3])
            i += 3
            continue
        out.append("%%%02X" % ord(text[i]))
        i += 1
    return "".join(out)


def url_decode(text):
    return re.sub(r"%([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), text)


class Context:
    """What one commit's installer expands with: snippets and family texts
    (set as language variables), the language modules and the option table."""

    def __init__(self, variables, module_texts, options):
        self.variables = variables
        self.module_texts = module_texts
        self.options = options
        self.option_by_name = {}
        # The first option in the table's order whose long or short name it is.
        for long_name, short_name in options:
            for name in (long_name, short_name):
                if name:
                    self.option_by_name.setdefault(name.lower(), short_name)

    def defined(self, name, parameters):
        key = name.upper()
        return key in parameters or key in self.variables or key in self.module_texts

    def text(self, name, parameters):
        key = name.upper()
        for table in (parameters, self.variables, self.module_texts):
            if key in table:
                return table[key]
        return name


REFERENCE_CHARACTER = re.compile(r"[\[\]{}]")


class Expander:
    """The template expander, for what description templates hold."""

    def __init__(self, context, parameters, road):
        self.context = context
        self.parameters = parameters
        self.road = road  # one of ROADS, or "as written"
        self.depth = 0
        self.documentation_references = 0

    def references(self, text):
        return ("{" in text) or (self.road != "as written" and "[" in text)

    def expand(self, text):
        self.depth += 1
        if self.depth > 64:
            raise Failure("expansion too deep: " + text[:60])
        out = []
        copy_mark = 0
        open_depth = 0
        curly = None
        square = None
        position = 0
        while True:
            match = REFERENCE_CHARACTER.search(text, position)
            if not match:
                break
            i = match.start()
            position = i + 1
            c = text[i]
            replacement = ""
            if c == "[" and curly is None and self.road != "as written":
                if open_depth == 0:
                    out.append(text[copy_mark:i])
                    copy_mark = i
                    square = i
                open_depth += 1
            elif c == "{" and square is None:
                if open_depth == 0:
                    out.append(text[copy_mark:i])
                    copy_mark = i
                    curly = i
                open_depth += 1
            elif c == "}" and curly is not None:
                open_depth -= 1
                if open_depth == 0:
                    replacement = self.name(text[curly + 1:i])
                    curly = None
                    copy_mark = i + 1
            elif c == "]" and square is not None:
                open_depth -= 1
                if open_depth == 0:
                    replacement = self.documentation_reference(text[square + 1:i])
                    square = None
                    copy_mark = i + 1
            if replacement:
                rounds = 0
                while self.references(replacement):
                    rounds += 1
                    if rounds > 64:
                        raise Failure("expansion too deep: " + replacement[:60])
                    replacement = self.expand(replacement)
                out.append(replacement)
        if open_depth != 0:
            raise Failure("mismatched brackets")
        out.append(text[copy_mark:])
        self.depth -= 1
        return "".join(out)

    def name(self, name):
        for prefix in ("FULLLINK:", "LOGFORMATS", "IMAGE:", "PLURALIZE:", "CAPITALIZE:", "FAQ:", "STARTFORM"):
            if name.startswith(prefix):
                raise Failure("a description uses {%s...}, which this script does not know" % prefix)
        if name.startswith("IFDEFINED:"):
            parts = [self.expand(part) for part in split_directive_parts(name)]
            if len(parts) < 3:
                return ""
            return parts[2] if self.context.defined(parts[1], self.parameters) else ""
        if name.startswith("IFEQUAL:"):
            parts = split_directive_parts(name[8:])
            if len(parts) != 6:
                raise Failure("IFEQUAL without six parts: " + name)
            parts = [self.expand(part) for part in parts]
            return parts[3] if parts[0].lower() == parts[1].lower() else parts[5]
        if name.startswith("QUOTEVAR:"):
            return percent_encode_all(self.context.text(name[9:], self.parameters))
        if name.startswith("QUOTE:"):
            return percent_encode_all(name[6:])
        resolved = self.expand(name) if self.references(name) else name
        if self.context.defined(resolved, self.parameters):
            return self.context.text(resolved, self.parameters)
        if any(resolved.lower() == long_name.lower() for long_name, _ in self.context.options):
            raise Failure("a description names the option {%s}, whose value depends on the run" % resolved)
        return resolved

    def documentation_reference(self, content):
        self.documentation_references += 1
        if content.lower().startswith(("docs-", "faq-", "cat-")):
            raise Failure("a description holds [%s], which this script does not know" % content)
        short_name = self.context.option_by_name.get(content.lower())
        if short_name is not None:
            label = self.context.text("OPTION_LABEL_" + short_name, self.parameters)
        else:
            label = '"' + content + '"'
        if self.road == "web server":
            # PROGRAM stays out: the canonical form (see the header).
            return LINK_START + "?ho+" + content + '">' + label + "</a>"
        if self.road == "command line":
            return '"' + label + '"'
        return label


def expand_description(context, template, road, references=None):
    """The file a description's template becomes on a road; references, a
    list, gets the number of documentation references expanded."""
    lines = embedded_lines(template)
    parameters = {}
    k = 0
    while k < len(lines) and lines[k].startswith("@@ "):
        name, _, value = lines[k][3:].partition(" ")
        parameters[name.upper()] = value
        k += 1
    text = "".join(line + "\n" for line in lines[k:])
    expander = Expander(context, parameters, road)
    expanded = url_decode(expander.expand(text))
    if references is not None:
        references.append(expander.documentation_references)
    return expanded


def digest(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


class Snapshot:
    """The inputs of the installer at one commit (or in the working tree)."""

    def __init__(self, files, read):
        self.descriptions = {path[len(DESCRIPTIONS):]: read(path) for path in sorted(files)
                             if path.startswith(DESCRIPTIONS) and "/" not in path[len(DESCRIPTIONS):]}
        variables = {}
        if SNIPPETS in files:
            variables.update({k.upper(): v for k, v in snippets_of(read(SNIPPETS)).items()})
        for path in sorted(files):
            if path.startswith(FAMILIES):
                variables.update({k.upper(): v for k, v in snippets_of(read(path)).items()})
        modules = {}
        for path in sorted(files):
            if path.startswith(LANGUAGES) and path.endswith(".txt"):
                modules.update(language_texts(read(path)))
        modules.setdefault("PRODUCT_NAME", "Varnelt")
        options = []
        for path in sorted(files):
            if path.endswith(".cpp") and "option_declarations[]" in read(path):
                options += option_names(read(path))
        installer = read(INSTALLER) if INSTALLER in files else ""
        self.as_written = AS_WRITTEN_MARK in installer
        expander = "".join(read(path) for path in files if "template_expander." in path)
        if not self.as_written and expander and '"<a target=\\"varnelt_docs\\" href=\\""' not in expander:
            raise Failure("the expander's help link is not the one this script writes")
        self.context = Context(variables, modules, options)

    def roads(self):
        return ("as written",) if self.as_written else ROADS


def option_table_paths(commit):
    found = git("grep", "-l", "option_declarations\\[\\] = ", commit, "--", "src")
    return [line.split(":", 1)[1] for line in found.splitlines()]


def digest_lines(path):
    lines = set()
    if not os.path.exists(path):
        return lines
    for line in open(path, encoding="latin-1"):
        line = line.rstrip("\n")
        if not line or line.startswith("#") or " " not in line:
            continue
        name, value = line.split(" ", 1)
        lines.add((name, value))
    return lines


def header_of(path):
    header = []
    for line in open(path, encoding="latin-1"):
        if not line.startswith("#"):
            break
        header.append(line)
    return "".join(header)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ref", default="HEAD", help="the history to walk (default HEAD)")
    parser.add_argument("--write", action="store_true", help="rewrite the manifest and the replaced list")
    parser.add_argument("--verbose", action="store_true", help="name each commit walked")
    arguments = parser.parse_args()
    if not os.path.exists(INSTALLER):
        sys.exit("run this from the repository's root")

    blobs = Blobs()
    commits = git("rev-list", "--reverse", "--topo-order", "--full-history", arguments.ref, "--", *INPUTS).split()
    # copies[name][digest] = (road, first commit)
    copies = {}
    memo = {}
    for number, commit in enumerate(commits):
        files = tree_blobs(commit, INPUTS + option_table_paths(commit))
        try:
            snapshot = Snapshot(files, lambda path: blobs(files[path]))
        except Failure as failure:
            sys.exit("%s: %s" % (commit[:10], failure))
        if arguments.verbose:
            print("%4d/%d %s %d descriptions" % (number + 1, len(commits), commit[:10], len(snapshot.descriptions)))
        context_key = tuple(sorted((p, b) for p, b in files.items() if not p.startswith(DESCRIPTIONS)))
        for name, template in snapshot.descriptions.items():
            key = (files[DESCRIPTIONS + name], hash(context_key))
            if key not in memo:
                # Without a documentation reference every road writes the first road's text.
                forms = {}
                for road in snapshot.roads():
                    references = []
                    try:
                        forms[road] = digest(expand_description(snapshot.context, template, road, references))
                    except Failure as failure:
                        sys.exit("%s %s: %s" % (commit[:10], name, failure))
                    if not references[0]:
                        break
                memo[key] = forms
            for road, d in memo[key].items():
                copies.setdefault(name, {}).setdefault(d, (road, commit))

    worktree = worktree_files(INPUTS)
    for path in option_table_paths("HEAD"):
        worktree[path] = path
    today = Snapshot(worktree, lambda path: open(path, encoding="latin-1", newline="").read())
    if not today.as_written:
        print("The working tree's installer writes square brackets by road: the manifest lists the command line's.")
    todays = {name: digest(expand_description(today.context, template, today.roads()[0]))
              for name, template in today.descriptions.items()}

    listed_replaced = digest_lines(REPLACED)
    listed_manifest = digest_lines(MANIFEST)
    def written_on(roads):
        return {(name, d) for name, forms in copies.items() for d, (road, _) in forms.items() if road in roads}
    listed = (listed_replaced | listed_manifest) - set(todays.items())
    offline_only = listed & written_on(("offline",)) - written_on(("command line", "web server", "as written"))
    unexplained = sorted(listed - written_on(ROADS + ("as written",)))
    print("%d commits walked; %d copies of %d descriptions" %
          (len(commits), sum(len(forms) for forms in copies.values()), len(copies)))
    print("Of the %d earlier copies listed, %d are of the form only an offline run writes (a [word] as its "
          "bare label)." % (len(listed), len(offline_only)))
    if unexplained:
        print("Listed copies that no commit wrote (find out why before trusting this):")
        for name, d in unexplained:
            print("  %s %s" % (name, d))
    else:
        print("Every copy listed before is one that a commit wrote.")

    # What was listed stays listed (but today's copies): a copy that no
    # commit wrote is said above, not dropped.
    replaced = {(name, d) for name, d in listed_replaced if todays.get(name) != d}
    for name, forms in copies.items():
        if name not in todays:
            continue
        for d in forms:
            if d != todays[name]:
                replaced.add((name, d))
    manifest = set(todays.items())
    for label, path, wanted, listed in (("replaced", REPLACED, replaced, listed_replaced),
                                        ("manifest", MANIFEST, manifest, listed_manifest)):
        added = sorted(wanted - listed)
        removed = sorted(listed - wanted)
        print("%s: %d lines, %d to add, %d to remove" % (path, len(wanted), len(added), len(removed)))
        if arguments.verbose:
            for name, d in added:
                road = copies.get(name, {}).get(d, ("today", ""))[0]
                print("  + %s %s (%s)" % (name, d, road))
            for name, d in removed:
                print("  - %s %s" % (name, d))
        if arguments.write:
            header = header_of(path)
            with open(path, "w", encoding="latin-1", newline="\n") as out:
                out.write(header)
                for name, d in sorted(wanted):
                    out.write("%s %s\n" % (name, d))
    return 1 if unexplained else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        sys.exit(str(failure))
