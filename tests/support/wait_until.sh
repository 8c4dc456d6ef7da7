# Sourced by the test scripts that wait for a state (a window mapped, a log
# line, a service up): wait_until SECONDS COMMAND... runs COMMAND until it
# succeeds, and is false once SECONDS passed. What is waited for is a state;
# the bound only ends the wait for one that never comes, which on a busy
# machine may take many seconds.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
