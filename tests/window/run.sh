#!/usr/bin/env bash
# The real program under Xvfb, in a private D-Bus session, with temporary data folders: the window
# shows the page, the page's calls reach the core through WebKit and their answers come back (with
# a saved server the start route opens "Server", with an empty data folder it opens the wizard),
# files dropped on it are copied into the folder the page shows, a second launch hands over and
# exits 0, Ctrl-C exits 0, headless start, a stale socket, the tray (with a stand-in tray host) and
# a start without display, and the lines a started program prints. Saves test-artifacts/window.png (empty data folder),
# test-artifacts/window-server.png (a saved server), test-artifacts/window-drop.png (a file dropped
# on the Content page), test-artifacts/window-quit.png (the quit dialog), World & Files, Networking and
# Backups with no server (window-*-no-server.png), and World & Files, Backups and All Servers with the
# saved one (window-world.png, window-backups.png, window-all-servers.png). With the keyboard at
# 800x600: Tab shows the focus on each control of the Clone dialog (window-clone-focus.png: on the
# first radio button), Ctrl+K opens the palette above the dialog (window-palette-over-clone.png),
# Shift+Tab keeps the focus in the palette; then the views that had text cut or wrapped
# (window-view-*.png), the Files view with two long names among them. Closing the window asks "Quit Kettleway?" and
# confirming ends the program with 0. Last, the window as the run command starts it, read as a
# screen reader reads it from the accessibility bus (test-artifacts/window-a11y-tree.txt, and
# window-a11y-menu.png with the menu opened through the bus), where each info tip shows as Tab
# reaches its icon (window-tips.txt, window-tip-*.png): whole inside the window, and what a screen
# reader hears after Back Up Now, the palette's "No matches." while it is open, a refused start, a
# start that ends ready and a stop: the events on the bus that it speaks (window-heard.txt), and
# Back Up Now and the refused Start heard busy once as they work; that
# after that start the bus is told the power button's and the switcher's new names; then the
# window's Quit with that server running again, which ends the program only once the server has
# saved its world and ended.
# Uses build/kettleway, or $KW_BUILD_DIR/kettleway.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=${KW_BUILD_DIR:-$ROOT/build}
EXE=$BUILD/kettleway

if [[ -z "${KW_WINDOW_TEST_SESSION:-}" ]]; then
  export KW_WINDOW_TEST_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

if [[ ! -x $EXE ]]; then
  echo "window test: $EXE is missing (build first)"
  echo "0 passed, 1 failed"
  exit 1
fi

