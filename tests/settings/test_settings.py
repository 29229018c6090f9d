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
    ("a stray percent", "https://example.org/100%.zip", False, ["%25"]),
    ("user info", "https://me@example.org/Synth.zip", False, ["not of the form"]),
    ("a host that ends in a dot", "https://example.org./Synth.zip", False, ["not of the form"]),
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
    ("every refused character named", "ORVEL_COPYRIGHT", "a\tb\x04c;d", False, ["a tab", "control character 4", "semicolon"]),
    ("a semicolon", "ORVEL_COMPANY_NAME", "Smith; Sons", False, ["semicolon"]),
    ("a double quote", "ORVEL_COMPANY_NAME", 'The "Best" Audio', False, ["double quote"]),
    ("a backslash", "ORVEL_COMPANY_NAME", "Smith\\Sons", False, ["backslash"]),
    ("empty", "ORVEL_COMPANY_NAME", "", False, ["empty"]),
    ("a program name with a space", "ORVEL_PROJECT_NAME", "My Launcher", False, ["letters, digits"]),
    ("a version of four numbers", "ORVEL_VERSION", "1.2.3.4", False, ["1.2.3"]),
    ("a macOS too old", "ORVEL_MACOS_MINIMUM_VERSION", "10.9", False, ["macOS version"]),
    ("a newer macOS", "ORVEL_MACOS_MINIMUM_VERSION", "14.2", True, []),
]


def read(text=None, raw=None, **changes):
    """(status, stderr, values or None) of a settings file as the build reads it."""
    if raw is None:
        raw = (text if text is not None else settings_text(**changes)).encode("utf-8")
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
        status, errors, values = read(text=settings_text())
        self.assertEqual(status, 0, errors)
        written = dict(re.findall(r'^set \((ORVEL_\w+) "(.*)"\)$', settings_text(), re.M))
        self.assertEqual({name: values[name] for name in written}, {name: value.replace("\\n", "\n") for name, value in written.items()})
        # The optional settings a file leaves out are empty.
        self.assertEqual({values[name] for name in values if name not in written} - {""}, set())

    def test_as_an_editor_on_windows_saves_it(self):
        text = settings_text(ORVEL_COMPANY_NAME="Smith & Sons Audio")
        for what, raw in (("with a byte-order mark", b"\xef\xbb\xbf" + text.encode()),
                          ("with CRLF line ends", text.replace("\n", "\r\n").encode()),
                          ("both", b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode())):
            with self.subTest(what):
                status, errors, values = read(raw=raw)
                self.assertEqual(status, 0, errors)
                self.assertEqual(values["ORVEL_COMPANY_NAME"], "Smith & Sons Audio")

    def test_the_file_itself(self):
        cases = [
            ("a setting of another name", settings_text() + '\nset (ORVEL_WINDOWS_VOSSEL_URL "x")',
             ["ORVEL_WINDOWS_VOSSEL_URL is not a setting"]),
            ("a setting twice", settings_text() + '\nset (ORVEL_VERSION "1.0.1")', ["ORVEL_VERSION is set twice"]),
            ("a required setting missing", settings_text(ORVEL_PRODUCT_2_CAPTION=None),
             ["does not set ORVEL_PRODUCT_2_CAPTION"]),
            ("another form", settings_text() + "\nset(ORVEL_VERSION 1.0.1)", ['expected set (NAME "value")']),
            ("half a Linux link set", settings_text(ORVEL_PRODUCT_1_LINUX_URL=GOOD_URL),
             ["ORVEL_PRODUCT_2_LINUX_URL", "ORVEL_LINUX_PLATFORM_LINE"]),
        ]
        for what, text, words in cases:
            with self.subTest(what):
                status, errors, _ = read(text=text)
                self.assertNotEqual(status, 0)
                for word in words:
                    self.assertIn(word, errors)

    def test_a_whole_linux_link_set(self):
        linux = {f"ORVEL_PRODUCT_{n}_LINUX_URL": f"{GOOD_URL}?p={n}" for n in (1, 2, 3)}
        linux.update({f"ORVEL_PRODUCT_{n}_LINUX_TEXT": f"Get {n}\\n for Linux" for n in (1, 2, 3)})
        status, errors, values = read(ORVEL_LINUX_PLATFORM_LINE="OS : LINUX", **linux)
        self.assertEqual(status, 0, errors)
        self.assertEqual(values["ORVEL_PRODUCT_3_LINUX_URL"], GOOD_URL + "?p=3")

    def test_the_other_makers_test_settings_read(self):
        with open(os.path.join(SOURCE, "tests", "maker", "settings.cmake"), encoding="utf-8") as f:
            status, errors, values = read(text=f.read())
        self.assertEqual(status, 0, errors)
        self.assertNotEqual(values["ORVEL_PRODUCT_1_LINUX_URL"], "", "the other maker gives a Linux link set")

    def test_configure_stops_naming_the_setting(self):
        bad = GOOD_URL + "?x=$(reboot)"
        with tempfile.TemporaryDirectory() as build:
            result = subprocess.run([CMAKE, "-S", SOURCE, "-B", build, "-DORVEL_BUILD_TESTS=OFF",
                                     f"-DORVEL_PRODUCT_3_WINDOWS_URL={bad}"], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        errors = " ".join(result.stderr.split())
        self.assertIn("ORVEL_PRODUCT_3_WINDOWS_URL", errors)
        self.assertIn("dollar sign", errors)


if __name__ == "__main__":
    CMAKE, SOURCE = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
