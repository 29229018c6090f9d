#!/usr/bin/env python3
"""The one reader of a maker's settings file, for the build, the release and the tests.

The file looks like CMake but is never run as CMake: read here with real strings, a value is
exactly the text between its quotes (\\n the one escape), so no list, escape or generator-expression
rule of CMake can touch it on the way. Every value is checked here; a refusal is one line naming
the file, the line, the setting and the reason.

    settings_reader.py check <settings file> [--json <out> | --json -] [--overrides <folder>]
        checks the file and writes the values as JSON; <folder> holds what the command line
        gave as -DNAME=value, each as two files numbered in turn, <n>.name holding NAME and
        <n>.value holding value; a NAME of a setting wins over the file, one of another form than
        ORVEL_[A-Z0-9_]+ is refused, and the others (the build's own options) are left alone
    settings_reader.py show <settings file>
        checks the file and prints each value as each platform's program carries it
"""

import json
import os
import re
import sys
import unicodedata

PRODUCTS = (1, 2, 3)
PLATFORMS = ("WINDOWS", "MACOS", "LINUX")

# Every setting, in the order of the file and of the JSON.
NAMES = ["ORVEL_PROJECT_NAME", "ORVEL_VERSION", "ORVEL_COMPANY_NAME", "ORVEL_COPYRIGHT",
         "ORVEL_MACOS_MINIMUM_VERSION", "ORVEL_MACOS_BUNDLE_ID", "ORVEL_MAKER_PAGE_URL"]
for _n in PRODUCTS:
    NAMES.append(f"ORVEL_PRODUCT_{_n}_CAPTION")
    for _p in PLATFORMS:
        NAMES += [f"ORVEL_PRODUCT_{_n}_{_p}_URL", f"ORVEL_PRODUCT_{_n}_{_p}_TEXT"]
NAMES += [f"ORVEL_{_p}_PLATFORM_LINE" for _p in PLATFORMS]
NAMES += ["ORVEL_SOURCE_URL", "ORVEL_SOURCE_CONTACT"]

LINUX_NAMES = ["ORVEL_LINUX_PLATFORM_LINE"] + [f"ORVEL_PRODUCT_{n}_LINUX_{k}" for n in PRODUCTS for k in ("URL", "TEXT")]


def product_names(n):
    return [name for name in NAMES if name.startswith(f"ORVEL_PRODUCT_{n}_")]


# A file may leave these out: the Linux link set, a product it does not have, its own bundle identifier.
OPTIONAL = set(LINUX_NAMES) | {"ORVEL_MACOS_BUNDLE_ID"} | {name for n in PRODUCTS for name in product_names(n)}

# The program's name becomes a file, a folder, a CMake project and the archives' names.
NAME_LIMIT = 64
DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL"} | {f"{d}{i}" for d in ("COM", "LPT") for i in range(10)}
# project (<name>) sets <name>_VERSION, <name>_SOURCE_DIR and more, which these already own.
BUILD_NAMES = ("CMAKE", "PROJECT", "JUCE")

# Characters are judged by the sets below alone, never by the interpreter's Unicode table: the
# build, the release and the Mac read the settings with Pythons of different Unicode versions
# (Apple's 3.9 knows 13.0, Debian 12's 3.11 14.0, 3.12 15.0), and each must give the same verdict
# on the same file. Whether a character is assigned is such a table's word, so it is not asked:
# a character the customer's fonts lack is drawn as a box, as a new emoji on an older system is.
SEPARATORS = {0x2028: "LINE SEPARATOR", 0x2029: "PARAGRAPH SEPARATOR"}
BIDI_CONTROLS = {0x061C: "ARABIC LETTER MARK", 0x200E: "LEFT-TO-RIGHT MARK", 0x200F: "RIGHT-TO-LEFT MARK",
                 0x202A: "LEFT-TO-RIGHT EMBEDDING", 0x202B: "RIGHT-TO-LEFT EMBEDDING",
                 0x202C: "POP DIRECTIONAL FORMATTING", 0x202D: "LEFT-TO-RIGHT OVERRIDE",
                 0x202E: "RIGHT-TO-LEFT OVERRIDE", 0x2066: "LEFT-TO-RIGHT ISOLATE",
                 0x2067: "RIGHT-TO-LEFT ISOLATE", 0x2068: "FIRST STRONG ISOLATE", 0x2069: "POP DIRECTIONAL ISOLATE"}
