# Helpers of the end-to-end scripts, which drive the real program under Xvfb
# with the pointer. Sourced after `work` (a private folder) is made.

# Ends what was started (the pids in `started`) and removes `work`.
started=()
e2e_cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The program's own log, for a failure's report.
  [[ -n ${out:-} ]] && cp "$work/home/local/Velmira/vedovizi.log" "$out/" 2>/dev/null || true
  rm -rf "$work"
}
trap e2e_cleanup EXIT

# The user's folders of the program and the simulated board, under `work`.
use_own_home() {
  export HOME="$work/home" XDG_DATA_HOME="$work/home/local" XDG_CONFIG_HOME="$work/home/config"
  mkdir -p "$HOME" "$work/sim"
}

# The simulated board NAME with CODE (its extra arguments after them).
start_board() {
  local simulator=$1
  shift
  # Bound to every address: only such a listener hears the broadcast on loopback.
  "$simulator" --bind 0.0.0.0 --name "$name" --code "$code" --state-dir "$work/sim" "$@" >"$out/sim.log" 2>&1 &
  started+=($!)
}

# The program; sets `window` to its window at 1000 x 720. Logs go to `out`.
start_program() {
  "$1" >"$out/app.log" 2>&1 &
  started+=($!)
  window=$(timeout 120 xdotool search --sync --name '^Zerlavo$' | head -1)
  [[ -n $window ]] || fail "pencere görünmedi"
  xdotool windowsize "$window" 1000 720
  xdotool windowfocus --sync "$window" 2>/dev/null || true
}

# A home of its own, then the simulated board (the extra arguments are its)
# and the program.
start_board_and_program() {
  local program=$1 simulator=$2
  shift 2
  use_own_home
  start_board "$simulator" "$@"
  start_program "$program"
}

# The system's OpenH264 stands in for the vendor's library, found where a
# download would have put it, so nothing is fetched (for the test build of
# the program that takes its codec from SINAMA_KODLAYICI_*). After use_own_home.
use_system_codec() {
  local codec=e2e-openh264.so
  mkdir -p "$XDG_DATA_HOME/Velmira"
  cp /usr/lib/x86_64-linux-gnu/libopenh264.so.7 "$XDG_DATA_HOME/Velmira/$codec"
  export SINAMA_KODLAYICI_DOSYASI=$codec SINAMA_KODLAYICI_ADRESI=http://127.0.0.1:9/
  SINAMA_KODLAYICI_OZETI=$(sha256sum "$XDG_DATA_HOME/Velmira/$codec" | cut -d' ' -f1)
  export SINAMA_KODLAYICI_OZETI
}

fail() {
  echo "$1" >&2
  exit 1
}

shot() { import -window "$window" "$1"; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }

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

# Whether a picture holds a pixel of COLOUR (#RRGGBB).
has_colour() {
  [[ $(convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:maxima>0]' info:) == 1 ]]
}

# The same for the ACCENT_BLUE pills.
find_pill() { find_colour "$1" "$2" "#1D4ED8"; }

# Polls `check` about twice a second until it holds or `limit` seconds have
# passed. The limits only end a hung run: a busy machine may be slow.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.5
  done
}

# A home of its own for mirroring: the codec in it, and an empty record of
# the board's messages (`record`, for the simulator's --record).
mirroring_home() {
  use_own_home
  use_system_codec
  record="$out/kayit.txt"
  : >"$record"
}

# Window geometry: "WIDTHxHEIGHT" of its inner area.
window_size() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo "${WIDTH}x${HEIGHT}"
}
# Whether the board's record (`record`) has a line matching the pattern.
recorded() { grep -qE "$1" "$record"; }
is_compact() { [[ $(window_size) == 320x330 ]]; }
is_full() { [[ $(window_size) == 1000x720 ]]; }
# The compact view is up and the board has the stream's format and a key frame.
streaming() { is_compact && recorded '^16 ' && recorded '^17 03'; }
# Clicks the topmost run of COLOUR in REGION of a fresh screenshot.
click_colour() {
  local picture=$1 region=$2 colour=$3 at
  shot "$picture"
  at=$(find_colour "$picture" "$region" "$colour")
  [[ -n $at ]] || return 1
  read -r x y <<<"$at"
  xdotool mousemove --window "$window" "$x" "$y" click 1
}
# Clicks until `done` holds: a click that came before the screen could take
# it is made again.
press_until() {
  local what=$1 picture=$2 region=$3 colour=$4
  shift 4
  for ((try = 0; try < 10; try++)); do
    click_colour "$picture" "$region" "$colour" || true
    wait_for 5 "$@" && return 0
  done
  fail "$what: olmadı"
}

