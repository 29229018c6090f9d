"""The settings file as the build and the release read it (cmake/Settings.cmake): which values
it takes, and that it refuses the others naming the setting and every character at fault.

    test_settings.py <cmake> <project source folder> [unittest arguments]"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from sample_settings import settings_text  # noqa: E402

CMAKE, SOURCE = None, None

GOOD_URL = "https://downloads.example.org/files/Synth.zip"

# Whatever products and link sets the project's own settings give, the cases edit a file that
# shows all three products with the Windows and macOS links, the rest being the maker's.
EVERY_PRODUCT = {"ORVEL_LINUX_PLATFORM_LINE": ""}
for _n in (1, 2, 3):
    EVERY_PRODUCT[f"ORVEL_PRODUCT_{_n}_CAPTION"] = f"Product {_n}"
    for _p in ("WINDOWS", "MACOS", "LINUX"):
        EVERY_PRODUCT[f"ORVEL_PRODUCT_{_n}_{_p}_URL"] = f"{GOOD_URL}?p={_n}{_p[0]}" if _p != "LINUX" else ""
        EVERY_PRODUCT[f"ORVEL_PRODUCT_{_n}_{_p}_TEXT"] = f"Get product {_n}\\n for {_p}" if _p != "LINUX" else ""


def text(**changes):
    """The project's settings file with every product shown and <changes> made, as settings_text
    takes them."""
    return settings_text(**{**EVERY_PRODUCT, **changes})

# (what, value of ORVEL_PRODUCT_1_WINDOWS_URL, accepted, words the refusal must hold)
LINK_CASES = [
    ("the sample's form", "https://www.mediafire.com/file/wh5r67v8ioe9qf8/OrvelAudio_VOSSEL_1.0.2_Winx64_VST3.rar/file", True, []),
    ("a host of the maker's own", GOOD_URL, True, []),
    ("a port", "https://downloads.example.org:8443/Synth.zip", True, []),
    ("a query", GOOD_URL + "?dl=1&src=x", True, []),
    ("a fragment", GOOD_URL + "#frag", True, []),
    ("query and fragment", "https://example.org/get?id=42&token=a%2Bb~c#win", True, []),
    ("percent escapes", "https://example.org/My%20Synth%202.zip", True, []),
    ("+ ~ = , in the path", "https://example.org/a+b/~me/x=1,2", True, []),
    ("a bare host", "https://example.org", True, []),
    ("empty", "", False, ["empty"]),
    ("http", "http://example.org/Synth.zip", False, ["http address", "https"]),
    ("ftp", "ftp://example.org/Synth.zip", False, ["ftp address"]),
    ("a file", "file:///etc/passwd", False, ["file address"]),
    ("no scheme", "example.org/Synth.zip", False, ["https://"]),
    ("a double quote", GOOD_URL + '?a="x', False, ["double quote"]),
    ("a dollar sign", GOOD_URL + "?a=$(reboot)", False, ["dollar sign", "/bin/sh"]),
    ("a backtick", GOOD_URL + "?a=`id`", False, ["backtick", "/bin/sh"]),
    ("a backslash", GOOD_URL + "\\x", False, ["backslash"]),
    ("a space", "https://example.org/My Synth.zip", False, ["space", "%20"]),
    ("a tab", "https://example.org/My\tSynth.zip", False, ["tab"]),
    ("several at once", "https://example.org/a b$c", False, ["space", "dollar sign"]),
    ("angle brackets", GOOD_URL + "?a=<b>", False, ["<", ">"]),
    ("a letter beyond ASCII", "https://example.org/Zoë.zip", False, ["beyond ASCII"]),
    ("a no-break space", "https://example.org/My\u00a0Synth.zip", False, ["beyond ASCII"]),
    ("a stray percent", "https://example.org/100%.zip", False, ["%25"]),
    ("user info", "https://me@example.org/Synth.zip", False, ["not of the form"]),
    ("a semicolon, which a URL may hold", "https://example.com/a;b?c=1;d=2", True, []),
    ("a host beyond ASCII, in its xn-- form", "https://xn--bcher-kva.example/Synth.zip", True, []),
    ("a host beyond ASCII", "https://bücher.example/Synth.zip", False, ["xn--", "xn--bcher-kva.example"]),
    ("a host that ends in a dot", "https://example.org./Synth.zip", False, ["not of the form"]),
    ("the highest port", "https://example.org:65535/Synth.zip", True, []),
    ("a port beyond 65535", "https://example.org:99999/Synth.zip", False, ["port 99999", "1 to 65535"]),
    ("the first port beyond", "https://example.org:65536/Synth.zip", False, ["port 65536", "1 to 65535"]),
    ("port 0", "https://example.org:0/Synth.zip", False, ["port 0", "1 to 65535"]),
]

# (what, setting, value, accepted, words the refusal must hold)
TEXT_CASES = [
    ("ampersand and spaces", "ORVEL_COMPANY_NAME", "Smith & Sons Audio", True, []),
    ("angle brackets and an address", "ORVEL_SOURCE_CONTACT", "Name <source@example.com>", True, []),
    ("apostrophe and comma", "ORVEL_COPYRIGHT", "(C) 2027 O'Brien, Ltd.", True, []),
    ("letters beyond ASCII", "ORVEL_COMPANY_NAME", "Zoë Ångström Klangwerk", True, []),
    ("a dollar sign", "ORVEL_PRODUCT_2_CAPTION", "Synth $49", True, []),
    ("line breaks in a tile's text", "ORVEL_PRODUCT_1_MACOS_TEXT", "Get it\\n for macOS\\n", True, []),
    ("a line break elsewhere", "ORVEL_COMPANY_NAME", "Smith\\nSons", False, ["line feed"]),
    ("a tab", "ORVEL_COMPANY_NAME", "Smith\tSons", False, ["a tab"]),
    ("a control character", "ORVEL_COPYRIGHT", "(C)\x01 2027", False, ["control character 1"]),
    ("every refused character named", "ORVEL_COPYRIGHT", "a\tb\x04c\x85d", False, ["a tab", "control character 4", "C1 control character 133"]),
    ("a semicolon", "ORVEL_COMPANY_NAME", "Smith; Sons", True, []),
    ("an unbalanced bracket", "ORVEL_PRODUCT_1_CAPTION", "VOSSEL [VST3", True, []),
    ("a closing bracket", "ORVEL_PRODUCT_2_CAPTION", "Synth :-[ ]] ;", True, []),
    ("a generator expression's form", "ORVEL_COMPANY_NAME", "Zoë $<Bogus> $<1:x> ${HOME}", True, []),
    ("spaces only", "ORVEL_COMPANY_NAME", "   ", False, ["only spaces or invisible"]),
    ("a zero-width space", "ORVEL_COMPANY_NAME", "\u200b", False, ["only spaces or invisible"]),
    ("a no-break space and a zero-width joiner", "ORVEL_PRODUCT_1_CAPTION", "\u00a0\u200d", False, ["only spaces or invisible"]),
    ("a Hangul filler", "ORVEL_PRODUCT_1_CAPTION", "\u3164", False, ["only spaces or invisible"]),
    ("a blank Braille pattern", "ORVEL_PRODUCT_2_CAPTION", "\u2800\u2800", False, ["only spaces or invisible"]),
    ("fillers and format characters mixed", "ORVEL_COMPANY_NAME", "\u115f\u1160\uffa0 \u2060\ufeff\u3000\u2800", False,
     ["only spaces or invisible"]),
    ("a variation selector and a tag", "ORVEL_WINDOWS_PLATFORM_LINE", "\ufe0f\U000e0041", False, ["only spaces or invisible"]),
    ("a filler among letters", "ORVEL_PRODUCT_1_CAPTION", "Synth\u3164One", True, []),
    ("an emoji of Unicode 14, which Apple's Python does not know", "ORVEL_PRODUCT_1_CAPTION", "Melt \U0001fae0", True, []),
    ("an emoji of Unicode 15, which Debian 12's Python does not know", "ORVEL_PRODUCT_2_CAPTION", "Shake \U0001fae8", True, []),
    ("a private-use character", "ORVEL_COMPANY_NAME", "Smith \ue000", False, ["U+E000", "private-use"]),
    ("a noncharacter", "ORVEL_PRODUCT_1_CAPTION", "Synth \ufdd0", False, ["U+FDD0", "noncharacter"]),
    ("a right-to-left override", "ORVEL_COMPANY_NAME", "Smith \u202eoidua", False, ["bidirectional control"]),
    ("an isolate", "ORVEL_PRODUCT_1_WINDOWS_TEXT", "Get \u2067it\u2069", False, ["bidirectional control"]),
    ("a C1 control", "ORVEL_COPYRIGHT", "(C) 2027 Smith\u0092s", False, ["C1 control character 146"]),
    ("letters of other scripts", "ORVEL_COMPANY_NAME", "שלום オーディオ", True, []),
    ("a device name", "ORVEL_PROJECT_NAME", "AUX", False, ["device name"]),
    ("a device name in small letters", "ORVEL_PROJECT_NAME", "con", False, ["device name"]),
    ("a numbered device name", "ORVEL_PROJECT_NAME", "Lpt9", False, ["device name"]),
    ("the null device", "ORVEL_PROJECT_NAME", "NUL", False, ["device name"]),
    ("a name beginning like a device", "ORVEL_PROJECT_NAME", "Auxiliary", True, []),
    ("a name too long for its files", "ORVEL_PROJECT_NAME", "A" * 250, False, ["250 characters", "64"]),
    ("a name of 64 letters", "ORVEL_PROJECT_NAME", "A" * 64, True, []),
    ("a name CMake owns", "ORVEL_PROJECT_NAME", "CMAKE", False, ["cannot carry"]),
    ("a name the framework owns", "ORVEL_PROJECT_NAME", "juce_Tools", False, ["cannot carry"]),
    ("a bundle identifier of the maker's", "ORVEL_MACOS_BUNDLE_ID", "com.example.launcher-2", True, []),
    ("a bundle identifier with an underscore", "ORVEL_MACOS_BUNDLE_ID", "com.example.my_launcher", False, ["as Apple requires"]),
    ("a bundle identifier of one part", "ORVEL_MACOS_BUNDLE_ID", "launcher", False, ["reverse-DNS"]),
    ("a bundle identifier with an empty part", "ORVEL_MACOS_BUNDLE_ID", "com..launcher", False, ["no empty part"]),
    ("a bundle identifier beyond ASCII", "ORVEL_MACOS_BUNDLE_ID", "com.zoë.launcher", False, ["letters A-Z"]),
    ("a double quote", "ORVEL_COMPANY_NAME", 'The "Best" Audio', False, ["double quote"]),
    ("a backslash", "ORVEL_COMPANY_NAME", "Smith\\Sons", False, ["backslash"]),
    ("empty", "ORVEL_COMPANY_NAME", "", False, ["empty"]),
    ("a program name with a space", "ORVEL_PROJECT_NAME", "My Launcher", False, ["letters, digits"]),
    ("a version of four numbers", "ORVEL_VERSION", "1.2.3.4", False, ["1.2.3"]),
    ("a macOS too old", "ORVEL_MACOS_MINIMUM_VERSION", "10.9", False, ["macOS version"]),
    ("a newer macOS", "ORVEL_MACOS_MINIMUM_VERSION", "14.2", True, []),
]


def read(file=None, raw=None, **changes):
    """(status, stderr, values or None) of a settings file as the build reads it."""
    if raw is None:
        raw = (file if file is not None else text(**changes)).encode("utf-8")
    with tempfile.TemporaryDirectory() as folder:
        path, output = os.path.join(folder, "settings.cmake"), os.path.join(folder, "settings.json")
        with open(path, "wb") as f:
            f.write(raw)
        result = subprocess.run([CMAKE, f"-DSETTINGS_FILE={path}", f"-DJSON_OUTPUT={output}",
                                 "-P", os.path.join(SOURCE, "cmake", "Settings.cmake")],
                                capture_output=True, text=True)
        values = None
        if result.returncode == 0:
            with open(output, encoding="utf-8") as f:
                values = json.load(f)
        # CMake wraps its messages.
        return result.returncode, " ".join(result.stderr.split()), values


def product_settings(n):
    return [f"ORVEL_PRODUCT_{n}_CAPTION"] + [f"ORVEL_PRODUCT_{n}_{p}_{k}" for p in ("WINDOWS", "MACOS", "LINUX") for k in ("URL", "TEXT")]


def read_file(build, name):
    """The one file of that name a configuration wrote."""
    for folder, _, files in os.walk(build):
        if name in files:
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                return f.read()
    raise AssertionError(f"no {name} in the build folder")


class Settings(unittest.TestCase):
    def assert_read(self, setting, value, accepted, words):
        status, errors, values = read(**{setting: value})
        self.assertEqual(status == 0, accepted, errors)
        if accepted:
            # Reaches the build exactly as meant, \n as a line break.
            self.assertEqual(values[setting], value.replace("\\n", "\n"))
        else:
            self.assertIn(setting, errors)
            for word in words:
                self.assertIn(word, errors)

    def test_links(self):
        for what, value, accepted, words in LINK_CASES:
            with self.subTest(what):
                self.assert_read("ORVEL_PRODUCT_1_WINDOWS_URL", value, accepted, words)

    def test_one_rule_for_every_address(self):
        for setting in ("ORVEL_MAKER_PAGE_URL", "ORVEL_PRODUCT_3_MACOS_URL", "ORVEL_SOURCE_URL"):
            for value, accepted in ((GOOD_URL + "?a=1&b=2#c", True), (GOOD_URL + "?a=`id`", False)):
                with self.subTest(setting=setting, value=value):
                    self.assert_read(setting, value, accepted, [])

    def test_texts(self):
        for what, setting, value, accepted, words in TEXT_CASES:
            with self.subTest(what):
                self.assert_read(setting, value, accepted, words)

    def test_the_projects_own_settings_read_as_written(self):
        status, errors, values = read(file=settings_text())
        self.assertEqual(status, 0, errors)
        written = dict(re.findall(r'^set \((ORVEL_\w+) "(.*)"\)$', settings_text(), re.M))
        self.assertEqual({name: values[name] for name in written}, {name: value.replace("\\n", "\n") for name, value in written.items()})
        # The optional settings a file leaves out are empty, but for the bundle identifier, which
        # the reader then makes.
        made = {name for name in values if name not in written} - {"ORVEL_MACOS_BUNDLE_ID"}
        self.assertEqual({values[name] for name in made} - {""}, set())
        self.assertRegex(values["ORVEL_MACOS_BUNDLE_ID"], r"^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$")

    def test_as_an_editor_on_windows_saves_it(self):
        file = text(ORVEL_COMPANY_NAME="Smith & Sons Audio")
        for what, raw in (("with a byte-order mark", b"\xef\xbb\xbf" + file.encode()),
                          ("with CRLF line ends", file.replace("\n", "\r\n").encode()),
                          ("both", b"\xef\xbb\xbf" + file.replace("\n", "\r\n").encode())):
            with self.subTest(what):
                status, errors, values = read(raw=raw)
                self.assertEqual(status, 0, errors)
                self.assertEqual(values["ORVEL_COMPANY_NAME"], "Smith & Sons Audio")

    def test_the_file_itself(self):
        version = 'set (ORVEL_VERSION "4.5.6")'
        cases = [
            ("a setting of another name", text() + '\nset (ORVEL_WINDOWS_VOSSEL_URL "x")',
             ["ORVEL_WINDOWS_VOSSEL_URL is not a setting"]),
            ("a setting twice", text() + '\nset (ORVEL_VERSION "1.0.1")', ["ORVEL_VERSION is set twice"]),
            ("a required setting missing", text(ORVEL_PRODUCT_2_CAPTION=None),
             ["does not set ORVEL_PRODUCT_2_CAPTION"]),
            ("a value without quotes", text(ORVEL_VERSION=None) + "\nset(ORVEL_VERSION 1.0.1)", ['expected set (NAME "value")', "double quotes"]),
            ("every product empty", text(**{name: "" for n in (1, 2, 3) for name in product_settings(n)}),
             ["at least one product"]),
            ("a product half empty", text(ORVEL_PRODUCT_2_CAPTION=""),
             ["ORVEL_PRODUCT_2_CAPTION is empty", "empty every ORVEL_PRODUCT_2_ setting"]),
            ("half a Linux link set", text(ORVEL_PRODUCT_1_LINUX_URL=GOOD_URL),
             ["ORVEL_PRODUCT_2_LINUX_URL", "ORVEL_LINUX_PLATFORM_LINE"]),
            # As CMake does: a command may not follow a bracket comment on its line.
            ("a setting after a bracket comment on its line", text(ORVEL_VERSION="4.5.6").replace(version, "#[[ note ]] " + version),
             ["line ", "follows a bracket comment"]),
            ("a setting after a bracket comment that ends on its line",
             text(ORVEL_VERSION="4.5.6").replace(version, "#[[ a note\nover lines ]] " + version), ["follows a bracket comment"]),
            ("a second setting after a bracket comment", text(ORVEL_VERSION="4.5.6").replace(version, version + ' #[[ x ]] set (ORVEL_X "y")'),
             ["only a comment may follow"]),
            ("CR line ends, as classic Mac OS saved text", text().replace("\n", "\r"), ["CR line ends", "LF or CRLF"]),
            ("a CR that ends no line", text(ORVEL_VERSION="4.5.6").replace(version, version + '\rset (ORVEL_X "y")'),
             ["carriage return", "LF or CRLF"]),
        ]
        for what, file, words in cases:
            with self.subTest(what):
                status, errors, _ = read(file=file)
                self.assertNotEqual(status, 0)
                for word in words:
                    self.assertIn(word, errors)

    def test_the_forms_a_cmake_user_writes(self):
        # (what, the setting, its line as written, the value read from it)
        version = 'set (ORVEL_VERSION "4.5.6")'
        for what, setting, written, value in [
                ("set( without a space", "ORVEL_VERSION", 'set(ORVEL_VERSION "4.5.6")', "4.5.6"),
                ("indented", "ORVEL_VERSION", '    set (ORVEL_VERSION "4.5.6")', "4.5.6"),
                ("a trailing comment", "ORVEL_VERSION", version + "  # raise for each release", "4.5.6"),
                ("a trailing comment holding a quote and a bracket", "ORVEL_VERSION", version + ' # the old one ended in ")', "4.5.6"),
                ("a comment ending in a backslash above it", "ORVEL_VERSION", "# C:\\Users\\me\\\n" + version, "4.5.6"),
                ("SET in capitals", "ORVEL_VERSION", 'SET (ORVEL_VERSION "4.5.6")', "4.5.6"),
                ("spaces inside the brackets", "ORVEL_VERSION", 'set ( ORVEL_VERSION  "4.5.6" )', "4.5.6"),
                ("a # inside the value", "ORVEL_COMPANY_NAME", 'set (ORVEL_COMPANY_NAME "Studio #9") # ok', "Studio #9"),
                ("a bracket comment", "ORVEL_VERSION", "#[[ a note\nover lines ]]\n" + version, "4.5.6"),
                ("a bracket comment after a setting", "ORVEL_VERSION", version + " #[[ a note ]] # and more", "4.5.6"),
                # What a bracket comment opened after a setting holds is a comment, as in CMake.
                ("a bracket comment after a setting, over lines", "ORVEL_VERSION",
                 version + ' #[[ was:\nset (ORVEL_VERSION "0.0.1")\n]]', "4.5.6"),
                ("a bracket comment of another level", "ORVEL_VERSION",
                 '#[==[ a note ]] ]=]\nset (ORVEL_VERSION "0.0.1")\n]==]\n' + version, "4.5.6")]:
            with self.subTest(what):
                base = {"ORVEL_VERSION": "4.5.6", "ORVEL_COMPANY_NAME": "Test Company"}
                file = text(**base)
                line = f'set ({setting} "{base[setting]}")'
                self.assertIn(line, file)
                status, errors, values = read(file=file.replace(line, written, 1))
                self.assertEqual(status, 0, errors)
                self.assertEqual(values[setting], value)

    def test_a_comment_ending_in_a_backslash_ends_there(self):
        version = 'set (ORVEL_VERSION "4.5.6")'
        file = text(ORVEL_VERSION="4.5.6").replace(version, "# C:\\Users\\me\\\n" + version, 1)
        status, errors, values = read(file=file)
        self.assertEqual(status, 0, errors)
        self.assertEqual(values["ORVEL_VERSION"], "4.5.6")
        # Every later line keeps its number.
        bad = file + '\nset (ORVEL_MACOS_BUNDLE_ID "no")'
        status, errors, _ = read(file=bad)
        self.assertIn(f"line {len(bad.split(chr(10)))}:", errors)

    def test_links_take_the_scheme_in_any_case(self):
        for written in ("HTTPS://Downloads.Example.org/Synth.zip?Q=A#B", "Https://downloads.example.org/Synth.zip?Q=A#B"):
            with self.subTest(written):
                status, errors, values = read(ORVEL_PRODUCT_1_WINDOWS_URL=written)
                self.assertEqual(status, 0, errors)
                # As the browser's address bar shows it: scheme and host in small letters, the rest as written.
                self.assertEqual(values["ORVEL_PRODUCT_1_WINDOWS_URL"], "https://downloads.example.org/Synth.zip?Q=A#B")

    def test_saved_in_another_encoding(self):
        file = text(ORVEL_COMPANY_NAME="Zoë Audio")
        # The first byte that is not UTF-8 is on the first line beyond ASCII, the maker's or the company's.
        line = next(n for n, written in enumerate(file.split("\n"), 1) if not written.isascii())
        for what, raw, words in [
                ("Windows-1252 (Notepad's ANSI)", file.encode("cp1252", errors="replace"), ["not UTF-8", f"line {line}:", "save it as UTF-8"]),
                ("UTF-16 with its mark", file.encode("utf-16"), ["UTF-16", "save it as UTF-8"]),
                ("UTF-16 without", file.encode("utf-16-le"), ["UTF-16"])]:
            with self.subTest(what):
                status, errors, _ = read(raw=raw)
                self.assertNotEqual(status, 0)
                for word in words:
                    self.assertIn(word, errors)

    def test_a_product_the_maker_does_not_have(self):
        for n in (1, 2, 3):
            with self.subTest(product=n):
                empty = {name: "" for name in product_settings(n)}
                status, errors, values = read(**empty)
                self.assertEqual(status, 0, errors)
                self.assertEqual({values[name] for name in empty}, {""})
                # Left out of the file as well as set empty.
                status, errors, _ = read(**{name: None for name in product_settings(n)})
                self.assertEqual(status, 0, errors)
        # A Linux link set then needs only the products shown.
        linux = {f"ORVEL_PRODUCT_{n}_LINUX_{k}": (f"{GOOD_URL}?p={n}" if k == "URL" else "Get it") for n in (1, 3) for k in ("URL", "TEXT")}
        status, errors, values = read(ORVEL_LINUX_PLATFORM_LINE="OS : LINUX", **linux, **{name: "" for name in product_settings(2)})
        self.assertEqual(status, 0, errors)

    def test_a_refusal_is_one_line_before_anything_else(self):
        for what, changes, words in [
                ("a control character", {"ORVEL_COPYRIGHT": "(C)\x01 2027"}, ["ORVEL_COPYRIGHT", "control character 1"]),
                ("a line feed in a link", {"ORVEL_SOURCE_URL": GOOD_URL + "\\n"}, ["ORVEL_SOURCE_URL", "line feed"])]:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                result = configure(folder, settings=text(**changes))
                self.assertNotEqual(result.returncode, 0)
                first = result.stderr.split("\n")[0]
                self.assertTrue(first.startswith("settings.cmake, line "), result.stderr)
                for word in words:
                    self.assertIn(word, first)
                self.assertNotIn("Call Stack", result.stderr)

    def test_overrides_on_the_command_line(self):
        # Each as if written between the quotes in the file: checked by the same rules.
        for what, value, words in [("a double quote", 'Smith "Best"', ["double quote"]),
                                   ("a backslash", "Smith\\Sons", ["backslash"]),
                                   ("a control character", "Smith\x01", ["control character 1"]),
                                   ("spaces only", "  ", ["only spaces"]),
                                   ("invisible characters only", "\u3164\u2800", ["only spaces or invisible"])]:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                result = configure(folder, f"-DORVEL_COMPANY_NAME={value}")
                self.assertNotEqual(result.returncode, 0)
                first = result.stderr.split("\n")[0]
                self.assertIn("-DORVEL_COMPANY_NAME on the command line", first)
                for word in words:
                    self.assertIn(word, first)

    def test_override_names(self):
        # (what, the name given with -D, words the refusal must hold): a name is refused before
        # anything is written by it, and a misspelt one as well as one of another form.
        for what, name, words in [
                ("a slash", "ORVEL_PRODUCT_1_X/Y", ["-DORVEL_PRODUCT_1_X/Y on the command line", "capital letters, digits and _"]),
                ("a way out of the build folder", "ORVEL_PRODUCT_1_/../../../../outside", ["-DORVEL_PRODUCT_1_/../../../../outside"]),
                ("a semicolon", "ORVEL_PRODUCT_1_CAPTION;X", ["-DORVEL_PRODUCT_1_CAPTION;X on the command line"]),
                ("small letters", "ORVEL_company_name", ["-DORVEL_company_name on the command line"]),
                ("a misspelt setting", "ORVEL_COMPANY_NAM", ["-DORVEL_COMPANY_NAM on the command line", "neither a setting",
                                                            "-UORVEL_COMPANY_NAM"])]:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                result = configure(folder, f"-D{name}=Foo")
                self.assertNotEqual(result.returncode, 0)
                self.assertNotIn("Traceback", result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)
                self.assertEqual(sorted(os.listdir(folder)), ["build", "settings.cmake"])
        # The build's own options are no misspellings; nor is an entry of the cache the build made
        # itself with a type, of any form, which a build folder configured again finds there.
        with tempfile.TemporaryDirectory() as folder:
            result = configure(folder, "-DORVEL_MAP_SOURCE_PATH=ON", "-DORVEL_ZIG=", "-DORVEL_PRODUCT_2_CAPTION=Other",
                               "-DORVEL_dxgi_IMPORT_LIBRARY:FILEPATH=/usr/lib/libdxgi.a")
            self.assertEqual(result.returncode, 0, result.stderr)
            result = configure(folder)
            self.assertEqual(result.returncode, 0, result.stderr)

    def test_what_cmake_would_split_or_evaluate_reaches_the_framework_as_written(self):
        # One configuration through the framework's own files: a -D override of a setting the
        # file leaves out, \n in an override, and a company name CMake would split or evaluate.
        company = "Zoë; [VST3 $<Bogus> $<1:x> ]]"
        with tempfile.TemporaryDirectory() as folder:
            result = configure(folder, "-G", "Ninja", f"-DORVEL_COMPANY_NAME={company}", "-DORVEL_MACOS_BUNDLE_ID=org.example.tool",
                               "-DORVEL_PRODUCT_1_WINDOWS_TEXT=Get it\\n now", settings=text(ORVEL_MACOS_BUNDLE_ID=None))
            self.assertEqual(result.returncode, 0, result.stderr)
            build = os.path.join(folder, "build")
            with open(os.path.join(build, "effective-settings.json"), encoding="utf-8") as f:
                values = json.load(f)
            self.assertEqual(values["ORVEL_COMPANY_NAME"], company)
            self.assertEqual(values["ORVEL_MACOS_BUNDLE_ID"], "org.example.tool")
            self.assertEqual(values["ORVEL_PRODUCT_1_WINDOWS_TEXT"], "Get it\n now")
            header = read_file(build, "BuildSettings.h")
            self.assertIn('companyName        = "Zoë; [VST3 $<Bogus> $<1:x> ]]";', header)
            # The framework's record of the program, written through file (GENERATE).
            defs = read_file(build, "Defs.txt")
            self.assertIn("\x1fZoë; [VST3 $<Bogus> $<1:x> ]]\x1e", defs)

    def test_a_whole_linux_link_set(self):
        linux = {f"ORVEL_PRODUCT_{n}_LINUX_URL": f"{GOOD_URL}?p={n}" for n in (1, 2, 3)}
        linux.update({f"ORVEL_PRODUCT_{n}_LINUX_TEXT": f"Get {n}\\n for Linux" for n in (1, 2, 3)})
        status, errors, values = read(ORVEL_LINUX_PLATFORM_LINE="OS : LINUX", **linux)
        self.assertEqual(status, 0, errors)
        self.assertEqual(values["ORVEL_PRODUCT_3_LINUX_URL"], GOOD_URL + "?p=3")

    def test_the_other_makers_test_settings_read(self):
        with open(os.path.join(SOURCE, "tests", "maker", "settings.cmake"), encoding="utf-8") as f:
            status, errors, values = read(file=f.read())
        self.assertEqual(status, 0, errors)
        self.assertNotEqual(values["ORVEL_PRODUCT_1_LINUX_URL"], "", "the other maker gives a Linux link set")

    def test_configure_stops_naming_the_setting(self):
        bad = GOOD_URL + "?x=$(reboot)"
        with tempfile.TemporaryDirectory() as folder:
            result = configure(folder, f"-DORVEL_PRODUCT_3_WINDOWS_URL={bad}")
        self.assertNotEqual(result.returncode, 0)
        errors = " ".join(result.stderr.split())
        self.assertIn("ORVEL_PRODUCT_3_WINDOWS_URL", errors)
        self.assertIn("dollar sign", errors)

    def test_one_bundle_identifier_everywhere(self):
        # (company, program name, the identifier): what `./dev settings` shows, what the build
        # reads and what the bundle gets (cmake/MacPackaging.cmake) are one.
        for company, name, identifier in [
                ("İstanbul Audio", "Tool", "com.istanbulaudio.Tool"),
                ("\u212aelvin Audio", "Tool", "com.kelvinaudio.Tool"),
                ("Zoë & Åsa Klangwerk", "My_Tool-2", "com.zoeasaklangwerk.MyTool-2"),
                ("Straße Ørsted", "Tool", "com.strasseorsted.Tool"),
                ("ｆｕｌｌ ｗｉｄｔｈ", "Tool", "com.fullwidth.Tool"),
                ("オーディオ", "Tool", "com.Tool")]:
            with self.subTest(company), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "settings.cmake")
                written = text(ORVEL_COMPANY_NAME=company, ORVEL_PROJECT_NAME=name, ORVEL_MACOS_BUNDLE_ID=None)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(written)
                status, errors, values = read(raw=written.encode("utf-8"))
                self.assertEqual(status, 0, errors)
                shown = subprocess.run([sys.executable, READER, "show", path], capture_output=True, text=True, check=True)
                script = os.path.join(folder, "bundle.cmake")
                with open(script, "w", encoding="utf-8") as f:
                    f.write(BUNDLE_IDENTIFIER)
                built = subprocess.run([CMAKE, f"-DSOURCE={SOURCE}", f"-DSETTINGS_FILE={path}", "-P", script],
                                       capture_output=True, text=True, check=True)
                self.assertEqual(values["ORVEL_MACOS_BUNDLE_ID"], identifier)
                self.assertIn(f'bundle identifier = "{identifier}"', shown.stdout)
                self.assertEqual(built.stderr.strip(), identifier)
        # A maker's own wins; one made too long for macOS is refused with the way out.
        status, errors, values = read(ORVEL_COMPANY_NAME="A" * 200, ORVEL_MACOS_BUNDLE_ID="org.example.tool")
        self.assertEqual(values["ORVEL_MACOS_BUNDLE_ID"], "org.example.tool")
        status, errors, values = read(ORVEL_COMPANY_NAME="A" * 200, ORVEL_MACOS_BUNDLE_ID=None)
        self.assertNotEqual(status, 0)
        for word in ("ORVEL_COMPANY_NAME", "155", "set ORVEL_MACOS_BUNDLE_ID"):
            self.assertIn(word, errors)

    def test_the_verdict_is_the_same_with_any_unicode_table(self):
        # The platforms read the settings with Pythons of different Unicode versions (Apple's 3.9:
        # 13.0, Debian 12's 3.11: 14.0, 3.12: 15.0). Read again by a Python that knows only
        # Unicode 3.2, which every Python carries, each file must give the same values or the
        # same refusal: characters newer than an interpreter's table, blank-looking ones, the
        # controls named, a company name folded into the bundle identifier.
        cases = {
            "an emoji of Unicode 14": {"ORVEL_PRODUCT_1_CAPTION": "Melt \U0001fae0"},
            "an emoji of Unicode 15": {"ORVEL_PRODUCT_1_CAPTION": "Shake \U0001fae8"},
            "a letter of Unicode 13": {"ORVEL_COMPANY_NAME": "Studio \U00030000"},
            "a combining mark of Unicode 14 alone": {"ORVEL_PRODUCT_2_CAPTION": "\u1ac1"},
            "a format control of Unicode 15 alone": {"ORVEL_PRODUCT_2_CAPTION": "\U00013439"},
            "an emoji sequence": {"ORVEL_PRODUCT_3_CAPTION": "Team \U0001f469\u200d\U0001f4bb"},
            "a Hangul filler": {"ORVEL_PRODUCT_1_CAPTION": "\u3164"},
            "a blank Braille pattern": {"ORVEL_PRODUCT_1_CAPTION": "\u2800"},
            "a Khitan filler": {"ORVEL_PRODUCT_1_CAPTION": "\U00016fe4"},
            "an isolate of Unicode 6.3": {"ORVEL_COMPANY_NAME": "Smith \u2067Sons"},
            "an Arabic letter mark": {"ORVEL_COMPANY_NAME": "Smith \u061cSons"},
            "a private-use character of the last plane": {"ORVEL_COMPANY_NAME": "Smith \U0010fffd"},
            "a company in dotted capitals": {"ORVEL_COMPANY_NAME": "İstanbul Audio", "ORVEL_MACOS_BUNDLE_ID": None},
            "a company with a Kelvin sign": {"ORVEL_COMPANY_NAME": "\u212aelvin Audio", "ORVEL_MACOS_BUNDLE_ID": None},
            "a host beyond ASCII": {"ORVEL_PRODUCT_1_WINDOWS_URL": "https://bücher.example/Synth.zip"},
        }
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for n, changes in enumerate(cases.values()):
                paths.append(os.path.join(folder, f"{n}.cmake"))
                with open(paths[-1], "w", encoding="utf-8") as f:
                    f.write(text(**changes))
            verdicts = {}
            for table, prelude in (("this Python's", ""), ("Unicode 3.2's", UNICODE_3_2)):
                # Isolated, and away from the test's own folder, so that nothing but the reader
                # and the standard library is found.
                result = subprocess.run([sys.executable, "-I", "-c", prelude + VERDICTS, os.path.dirname(READER),
                                         *paths], capture_output=True, text=True, cwd=folder)
                self.assertEqual(result.returncode, 0, f"read with {table} table: {result.stderr}")
                verdicts[table] = json.loads(result.stdout)
        for what, mine, old in zip(cases, verdicts["this Python's"], verdicts["Unicode 3.2's"]):
            with self.subTest(what):
                self.assertEqual(mine, old)


READER = None

# Every file a Python reads with the reader, and the values or the refusal of each, as JSON.
VERDICTS = """
import json, sys
sys.path.insert(0, sys.argv[1])
import settings_reader
verdicts = []
for path in sys.argv[2:]:
    try:
        verdicts.append(settings_reader.read(path))
    except settings_reader.Refusal as e:
        verdicts.append(settings_reader.one_line(str(e)))
