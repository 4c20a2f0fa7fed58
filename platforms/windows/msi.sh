#!/usr/bin/env bash
# Builds the installer: installs the Windows build into BUILD/msi/files (as
# the zip holds it), lists every file but the program, which the
# WiX source names itself, with wixl-heat, and builds WXS with wixl, with
# the icon the build made (BUILD/simple-graphics.ico). The
# same build gives the same bytes: every file's time (which goes into the
# cabinet) and the summary's times are SOURCE_DATE_EPOCH's, or the last
# commit's, and the package code, which wixl draws at random, is made from
# what goes into the package.
#
#   msi.sh BUILD WXS OUT.msi
set -euo pipefail
build=$1
wxs=$2
out=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$build/msi
files=$work/files

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || echo 315532800)}
export TZ=UTC LC_ALL=C

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$files" >/dev/null
find "$files" -exec touch -h -d "@$epoch" {} +

# wixl-heat names each folder by a hash of its absolute path, and ends with
# comments that name the path: the folders renamed here by their place in the
# list (files_1, ...) and the comments left out, the same in every checkout.
find "$files" -type f ! -path "$files/simple-graphics.exe" | sort |
    wixl-heat --prefix "$files/" --directory-ref INSTALLDIR --component-group Files \
        --var var.SourceDir --win64 |
    awk '/^<!--/ { next }
    {
        while (match($0, /"dir[0-9A-F]+"/)) {
            id = substr($0, RSTART + 1, RLENGTH - 2)
            if (!(id in name)) name[id] = "files_" (++folders)
            $0 = substr($0, 1, RSTART) name[id] substr($0, RSTART + RLENGTH - 1)
        }
        print
    }' >"$work/files.wxs"
# wixl finds the files by paths relative to the folder it runs in.
cp "$build/simple-graphics.ico" "$work/"
(cd "$work" && wixl --arch x64 --define SourceDir=files --define Win64=yes --output built.msi \
    "$wxs" files.wxs)

# The package code: a GUID from the hash of the sources and the files.
hash=$( (cat "$wxs" "$work/files.wxs" && cd "$files" && find . -type f -print0 | sort -z |
    xargs -0 sha256sum) | sha256sum)
code=${hash:0:8}-${hash:8:4}-8${hash:13:3}-a${hash:17:3}-${hash:20:12}
code=${code^^}
saved=$(date -u -d "@$epoch" '+%Y/%m/%d %H:%M:%S')
mkdir "$work/tables"
# (msidump writes the binary columns into folders in the folder it runs in.)
(cd "$work/tables" && msidump --tables --directory . ../built.msi >/dev/null)
summary=$work/tables/_SummaryInformation.idt
[ -f "$summary" ] || { echo "msidump gave no summary of $work/built.msi" >&2; exit 1; }
sed -i -e "s|^9\t.*|9\t{$code}\r|" \
    -e "s|^12\t.*|12\t$saved\r|" -e "s|^13\t.*|13\t$saved\r|" "$summary"
msibuild "$work/built.msi" -i "$summary"
mv "$work/built.msi" "$out"
