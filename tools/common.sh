# shellcheck shell=bash
# Shell helpers shared by the workbench's scripts; sourced, never run.
#
#   as_root CMD...            runs CMD as root: directly when root, through sudo otherwise
#   install_packages PKG...   installs the Debian packages of the list that are missing
#
# Sourcing it also sets CMAKE_BUILD_PARALLEL_LEVEL (when unset) to the processors here.

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

install_packages() {
    local package missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ "${#missing[@]}" -gt 0 ] || return 0
    echo "${0##*/}: installing ${missing[*]}" >&2
    as_root apt-get update -q >&2
    # Another apt run (a second script, unattended upgrades) may hold the lock for a while.
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >&2
}

# Builds through CMake's presets use every processor unless told otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
