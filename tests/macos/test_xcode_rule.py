#!/usr/bin/python3
"""Which Xcode configuring accepts for a JUCE version (orvel_xcode_refusal in
cmake/JuceFramework.cmake, run in CMake's script mode), over a table of Xcode releases by the
AppleClang version each reports, and that docs/mac.md states the same rule.

    test_xcode_rule.py <cmake> <project folder> [unittest arguments]"""

import os
import subprocess
import sys
import tempfile
import unittest

CMAKE, PROJECT = None, None

# (Xcode, the AppleClang version it reports)
XCODES = [("13.4", "13.1.6.13160021"), ("14.0", "14.0.0.14000029"), ("14.3", "14.0.3.14030022"),
          ("15.0", "15.0.0.15000040"), ("15.1", "15.0.0.15000100"), ("15.4", "15.0.0.15000309"),
          ("16.0", "16.0.0.16000026"), ("26.0", "17.0.0.17000013")]

# The rule as docs/mac.md states it: Xcode 14 or later except 15.0; JUCE before 8.0.2 only with
# Xcode 14.x or 15.1 to 15.4.
ACCEPTED = {"8.0.2": {"14.0", "14.3", "15.1", "15.4", "16.0", "26.0"},
            "8.0.4": {"14.0", "14.3", "15.1", "15.4", "16.0", "26.0"},
            "7.0.5": {"14.0", "14.3", "15.1", "15.4"},
            "8.0.1": {"14.0", "14.3", "15.1", "15.4"}}

DOCUMENTED = ["Xcode 14 or later, except Xcode 15.0", "JUCE before 8.0.2 does not build with Xcode 16 or later",
              "Xcode 14.x or 15.1 to 15.4 can build with JUCE 7.0.5"]


def refusal(clang, juce):
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "check.cmake")
        with open(script, "w") as f:
            f.write(f'include ("{os.path.join(PROJECT, "cmake", "JuceFramework.cmake")}")\n'
                    f'orvel_xcode_refusal (refusal "{clang}" "{juce}")\n'
                    'message (STATUS "refusal: ${refusal}")\n')
        result = subprocess.run([CMAKE, "-P", script], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    return result.stdout.split("-- refusal: ", 1)[1].strip()


class XcodeRule(unittest.TestCase):
    def test_configure_accepts_what_the_docs_say(self):
        for juce, accepted in ACCEPTED.items():
            for xcode, clang in XCODES:
                with self.subTest(juce=juce, xcode=xcode):
                    why = refusal(clang, juce)
                    if xcode in accepted:
                        self.assertEqual(why, "")
                    else:
                        self.assertNotEqual(why, "")
                        self.assertIn(clang, why)

    def test_the_docs_state_the_rule(self):
        with open(os.path.join(PROJECT, "docs", "mac.md")) as f:
            text = " ".join(f.read().split())
        for statement in DOCUMENTED:
            self.assertIn(statement, text)


if __name__ == "__main__":
    CMAKE, PROJECT = sys.argv.pop(1), os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