# Any dialog dims the whole window, its corner included.
dimmed() { [[ $(pixel "$1" 990 700) != *"244,246,251"* ]]; }

# Where "Vazgeç" is in a picture of a dialog: "x y". It sits 42 px inside
# the lower left corner of the dialog's white box, which is centred on the
# window; around the box the window is dimmed, so no pixel there is white.
# The box's bottom is read down its left margin, where nothing is drawn.
vazgec_at() {
  # shellcheck disable=SC2016 # awk's own fields
  local white_run='$1 ~ /^[0-9]+$/ { print ($0 ~ /#FFFFFF/ ? 1 : 0) }'
  local left bottom
  left=$(convert "$1" -crop 500x1+0+360 +repage txt:- | awk -F'[,: ]+' "$white_run" |
    awk '$1 == 1 && !seen { print NR - 1; seen = 1 }')
  [[ -n $left ]] || return 1
  bottom=$(convert "$1" -crop "1x360+$((left + 10))+360" +repage txt:- | awk -F'[,: ]+' "$white_run" |
    awk '$1 == 0 && !seen { print 360 + NR - 2; seen = 1 }')
  [[ -n $bottom ]] || return 1
  echo "$((left + 42)) $((bottom - 41))"
}

# Pairing tries the board has seen (each a hello for a new pairing) in its
# record `record`.
pairing_tries() { grep -cE '^1 [0-9a-f]{4}03' "$record" || true; }

