# Shell functions for the scenario scripts of the test guests.

# One line of the report: `report KEY VALUE...`. KEY has no blanks.
report() {
  echo "$*" >/dev/ttyS1
}

# A file of the report, any bytes: `report_file KEY PATH` (empty if none).
report_file() {
  echo "$1:b64 $(base64 -w 0 "$2" 2>/dev/null)" >/dev/ttyS1
}

log() {
  echo "vm: $*"
}

uptime_s() {
  cut -d' ' -f1 /proc/uptime
}

# Plays line files on the latch's lanes: `inject_start e0=/vm/lane0.line ...`.
# Returns once line time 0 is fixed (/tmp/inject.stamp).
inject_start() {
  rm -f /tmp/inject.stamp
  vm_inject /tmp/inject.stamp "$@" &
  INJECT_PID=$!
  while [ ! -f /tmp/inject.stamp ]; do
    usleep 10000
  done
}

# Waits for the injector to play to its end and reports its stamps.
inject_finish() {
  wait "$INJECT_PID"
  report inject_status $?
  report_file inject /tmp/inject.stamp
  report_file inject_events /tmp/inject.stamp.events
}

# Sleeps until line time MS: `wait_line MS`.
wait_line() {
  vm_probe wait-line /tmp/inject.stamp "$1"
}

# The guest's clock and its RTC to a UTC time: `set_clock "YYYY-MM-DD hh:mm:ss"`.
set_clock() {
  date -u -s "$1" >/dev/null && hwclock -w -u
}

# Starts lwclk.exe in the background with its clock calls logged:
#   lwclk_start NAME [VAR=value...] -- OPTIONS...
# $LWCLK_WRAP (a command such as setpriv with its options) runs it, when set;
# $LWCLK (default lwclk.exe) names the program. Right after it ends the
# guest's clocks are read: /tmp/NAME.{out,err,status,stamp,rtc,clock}.
lwclk_start() {
  _name=$1
  shift
  _vars=""
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
    _vars="$_vars $1"
    shift
  done
  shift
  rm -f "/tmp/$_name".*
  (
    # shellcheck disable=SC2086
    env $_vars LD_PRELOAD=/vm/lib/clock_log.so LWCLK_CLOCK_LOG="/tmp/$_name.clock" \
      $LWCLK_WRAP "${LWCLK:-lwclk.exe}" "$@" >"/tmp/$_name.out" 2>"/tmp/$_name.err" </dev/null
    echo $? >"/tmp/$_name.status"
    vm_probe stamp >"/tmp/$_name.stamp"
    vm_probe rtc >"/tmp/$_name.rtc" 2>&1
  ) &
  eval "LWCLK_PID_$_name=$!"
  log "started $_name: $_vars $*"
}

# Waits until the runs NAME... sample their lines (their first tick armed),
# at most 60 s: `lwclk_wait_sampling NAME...`.
lwclk_wait_sampling() {
  for _name in "$@"; do
    _tries=6000
    while [ ! -f "/tmp/$_name.clock.sampling" ] && [ "$_tries" -gt 0 ]; do
      usleep 10000
      _tries=$((_tries - 1))
    done
    report "$_name.sampling" "$([ -f "/tmp/$_name.clock.sampling" ] && echo yes || echo no)"
  done
}

# Waits for the run NAME and reports what it left: `lwclk_finish NAME`.
lwclk_finish() {
  eval "wait \$LWCLK_PID_$1"
  report "$1.status" "$(cat "/tmp/$1.status")"
  report "$1.stamp" "$(cat "/tmp/$1.stamp")"
  report "$1.rtc" "$(cat "/tmp/$1.rtc")"
  report_file "$1.out" "/tmp/$1.out"
  report_file "$1.err" "/tmp/$1.err"
  report_file "$1.clock" "/tmp/$1.clock"
  log "finished $1: status $(cat "/tmp/$1.status")"
}

# Witnesses of the host, one on each CPU (vm_probe watch): `watch_start`,
# and `watch_finish`, which ends them and reports what they saw as
# watch0, watch1, ...
watch_start() {
  WATCH_PIDS=""
  _cpu=0
  while [ "$_cpu" -lt "$(nproc)" ]; do
    vm_probe watch "$_cpu" "/tmp/watch$_cpu" &
    WATCH_PIDS="$WATCH_PIDS $!"
    _cpu=$((_cpu + 1))
  done
}

watch_finish() {
  # shellcheck disable=SC2086
  kill -TERM $WATCH_PIDS
  # shellcheck disable=SC2086
  wait $WATCH_PIDS
  _cpu=0
  while [ -f "/tmp/watch$_cpu" ]; do
    report_file "watch$_cpu" "/tmp/watch$_cpu"
    _cpu=$((_cpu + 1))
  done
}
