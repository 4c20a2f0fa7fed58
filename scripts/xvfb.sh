#!/bin/sh
# A private X server, for the tests and for the scripts when no display
# answers: Xvfb with one 1280 x 1024 screen, no TCP, on a display number of
# its own choosing, which it writes on file descriptor FD; no reset when its
# last client goes, so that one run after another finds it as it was. XVFB
# is the Xvfb to run (the one on PATH unless given).
#
#   scripts/xvfb.sh FD [XVFB]
exec "${2:-Xvfb}" -displayfd "$1" -screen 0 1280x1024x24 -nolisten tcp -noreset
