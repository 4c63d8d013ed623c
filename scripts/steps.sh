# Sourced by the top-level scripts (demo.sh, test.sh): strict mode, named steps and clean-up.
#   step "NAME"        starts a step; the first failed command ends the script with a line that
#                      names the step (and its exit code), so a failure is never reported as
#                      the symptom of a later step
#   at_exit 'COMMAND'  runs COMMAND when the script ends, however it ends (success, failure,
#                      Ctrl-C, SIGTERM); the last registered runs first
# Capture a tool's output on a line of its own, `text=$(tool)`, whose failure ends the script;
# never `eval "$(tool)"`, whose status is eval's and hides the tool's failure.
set -euo pipefail

steps_script=${0##*/}
steps_name="start"
steps_hooks=()
steps_interrupted=""

step() {
  steps_name=$1
  echo "== $1"
}

at_exit() { steps_hooks+=("$1"); }

steps_finish() {
  local rc=$? i
  trap - EXIT INT TERM
  set +e
  if [ -n "$steps_interrupted" ]; then
    echo "$steps_script: interrupted during step \"$steps_name\"; stopping what it started" >&2
  elif ((rc != 0)); then
    echo "$steps_script: step \"$steps_name\" failed (exit code $rc)" >&2
  fi
  for ((i = ${#steps_hooks[@]} - 1; i >= 0; i--)); do
    eval "${steps_hooks[i]}"
  done
  exit "$rc"
}

trap steps_finish EXIT
trap 'steps_interrupted=1; exit 130' INT
trap 'steps_interrupted=1; exit 143' TERM