# Adds the board found on the network as a person would: its "Ekle" (the
# topmost blue pill of the right column), then its code typed and Enter;
# returns once the board is saved and its navy card shown. Uses `name`,
# `code`, `out` and HOME; the screenshots go to `out`. Options:
#  --enter-midway  Enter is also pressed after the first three digits, which
#                  must leave the keyboard in the code field;
#  --cancel-first  "Vazgeç" is clicked once while the code field is still
#                  empty: that one click must close the dialog, which is then
#                  opened again;
#  --wrong-first   a wrong code is sent with Enter first: it must be refused
#                  once and emptied, five more Enters must send nothing, and
#                  the right code typed next pairs (uses `record`).
pair_found_board() {
  local midway='' cancel_first='' wrong_first='' option
  for option; do
    case $option in
      --enter-midway) midway=1 ;;
      --cancel-first) cancel_first=1 ;;
      --wrong-first) wrong_first=1 ;;
      *) fail "pair_found_board: $option?" ;;
    esac
  done
  # The nearby board's "Ekle" is the topmost blue pill of the right column.
  # It is clicked only once the page has settled: the first frame greets the
  # teacher and its layout is still measured (the name prompt, which moves
  # everything down, opens from the next frame on), and on a busy machine that
  # frame can stay for a while. So the prompt's "Kaydet" must be there, and the
  # pill at the same place in two pictures in a row.
  found_board() {
    shot "$out/1-ana.png"
    local seen
    seen=$(find_pill "$out/1-ana.png" 300x300+700+150)
    if [[ -n $seen && $seen == "$pill" && -n $(find_pill "$out/1-ana.png" 90x60+330+100) ]]; then
      return 0
    fi
    pill=$seen
    return 1
  }
  pill=
  dialog_open() {
    shot "$out/2-kod.png"
    dimmed "$out/2-kod.png"
  }
  # The code field takes the focus once the board shows its code: the
  # dialog's white box then reaches down past the centre.
  code_asked() {
    shot "$out/2-kod.png"
    [[ $(pixel "$out/2-kod.png" 640 460) == *"255,255,255"* ]]
  }
  # The dialog's "Ekle" turns blue once six digits are in the field, and goes
  # while the code is tried.
  code_complete() {
    shot "$out/2-kod.png"
    [[ -n $(find_pill "$out/2-kod.png" 300x180+290+380) ]]
  }
  saved() {
    local data
    data=$(find "$HOME" -name veri.json -print -quit)
    [[ -n $data ]] && grep -q "$name" "$data"
  }
  # The connected board's navy card at the top.
  card_shown() {
    shot "$out/3-bagli.png"
    [[ $(pixel "$out/3-bagli.png" 500 60) == *"30,58,138"* ]]
  }
  # Each step that shows no effect is taken again a few times: on a busy
  # machine an input can come before the window is ready for it.
  tries=4
  again() {
    echo "$1: yeniden deneniyor ($2/$tries)" >&2
    cp "$out/2-kod.png" "$out/2-kod-${1// /-}-$2.png" 2>/dev/null || true
  }

  # "Vazgeç" where the last two pictures of the dialog agree on it.
  vazgec_settled() {
    shot "$out/2-kod.png"
    local seen
    seen=$(vazgec_at "$out/2-kod.png") || return 1
    [[ $seen == "$vazgec" ]] && return 0
    vazgec=$seen
    return 1
  }
  closed() {
    shot "$out/2-kod.png"
    ! dimmed "$out/2-kod.png"
  }
  # The wrong code was refused: the board saw its try, the dialog shows its
  # error line in DANGER_RED, and its "Ekle" is no longer blue, for the
  # field is empty again.
  refused() {
    (($(pairing_tries) == 1)) && ! code_complete && has_colour "$out/2-kod.png" "#B91C1C"
  }
  # Types TYPED into the emptied field (with an Enter after its third digit
  # when SPLIT is set) until "Ekle" shows it complete; WHAT names the step.
  type_code() {
    local typed=$1 split=$2 what=$3
    for ((try = 1; ; try++)); do
      # More deletions than digits empty the field whatever it held.
      xdotool key --delay 80 End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
      if [[ -n $split ]]; then
        xdotool type --delay 80 "${typed:0:3}"
        xdotool key Return
        xdotool type --delay 80 "${typed:3}"
      else
        xdotool type --delay 80 "$typed"
      fi
      wait_for 20 code_complete && break
      ((try < tries)) || fail "$what yazılamadı"
      again "$what" $((try + 1))
    done
  }

  open_code_dialog() {
    pill=
    wait_for 120 found_board || fail "tahta listede görünmedi"
    for ((try = 1; ; try++)); do
      read -r x y <<<"$pill"
      xdotool mousemove --window "$window" "$x" "$y" click 1
      wait_for 20 dialog_open && break
      ((try < tries)) || fail "Ekle'ye basıldı, pencere açılmadı"
      again "Ekle" $((try + 1))
      pill=
      wait_for 60 found_board || fail "tahta listeden gitti"
    done
    wait_for 60 code_asked || fail "kod sorulmadı"
  }

  open_code_dialog
  if [[ -n $cancel_first ]]; then
    # One click, never repeated: the empty field's keyboard must not take it.
    vazgec=
    wait_for 30 vazgec_settled || fail "Vazgeç bulunamadı"
    read -r x y <<<"$vazgec"
    xdotool mousemove --window "$window" "$x" "$y" click 1
    wait_for 10 closed || fail "Vazgeç ilk tıklamada pencereyi kapatmadı"
    cp "$out/2-kod.png" "$out/2-vazgec.png"
    echo "Vazgeç: kod sorulurken ilk tıklamada kapandı" >&2
    open_code_dialog
  fi

  if [[ -n $wrong_first ]]; then
    type_code "$(tr 0-9 1-90 <<<"$code")" "" "yanlış kod"
    # Enter again only while the board has seen no try: each one it sees counts.
    for ((try = 1; ; try++)); do
      xdotool key Return
      wait_for 20 refused && break
      (($(pairing_tries) == 0 && try < tries)) || fail "yanlış kod boşaltılmadı (denemeler: $(pairing_tries))"
      again "yanlış-kod-Enter" $((try + 1))
    done
    cp "$out/2-kod.png" "$out/2-yanlis.png"
    # None of them may reach the board: the count of tries at the end says
    # so, for the code is tried once at a time, in the order typed.
    xdotool key --delay 150 Return Return Return Return Return
  fi

  type_code "$code" "$midway" "kod"
  # The code was taken once the dialog's "Ekle" goes, or the board is already
  # saved (the connected board's screen has blue pills of its own there).
  code_taken() { saved || ! code_complete; }
  for ((try = 1; ; try++)); do
    xdotool key Return
    wait_for 20 code_taken && break
    ((try < tries)) || fail "Enter'a basıldı, kod denenmedi"
    again "Enter" $((try + 1))
  done
  wait_for 60 saved || { shot "$out/3-bagli.png"; fail "tahta kaydedilmedi"; }
  if [[ -n $wrong_first ]]; then
    (($(pairing_tries) == 2)) || fail "tahta bir yanlış ve bir doğru deneme görmeliydi; gördüğü: $(pairing_tries)"
  fi

  wait_for 60 card_shown || fail "tahtanın kartı görünmedi"
}
