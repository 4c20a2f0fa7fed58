# Sourced by the platforms' dependency scripts (platforms/*/deps.sh): fetches
# the upstream sources of Debian 12's source packages (the sources Debian's own
# Linux packages are built from). apt fetches and checks them against the
# archive's signed index, through a private apt set-up that leaves the
# system's apt alone.
#
#   sources_init DIR      the private set-up in DIR/apt; updates its index,
#                         and fails when the archive cannot be reached
#   sources_versions P... one "package version" line for each source package
#   sources_fetch P...    unpacks each one's upstream tarball into DIR/src/P

sources_init() {
    sources_dir=$1
    mkdir -p "$sources_dir/apt/lists/partial" "$sources_dir/apt/cache/archives/partial"
    local mirror
    mirror=$(debian_mirror)
    cat >"$sources_dir/apt/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror:?apt lists no Debian archive} bookworm main
LIST
    apt_private=(-o "Dir::Etc::SourceList=$sources_dir/apt/sources.list" -o "Dir::Etc::SourceParts=-"
        -o "Dir::State::Lists=$sources_dir/apt/lists" -o "Dir::Cache=$sources_dir/apt/cache"
        -o "Debug::NoLocking=true" -o "APT::Sandbox::User=$(id -un)")
    apt-get "${apt_private[@]}" -qq update
}

sources_versions() {
    local p
    for p in "$@"; do
        printf '%s %s\n' "$p" "$(apt-cache "${apt_private[@]}" showsrc "$p" 2>/dev/null |
            awk '/^Version:/ { print $2 }' | sort -V | tail -n 1)"
    done
}

sources_fetch() {
    local p orig
    rm -rf "$sources_dir/src"
    mkdir -p "$sources_dir/src"
    for p in "$@"; do
        # Only the upstream tarball is used; apt checks every file it fetches.
        # (libsdl2-gfx's Debian tarball is missing from the archive, so apt
        # stops after the upstream one; that one is complete.)
        (cd "$sources_dir/src" && apt-get "${apt_private[@]}" -qq source --download-only "$p" \
            >/dev/null 2>&1) || true
        orig=$(find "$sources_dir/src" -maxdepth 1 -name "${p}_*.orig.tar.*" | sort | tail -n 1)
        [ -n "$orig" ] || {
            echo "apt fetched no upstream source of $p" >&2
            return 1
        }
        mkdir "$sources_dir/src/$p"
        tar -xf "$orig" -C "$sources_dir/src/$p" --strip-components=1
    done
}
