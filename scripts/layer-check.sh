#!/usr/bin/env bash
# The rules of docs/ARCHITECTURE.md, "Arrows that must never exist", checked
# over the sources: each rule is one check below, and a file that breaks one
# is listed with its line. Exits non-zero when any rule is broken. Run by the
# format stage of scripts/test.sh; needs grep and, for the last rule, cmake.
set -uo pipefail
cd "$(dirname "$0")/.."

broken=0

# includes RULE PATTERN DIR...: no source file under the folders has an
# #include line matching the pattern (extended regex over the include's path).
includes() {
  local rule=$1 pattern=$2 hit
  shift 2
  while IFS= read -r hit; do
    echo "layer-check: $rule: $hit"
    broken=1
  done < <(grep -rnE --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" "$@")
}

# 1. The tunnel engine stands alone: no Qt, nothing of the application.
includes "the engine includes only itself and the system" 'Q[A-Za-z]|network/|ui/|app/|common/|utils/|db/|client/' \
  src/tunnel
# 2. The session core and the record store sit below the network layer.
includes "core and store include no layer above them" 'network/|ui/|app/|client/' src/common src/utils src/db
# 3. The network layer sits below the screens.
includes "the network layer includes no screen" 'ui/|app/|client/' src/network
# 4. View models sit below widgets and the application.
includes "view models include no widget and no application" 'ui/widgets/|app/|client/' src/ui/model
# 5. Widgets sit below the application.
includes "widgets include no application" 'app/|client/' src/ui/widgets
# 6. Widgets build no adapter: the kits of src/app hand them their ports.
includes "widgets include no adapter" 'ui/model/.*/(Network|Stored)[A-Za-z]*\.h' src/ui/widgets
# 7. Screens see the transfer engine only through its interfaces (the top of
#    network/Manager/transfer and its model/ records), never its parts or the store.
includes "screens include only the transfer interfaces" \
  'network/Manager/transfer/(download|engine|records|upload)/|db/' src/ui

# 8. No Qt Widgets below the widget layer: the view models, the network layer,
#    the session core and the store build without them.
widgets_dir=
for d in /usr/include/x86_64-linux-gnu/qt6/QtWidgets /usr/include/qt6/QtWidgets; do
  [ -d "$d" ] && widgets_dir=$d && break
done
if [ -n "$widgets_dir" ]; then
  widget_headers=$(find "$widgets_dir" -maxdepth 1 -type f -name 'Q*' ! -name '*.h' -printf '%f\n' | paste -sd'|')
  includes "no Qt Widgets below the widget layer" "QtWidgets|($widget_headers)>" \
    src/ui/model src/network src/common src/utils src/db
else
  includes "no Qt Widgets below the widget layer" 'QtWidgets' src/ui/model src/network src/common src/utils src/db
fi

# 9. No process-wide session state or manager locator in src/ui outside the
#    adapters (the build's own check, run here too).
if ! cmake -DDRV_ROAD_DIR="$PWD/src/ui" -P cmake/ScreenRoadCheck.cmake; then
  echo "layer-check: screens name the session core or a locator (above)"
  broken=1
fi

if [ "$broken" -eq 0 ]; then
  echo "layer-check: every rule holds"
fi
exit "$broken"
