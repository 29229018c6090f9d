"""One version, one program: a version tagged on another commit is not released again."""

from .common import SETTINGS_FILE, ReleaseError, git


def check_version_tag(version, commit):
    tag = f"v{version}"
    if git("tag", "--list", tag):
        tagged = git("rev-parse", f"{tag}^{{commit}}")
        if tagged != commit:
            raise ReleaseError(f"the tag {tag} is on commit {tagged}, not on this one: version {version} "
                               f"has been released as another program. Raise ORVEL_VERSION in {SETTINGS_FILE}")