# Unicode's White_Space and Default_Ignorable_Code_Point (as of 14.0, whose ignorables include the
# code points kept for future ones), and the fillers that fonts draw as nothing though they are
# neither (BRAILLE PATTERN BLANK, KHITAN SMALL SCRIPT FILLER): what a customer does not see.
WHITE_SPACE = ((0x09, 0x0D), (0x20, 0x20), (0x85, 0x85), (0xA0, 0xA0), (0x1680, 0x1680), (0x2000, 0x200A),
               (0x2028, 0x2029), (0x202F, 0x202F), (0x205F, 0x205F), (0x3000, 0x3000))
IGNORABLE = ((0xAD, 0xAD), (0x34F, 0x34F), (0x61C, 0x61C), (0x115F, 0x1160), (0x17B4, 0x17B5), (0x180B, 0x180F),
             (0x200B, 0x200F), (0x202A, 0x202E), (0x2060, 0x206F), (0x3164, 0x3164), (0xFE00, 0xFE0F),
             (0xFEFF, 0xFEFF), (0xFFA0, 0xFFA0), (0xFFF0, 0xFFF8), (0x1BCA0, 0x1BCA3), (0x1D173, 0x1D17A),
             (0xE0000, 0xE0FFF))
BLANK_FILLERS = ((0x2800, 0x2800), (0x16FE4, 0x16FE4))
PRIVATE_USE = ((0xE000, 0xF8FF), (0xF0000, 0xFFFFD), (0x100000, 0x10FFFD))


def within(code, ranges):
    return any(low <= code <= high for low, high in ranges)


def noncharacter(code):
    return 0xFDD0 <= code <= 0xFDEF or (code & 0xFFFE) == 0xFFFE


class Refusal(Exception):
    pass


def refused_characters(value, line_feeds):
    """What in a text no file the settings reach may carry, each named once."""
    named = []
    for c in value:
        code = ord(c)
        if c == "\n" and line_feeds:
            continue
        if c == "\t":
            what = "a tab"
        elif c == "\n":
            what = "a line feed (\\n), which only a tile's text may hold"
        elif code < 32 or code == 127:
            what = f"control character {code}"
        elif 0x80 <= code <= 0x9f:
            what = f"C1 control character {code} (U+{code:04X}; often a Windows-1252 quote or dash mis-saved)"
        elif code in BIDI_CONTROLS:
            what = (f"a bidirectional control (U+{code:04X} {BIDI_CONTROLS[code]}), which can reorder what the "
                    "customer reads")
        elif code in SEPARATORS:
            what = f"a U+{code:04X} {SEPARATORS[code]}"
        elif 0xDC80 <= code <= 0xDCFF:
            # How a byte that is not UTF-8 arrives from the command line.
            what = f"byte 0x{code - 0xDC00:02X}, which is not UTF-8"
        elif within(code, PRIVATE_USE):
            what = f"U+{code:04X}, a private-use character, which means something only in the fonts that define it"
        elif noncharacter(code):
            what = f"U+{code:04X}, a noncharacter, which Unicode keeps out of text"
        else:
            continue
        if what not in named:
            named.append(what)
    return named


def unseen(c):
    code = ord(c)
    return within(code, WHITE_SPACE) or within(code, IGNORABLE) or within(code, BLANK_FILLERS)


def looks_blank(value):
    return value != "" and all(unseen(c) for c in value)


# ---------------------------------------------------------------------------------------------
# Links: an https URL (host, optional port, path, query and fragment) that reaches the browser
# exactly as written on every platform. The Linux program hands it to the browser through /bin/sh
# inside double quotes, where ", $, ` and \ act; spaces would split the word.

_SHELL = (('"', "a double quote"), ("$", "a dollar sign"), ("`", "a backtick"), ("\\", "a backslash"))
_URL_CHARS = "A-Za-z0-9._~!&'()*+,;=:@%/-"


