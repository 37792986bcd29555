# shellcheck shell=bash
# The emulated machines' Debian packages (sourced by machines/machine.sh, never run): apt's
# records of them, from the system's lists or from a view of apt of the machines' own
# (apt_view, machine_view), each .deb downloaded into the cache and checked there against
# those records (cached_deb), and the files taken out of them checked against the
# package's own md5sums (stage_from_deb).

# The host's Debian release by its code name (bookworm, trixie), empty where it names none.
host_suite() { (. /etc/os-release && echo "${VERSION_CODENAME:-}"); }

# apt_view DIR ARCHITECTURES SOURCE...: apt_config becomes a view of apt of the machines'
# own, in DIR: its sources (the SOURCEs, sources.list lines after "deb", such as
# "http://deb.debian.org/debian bookworm main", signed by Debian's archive keyring), its
# lists for the ARCHITECTURES (comma-separated), an empty dpkg status and no pins. Nothing
# of the system's apt is changed, and nothing is installed from the view: its packages are
# checked, downloaded and unpacked like those of the system's lists (cached_deb). Its lists
# are read again once a day (a suite's updates replace packages), and kept when that fails.
apt_view() {
    local dir="$1" architectures="$2" source
    shift 2
    mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/sources.list.d" "$dir/preferences.d"
    for source in "$@"; do
        echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $source"
    done >"$dir/sources.list"
    : >>"$dir/status"
    apt_config=(-o "Dir::Etc::SourceList=$dir/sources.list"
        -o "Dir::Etc::SourceParts=$dir/sources.list.d" -o "Dir::State::Lists=$dir/lists"
        -o "Dir::Etc::Preferences=$dir/preferences" -o "Dir::Etc::PreferencesParts=$dir/preferences.d"
        -o "Dir::State::Status=$dir/status" -o "Dir::Cache=$dir" -o "Dir::Cache::Archives=$dir/archives"
        -o "APT::Architectures=$architectures")
    # Read within a day: the mark of the last reading, or a list that apt has dated (from
    # the archive's own date) within it.
    if [ -z "$(find "$dir" "$dir/lists" -maxdepth 1 \( -name lists.read -o -name '*_Packages*' \) \
        -mtime -1)" ]; then
        say "reading the lists of $(printf '%s\n' "$@" | cut -d ' ' -f 2 | paste -sd ' ')"
        if apt-get "${apt_config[@]}" -q update >&2; then
            touch "$dir/lists.read"
        else
            say "the lists could not be read again: using those of before"
        fi
    fi
}

# The machine's packages come from Debian 12: from the system's apt on Debian 12 (apt_config
# stays empty), otherwise through a view of bookworm in the cache ($cache/bookworm), for
# arm64 and for the host's architecture (linux-kbuild, whose tools run here).
machine_view() {
    [ "$(host_suite)" != "$machine_suite" ] || return 0
    install_packages debian-archive-keyring
    local mirror=http://deb.debian.org
    apt_view "$cache/$machine_suite" "$(dpkg --print-architecture),arm64" \
        "$mirror/debian $machine_suite main" "$mirror/debian $machine_suite-updates main" \
        "$mirror/debian-security $machine_suite-security main"
}

# apt's records of packages, by the name a caller asked for (PACKAGE[:ARCH][=VERSION]):
# "VERSION ARCHITECTURE SIZE SHA256 DEPENDS". Each apt-cache call reads all of apt's lists
# (seconds, where apt keeps no package cache), so lookup asks for several at once.
declare -A apt_index=()

