"""The names of the files a release is made of, from the maker's settings: what `./dev release`
writes in dist/, what `./dev mac` writes in dist/macos/, and what CI's draft release of a tag
holds. The release tests compare what the two commands make with these lists, and the CI
publish step takes exactly these files."""


def top(settings):
    return f"{settings['ORVEL_PROJECT_NAME']}-{settings['ORVEL_VERSION']}"


def windows_zip(settings):
    """The Windows program's archive, which CI's Windows job unpacks and checks."""
    return f"{top(settings)}-windows-x64.zip"


def release_files(settings):
    """dist/ after ./dev release."""
    t = top(settings)
    return sorted([windows_zip(settings), f"{t}-linux-x86_64.tar.gz", f"{t}-source.tar.gz", "SHA256SUMS", "SIGNATURE"])


def mac_files(settings):
    """dist/macos/ after ./dev mac."""
    t = top(settings)
    return sorted([f"{t}-macos.dmg", f"{t}-macos-source.tar.gz", "SHA256SUMS-macos"])


def published_files(settings):
    """A draft release: every program and source archive of both, SIGNATURE, and one SHA256SUMS
    over all of them in place of the two partial ones."""
    sums = {"SHA256SUMS", "SHA256SUMS-macos"}
    return sorted([f for f in release_files(settings) + mac_files(settings) if f not in sums] + ["SHA256SUMS"])