def check_link(name, value):
    if value == "":
        raise Refusal(f"{name} is empty; set it to the page the link opens")
    refused = [f"{what} (it acts inside the double quotes with which the Linux program hands a URL to /bin/sh)"
               for c, what in _SHELL if c in value]
    if " " in value:
        refused.append("a space (write it as %20)")
    refused += refused_characters(value, False)
    refused += [f"{c} (not allowed in a URL; write it percent-encoded)" for c in "<>{}|^" if c in value]

    scheme = re.match(r"([A-Za-z][A-Za-z0-9+.-]*)://", value)
    host = re.match(r"[A-Za-z][A-Za-z0-9+.-]*://([^/?#:]*)", value)
    if host and any(ord(c) > 127 for c in host.group(1)):
        try:
            ascii_host = host.group(1).encode("idna").decode("ascii")
            refused.append(f"a host beyond ASCII (write it in its xn-- form, {ascii_host})")
        except UnicodeError:
            refused.append("a host beyond ASCII (write it in its xn-- form, as the browser's address bar shows it)")
    elif any(ord(c) > 127 for c in value):
        refused.append("a character beyond ASCII (write it percent-encoded, as the browser's address bar shows it)")
    if refused:
        raise Refusal(f'{name} "{value}" holds ' + "; ".join(refused))

    if scheme is None:
        raise Refusal(f'{name} "{value}" does not start with https://')
    if scheme.group(1).lower() != "https":
        raise Refusal(f'{name} "{value}" is a {scheme.group(1)} address; only https:// addresses are allowed')
    # Scheme and host are case-blind; the browser shows them in small letters, and so they are carried.
    value = "https://" + value[len(scheme.group(0)):]
    rest = re.match(r"https://([^/?#:]*)", value)
    value = "https://" + rest.group(1).lower() + value[rest.end():]

    if re.search(r"%([^0-9A-Fa-f]|.[^0-9A-Fa-f]|.?$)", value):
        raise Refusal(f'{name} "{value}" has a % that is not followed by two hexadecimal digits '
                      "(write a percent sign as %25)")
    host = r"[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?"
    chars = _URL_CHARS
    form = re.fullmatch(rf"https://{host}(:(?P<port>[0-9]+))?(/[{chars}]*)?(\?[{chars}?]*)?(#[{chars}?]*)?", value)
    if not form:
        raise Refusal(f'{name} "{value}" is not of the form https://<host>[:<port>][/<path>][?<query>][#<fragment>]')
    if form.group("port") is not None and not 1 <= int(form.group("port")) <= 65535:
        raise Refusal(f'{name} "{value}" has port {form.group("port")}; a port is a number from 1 to 65535')
    return value


# ---------------------------------------------------------------------------------------------
def check_value(name, value, required):
    """The value as the programs carry it, or a Refusal."""
    if name == "ORVEL_PROJECT_NAME":
        if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_-]*", value):
            raise Refusal(f'{name} "{value}" must start with a letter and hold only letters, digits, - and _ '
                          "(it names files)")
        if value.upper() in DEVICE_NAMES:
            raise Refusal(f'{name} "{value}" is a device name on Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9 '
                          "in any case), which Windows can neither unpack nor start")
        if len(value) > NAME_LIMIT:
            raise Refusal(f"{name} is {len(value)} characters long; it names the program, its folder and its "
                          f"archives, which keep to {NAME_LIMIT}")
        upper = value.upper()
        if upper in BUILD_NAMES or any(upper.startswith(prefix + "_") for prefix in BUILD_NAMES):
            raise Refusal(f'{name} "{value}" is a name the build cannot carry: CMake and the framework use '
                          f"{', '.join(BUILD_NAMES)} and names starting with them for their own")
        return value
    if name == "ORVEL_VERSION":
        if not re.fullmatch(r"(0|[1-9][0-9]{0,3})\.(0|[1-9][0-9]{0,3})\.(0|[1-9][0-9]{0,3})", value):
            raise Refusal(f'{name} "{value}" is not of the form 1.2.3 (three numbers up to 9999)')
        return value
    if name == "ORVEL_MACOS_MINIMUM_VERSION":
        if not (re.fullmatch(r"(1[1-9]|[2-9][0-9])(\.[0-9]+)?", value) or re.fullmatch(r"10\.1[3-5]", value)):
            raise Refusal(f'{name} "{value}" is not a macOS version from 10.13 on (such as 12.0)')
        return value
    if name == "ORVEL_MACOS_BUNDLE_ID":
        if value and not re.fullmatch(r"[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+", value):
            raise Refusal(f'{name} "{value}" is not a bundle identifier as Apple requires: reverse-DNS '
                          "(com.example.launcher), only letters A-Z and a-z, digits, hyphens and dots, "
                          "no empty part")
        if len(value) > 155:
            raise Refusal(f"{name} is {len(value)} characters long; macOS takes up to 155")
        return value
    if name.endswith("_URL"):
        if value == "" and not required:
            return value
        return check_link(name, value)

    if value == "":
        if required:
            raise Refusal(f"{name} is empty")
        return value
    refused = refused_characters(value, name.endswith("_TEXT"))
    if refused:
        raise Refusal(f"{name} holds {', '.join(refused)}, which it cannot carry")
    if looks_blank(value):
        raise Refusal(f"{name} holds only spaces or invisible characters; a customer would see nothing "
                      "(leave the product's settings all empty to show no tile for it)")
    return value


