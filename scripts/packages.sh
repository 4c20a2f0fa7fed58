#!/usr/bin/env bash
# Prints the Debian package lists the scripts install from (scripts/common.sh
# and each platforms/NAME/platform.sh hold them): with no argument each list,
# a line each, as NAME: PACKAGES; with names, the packages of those lists on
# one line, for `sudo apt-get install $(scripts/packages.sh run test)`.
# deb_cross:ARCH is what building and running the package of another
# architecture ARCH needs.
#
#   scripts/packages.sh [NAME...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# packages_of NAME: the list NAME's packages, on one line.
packages_of() {
    case $1 in
    deb_cross:*)
        deb_architecture "${1#deb_cross:}" triplet >/dev/null || exit 1
        deb_cross_packages "${1#deb_cross:}"
        ;;
    *)
        declare -p "$1_packages" >/dev/null 2>&1 || {
            echo "No package list \"$1\"; scripts/packages.sh with no argument prints them all" >&2
            exit 1
        }
        local -n named=$1_packages
        echo "${named[*]}"
        ;;
    esac
}

if [ $# -gt 0 ]; then
    all=()
    for name in "$@"; do
        some=$(packages_of "$name")
        read -ra some <<<"$some"
        all+=("${some[@]}")
    done
    echo "${all[*]}"
    exit 0
fi
for variable in $(compgen -A variable | grep '_packages$'); do
    echo "${variable%_packages}: $(packages_of "${variable%_packages}")"
done
for arch in $(deb_architectures); do
    [ "$arch" = "$(dpkg --print-architecture)" ] || echo "deb_cross:$arch: $(packages_of "deb_cross:$arch")"
done
