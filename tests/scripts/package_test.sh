#!/usr/bin/env bash
# Inspects the workbench's Debian package: its control fields, its exact file list, the
# architecture of every program in it, that its dependencies are exactly the packages of
# the libraries those programs link, and what Debian asks of every package: the licence
# (LICENSE) in a machine-readable copyright file, a changelog of this version, no
# maintainer scripts.
#
#   package_test.sh --deb-dir DIR --arch ARCH --version VERSION --license FILE
#                   --gpio backend|real [--program NAME]... [--file /usr/PATH]...
#
# --gpio says what led_blink links: the workbench's GPIO backend, which the package carries,
# or the installed wiringPi, which it depends on.
set -uo pipefail

deb_dir='' arch='' version='' license='' gpio=''
programs=() files=()
while [ $# -gt 0 ]; do
    case "$1" in
    --deb-dir) deb_dir=$2 ;;
    --arch) arch=$2 ;;
    --version) version=$2 ;;
    --license) license=$2 ;;
    --gpio) gpio=$2 ;;
    --program) programs+=("$2") ;;
    --file) files+=("$2") ;;
    *) echo "package_test: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2
done
case "$gpio" in
backend | real) ;;
*) echo "package_test: --gpio is backend or real, not '$gpio'" >&2; exit 2 ;;
esac

status=0
fail() {
    echo "package_test: $*" >&2
    status=1
}

shopt -s nullglob
debs=("$deb_dir"/workbench_*_"$arch".deb)
if [ "${#debs[@]}" -ne 1 ]; then
    echo "package_test: expected one workbench_*_$arch.deb in $deb_dir, found ${#debs[@]}" >&2
    exit 1
fi
deb=${debs[0]}
echo "package_test: $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = workbench ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# Debian's tools show the description in 80 columns.
while IFS= read -r line; do
    [ "${#line}" -le 80 ] || fail "Description line of ${#line} columns: '$line'"
done <<<"$(field Description)"

# Nothing runs when the package is installed or removed: no library of it is in a folder
# that ldconfig keeps (the wiringPi stand-in's folder is the package's own).
control_members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$control_members" = "control md5sums " ] ||
    fail "the control archive holds '$control_members', not just control and md5sums"

# The file list, exactly: the programs in /usr/bin, the licence and the changelog, and the
# listed files, nothing else (no PC tool such as sim_board_run).
doc=/usr/share/doc/workbench
expected=("$doc/copyright" "$doc/changelog.gz")
for program in "${programs[@]}"; do expected+=("/usr/bin/$program"); done
expected+=("${files[@]}")
listed=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$listed" != "$wanted" ]; then
    fail "file list differs from the expected one (< in the package, > expected):"
    diff <(echo "$listed") <(echo "$wanted") >&2
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

# The copyright file in the machine-readable format: LICENSE's copyright line for every
# file, and LICENSE's text, line for line.
copyright=$root$doc/copyright
if [ -f "$copyright" ]; then
    head -n 1 "$copyright" |
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "copyright does not start with the machine-readable format's Format line"
    holder=$(sed -n 's/^Copyright (c) //p' "$license")
    paragraph=$(awk '/^Files:/ { p = 1 } p && /^$/ { exit } p' "$copyright")
    if ! grep -qx 'Files: \*' <<<"$paragraph" || ! grep -qxF "Copyright: $holder" <<<"$paragraph" ||
        ! grep -qx 'License: MIT' <<<"$paragraph"; then
        fail "copyright has no 'Files: *' paragraph naming '$holder' and the MIT licence"
    fi
    # The stand-alone licence paragraph, back to plain text: LICENSE from its first line
    # after the copyright line.
    shipped=$(awk '/^License: MIT$/ { n++; next } n == 2' "$copyright" |
        sed 's/^ //; s/^\.$//')
    wanted_text=$(sed '1,/^Copyright (c) /d' "$license" | sed '/./,$!d')
    [ "$shipped" = "$wanted_text" ] || {
        fail "the licence text in copyright differs from $license (< shipped, > LICENSE):"
        diff <(echo "$shipped") <(echo "$wanted_text") >&2
    }
fi

# Every compressed file (the changelog, the manual pages) as Debian has them: at the
# highest level, without a name or time stamp (gzip -9n), so the same tree gives the same
# package. Bytes 3 to 8 of a gzip header: flags (8: a name follows), time stamp, and 2 for
# the highest compression.
while IFS= read -r path; do
    case "$path" in
    *.gz)
        header=$(od -An -tx1 -j3 -N6 "$root$path" | tr -d ' \n')
        [ "$header" = 000000000002 ] || fail "$path is not compressed as gzip -9n (header $header)"
        gzip -t "$root$path" || fail "$path is not a whole gzip file"
        ;;
    esac