def unescape(name, written):
    """The value between the quotes as meant: \\n is a line feed, nothing else is an escape."""
    if '"' in written:
        raise Refusal(f"{name} holds a double quote, which settings.cmake cannot hold inside a value "
                      "(typographic quotes “ ” are fine)")
    value = written.replace("\\n", "\n")
    if "\\" in value:
        raise Refusal(f"{name} holds a backslash, which settings.cmake takes only in \\n, a line feed")
    return value


# CMake's commands are case-blind: SET is set. The value runs to the first double quote; a
# trailing comment may hold any.
_SET = re.compile(r'set[ \t]*\([ \t]*([A-Za-z0-9_]+)[ \t]+"([^"]*)"[ \t]*\)', re.IGNORECASE)
# A value that holds a double quote, to name it so.
_QUOTED_SET = re.compile(r'set[ \t]*\([ \t]*([A-Za-z0-9_]+)[ \t]+"(.*)"[ \t]*\)[ \t]*(#.*)?', re.IGNORECASE)
_LOOSE_SET = re.compile(r'set[ \t]*\(', re.IGNORECASE)
_BRACKET_COMMENT = re.compile(r"#\[(=*)\[")


def decode(where, raw):
    if raw.startswith((b"\xff\xfe", b"\xfe\xff")) or b"\x00" in raw[:200]:
        raise Refusal(f"{where}: the file is saved as UTF-16; save it as UTF-8")
    if raw.startswith(b"\xef\xbb\xbf"):
        raw = raw[3:]
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError as e:
        line = raw[:e.start].count(b"\n") + 1
        raise Refusal(f"{where}, line {line}: the file is not UTF-8 (saved as Windows-1252 or \"ANSI\"?); "
                      "save it as UTF-8") from None


def parse(where, text):
    """{name: (line, value as written)} of the file's set lines, read as CMake reads them: a
    bracket comment #[[ ]] (or #[=[ ]=]) may span lines and follow a setting, and a line
    comment runs to the end of its line."""
    text = text.replace("\r\n", "\n")
    if text.count("\r") > text.count("\n"):
        raise Refusal(f"{where}: the file has CR line ends (as classic Mac OS saved text), which CMake reads "
                      "as one line; save it with LF or CRLF line ends")
    written = {}
    closing = None

    def skip_comments(line, at):
        """Where the line goes on after its spaces and bracket comments; sets <closing> when one
        of them runs past the line's end."""
        nonlocal closing
        while True:
            at += len(line[at:]) - len(line[at:].lstrip(" \t"))
            bracket = _BRACKET_COMMENT.match(line, at)
            if not bracket:
                return at
            closing = "]" + bracket.group(1) + "]"
            end = line.find(closing, bracket.end())
            if end < 0:
                return len(line)
            closing = None
            at = end + len(bracket.group(1)) + 2

    for number, line in enumerate(text.split("\n"), 1):
        here = f"{where}, line {number}"
        at = 0
        if closing is not None:
            end = line.find(closing)
            if end < 0:
                continue
            at = end + len(closing)
            closing = None
        start = skip_comments(line, at)
        if start == len(line) or line.startswith("#", start):
            continue
        if at > 0 or start > len(line) - len(line.lstrip(" \t")):
            raise Refusal(f"{here}: a setting follows a bracket comment (#[[ ]]) on its line, which CMake "
                          "refuses too; start the line with the setting, or put the comment on a line of its own")
        match = _SET.match(line, start)
        end = skip_comments(line, match.end()) if match else 0
        if "\r" in line and not (match and (end == len(line) or line.startswith("#", end))):
            raise Refusal(f"{here}: the line holds a carriage return (CR) that ends no line; save the file "
                          "with LF or CRLF line ends")
        if match and not (end == len(line) or line.startswith("#", end)):
            raise Refusal(f'{here}: after set (NAME "value") only a comment may follow on its line, starting with #')
        if not match:
            # A value that holds a double quote, which reading the values names.
            match = _QUOTED_SET.fullmatch(line, start)
        if not match:
            if _LOOSE_SET.match(line, start):
                raise Refusal(f'{here}: expected set (NAME "value"), the value in double quotes, one setting a line')
            raise Refusal(f'{here}: expected set (NAME "value") or a comment starting with #')
        name, value = match.group(1), match.group(2)
        if name not in NAMES:
            raise Refusal(f"{here}: {name} is not a setting")
        if name in written:
            raise Refusal(f"{here}: {name} is set twice (line {written[name][0]} sets it too)")
        written[name] = (number, value)
    return written


