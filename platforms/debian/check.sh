#!/usr/bin/env bash
# Checks Linux packages as Debian checks its own: lintian at its default level
# reports nothing on each .changes (the source package's, each
# architecture's: every file it lists, the .dsc, the .deb, the .buildinfo),
# and in each .deb it lists the versions and dates agree and the menu entry
# and the AppStream metadata pass desktop-file-validate and appstreamcli
# validate.
#
#   platforms/debian/check.sh CHANGES...
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

# version_agrees DEB TREE: the package's name and control file and its
# changelog's top entry carry the Debian version (debian/changelog's), its
# manual page and its metadata's latest release the project's (its upstream
# part), and their dates are SOURCE_DATE_EPOCH's.
version_agrees() {
    local deb=$1 tree=$2 v dv seen ok=yes date=
    v=$(project_version)
    dv=$(deb_version)
    [ -z "${SOURCE_DATE_EPOCH:-}" ] || date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
    expect() { # WHAT EXPECTED SEEN
        [ "$2" = "$3" ] && return 0
        echo "$(basename "$deb"): $1 is \"$3\", not \"$2\"" >&2
        ok=
    }
    seen=$(basename "$deb")
    expect "the file name's version" "$dv" "$(echo "$seen" | sed -n 's/^simple-graphics_\([^_]*\)_.*/\1/p')"
    expect "the control file's Version" "$dv" "$(dpkg-deb -f "$deb" Version)"
    seen=$(zcat "$tree/usr/share/doc/simple-graphics/changelog.Debian.gz")
    expect "the changelog's top version" "$dv" "$(echo "$seen" | sed -n '1s/^simple-graphics (\(.*\)).*/\1/p')"
    seen=$(zcat "$tree/usr/share/man/man1/simple-graphics.1.gz" | sed -n '/^\.TH /{p;q}')
    expect "the manual page's version" "$v" "$(echo "$seen" | sed -n 's/.*"simple-graphics \([^"]*\)".*/\1/p')"
    [ -z "$date" ] || expect "the manual page's date" "$date" "$(echo "$seen" | awk '{ print $4 }')"
    seen=$(grep -m 1 '<release ' "$tree"/usr/share/metainfo/*.metainfo.xml)
    expect "the metadata's latest release" "$v" "$(echo "$seen" | sed -n 's/.* version="\([^"]*\)".*/\1/p')"
    [ -z "$date" ] || expect "the metadata's release date" "$date" \
        "$(echo "$seen" | sed -n 's/.* date="\([^"]*\)".*/\1/p')"
    if [ -n "$date" ]; then
        seen=$(zcat "$tree/usr/share/doc/simple-graphics/changelog.Debian.gz" | sed -n '/^ -- /{p;q}')
        expect "the changelog's top date" "$(date -u -d "@$SOURCE_DATE_EPOCH" -R)" "${seen##*>  }"
    fi
    [ -n "$ok" ] || echo "  (the version is debian/changelog's top entry's; the texts in" \
        "platforms/debian/ take it and the date from the build)" >&2
    [ -n "$ok" ]
}

failed=
for changes in "$@"; do
    # lintian says on standard error that it runs as root; its findings go to
    # standard output.
    status=0
    findings=$(lintian "$changes" 2>/dev/null) || status=$?
    if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
        echo "lintian on $changes (status $status):" >&2
        echo "$findings" >&2
        failed=yes
    fi
    # The files it lists, a line each under Files: as "MD5 SIZE SECTION
    # PRIORITY NAME".
    mapfile -t debs < <(awk '/^Files:/ { files = 1; next } /^[^ ]/ { files = 0 }
        files && $5 ~ /\.deb$/ { print $5 }' "$changes")
    for name in "${debs[@]}"; do
        deb=$(dirname "$changes")/$name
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
    done
    [ -n "$failed" ] || echo "checked: $(basename "$changes")${debs[*]:+ (${debs[*]})}"
done
[ -z "$failed" ]
