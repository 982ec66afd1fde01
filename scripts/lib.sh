# Sourced by the project's scripts that share a job (scripts/wheel.sh, scripts/sdist.sh,
# scripts/kernel-tests.sh, bench/insn.sh) and by the stand-ins (scripts/standins/): one spelling
# of each job that more than one of them does. Sources scripts/venv.sh, so `root` is the checkout, `need` and `apt_get`
# are there too.
#
#   debian_mirror                  the Debian archive this machine's apt installs its release from
#   private_apt DIR ARCH SUITE     an apt configuration of its own in DIR, for fetching packages of
#                                  another release or architecture without touching the host's
#   chroot_make CHROOT_DIR SUITE PACKAGE...
#                                  a Debian root made by debootstrap, with the packages, kept
#   chroot_mount / chroot_unmount_all / chroot_run / chroot_pip_env
#                                  mounts under it, undone on exit; a command in it; pip's set-up
#   copy_checkout DEST             the checkout's files as they are, failing on any it cannot read
#   wine_prefix DIR / wine_run PROGRAM ARGS... / wine_stop
#                                  a wine prefix of the caller's own; a program under it; its end
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=venv.sh
. "$here/venv.sh"

# debian_mirror: prints the URI of the Debian archive of this machine's own release (not its
# -updates, -security or -backports suites), which serves the other releases as well: the first
# of apt's configured index targets whose Release file says Origin and Label "Debian" and whose
# suite has no "-". Reads the Release files apt has fetched: updates the lists once when none is
# there yet.
debian_mirror() {
    local mirror attempt
    for attempt in 1 2; do
        mirror=$(apt-get indextargets --format '$(ORIGIN)|$(LABEL)|$(RELEASE)|$(REPO_URI)' 'Identifier: Packages' \
            | awk -F'|' '$1 == "Debian" && $2 == "Debian" && $3 !~ /-/ && $4 != "" { print $4; exit }')
        if [ -n "$mirror" ]; then
            printf '%s\n' "$mirror"
            return 0
        fi
        [ "$attempt" = 1 ] && { apt_get update -qq >&2 || break; }
    done
    echo "error: no Debian archive among apt's sources (apt-get indextargets names none of" \
        "Origin and Label Debian for a release without -updates or -security)" >&2
    return 1
}

# private_apt DIR ARCH SUITE: in DIR an apt configuration of its own (state, cache, sources list
# naming SUITE's main from debian_mirror, the one architecture ARCH, an empty status file, so every
# dependency is fetched, down to libc6); prints the path of its apt.conf for APT_CONFIG. Nothing it
# does touches the host's apt. Remove DIR afterwards: it names the mirror.
private_apt() {
    local dir=$1 arch=$2 suite=$3 mirror
    mirror=$(debian_mirror) || return 1
    mkdir -p "$dir" && dir=$(cd "$dir" && pwd) || return 1  # apt takes its folders' paths as absolute
    mkdir -p "$dir/state/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d" \
        "$dir/preferences.d" || return 1
    : >"$dir/state/status"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
        >"$dir/sources.list"
    cat >"$dir/apt.conf" <<EOF
Dir::State "$dir/state";
Dir::State::status "$dir/state/status";
Dir::Cache "$dir/cache";
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::Etc::Preferences "$dir/preferences";
Dir::Etc::PreferencesParts "$dir/preferences.d";
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
DPkg::Lock::Timeout "900";
EOF
    printf '%s\n' "$dir/apt.conf"
}

# The mounts made under a root by chroot_mount, innermost last; chroot_unmount_all undoes them.
# A script that mounts sets `trap chroot_unmount_all EXIT` (and exits on INT and TERM).
chroot_mounts=()

# chroot_mount CHROOT_DIR TARGET MOUNT-ARGS...: mounts at TARGET under the root, private, so that
# nothing mounted under it reaches the machine's own tree.
chroot_mount() {
    local chroot_dir=$1 target=$2
    shift 2
    mkdir -p "$chroot_dir$target" && mount "$@" "$chroot_dir$target" || return 1
    chroot_mounts+=("$chroot_dir$target")
    mount --make-private "$chroot_dir$target"
}

