#!/bin/sh
# Runs a Windows test program under wine.  Through wine's 64-bit loader: it
# runs a 64-bit program itself and hands a 32-bit one to the 32-bit loader, so
# the 64-bit tests never need 32-bit x86 code.  Without wine's crash debugger:
# a crash ends the program at once with a failing status, where the debugger
# can hang, or leave the program's status at success.
export WINEDEBUG="${WINEDEBUG:-fixme-all}"
export WINEDLLOVERRIDES="winedbg.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
exec /usr/lib/wine/wine64 "$@"
