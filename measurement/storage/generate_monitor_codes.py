#!/usr/bin/python3
"""Writes docs/monitor-codes.md: every message code the measurement engine
logs, with its level, its text and the file that logs it.

The codes are read from the sources themselves: calls of the monitor's
logWithLevel(level, code, text, ...), of the utilities logger's
VULLogError/VULLogWarning/VULLogInfo(service, force, VULMessageCode(code),
text) and of the network's VULNetwork_logWithLevel(level, code, text, ...),
and calls of the small functions that pass their own parameters on to one
of these (a file's `log(code, message)` with a fixed level, say), found by
reading their definitions. A code kept in a table of initialisers next to
the call ({"_sid", 23177, "Failed to ..."}) is read from the table.

  generate_monitor_codes.py            rewrite docs/monitor-codes.md
  generate_monitor_codes.py --check    fail when it is not what the sources say
  generate_monitor_codes.py --root DIR --out FILE   another tree (the tests')

System python3, standard library only.
"""

import argparse
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
SOURCE_FOLDERS = ("measurement",)
DOC = "docs/monitor-codes.md"
COMMAND = "python3 measurement/storage/generate_monitor_codes.py"

IDENT = re.compile(r"[A-Za-z_]\w*")
LEVEL = re.compile(r"^VAZMonitorLevel::(\w+)$")
KEYWORDS = {"if", "for", "while", "switch", "return", "catch", "sizeof", "decltype", "static_assert", "alignof"}


# ---------------------------------------------------------------------------
# Reading C++ well enough: comments blanked, strings kept, brackets matched.

def blank_comments(text):
    """The source with every comment replaced by spaces (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == '"' or c == "'":
            end = skip_literal(text, i)
            out.append(text[i:end])
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_literal(text, i):
    """The index after the string or character literal starting at i."""
    quote = text[i]
    if quote == '"' and i > 0 and text[i - 1] == "R":  # R"delim( ... )delim"
        open_paren = text.index("(", i)
        delim = text[i + 1:open_paren]
        return text.index(")" + delim + '"', open_paren) + len(delim) + 2
    j = i + 1
    while j < len(text) and text[j] != quote:
        j += 2 if text[j] == "\\" else 1
    return j + 1


def matching(text, i):
    """The index of the bracket that closes the one at i."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = [pairs[text[i]]]
    j = i + 1
    while j < len(text):
        c = text[j]
        if c in "\"'":
            j = skip_literal(text, j)
            continue
        if c in pairs:
            stack.append(pairs[c])
        elif c in ")]}":
            if c != stack[-1]:
                return -1
            stack.pop()
            if not stack:
                return j
        j += 1
    return -1


def split_arguments(text):
    """The top-level comma-separated parts of an argument list."""
    parts = split_top_level(text, ",")
    return [] if parts == [""] else parts


def split_top_level(text, separator):
    """The parts of text between separators outside brackets, strings and
    template arguments (std::map<K, V>)."""
    parts, depth, angles, start, j = [], 0, 0, 0, 0
    while j < len(text):
        c = text[j]
        if c in "\"'":
            j = skip_literal(text, j)
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "<" and depth == 0 and re.search(r"\w$", text[start:j]) and is_template_open(text, j):
            angles += 1
        elif c == ">" and depth == 0 and angles > 0:
            angles -= 1
        elif c == separator and depth == 0 and angles == 0:
            parts.append(text[start:j].strip())
            start = j + 1
        j += 1
    parts.append(text[start:].strip())
    return parts


def is_template_open(text, j):
    """Whether the "<" at j opens template arguments (std::vector<T, U>)."""
    close = text.find(">", j)
    return close > 0 and not re.search(r"[;{}()]|<<|\|\||&&", text[j + 1:close])


def unescape(body):
    simple = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0", "r": "\r"}
    return re.sub(r"\\(.)", lambda m: simple.get(m.group(1), m.group(1)), body)


STRING_PIECE = re.compile(r'^(?:std::string(?:_view)?\s*\(\s*)?((?:"(?:[^"\\]|\\.)*"\s*)+)\)?$')


def string_value(expression):
    """The text of a string literal (adjacent literals joined), else None."""
    m = STRING_PIECE.match(expression.strip())
    if not m:
        return None
    return "".join(unescape(b) for b in re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1)))


