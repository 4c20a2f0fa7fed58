# shellcheck shell=bash
# Sourced by every script that calls into Wine (platforms/windows/
# wine-prepare.sh, scripts/windows.sh): the one way
# they make those calls. On a busy machine Wine now and then fails to start
# one of its own programs, through no fault of the package: winepath
# answering nothing, msiexec ending before the installer started, reg
# failing to answer, the first install into a prefix failing. Each such
# call is made again, three times at most; what still fails then is said.
# WINEPREFIX and wine.env's settings are the caller's.

# wine_again COMMAND...: COMMAND, a call into Wine that can be made again as
# it is, made again when it fails; its status is the last try's.
wine_again() {
    local try status=0
    for try in 1 2 3; do
        status=0
        "$@" || status=$?
        [ "$status" -ne 0 ] || return 0
        echo "$* ended with status $status (try $try of 3)" >&2
    done
    return "$status"
}

# wine_path -w|-u PATH: PATH as Windows (-w) or this system (-u) names it.
# Assign its answer, so that a failure stops the caller.
wine_path() {
    local try path
    for try in 1 2 3; do
        path=$(winepath "$1" "$2" 2>/dev/null) || true
        [ -z "$path" ] || {
            echo "$path"
            return 0
        }
    done
    echo "winepath $1 $2 answered nothing three times" >&2
    return 1
}

# wine_boot: a new prefix in WINEPREFIX (made afresh on each try, so that a
# try that failed halfway leaves nothing behind).
wine_boot() {
    rm -rf "$WINEPREFIX"
    wineboot --init && wineserver -w
}

# msiexec_run /i|/x INSTALLER LOG: a silent msiexec run on INSTALLER (this
# system's path), its log in LOG, once the Wine server is done. A run that
# fails without writing its log never started the installer: that is
# Wine's, and it is made again; one that wrote its log is the installer's
# answer, and its status is returned.
msiexec_run() {
    local action=$1 installer log_w status try
    installer=$(wine_path -w "$2") || return 1
    log_w=$(wine_path -w "$3") || return 1
    for try in 1 2 3; do
        rm -f "$3"
        status=0
        wine msiexec "$action" "$installer" /qn /l*v "$log_w" || status=$?
        wineserver -w || true
        [[ $status -ne 0 && ! -s $3 && $try -lt 3 ]] || break
        echo "msiexec $action $2 ended with status $status before the installer started" \
            "(try $try of 3)" >&2
    done
    return "$status"
}
