# Sourced by the scripts that start a server and must wait until it is ready.
#   wait_until PID TRIES COMMAND...
# Runs COMMAND every 0.1 s until it succeeds (status 0), at most TRIES times;
# status 1 when it never did or when process PID ended first.
wait_until() {
  local pid=$1 tries=$2
  shift 2
  for ((try = 0; try < tries; try++)); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
