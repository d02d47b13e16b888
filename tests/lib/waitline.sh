# wait_line FILE PATTERN: waits (up to WAIT_TENTHS tenths of a second, 300 unless the script sets
# it: a bound that only guards against a hang) until FILE holds a line matching the extended
# regular expression PATTERN and prints the first such line; calls the script's own `fail` when it
# never does.
# shellcheck shell=bash
wait_line() {
  local file=$1 pattern=$2 i
  for ((i = 0; i < ${WAIT_TENTHS:-300}; i++)); do
    if [ -f "$file" ] && grep -qE -- "$pattern" "$file"; then
      grep -E -- "$pattern" "$file" | head -1
      return 0
    fi
    sleep 0.1
  done
  fail "$file never held '$pattern'"
}
