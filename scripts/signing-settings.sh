# shellcheck shell=bash
# The fence around the signing settings, sourced by ./dev and scripts/ci.sh before they run any
# command (bash 3.2 too: ./dev runs on a Mac).
#
# The signing settings (ORVEL_SIGN_*) and the variables of a signing service's own that
# ORVEL_SIGN_SECRET_NAMES names (the credentials a cloud HSM's module or a service's tool reads)
# are for the release script and the signing tool alone. fence_signing_settings unexports them,
# so no command the calling shell runs (apt-get and, as root, the packages' maintainer scripts;
# git) sees them, and lists them in the array signing_settings, to be exported again for the one
# command that is handed them. Which names may be given is the release's to say
# (scripts/releasing/signing_settings.py); here only what a shell cannot fence is refused.
fence_signing_settings() {
    signing_settings=()
    # Builtins alone until the fence stands: a program run here would get every variable.
    local name names=() exported=" "
    for name in $(compgen -e); do
        exported+="$name "
        # shellcheck disable=SC2163  # the variable named by $name
        case "$name" in ORVEL_SIGN_*) export -n "$name"; signing_settings+=("$name") ;; esac
    done
    # Separated by any white space, line breaks too, as the release splits them.
    read -ra names -d '' <<< "${ORVEL_SIGN_SECRET_NAMES:-}" || true
    for name in ${names[@]+"${names[@]}"}; do
        # bash passes a variable whose name it cannot hold on to every child as it came.
        if [[ ! "$name" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]]; then
            echo "ORVEL_SIGN_SECRET_NAMES: \"$name\" is not a variable name (letters, digits and _, not starting with a digit);" \
                 "rename the variable and name it again, separated from the others by spaces" >&2
            return 1
        fi
        if [[ "$exported" == *" $name "* ]]; then
            # shellcheck disable=SC2163  # the variable named by $name
            export -n "$name"
            case "$name" in ORVEL_SIGN_*) ;; *) signing_settings+=("$name") ;; esac
        fi
    done
}
