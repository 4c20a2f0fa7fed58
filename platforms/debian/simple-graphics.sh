#!/bin/sh
# simple-graphics opens its font at a path relative to the folder it runs in,
# so this runs it in its data folder, where the package keeps a link to the
# font at that path. The folders are found from this script's own place, so
# that an unpacked copy of the package runs as well as an installed one.
here=$(dirname "$(readlink -f "$0")")
cd "$here/@wrapper_data@" || exit 1
exec "$here/@wrapper_program@" "$@"