# lookup PACKAGE...: apt's records of the packages (the candidate version when none is
# named) into apt_index; a package that apt's lists do not hold gets no entry.
lookup() {
    local wanted native name arch version record want_name want_arch want_version
    for wanted in "$@"; do unset "apt_index[$wanted]"; done
    native="$(dpkg --print-architecture)"
    while IFS=$'\t' read -r name arch version record; do
        for wanted in "$@"; do
            want_name="${wanted%%[:=]*}" want_arch="$native" want_version=""
            [[ "$wanted" != *=* ]] || want_version="${wanted#*=}"
            if [[ "${wanted%%=*}" == *:* ]]; then
                want_arch="${wanted%%=*}"
                want_arch="${want_arch#*:}"
            fi
            if [ "$name" = "$want_name" ] && { [ "$arch" = "$want_arch" ] || [ "$arch" = all ]; } &&
                { [ -z "$want_version" ] || [ "$version" = "$want_version" ]; }; then
                apt_index[$wanted]="$version $arch $record"
            fi
        done
    done < <(apt-cache "${apt_config[@]}" show --no-all-versions "$@" 2>/dev/null | awk '
        function put() { if (name) print name "\t" arch "\t" version "\t" size " " sha " " depends
                         name = arch = version = size = sha = depends = "" }
        /^Package: / { name = $2 }
        /^Architecture: / { arch = $2 }
        /^Version: / { version = $2 }
        /^Size: / { size = $2 }
        /^SHA256: / { sha = $2 }
        /^Depends: / { sub(/^Depends: /, ""); depends = $0 }
        /^$/ { put() }
        END { put() }')
}

# The kernel that Debian's arm64 meta-package names in apt's lists (such as ABI 6.1.0-59,
# version 6.1.195-1): sets kernel_abi, kernel_version and stage, the folder of the cache
# for that kernel (a newer kernel in the lists gives a new stage). Looks up any further
# PACKAGE... in the same call.
find_kernel() {
    lookup linux-image-arm64:arm64 "$@"
    # A view's lists are its own to read (apt_view).
    if [ -z "${apt_index[linux-image-arm64:arm64]:-}" ] && [ "${#apt_config[@]}" -eq 0 ]; then
        say "apt's lists hold no arm64 kernel: updating them"
        as_root apt-get update -q >&2
        lookup linux-image-arm64:arm64 "$@"
    fi
    read -r kernel_abi kernel_version < <(echo "${apt_index[linux-image-arm64:arm64]:-}" |
        sed -n 's/.*linux-image-\([^ ]*\)-arm64 (= \([^)]*\)).*/\1 \2/p') || true
    [ -n "${kernel_version:-}" ] || die "no linux-image-arm64:arm64 in apt's lists"
    stage="$cache/$kernel_abi-arm64_$kernel_version"
    mkdir -p "$stage/$machine"
}

# The path of PACKAGE[:ARCH][=VERSION]'s .deb in the cache, checked against apt's lists;
# downloaded when it is not there or does not match.
cached_deb() {
    local package="$1" version arch size sha name deb
    [ -n "${apt_index[$package]:-}" ] || lookup "$package"
    [ -n "${apt_index[$package]:-}" ] || die "$package is not in apt's lists"
    read -r version arch size sha _ <<<"${apt_index[$package]}"
    name="${package%%[:=]*}"
    mkdir -p "$cache/debs"
    # As apt-get download names it: an epoch's colon is spelt %3a.
    deb="$cache/debs/${name}_${version//:/%3a}_$arch.deb"
    if [ -e "$deb" ] && ! deb_matches "$deb" "$size" "$sha"; then
        say "$deb is not $name $version as apt's lists describe it: downloading it again"
        rm -f "$deb"
    fi
    if [ ! -e "$deb" ]; then
        say "downloading $name $version ($arch)"
        local apt=(-q "${apt_config[@]}")
        # As root, apt's download user may not reach the cache: root downloads.
        [ "$(id -u)" -ne 0 ] || apt+=(-o APT::Sandbox::User=root)
        (cd "$cache/debs" && apt-get "${apt[@]}" download "${package%%=*}=$version" >&2)
        deb_matches "$deb" "$size" "$sha" ||
            die "the download of $name $version does not match apt's lists"
    fi
    echo "$deb"
}

deb_matches() {
    local deb="$1" size="$2" sha="$3"
    [ -f "$deb" ] && [ ! -L "$deb" ] && [ "$(stat -c %s "$deb")" = "$size" ] &&
        [ "$(sha256sum <"$deb" | cut -d ' ' -f 1)" = "$sha" ]
}

# Unpacks PACKAGE[:ARCH][=VERSION], checked, into DIR.
fetch() {
    local deb
    deb="$(cached_deb "$1")"
    mkdir -p "$2"
    dpkg-deb -x "$deb" "$2"
}

# stage_from_deb PACKAGE PATHS FILE: FILE in the stage is the path of PATHS (paths inside
# the package, such as boot/vmlinuz-..., between blanks) that PACKAGE holds, checked
# against the package's md5sums; it is taken out of the checked .deb when it is missing or
# differs.
stage_from_deb() {
    local package="$1" paths="$2" file="$stage/$3" deb sum path
    deb="$(cached_deb "$package")"
    read -r sum path < <(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./md5sums |
        awk -v paths=" $paths " 'index(paths, " " $2 " ") { print $1, $2; exit }') || true
    [ -n "$sum" ] || die "$package holds no ${paths// / or }"
    if [ -f "$file" ] && [ "$(md5sum <"$file" | cut -d ' ' -f 1)" = "$sum" ]; then
        return
    fi
    [ ! -e "$file" ] || say "$file is not $path of $package: taking it out again"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$path" >"$file.part"
    [ "$(md5sum <"$file.part" | cut -d ' ' -f 1)" = "$sum" ] || die "$path of $deb is damaged"
    mv "$file.part" "$file"
}