WORK=$(mktemp -d /tmp/kw-window.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT

cc -O1 -o "$WORK/xprobe" tests/window/xprobe.c tests/window/xprobe_a11y.c $(pkg-config --cflags --libs x11 xtst gio-2.0 gdk-pixbuf-2.0 atspi-2) || {
  echo "0 passed, 1 failed"
  exit 1
}
XPROBE=$WORK/xprobe
# The start-failure dialog's words laid out at every width (tests/window/dialog_probe.cpp), built
# with the program's own dialog code.
c++ -std=c++20 -O1 -I src -o "$WORK/dialog-probe" tests/window/dialog_probe.cpp src/platform/gtk/start_failure.cpp \
  $(pkg-config --cflags --libs gtk+-3.0) || {
  echo "0 passed, 1 failed"
  exit 1
}

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
exec 3>&-
for _ in $(seq 50); do [[ -s $WORK/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")"

mkdir -p "$WORK"/{data,cache,config,run} test-artifacts
chmod 700 "$WORK/run"
export XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/run
# The services the session's bus starts (the accessibility bus's launcher, the keyring) have the
# bus's environment, made before the line above: without a runtime folder they fall back to
# ~/.cache, which every window test running at the same time shares, and one run's accessibility
# bus took the place of another's socket or removed it.
dbus-update-activation-environment XDG_RUNTIME_DIR
# The program's runs below stay off the accessibility bus (NO_AT_BRIDGE), but for the screen
# reader's check at the end, which starts it as the run command does.
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
# The page asks outside services at start (the update check among them): requests past loopback go
# to a closed local port instead.
export https_proxy=http://127.0.0.1:9 http_proxy=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost
unset KETTLEWAY_HEADLESS
# WebKit's sandbox cannot start as root.
[[ $(id -u) -eq 0 ]] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
SOCKET=$XDG_RUNTIME_DIR/com.talmo.kettleway.sock

passed=0
failed=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    echo "PASS $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    failed=$((failed + 1))
  fi
}

# How long a start of the program may take to show its window and page: a limit for a start that
# never comes, room for WebKit's processes on two busy cores.
START_S=120

# wait_for SECONDS COMMAND...: true once the command succeeds within the time.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  while ((SECONDS < until)); do
    "$@" && return 0
    sleep 0.2
  done
  "$@"
}
alive() { kill -0 "$1" 2>/dev/null; }
viewable() { local w; w=$("$XPROBE" find Kettleway) && [[ $("$XPROBE" state "$w") == viewable ]]; }
not_viewable() { ! viewable; }
# exits_with CODE PID SECONDS: the process ends within the time with that exit code.
exits_with() {
  local until=$((SECONDS + $3))
  while alive "$2" && ((SECONDS < until)); do sleep 0.1; done
  alive "$2" && return 1
  wait "$2"
  test $? -eq "$1"
}
rendered() {
  local w n
  w=$("$XPROBE" find Kettleway) || return 1
  n=$("$XPROBE" shot "$w" "$ROOT/test-artifacts/window.png") || return 1
  ((n >= 16))
}
not_in_log() { ! grep -q "$1" "$2"; }

# The sidebar's highlighted item, read from the window's pixels: the runs of rows where the column
# x=200 (inside the items, right of their labels) differs from x=5 (the sidebar's own padding) in
# the same row, over the seven items and no further (the feedback invitation comes below them). The
# page's layout: a 44-pixel title bar, then the items, 40 pixels high every 42 from y=56, in a
# sidebar 300 pixels wide.
# The sidebar's first row. Notices have a strip of their own above the sidebar and the views, so
# the sidebar starts lower while one shows (the feedback invitation comes some seconds after the
# start): its top is where its right border (the last column of its 300 pixels) begins, the longest
# run of rows where that column differs from the sidebar beside it.
sidebar_top() {
  local w height
  w=$("$XPROBE" find Kettleway) || return 1
  read -r _ height < <("$XPROBE" size "$w") || return 1
  "$XPROBE" bands "$w" 299 290 0 $((height - 1)) |
    awk '$2 - $1 > best { best = $2 - $1; top = $1 } END { if (best < 200) exit 1; print top }'
}
sidebar_bands() {
  local w top
  w=$("$XPROBE" find Kettleway) || return 1
  top=$(sidebar_top) || return 1
  "$XPROBE" bands "$w" 200 5 $((top + 6)) $((top + 12 + 42 * 7)) | tee -a "$WORK/bands.log"
}
# Exactly one highlighted item, the one at INDEX (0: "Server"), lit by the accent: brighter than the
# sidebar background.
item_active() {
  local out first last c r top
  top=$(sidebar_top) || return 1
  top=$((top + 12 + 42 * $1))
  out=$(sidebar_bands) || return 1
  [[ -n $out && $out != *$'\n'* ]] || return 1
  read -r first last c r <<<"$out"
  (((first + last) / 2 >= top && (first + last) / 2 < top + 40 && last - first >= 30)) || return 1
  (((16#${c:0:2} + 16#${c:2:2} + 16#${c:4:2}) > (16#${r:0:2} + 16#${r:2:2} + 16#${r:4:2})))
}
server_item_active() { item_active 0; }
# click_place INDEX: clicks the sidebar item at INDEX where the sidebar is now, and waits until it is
# the highlighted one. A notice that shows between the look at the sidebar and the click moves the
# item away: it is clicked again where it is then.
click_place() {
  local w top tries=0
  until ((tries == 3)); do
    tries=$((tries + 1))
    w=$("$XPROBE" find Kettleway) && top=$(sidebar_top) && "$XPROBE" click "$w" 150 $((top + 32 + 42 * $1))
    wait_for 5 item_active "$1" && return 0
  done
  return 1
}
# open_place INDEX SHOT: clicks the sidebar item at INDEX, waits until it is the highlighted one,
# and saves the window as test-artifacts/SHOT once the view's script has drawn it.
open_place() {
  local w
  click_place "$1" || return 1
  sleep 1
  w=$("$XPROBE" find Kettleway) && "$XPROBE" shot "$w" "$ROOT/test-artifacts/$2" >/dev/null
}
# No item highlighted, sampled for two seconds.
no_item_active() {
  local out
  for _ in $(seq 8); do
    out=$(sidebar_bands) || return 1
    [[ -z $out ]] || return 1
    sleep 0.25
  done
}
# stop PID: ends a run that the checks are done with.
stop() {
  kill -INT "$1" 2>/dev/null
  exits_with 0 "$1" 10 || kill -KILL "$1" 2>/dev/null
}
started() { [[ -S $SOCKET ]] && grep -q "tray icon unavailable" "$1"; }

# ---- a normal start: the window and the page
"$EXE" >"$WORK/first.log" 2>&1 &
first=$!
PIDS+=($first)
check "the window shows" wait_for $START_S viewable
check "the page renders in it" wait_for $START_S rendered
check "with an empty data folder no sidebar item is active (the wizard)" no_item_active
# The first shot above is the first frame with the sidebar; this one shows the wizard too.
win=$("$XPROBE" find Kettleway) && "$XPROBE" shot "$win" "$ROOT/test-artifacts/window.png" >/dev/null
# Below 800x600 the views scroll sideways and the bell covers Start: the window asks the window
# manager never to make it smaller.
least_size_is_800x600() { [[ $("$XPROBE" minsize "$("$XPROBE" find Kettleway)") == "800 600" ]]; }
check "the window cannot be made smaller than 800x600" least_size_is_800x600
# The places that need a server, with none selected: the empty state alone (World & Files,
# Networking, Backups).
check "World & Files opens with no server selected" open_place 3 window-world-no-server.png
check "Networking opens with no server selected" open_place 4 window-networking-no-server.png
check "Backups opens with no server selected" open_place 5 window-backups-no-server.png
check "without a tray host set-up says so and goes on" \
  grep -q '^tray icon unavailable, continuing without it: ' "$WORK/first.log"
# says_running LOG HOW: the lines a started program prints: that it runs and how, how to stop it,
# where its data and its log are, and the local API (listening, or why not: another run may hold
# its port).
says_running() {
  grep -q "^Kettleway is running $2" "$1" && grep -q '^  To stop it: .*Ctrl-C' "$1" &&
    grep -qF "  Its data: $XDG_DATA_HOME/com.talmo.kettleway; its log: this terminal (standard error)." "$1" &&
    grep -qE '^  Local API: (http://127\.0\.0\.1:39271 |off \()' "$1"
}
check "once running it says so, how to stop it, and where its data, log and API are" \
  says_running "$WORK/first.log" "in its window"

# ---- a second launch with a sign-in link hands over and ends with 0
timeout 10 "$EXE" 'kettleway://connect?state=abc' >"$WORK/second.log" 2>&1
check "a second launch exits 0" test $? -eq 0
check "the first instance runs on" alive "$first"

# ---- Ctrl-C ends it with 0 and frees the socket
kill -INT "$first"
check "Ctrl-C exits 0" exits_with 0 "$first" 10
check "the socket is removed at exit" test ! -e "$SOCKET"

# ---- a saved server: the page's start route asks the core (get_saved_server_folder and
# get_known_servers, through WebKit's message handler) and, with both answers, opens "Server"
SAVED_DATA=$WORK/data-saved
SERVER_DIR=$WORK/servers/survival
mkdir -p "$SAVED_DATA/com.talmo.kettleway" "$SERVER_DIR"
printf '{"known_servers":["%s"],"server_folder":"%s"}\n' "$SERVER_DIR" "$SERVER_DIR" \
  >"$SAVED_DATA/com.talmo.kettleway/kettleway-settings.json"
# A description with a colour code as the game writes it, and no difficulty or game mode.
printf 'motd=\\u00a7aHello\nmax-players=20\n' >"$SERVER_DIR/server.properties"
XDG_DATA_HOME=$SAVED_DATA "$EXE" >"$WORK/saved.log" 2>&1 &
saved=$!
PIDS+=($saved)
check "with a saved server the page's start calls are answered and it opens Server" \
  wait_for $START_S server_item_active
win=$("$XPROBE" find Kettleway) && "$XPROBE" shot "$win" "$ROOT/test-artifacts/window-server.png" >/dev/null
# The views with the saved server: World & Files (its Settings tab), Backups, and All Servers.
check "World & Files opens with the saved server" open_place 3 window-world.png
check "Backups opens with the saved server" open_place 5 window-backups.png
check "All Servers opens" open_place 6 window-all-servers.png

# ---- the keyboard, in the window's first size (800x600). The server card's buttons stand at its
# right end: Clone, Start, then Dashboard, the one filled with the accent; Clone's middle is at
# x=504. card_buttons_y: the middle row of Dashboard, the run of bright rows at x=700 against the
# card's padding at x=345.
card_buttons_y() {
  local w first last c
  w=$("$XPROBE" find Kettleway) || return 1
  while read -r first last c _; do
    if ((last - first >= 26 && last - first <= 44 && 16#${c:0:2} > 200)); then echo $(((first + last) / 2)); fi
  done < <("$XPROBE" bands "$w" 700 345 100 599) | tail -n 1 | grep .
}
shot() { "$XPROBE" shot "$("$XPROBE" find Kettleway)" "$1" >/dev/null; }
# changed A B X0 Y0 X1 Y1 [LEAST]: at least LEAST (100) pixels of the box differ between two shots.
changed() { local n; n=$("$XPROBE" diff "$1" "$2" "$3" "$4" "$5" "$6") && ((n >= ${7:-100})); }
press() { "$XPROBE" key "$("$XPROBE" find Kettleway)" "$1" && sleep 0.4; }
# The dialog dims the window behind it, the title bar's white Start button too.
clone_opens() {
  local w y
  w=$("$XPROBE" find Kettleway) && y=$(card_buttons_y) || return 1
  shot "$WORK/before-clone.png" && "$XPROBE" click "$w" 504 "$y" && sleep 1 && shot "$WORK/clone-0.png" &&
    changed "$WORK/before-clone.png" "$WORK/clone-0.png" 0 0 799 43 500
}
# Tab from the name field reaches Choose Parent Folder, the two radio buttons and Cancel: each step
# changes what the dialog (x 190..610, y 125..475) shows, as the focus ring moves with it.
tab_shows_focus() {
  local i
  for i in 1 2 3 4; do
    press Tab && shot "$WORK/clone-$i.png" || return 1
    changed "$WORK/clone-$((i - 1)).png" "$WORK/clone-$i.png" 190 125 610 475 || {
      echo "Tab $i left the dialog as it was" >>"$WORK/keyboard.log"
      return 1
    }
  done
  cp "$WORK/clone-2.png" "$ROOT/test-artifacts/window-clone-focus.png"
}
# Ctrl+K over the dialog: the palette's list of places covers the dialog's middle.
palette_above_dialog() {
  shot "$WORK/palette-0.png" && press ctrl+k && sleep 0.5 && shot "$ROOT/test-artifacts/window-palette-over-clone.png" &&
    changed "$WORK/palette-0.png" "$ROOT/test-artifacts/window-palette-over-clone.png" 200 140 600 440 2000
}
# Shift+Tab goes round the palette's own controls: "back" lists three places, so four presses come
# back to its field, which kept what was typed; "ups" makes "backups", and Enter opens Backups (the
# sidebar's sixth place). Focus that left for the page behind would not come back by going on.
palette_keeps_keyboard() {
  "$XPROBE" type "$("$XPROBE" find Kettleway)" back && sleep 0.3 &&
    press shift+Tab && press shift+Tab && press shift+Tab && press shift+Tab &&
    "$XPROBE" type "$("$XPROBE" find Kettleway)" ups && press Return && wait_for 5 item_active 5
}
check "Clone opens from the server card" clone_opens
check "Tab shows the focus on every control of the Clone dialog" tab_shows_focus
check "Ctrl+K opens the palette above the open dialog" palette_above_dialog
check "the palette keeps the keyboard and the typed text through Shift+Tab" palette_keeps_keyboard
# The views whose buttons, tabs, placeholders and choices were cut or wrapped at 800x600 in this
# window's fonts, opened through the palette, for a look at them (window-view-*.png); SCROLL turns
# the wheel over the view first, to bring a card further down into sight.
view_shot() {  # view_shot QUERY NAME [SCROLL]
  local w
  press ctrl+k && "$XPROBE" type "$("$XPROBE" find Kettleway)" "$1" && sleep 0.3 && press Return && sleep 1.5
  w=$("$XPROBE" find Kettleway) || return 1
  if [[ -n ${3:-} ]]; then "$XPROBE" scroll "$w" 550 400 "$3" && sleep 0.5; fi
  "$XPROBE" shot "$w" "$ROOT/test-artifacts/window-view-$2.png" >/dev/null
}
view_shot server overview 10
view_shot console console
view_shot automations automations 6
view_shot content content
view_shot settings settings
# Two archives told apart only by their ends: the Files view shows both names whole.
mkdir -p "$SERVER_DIR/backups"
for n in before-the-nether-update before-the-nether-update-2; do printf 'x' >"$SERVER_DIR/backups/backup-2026-12-16_14-22-40-$n.zip"; done
view_shot "file manager" files-names 6

# ---- files dropped onto the window from another program (XDND, a text/uri-list with escapes):
# on the Content page (the sidebar's third item) the Mods folder's file manager takes the drop and
# the file is copied into the server's mods folder. Until the page listens, the web view has the
# drop and nothing is copied, so the drop is tried again while the page comes up.
mkdir -p "$WORK/drop"
printf 'not really a jar\n' >"$WORK/drop/été mod.jar"
DROP_URIS=$(printf '# dragged files\r\nfile://%s/drop/%%C3%%A9t%%C3%%A9%%20mod.jar\r\n' "$WORK")
copied() { [[ -f "$SERVER_DIR/mods/été mod.jar" ]]; }
drop_copied() {
  local w width height
  w=$("$XPROBE" find Kettleway) || return 1
  read -r width height < <("$XPROBE" size "$w") || return 1
  "$XPROBE" drop "$w" $((width / 2)) $((height / 2)) "$DROP_URIS" >>"$WORK/drop.log" 2>&1
  wait_for 3 copied
}
click_place 2
check "files dropped on the window are copied into the shown folder" wait_for 30 drop_copied
sleep 4 # the upload bar fills before the file's row shows
win=$("$XPROBE" find Kettleway) && "$XPROBE" shot "$win" "$ROOT/test-artifacts/window-drop.png" >/dev/null

# ---- the quit flow: a close request from the window manager is held for the page, which asks
# "Quit Kettleway?" in its own dialog (default size, 420 pixels wide, centred; "Quit" the last
# button at its right end, 20 pixels in). Confirming checks the known server, destroys the window,
# and the program ends with 0.
# quit_button_y: the middle row of the dialog's "Quit" button, found as the tall run of rows where
# a column inside the button differs from one in the empty middle of the dialog's button row,
# searched only within the centred dialog so that the view behind it cannot take its place. The
# search rows reach past the dialog's edges, so thin runs from the view behind it may come after the
# button's; the loop's own status must not hang on the last run (under pipefail a false test there
# fails the whole pipeline): only grep's finding a row decides.
quit_button_y() {
  local w width height first last
  w=$("$XPROBE" find Kettleway) || return 1
  read -r width height < <("$XPROBE" size "$w") || return 1
  while read -r first last _; do
    if ((last - first >= 24 && last - first <= 60)); then echo $(((first + last) / 2)); fi
  done < <("$XPROBE" bands "$w" $((width / 2 + 180)) $((width / 2)) $((height / 2 - 110)) $((height / 2 + 110))) |
    tail -n 1 | grep .
}
quit_asked() { alive "$saved" && viewable && quit_button_y >/dev/null; }
win=$("$XPROBE" find Kettleway) && "$XPROBE" close "$win"
sleep 1
# On a loaded machine the page can take a while to draw the dialog.
check "closing the window is held: the program runs on and asks in its own dialog" wait_for 30 quit_asked
win=$("$XPROBE" find Kettleway) && "$XPROBE" shot "$win" "$ROOT/test-artifacts/window-quit.png" >/dev/null
y=$(quit_button_y) && "$XPROBE" size "$win" | { read -r width _; "$XPROBE" click "$win" $((width / 2 + 180)) "$y"; }
check "confirming Quit destroys the window and the program exits 0" exits_with 0 "$saved" 15
check "the window is gone" not_viewable
# A run left open here would own the instance socket and take over every launch below: each check
# after this one is to fail for its own reason only.
alive "$saved" && kill -KILL "$saved" 2>/dev/null && wait "$saved" 2>/dev/null

# ---- a page whose process has ended can hold no close request: closing the window ends the program
XDG_DATA_HOME=$SAVED_DATA "$EXE" >"$WORK/page-gone.log" 2>&1 &
gone=$!
PIDS+=($gone)
wait_for $START_S server_item_active
sleep 1
webprocs=$(ps -o pid=,comm= --ppid "$gone" | awk '$2 ~ /^WebKitWebProc/ { print $1 }')
if [[ -n $webprocs ]]; then
  kill -KILL $webprocs
  # The program learns that the page's process ended from the web view's signal, which a loaded
  # machine may deliver after a first close: that close is held like any other, so close again
  # until the program ends.
  closed_and_ended() {
    local w
    if alive "$gone"; then w=$("$XPROBE" find Kettleway) && "$XPROBE" close "$w"; fi
    exits_with 0 "$gone" 2
  }
  check "after the page's process ended, closing the window exits 0" wait_for 20 closed_and_ended
  # A run held open would keep the instance socket from the checks below.
  kill -KILL "$gone" 2>/dev/null && wait "$gone" 2>/dev/null
else
  check "the page's process is a child of the program" false
fi

# ---- headless: the window stays hidden until a second launch brings it forward
"$EXE" --headless >"$WORK/headless.log" 2>&1 &
headless=$!
PIDS+=($headless)
wait_for $START_S started "$WORK/headless.log"
sleep 2
check "--headless keeps the window hidden" not_viewable
check "headless, it says so when it runs" says_running "$WORK/headless.log" "headless"
timeout 10 "$EXE" >/dev/null 2>&1
check "a second launch without arguments exits 0" test $? -eq 0
check "and brings the hidden window forward" wait_for 10 viewable

# ---- an instance that died leaves its socket behind: the next start replaces it
kill -KILL "$headless"
wait "$headless" 2>/dev/null
check "a killed instance leaves a stale socket" test -S "$SOCKET"

# ---- the tray, with a stand-in tray host on the bus
"$XPROBE" tray Kettleway 30 >"$WORK/tray.log" 2>&1 &
tray=$!
PIDS+=($tray)
wait_for 5 grep -q 'watcher ready' "$WORK/tray.log"
KETTLEWAY_HEADLESS=1 "$EXE" >"$WORK/tray-app.log" 2>&1 &
app=$!
PIDS+=($app)
check "a start over a stale socket comes up" wait_for 20 grep -q '^registered' "$WORK/tray.log"
check "the tray menu reads Show Kettleway, Quit" wait_for 5 grep -q '^menu: \[Show Kettleway\] \[Quit\]$' "$WORK/tray.log"
check "the tray icon has pixmaps" grep -q '^icon: 16x16/1024' "$WORK/tray.log"
check "a click on the tray icon shows the window" wait_for 15 grep -q '^activate shows the window' "$WORK/tray.log"
check "the tray's Quit exits 0" exits_with 0 "$app" 10
check "no tray line with a tray host" not_in_log 'tray icon unavailable' "$WORK/tray-app.log"

# ---- no display: one line on standard error, and the program runs on windowless
env -u DISPLAY "$EXE" >"$WORK/nodisplay.log" 2>&1 &
nodisplay=$!
PIDS+=($nodisplay)
wait_for 10 started "$WORK/nodisplay.log"
check "without a display it runs on" alive "$nodisplay"
check "and says so in one line" test "$(grep -c '^no display available' "$WORK/nodisplay.log")" -eq 1
check "and maps no web view libraries" not_in_log webkit "/proc/$nodisplay/maps"
env -u DISPLAY timeout 10 "$EXE" >/dev/null 2>&1
check "a second launch hands over to the windowless instance" test $? -eq 0
kill -TERM "$nodisplay"
check "SIGTERM exits 0" exits_with 0 "$nodisplay" 10

# ---- a screen reader: the window that the run command starts (scripts/launch.sh, after its build)
# is on the accessibility bus, as the desktop entry's is. A screen reader has the session start the
# bus's launcher and registry and says it is there (org.a11y.Status); then the window's tree holds
# the skip link, the view's named tab list, its menu buttons as buttons that open a menu and, once
# "More server actions" is pressed through the bus, its open menu with its items; and the info tips
# of the views that have them. The checks above run without the bridge (NO_AT_BRIDGE, set for them
# at the top); the run command gives the program none of that.
a11y_tree() { "$XPROBE" a11y kettleway >"$WORK/a11y-tree.txt" 2>>"$WORK/a11y.log"; }
# a11y_finds REGEX: the window's tree, read afresh, has a line that matches.
a11y_finds() { a11y_tree && grep -qE "$1" "$WORK/a11y-tree.txt"; }
# A button that opens a menu is a push button, collapsed until its menu is open (not a combo box,
# which a screen reader offers as a list of values to choose from): the title bar's server
# switcher and "More server actions", and the tab bar's "More".
menu_buttons_are_buttons() {
  a11y_tree && ! grep -qE '^ +combo box: (More server actions|More|.* (OFFLINE|ONLINE))( \(|$)' "$WORK/a11y-tree.txt" &&
    grep -qE '^ +push button: More server actions \(collapsed\)$' "$WORK/a11y-tree.txt" &&
    grep -qE '^ +push button: More \(collapsed\)$' "$WORK/a11y-tree.txt" &&
    grep -qE '^ +push button: .* (OFFLINE|ONLINE) \(collapsed\)$' "$WORK/a11y-tree.txt"
}
a11y_menu_open() {
  "$XPROBE" a11y-press kettleway "push button" "More server actions" 2>>"$WORK/a11y.log"
  wait_for 5 a11y_finds '^ +menu: Server actions$' && grep -qE '^ +menu item: Restart$' "$WORK/a11y-tree.txt" &&
    grep -qE '^ +push button: More server actions \(expanded\)$' "$WORK/a11y-tree.txt"
}
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.freedesktop.DBus.Properties.Set \
  org.a11y.Status ScreenReaderEnabled '<true>' >>"$WORK/a11y.log" 2>&1
# For the answers heard below: a world to back up, and the server's game port held by another
# program, so that its first start is refused.
mkdir -p "$SERVER_DIR/world" && printf 'level' >"$SERVER_DIR/world/level.dat"
python3 -c 'import socket, time
s = socket.socket()
s.bind(("0.0.0.0", 0))
s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(900)' >"$WORK/held-port" &
holder_of_port=$!
PIDS+=($holder_of_port)
wait_for 10 test -s "$WORK/held-port"
HELD_PORT=$(head -n1 "$WORK/held-port")
printf 'server-port=%s\n' "$HELD_PORT" >>"$SERVER_DIR/server.properties"
env -u NO_AT_BRIDGE -u SUDO_USER XDG_DATA_HOME="$SAVED_DATA" scripts/launch.sh "$EXE" >"$WORK/a11y-app.log" 2>&1 &
reader=$!
PIDS+=($reader)
check "the window the run command starts is on the accessibility bus, with the skip link" \
  wait_for 60 a11y_finds '^ +link: Skip to content$'
check "a screen reader finds the view's named tab list" wait_for 20 a11y_finds '^ +page tab list: [^ ]'
check "a menu button is a button that opens a menu, not a combo box" wait_for 10 menu_buttons_are_buttons
check "and a menu opened through the bus, with its items" a11y_menu_open
cp "$WORK/a11y-tree.txt" "$ROOT/test-artifacts/window-a11y-tree.txt"
win=$("$XPROBE" find Kettleway) && "$XPROBE" shot "$win" "$ROOT/test-artifacts/window-a11y-menu.png" >/dev/null
# The info tips as a keyboard user meets them, in the window's first size: in each view that has
# them (opened through the palette), Tab reaches every tip's icon and the tip it shows lies whole
# inside the window. A tip at the end of a heading near the right edge ran past it, and the view
# scrolled sideways; one low in the view ran below the window. The screen reader's bus says where
# each tip is (test-artifacts/window-tips.txt); each is saved as test-artifacts/window-tip-NAME-N.png.
# The view is there once its tab shows selected on the bus; a palette that opened too late for the
# keys typed into it is opened again.
tips_inside() {  # tips_inside NAME QUERY TAB: TAB is the view's tab
  local w attempt shown=""
  for attempt in 1 2 3; do
    press Escape && press ctrl+k && "$XPROBE" type "$("$XPROBE" find Kettleway)" "$2" && sleep 0.3 && press Return &&
      wait_for 20 a11y_finds "^ +page tab: $3 \(selected\)$" && shown=1 && break
    echo "-- $1: the view did not show after attempt $attempt" >>"$WORK/tips.log"
  done
  [[ -n $shown ]] && w=$("$XPROBE" find Kettleway) || return 1
  echo "-- $1" >>"$WORK/tips.log"
  "$XPROBE" a11y-tips kettleway "$w" '^(More information|About .+)$' "$ROOT/test-artifacts/window-tip-$1" 80 \
    >>"$WORK/tips.log" 2>&1
}
while IFS='|' read -r name query tab; do
  check "every info tip of $name shows inside the window at 800x600" tips_inside "$name" "$query" "$tab"
done <<'VIEWS'
port-forwarding|networking|Port Forwarding
custom-domain|custom domain|Custom Domain
security|security|Security
VIEWS
cp "$WORK/tips.log" "$ROOT/test-artifacts/window-tips.txt"
# What a screen reader says after an answer: pressed through the bus, each answer raises an event
# a screen reader speaks (a block added to the page's live region), with the answer's words
# (test-artifacts/window-heard.txt). Typing alone is no proof: the region's text sat in the tree,
# changed in place, and raised none.
heard() {  # heard TEXT ROLE NAME: pressing ROLE NAME through the bus, TEXT is said within 60 s
  echo "-- $2 \"$3\": \"$1\"" >>"$WORK/heard.log"
  "$XPROBE" a11y-hear kettleway 60 "$1" "$2" "$3" >>"$WORK/heard.log" 2>&1
}
go_to() { press Escape && press ctrl+k && "$XPROBE" type "$("$XPROBE" find Kettleway)" "$1" && sleep 0.3 && press Return && sleep 1.5; }
# A busy control is heard busy once (its busy state: a label changed in place, "Working...", raises
# nothing), and no longer busy once its work is done.
busy_heard() {  # busy_heard LOG ROLE REGEX: listens in the background until such a control is heard busy and done
  "$XPROBE" a11y-busy kettleway 90 "$2" "$3" >"$WORK/$1" 2>>"$WORK/a11y.log" &
  PIDS+=($!)
  wait_for 60 grep -q '^listening$' "$WORK/$1"
}
go_to backups
busy_heard busy-backup.log "push button" '^(Back Up Now|Working\.\.\.)$'
busy_backup=$!
check "Back Up Now is heard: Backup created." heard "Backup created." "push button" "Back Up Now"
check "and Back Up Now is heard busy once as it works" exits_with 0 "$busy_backup" 60
cat "$WORK/busy-backup.log" >>"$WORK/heard.log"
# An answer that belongs to an open dialog is said while it is open: the palette's "No matches.".
palette_heard() {
  "$XPROBE" a11y-hear kettleway 30 "No matches." >"$WORK/palette-heard.log" 2>&1 &
  local hear=$!
  PIDS+=($hear)
  wait_for 60 grep -q '^listening$' "$WORK/palette-heard.log"
  press Escape && press ctrl+k && "$XPROBE" type "$("$XPROBE" find Kettleway)" "qqxzzq" || return 1
  exits_with 0 "$hear" 40 && a11y_finds '^ +dialog: Go to$'
}
check "the palette's No matches. is heard while the palette is open" palette_heard
cat "$WORK/palette-heard.log" >>"$WORK/heard.log"
press Escape
go_to server
busy_heard busy-start.log "push button" '^(Start|Starting…)$'
busy_start=$!
check "a refused start is heard: the port is in use" heard "Port $HELD_PORT is already in use" "push button" "Start"
check "and the power button is heard busy once while it starts" exits_with 0 "$busy_start" 60
cat "$WORK/busy-start.log" >>"$WORK/heard.log"
# The port free and the game server in the folder, the start ends ready, and the stop is heard too.
kill -KILL "$holder_of_port" 2>/dev/null && wait "$holder_of_port" 2>/dev/null
JAR=$BUILD/tests/fake-server.jar
cp "$JAR" "$SERVER_DIR/server.jar" && printf 'eula=true\n' >"$SERVER_DIR/eula.txt" &&
  printf '{"ram_mb":128}\n' >"$SERVER_DIR/kettleway-server-config.json"
# A screen reader keeps the names it was told: the power button and the switcher, whose names change
# with the server's state, tell the bus of their new names (drawn anew) once the start has ended.
told() {  # told LOG ROLE REGEX: listens in the background until the bus is told of such an object
  "$XPROBE" a11y-named kettleway 120 "$2" "$3" >"$WORK/$1" 2>>"$WORK/a11y.log" &
  PIDS+=($!)
  wait_for 60 grep -q '^listening$' "$WORK/$1"
}
told named-power.log "push button" '^Stop$'
named_power=$!
told named-switcher.log "push button" '^survival ONLINE$'
named_switcher=$!
check "a start's end is heard: the server is ready" heard "survival is ready - it finished starting up." "push button" "Start"
check "and the bus is told the power button is now Stop" exits_with 0 "$named_power" 60
check "and the switcher's name now ends ONLINE" exits_with 0 "$named_switcher" 60
cat "$WORK"/named-*.log >>"$WORK/heard.log"
game=$(grep -o '[0-9]*' "$SERVER_DIR/kettleway-server.pid" 2>/dev/null | head -n1)
[[ -n $game ]] && PIDS+=($game)
check "a stop is heard: the server stopped" heard "survival stopped." "push button" "Stop"
[[ -n $game ]] && kill -KILL "$game" 2>/dev/null
cp "$WORK/heard.log" "$ROOT/test-artifacts/window-heard.txt"
# ---- the window's Quit with a server running that takes seconds to save its world: the program
# ends only once the server has ended, as on Ctrl-C (it had ended a few seconds before its server).
# running PID: the process is there and not a zombie (an ended child waits for its parent's end).
running() { local st; st=$(sed -n 's/^State:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null) && [[ -n $st && $st != Z* ]]; }
printf 'stop_delay_ms=3000\n' >"$SERVER_DIR/fake-server.properties"
heard "survival is ready - it finished starting up." "push button" "Start"
game=$(grep -o '[0-9]*' "$SERVER_DIR/kettleway-server.pid" 2>/dev/null | head -n1)
[[ -n $game ]] && PIDS+=($game)
reader_asks() { alive "$reader" && viewable && quit_button_y >/dev/null; }
ended_after_its_server() {
  [[ -n $game ]] && running "$game" || { echo "  the server is not running"; return 1; }
  local w y width
  w=$("$XPROBE" find Kettleway) && "$XPROBE" close "$w" && wait_for 30 reader_asks ||
    { echo "  closing the window did not ask"; return 1; }
  w=$("$XPROBE" find Kettleway) && y=$(quit_button_y) && read -r width _ < <("$XPROBE" size "$w") &&
    "$XPROBE" click "$w" $((width / 2 + 180)) "$y" || { echo "  Quit could not be pressed"; return 1; }
  exits_with 0 "$reader" 60 || { echo "  the program did not exit with 0 within 60 s"; return 1; }
  running "$game" && { echo "  the program ended while its server ($game) still ran"; return 1; }
  grep -q "All dimensions are saved" "$SERVER_DIR/logs/latest.log" || { echo "  the server did not save its world"; return 1; }
}
check "the window's Quit ends the program once its running server has saved and ended" ended_after_its_server
[[ -n $game ]] && kill -KILL "$game" 2>/dev/null
rm -f "$SERVER_DIR/fake-server.properties"
alive "$reader" && stop "$reader"

# ---- starts that end at once. A second launch says where it went, with the running one's pid (here
# one without a window, where nothing else would show it). With that one stopped (SIGSTOP), a
# launch from another runtime folder can neither take the data folder nor hand itself over: after
# the hand-over's few seconds it says why on standard error and, with a display, in a dialog, and
# ends with 1 once the dialog is closed; without a display, and from the same runtime folder, it
# ends with its words alone.
STARTS_DATA=$WORK/data-starts
mkdir -p "$STARTS_DATA" "$WORK/run-starts"
chmod 700 "$WORK/run-starts"
env -u DISPLAY XDG_DATA_HOME="$STARTS_DATA" "$EXE" >"$WORK/starts-holder.log" 2>&1 &
holder=$!
PIDS+=($holder)
wait_for $START_S grep -q '^Kettleway is running' "$WORK/starts-holder.log"
XDG_DATA_HOME="$STARTS_DATA" timeout 30 "$EXE" >"$WORK/starts-second.log" 2>"$WORK/starts-second.err"
check "a second launch exits 0 and says it was handed to the running Kettleway, with its pid" \
  test $? -eq 0 -a "$(cat "$WORK/starts-second.log")" = \
  "This launch was handed to the running Kettleway (pid $holder), which brings its window forward where it has one."
kill -STOP "$holder"
dialog_shown() { local w; w=$("$XPROBE" find "Kettleway cannot start") && [[ $("$XPROBE" state "$w") == viewable ]]; }
XDG_DATA_HOME="$STARTS_DATA" XDG_RUNTIME_DIR="$WORK/run-starts" "$EXE" >"$WORK/starts-refused.log" 2>&1 &
refused=$!
PIDS+=($refused)
check "a launch that cannot run shows why in a dialog" wait_for 60 dialog_shown
check "and says it on standard error, naming the stopped one" \
  grep -q "(pid $holder) did not answer" "$WORK/starts-refused.log"
probe_dialog() { "$WORK/dialog-probe" "$1" >>"$WORK/dialog-probe.log" 2>&1; }
check "the dialog keeps each command of its words on one line, at every width" \
  probe_dialog "$(grep "did not answer" "$WORK/starts-refused.log" | head -n1)"
win=$("$XPROBE" find "Kettleway cannot start") &&
  "$XPROBE" shot "$win" "$ROOT/test-artifacts/window-cannot-start.png" >/dev/null && "$XPROBE" close "$win"
check "closing the dialog ends that launch with 1" exits_with 1 "$refused" 15
env -u DISPLAY XDG_DATA_HOME="$STARTS_DATA" XDG_RUNTIME_DIR="$WORK/run-starts" timeout 60 "$EXE" \
  >"$WORK/starts-nodisplay.log" 2>&1
check "without a display it ends with 1 and its words" \
  test $? -eq 1 -a -n "$(grep 'Another Kettleway is using this data folder' "$WORK/starts-nodisplay.log")"
env -u DISPLAY XDG_DATA_HOME="$STARTS_DATA" timeout 60 "$EXE" >"$WORK/starts-same-run.log" 2>&1
check "a launch from the stopped one's own runtime folder ends with 1 and its words" \
  test $? -eq 1 -a -n "$(grep "(pid $holder) did not answer" "$WORK/starts-same-run.log")"
kill -CONT "$holder"
kill -TERM "$holder"
check "the stopped one, resumed, ends with 0" exits_with 0 "$holder" 15

if ((failed)); then
  for f in "$WORK"/*.log; do
    echo "--- $(basename "$f")"
    tail -n 20 "$f"
  done
fi
echo "$passed passed, $failed failed"
((failed == 0))
