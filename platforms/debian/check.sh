#!/usr/bin/env bash
# Checks Linux packages as Debian checks its own: lintian at its default level
# reports nothing on each, and the menu entry and the AppStream metadata in
# each pass desktop-file-validate and appstreamcli validate.
#
#   platforms/debian/check.sh DEB...
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

failed=
for deb in "$@"; do
    # lintian says on standard error that it runs as root; its findings go to
    # standard output.
    status=0
    findings=$(lintian "$deb" 2>/dev/null) || status=$?
    if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
        echo "lintian on $deb (status $status):" >&2
        echo "$findings" >&2
        failed=yes
    fi
    tree=$(mktemp -d)
    dpkg-deb -x "$deb" "$tree"
    desktop-file-validate "$tree"/usr/share/applications/*.desktop || failed=yes
    report=$(appstreamcli validate --no-net --pedantic "$tree"/usr/share/metainfo/*.metainfo.xml) ||
        {
            echo "$report" >&2
            failed=yes
        }
    rm -rf "$tree"
    [ -n "$failed" ] || echo "checked: $(basename "$deb")"
done
[ -z "$failed" ]
