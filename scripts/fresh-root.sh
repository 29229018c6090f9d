#!/usr/bin/env bash
# Runs the README's commands as a newcomer would, on a minimal Debian made for the purpose, so
# that an install step the project forgot fails here rather than on their machine:
#
#   ./dev fresh           (as root; CI runs this) Debian 12
#   ./dev fresh trixie    Debian 13
#
# 1. debootstrap a minbase root of the release under build-fresh/, from the machine's own apt
#    sources and keyring, so it gets the same archive and, for Debian 12, the same package
#    versions; Debian 13 comes from the same archive, its suite and the suite's updates;
# 2. copy the project in, leaving out build output;
# 3. `./dev prepare` there, the step CI's container job runs before its checkout (git, the
#    certificate authorities, the project marked safe for git), so both start from the same root;
# 4. `./dev start` there, naming a display that does not exist (a local one may well answer for
#    an unset DISPLAY): it must install what it needs and build, and the program must then say
#    in one line that it cannot reach the display;
# 5. `./dev test` there;
# 6. remove the root, also when a step fails, runs out of time or is interrupted.
#
# Making the root and each step in it run in PID and mount namespaces of their own: ending the
# step ends every process it started (Xvfb, wineserver, ...), and its mounts end with them.
# The root is no sandbox: its processes are root, share the machine's network, /sys and /dev.
#
# For the interruption test only: ORVEL_FRESH_ROOT_STAND_IN=<script in the project> makes the
# root from the machine's own bash and coreutils instead of debootstrap and runs that script as
# the start step.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD

# Leaves room inside CI's 90 minutes for making and removing the root.
limit_minutes=${ORVEL_FRESH_ROOT_MINUTES:-80}

fresh=$project/build-fresh
root=$fresh/root

log() { echo "fresh-root: $*" >&2; }

# The first Debian archive an apt folder (the machine's: /etc/apt) installs bookworm from,
# whichever form its sources take. A one-line source may carry options in brackets before its
# address: `deb [arch=amd64 signed-by=/usr/share/keyrings/x.gpg] URL bookworm main`.
archive_of_machine() {
    local apt=${1:-/etc/apt} f
    for f in "$apt"/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             /(^|\n)Types:[^\n]*deb([ \t]|\n|$)/ && /(^|\n)Suites:[^\n]*bookworm([ \t]|\n|$)/ {
                 for (i = 1; i <= NF; i++)
                     if ($i ~ /^URIs:/) { split ($i, u, /[ \t]+/); print u[2]; exit }
             }' "$f"
    done
    cat "$apt"/sources.list "$apt"/sources.list.d/*.list 2>/dev/null \
        | awk '{ line = $0
                 if (!sub (/^[ \t]*deb([ \t]+\[[^]]*\])?[ \t]+/, "", line)) next
                 split (line, word, /[ \t]+/)
                 if (word[2] == "bookworm") { print word[1]; exit } }'
}

# `fresh-root.sh --print-archive [apt folder]` prints the archive the root would be made from.
if [ "${1:-}" = --print-archive ]; then
    archive_of_machine "${2:-}" 2>/dev/null | head -n 1 || true
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    log "run as root: debootstrap, mounts and chroot need it"
    exit 1
fi

stand_in=${ORVEL_FRESH_ROOT_STAND_IN:-}

suite=${1:-bookworm}
case "$suite" in
    bookworm) release="Debian 12" ;;
    trixie)   release="Debian 13" ;;
    *) log "usage: ./dev fresh [bookworm | trixie]"; exit 2 ;;
esac

# The running step: an unshare whose child is the first process of the step's PID namespace.
step=
step_namespace=

# Runs a command in PID and mount namespaces of its own, in the background so that the traps
# below run as soon as a signal comes (bash runs them only after a foreground command ends,
# and Ctrl-C would not reach a step that sits in a process group of its own).
contained() {
    # A background command starts with SIGINT ignored, which the step must not inherit.
    unshare --pid --kill-child --mount --propagation private --mount-proc -- \
        env --default-signal=INT,QUIT "$@" &
    step=$!
    local child
    for _ in $(seq 100); do
        child=$(cat "/proc/$step/task/$step/children" 2>/dev/null || true)
        [ -n "$child" ] && step_namespace=$(readlink "/proc/${child%% *}/ns/pid" 2>/dev/null || true)
        [ -n "$step_namespace" ] && break
        kill -0 "$step" 2>/dev/null || break
        sleep 0.05
    done
    local status=0
    wait "$step" || status=$?
    step=
    return "$status"
}

# Ends the step and everything in it: unshare's death kills the namespace's first process, and
# the kernel then every other one.
end_step() {
    if [ -n "$step" ]; then
        kill -KILL "$step" 2>/dev/null || true
        wait "$step" 2>/dev/null || true
        step=
    fi
    if [ -n "$step_namespace" ]; then
        # Until no process is left in the namespace (its link names it as pid:[<inode>]).
        local pattern=${step_namespace//[/\\[}
        pattern=${pattern//]/\\]}
        for _ in $(seq 100); do
            [ -z "$(find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/pid' -lname "$pattern" \
                         -print -quit 2>/dev/null)" ] && break
            sleep 0.1
        done
        step_namespace=
    fi
}

remove_root() {
    end_step
    # Nothing is mounted below it any more (the namespaces are gone); --one-file-system is the
    # belt to those braces, so that not even a stray mount of /dev could be emptied.
    [ -d "$fresh" ] && rm -rf --one-file-system "$fresh"
    return 0
}

trap remove_root EXIT
trap 'log "interrupted"; exit 130' INT
trap 'log "terminated"; exit 143' TERM

tools="unshare chroot"
[ -n "$stand_in" ] || tools+=" debootstrap"
for tool in $tools; do
    if ! command -v "$tool" >/dev/null; then
        log "installing debootstrap"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
        break
    fi
done

archive=$(archive_of_machine 2>/dev/null | head -n 1 || true)
if [ -z "$archive" ]; then
    log "no Debian bookworm archive found in the machine's apt sources"
    exit 1
fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# A root of the machine's own programs, for the interruption test.
make_stand_in_root() {
    local program library
    mkdir -p "$root"/{proc,sys,dev,tmp,etc/apt,usr/share/keyrings}
    for program in /bin/bash /usr/bin/env /usr/bin/sleep /usr/bin/setsid; do
        for library in $(ldd "$program" | grep -o '/[^ ]*'); do
            cp -L --parents "$library" "$root"
        done
        cp -L --parents "$program" "$root"
    done
}

remove_root
mkdir -p "$fresh"
if [ -n "$stand_in" ]; then
    log "making a stand-in root of this machine's programs"
    make_stand_in_root
else
    log "making a minimal $release root"
    contained debootstrap --variant=minbase --keyring="$keyring" "$suite" "$root" "$archive" \
        > "$fresh/debootstrap.log" 2>&1 \
        || { tail -n 20 "$fresh/debootstrap.log" >&2; log "debootstrap failed"; exit 1; }
    rm -f "$fresh/debootstrap.log"
fi

# The machine's own apt settings: the same archive, keys, pins and options.
rm -rf "$root/etc/apt/sources.list.d" "$root/etc/apt/sources.list"
cp -a /etc/apt/. "$root/etc/apt/"
cp -a "$keyring" "$root/usr/share/keyrings/"
for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -ho 'Signed-By:[[:space:]]*/[^[:space:]]*\|signed-by=/[^] ]*' "$f" | sed 's/^[^/]*//' \
        | while read -r key; do [ -f "$key" ] && cp -a "$key" "$root$key"; done
