#!/usr/bin/env bash
# The signing keychain of CI's macOS job (./dev ci keychain, ./dev ci keychain-delete):
#
#   mac-keychain.sh create   a temporary keychain with a random password that never locks itself,
#                            the Developer ID certificate imported for codesign alone, the notary
#                            credentials stored in it; then ORVEL_MAC_IDENTITY, ORVEL_MAC_KEYCHAIN
#                            and ORVEL_MAC_NOTARY_PROFILE for ./dev mac. Without the certificate
#                            (a fork's pull request) nothing, and the job summary says unsigned.
#   mac-keychain.sh delete   the keychain and its files gone, whatever happened before.
#
# From the environment (secrets, docs/ci.md): ORVEL_MAC_CERTIFICATE_P12 (the .p12, base64) and
# ORVEL_MAC_CERTIFICATE_PASSWORD; and either an App Store Connect API key (ORVEL_NOTARY_API_KEY,
# the .p8's text, ORVEL_NOTARY_API_KEY_ID, ORVEL_NOTARY_API_ISSUER) or an Apple ID
# (ORVEL_NOTARY_APPLE_ID, ORVEL_NOTARY_PASSWORD, an app-specific password, ORVEL_NOTARY_TEAM_ID).
#
# No secret reaches a command line or the log: passwords go to `security` on its standard input
# (its interactive mode) and to notarytool at its prompt; the certificate and the key are files
# only this user reads, in a folder that is removed with the keychain.
set -euo pipefail

work=${RUNNER_TEMP:-${TMPDIR:-/tmp}}/orvel-signing
keychain=$work/signing.keychain-db
profile=orvel-notary
saved_list=$work/keychains-before.txt

log() { echo "keychain: $*" >&2; }

summary() {
    log "$*"
    if [ -n "${GITHUB_STEP_SUMMARY:-}" ]; then echo "$*" >> "$GITHUB_STEP_SUMMARY"; fi
}

# The search list saved before, one keychain a line, into the array named <1> (macOS's own
# bash 3.2 has no mapfile).
read_list() {
    local line
    eval "$1=()"
    while IFS= read -r line; do
        eval "$1+=(\"\$line\")"
    done < "$saved_list"
}

# The user's keychain search list as it was, and the keychain and its files gone.
delete() {
    if [ -f "$saved_list" ]; then
        local before=()
        read_list before
        security list-keychains -d user -s ${before[@]+"${before[@]}"} || true
    fi
    if [ -e "$keychain" ]; then
        security delete-keychain "$keychain" || true
    fi
    rm -rf "$work"
}

