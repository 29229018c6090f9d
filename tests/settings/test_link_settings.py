"""The configure-time check of the link settings. Usage: test_link_settings.py <cmake> <source-dir>"""

import os
import subprocess
import sys
import tempfile
import unittest

CMAKE, SOURCE_DIR = None, None

ARCHIVE = "OrvelAudio_Kelmore_2_Win_VST3_x64_Setup.rar"
KEY = "mq3yj2xf09p8opl"
GOOD_DOWNLOAD = f"https://www.mediafire.com/file/{KEY}/{ARCHIVE}/file"
GOOD_MAKER = "https://www.orvelaudio.com/orvel-products"

# (what, value, archive or "" for the maker page, accepted)
CASES = [
    ("maker page", GOOD_MAKER, "", True),
    ("maker page on a port", "https://shop.orvel-audio.co.uk:8443/orvel-products", "", True),
    ("download page", GOOD_DOWNLOAD, ARCHIVE, True),
    ("download page, other host", f"https://files.example.org/file/{KEY}/{ARCHIVE}/file", ARCHIVE, True),
    ("empty", "", "", False),
    ("plain http", "http://www.orvelaudio.com/orvel-products", "", False),
    ("no scheme", "www.orvelaudio.com/orvel-products", "", False),
    ("other path", "https://www.orvelaudio.com/products", "", False),
    ("trailing slash", GOOD_MAKER + "/", "", False),
    ("query", GOOD_MAKER + "?a=1", "", False),
    ("fragment", GOOD_MAKER + "#top", "", False),
    ("user info", "https://me@www.orvelaudio.com/orvel-products", "", False),
    ("key too short", GOOD_DOWNLOAD.replace(KEY, KEY[:-1]), ARCHIVE, False),
    ("key too long", GOOD_DOWNLOAD.replace(KEY, KEY + "a"), ARCHIVE, False),
    ("key with capitals", GOOD_DOWNLOAD.replace(KEY, KEY.upper()), ARCHIVE, False),
    ("other product's archive", GOOD_DOWNLOAD.replace(ARCHIVE, "OrvelAudio_Kelmore_2.0_Mac.rar"), ARCHIVE, False),
    ("archive dot as wildcard", GOOD_DOWNLOAD.replace("Setup.rar", "SetupXrar"), ARCHIVE, False),
    ("missing /file", GOOD_DOWNLOAD[:-len("/file")], ARCHIVE, False),
]

# Characters a shell acts on, each appended where the form would otherwise pass it.
SHELL_CASES = ["$(id)", "`id`", "${HOME}", "\"", "'", "\\", " ", "\t", "\n", "\x01", "\x7f",
               ";", "&", "|", "<", ">", "(", ")", "*", "?", "[", "]", "{", "}", "!", "#", "~"]


def check(setting, value, archive):
    return subprocess.run([CMAKE, f"-DSETTING={setting}", f"-DVALUE={value}", f"-DARCHIVE={archive}",
                           "-P", os.path.join(SOURCE_DIR, "cmake", "LinkSet.cmake")],
                          capture_output=True, text=True)


class LinkSettingCheck(unittest.TestCase):
    def test_forms(self):
        for what, value, archive, accepted in CASES:
            with self.subTest(what):
                result = check("ORVEL_SOME_URL", value, archive)
                self.assertEqual(result.returncode == 0, accepted, result.stderr)
                if not accepted:
                    self.assertIn("ORVEL_SOME_URL", result.stderr)

    def test_characters_a_shell_could_act_on(self):
        for char in SHELL_CASES:
            for value, archive in [(GOOD_MAKER.replace("orvel-products", "orvel" + char + "products"), ""),
                                   (GOOD_DOWNLOAD.replace("www.", "www" + char + "."), ARCHIVE)]:
                with self.subTest(char=char, archive=archive):
                    result = check("ORVEL_SOME_URL", value, archive)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("ORVEL_SOME_URL", result.stderr)
                    self.assertIn("shell", result.stderr)

    def test_configure_fails_naming_the_setting(self):
        bad = GOOD_DOWNLOAD.replace("mediafire.com", "mediafire.com$(reboot)")
        with tempfile.TemporaryDirectory() as build:
            result = subprocess.run([CMAKE, "-S", SOURCE_DIR, "-B", build, "-DORVEL_BUILD_TESTS=OFF",
                                     f"-DORVEL_WINDOWS_KELMORE_URL={bad}"], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("ORVEL_WINDOWS_KELMORE_URL", result.stderr)
        self.assertIn("shell", result.stderr)


if __name__ == "__main__":
    CMAKE, SOURCE_DIR = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
