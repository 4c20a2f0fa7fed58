# Sourced by scripts/common.sh: what the Linux packages (.deb) need from
# Debian, and building them (cmake's deb presets, cpack's DEB).

# What the Linux packages need: building and checking them; and for a
# package of another architecture, its cross compiler and its libraries
# (multiarch), with what runs its program under qemu-user as on a real system
# of it: udev, which SDL loads, and Mesa.
deb_packages=(dpkg-dev gzip lintian desktop-file-utils appstream "${font_packages[@]}")
# deb_cross_packages ARCH...: those of the architectures named, on one line
# (none: nothing).
deb_cross_packages() {
    local a list=()
    [ $# -eq 0 ] || list+=(qemu-user)
    for a in "$@"; do
        list+=("crossbuild-essential-$a" "libsdl2-dev:$a" "libsdl2-ttf-dev:$a" "libsdl2-gfx-dev:$a"
            "libudev1:$a" "libgl1:$a" "libglx-mesa0:$a" "libgl1-mesa-dri:$a")
    done
    echo "${list[*]}"
}

# The architectures the package is built for: platforms/debian/architectures.tsv,
# a header line naming the columns, then a row for each, tab-separated; CMake
# reads it too (platforms/debian/architectures.cmake).
deb_architectures_table=$root/platforms/debian/architectures.tsv

# deb_architectures: the Debian name of each architecture in the table, one a line.
deb_architectures() {
    awk -F '\t' 'NR > 1 { print $1 }' "$deb_architectures_table"
}

# deb_foreign_architectures: those of them but this machine's, one a line:
# the ones that are cross-built and run under qemu-user.
deb_foreign_architectures() {
    deb_architectures | grep -vx "$(dpkg --print-architecture)" || true
}

# deb_architecture ARCH COLUMN: ARCH's COLUMN (triplet, processor or qemu) in
# the table; fails naming the table when either is not in it.
deb_architecture() {
    awk -F '\t' -v arch="$1" -v column="$2" -v table="$deb_architectures_table" '
        NR == 1 { for (i = 1; i <= NF; i++) if ($i == column) index_ = i; next }
        $1 == arch && index_ { print $index_; found = 1 }
        END {
            if (!index_) print table " has no column \"" column "\"" > "/dev/stderr"
            else if (!found) print "\"" arch "\" is not an architecture of " table > "/dev/stderr"
            exit !found
        }' "$deb_architectures_table"
}

# deb_cross_missing ARCH: the packages of deb_cross_packages ARCH that this
# release's archive has no version of, on one line; nothing when it has them
# all. Where apt's index lacks one, it makes the index afresh and looks again.
deb_cross_missing() {
    local p missing=()
    for p in $(deb_cross_packages "$1"); do in_archive "$p" || missing+=("$p"); done
    if [ ${#missing[@]} -gt 0 ] && [ -z "${deb_index_fresh:-}" ]; then
        apt_update
        deb_index_fresh=yes
        missing=()
        for p in $(deb_cross_packages "$1"); do in_archive "$p" || missing+=("$p"); done
    fi
    echo "${missing[*]}"
}

# deb_sort_architectures ARCH...: adds each to dpkg's architectures
# (multiarch) and sorts them by what this release's archive has: into
# deb_usable each whose packages (deb_cross_packages) it has all of, and into
# deb_lacking "ARCH: this release's archive has no PACKAGES" for each other,
# taking back its addition to dpkg where this call made it.
deb_sort_architectures() {
    local arch missing before
    before=$(dpkg --print-foreign-architectures)
    ensure_architectures "$@"
    deb_usable=()
    deb_lacking=()
    for arch in "$@"; do
        missing=$(deb_cross_missing "$arch")
        if [ -z "$missing" ]; then
            deb_usable+=("$arch")
            continue
        fi
        deb_lacking+=("$arch: this release's archive has no $missing")
        grep -qx "$arch" <<<"$before" || as_root dpkg --remove-architecture "$arch"
    done
}

# deb_build_flags ARCH NAME: the build flags NAME (CPPFLAGS, CXXFLAGS or
# LDFLAGS) that Debian's own packages get for ARCH, with all hardening on.
deb_build_flags() {
    DEB_HOST_ARCH=$1 DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$2"
}

# deb_repack DEB: packs DEB again with dpkg-deb, as Debian's own packages
# are, with the Installed-Size dpkg-gencontrol would give it (each file's size
# in KiB rounded up, one for anything else). cpack counts each folder at the
# size the build's file system gives it, so that its Installed-Size differs
# between file systems; dpkg-deb also orders the entries by name and dates
# them SOURCE_DATE_EPOCH, whatever order the file system lists them in.
deb_repack() {
    local tree size
    tree=$(mktemp -d)
    dpkg-deb -R "$1" "$tree/p"
    size=$(find "$tree/p" -path "$tree/p/DEBIAN" -prune -o -mindepth 1 -printf '%y %s\n' |
        awk '$1 == "f" { kib += int(($2 + 1023) / 1024); next } { kib += 1 } END { print kib }')
    sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$tree/p/DEBIAN/control"
    (umask 022 && dpkg-deb --root-owner-group -Zgzip -b "$tree/p" "$1" >/dev/null)
    rm -rf "$tree"
}

# build_deb_package ARCH [cmake arguments]: the .deb for ARCH (this
# machine's, with the deb preset, or cross-built, with deb-cross, for an
# architecture of the table), built with those flags; puts its path in deb.
build_deb_package() {
    local arch=$1 preset=deb dir=deb
    shift
    if [ "$arch" != "$(dpkg --print-architecture)" ]; then
        deb_architecture "$arch" triplet >/dev/null
        preset=deb-cross dir=deb-$arch
        local -x SIMPLE_GRAPHICS_DEB_ARCH=$arch
    fi
    configure_and_build "$preset" \
        -DCMAKE_CXX_FLAGS="$(deb_build_flags "$arch" CPPFLAGS) $(deb_build_flags "$arch" CXXFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(deb_build_flags "$arch" LDFLAGS)" "$@"
    deb=$(cpack_package "$root/build/$dir")
    deb_repack "$deb"
    echo "Linux package: $deb ($(du -k "$deb" | cut -f1) KiB)"
}
