#!/usr/bin/env bash
# Starts a built Kettleway as the run command does (scripts/run.sh, after its build): registers the
# kettleway: link handler for the user it runs as and starts the program, with its window where a
# display exists, headless otherwise. The window is left on the desktop's accessibility bus, so that
# a screen reader reaches it as it reaches the one the desktop entry starts.
# Usage: scripts/launch.sh EXECUTABLE [ARGUMENTS FOR THE PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:?usage: scripts/launch.sh EXECUTABLE [ARGUMENTS]}")
shift
# The window runs as the desktop's user, inside WebKit's sandbox, which cannot start as root. Root
# that came from a desktop user's session through sudo runs it as that user; root without one runs
# it without the sandbox, and says so when a window will open (without a display no web view runs).
has_display=0
[[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]] && has_display=1
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  user=${SUDO_USER:-}
  home=""
  [[ -n $user && $user != root ]] && home=$(getent passwd "$user" | cut -d: -f6) || true
  if [[ -n $home ]] && runuser -u "$user" -- test -x "$exe"; then
    uid=$(id -u "$user")
    env=(HOME="$home" USER="$user" LOGNAME="$user")
    if [[ -d /run/user/$uid ]]; then
      env+=(XDG_RUNTIME_DIR="/run/user/$uid")
      [[ -S /run/user/$uid/bus ]] && env+=(DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus")
    fi
    as_user=(runuser -u "$user" -- env "${env[@]}")
    if ((has_display)); then
      echo "== Running Kettleway as $user (the user sudo was called by), with the web view's sandbox"
    else
      echo "== Running Kettleway as $user (the user sudo was called by)"
    fi
  else
    if [[ -n $user && $user != root ]]; then
      why="$user cannot reach $exe (a folder above it is closed to other users)"
    else
      why="no desktop user to run it as (this is not a sudo from a user's session)"
    fi
    if ((has_display)); then
      {
        echo "warning: Kettleway runs as root, so the web view's sandbox is off: $why."
        echo "  The sandbox keeps a fault in the web engine from reaching the rest of the system; without"
        echo "  it the page's process has every right root has. Run scripts/run.sh as your desktop user"
        echo "  (it asks sudo only to install packages) to keep it."
      } >&2
    fi
    # WebKit's sandbox cannot start as root.
    export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  fi
fi
"${as_user[@]}" scripts/install-desktop-entry.sh "$exe" || true
echo "== Starting Kettleway"
program=("${as_user[@]}" "$exe")
((has_display)) || program+=(--headless)
program+=("$@")

# A window opened where no session bus runs (an SSH login with a forwarded display, a bare X server)
# would have GLib start one through the display, and the bus would start the keyring and the
# accessibility services: all of them would outlive the program. There the program gets a bus of its
# own instead, which ends once the program has, and what the bus started ends with it.
if [[ ${#as_user[@]} -gt 0 ]]; then
  [[ -S /run/user/$uid/bus ]] && has_bus=1 || has_bus=0
else
  [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} || -S ${XDG_RUNTIME_DIR:-/nonexistent}/bus ]] && has_bus=1 || has_bus=0
fi
if ((!has_display || has_bus)) || ! command -v dbus-daemon >/dev/null; then
  exec "${program[@]}"
fi
said=$(mktemp -d)
# --fork puts the bus in a session of its own: a Ctrl-C or a closed terminal reaches the program,
# which stops its servers, and not the bus under it.
if ! "${as_user[@]}" dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$said/address" 4>"$said/pid"; then
  rm -rf "$said"
  exec "${program[@]}"
fi
address=$(cat "$said/address") bus_pid=$(cat "$said/pid")
rm -rf "$said"
export DBUS_SESSION_BUS_ADDRESS=$address
"${program[@]}" &
pid=$!
# Signals sent to this script are the program's (a terminal's reach both; it takes the second as one).
for sig in INT TERM HUP; do trap "kill -$sig $pid 2>/dev/null" "$sig"; done
while kill -0 "$pid" 2>/dev/null; do wait "$pid" || true; done
status=0
wait "$pid" || status=$?
[[ -n ${bus_pid:-} ]] && kill "$bus_pid" 2>/dev/null
exit "$status"