print(json.dumps(verdicts))
"""

# A Python whose Unicode table is 3.2's, as far as the reader can tell: every lookup answers from
# 3.2. The version string stays the interpreter's, which the standard library checks its own
# generated tables against (Debian 12's stringprep since Python 3.11.2-6+deb12u9).
UNICODE_3_2 = """
import sys, unicodedata
class Unicode32:
    ucd_3_2_0 = unicodedata.ucd_3_2_0
    unidata_version = unicodedata.unidata_version
    def __getattr__(self, name):
        return getattr(unicodedata.ucd_3_2_0, name)
sys.modules["unicodedata"] = Unicode32()
"""

# The identifier the macOS bundle gets, printed: the settings read as the build reads them.
BUNDLE_IDENTIFIER = """
include ("${SOURCE}/cmake/Settings.cmake")
include ("${SOURCE}/cmake/MacPackaging.cmake")
orvel_macos_bundle_identifier (identifier)
message (NOTICE "${identifier}")
"""


def configure(folder, *arguments, settings=None):
    """The project configured in <folder>/build from <settings> (every product shown unless
    given), without the tests."""
    path = os.path.join(folder, "settings.cmake")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text() if settings is None else settings)
    return subprocess.run([CMAKE, "-S", SOURCE, "-B", os.path.join(folder, "build"), "-DORVEL_BUILD_TESTS=OFF",
                           f"-DORVEL_SETTINGS_FILE={path}", *arguments], capture_output=True, text=True)


if __name__ == "__main__":
    CMAKE, SOURCE = sys.argv.pop(1), os.path.abspath(sys.argv.pop(1))
    READER = os.path.join(SOURCE, "scripts", "settings_reader.py")
    unittest.main(verbosity=2)