# One command of `security`'s own, read from its standard input, so that the password in it is
# in no process's arguments. The words are double-quoted for its parser.
security_quietly() {
    local line="" word
    for word in "$@"; do
        if [[ "$word" == *[\"\\$'\n']* ]]; then
            log "a value for security holds a quote, a backslash or a line break, which its interactive mode cannot take"
            return 1
        fi
        line+="\"$word\" "
    done
    printf '%s\n' "$line" | security -i >/dev/null
}

create() {
    if [ -z "${ORVEL_MAC_CERTIFICATE_P12:-}" ]; then
        summary "macOS program: UNSIGNED and not notarised (no ORVEL_MAC_CERTIFICATE_P12 secret, as in a fork's pull request); Gatekeeper refuses it on customers' Macs."
        return 0
    fi
    local notary
    if [ -n "${ORVEL_NOTARY_API_KEY:-}" ]; then
        notary=api-key
        for name in ORVEL_NOTARY_API_KEY_ID ORVEL_NOTARY_API_ISSUER; do
            [ -n "${!name:-}" ] || { log "ORVEL_NOTARY_API_KEY is set but $name is not"; return 1; }
        done
    elif [ -n "${ORVEL_NOTARY_APPLE_ID:-}" ]; then
        notary=apple-id
        for name in ORVEL_NOTARY_PASSWORD ORVEL_NOTARY_TEAM_ID; do
            [ -n "${!name:-}" ] || { log "ORVEL_NOTARY_APPLE_ID is set but $name is not"; return 1; }
        done
    else
        log "the Developer ID certificate is there but no notary credentials: set ORVEL_NOTARY_API_KEY," \
            "ORVEL_NOTARY_API_KEY_ID and ORVEL_NOTARY_API_ISSUER, or ORVEL_NOTARY_APPLE_ID, ORVEL_NOTARY_PASSWORD" \
            "and ORVEL_NOTARY_TEAM_ID: a signed program that is not notarised is refused by Gatekeeper"
        return 1
    fi

    delete
    (umask 077 && mkdir -p "$work")
    local password
    password=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')

    security list-keychains -d user | sed 's/^[[:space:]]*"\(.*\)"$/\1/' > "$saved_list"
    security_quietly create-keychain -p "$password" "$keychain"
    # No -t and no -l: the keychain never locks itself, neither after a while nor at sleep, so
    # a long build or notarisation cannot leave codesign waiting at a locked keychain.
    security set-keychain-settings "$keychain"
    security_quietly unlock-keychain -p "$password" "$keychain"
    local before=()
    read_list before
    security list-keychains -d user -s "$keychain" ${before[@]+"${before[@]}"}

    local certificate=$work/developer-id.p12
    (umask 077 && printf '%s' "$ORVEL_MAC_CERTIFICATE_P12" | base64 --decode > "$certificate")
    # Only codesign may use the key without asking.
    security_quietly import "$certificate" -k "$keychain" -f pkcs12 -P "${ORVEL_MAC_CERTIFICATE_PASSWORD:-}" -T /usr/bin/codesign
    rm -f "$certificate"
    security_quietly set-key-partition-list -S apple-tool:,apple: -s -k "$password" "$keychain"

    local identity
    identity=$(security find-identity -v -p codesigning "$keychain" \
        | sed -n 's/^ *[0-9]*) \([0-9A-F]\{40\}\) "Developer ID Application: .*"$/\1/p' | head -n 1)
    if [ -z "$identity" ]; then
        log "the certificate gave no valid Developer ID Application identity:"
        security find-identity -v -p codesigning "$keychain" >&2 || true
        return 1
    fi

    if [ "$notary" = api-key ]; then
        local key=$work/notary-key.p8
        (umask 077 && printf '%s\n' "$ORVEL_NOTARY_API_KEY" > "$key")
        xcrun notarytool store-credentials "$profile" --key "$key" --key-id "$ORVEL_NOTARY_API_KEY_ID" \
            --issuer "$ORVEL_NOTARY_API_ISSUER" --keychain "$keychain" >/dev/null
        rm -f "$key"
    else
        # notarytool asks for the app-specific password when none is given on its command line.
        printf '%s\n' "$ORVEL_NOTARY_PASSWORD" | xcrun notarytool store-credentials "$profile" \
            --apple-id "$ORVEL_NOTARY_APPLE_ID" --team-id "$ORVEL_NOTARY_TEAM_ID" --keychain "$keychain" >/dev/null
    fi

    if [ -n "${GITHUB_ENV:-}" ]; then
        {
            echo "ORVEL_MAC_IDENTITY=$identity"
            echo "ORVEL_MAC_KEYCHAIN=$keychain"
            echo "ORVEL_MAC_NOTARY_PROFILE=$profile"
        } >> "$GITHUB_ENV"
    fi
    summary "macOS program: signed with the Developer ID certificate $identity and notarised through the $notary credentials."
}

case "${1:-}" in
    create)
        # A set-up that fails half-way leaves nothing behind.
        trap 'if [ "$?" -ne 0 ]; then delete; fi' EXIT
        create
        ;;
    delete)
        delete
        ;;
    *)
        echo "usage: mac-keychain.sh create | delete" >&2
        exit 2
        ;;
esac