chroot_unmount_all() {
    local i failed=0
    for ((i = ${#chroot_mounts[@]} - 1; i >= 0; i--)); do
        umount "${chroot_mounts[i]}" || umount -l "${chroot_mounts[i]}" || failed=1
    done
    chroot_mounts=()
    return "$failed"
}

# chroot_mounted CHROOT_DIR: what is mounted under the root, innermost first.
chroot_mounted() { awk -v dir="$1/" 'index($2, dir) == 1 { print $2 }' /proc/mounts | sort -r; }

# chroot_clear CHROOT_DIR: unmounts what a run killed outright left mounted under the root, so
# that no file is removed through a mount and nothing is mounted twice; fails if any remains.
chroot_clear() {
    local chroot_dir=$1 target left
    for target in $(chroot_mounted "$chroot_dir"); do umount "$target" || umount -l "$target"; done
    left=$(chroot_mounted "$chroot_dir")
    [ -z "$left" ] || { echo "error: still mounted under $chroot_dir:" $left >&2; return 1; }
}

# chroot_run CHROOT_DIR COMMAND...: COMMAND in the root, with a clean environment (add variables
# with `env NAME=VALUE` in COMMAND).
chroot_run() {
    local chroot_dir=$1
    shift
    chroot "$chroot_dir" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

# chroot_make CHROOT_DIR SUITE PACKAGE...: a Debian SUITE root in CHROOT_DIR, made by debootstrap
# (minbase) from debian_mirror, with the packages installed in it by its own apt. Kept once
# complete: a marker names the suite and the packages, so a changed list remakes it; remove the
# folder to make it afresh. Its log is CHROOT_DIR.log.
chroot_make() {
    local chroot_dir=$1 suite=$2 marker mirror start=$SECONDS
    shift 2
    marker=$chroot_dir/.codtok-complete
    [ "$(cat "$marker" 2>/dev/null)" = "$suite $*" ] && return 0
    need debootstrap debootstrap || return 1
    mirror=$(debian_mirror) || return 1
    chroot_clear "$chroot_dir" || return 1
    rm -rf "$chroot_dir" && mkdir -p "$chroot_dir" || return 1
    echo "== debootstrap: a Debian $suite root in $chroot_dir from $mirror"
    debootstrap --variant=minbase "$suite" "$chroot_dir" "$mirror" >"$chroot_dir.log" 2>&1 \
        || { cat "$chroot_dir.log" >&2; return 1; }
    echo "== debootstrap took $((SECONDS - start)) s; installing $* into the root"
    start=$SECONDS
    chroot_mount "$chroot_dir" /proc -t proc proc || return 1
    if ! chroot_run "$chroot_dir" apt-get -o DPkg::Lock::Timeout=900 update -qq >>"$chroot_dir.log" 2>&1 \
        || ! chroot_run "$chroot_dir" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 \
                install -y -qq --no-install-recommends "$@" >>"$chroot_dir.log" 2>&1 \
        || ! chroot_run "$chroot_dir" apt-get clean; then
        chroot_unmount_all
        echo "error: the packages did not install into $chroot_dir; its log ($chroot_dir.log):" >&2
        cat "$chroot_dir.log" >&2
        return 1
    fi
    chroot_unmount_all || return 1
    echo "== the packages took $((SECONDS - start)) s"
    printf '%s' "$suite $*" >"$marker"
}

# chroot_pip_env CHROOT_DIR: fills the array pip_env with NAME=VALUE settings that give pip inside
# the root this machine's pip configuration: the certificate bundle it names (a proxy's own
# authority may be in it), copied in, and any index or folder of wheels; a local one is mounted
# read-only at its own path (chroot_mount), an index with its parent folder, where its pages'
# links lead.
chroot_pip_env() {
    local chroot_dir=$1 line key value url folder python config
    pip_env=()
    python=$(find_python 3.13) || { echo "error: Python 3.13 not found (PATH, pyenv, /usr/bin)" >&2; return 1; }
    config=$("$python" -m pip config list) || { echo "error: pip could not list its configuration" >&2; return 1; }
    while IFS= read -r line; do
        key=${line%%=*}
        key=${key#*.}
        value=${line#*=}
        value=${value#\'}
        value=${value%\'}
        case $key in
        cert)
            mkdir -p "$chroot_dir/etc/codtok-pip" && cp "$value" "$chroot_dir/etc/codtok-pip/ca-bundle.crt" \
                || return 1
            pip_env+=(PIP_CERT=/etc/codtok-pip/ca-bundle.crt)
            ;;
        index-url | extra-index-url | find-links)
            for url in $value; do
                folder=${url#file://}
                [ "$key" = find-links ] || folder=$(dirname "$folder")
                if [ "${folder:0:1}" = / ] && [ -d "$folder" ] && ! mountpoint -q "$chroot_dir$folder"; then
                    chroot_mount "$chroot_dir" "$folder" --bind -o ro "$folder" || return 1
                fi
            done
            key=${key//-/_}
            pip_env+=("PIP_${key^^}=$value")
            ;;
        esac
    done < <(sort -u <<<"$config")
}

# copy_checkout DEST: copies into DEST the checkout as it is, modified and new files included (not
# those git ignores), keeping their times, so a build there compiles only what changed. A tracked
# file deleted in the work tree is left out, and named; any other file that cannot be read fails
# the copy, with tar's message.
copy_checkout() {
    local dest=$1 list deleted
    mkdir -p "$dest" || return 1
    list=$(mktemp) || return 1
    deleted=$(cd "$root" && git ls-files --deleted) || { rm -f "$list"; return 1; }
    [ -z "$deleted" ] || echo "== left out, deleted in the work tree:" $deleted >&2
    if ! (cd "$root" && git ls-files -z --cached --others --exclude-standard --deduplicate) \
            | { if [ -n "$deleted" ]; then grep -zvxF -e "$deleted"; else cat; fi; } >"$list"; then
        rm -f "$list"
        return 1
    fi
    local -
    set -o pipefail
    if ! tar -C "$root" -c --null -T "$list" -f - | tar -x -C "$dest" -f -; then
        rm -f "$list"
        echo "error: the checkout could not be copied whole into $dest (above: tar's message)" >&2
        return 1
    fi
    rm -f "$list"
}

# wine_prefix DIR: the wine prefix of the caller's own (made on first use), quiet; wine_stop ends
# its wineserver, which otherwise lingers for a few seconds after the last program: call it on exit.
wine_prefix() {
    need wine wine || return 1
    mkdir -p "$1" || return 1
    WINEPREFIX=$(cd "$1" && pwd)
    export WINEPREFIX WINEDEBUG=-all
}

# wine_run PROGRAM ARGS...: PROGRAM under wine, in the prefix of wine_prefix. A Windows program
# dies under wine when a standard handle is a regular file (a here-document, a log): such an
# input comes through cat, and the output (both streams) goes through it.
wine_run() {
    local -
    set -o pipefail
    if [ -f /dev/stdin ]; then
        cat | wine "$@" 2>&1 | cat
    else
        wine "$@" 2>&1 | cat
    fi
}

wine_stop() {
    [ -n "${WINEPREFIX:-}" ] || return 0
    if command -v wineserver >/dev/null 2>&1; then wineserver -k 2>/dev/null || true; fi
}
