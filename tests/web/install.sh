#!/usr/bin/env bash
# Installs what tests/web/driver.mjs needs: the npm packages pinned in
# tests/web/package-lock.json, into build/web-driver/node_modules (never into
# the source tree), and Debian's chromium. A later call reinstalls only when
# the lock file has changed.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

ensure_packages "${browser_packages[@]}"
command -v npm >/dev/null 2>&1 || ensure_packages npm

dir=$root/build/web-driver
lock=$root/tests/web/package-lock.json
wanted=$(sha256sum "$root/tests/web/package.json" "$lock" | awk '{ print $1 }')
if [ -f "$dir/installed.txt" ] && [ "$(cat "$dir/installed.txt")" = "$wanted" ] &&
    [ -d "$dir/node_modules/puppeteer-core" ] && [ -d "$dir/node_modules/pngjs" ]; then
    exit 0
fi
rm -rf "$dir"
mkdir -p "$dir"
cp "$root/tests/web/package.json" "$lock" "$dir/"
# No install scripts: neither package needs any, and puppeteer-core drives
# Debian's chromium.
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
echo "$wanted" >"$dir/installed.txt"
echo "Installed the browser driver's packages into $dir"
