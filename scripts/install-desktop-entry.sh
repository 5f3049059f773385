#!/usr/bin/env bash
# Registers Kettleway for this user: a desktop entry that starts the given executable and handles
# kettleway: links (x-scheme-handler/kettleway), and the application icon.
# Usage: scripts/install-desktop-entry.sh /path/to/kettleway
set -euo pipefail
cd "$(dirname "$0")/.."
exe=${1:?usage: install-desktop-entry.sh /path/to/kettleway}
exe=$(realpath "$exe")
[[ -x $exe ]] || { echo "install-desktop-entry: $exe is not an executable" >&2; exit 1; }

data=${XDG_DATA_HOME:-$HOME/.local/share}
apps=$data/applications
icons=$data/icons/hicolor/256x256/apps
mkdir -p "$apps" "$icons"
install -m 644 src/platform/icon/kettleway.png "$icons/kettleway.png"

# Exec quoting of the desktop entry format: the path in double quotes, with ", `, $ and \ escaped
# (and the backslash doubled once more for the string level).
quoted=$(printf '%s' "$exe" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')
entry=$apps/com.talmo.kettleway.desktop
tmp=$(mktemp "$apps/.kettleway.XXXXXX")
cat >"$tmp" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Kettleway
Comment=Run and manage game servers
Exec="$quoted" %u
Icon=kettleway
Terminal=false
Categories=Game;
MimeType=x-scheme-handler/kettleway;
StartupWMClass=kettleway
DESKTOP
chmod 644 "$tmp"
mv -f "$tmp" "$entry"

if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$apps" || true; fi
if command -v xdg-mime >/dev/null; then xdg-mime default com.talmo.kettleway.desktop x-scheme-handler/kettleway || true; fi
if command -v gtk-update-icon-cache >/dev/null; then gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true; fi
echo "Registered $entry for kettleway: links"