def read(path, overrides=None):
    """{name: value} of every setting, checked, as the programs carry them; a Refusal names the
    file, the line and the setting. <overrides> ({name: value as written}) win over the file."""
    where = os.path.basename(path)
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise Refusal(f"The settings file {path} cannot be read: {e.strerror}") from None
    written = parse(where, decode(where, raw))
    places = {name: f"{where}, line {line}" for name, (line, _) in written.items()}
    texts = {name: value for name, (_, value) in written.items()}
    for name, value in (overrides or {}).items():
        if not re.fullmatch(r"ORVEL_[A-Z0-9_]+", name):
            raise Refusal(f"-D{name} on the command line: {name} is not the name of a setting nor of an option "
                          "of the build, which are ORVEL_ and capital letters, digits and _ only")
        if name in NAMES:
            places[name] = f"-D{name} on the command line"
            texts[name] = value

    for name in NAMES:
        if name not in texts and name not in OPTIONAL:
            raise Refusal(f"{where} does not set {name}; add set ({name} \"value\")")

    def place(name):
        return places.get(name, where)

    values = {}
    for name in NAMES:
        try:
            values[name] = unescape(name, texts.get(name, ""))
        except Refusal as e:
            raise Refusal(f"{place(name)}: {e}") from None

    # A product whose every setting is empty has no tile; the others need every one of theirs.
    shown = [n for n in PRODUCTS if any(values[name] for name in product_names(n))]
    if not shown:
        raise Refusal(f"{where}: every product's settings are empty; the window needs at least one product")
    linux = any(values[name] for name in LINUX_NAMES)
    missing = [name for name in LINUX_NAMES if linux and values[name] == ""
               and (name == "ORVEL_LINUX_PLATFORM_LINE" or int(name.split("_")[2]) in shown)]
    if missing:
        raise Refusal(f"{place(next(name for name in LINUX_NAMES if values[name]))}: a Linux link set needs every "
                      f"Linux setting of the products shown; {', '.join(missing)} not set (or set none, and the "
                      "Linux program carries the Windows links)")
    for name in NAMES:
        product = re.match(r"ORVEL_PRODUCT_(\d)_", name)
        required = name not in OPTIONAL or (product is not None and int(product.group(1)) in shown)
        if "_LINUX_" in name or name == "ORVEL_LINUX_PLATFORM_LINE":
            required = linux and (product is None or int(product.group(1)) in shown)
        if required and name not in texts:
            raise Refusal(f"{where} does not set {name}; add set ({name} \"value\")")
        try:
            values[name] = check_value(name, values[name], required)
        except Refusal as e:
            reason = str(e)
            if required and values[name] == "" and product:
                reason += f" (or empty every ORVEL_PRODUCT_{product.group(1)}_ setting to show no tile for it)"
            raise Refusal(f"{place(name)}: {reason}") from None

    # As the macOS program carries it: the maker's own, else made from the company and the name.
    identifier = bundle_identifier(values)
    if len(identifier) > 155:
        raise Refusal(f"{place('ORVEL_COMPANY_NAME')}: ORVEL_COMPANY_NAME makes a macOS bundle identifier of "
                      f"{len(identifier)} characters, and macOS takes up to 155; set ORVEL_MACOS_BUNDLE_ID")
    values["ORVEL_MACOS_BUNDLE_ID"] = identifier
    return values


def linux_link_set(values):
    """Whether the Linux program carries a link set of its own (else the Windows one)."""
    return values["ORVEL_LINUX_PLATFORM_LINE"] != ""


# Latin letters that have no decomposition into a base letter, as they are spelt without their
# mark; every other letter beyond ASCII is decomposed by the table of Unicode 3.2, which every
# Python carries unchanged (for IDNA), so that "İstanbul" and a Kelvin sign fold alike everywhere.
_SPELT_IN_ASCII = {"ß": "ss", "ẞ": "SS", "æ": "ae", "Æ": "AE", "œ": "oe", "Œ": "OE", "ø": "o", "Ø": "O",
                   "ł": "l", "Ł": "L", "đ": "d", "Đ": "D", "ð": "d", "Ð": "D", "þ": "th", "Þ": "TH",
                   "ı": "i", "ħ": "h", "Ħ": "H"}


