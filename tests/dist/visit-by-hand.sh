#!/usr/bin/env bash
# Runs the service's command line by hand as the unit would (its user, working
# directory, environment and options file) and sends it one visit on
# 127.0.0.1:8080: the visit gets its 302, a route through the ICMP datagram
# socket (the service holds no capability) and the environment getenv.exe
# leaves in the group's dump folder; SIGTERM then closes the program cleanly.
# For where systemd cannot run. As root, in a network namespace of its own
# whose loopback is up and whose ping_group_range opens ICMP to the service.
# Usage: visit-by-hand.sh ROOT STATE SERVICE_AS WEB_AS
#   ROOT        where the package's files are ('' when it is installed)
#   STATE       the folder that stands for the unit's state folder
#   SERVICE_AS  setpriv options for the service's user and groups
#   WEB_AS      setpriv options for the web server's user, of the dump group
set -euo pipefail
root=$1 state=$2 service_as=$3 web_as=$4
unit=$root/usr/lib/systemd/system/vantorel-lite.service
log=$(mktemp)
pid=
fail() {
  echo "FAIL: $*" >&2
  sed 's/^/  program: /' "$log" >&2
  exit 1
}
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT

setting() { sed -n "s/^$1=//p" "$unit"; }
unit_state=$(setting WorkingDirectory)
in_state() { printf '%s' "${1//"$unit_state"/$state}"; }

# The environment systemd gives the service: its user's, the unit's, then the
# options file's.
environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="$state")
while read -r assignment; do
  environment+=("$(in_state "$assignment")")
done < <(setting Environment)
options_file=$root$(setting EnvironmentFile | sed 's/^-//')
opts=$(set -a && . "$options_file" && printf '%s' "${VANTOREL_OPTS-}")
read -ra opt_words <<<"$opts"
option() {
  local i
  for ((i = 0; i + 1 < ${#opt_words[@]}; i++)); do
    [ "${opt_words[i]}" != "$1" ] || printf '%s' "${opt_words[i + 1]}"
  done
}

command=()
read -ra exec_start <<<"$(setting ExecStart)"
for word in "${exec_start[@]}"; do
  if [ "$word" = '$VANTOREL_OPTS' ]; then command+=("${opt_words[@]}"); else command+=("$word"); fi
done
command[0]=$root${command[0]}
as_service() { setpriv $service_as --inh-caps=-all -- env -i "${environment[@]}" "$@"; }

cd "$(in_state "$(setting WorkingDirectory)")"
# A simple command, so that its pid is the program's once setpriv and the
# launcher exec (a function run in the background would stay a shell).
setpriv $service_as --inh-caps=-all -- env -i "${environment[@]}" "${command[@]}" >"$log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before it listened"
  sleep 0.1
done

exec 3<>/dev/tcp/127.0.0.1/8080
printf 'GET /news.html HTTP/1.0\r\nHost: 127.0.0.1:8080\r\nX-Forwarded-For: 203.0.113.9\r\n\r\n' >&3
reply=$(timeout 10 cat <&3 | tr -d '\r')
exec 3<&-
[ "$(head -1 <<<"$reply")" = "HTTP/1.1 302 Moved Temporarily" ] || fail "no 302: $reply"
location=$(sed -n 's/^Location: //p' <<<"$reply")
case $location in
  */getenv.exe\?*/news.html) ;;
  *) fail "the 302 does not send the visitor through getenv.exe: $location" ;;
esac

# The web server's part: getenv.exe, as the web server's user, leaves the
# call's environment in the group folder (at the dump file both default to,
# unless the options name one).
dump=$(option --dump-file)
cgi_environment=(QUERY_STRING="${location#*\?}" REMOTE_ADDR=127.0.0.1 REQUEST_METHOD=GET
  HTTP_X_FORWARDED_FOR=203.0.113.9)
if [ -n "$dump" ]; then
  cgi_environment+=(VANTOREL_DUMP_FILE="$dump")
else
  dump=$(in_state "$unit_state/dump/getevn.zelto")
fi
cgi_reply=$(setpriv $web_as --inh-caps=-all -- env -i "${cgi_environment[@]}" \
  "$root/usr/lib/vantorel-lite/getenv.exe")
grep -q '^Status: 302' <<<"$cgi_reply" || fail "getenv.exe did not answer: $cgi_reply"
# Each call leaves a file of its own beside the dump file's name.
dumps() { compgen -G "$dump.*" || true; }
[ -n "$(dumps)" ] || fail "getenv.exe left no dump beside $dump"
# The capture takes the visit's dump five seconds after the visit.
for _ in $(seq 300); do
  [ -n "$(dumps)" ] || break
  sleep 0.1
done
[ -z "$(dumps)" ] || fail "the program did not take the dump: $(dumps)"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "SIGTERM ended the program with status $status"

visits=$(as_service "$root/usr/bin/Vantorel_lite" --export json) || fail "no export"
grep -q '"route":\[{[^]]*"ip":"127\.0\.0\.1"' <<<"$visits" || fail "no route: $visits"
grep -q 'REMOTE_ADDR=127\.0\.0\.1' <<<"$visits" || fail "no capture: $visits"
grep -q 'Proxy: X-Forwarded-For: 203\.0\.113\.9' <<<"$visits" || fail "no proxy line: $visits"
echo "the service's command line served a visit: 302, route, capture"
