# shellcheck shell=bash
# Sourced by the checks of the package's upgrades and of its apt repository
# (platforms/debian/piuparts.sh, platforms/debian/apt-check.sh, scripts/test.sh):
# their fixtures, made from the package under test.

# throwaway_key HOME NAME: a new GnuPG home HOME with one signing key (Ed25519,
# no passphrase) for the user id NAME; prints its fingerprint. End its agent
# with `gpgconf --homedir HOME --kill gpg-agent`. The key is dated a day
# before the release (SOURCE_DATE_EPOCH), as a maintainer's key made long
# before it is, so that what it signs is signed at the release's time.
throwaway_key() {
    local made=$((${SOURCE_DATE_EPOCH:-$(date +%s)} - 86400))
    rm -rf "$1"
    install -d -m 700 "$1"
    GNUPGHOME=$1 gpg --batch --quiet --passphrase '' --faked-system-time "$made!" \
        --quick-gen-key "$2" ed25519 sign never 2>/dev/null
    GNUPGHOME=$1 gpg --batch --with-colons --list-keys "$2" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}

# deb_variant DEB DIR VERSION [SCRIPT BODY]: DEB packed again into DIR at
# VERSION, and with the maintainer script SCRIPT (postinst, prerm, ...)
# running BODY under `set -e` where one is given; prints its path. The same
# program as DEB, as another version of it would be packed.
deb_variant() {
    local deb=$1 dir=$2 version=$3 tree out
    tree=$(mktemp -d)
    dpkg-deb -R "$deb" "$tree/p"
    sed -i "s/^Version: .*/Version: $version/" "$tree/p/DEBIAN/control"
    if [ $# -gt 3 ]; then
        printf '#!/bin/sh\nset -e\n%s\n' "$5" >"$tree/p/DEBIAN/$4"
        chmod 755 "$tree/p/DEBIAN/$4"
    fi
    mkdir -p "$dir"
    out=$dir/$(dpkg-deb -f "$deb" Package)_${version}_$(dpkg-deb -f "$deb" Architecture).deb
    (umask 022 && dpkg-deb --root-owner-group -Zgzip -b "$tree/p" "$out" >/dev/null)
    rm -rf "$tree"
    echo "$out"
}
