# Sourced by scripts/common.sh: what the Linux packages (.deb) need from
# Debian, and building them (cmake's deb presets, cpack's DEB).

# What the Linux packages need: building and checking them; and for a
# package of another architecture, its cross compiler and its libraries
# (multiarch), with what runs its program under qemu-user as on a real system
# of it: udev, which SDL loads, and Mesa.
deb_packages=(dpkg-dev gzip lintian desktop-file-utils appstream fonts-dejavu-core)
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

# deb_build_flags ARCH NAME: the build flags NAME (CPPFLAGS, CXXFLAGS or
# LDFLAGS) that Debian's own packages get for ARCH, with all hardening on.
deb_build_flags() {
    DEB_HOST_ARCH=$1 DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$2"
}

# build_deb_package ARCH [cmake arguments]: the .deb for ARCH (amd64, arm64
# or armhf; cross-built unless it is this machine's), built with those flags;
# puts its path in deb.
build_deb_package() {
    local arch=$1 preset=deb
    shift
    [ "$arch" = "$(dpkg --print-architecture)" ] || preset=deb-$arch
    configure_and_build "$preset" \
        -DCMAKE_CXX_FLAGS="$(deb_build_flags "$arch" CPPFLAGS) $(deb_build_flags "$arch" CXXFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(deb_build_flags "$arch" LDFLAGS)" "$@"
    deb=$(cpack_package "$root/build/$preset")
    echo "Linux package: $deb ($(du -k "$deb" | cut -f1) KiB)"
}
