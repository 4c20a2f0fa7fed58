#!/usr/bin/env bash
# Installs what tests/web/driver.mjs needs: the npm packages pinned in
# tests/web/package-lock.json, into build/web-driver/node_modules (never into
# the source tree), and Debian's chromium. A later call reinstalls only when
# the lock file has changed.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

ensure_packages "${browser_packages[@]}"
# puppeteer-core drives Debian's chromium.
install_npm_packages "$root/tests/web" "$root/build/web-driver"
