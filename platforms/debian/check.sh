#!/usr/bin/env bash
# Checks Linux packages as Debian checks its own: lintian at its default level
# reports nothing on each, and the menu entry and the AppStream metadata in
# each pass desktop-file-validate and appstreamcli validate.
#
#   platforms/debian/check.sh DEB...
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

# version_agrees DEB TREE: the package's name and control file, its
# changelog's top entry, its manual page and its metadata's latest release all
# carry the project's version, and their dates are SOURCE_DATE_EPOCH's.
version_agrees() {
    local deb=$1 tree=$2 v=$project_version seen ok=yes date=
    [ -z "${SOURCE_DATE_EPOCH:-}" ] || date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
    expect() { # WHAT EXPECTED SEEN
        [ "$2" = "$3" ] && return 0
        echo "$(basename "$deb"): $1 is \"$3\", not \"$2\"" >&2
        ok=
    }
    seen=$(basename "$deb")
    expect "the file name's version" "$v" "$(echo "$seen" | sed -n 's/^simple-graphics_\([^_]*\)_.*/\1/p')"
    expect "the control file's Version" "$v" "$(dpkg-deb -f "$deb" Version)"
    seen=$(zcat "$tree/usr/share/doc/simple-graphics/changelog.gz")
    expect "the changelog's top version" "$v" "$(echo "$seen" | sed -n '1s/^simple-graphics (\(.*\)).*/\1/p')"
    seen=$(zcat "$tree/usr/share/man/man1/simple-graphics.1.gz" | sed -n '/^\.TH /{p;q}')
    expect "the manual page's version" "$v" "$(echo "$seen" | sed -n 's/.*"simple-graphics \([^"]*\)".*/\1/p')"
    [ -z "$date" ] || expect "the manual page's date" "$date" "$(echo "$seen" | awk '{ print $4 }')"
    seen=$(grep -m 1 '<release ' "$tree"/usr/share/metainfo/*.metainfo.xml)
    expect "the metadata's latest release" "$v" "$(echo "$seen" | sed -n 's/.* version="\([^"]*\)".*/\1/p')"
    [ -z "$date" ] || expect "the metadata's release date" "$date" \
        "$(echo "$seen" | sed -n 's/.* date="\([^"]*\)".*/\1/p')"
    if [ -n "$date" ]; then
        seen=$(zcat "$tree/usr/share/doc/simple-graphics/changelog.gz" | sed -n '/^ -- /{p;q}')
        expect "the changelog's top date" "$(date -u -d "@$SOURCE_DATE_EPOCH" -R)" "${seen##*>  }"
    fi
    [ -n "$ok" ] || echo "  (the version is project()'s in CMakeLists.txt; the texts in" \
        "platforms/debian/ take it and the date from the build)" >&2
    [ -n "$ok" ]
}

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
    version_agrees "$deb" "$tree" || failed=yes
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
