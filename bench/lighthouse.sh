#!/usr/bin/env bash
# Audits the web package as it ships, served as serve.mjs serves it (the
# brotli copies), with Lighthouse (npm's, pinned in bench/package-lock.json)
# on Debian's chromium, headless: its mobile preset (the default, a slow phone
# on a slow network, simulated) and its desktop one. Writes each report, as
# JSON and HTML, to build/release/bench/lighthouse-{mobile,desktop}.*, and
# prints the four scores of each.
#
#   bench/lighthouse.sh [PACKAGE]     PACKAGE: the unpacked web package,
#                                      built by build_web_package unless given
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

ensure_packages "${web_packages[@]}" "${browser_packages[@]}"
install_npm_packages "$root/bench" "$root/build/bench-npm"
if [ -n "${1:-}" ]; then
    web_dir=$1
else
    build_web_package >/dev/null
fi
out=$root/build/release/bench
mkdir -p "$out"

start_web_server "$web_dir"

# Chromium will not start its sandbox as root, so only root goes without it.
flags=--headless=new
[ "$(id -u)" != 0 ] || flags+=" --no-sandbox"
for preset in mobile desktop; do
    preset_option=()
    [ "$preset" = mobile ] || preset_option=(--preset="$preset")
    CHROME_PATH=$(command -v chromium) "$root/build/bench-npm/node_modules/.bin/lighthouse" \
        "${url}index.html" "${preset_option[@]}" --chrome-flags="$flags" --quiet \
        --output=json --output=html --output-path="$out/lighthouse-$preset"
    mv "$out/lighthouse-$preset.report.json" "$out/lighthouse-$preset.json"
    mv "$out/lighthouse-$preset.report.html" "$out/lighthouse-$preset.html"
    # shellcheck disable=SC2016 # JavaScript, for node
    node -e '
        const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
        const c = r.categories;
        const scores = ["performance", "accessibility", "best-practices", "seo"]
            .map((k) => `${c[k].title} ${Math.round(c[k].score * 100)}`).join(" / ");
        const tbt = r.audits["total-blocking-time"].displayValue;
        const failed = Object.values(r.audits)
            .filter((a) => a.score !== null && a.score < 1 && a.scoreDisplayMode !== "informative" &&
                a.scoreDisplayMode !== "manual" && a.scoreDisplayMode !== "notApplicable")
            .map((a) => a.id);
        console.log(`lighthouse ${r.lighthouseVersion} ${process.argv[2]}: ${scores}` +
            ` (total blocking time ${tbt}; audits short of full marks: ${failed.join(", ") || "none"})`);
    ' "$out/lighthouse-$preset.json" "$preset"
done
echo "Reports: $out/lighthouse-{mobile,desktop}.{json,html}"
