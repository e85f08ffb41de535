#!/bin/sh
# Run by check_installed.sh inside the clean system (as root, the packages in /tmp): installs the
# package with apt, starts the data client as a practice user through PATH, kills it with SIGSEGV
# and reads its crash log, first without and then with the debug package. Results in
# /tmp/z5-result/summary.txt; any failure ends it non-zero.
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
apt-get install -y -qq --no-install-recommends "$deb" >/dev/null

useradd -m practice
mkdir -p /etc/corvidsoft
cat >/etc/corvidsoft/QKHosts.INI <<'HOSTS'
[Practices]
Count=1

[Practice1]
Practice_Code=A81001
PracticeName=Maple Surgery
Alias=A81001
Z5Dir=/home/practice/z5/
HOSTS

# A crash log of the data client, started as the user would type it, killed once it runs.
crash() {
  name=$1
  rm -rf /home/practice/z5
  su practice -s /bin/sh -c 'cd && Z5DataClient </dev/null >/dev/null 2>&1 & echo $! >/tmp/z5.pid'
  pid=$(cat /tmp/z5.pid)
  sleep 3
  kill -0 "$pid" 2>/dev/null || fail "Z5DataClient (from PATH) ended before it could be killed"
  kill -SEGV "$pid"
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "Z5DataClient did not end on SIGSEGV"; sleep 0.1
  done
  set -- /home/practice/z5/Practice1/LogFiles/Z5DataClient-crash-*.log
  [ -f "$1" ] || fail "no crash log in /home/practice/z5/Practice1/LogFiles"
  cp "$1" "$result/$name"
}

# A frame of the data client's own code with its function and source line.
own_frame='^.*[A-Za-z_].* at .*\.cpp:[0-9][0-9]* (/opt/corvidsoft/z5/bin/Z5DataClient)'
crash without-debug.log
if grep -q "$own_frame" "$result/without-debug.log"; then
  fail "source lines without the debug package: the programs are not stripped"
fi
dpkg -i "$ddeb" >/dev/null
crash with-debug.log
grep -q "$own_frame" "$result/with-debug.log" || {
  cat "$result/with-debug.log" >&2
  fail "the crash log names no function and line of Z5DataClient with the debug package installed"
}
echo "crash log with the debug package installed:" >>$summary
grep "$own_frame" "$result/with-debug.log" | head -3 | sed 's/^/  /' >>$summary
