#!/usr/bin/env bash
# Installs what building and running the program needs (only what is missing), builds the program,
# registers the kettleway: link handler for this user and starts the program: with its window
# where a display exists, headless otherwise. The tests' own packages are the test command's.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Checking the packages Kettleway needs"
scripts/install-deps.sh run
# Only what the program needs: the tests, the test host and the benchmarks are the test command's.
if [[ ! -x build/kettleway ]]; then
  echo "== Building Kettleway for the first time: the page, then the core (about 180 C++ files, compiled"
  echo "   in batches: about 50 steps). This takes roughly 10 to 20 minutes on two cores (about 5 on"
  echo "   eight); the count in brackets shows how far it is, and the page's build, the first long step,"
  echo "   prints a line every 10 seconds. Later runs rebuild only what changed and start in seconds."
else
  echo "== Building Kettleway (only what changed since the last build)"
fi
export NINJA_STATUS="[%f/%t, %p, %es] "
KW_BUILD_TESTS=OFF scripts/build.sh --target kettleway
export NO_AT_BRIDGE=1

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
  if [[ -n $home ]] && runuser -u "$user" -- test -x "$PWD/build/kettleway"; then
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
      why="$user cannot reach $PWD/build/kettleway (a folder above it is closed to other users)"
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
"${as_user[@]}" scripts/install-desktop-entry.sh "$PWD/build/kettleway" || true
echo "== Starting Kettleway"
if ((!has_display)); then
  exec "${as_user[@]}" build/kettleway --headless "$@"
fi
exec "${as_user[@]}" build/kettleway "$@"