done
# The project's own deb-src twin is left out: the root should find what a newcomer's machine finds.
rm -f "$root"/etc/apt/sources.list.d/orvel-deb-src.*
# Another release than the machine's: its own suites from the same archive, the machine's pins
# and options kept.
if [ "$suite" != bookworm ]; then
    rm -rf "$root/etc/apt/sources.list.d" "$root/etc/apt/sources.list"
    mkdir -p "$root/etc/apt/sources.list.d"
    printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: %s\n' \
        "$archive" "$suite" "$suite" "$keyring" > "$root/etc/apt/sources.list.d/debian.sources"
fi
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# And its way to the npm registry: the certificate authorities the machine added itself (taken
# into the root's store when ca-certificates is installed) and its npm settings.
if [ -d /usr/local/share/ca-certificates ]; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
[ -f /etc/npmrc ] && cp -a /etc/npmrc "$root/etc/npmrc"

mkdir -p "$root/project"
# Owned by root in the root, whoever owns the checkout: git refuses a repository of another
# owner ("dubious ownership").
tar -C "$project" --exclude='./build*' --exclude=./dist -cf - . | tar -C "$root/project" --no-same-owner -xf -

# Inside the root as a fresh login would have it, with CI's flag passed on.
in_root() {
    contained bash -euc '
        root=$1 seconds=$2; shift 2
        # A mount point of its own, as a real root is: tests that make namespaces inside
        # (unshare --mount) need one.
        mount --bind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
        # Not exec: as the namespace'"'"'s first process, this shell reaps what the step leaves.
        status=0
        timeout --kill-after=30 "$seconds" chroot "$root" /usr/bin/env -i \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" \
            /bin/bash -c "cd /project && $*" || status=$?
        exit "$status"
    ' fresh-root "$root" "$((limit_minutes * 60))" "$@"
}

started=$SECONDS

if [ -n "$stand_in" ]; then
    log "the stand-in start step"
    status=0
    in_root "$stand_in" || status=$?
    exit "$status"
fi

log "./dev prepare, as CI's container job has it"
in_root './dev prepare' || { log "./dev prepare failed"; exit 1; }

log "./dev start, with no display to reach"
step_started=$SECONDS
set +e
in_root 'DISPLAY=:99999 ./dev start' 2> "$fresh/start.err"
status=$?
set -e
log "./dev start took $((SECONDS - step_started)) s, its package installs included"
start_build=$root/project/build-start
if [ ! -f "$start_build/program-path.txt" ] || [ ! -x "$root$(cat "$start_build/program-path.txt")" ]; then
    cat "$fresh/start.err" >&2
    log "./dev start did not build the program"
    exit 1
fi
said=$(tail -n 1 "$fresh/start.err")
if [ "$status" -ne 1 ] || ! grep -qi display <<< "$said"; then
    cat "$fresh/start.err" >&2
    log "the program started with no display ended with status $status, not 1 with a line naming the display"
    exit 1
fi
log "built; with no display the program said: $said"

log "./dev test"
step_started=$SECONDS
set +e
in_root './dev test'
status=$?
set -e
log "./dev test took $(( (SECONDS - step_started) / 60 )) min; all of it $(( (SECONDS - started) / 60 )) min"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    log "./dev test ran out of its $limit_minutes minutes"
fi
exit "$status"
