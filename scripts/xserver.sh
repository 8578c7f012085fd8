# Sourced: start_xserver / stop_xserver manage a virtual X server with openbox.
# Each run has a server of its own: Xvfb takes a free display number itself
# (-displayfd), so runs that start at the same moment never share one, and
# stop_xserver ends only the processes this run started.

# True when the process listens on the display's socket (abstract or in /tmp/.X11-unix).
_xserver_serves() { # pid display-number
  local inode
  for inode in $(awk -v a="@/tmp/.X11-unix/X$2" -v f="/tmp/.X11-unix/X$2" \
    '$8 == a || $8 == f { print $7 }' /proc/net/unix); do
    find "/proc/$1/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q . && return 0
  done
  return 1
}

# Ends one process of this shell: TERM, then KILL when it is still there after 5 s.
_xserver_end() { # pid
  local i
  kill "$1" 2>/dev/null || return 0
  for i in $(seq 1 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 0
}

start_xserver() {
  if [ -n "${QUORVALINTH_KEEP_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then return 0; fi
  local attempt i number numberfile pid
  numberfile=$(mktemp) || return 1
  for attempt in 1 2 3; do
    : >"$numberfile"
    # The file is this process's alone: whatever number it holds, our Xvfb wrote,
    # once it listens on that display. -noreset: a client that comes and goes
    # before openbox connects would make the server restart and refuse openbox.
    Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$numberfile" >/dev/null 2>&1 &
    pid=$!
    number=
    for i in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      if read -r number <"$numberfile" && [[ $number =~ ^[0-9]+$ ]]; then break; fi
      number=
      sleep 0.1
    done
    # Alive, and the one serving that display.
    if [ -n "$number" ] && kill -0 "$pid" 2>/dev/null && _xserver_serves "$pid" "$number"; then
      rm -f "$numberfile"
      XVFB_PID=$pid
      export DISPLAY=":$number"
      openbox >/dev/null 2>&1 &
      OPENBOX_PID=$!
      # Up once it has announced itself on this display.
      for i in $(seq 1 100); do
        [ "$(xprop -root _OPENBOX_PID 2>/dev/null)" = "_OPENBOX_PID(CARDINAL) = $OPENBOX_PID" ] && return 0
        kill -0 "$OPENBOX_PID" 2>/dev/null || break
        sleep 0.1
      done
      echo "openbox did not come up on $DISPLAY" >&2
      stop_xserver
      return 1
    fi
    _xserver_end "$pid"
  done
  rm -f "$numberfile"
  echo "could not start Xvfb" >&2
  return 1
}

stop_xserver() {
  [ -n "${OPENBOX_PID:-}" ] && _xserver_end "$OPENBOX_PID"
  [ -n "${XVFB_PID:-}" ] && _xserver_end "$XVFB_PID"
  unset OPENBOX_PID XVFB_PID
  return 0
}
