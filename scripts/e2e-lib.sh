# Helpers of the end-to-end scripts, which drive the real program under Xvfb
# with the pointer. Sourced after `work` (a private folder) is made.

# Ends what was started (the pids in `started`) and removes `work`.
started=()
e2e_cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap e2e_cleanup EXIT

# A home of its own, then the simulated board NAME with CODE (its extra
# arguments after them) and the program; sets `window` to the program's
# window at 1000 x 720. Logs go to `out`.
start_board_and_program() {
  local program=$1 simulator=$2
  shift 2
  export HOME="$work/home" XDG_DATA_HOME="$work/home/local" XDG_CONFIG_HOME="$work/home/config"
  mkdir -p "$HOME" "$work/sim"
  # Bound to every address: only such a listener hears the broadcast on loopback.
  "$simulator" --bind 0.0.0.0 --name "$name" --code "$code" --state-dir "$work/sim" "$@" >"$out/sim.log" 2>&1 &
  started+=($!)
  "$program" >"$out/app.log" 2>&1 &
  started+=($!)
  window=$(timeout 20 xdotool search --sync --name '^Zerlavo$' | head -1)
  [[ -n $window ]] || fail "pencere görünmedi"
  xdotool windowsize "$window" 1000 720
  xdotool windowfocus --sync "$window" 2>/dev/null || true
}

fail() {
  echo "$1" >&2
  exit 1
}

shot() { import -window "$window" "$1"; }

# The middle of the topmost run of COLOUR (#RRGGBB) pixels inside the region
# WxH+X+Y of a screenshot, 12 px below its top: "x y", or nothing.
find_colour() {
  local x0=${2#*+}
  x0=${x0%+*}
  local y0=${2##*+}
  convert "$1" -crop "$2" +repage txt:- | awk -F'[,: ]+' -v x0="$x0" -v y0="$y0" -v colour="$3" '
    index($0, colour) {
      if (top == "" || $2 < top) { top = $2; left = $1; right = $1 }
      else if ($2 == top) { if ($1 < left) left = $1; if ($1 > right) right = $1 }
    }
    END { if (top != "") print x0 + int((left + right) / 2), y0 + top + 12 }'
}

# The same for the ACCENT_BLUE pills.
find_pill() { find_colour "$1" "$2" "#1D4ED8"; }

# Polls `check` once a second for up to `limit` seconds.
wait_for() {
  local limit=$1
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 1
  done
  return 1
}

# Adds the board found on the network as a person would: its "Ekle" (the
# topmost blue pill of the right column), then its code typed; returns once
# the board is saved and its navy card shown. Uses `name`, `code`, `out`
# and HOME; the screenshots go to `out`.
pair_found_board() {
  # The nearby board's "Ekle" is the topmost blue pill of the right column.
  found_board() {
    shot "$out/1-ana.png"
    pill=$(find_pill "$out/1-ana.png" 300x300+700+150)
    [[ -n $pill ]]
  }
  wait_for 30 found_board || fail "tahta listede görünmedi"
  read -r x y <<<"$pill"
  xdotool mousemove --window "$window" "$x" "$y" click 1

  # The code field takes the focus once the board shows its code.
  code_asked() {
    shot "$out/2-kod.png"
    # The dialog's white box over the dimmed screen, at the centre.
    [[ $(convert "$out/2-kod.png" -format '%[pixel:p{640,460}]' info:) == *"255,255,255"* ]]
  }
  wait_for 20 code_asked || fail "kod sorulmadı"
  sleep 1
  xdotool type --delay 80 "$code"
  xdotool key Return

  saved() {
    local data
    data=$(find "$HOME" -name veri.json -print -quit)
    [[ -n $data ]] && grep -q "$name" "$data"
  }
  wait_for 20 saved || { shot "$out/3-bagli.png"; fail "tahta kaydedilmedi"; }

  # The connected board's navy card at the top.
  card_shown() {
    shot "$out/3-bagli.png"
    [[ $(convert "$out/3-bagli.png" -format '%[pixel:p{500,60}]' info:) == *"30,58,138"* ]]
  }
  wait_for 10 card_shown || fail "tahtanın kartı görünmedi"
}