def text_of(expression):
    """A message as the reader sees it: literals as they are, any other part
    of a concatenation as {expression}."""
    pieces = []
    for part in split_top_level(expression, "+"):
        value = string_value(part)
        formatted = re.match(r'platform::format\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)[,)]', part)
        if value is None and formatted:
            value = string_value(formatted.group(1))  # its %-directives stand for the values
        pieces.append(value if value is not None else "{" + " ".join(part.split()) + "}")
    return "".join(pieces)


# ---------------------------------------------------------------------------
# Calls and the functions that hold them.

class Call:
    def __init__(self, name, arguments, offset, line):
        self.name, self.arguments, self.offset, self.line = name, arguments, offset, line


class Function:
    def __init__(self, name, parameters, body_start, body_end):
        self.name, self.parameters, self.body_start, self.body_end = name, parameters, body_start, body_end


def calls_in(text, names):
    found = []
    for m in re.finditer(r"\b(" + "|".join(map(re.escape, sorted(names))) + r")\s*\(", text):
        open_paren = m.end() - 1
        close = matching(text, open_paren)
        if close < 0:
            continue
        before = text[:m.start()].rstrip()
        if re.search(r"[\w>&*]$", before) and not re.search(r"(\b(return|else|co_return)|->)$", before):
            continue  # a declaration or definition, not a call
        if re.match(r"\s*(?:const\s*)?(?:override\s*)?[{;]", text[close + 1:]) and before.endswith("::"):
            continue  # a member defined out of its class
        found.append(Call(m.group(1), split_arguments(text[open_paren + 1:close]), m.start(),
                          text.count("\n", 0, m.start()) + 1))
    return found


