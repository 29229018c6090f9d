"""Each file a setting lands in carries it exactly, whatever printable text it is: the Windows
resource script (compiled with windres, read back from a linked program's version block), and
the customers' desktop entry and READMEs as the release fills them. The macOS Info.plist is
tests/macos/test_bundle.py's.

    test_formats.py <cmake> <project source folder> [unittest arguments]

Needs MinGW-w64 (windres, gcc), python3-pefile and python3-pil."""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from sample_settings import settings_text  # noqa: E402

CMAKE, SOURCE = None, None

# Values that each format must escape or carry as they are, in every identity setting.
NASTY = {
    "ORVEL_COMPANY_NAME": "Smith & Sons <Audio>, O'Brien's",
    "ORVEL_COPYRIGHT": "© 2027 Zoë & Åsa <legal@example.org> 100% 'quoted' $HOME @ORVEL_VERSION@",
    "ORVEL_SOURCE_CONTACT": "Source desk <source@example.org>",
}

# What CMake's lists, brackets and generator expressions would split, bind or evaluate.
CMAKE_SYNTAX = {
    "ORVEL_COMPANY_NAME": "Zoë; [VST3 $<Bogus> ]]",
    "ORVEL_COPYRIGHT": "© 2027 a;;b [[x]] $<1:y> ${HOME}",
    "ORVEL_SOURCE_CONTACT": "Desk; [source@example.org]",
}


def version_strings(exe):
    import pefile
    pe = pefile.PE(exe)
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


class Formats(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvel-formats-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def cases(self):
        yield "the sample", {}
        yield "nasty values", NASTY
        yield "CMake's syntax", CMAKE_SYNTAX
        with open(os.path.join(SOURCE, "tests", "maker", "settings.cmake"), encoding="utf-8") as f:
            yield "the other maker's", {"file": f.read()}

    def settings_path(self, changes):
        path = os.path.join(self.folder, "settings.cmake")
        with open(path, "w", encoding="utf-8") as f:
            f.write(changes["file"] if "file" in changes else settings_text(**changes))
        return path

    def test_windows_version_block(self):
        ico = os.path.join(self.folder, "icon.ico")
        subprocess.run([sys.executable, os.path.join(SOURCE, "packaging", "windows", "make_icon.py"),
                        os.path.join(SOURCE, "resources", "badge.png"), ico], check=True)
        main = os.path.join(self.folder, "main.c")
        with open(main, "w") as f:
            f.write("int main (void) { return 0; }\n")
        for what, changes in self.cases():
            with self.subTest(what):
                path = self.settings_path(changes)
                values = settings.read_settings(path)
                rc, res, exe = (os.path.join(self.folder, name) for name in ("program.rc", "program.o", "program.exe"))
                subprocess.run([CMAKE, f"-DSETTINGS_FILE={path}", f"-DRC={rc}", f"-DICON={ico}",
                                "-DMANIFEST=" + os.path.join(SOURCE, "packaging", "windows", "OrvelDownloader.manifest"),
                                "-P", os.path.join(SOURCE, "tests", "settings", "write_formats.cmake")], check=True)
                subprocess.run(["x86_64-w64-mingw32-windres", rc, "-O", "coff", "-o", res], check=True)
                subprocess.run(["x86_64-w64-mingw32-gcc-posix", main, res, "-o", exe], check=True)
                self.assertEqual(version_strings(exe), {
                    "CompanyName": values["ORVEL_COMPANY_NAME"], "LegalCopyright": values["ORVEL_COPYRIGHT"],
                    "FileDescription": values["ORVEL_PROJECT_NAME"], "FileVersion": values["ORVEL_VERSION"],
                    "ProductName": values["ORVEL_PROJECT_NAME"], "ProductVersion": values["ORVEL_VERSION"]})

    def test_customers_files(self):
        packaging = os.path.join(SOURCE, "packaging")
        for what, changes in self.cases():
            with self.subTest(what):
                values = settings.read_settings(self.settings_path(changes))
                filled = archives.customer_values(values, "Top-1.0.0", "WINDOWS")

                entry = configparser.ConfigParser(interpolation=None, strict=True)
                entry.optionxform = str
                entry.read_string(archives.fill_template(os.path.join(packaging, "linux", "program.desktop.in"), filled).decode("utf-8"))
                self.assertEqual(entry["Desktop Entry"]["Name"], values["ORVEL_PROJECT_NAME"])
                self.assertIn(values["ORVEL_COMPANY_NAME"], entry["Desktop Entry"]["Comment"])

                for readme in (os.path.join(packaging, "linux", "README.txt.in"), os.path.join(packaging, "windows", "README.txt.in")):
                    text = archives.fill_template(readme, filled).decode("utf-8")
                    for name in ("ORVEL_COMPANY_NAME", "ORVEL_SOURCE_URL", "ORVEL_SOURCE_CONTACT"):
                        self.assertIn(values[name], text, f"{name} in {readme}")
                    self.assertNotIn("@ORVEL_", text.replace(values["ORVEL_COPYRIGHT"], ""))
                # Which downloads the Linux program's links open: the link set CMake chose for it.
                for link_set, platform in (("LINUX", "Linux"), ("WINDOWS", "Windows")):
                    readme = os.path.join(packaging, "linux", "README.txt.in")
                    linux = archives.fill_template(readme, archives.customer_values(values, "Top-1.0.0", link_set))
                    self.assertIn(f"Its download links open the {platform} downloads.", " ".join(linux.decode().split()))


if __name__ == "__main__":
    CMAKE, SOURCE = sys.argv.pop(1), sys.argv.pop(1)
    sys.path.insert(0, os.path.join(SOURCE, "scripts"))
    from releasing import archives, settings  # noqa: E402
    unittest.main(verbosity=2)
