#!/bin/sh
# Run by check_installed.sh inside the clean system (as root, the packages in /tmp): installs the
# previous release (when /tmp/previous holds it) and a practice's files, upgrades to the package
# with apt and checks that they stayed, then reads the crash logs of the data client started as a
# practice user through PATH: killed by SIGSEGV, and ended by an exception without and then with the
# debug package.
# Results in /tmp/z5-result/summary.txt; any failure ends it non-zero.
set -eu

export DEBIAN_FRONTEND=noninteractive
result=/tmp/z5-result
mkdir -p $result
summary=$result/summary.txt
fail() { echo "FAIL: $*" | tee -a $summary >&2; exit 1; }

deb=$(ls /tmp/corvidsoft-z5_*.deb)
ddeb=$(ls /tmp/corvidsoft-z5-dbgsym_*.ddeb)
apt-get update -qq
count() { apt-get install -s "$@" "$deb" | grep -c '^Inst'; }
echo "packages an install brings: $(count --no-install-recommends) without recommends," \
     "$(count) with them" >>$summary

useradd -m practice
mkdir -p /etc/corvidsoft
previous=$(ls /tmp/previous/corvidsoft-z5_*.deb 2>/dev/null || true)
if [ -n "$previous" ]; then
  apt-get install -y -qq --no-install-recommends "$previous" >/dev/null
fi
cat >/etc/corvidsoft/QKHosts.INI <<'HOSTS'
[Practices]
Count=1

[Practice1]
Practice_Code=A81001
PracticeName=Maple Surgery
Alias=A81001
Z5Dir=/home/practice/z5/
HOSTS
printf '[Service]\nServerURL=https://audit.example.invalid/z5\n' >/etc/corvidsoft/Z5Deploy.INI
sed -i 's/^Hidden=.*//; $a Hidden=true' /etc/xdg/autostart/z5-data-client.desktop 2>/dev/null || true
mkdir -p /home/practice/z5/Practice1 && echo '[Queue]' >/home/practice/z5/Practice1/Z5DataClient.INI
# What a practice has: the admin's files, the registrations, a practice folder.
kept() {
  md5sum /etc/corvidsoft/QKHosts.INI /etc/corvidsoft/Z5Deploy.INI /home/practice/z5/Practice1/Z5DataClient.INI
  grep -h '^\[' /etc/corvidsoft/registry.ini 2>/dev/null | sort
}
[ -z "$previous" ] || kept >$result/before.txt
apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-confold "$deb" >/dev/null
if [ -n "$previous" ]; then
  kept >$result/after.txt
  diff $result/before.txt $result/after.txt >&2 || fail "the upgrade from $(basename "$previous") changed what the practice has"
  grep -qx 'Hidden=true' /etc/xdg/autostart/z5-data-client.desktop ||
    fail "the upgrade did not keep the admin's change to the autostart entry"
  echo "upgrade from $(basename "$previous"): hosts, deployment and client files, registrations and the admin's autostart change kept" >>$summary
fi

# The data client started as the user would type it, through PATH, in a fresh practice folder that
# the command given (`nothing`, `client_file_is_a_folder`) may spoil first; answers the pid.
start_client() {
  rm -rf /home/practice/z5
  mkdir -p /home/practice/z5/Practice1
  "$@"
  chown -R practice /home/practice/z5
  su practice -s /bin/sh -c 'cd && Z5DataClient </dev/null >/dev/null 2>&1 & echo $! >/tmp/z5.pid'
  cat /tmp/z5.pid
}
wait_for_end() {
  i=0
  while kill -0 "$1" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "Z5DataClient did not end ($2)"; sleep 0.1
  done
}
keep_crash_log() {
  set -- /home/practice/z5/Practice1/LogFiles/Z5DataClient-crash-*.log "$1"
  [ -f "$1" ] || fail "no crash log in /home/practice/z5/Practice1/LogFiles ($2)"
  cp "$1" "$result/$2"
}
nothing() { :; }
client_file_is_a_folder() { mkdir -p /home/practice/z5/Practice1/Z5DataClient.INI/sub; }

# A fatal signal: the handler may call nothing but async-signal-safe functions, so its log names
# the frames by module and offset (for eu-addr2line with the debug package), never by source line.
segfault() {
  pid=$(start_client nothing)
  sleep 3
  kill -0 "$pid" 2>/dev/null || fail "Z5DataClient (from PATH) ended before it could be killed"
  kill -SEGV "$pid"
  wait_for_end "$pid" "SIGSEGV"
  keep_crash_log "$1"
  grep -q '^Signal: 11 (SIGSEGV)' "$result/$1" || fail "the crash log of SIGSEGV does not name the signal"
  grep -q 'Z5DataClient(.*+0x[0-9a-f]*)' "$result/$1" || fail "the crash log of SIGSEGV names no frame of Z5DataClient"
}
# An exception that ends the program (here its start: the client file is a folder): the log
# names the frames from the symbol and line tables that can be read.
failed_start() {
  pid=$(start_client client_file_is_a_folder)
  wait_for_end "$pid" "a start that failed"
  keep_crash_log "$1"
  grep -q '^Message: .*Z5DataClient.INI' "$result/$1" || fail "the crash log of the failed start names no client file"
}

# A frame of the data client's own code with its function and source line.
own_frame='^.*[A-Za-z_].* at .*\.cpp:[0-9][0-9]* (/opt/corvidsoft/z5/bin/Z5DataClient)'
segfault signal-without-debug.log
failed_start exception-without-debug.log
if grep -q "$own_frame" "$result/exception-without-debug.log"; then
  fail "source lines without the debug package: the programs are not stripped"
fi
dpkg -i "$ddeb" >/dev/null
failed_start exception-with-debug.log
grep -q "$own_frame" "$result/exception-with-debug.log" || {
  cat "$result/exception-with-debug.log" >&2
  fail "the crash log names no function and line of Z5DataClient with the debug package installed"
}
# The frames of a fatal signal's log, named afterwards as the operators' guide says.
apt-get install -y -qq --no-install-recommends elfutils >/dev/null
sed -n 's/.*Z5DataClient(+\(0x[0-9a-f]*\)).*/\1/p' "$result/signal-without-debug.log" |
  xargs eu-addr2line -f -C -e /opt/corvidsoft/z5/bin/Z5DataClient >"$result/signal-named.txt"
grep -q '\.cpp:[0-9]' "$result/signal-named.txt" || {
  cat "$result/signal-named.txt" >&2
  fail "eu-addr2line names no source line of the SIGSEGV crash log's frames with the debug package installed"
}
echo "crash log of a fatal signal, its frames named by eu-addr2line with the debug package installed:" >>$summary
paste - - <"$result/signal-named.txt" | grep -m3 '\.cpp:' | sed 's/^/  /' >>$summary
echo "crash log of an exception with the debug package installed:" >>$summary
grep "$own_frame" "$result/exception-with-debug.log" | head -3 | sed 's/^/  /' >>$summary
