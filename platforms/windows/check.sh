#!/usr/bin/env bash
# Checks the Windows packages as built, against what the build says they are
# (its package.env): in the zip's simple-graphics.exe, the icon's sizes, the
# version strings, the application manifest and a PE header without a time
# stamp; in the installer, its summary, its product, its upgrade code, its
# folders, its files (the zip's, byte for byte) and its Start menu entry.
# It prints each fault, with what it expected and what it saw, and keeps
# what it read in WORK (build/windows/check unless given).
#
#   check.sh BUILD_DIR ZIP MSI [WORK]
set -euo pipefail
build=$1
zip=$(realpath "$2")
msi=$(realpath "$3")
work=${4:-$build/check}
# shellcheck source=platforms/windows/package.env.in # what CMake writes from it
source "$build/package.env"

faults=0
fault() {
    echo "check.sh: $*" >&2
    faults=$((faults + 1))
}
# expect WHAT EXPECTED SEEN
expect() {
    [ "$2" = "$3" ] || fault "$1: expected \"$2\", saw \"$3\""
}

rm -rf "$work"
mkdir -p "$work/zip" "$work/msi"
unzip -q "$zip" -d "$work/zip"
top=("$work"/zip/*)
exe=${top[0]}/simple-graphics.exe
[ -f "$exe" ] || { echo "check.sh: no simple-graphics.exe in $zip" >&2; exit 1; }

# The program's resources.
wrestool --list "$exe" >"$work/resources.txt"
icons=$(grep -c -- '--type=14 ' "$work/resources.txt" || true)
expect "icon groups in simple-graphics.exe (wrestool --list: $work/resources.txt)" 1 "$icons"
if [ "$icons" -ge 1 ]; then
    wrestool --extract --type=14 --output="$work/program.ico" "$exe"
    icotool --list "$work/program.ico" >"$work/icon.txt"
    seen=$(sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' "$work/icon.txt" |
        sort -n | uniq | tr '\n' ' ')
    wanted=$(for s in ${icon_sizes//;/ }; do echo "${s}x$s"; done | sort -n | tr '\n' ' ')
    expect "icon sizes ($work/icon.txt)" "$wanted" "$seen"
fi

exiftool -s -s -s -charset exif=UTF8 -ProductName -FileDescription -ProductVersion -FileVersion \
    -FileVersionNumber -CompanyName -LegalCopyright -OriginalFileName -FileType -Subsystem -TimeStamp \
    -f "$exe" >"$work/version.txt"
mapfile -t seen <"$work/version.txt"
wanted=("$name" "$name" "$version" "$version" "$file_version" "$publisher" "$copyright"
    simple-graphics.exe "Win64 EXE" "Windows GUI" "0000:00:00 00:00:00")
fields=(ProductName FileDescription ProductVersion FileVersion FileVersionNumber CompanyName
    LegalCopyright OriginalFileName "file type" subsystem "PE time stamp")
for i in "${!fields[@]}"; do
    expect "${fields[$i]} of simple-graphics.exe (exiftool: $work/version.txt)" "${wanted[$i]}" "${seen[$i]:-}"
done

manifests=$(grep -c -- '--type=24 ' "$work/resources.txt" || true)
expect "application manifests in simple-graphics.exe ($work/resources.txt)" 1 "$manifests"
if [ "$manifests" -ge 1 ]; then
    wrestool --extract --raw --type=24 "$exe" >"$work/manifest.xml"
    cmp -s "$work/manifest.xml" "$manifest" ||
        fault "the manifest in simple-graphics.exe ($work/manifest.xml) is not $manifest"
    # xpath VALUE-OF EXPECTED: one value read from the manifest.
    xpath() {
        local seen
        seen=$(xmllint --xpath "$1" "$work/manifest.xml" 2>/dev/null) || seen=
        expect "manifest: $1 ($work/manifest.xml)" "$2" "$seen"
    }
    xpath 'string(//*[local-name()="requestedExecutionLevel"]/@level)' asInvoker
    xpath 'string(//*[local-name()="dpiAware"])' false
    xpath 'count(//*[local-name()="supportedOS"])' 4
    xpath 'string(//*[local-name()="supportedOS"][@Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]/@Id)' \
        '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'
    xpath 'string(//*[local-name()="assemblyIdentity"]/@version)' "$file_version"
fi

# The installer's summary and tables.
msiinfo suminfo "$msi" >"$work/summary.txt"
expect "installer platform and language ($work/summary.txt)" "x64;1033" \
    "$(sed -n 's/^Template: //p' "$work/summary.txt")"
# (msiinfo writes a table's binary column into a folder where it runs.)
for table in Property Directory Component File Shortcut Upgrade Icon; do
    (cd "$work" && msiinfo export "$msi" "$table") | tr -d '\r' | tail -n +4 >"$work/$table.txt"
done
# row TABLE KEY: the tab-separated row of TABLE whose first field is KEY.
row() { awk -F '\t' -v key="$2" '$1 == key' "$work/$1.txt"; }
property() { row Property "$1" | cut -f 2; }
expect "ProductName (msiinfo export: $work/Property.txt)" "$name" "$(property ProductName)"
expect "ProductVersion" "$version" "$(property ProductVersion)"
expect "Manufacturer" "$publisher" "$(property Manufacturer)"
expect "UpgradeCode" "$upgrade_code" "$(property UpgradeCode)"
expect "ProductCode" "$product_code" "$(property ProductCode)"
expect "ALLUSERS (a per-machine install)" 1 "$(property ALLUSERS)"
icon=$(property ARPPRODUCTICON)
[[ -n $icon && -n $(row Icon "$icon") ]] ||
    fault "ARPPRODUCTICON \"$icon\" names no icon of the Icon table ($work/Icon.txt)"
expect "the install folder (Directory: $work/Directory.txt)" \
    "INSTALLDIR ProgramFiles64Folder simple-graphics" "$(row Directory INSTALLDIR | tr '\t' ' ')"
expect "an upgrade of earlier versions (Upgrade: $work/Upgrade.txt)" \
    "$upgrade_code  $version  1  WIX_UPGRADE_DETECTED" \
    "$(awk -F '\t' '$7 == "WIX_UPGRADE_DETECTED"' "$work/Upgrade.txt" | tr '\t' ' ')"

# Its files: the zip's, each in a component of its own, byte for byte.
(cd "$work/msi" && msiextract "$msi" >/dev/null)
installed=$(dirname "$(find "$work/msi" -name simple-graphics.exe | head -n 1)")
if diff -r "${top[0]}" "$installed" >"$work/files.diff"; then :; else
    fault "the installer's files differ from the zip's ($work/files.diff)"
fi
expect "files and components (File, Component: $work/File.txt)" "$(wc -l <"$work/File.txt")" \
    "$(wc -l <"$work/Component.txt")"

# Its Start menu entry: the program, started in the install folder.
program_file=$(awk -F '\t' '$3 == "simple-graphics.exe"' "$work/File.txt" | cut -f 1)
program_component=$(row File "$program_file" | cut -f 2)
expect "the program's component's folder ($work/Component.txt)" INSTALLDIR \
    "$(row Component "$program_component" | cut -f 3)"
shortcuts=$(wc -l <"$work/Shortcut.txt")
expect "Start menu entries (Shortcut: $work/Shortcut.txt)" 1 "$shortcuts"
# shortcut N: the Nth field of the Start menu entry (Shortcut's columns).
shortcut() { awk -F '\t' -v n="$1" 'NR == 1 { print $n }' "$work/Shortcut.txt"; }
expect "the Start menu entry's folder" ProgramMenuFolder "$(shortcut 2)"
expect "the Start menu entry's name" "$name" "$(shortcut 3)"
expect "the Start menu entry's target" "[#$program_file]" "$(shortcut 5)"
expect "the Start menu entry's working folder" INSTALLDIR "$(shortcut 12)"
expect "the Start menu entry's icon" "$icon" "$(shortcut 9)"

if [ "$faults" -gt 0 ]; then
    echo "check.sh: $faults fault(s) in $zip and $msi; run again alone:" \
        "platforms/windows/check.sh $build $zip $msi" >&2
    exit 1
fi
echo "Windows packages checked: $(basename "$zip"), $(basename "$msi")"
