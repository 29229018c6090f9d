#!/usr/bin/env bash
# The steps of the CI workflow (.github/workflows/ci.yml), one per word, so that what a runner
# does is here, where ./dev test checks it (docs/ci.md):
#
#   ./dev ci release          on Debian 12: ./dev release, signed when the signing settings are given
#   ./dev ci windows-kit      on Debian 12: the Windows checker, the DLLs to plant and what to expect
#   ./dev ci windows-check    on a Windows runner: the release's program started and checked
#   ./dev ci juce             on a Mac: JUCE at the pinned tag, checked against its recorded commit
#   ./dev ci xcode            on a Mac: the pinned Xcode, selected by name
#   ./dev ci keychain         on a Mac: the signing keychain (scripts/ci/mac-keychain.sh)
#   ./dev ci keychain-delete  on a Mac: that keychain deleted, whatever happened before
#   ./dev ci publish          on a tag: the files checked and summed, and a draft release
set -euo pipefail

# The signing settings (ORVEL_SIGN_*) and the signing service's variables they name, which ./dev
# hands on to this script for its release step alone: unexported here, so no command but
# ./dev release sees them (./dev in turn hands them to the release script alone).
# shellcheck source-path=SCRIPTDIR source=signing-settings.sh
case "$0" in */*) . "${0%/*}/signing-settings.sh" ;; *) . signing-settings.sh ;; esac
fence_signing_settings || exit 2

cd "$(dirname "$0")/.."

log() { echo "ci: $*" >&2; }

# The value of <name> in scripts/ci/pins.txt.
pin() {
    awk -v name="$1" '$1 == name { print $2; found = 1 } END { exit !found }' scripts/ci/pins.txt
}

# A line for the run's summary page, and the log.
summary() {
    log "$*"
    if [ -n "${GITHUB_STEP_SUMMARY:-}" ]; then echo "$*" >> "$GITHUB_STEP_SUMMARY"; fi
}

# A variable for the job's later steps.
export_to_job() {
    if [ -n "${GITHUB_ENV:-}" ]; then echo "$1=$2" >> "$GITHUB_ENV"; fi
}

step=${1:-}
case "$step" in
    release)
        # A repository variable or secret that is not set arrives empty, which the release
        # refuses as a broken set-up: only the ones given are passed on (a variable that
        # ORVEL_SIGN_SECRET_NAMES names and is not given, the release then names).
        given=()
        for name in "${signing_settings[@]}"; do
            if [ -n "${!name}" ]; then given+=("$name"); else unset "$name"; fi
        done
        if [ -n "${ORVEL_SIGN_DEBIAN_PACKAGES:-}" ]; then
            # The token's module or the signing service's tool, from Debian: names only.
            read -ra packages <<< "$ORVEL_SIGN_DEBIAN_PACKAGES"
            for p in "${packages[@]}"; do
                [[ "$p" =~ ^[a-z0-9][a-z0-9+.-]+$ ]] || { log "ORVEL_SIGN_DEBIAN_PACKAGES: \"$p\" is not a package name"; exit 1; }
            done
            apt-get update -qq
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -- "${packages[@]}"
            unset ORVEL_SIGN_DEBIAN_PACKAGES
        fi
        if [ -n "${ORVEL_SIGN_CERTS_PEM:-}" ]; then
            # The certificate chain as a variable's text: a file for the release.
            chain=$(mktemp -d)/chain.pem
            printf '%s\n' "$ORVEL_SIGN_CERTS_PEM" > "$chain"
            # shellcheck disable=SC2034  # exported with the others below
            ORVEL_SIGN_CERTS=$chain
            given+=(ORVEL_SIGN_CERTS)
            unset ORVEL_SIGN_CERTS_PEM
        fi
        for name in "${given[@]}"; do
            # shellcheck disable=SC2163  # the variable named by $name
            if [ -n "${!name+set}" ]; then export "$name"; fi
        done
        ./dev release
        signature=$(cat dist/SIGNATURE)
        summary "Windows program: $signature"
        ;;
    windows-kit)
        ./dev windows
        exec /usr/bin/python3 scripts/ci/windows_kit.py build-windows build-windows/windows-check
        ;;
    windows-check)
        # On Windows the runner's Python is python; a python3 there may be the Store's stand-in.
        case "$(uname -s)" in MINGW*|MSYS*|CYGWIN*) python=python ;; *) python=python3 ;; esac
        exec "$python" scripts/ci/windows_check.py dist build-windows/windows-check build-windows-run
        ;;
    juce)
        version=$(pin juce)
        commit=$(pin juce-commit)
        rm -rf build-juce
        git -c advice.detachedHead=false clone --quiet --depth 1 --branch "$version" \
            https://github.com/juce-framework/JUCE.git build-juce
        got=$(git -C build-juce rev-parse HEAD)
        if [ "$got" != "$commit" ]; then
            log "JUCE's tag $version is commit $got, not the recorded $commit: the tag has moved. Check why before pinning it again (scripts/ci/pins.txt)."
            exit 1
        fi
        summary "JUCE $version, commit $commit"
        export_to_job ORVEL_JUCE_SOURCE_DIR "$PWD/build-juce"
        ;;
    xcode)
        xcode=/Applications/Xcode_$(pin xcode).app
        if [ ! -d "$xcode" ]; then
            log "$xcode is not on this runner; it has: $(echo /Applications/Xcode_*.app)"
            exit 1
        fi
        sudo xcode-select --switch "$xcode"
        summary "$(xcodebuild -version | head -n 1)"
        ;;
    keychain)
        exec bash scripts/ci/mac-keychain.sh create
        ;;
    keychain-delete)
        exec bash scripts/ci/mac-keychain.sh delete
        ;;
    publish)
        exec python3 scripts/ci/publish.py build-publish
        ;;
    *)
        echo "usage: ./dev ci release | windows-kit | windows-check | juce | xcode | keychain | keychain-delete | publish" >&2
        exit 2
        ;;
esac
