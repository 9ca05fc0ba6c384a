# 32-bit x86 programs on this machine: whether they run, and how.  Sourced by
# tools/setup.sh and tools/test.sh.
#
# Some x86-64 machines run no 32-bit x86 code at all (their hypervisor turns
# the kernel's IA-32 emulation off: "Exec format error").  There every 32-bit
# program, wine's 32-bit loader among them, runs through QEMU's user-mode
# emulator, registered with binfmt_misc as `qemu-i386`.  The kernel consults
# binfmt_misc before its own loaders, so the entry is made only where 32-bit
# programs do not run without it.

x86_32_entry=/proc/sys/fs/binfmt_misc/qemu-i386

# Succeeds when a freshly built 32-bit x86 program runs here, natively or
# through the registered emulator.
x86_32_runs() {
  local dir status=0
  dir=$(mktemp -d)
  printf 'int main(void) { return 0; }\n' >"$dir/probe.c"
  if gcc -m32 -o "$dir/probe" "$dir/probe.c"; then
    "$dir/probe" 2>/dev/null || status=1
  else
    echo "gcc -m32 cannot build a 32-bit x86 program" >&2
    status=1
  fi
  rm -rf "$dir"
  return $status
}

# The enabled emulator entry's program and version ("qemu-i386 10.0.2"), or
# nothing when no entry is enabled.
x86_32_emulator() {
  [ -r "$x86_32_entry" ] && [ "$(head -n 1 "$x86_32_entry")" = enabled ] || return 0
  # (by its own name: under Debian's i386-binfmt-P it would take --version
  # for the program to run)
  "$(readlink -f "$(sed -n 's/^interpreter //p' "$x86_32_entry")")" --version 2>/dev/null |
    sed -n '1s/^qemu-i386 version \([^ ]*\).*/qemu-i386 \1/p' || true
}

# How 32-bit x86 programs run here: "native", "emulated: qemu-i386 10.0.2",
# or "unavailable: ..." when they do not run at all.
x86_32_how() {
  local emulator
  emulator=$(x86_32_emulator)
  if ! x86_32_runs; then
    echo "unavailable: 32-bit x86 programs do not run here (tools/setup.sh sets up their emulation)"
  elif [ -n "$emulator" ]; then
    echo "emulated: $emulator"
  else
    echo native
  fi
}
