#!/usr/bin/env bash
# Starts or stops the wine server that the Windows tests share.
# Usage: wine_server.sh start WINE WINESERVER | stop WINESERVER
# WINEPREFIX names the tests' own prefix, in the build tree.
#
# start: the server is made persistent, and one run creates the prefix when
# it is new; both have every standard stream on /dev/null. Otherwise wine's
# helper processes, which outlive the run that started them, would hold the
# standard error pipe of whichever test started them, and CTest would wait
# on them; and the prefix's first run would write its notes into that test's
# standard error.
# stop: ends the server and every wine process of the prefix.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the tests\' prefix}"
export WINEDEBUG=-all
case ${1:-} in
  start)
    mkdir -p "$WINEPREFIX"
    # A server left by the build (which runs the exe for the package's usage
    # text) ends as soon as it is idle, and "-p" cannot make a running one
    # persistent: every wine process of the tests would then start a server
    # of its own, twenty times slower. So such a server is ended first.
    "$3" -k </dev/null >/dev/null 2>&1 || true
    "$3" -w </dev/null >/dev/null 2>&1 || true
    # It answers 2 when a server already runs for the prefix; that one is
    # used, and the run below fails when no server can be had.
    "$3" -p </dev/null >/dev/null 2>&1 || true
    "$2" cmd.exe /c exit </dev/null >/dev/null 2>&1
    # No display: wine's desktop process, which it starts again whenever an
    # earlier one has ended, would otherwise try one and write its failure
    # into the standard error of the test that happened to start it.
    "$2" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
      </dev/null >/dev/null 2>&1
    # The tests link drive A: themselves; none is left from an earlier run.
    rm -f "$WINEPREFIX/dosdevices/a::"
    ;;
  stop)
    "$2" -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start WINE WINESERVER | stop WINESERVER" >&2
    exit 2
    ;;
esac
