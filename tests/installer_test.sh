#!/usr/bin/env bash
# The Windows installer's own cases, under Wine, each in a copy of a prefix
# that platforms/windows/wine-prepare.sh readied in PREPARED (prefix: the
# package installed; prefix.bare: as it was before). What the installer
# should have done is read from the installer's own tables (msiinfo), which
# platforms/windows/check.sh holds to the build's values.
#
#   installed    its files, its Start menu entry and its "Apps & features"
#                entry (the Uninstall key) are there
#   reinstalled  installing the same version again leaves one entry
#   upgraded     installing it over an earlier version (this installer with a
#                lower version and a product code of its own) replaces that:
#                one entry, this version's
#   removed      msiexec /x leaves nothing of its own: no file, folder,
#                shortcut or registry key that the bare prefix did not have
#
#   installer_test.sh CASE INSTALLER.msi PREPARED WORK BUILD
# WORK is the case's folder among the kept ones of the failing cases
# (tests/evidence.h): what the case sees goes there as it comes, and it is
# removed when the case passes. BUILD is the build tree whose ctest runs the
# case again; a test preset's (SIMPLE_GRAPHICS_TEST_PRESET) where one ran it.
set -euo pipefail
case=$1
msi=$2
prepared=$3
work=$4
build=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# rerun_of CASE: the command that runs CASE again alone, as this run ran it.
rerun_of() {
    local pattern="^msi\\.installer\\.$1\$"
    if [ -n "${SIMPLE_GRAPHICS_TEST_PRESET:-}" ] && [ -n "${SIMPLE_GRAPHICS_SOURCE_DIR:-}" ]; then
        echo "cd $SIMPLE_GRAPHICS_SOURCE_DIR && ctest --preset $SIMPLE_GRAPHICS_TEST_PRESET -R '$pattern'"
    else
        echo "ctest --test-dir $build -R '$pattern' --output-on-failure"
    fi
}
# Asked to list its cases (tests/registered_test.sh), it lists each one's
# CTest name and that command, and runs nothing.
if [ -n "${SIMPLE_GRAPHICS_LIST_CASES:-}" ]; then
    for c in installed reinstalled upgraded removed; do printf 'msi.installer.%s\t%s\n' "$c" "$(rerun_of "$c")"; done
    exit 0
fi
rerun=$(rerun_of "$case")
fail() {
    echo "msi.installer.$case: $*" >&2
    echo "(what it saw is in $work; to run it again alone: $rerun)" >&2
    exit 1
}
# expect WHAT EXPECTED SEEN
expect() {
    [ "$2" = "$3" ] || fail "$1: expected \"$2\", saw \"$3\""
}

property() {
    msiinfo export "$msi" Property | tr -d '\r' | awk -F '\t' -v key="$1" '$1 == key { print $2 }'
}
name=$(property ProductName)
version=$(property ProductVersion)
publisher=$(property Manufacturer)
code=$(property ProductCode)
[[ -n $name && -n $version && -n $code ]] || fail "no product named in $msi"

# A copy of a readied prefix: hard links, but for the registry, which Wine
# rewrites in place.
rm -rf "$work"
mkdir -p "$work/home"
echo "What this case sees is kept in $work as it comes; to run it again alone: $rerun"
from=$prepared/prefix
[ "$case" = upgraded ] && from=$prepared/prefix.bare
[ -f "$from/system.reg" ] || fail "no prefix readied in $from"
cp -a -l "$from" "$work/prefix"
for registry in system.reg user.reg userdef.reg; do
    rm -f "$work/prefix/$registry"
    cp "$from/$registry" "$work/prefix/$registry"
done

