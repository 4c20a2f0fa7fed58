# shellcheck shell=bash
# Sourced by scripts/common.sh: what the Linux packages (.deb) need from
# Debian, and building them: the source package of debian/ with
# dpkg-source, and from it each architecture's .deb with dpkg-buildpackage.

# What the Linux packages need: building and checking them; and for a
# package of another architecture, its cross compiler and its libraries
# (multiarch), with what runs its program under qemu-user as on a real system
# of it: udev, which SDL loads, and Mesa.
# build-essential: dpkg-buildpackage checks for it, besides the Build-Depends.
# shellcheck disable=SC2034,SC2154 # for the scripts that source this file; font_packages is scripts/common.sh's
deb_packages=(dpkg-dev build-essential debhelper gzip lintian desktop-file-utils appstream
    "${font_packages[@]}")
# deb_cross_packages ARCH...: those of the architectures named, on one line
# (none: nothing).
deb_cross_packages() {
    local a list=()
    [ $# -eq 0 ] || list+=(qemu-user)
    for a in "$@"; do
        list+=("crossbuild-essential-$a" "pkgconf:$a" "libsdl2-dev:$a" "libsdl2-ttf-dev:$a"
            "libsdl2-gfx-dev:$a" "libudev1:$a" "libgl1:$a" "libglx-mesa0:$a" "libgl1-mesa-dri:$a")
    done
    echo "${list[*]}"
}

# The architectures the package is built for: platforms/debian/architectures.tsv,
# which platforms/debian/architectures.cmake reads, for CMake and for these.
# shellcheck disable=SC2154 # root is scripts/common.sh's, which sources this file
deb_architectures_reader=$root/platforms/debian/architectures.cmake

# deb_architectures: the Debian name of each architecture in the table, one a line.
deb_architectures() {
    cmake -P "$deb_architectures_reader"
}

# deb_foreign_architectures: those of them but this machine's, one a line:
# the ones that are cross-built and run under qemu-user.
deb_foreign_architectures() {
    local all
    all=$(deb_architectures) || return 1
    grep -vx "$(dpkg --print-architecture)" <<<"$all" || true
}

# deb_architecture ARCH COLUMN: ARCH's COLUMN (triplet, processor or qemu) in
# the table; fails naming the table when either is not in it.
deb_architecture() {
    cmake -D arch="$1" -D column="$2" -P "$deb_architectures_reader"
}

# deb_sort_architectures ARCH...: adds each to dpkg's architectures
# (multiarch) and sorts them by what this release's archive has: into
# deb_usable each whose packages (deb_cross_packages) it has all of, and into
# deb_lacking "ARCH: this release's archive has no PACKAGES" for each other,
# taking back its addition to dpkg where this call made it. apt is asked once
# for every architecture's packages; where its index lacks one, it makes the
# index afresh and asks again.
deb_sort_architectures() {
    local arch p missing before absent
    before=$(dpkg --print-foreign-architectures)
    ensure_architectures "$@"
    deb_usable=()
    deb_lacking=()
    [ $# -gt 0 ] || return 0
    # shellcheck disable=SC2046
    absent=$(not_in_archive $(deb_cross_packages "$@"))
    if [ -n "$absent" ]; then
        apt_update
        # shellcheck disable=SC2046
        absent=$(not_in_archive $(deb_cross_packages "$@"))
    fi
    for arch in "$@"; do
        missing=()
        for p in $(deb_cross_packages "$arch"); do
            if grep -qxF -- "$p" <<<"$absent"; then missing+=("$p"); fi
        done
        if [ ${#missing[@]} -eq 0 ]; then
            deb_usable+=("$arch")
            continue
        fi
        deb_lacking+=("$arch: this release's archive has no ${missing[*]}")
        grep -qx "$arch" <<<"$before" || as_root dpkg --remove-architecture "$arch"
    done
}

# deb_source_package: the source package (3.0 (quilt)) of this tree, in
# build/deb-source/: simple-graphics_VERSION.orig.tar.xz, the tree but debian/
# and what git and the builds keep; the .debian.tar.xz of debian/; their .dsc
# and a _source.changes. The top changelog entry is dated SOURCE_DATE_EPOCH
# (the commit's, from common.sh) in it. Puts the .dsc's path in deb_dsc, the
# .changes' in deb_source_changes, and all three files of the source package
# in deb_source_files. Made once in each run of a script.
deb_source_package() {
    local out=$root/build/deb-source name
    name=simple-graphics-$(project_version)
    deb_dsc=$out/simple-graphics_$(deb_version).dsc
    # shellcheck disable=SC2034 # for the scripts that source this file
    deb_source_changes=$out/simple-graphics_$(deb_version)_source.changes
    # shellcheck disable=SC2034 # for the scripts that source this file
    deb_source_files=("$deb_dsc" "$out/simple-graphics_$(project_version).orig.tar.xz"
        "$out/simple-graphics_$(deb_version).debian.tar.xz")
    [ -z "${deb_source_made:-}" ] || return 0
    local epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$root/debian/changelog" -STimestamp)}
    rm -rf "$out"
    mkdir -p "$out/$name"
    # Every entry root's, dated the commit, in name order, and with the
    # modes a umask of 022 gives, whatever the checkout's.
    local tar_options=(--sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner
        "--mode=go=u,go-w")
    tar -C "$root" "${tar_options[@]}" --exclude=./build --exclude=./.git -cf - . |
        tar -C "$out/$name" -xpf -
    sed -i "0,/^ -- /s/^\( -- .*>  \).*/\1$(date -u -d "@$epoch" -R)/" "$out/$name/debian/changelog"
    tar -C "$out" "${tar_options[@]}" --exclude="./$name/debian" -cf - "./$name" |
        xz -9 -T1 >"$out/simple-graphics_$(project_version).orig.tar.xz"
    # A source package needs none of the build dependencies (-d) but
    # debhelper, for debian/rules clean.
    (cd "$out/$name" && SOURCE_DATE_EPOCH=$epoch dpkg-buildpackage -S -us -uc -d) \
        >"$out/dpkg-buildpackage.log" 2>&1 || {
        tail -n 30 "$out/dpkg-buildpackage.log" >&2
        echo "dpkg-buildpackage -S failed in $out/$name (all of it in $out/dpkg-buildpackage.log;" \
            "again alone: scripts/deb.sh)" >&2
        exit 1
    }
    rm -rf "${out:?}/$name"
    deb_source_made=yes
}

# deb_paths ARCH: where build_deb_package ARCH builds: puts the folder in
# deb_dir (build/deb/ for this machine's, build/deb-ARCH/ for another), the
# .deb's path in deb and its .changes' in deb_changes.
deb_paths() {
    deb_dir=$root/build/deb
    [ "$1" = "$(dpkg --print-architecture)" ] || deb_dir=$root/build/deb-$1
    deb=$deb_dir/simple-graphics_$(deb_version)_$1.deb
    deb_changes=$deb_dir/simple-graphics_$(deb_version)_$1.changes
}

# build_deb_package ARCH: the .deb for ARCH (this machine's or another of the
# table, cross-built with Debian's profiles for it), built from the source
# package as a build daemon builds it: dpkg-source -x into its folder
# (deb_paths), then dpkg-buildpackage there. Puts the .deb's path in deb and
# its .changes' in deb_changes.
build_deb_package() {
    local arch=$1 options=(-b)
    if [ "$arch" != "$(dpkg --print-architecture)" ]; then
        deb_architecture "$arch" triplet >/dev/null
        options=(-B -a "$arch" "-Pcross,nocheck")
    fi
    deb_source_package
    deb_paths "$arch"
    local out=$deb_dir src
    src=$deb_dir/simple-graphics-$(project_version)
    rm -rf "$out"
    mkdir -p "$out"
    dpkg-source -q -x "$deb_dsc" "$src" >/dev/null
    (cd "$src" && dpkg-buildpackage "${options[@]}" -us -uc -j"$(nproc)") \
        >"$out/dpkg-buildpackage.log" 2>&1 || {
        tail -n 30 "$out/dpkg-buildpackage.log" >&2
        echo "dpkg-buildpackage ${options[*]} failed in $src (all of it in $out/dpkg-buildpackage.log;" \
            "again alone: scripts/deb.sh $arch)" >&2
        exit 1
    }
    echo "Linux package: $deb ($(du -k "$deb" | cut -f1) KiB)"
}

# build_deb_packages ARCH...: build_deb_package for each of them at once,
# from one source package, each in its own folder, their output shown in
# the order named; puts the .debs' paths in debs and their .changes' in
# debs_changes, in that order too.
build_deb_packages() {
    local arch i outputs=() pids=() failed=
    deb_source_package
    for arch in "$@"; do
        outputs+=("$(mktemp)")
        (build_deb_package "$arch") >"${outputs[-1]}" 2>&1 &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        if wait "${pids[$i]}"; then cat "${outputs[$i]}"; else cat "${outputs[$i]}" >&2 && failed=yes; fi
        rm -f "${outputs[$i]}"
    done
    [ -z "$failed" ] || exit 1
    debs=()
    debs_changes=()
    for arch in "$@"; do
        deb_paths "$arch"
        debs+=("$deb")
        debs_changes+=("$deb_changes")
    done
}
