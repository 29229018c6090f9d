#!/bin/sh
# Lets `apt-get source` reach the same Debian archive the machine installs binaries from:
# writes a deb-src twin of every deb entry, then refreshes the package lists. The Windows
# build compiles libpng and libjpeg-turbo from these source packages.
#
#   sh packaging/windows/enable-deb-src.sh        (as root)
set -eu

lists=/etc/apt/sources.list.d
deb822="$lists/debian.sources"
twin="$lists/orvel-deb-src.sources"
legacy_twin="$lists/orvel-deb-src.list"

if [ -f "$deb822" ]; then
    # Same stanzas with Types: deb-src; entries that already list deb-src are left out.
    awk '
        BEGIN { RS = ""; ORS = "\n\n" }
        {
            if ($0 ~ /(^|\n)Types:[^\n]*deb-src/) next
            if ($0 !~ /(^|\n)Types:[^\n]*deb([ \t]|\n|$)/) next
            sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src")
            sub(/^\n/, "")
            print
        }' "$deb822" > "$twin.tmp"
    if [ -s "$twin.tmp" ]; then mv "$twin.tmp" "$twin"; else rm -f "$twin.tmp"; fi
elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list > "$legacy_twin"
else
    echo "enable-deb-src: no Debian sources found to mirror" >&2
    exit 1
fi

apt-get update