unset TMPDIR # as in wine-prepare.sh
set -a
# shellcheck source=/dev/null
source "$here/../platforms/windows/wine.env"
set +a
# Every call into Wine goes through these, which make again what Wine itself
# fails on a busy machine.
source "$here/../platforms/windows/wine-calls.sh"
export WINEPREFIX=$work/prefix HOME=$work/home
trap 'wineserver -k 2>/dev/null || true' EXIT
drive=$WINEPREFIX/drive_c
folder=$drive/Program\ Files/simple-graphics
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# msiexec_case /i|/x INSTALLER: a silent msiexec run on INSTALLER (this
# system's path), its log kept in WORK.
msiexec_case() {
    local log=$work/msiexec-$((++runs)).log status=0
    msiexec_run "$1" "$2" "$log" || status=$?
    [ "$status" -eq 0 ] || fail "msiexec $1 $2 ended with status $status (its log: $log)"
}
runs=0

# entries NAME: the Uninstall keys whose DisplayName is NAME, one a line.
# The Uninstall key itself is in every prefix, so a query of it that fails is
# Wine's failure to answer, not an answer of "none".
entries() {
    reg_query "$uninstall" /s >"$work/uninstall.txt" ||
        fail "wine reg query '$uninstall' /s failed three times; what the registry holds is not known"
    tr -d '\r' <"$work/uninstall.txt" | awk -v name="$1" '
        /^HKEY_/ { key = $0 }
        $1 == "DisplayName" && $2 == "REG_SZ" { sub(/^ *DisplayName +REG_SZ +/, ""); if ($0 == name) print key }'
}
# value KEY NAME: one value of a registry key.
value() {
    { reg_query "$1" /v "$2" || true; } | tr -d '\r' |
        awk -v name="$2" '$1 == name { sub(/^ *[^ ]+ +[^ ]+ +/, ""); print }'
}

