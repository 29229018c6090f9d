#!/usr/bin/env bash
# Every test with another maker's settings and artwork in place of the project's own:
#
#   ./dev test-as <folder>     (tests/maker is one such folder)
#
# <folder> holds a settings.cmake and, if the maker's art differs, resources/ with what a maker
# keeps there: background.svg and badge.svg, or finished PNGs (docs/artwork.md). The project as
# it stands in this checkout (uncommitted work included) is copied to build-test-as/tree/, the
# folder's files replace the settings and the artwork there, the PNGs are made again with
# resources/generate.py, the result is committed in the copy (the release tests release a
# commit), and `./dev test` runs in it. A maker's own fork needs none of this: `./dev test`
# there already runs with the maker's values.
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -ne 1 ] || [ ! -f "$1/settings.cmake" ]; then
    echo "usage: ./dev test-as <folder with a settings.cmake, and optionally resources/ with the maker's artwork>" >&2
    exit 2
fi
maker=$(cd "$1" && pwd)

tree=$project/build-test-as/tree
rm -rf "$tree"
# A clone, with the history the release tests tag and compare against, and a repository of its
# own, so that nothing done in the copy reaches this checkout's (which may be a worktree of
# another); then the files as they stand here, uncommitted work included.
git clone --quiet --no-hardlinks "$project" "$tree"
git -C "$project" ls-files -z --cached --others --exclude-standard |
    (cd "$project" && xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    tar -C "$project" --null -T - -cf - | tar -C "$tree" -xf -
git -C "$project" ls-files -z --deleted | (cd "$tree" && xargs -0 -r rm -f --)

cp "$maker/settings.cmake" "$tree/settings.cmake"
if [ -d "$maker/resources" ]; then
    # Only what a maker replaces: the generator, its helpers and the typeface tool stay.
    rm -f "$tree/resources/background.svg" "$tree/resources/badge.svg" "$tree/resources/"*.png
    cp -R "$maker/resources/." "$tree/resources/"
    python3 "$tree/resources/generate.py"
fi

cd "$tree"
git add --all
git -c user.name="test-as" -c user.email="test-as@localhost" commit --quiet --allow-empty \
    -m "Another maker's settings and artwork, from $(basename "$maker")"
echo "test-as: every test with the settings and artwork of $1, in build-test-as/tree/" >&2
exec ./dev test
