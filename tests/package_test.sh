#!/usr/bin/env bash
# Inspects the workbench's Debian package: its control fields, its exact file list, the
# architecture of every program in it, and that its dependencies are exactly the packages
# of the libraries those programs link.
#
#   package_test.sh --deb-dir DIR --arch ARCH --version VERSION --gpio standin|real|none
#                   [--program NAME]... [--file /usr/PATH]...
set -uo pipefail

deb_dir='' arch='' version='' gpio=none
programs=() files=()
while [ $# -gt 0 ]; do
    case "$1" in
    --deb-dir) deb_dir=$2 ;;
    --arch) arch=$2 ;;
    --version) version=$2 ;;
    --gpio) gpio=$2 ;;
    --program) programs+=("$2") ;;
    --file) files+=("$2") ;;
    *) echo "package_test: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2
done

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

# The file list, exactly: the programs in /usr/bin and the listed files, nothing else
# (no PC tool such as sim_board_run).
expected=()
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
            if [ "$gpio" = standin ]; then
                # The stand-in travels in the package, in a folder of its own.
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
    fail "Depends names '$(echo $depend_names)', the programs link '$(echo $wanted_names)'"
case "$depends" in *:*) fail "Depends has an architecture qualifier" ;; esac
if grep -q libc6 <<<"$wanted_names"; then
    grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "libc6 without a lowest version"
fi

# The wiringPi stand-in is never where the system looks for the real library.
while IFS= read -r path; do
    case "$path" in
    /usr/lib/libwiringPi* | /usr/lib/*-linux-gnu/libwiringPi* | /usr/local/lib/libwiringPi*)
        fail "$path would stand where the real wiringPi is installed" ;;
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
