#!/bin/bash
# Runs inside the booted container (boot-check.service of
# test_service_boot.sh): the package's unit under a real systemd. Enabled
# and started, a visit on 127.0.0.1:8080 is answered and stored and its
# line written under the logs folder; the file renamed and the unit
# reloaded, the next line goes to a new file; stopped cleanly; then a bad
# option exits 2 and is not restarted. The route trace of the visit needs
# ICMP: as installed (the datagram socket, or the raw one the drop-in grants),
# then without the drop-in through the datagram socket. Each finding is a line of
# /root/boot-result, "ok ..." or "FAIL ..."; the machine powers off after.
result=/root/boot-result
echo "booted" >"$result"
ok() { echo "ok $*" >>"$result"; }
bad() { echo "FAIL $*" >>"$result"; }
check() { # WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}
lines_in() { [ -f "$1" ] && wc -l <"$1" || echo 0; }
wait_for() { # SECONDS COMMAND...
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    "${@:2}" && return 0
    sleep 0.1
  done
  return 1
}
visit() { # DOCUMENT: the answer's status line
  exec 3<>/dev/tcp/127.0.0.1/8080 || return 1
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n' "$1" >&3
  head -1 <&3 | tr -d '\r'
  exec 3<&-
}
listening() { (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; }
out=/var/log/vantorel-lite/visits.jsonl
# Whether the line of the visit to DOCUMENT has a route that reached 127.0.0.1.
traced() { grep "\"document\":\"$1\"" "$out" | grep -q '"route":\[{"nom":"0","ip":"127\.0\.0\.1"'; }

{
  systemctl enable --now vantorel-lite.service
  check "the service started" wait_for 30 listening
  pid=$(systemctl show -P MainPID vantorel-lite.service)
  dump_gid=$(getent group vantorel-dump | cut -d: -f3)
  check "the service runs as vantorel" test "$(stat -c %U /proc/"$pid")" = vantorel
  check "the service has the dump group" grep -qE "^Groups:.*\\b$dump_gid\\b" /proc/"$pid"/status
  check "the service holds no capability beyond the drop-in's" \
    grep -qE '^CapEff:\s+(0000000000000000|0000000000002000)$' /proc/"$pid"/status
  check "a visit is answered with 302" test "$(visit /boot-first)" = "HTTP/1.1 302 Moved Temporarily"
  check "its line is written under the logs folder" wait_for 40 grep -q '"document":"/boot-first"' "$out"
  check "its route was traced over ICMP" traced /boot-first
  check "the line names the instance" grep -q '"instance":"boot-test"' "$out"
  check "the visit is stored in the state folder" test -s /var/lib/vantorel-lite/Data/info.xml
  check "the lines are the group's to read" test "$(stat -c '%U:%G %a' "$out")" = "vantorel:vantorel 640"

  mv "$out" "$out.1"
  systemctl reload vantorel-lite.service
  check "reload keeps the service running" test "$(systemctl show -P MainPID vantorel-lite.service)" = "$pid"
  check "a visit after reload is answered" test "$(visit /boot-second)" = "HTTP/1.1 302 Moved Temporarily"
  check "reload opened a new lines file" wait_for 40 grep -q '"document":"/boot-second"' "$out"
  check "the renamed file kept its line alone" test "$(lines_in "$out.1")" = 1

  systemctl stop vantorel-lite.service
  check "stop ends the service cleanly" test "$(systemctl show -P ExecMainStatus vantorel-lite.service)" = 0
  check "stopped" test "$(systemctl is-active vantorel-lite.service)" = inactive

  # The other way to ICMP: no drop-in, the datagram socket opened to the
  # service's groups by the range (as systemd's own sysctl default does).
  if [ -e /etc/systemd/system/vantorel-lite.service.d/raw-icmp.conf ]; then
    echo "icmp as installed: raw socket (CAP_NET_RAW drop-in)" >>"$result"
  else
    echo "icmp as installed: datagram socket" >>"$result"
  fi
  rm -rf /etc/systemd/system/vantorel-lite.service.d
  echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range
  systemctl daemon-reload
  systemctl start vantorel-lite.service
  check "started again without the drop-in" wait_for 30 listening
  pid=$(systemctl show -P MainPID vantorel-lite.service)
  check "no capability without the drop-in" grep -qE '^CapEff:\s+0000000000000000$' /proc/"$pid"/status
  check "a visit is answered without the drop-in" test "$(visit /boot-datagram)" = "HTTP/1.1 302 Moved Temporarily"
  check "its route was traced over the datagram socket" wait_for 40 traced /boot-datagram
  systemctl stop vantorel-lite.service

  cp /etc/default/vantorel-lite /root/options
  echo 'VANTOREL_OPTS="--no-such-option"' >/etc/default/vantorel-lite
  systemctl start vantorel-lite.service
  wait_for 10 test "$(systemctl is-active vantorel-lite.service)" = failed
  check "a bad option exits 2" test "$(systemctl show -P ExecMainStatus vantorel-lite.service)" = 2
  sleep 3
  check "a bad option is not restarted" test "$(systemctl show -P NRestarts vantorel-lite.service)" = 0
  cp /root/options /etc/default/vantorel-lite
  echo "exposure $(systemd-analyze security vantorel-lite.service 2>/dev/null |
    sed -n 's/.*Overall exposure level for vantorel-lite.service: \([0-9.]*\).*/\1/p')" >>"$result"
} >/root/boot-check.log 2>&1
echo "done" >>"$result"
systemctl poweroff
