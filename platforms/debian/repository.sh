#!/usr/bin/env bash
# Makes the apt repository of the Linux packages with apt-ftparchive: the
# .debs in OUT/pool/, the index of each architecture they are for in
# OUT/dists/stable/main/, and the Release file over those, signed (InRelease
# and Release.gpg) with the GnuPG key SIMPLE_GRAPHICS_APT_KEY names (a key
# id, fingerprint or user id in the GnuPG home, GNUPGHOME or ~/.gnupg); and
# OUT/simple-graphics.sources, the file a user drops into
# /etc/apt/sources.list.d/: the repository at URL with that key's public
# part (platforms/debian/simple-graphics.sources.in). With --unsigned, and
# no key, it leaves out the signatures and the .sources file, for checking
# the rest of a release's repository against the published one. The same
# packages and key give the same bytes: every date is SOURCE_DATE_EPOCH's
# (the signatures' too: a key made after it is refused, as a signature
# cannot precede its key), and gpg's signatures with Ed25519 and RSA keys are
# the same bytes for the same data and time.
#
#   SIMPLE_GRAPHICS_APT_KEY=KEY platforms/debian/repository.sh OUT URL DEB...
#   platforms/debian/repository.sh --unsigned OUT DEB...
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

usage="usage: SIMPLE_GRAPHICS_APT_KEY=KEY platforms/debian/repository.sh OUT URL DEB...
       platforms/debian/repository.sh --unsigned OUT DEB..."
unsigned=
if [ "${1:-}" = --unsigned ]; then
    unsigned=yes
    shift
fi
out=${1:?$usage}
shift
url=
if [ -z "$unsigned" ]; then
    url=${1:?$usage}
    shift
fi
[ $# -gt 0 ] || { echo "$usage" >&2; exit 1; }
key=${SIMPLE_GRAPHICS_APT_KEY:-}
[ -n "$key" ] || [ -n "$unsigned" ] || {
    echo "No signing key: SIMPLE_GRAPHICS_APT_KEY names none (a key in your GnuPG; docs/releasing.md)" >&2
    exit 1
}
[ -z "$unsigned" ] || [ -z "$key" ] || {
    echo "--unsigned, but SIMPLE_GRAPHICS_APT_KEY names a key (\"$key\")" >&2
    exit 1
}
[ -n "$unsigned" ] || gpg --batch --list-secret-keys "$key" >/dev/null 2>&1 || {
    echo "SIMPLE_GRAPHICS_APT_KEY is \"$key\", which names no secret key in" \
        "${GNUPGHOME:-~/.gnupg} (gpg --list-secret-keys \"$key\" finds none)" >&2
    exit 1
}
ensure_packages "${repository_packages[@]}"
suite=stable component=main
export LC_ALL=C TZ=UTC

rm -rf "$out"
install -d -m 755 "$out"
arches=()
for deb in "$@"; do
    package=$(dpkg-deb -f "$deb" Package)
    dir=pool/$component/${package:0:1}/$package
    install -d -m 755 "$out/$dir"
    install -m 644 "$deb" "$out/$dir/"
    arches+=("$(dpkg-deb -f "$deb" Architecture)")
done
mapfile -t arches < <(printf '%s\n' "${arches[@]}" | sort -u)
cd "$out"
for arch in "${arches[@]}"; do
    index=dists/$suite/$component/binary-$arch
    install -d -m 755 "$index"
    apt-ftparchive --arch "$arch" packages pool >"$index/Packages"
    gzip -9nc "$index/Packages" >"$index/Packages.gz"
done
chmod 644 dists/"$suite"/*/*/*

date=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" '+%a, %d %b %Y %H:%M:%S UTC')
release=$(mktemp)
apt-ftparchive \
    -o APT::FTPArchive::Release::Origin=simple-graphics \
    -o APT::FTPArchive::Release::Label=simple-graphics \
    -o APT::FTPArchive::Release::Suite="$suite" \
    -o APT::FTPArchive::Release::Codename="$suite" \
    -o APT::FTPArchive::Release::Architectures="${arches[*]}" \
    -o APT::FTPArchive::Release::Components="$component" \
    -o APT::FTPArchive::Release::Description="simple-graphics $(project_version)" \
    -o APT::FTPArchive::Release::Date="$date" \
    release "dists/$suite" >"$release"
install -m 644 "$release" "dists/$suite/Release"
rm -f "$release"

if [ -n "$unsigned" ]; then
    echo "apt repository: $out (${arches[*]}; not signed)"
    exit 0
fi

# The signatures' time is the release's, never the clock's: a key (or a
# subkey of it) made after the release could only sign at a time of its own.
signed_at=${SOURCE_DATE_EPOCH:-$(date +%s)}
for created in $(gpg --batch --with-colons --list-keys "$key" 2>/dev/null | awk -F: '$1 == "pub" || $1 == "sub" { print $6 }'); do
    [ "$created" -le "$signed_at" ] || {
        echo "The key \"$key\" was made at $(date -u -d "@$created" -R), after the release's" \
            "date, $(date -u -d "@$signed_at" -R) (SOURCE_DATE_EPOCH): a signature cannot precede" \
            "its key, so sign with a key made before the release (docs/releasing.md)" >&2
        exit 1
    }
done
gpg_sign=(gpg --batch --yes --quiet --faked-system-time "$signed_at!" --local-user "$key" --digest-algo SHA512)
# sign FILE OPTION...: dists/stable/FILE, a signature of the Release file
# beside it. gpg warns of the faked time on standard error, which is shown
# only when it fails.
errors=$(mktemp)
sign() {
    "${gpg_sign[@]}" "${@:2}" -o "dists/$suite/$1" "dists/$suite/Release" 2>"$errors" || {
        cat "$errors" >&2
        echo "gpg could not sign dists/$suite/Release with \"$key\"" >&2
        exit 1
    }
    chmod 644 "dists/$suite/$1"
}
sign InRelease --clearsign
sign Release.gpg --armor --detach-sign
rm -f "$errors"

# The public key embedded in the .sources file, in deb822's folded form: each
# line indented by one blank, an empty line written as " .".
public=$(gpg --batch --armor --export-options export-minimal --export "$key" |
    sed 's/^$/./; s/^/ /')
template=$root/platforms/debian/simple-graphics.sources.in
awk -v url="$url" -v suite="$suite" -v component="$component" -v key="$public" '
    { gsub(/@URL@/, url); gsub(/@SUITE@/, suite); gsub(/@COMPONENT@/, component) }
    $0 == "@KEY@" { print key; next }
    { print }' "$template" >simple-graphics.sources
chmod 644 simple-graphics.sources
echo "apt repository: $out (${arches[*]}; signed by $key at $(date -u -d "@$signed_at" -R))"
