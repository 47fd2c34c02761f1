#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks its metadata and file
# list, unpacks it into a temporary root and runs the programs from there with
# nothing else on the library path.
#   check_package.sh BUILD_DIR SAMPLE_ARCHIVE APP_ID PARTLY_ENCRYPTED_ARCHIVE
set -euo pipefail
build=$1
sample=$2
app_id=$3
partly_encrypted=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}
# Every check names itself, so a failure says which one.
check() {
  local what=$1
  shift
  "$@" >"$work/check.log" 2>&1 || {
    cat "$work/check.log" >&2
    fail "$what"
  }
}

check "cpack builds the package" cpack --config "$build/CPackConfig.cmake" -B "$work/out"
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

# Metadata: the name, and dependencies from the libraries actually linked (the
# window's Qt, the engine's deflate) plus what is loaded without linking: the
# plugins and the engine's crypto (loaded for encrypted archives only).
dpkg-deb -I "$deb" >"$work/info"
field() { sed -n "s/^ $1: //p" "$work/info"; }
[ "$(field Package)" = vellumox ] || fail "package name: $(field Package)"
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libssl3 libdeflate0 qt6-qpa-plugins; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] || fail "Depends lacks $library: $depends"
done
[ -n "$(field Installed-Size)" ] || fail "no Installed-Size"

