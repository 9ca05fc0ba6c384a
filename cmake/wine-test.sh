#!/bin/sh
# Runs a Windows test program under wine.  Through wine's 64-bit loader: it
# runs a 64-bit program itself and hands a 32-bit one to the 32-bit loader, so
# the 64-bit tests never need 32-bit x86 code.  Without wine's crash debugger:
# a crash ends the program at once with a failing status, where the debugger
# can hang, or leave the program's status at success.
export WINEDEBUG="${WINEDEBUG:-fixme-all}"
export WINEDLLOVERRIDES="winedbg.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
# A wine server that outlives the program by a minute, so that the next test
# finds wine's services running instead of starting them anew (seconds each).
# It fails harmlessly where the prefix is not made yet: this program makes it.
/usr/lib/wine/wineserver -p60 </dev/null >/dev/null 2>&1 || true
exec /usr/lib/wine/wine64 "$@"