def functions_in(text):
    """Function definitions: a name, its parameters and its body."""
    found = []
    for m in re.finditer(r"\b(\w+)\s*\(", text):
        name = m.group(1)
        if name in KEYWORDS:
            continue
        open_paren = m.end() - 1
        close = matching(text, open_paren)
        if close < 0:
            continue
        rest = re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:->\s*[\w:<>&*\s]+?)?\s*\{", text[close + 1:])
        if not rest:
            continue
        # A definition's name follows a type (or "::"), not an operator.
        before = text[:m.start()].rstrip()
        if not before or not re.search(r"[\w>&*:]$", before) or re.search(r"\b(return|new|else)$", before):
            continue
        body_start = close + 1 + rest.end()
        body_end = matching(text, body_start - 1)
        if body_end < 0:
            continue
        parameters = []
        for parameter in split_arguments(text[open_paren + 1:close]):
            declaration = parameter.split("=")[0].strip()
            names = IDENT.findall(declaration)
            parameters.append(names[-1] if names else "")
        found.append(Function(name, parameters, body_start, body_end))
    return found


def enclosing(functions, offset):
    inside = [f for f in functions if f.body_start <= offset < f.body_end]
    return min(inside, key=lambda f: f.body_end - f.body_start) if inside else None


# ---------------------------------------------------------------------------
# Sinks: where a code ends up, and how its level, code and text are read.

class Sink:
    """level: ("fixed", name) | ("arg", index) | ("map", index, {int: name});
    code and text: the argument index (code may read VULMessageCode(n))."""

    def __init__(self, level, code, text, fixed_text=None):
        self.level, self.code, self.text, self.fixed_text = level, code, text, fixed_text


def base_sinks(sources):
    sinks = {
        "logWithLevel": Sink(("arg", 0), 1, 2),
        "VULLogError": Sink(("fixed", "Error (utilities logger)"), 2, 3),
        "VULLogWarning": Sink(("fixed", "Warning (utilities logger)"), 2, 3),
        "VULLogInfo": Sink(("fixed", "Info (utilities logger)"), 2, 3),
    }
    # The network's integer levels, as the engine's delegate maps them.
    mapping = {}
    for text in sources.values():
        for m in re.finditer(r"VULNetwork_logWithLevel\(int level[^)]*\)\s*\{", text):
            body = text[m.end() - 1:matching(text, m.end() - 1)]
            mapping = {int(n): level for n, level in
                       re.findall(r"case\s+(\d+)\s*:\s*\w+\s*=\s*VAZMonitorLevel::(\w+)", body)}
            default = re.search(r"\w+\s*=\s*VAZMonitorLevel::(\w+)\s*;", body)
            if default:
                mapping["default"] = default.group(1)
    sinks["VULNetwork_logWithLevel"] = Sink(("map", 0, mapping), 1, 2)
    return sinks


def constants_in(text):
    return {name: int(value) for name, value in
            re.findall(r"constexpr\s+[\w:]+\s+(\w+)\s*=\s*(-?\d+)\s*;", text)}


def code_of(expression, constants):
    expression = expression.strip()
    m = re.fullmatch(r"VULMessageCode\(\s*(.+?)\s*\)", expression)
    if m:
        expression = m.group(1)
    m = re.fullmatch(r"(?:static_cast<[\w:]+>\()?\s*(-?\d+)\s*\)?", expression)
    if m:
        return int(m.group(1))
    return constants.get(expression)


def level_of(sink, arguments):
    kind = sink.level[0]
    if kind == "fixed":
        return sink.level[1]
    expression = arguments[sink.level[1]].strip() if sink.level[1] < len(arguments) else ""
    m = LEVEL.match(expression)
    if kind == "map":
        if re.fullmatch(r"\d+", expression):
            mapping = sink.level[2]
            return mapping.get(int(expression), mapping.get("default", expression))
        return m.group(1) if m else None
    return m.group(1) if m else None


def find_wrappers(path, text, functions, sinks, local):
    """Functions of this file whose body hands their own code parameter to a
    sink: calls of them are calls of the sink."""
    changed = True
    while changed:
        changed = False
        visible = dict(sinks)
        visible.update(local)
        for call in calls_in(text, visible):
            function = enclosing(functions, call.offset)
            if function is None or function.name in local or function.name == call.name:
                continue
            sink = visible[call.name]
            arguments = call.arguments
            if sink.code >= len(arguments) or bare_code(arguments[sink.code]) not in function.parameters:
                continue
            code = function.parameters.index(bare_code(arguments[sink.code]))
            level_expression = arguments[sink.level[1]].strip() if sink.level[0] != "fixed" else None
            if sink.level[0] == "fixed":
                level = sink.level
            elif LEVEL.match(level_expression or ""):
                level = ("fixed", LEVEL.match(level_expression).group(1))
            elif level_expression in function.parameters:
                index = function.parameters.index(level_expression)
                level = ("map", index, sink.level[2]) if sink.level[0] == "map" else ("arg", index)
            else:
                level = ("fixed", "{" + level_expression + "}")
            text_expression = arguments[sink.text].strip() if sink.text < len(arguments) else ""
            if text_expression in function.parameters:
                wrapper = Sink(level, code, function.parameters.index(text_expression))
            else:
                wrapper = Sink(level, code, -1, text_of(text_expression))
            local[function.name] = wrapper
            changed = True


def table_rows(text, function, call, sink):
    """A loop over a table of initialisers: {..., code, "text", ...} rows in
    the function that holds the call, when the call reads row.code."""
    code_expression = call.arguments[sink.code].strip()
    if not re.fullmatch(r"\w+(?:\.\w+)+", code_expression) or function is None:
        return []
    # Only a row the function itself took from a table: the loop variable of
    # a range-for, or a name it set from the table.
    root = re.escape(code_expression.split(".")[0])
    body = text[function.body_start:call.offset]
    if not re.search(r"for\s*\([^;]*\b" + root + r"\s*:|\b" + root + r"\s*=[^=]", body):
        return []
    # The rows before the call in its function, else (a table kept at file
    # scope) those of the whole file.
    rows = TABLE_ROW.findall(body) or TABLE_ROW.findall(text)
    return [(int(code), string_value(message)) for code, message in rows]


# {12345, "text"} or {"name", 12345, "text" "more text"}
TABLE_ROW = re.compile(r'\{(?:\s*"(?:[^"\\]|\\.)*"\s*,)?\s*(\d+)\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\}')


# ---------------------------------------------------------------------------

def read_sources(root):
    sources = {}
    for folder in SOURCE_FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h") or "tests" in path.relative_to(root).parts:
                continue
            sources[path.relative_to(root).as_posix()] = blank_comments(path.read_text(encoding="utf-8"))
    return sources


def collect(root):
    sources = read_sources(root)
    sinks = base_sinks(sources)
    parsed = {path: functions_in(text) for path, text in sources.items()}
    # Wrappers in headers serve every file; those of a source file serve it alone.
    shared = {}
    for path, text in sources.items():
        if path.endswith(".h"):
            find_wrappers(path, text, parsed[path], sinks, shared)
    rows, unread = set(), []
    for path, text in sources.items():
        local = dict(shared)
        if path.endswith(".cpp"):
            find_wrappers(path, text, parsed[path], dict(sinks, **shared), local)
        visible = dict(sinks)
        visible.update(local)
        # The file's own constants, then those of its header.
        constants = constants_in(sources.get(path[:-len(pathlib.Path(path).suffix)] + ".h", ""))
        constants.update(constants_in(text))
        for call in calls_in(text, visible):
            function = enclosing(parsed[path], call.offset)
            sink = visible[call.name]
            if function is not None and _is_pass_through(call, sink, function):
                continue
            arguments = call.arguments
            if sink.code >= len(arguments):
                continue
            code = code_of(arguments[sink.code], constants)
            level = level_of(sink, arguments)
            if sink.level[0] == "fixed" and level is None:
                level = sink.level[1]
            if sink.text >= 0:
                message = text_of(arguments[sink.text]) if sink.text < len(arguments) else ""
            else:
                message = sink.fixed_text
            if code is None:
                table = table_rows(text, function, call, sink)
                for table_code, table_text in table:
                    rows.add((table_code, level or "{" + arguments[sink.level[1]].strip() + "}", table_text, path))
                # A name the sources do not say the value of; anything else
                # in that place (another class's logWithLevel) is no code.
                if not table and re.fullmatch(r"\w+(?:(?:\.|->)\w+)*", arguments[sink.code].strip()):
                    unread.append((path, call.name, arguments[sink.code].strip()))
                continue
            if level is None:
                level = "{" + arguments[sink.level[1]].strip() + "}"
            rows.add((code, level, message, path))
    return sorted(rows, key=lambda r: (r[0], r[3], r[2], r[1])), sorted(set(unread))


def _is_pass_through(call, sink, function):
    """Whether this call hands on the code its function was given."""
    return sink.code < len(call.arguments) and bare_code(call.arguments[sink.code]) in function.parameters


def bare_code(expression):
    m = re.fullmatch(r"\s*VULMessageCode\(\s*(\w+)\s*\)\s*", expression)
    return m.group(1) if m else expression.strip()


def cell(text):
    text = text.replace("\\", "\\\\").replace("|", "\\|").replace("\n", "\\n").replace("\t", "\\t")
    return text.replace("\0", "\\0")


def render(rows, unread):
    lines = [
        "# Monitor codes",
        "",
        "Every message code the measurement engine logs: the monitor's coded messages and the",
        "utilities logger's. Written by `" + COMMAND + "` from the sources; the",
        "`monitor_codes` test fails when this file is not what they say. A part of a text",
        "written `{expression}` is filled in when the line is logged; a level written",
        "`{expression}` is chosen by the caller.",
        "",
        "| code | level | text | file |",
        "| ---: | --- | --- | --- |",
    ]
    for code, level, text, path in rows:
        lines.append("| %d | %s | %s | `%s` |" % (code, cell(level), cell(text), path))
    by_code, by_text = {}, {}
    for code, level, text, path in rows:
        by_code.setdefault(code, set()).add(text)
        by_text.setdefault(text, set()).add(code)
    shared_codes = [(code, texts) for code, texts in sorted(by_code.items()) if len(texts) > 1]
    shared_texts = [(text, codes) for text, codes in sorted(by_text.items(), key=lambda t: min(t[1])) if len(codes) > 1]
    lines += ["", "## Codes with more than one text", "",
              "One code for one check, worded for what it found (13000: a value too long, too",
              "short or not a string) or for the switch it names (23008, 23207).", ""]
    lines += ["- %d: %d texts" % (code, len(texts)) for code, texts in shared_codes] or ["- none"]
    lines += ["", "## Texts shared by several codes", "",
              "The same words at places that are told apart by their code (one per step, table",
              "or caller), so that a sampled code still says where it came from.", ""]
    lines += ["- %s: %s" % (cell(text) or "(empty)", ", ".join(str(c) for c in sorted(codes)))
              for text, codes in shared_texts] or ["- none"]
    if unread:
        lines += ["", "## Calls whose code is chosen at run time", ""]
        lines += ["- `%s`: %s(%s)" % (path, name, cell(code)) for path, name, code in unread]
    return "\n".join(lines) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="fail when the file is stale")
    parser.add_argument("--root", type=pathlib.Path, default=ROOT, help="the tree to read")
    parser.add_argument("--out", type=pathlib.Path, help="the file to write (default: the tree's " + DOC + ")")
    args = parser.parse_args(argv)
    out = args.out or args.root / DOC
    content = render(*collect(args.root))
    if args.check:
        current = out.read_text(encoding="utf-8") if out.exists() else None
        if current != content:
            print("%s is stale: the sources log other codes. Regenerate it with:\n  %s" % (out, COMMAND))
            return 1
        return 0
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(content, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
