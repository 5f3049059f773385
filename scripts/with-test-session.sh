#!/usr/bin/env bash
# Runs a command inside a private D-Bus session bus with an unlocked gnome-keyring, so that the
# credential-store code talks to a real Secret Service without touching the user's keyring.
set -euo pipefail
if [[ -z "${KW_IN_TEST_SESSION:-}" ]]; then
  export KW_IN_TEST_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
export XDG_DATA_HOME XDG_RUNTIME_DIR
XDG_DATA_HOME=$(mktemp -d /tmp/kw-test-data.XXXXXX)
XDG_RUNTIME_DIR=$(mktemp -d /tmp/kw-test-run.XXXXXX)
chmod 700 "$XDG_RUNTIME_DIR"
# The tests' Java (and so every server the program starts in them) runs without performance data.
"$(dirname "$0")/java-without-perf-data.sh" "$XDG_RUNTIME_DIR/bin"
export PATH="$XDG_RUNTIME_DIR/bin:$PATH"
cleanup() { [[ -n "${KEYRING_PID:-}" ]] && kill "$KEYRING_PID" 2>/dev/null || true; rm -rf "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"; }
trap cleanup EXIT
if command -v gnome-keyring-daemon >/dev/null; then
  out=$(printf 'kettleway-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null || true)
  eval "$(printf '%s\n' "$out" | sed -n 's/^\(GNOME_KEYRING_[A-Z_]*\)=\(.*\)$/export \1=\2/p')"
  KEYRING_PID="${GNOME_KEYRING_PID:-}"
fi
"$@"
