#!/usr/bin/env bash
# Builds the Debian source package of the tree (build/deb-source/) and from
# it the Linux package, simple-graphics_<version>_<arch>.deb, for this
# machine's architecture or for each one named (a row of
# platforms/debian/architectures.tsv; the others than this machine's
# cross-built with dpkg-buildpackage -a, Debian's cross compilers and
# libraries of them), under build/deb*/, and checks them with lintian,
# desktop-file-validate and appstreamcli. Install one with
# `sudo apt-get install ./FILE.deb`.
#
#   scripts/deb.sh [ARCH...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=("$(dpkg --print-architecture)")
foreign=()
for arch in "${arches[@]}"; do
    deb_architecture "$arch" triplet >/dev/null
    [ "$arch" = "$(dpkg --print-architecture)" ] || foreign+=("$arch")
done
deb_sort_architectures "${foreign[@]}"
[ ${#deb_lacking[@]} -eq 0 ] || {
    printf 'No package for %s.\n' "${deb_lacking[@]}" >&2
    exit 1
}
read -ra cross <<<"$(deb_cross_packages "${foreign[@]}")"
ensure_packages "${run_packages[@]}" "${deb_packages[@]}" "${cross[@]}"

build_deb_packages "${arches[@]}"
"$root/platforms/debian/check.sh" "$deb_source_changes" "${debs_changes[@]}"