done <<<"$listed"

# The changelog of a package without a Debian revision: changelog.gz, its newest entry for
# this version by the package's maintainer.
changelog=$root$doc/changelog.gz
if [ -f "$changelog" ]; then
    gzip -dc "$changelog" >"$root/changelog"
    parsed() { dpkg-parsechangelog -l "$root/changelog" -S "$1" 2>/dev/null; }
    [ "$(parsed Source)" = workbench ] || fail "the changelog is of '$(parsed Source)'"
    [ "$(parsed Version)" = "$version" ] ||
        fail "the changelog's newest entry is for '$(parsed Version)', not $version"
    [ "$(parsed Maintainer)" = "$(field Maintainer)" ] ||
        fail "the changelog's newest entry is by '$(parsed Maintainer)', not the Maintainer"
    date -d "$(parsed Date)" >/dev/null 2>&1 || fail "the changelog's date '$(parsed Date)' is no date"
fi

case "$arch" in
arm64) machine=AArch64 ;;
amd64) machine='Advanced Micro Devices X86-64' ;;
*) machine='' ;;
esac

# Every ELF file is built for the package's architecture; the libraries it links tell
# which packages the package must depend on.
needed_packages=()
while IFS= read -r path; do
    file=$root$path
    readelf -h "$file" >/dev/null 2>&1 || continue
    actual=$(readelf -h "$file" | sed -n 's/^ *Machine: *//p')
    [ -z "$machine" ] || [ "$actual" = "$machine" ] || fail "$path is built for $actual"
    for soname in $(readelf -d "$file" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        case "$soname" in
        libc.so.6 | libm.so.6 | ld-linux*) needed_packages+=(libc6) ;;
        libstdc++.so.6) needed_packages+=(libstdc++6) ;;
        libgcc_s.so.1) needed_packages+=(libgcc-s1) ;;
        libwiringPi.so*)
            if [ "$gpio" = backend ]; then
                # The GPIO backend travels in the package, in a folder of its own.
                ls "$root"/usr/lib/workbench/"$soname" >/dev/null 2>&1 ||
                    fail "$path links $soname, which is not in /usr/lib/workbench"
            else
                needed_packages+=(wiringpi)
            fi
            ;;
        *) fail "$path links $soname, which no rule here maps to a package" ;;
        esac
    done
done <<<"$listed"

# Depends names exactly those packages, without architecture qualifiers.
depends=$(field Depends)
echo "package_test: Depends: $depends"
depend_names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ +//; s/[ (].*//' | grep -v '^$' |
    sed -E 's/.*wiringpi.*/wiringpi/I' | sort -u)
wanted_names=$(printf '%s\n' "${needed_packages[@]}" | grep -v '^$' | sort -u)
[ "$depend_names" = "$wanted_names" ] ||
    fail "Depends names '$(tr '\n' ' ' <<<"$depend_names")', the programs link '$(tr '\n' ' ' <<<"$wanted_names")'"
case "$depends" in *:*) fail "Depends has an architecture qualifier" ;; esac
if grep -q libc6 <<<"$wanted_names"; then
    grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "libc6 without a lowest version"
fi

# The workbench's libwiringPi.so is never where the system looks for the real library,
# and it is the GPIO backend: the simulated board's stand-in, which drives no pin, stays
# out of the package.
while IFS= read -r path; do
    case "$path" in
    /usr/lib/libwiringPi* | /usr/lib/*-linux-gnu/libwiringPi* | /usr/local/lib/libwiringPi*)
        fail "$path would stand where the real wiringPi is installed" ;;
    */sim_board/*) fail "$path is the simulated board's" ;;
    */libwiringPi.so*)
        ! grep -aq 'wiringPi stand-in' "$root$path" || fail "$path is the wiringPi stand-in"
        grep -aq pinctrl-bcm2835 "$root$path" || fail "$path is not the GPIO backend"
        ;;
    esac
done <<<"$listed"
[ "$gpio" != real ] || ! grep -q libwiringPi <<<"$listed" ||
    fail "the package carries a wiringPi library although led_blink links the installed one"

# An object file in the package still exports its functions for another program's link.
for path in "${files[@]}"; do
    case "$path" in
    *.o)
        readelf -sW "$root$path" | grep -Eq ' FUNC +GLOBAL +DEFAULT +[0-9]+ .*Module_1' ||
            fail "$path exports no Module_1"
        ;;
    esac
done

[ "$status" -eq 0 ] && echo "package_test: the package is right"
exit "$status"