# The file list: everything below /usr, the engine only in its private folder.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
expected=(
  /usr/bin/vellumox
  /usr/bin/vellumox-cli
  /usr/lib/vellumox/libvellumox-unrar.so
  /usr/libexec/vellumox/vellumox-extract-here
  /usr/share/applications/$app_id.desktop
  /usr/share/metainfo/$app_id.metainfo.xml
  /usr/share/man/man1/vellumox.1.gz
  /usr/share/man/man1/vellumox-cli.1.gz
  /usr/share/icons/hicolor/scalable/apps/vellumox.svg
  /usr/share/kio/servicemenus/vellumox-extract-here.desktop
  /usr/share/nemo/actions/vellumox-extract-here.nemo_action
  /usr/share/file-manager/actions/vellumox-extract-here.desktop
)
for size in 16 32 48 64 128; do expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/vellumox.png"); done
for file in "${expected[@]}"; do grep -qxF "$file" "$work/files" || fail "missing $file"; done
outside=$(grep -v -e '^/$' -e '^/usr/' "$work/files" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
[ "$(grep -c 'libvellumox-unrar' "$work/files")" -eq 1 ] || fail "the engine is installed more than once"

root="$work/root"
dpkg-deb -x "$deb" "$root"
check "desktop entry" desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
grep -q '^MimeType=application/vnd.rar;application/x-rar;application/x-rar-compressed;application/vnd.comicbook-rar;$' \
  "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry MIME types"
check "metainfo" appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"
for action in kio/servicemenus/vellumox-extract-here.desktop nemo/actions/vellumox-extract-here.nemo_action \
  file-manager/actions/vellumox-extract-here.desktop; do
  grep -qxF "Exec=/usr/libexec/vellumox/vellumox-extract-here %F" "$root/usr/share/$action" || fail "$action: Exec"
done

# The programs, run from the temporary root with no help finding libraries:
# the engine must come through their run path, and every symbol must bind.
run() { env -u LD_LIBRARY_PATH -u LD_PRELOAD LD_BIND_NOW=1 "$@"; }
for program in vellumox vellumox-cli; do
  readelf -d "$root/usr/bin/$program" | grep -qF 'Library runpath: [$ORIGIN/../lib/vellumox]' ||
    fail "$program: run path"
done
version=$(run "$root/usr/bin/vellumox-cli" --version) || fail "vellumox-cli --version"
[[ $version == "vellumox-cli "* ]] || fail "vellumox-cli --version printed: $version"
listing=$(run "$root/usr/bin/vellumox-cli" list "$sample" 2>&1) || fail "vellumox-cli list: $listing"
mkdir "$work/cli-out"
check "vellumox-cli extract" run "$root/usr/bin/vellumox-cli" extract -q -o "$work/cli-out" "$sample"
[ -n "$(ls -A "$work/cli-out")" ] || fail "vellumox-cli extracted nothing"

# The window starts on the offscreen platform and keeps running until stopped.
status=0
QT_QPA_PLATFORM= run timeout 3 "$root/usr/bin/vellumox" -platform offscreen "$sample" >"$work/window.log" 2>&1 ||
  status=$?
[ $status -eq 124 ] || {
  cat "$work/window.log" >&2
  fail "vellumox -platform offscreen ended with $status instead of running"
}

# "Extract here": a new folder beside each archive, the outcome as a
# notification (a stand-in for notify-send records it).
mkdir -p "$work/fakebin" "$work/dl"
cat >"$work/fakebin/notify-send" <<'NOTIFY'
#!/bin/sh
printf '%s\n' "$*" >>"$NOTIFY_LOG"
NOTIFY
chmod +x "$work/fakebin/notify-send"
cp "$sample" "$work/dl/holiday.cbr"
printf 'not an archive' >"$work/dl/notes.rar"
export NOTIFY_LOG="$work/notifications"
helper="$root/usr/libexec/vellumox/vellumox-extract-here"
PATH="$work/fakebin:$PATH" run "$helper" "$work/dl/holiday.cbr" || fail "extract here: holiday.cbr"
[ -n "$(ls -A "$work/dl/holiday")" ] || fail "extract here: nothing in dl/holiday"
grep -q -- "--urgency=normal -- Extracted holiday.cbr into $work/dl/holiday" "$NOTIFY_LOG" ||
  fail "extract here: success notification: $(cat "$NOTIFY_LOG")"
# Again: the first folder is taken now.
PATH="$work/fakebin:$PATH" run "$helper" "$work/dl/holiday.cbr" || fail "extract here: second run"
[ -d "$work/dl/holiday (2)" ] || fail "extract here: no numbered folder on the second run"
if PATH="$work/fakebin:$PATH" run "$helper" "$work/dl/notes.rar"; then fail "extract here: a non-archive succeeded"; fi
grep -q -- "--urgency=critical -- Could not extract notes.rar" "$NOTIFY_LOG" ||
  fail "extract here: failure notification: $(cat "$NOTIFY_LOG")"
[ ! -e "$work/dl/notes" ] || fail "extract here: an empty folder was left after a failure"

# Without notifications a success opens the new folder (a stand-in for
# xdg-open records it).
cat >"$work/fakebin/xdg-open" <<'OPEN'
#!/bin/sh
printf '%s\n' "$*" >>"$OPEN_LOG"
OPEN
chmod +x "$work/fakebin/xdg-open"
mkdir -p "$work/quiet"
printf '#!/bin/sh\nexit 1\n' >"$work/quiet/notify-send"
chmod +x "$work/quiet/notify-send"
export OPEN_LOG="$work/opened"
PATH="$work/quiet:$work/fakebin:$PATH" run "$helper" "$work/dl/holiday.cbr" || fail "extract here: run without notifications"
wait_for_line() {  # file line: the helper starts these in the background
  for _ in $(seq 50); do
    grep -qxF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
wait_for_line "$OPEN_LOG" "$work/dl/holiday (3)" || fail "extract here: folder not opened: $(cat "$OPEN_LOG" 2>&1)"

# An archive that needs a password goes to the window (a stand-in records it),
# and the entries that came out without one are not left behind.
cat >"$root/usr/bin/vellumox" <<'WINDOW'
#!/bin/sh
printf '%s\n' "$*" >>"$WINDOW_LOG"
WINDOW
export WINDOW_LOG="$work/window-started"
cp "$partly_encrypted" "$work/dl/secret.rar"
status=0
PATH="$work/fakebin:$PATH" run "$helper" "$work/dl/secret.rar" || status=$?
[ $status -eq 4 ] || fail "extract here: a missing password gave $status instead of 4"
wait_for_line "$WINDOW_LOG" "$work/dl/secret.rar" || fail "extract here: window not started: $(cat "$WINDOW_LOG" 2>&1)"
[ ! -e "$work/dl/secret" ] || fail "extract here: entries extracted without the password were left: $(ls -A "$work/dl/secret")"
echo "package: $(basename "$deb") checked"
