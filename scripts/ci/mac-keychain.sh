#!/usr/bin/env bash
# The signing keychain of CI's macOS job (./dev ci keychain, ./dev ci keychain-delete):
#
#   mac-keychain.sh create   a temporary keychain with a random password that never locks itself,
#                            the Developer ID certificate imported for codesign alone with Apple's
#                            Developer ID G2 intermediate beside it, the notary credentials stored
#                            in it; then ORVEL_MAC_IDENTITY, ORVEL_MAC_KEYCHAIN and
#                            ORVEL_MAC_NOTARY_PROFILE for ./dev mac. Without the certificate (a
#                            fork's pull request) nothing, and the job summary says unsigned.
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
pins=$(dirname "$0")/pins.txt
# The system's own keychains, where a runner may keep Apple's intermediates.
system_keychains=(/Library/Keychains/System.keychain /System/Library/Keychains/SystemRootCertificates.keychain)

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

# The value of <name> in scripts/ci/pins.txt.
pin() {
    awk -v name="$1" '$1 == name { print $2; found = 1 } END { exit !found }' "$pins"
}

# The SHA-256 of the DER on standard input.
sha256() {
    shasum -a 256 | cut -d ' ' -f 1
}

# The certificate named "Developer ID Certification Authority" whose SHA-256 is <1> from the
# keychain <2>, in PEM; fails when it holds none (a G1 intermediate has the same name).
runner_copy() {
    local line pem=""
    while IFS= read -r line; do
        case "$line" in
            "-----BEGIN CERTIFICATE-----") pem=$line$'\n' ;;
            "-----END CERTIFICATE-----")
                pem+=$line$'\n'
                if [ "$(printf '%s' "$pem" | sed '/-----/d' | tr -d '\r\n' | base64 --decode | sha256)" = "$1" ]; then
                    printf '%s' "$pem"
                    return 0
                fi
                pem="" ;;
            *) if [ -n "$pem" ]; then pem+=$line$'\n'; fi ;;
        esac
    done < <(security find-certificate -a -p -c "Developer ID Certification Authority" "$2" 2>/dev/null || true)
    return 1
}

# Apple's Developer ID G2 intermediate, which issues Developer ID Application certificates and
# which a .p12 exported from Keychain Access usually lacks: codesign trusts the certificate only
# with it. Into the signing keychain goes the runner's own copy when a keychain of the runner's
# (<1...>, and the system's) holds one, else Apple's published file; either only with the SHA-256
# that scripts/ci/pins.txt pins. When it cannot, intermediate_problem says why.
add_intermediate() {
    local url sha kc got copy=$work/developer-id-g2.pem download=$work/developer-id-g2.cer
    if ! url=$(pin developer-id-g2-url) || ! sha=$(pin developer-id-g2-sha256); then
        intermediate_problem="scripts/ci/pins.txt gives no developer-id-g2-url or developer-id-g2-sha256"
        return 1
    fi
    for kc in "$@" "${system_keychains[@]}"; do
        if runner_copy "$sha" "$kc" > "$copy"; then
            if ! security import "$copy" -k "$keychain" >/dev/null; then
                intermediate_problem="security could not import the runner's copy from $kc"
                return 1
            fi
            log "Apple's Developer ID G2 intermediate: the runner's own, from $kc"
            return 0
        fi
    done
    if ! curl --fail --silent --show-error --location --proto =https --retry 3 --max-time 60 \
            --output "$download" "$url" 2> "$work/curl.log"; then
        intermediate_problem="the runner has no copy of its own, and $url could not be downloaded ($(tr '\n' ' ' < "$work/curl.log"))"
        return 1
    fi
    got=$(sha256 < "$download")
    if [ "$got" != "$sha" ]; then
        rm -f "$download"
        intermediate_problem="the runner has no copy of its own, and the file at $url has the SHA-256 $got, not the $sha that scripts/ci/pins.txt pins, so it was not imported"
        return 1
    fi
    if ! security import "$download" -k "$keychain" >/dev/null; then
        intermediate_problem="security could not import $url"
        return 1
    fi
    log "Apple's Developer ID G2 intermediate: $url, its SHA-256 as pinned"
}

# Why the keychain holds no valid Developer ID Application identity, from the reason security
# gives beside each identity when it lists them all, and what to do about it.
explain_no_identity() {
    local all line cause
    all=$(security find-identity -p codesigning "$keychain" 2>&1 || true)
    printf '%s\n' "$all" >&2
    line=$(printf '%s\n' "$all" | grep '"Developer ID Application: ' | head -n 1 || true)
    case "$line" in
        "")
            cause="the .p12 holds no Developer ID Application certificate with its private key (it holds another kind, such as Apple Development or Mac App Distribution, or the certificate alone): export the Developer ID Application certificate with its private key as .p12 again" ;;
        *CSSMERR_TP_CERT_EXPIRED*)
            cause="the Developer ID Application certificate has expired: make a new one (developer.apple.com, Certificates), export it with its private key as .p12 and replace the secret" ;;
        *CSSMERR_TP_CERT_REVOKED*)
            cause="the Developer ID Application certificate has been revoked: make a new one (developer.apple.com, Certificates), export it with its private key as .p12 and replace the secret" ;;
        *CSSMERR_TP_NOT_TRUSTED*)
            if [ -n "$intermediate_problem" ]; then
                cause="the certificate is not trusted without Apple's Developer ID G2 intermediate, which issues it and which could not be imported: $intermediate_problem. The .p12 is not at fault: import the intermediate into the keychain (run the job again when Apple's site answers; if Apple has replaced the file, check the new one and pin its SHA-256 in scripts/ci/pins.txt)"
            else
                cause="the certificate is not trusted although Apple's Developer ID G2 intermediate is in the keychain: another intermediate issued it, such as the first Developer ID one (Apple's DeveloperIDCA.cer) for a certificate made before 2022. Import that intermediate into the keychain as well, or make a new Developer ID Application certificate, which Apple issues under G2"
            fi ;;
        *)
            cause="security gives this reason: $line" ;;
    esac
    log "no valid Developer ID Application identity: $cause"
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
    intermediate_problem=""
    add_intermediate ${before[@]+"${before[@]}"} || true

    local identity
    identity=$(security find-identity -v -p codesigning "$keychain" \
        | sed -n 's/^ *[0-9]*) \([0-9A-F]\{40\}\) "Developer ID Application: .*"$/\1/p' | head -n 1)
    if [ -z "$identity" ]; then
        explain_no_identity
        return 1
    fi
    if [ -n "$intermediate_problem" ]; then
        log "the identity is valid without Apple's Developer ID G2 intermediate, which was not imported: $intermediate_problem"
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