def bundle_identifier(values):
    """The macOS bundle identifier, decided here once for the build, the bundle check and `./dev
    settings`: the maker's own, else reverse-DNS from the company's letters and digits in ASCII
    and the program's name."""
    if values.get("ORVEL_MACOS_BUNDLE_ID"):
        return values["ORVEL_MACOS_BUNDLE_ID"]
    company = "".join(_SPELT_IN_ASCII.get(c, c) for c in values["ORVEL_COMPANY_NAME"])
    company = unicodedata.ucd_3_2_0.normalize("NFKD", company)
    company = re.sub(r"[^a-z0-9-]", "", company.encode("ascii", "ignore").decode("ascii").lower())
    product = re.sub(r"[^A-Za-z0-9-]", "", values["ORVEL_PROJECT_NAME"])
    return f"com.{company}.{product}" if company else f"com.{product}"


def settings_json(values):
    return json.dumps(values, indent=2, ensure_ascii=False) + "\n"


def read_overrides(folder):
    """{name: value} of the -DNAME=value the build found, in the order it wrote them."""
    def text(path):
        with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
            return f.read()

    overrides = {}
    n = 1
    while folder and os.path.isfile(os.path.join(folder, f"{n}.name")):
        overrides[text(os.path.join(folder, f"{n}.name"))] = text(os.path.join(folder, f"{n}.value"))
        n += 1
    return overrides


def show(values):
    """Each value as each platform's program carries it."""
    def shown(value):
        return json.dumps(value, ensure_ascii=False)

    out = []
    common = ["ORVEL_PROJECT_NAME", "ORVEL_VERSION", "ORVEL_COMPANY_NAME", "ORVEL_COPYRIGHT",
              "ORVEL_MAKER_PAGE_URL", "ORVEL_SOURCE_URL", "ORVEL_SOURCE_CONTACT"]
    out.append("Every program:")
    out += [f"  {name} = {shown(values[name])}" for name in common]
    for platform, link_set in (("Windows", "WINDOWS"), ("macOS", "MACOS"),
                               ("Linux", "LINUX" if linux_link_set(values) else "WINDOWS")):
        out.append(f"{platform} program" + (" (the Windows links)" if platform == "Linux" and link_set == "WINDOWS" else "") + ":")
        if platform == "macOS":
            out.append(f"  bundle identifier = {shown(values['ORVEL_MACOS_BUNDLE_ID'])}")
            out.append(f"  oldest macOS = {shown(values['ORVEL_MACOS_MINIMUM_VERSION'])}")
        out.append(f"  platform line = {shown(values[f'ORVEL_{link_set}_PLATFORM_LINE'])}")
        for n in PRODUCTS:
            if not values[f"ORVEL_PRODUCT_{n}_CAPTION"]:
                out.append(f"  product {n}: no tile")
                continue
            out.append(f"  product {n}: {shown(values[f'ORVEL_PRODUCT_{n}_CAPTION'])} -> "
                       f"{values[f'ORVEL_PRODUCT_{n}_{link_set}_URL']}")
            out.append(f"    text = {shown(values[f'ORVEL_PRODUCT_{n}_{link_set}_TEXT'])}")
    return "\n".join(out) + "\n"


def one_line(message):
    """The refusal on one line, whatever it quotes: what would break, reorder or hide in it is shown escaped."""
    def escaped(c):
        code = ord(c)
        return c != " " and (code < 32 or 0x7f <= code <= 0x9f or unseen(c) or 0xD800 <= code <= 0xDFFF
                             or within(code, PRIVATE_USE) or noncharacter(code))
    return "".join(f"\\u{ord(c):04x}" if escaped(c) else c for c in message)


def main(argv):
    if len(argv) < 2 or argv[0] not in ("check", "show"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    command, path = argv[0], argv[1]
    options = dict(zip(argv[2::2], argv[3::2]))
    try:
        values = read(path, read_overrides(options.get("--overrides")))
    except Refusal as e:
        print(one_line(str(e)), file=sys.stderr)
        return 1
    if command == "show":
        sys.stdout.write(show(values))
    elif options.get("--json") == "-":
        sys.stdout.buffer.write(settings_json(values).encode("utf-8"))
    elif "--json" in options:
        with open(options["--json"], "w", encoding="utf-8") as f:
            f.write(settings_json(values))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