# check_installed: the files, the Start menu entry and the entry in "Apps &
# features" of this version.
check_installed() {
    msiextract --list "$msi" | tr -d '\r' | sed 's|^.*simple-graphics/||' | sort >"$work/files-wanted.txt"
    (cd "$folder" 2>/dev/null && find . -type f | sed 's|^\./||' | sort) >"$work/files-seen.txt" || true
    diff "$work/files-wanted.txt" "$work/files-seen.txt" >"$work/files.diff" ||
        fail "the installed files are not the installer's ($work/files.diff)"

    local keys key
    keys=$(entries "$name")
    expect "Uninstall keys named \"$name\" ($work/uninstall.txt)" \
        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code" "$keys"
    key=$keys
    expect "DisplayVersion" "$version" "$(value "$key" DisplayVersion)"
    expect "Publisher" "$publisher" "$(value "$key" Publisher)"
    expect "UninstallString" "MsiExec.exe /X$code" "$(value "$key" UninstallString)"
    # shellcheck disable=SC1003 # a Windows folder, ending in a backslash
    expect "InstallLocation" 'C:\Program Files\simple-graphics\' "$(value "$key" InstallLocation)"
    # The entry's icon: Windows shows the product's registered icon.
    local icon
    reg_query 'HKLM\Software\Classes\Installer\Products' /s >"$work/products.txt" || true
    icon=$(tr -d '\r' <"$work/products.txt" | awk '
        /^HKEY_/ { icon = "" }
        $1 == "ProductIcon" { sub(/^ *ProductIcon +REG_SZ +/, ""); icon = $0 }
        $1 == "ProductName" { sub(/^ *ProductName +REG_SZ +/, ""); if ($0 == "'"$name"'") print icon }')
    [ -n "$icon" ] || fail "no icon registered for \"$name\" ($work/products.txt)"
    local icon_file
    icon_file=$(wine_path -u "$icon") || fail "the registered icon $icon has no path here"
    [ -f "$icon_file" ] || fail "the registered icon $icon is not there ($icon_file)"

    local entry
    entry=$(find "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs" \
        "$drive"/users/*/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs \
        -maxdepth 1 -name '*.lnk' 2>/dev/null)
    [ "$(printf '%s' "$entry" | grep -c .)" -eq 1 ] || fail "expected one Start menu entry, saw: ${entry:-none}"
    expect "the Start menu entry's name" "$name.lnk" "$(basename "$entry")"
    # lnkinfo 20240423 (Debian 13) writes each backslash of a path doubled.
    lnkinfo "$entry" | sed 's/\\\\/\\/g' >"$work/shortcut.txt"
    expect "the Start menu entry's program ($work/shortcut.txt)" \
        'C:\Program Files\simple-graphics\simple-graphics.exe' \
        "$(sed -n 's/^\tLocal path\t*: //p' "$work/shortcut.txt")"
    expect "the Start menu entry's working folder ($work/shortcut.txt)" \
        'C:\Program Files\simple-graphics' \
        "$(sed -n 's/^\tWorking directory\t*: //p' "$work/shortcut.txt" | sed 's/\\$//')"
}

case $case in
installed)
    check_installed
    ;;
reinstalled)
    msiexec_case /i "$msi"
    check_installed
    ;;
upgraded)
    # The earlier version: this installer with version 0.0.1, a product code
    # and a package code of its own.
    earlier=$work/earlier.msi
    cp "$msi" "$earlier"
    earlier_code='{0E4A1A7C-6A43-4B8B-9C55-2D0C5B1E9F01}'
    msibuild "$earlier" -q "UPDATE Property SET Value = '0.0.1' WHERE Property = 'ProductVersion'"
    msibuild "$earlier" -q "UPDATE Property SET Value = '$earlier_code' WHERE Property = 'ProductCode'"
    mkdir "$work/earlier"
    (cd "$work/earlier" && msidump --tables --directory . "$earlier" >/dev/null)
    sed -i "s|^9\t.*|9\t{0E4A1A7C-6A43-4B8B-9C55-2D0C5B1E9F02}\r|" "$work/earlier/_SummaryInformation.idt"
    msibuild "$earlier" -i "$work/earlier/_SummaryInformation.idt"
    msiexec_case /i "$earlier"
    keys=$(entries "$name")
    expect "Uninstall keys named \"$name\" after the earlier version's install ($work/uninstall.txt)" \
        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$earlier_code" \
        "$keys"
    msiexec_case /i "$msi"
    check_installed
    ;;
removed)
    msiexec_case /x "$msi"
    # Every file and folder on C: as it was before the install, but for
    # Windows' own installer folder, which Wine makes on a first install.
    (cd "$prepared/prefix.bare/drive_c" && find . | sort) >"$work/files-before.txt"
    (cd "$drive" && find . | sort) >"$work/files-after.txt"
    left=$(comm -13 "$work/files-before.txt" "$work/files-after.txt" | grep -v -x './windows/Installer' ||
        true)
    [ -z "$left" ] || fail "the uninstall left files and folders behind:
$left"
    # No registry key or value that names the product: its name, its folder,
    # its product code or that code as Windows Installer packs it (each part
    # reversed: 8, 4 and 4 digits, then the 8 bytes each with its digits swapped).
    hex=${code//[\{\}-]/}
    packed=$(echo "${hex:0:8}" | rev)$(echo "${hex:8:4}" | rev)$(echo "${hex:12:4}" | rev)
    for i in 16 18 20 22 24 26 28 30; do packed+=${hex:$((i + 1)):1}${hex:$i:1}; done
    left=$(cat "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" |
        grep -i -F -e "$name" -e 'simple-graphics' -e "$hex" -e "${code:1:36}" -e "$packed" || true)
    [ -z "$left" ] || fail "the uninstall left registry keys or values behind:
$left"
    keys=$(entries "$name")
    [ -z "$keys" ] || fail "the Uninstall key is still there ($work/uninstall.txt)"
    ;;
*)
    fail "no such case"
    ;;
esac
# A case that passes keeps nothing (its Wine server goes first: it is found
# through its prefix).
wineserver -k 2>/dev/null || true
trap - EXIT
rm -rf "$work"
echo "msi.installer.$case: passed"
