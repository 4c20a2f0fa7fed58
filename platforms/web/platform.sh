# shellcheck shell=bash
# Sourced by scripts/common.sh: what the web package needs from Debian, and
# building it (cmake's web preset, cpack's zip, unpacked beside it).

# What the web build needs (Debian's emscripten brings clang, lld, binaryen
# and node; fonttools cuts the font down, gzip and brotli compress the files,
# strip-nondeterminism orders the zip),
# and then showing it in a headless browser.
# shellcheck disable=SC2034,SC2154 # for the scripts that source this file; font_packages is scripts/common.sh's
web_packages=(cmake make pkg-config emscripten debian-archive-keyring xz-utils zip unzip
    "${font_packages[@]}" fonttools gzip brotli strip-nondeterminism)
# shellcheck disable=SC2034 # for the scripts that source this file
browser_packages=(chromium)

# emscripten_env: what Debian's emscripten needs, or runs quicker with, in
# this environment: its JavaScript tools load Debian's acorn from
# /usr/share/nodejs, which a node from elsewhere does not search; Debian's own
# python, not a version manager's shim; and no sanity check of the toolchain
# on every call (Debian's package holds one consistent set).
emscripten_env() {
    export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
    export EMCC_SKIP_SANITY_CHECK=1
    if [ -x /usr/bin/python3 ]; then export EMSDK_PYTHON=/usr/bin/python3; fi
}

# build_web_package: the web libraries (built once), the WebAssembly build,
# its zip and the same unpacked beside it; puts their paths in web_zip and
# web_dir.
build_web_package() {
    # shellcheck disable=SC2154 # root is scripts/common.sh's, which sources this file
    "$root/platforms/web/deps.sh"
    emscripten_env
    configure_and_build web
    web_zip=$(cpack_package "$root/build/web")
    web_dir=${web_zip%.zip}
    rm -rf "$web_dir"
    unzip -q "$web_zip" -d "$(dirname "$web_zip")"
    echo "Web package: $web_dir/ ($(du -sk "$web_dir" | cut -f1) KiB), $web_zip" \
        "($(du -k "$web_zip" | cut -f1) KiB)"
}

# start_web_server DIR [PORT]: platforms/web/serve.mjs serving DIR on
# 127.0.0.1 in the background until the calling script ends; sets url (the
# address it serves at) and server_pid.
start_web_server() {
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    node "$root/platforms/web/serve.mjs" "$@" >"$fifo" &
    server_pid=$!
    trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT
    # shellcheck disable=SC2034 # url is for the scripts that source this file
    if ! read -r -t 20 url <"$fifo"; then
        rm -f "$fifo"
        echo "The web server did not start" >&2
        exit 1
    fi
    rm -f "$fifo"
}
