#!/usr/bin/env bash
# One practice, two of its staff taking turns, as on a reception computer with several logins: two
# throwaway users of one throwaway group run the real data client and the query suite's tool on one
# practice folder and one suite folder, both set up as the operator's guide says (the group's,
# set-group-ID, closed to others). Each run must carry on from the other's files, and afterwards
# every file and folder the programs made there keeps the folder's group with the group's read and
# write access and nothing for others: the client file and its atomic rewrite, its lock file, the
# log, the archive, the folders; the suite's settings, database, result and log.
#   shared_practice.sh Z5DataClient cvqk-practice libCvQKRunner.so
# Needs root (it adds the users and the group, and takes them away again); says so and skips
# (exit 77) otherwise.
set -euo pipefail

client=$(readlink -f "$1") practice_tool=$(readlink -f "$2") runner=$(readlink -f "$3")
skip() { echo "SKIPPED: $*"; exit 77; }
[[ $(id -u) == 0 ]] || skip "two users of one group are made with useradd and groupadd, which needs root"
for tool in useradd groupadd userdel groupdel setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

tag=z5sp$$
group=${tag}g
users=("${tag}a" "${tag}b")
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  # Whatever else runs as the throwaway users was started here (userdel refuses while it runs).
  for user in "${users[@]}"; do
    for pid in $(pgrep -u "$user" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  done
  for user in "${users[@]}"; do userdel "$user" 2>/dev/null || true; done
  groupdel "$group" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

groupadd "$group"
for user in "${users[@]}"; do useradd -M -N -g "$group" -d "$work/home-$user" -s /usr/sbin/nologin "$user"; done
chmod 0711 "$work"

# The machine-wide files, readable by the practice's group; the suite registered by root.
win=$work/win
install -d -g "$group" -m 0750 "$win"
z5=$work/z5
install -d -o root -g "$group" -m 2770 "$z5"
suite=$work/suite
windir=$win "$practice_tool" --register-library "$runner" --suite "$suite/" >/dev/null
chgrp -R "$group" "$suite"
chmod -R g+rwX,o-rwx "$suite"
find "$suite" -type d -exec chmod g+s {} +
cat >"$win/QKHosts.INI" <<EOF
[Practices]
Count=1
[Practice1]
Practice_Code=A81001
Alias=A81001
Z5Dir=$z5/
EOF
# A data service that is not there: each run's poll fails, and the client writes its schedule.
cat >"$win/Z5Deploy.INI" <<EOF
[Deployment]
ServerURL=http://127.0.0.1:9/z5/z5dataclientservice.dll/soap
AllowPlainHttp=1
EOF
chgrp "$group" "$win"/*.INI "$win/registry.ini"
chmod 0640 "$win"/*.INI "$win/registry.ini"

folder=$z5/Practice1
log=$folder/LogFiles/Z5DataClient.LOG
ini=$folder/Z5DataClient.INI

# as_user USER: sets `as` to the command line that runs a command as that user of the group, with
# the practice's Windows folder, and a home and lock folder of the user's own; no desktop and no
# session bus. Run it with a usual umask: (umask 022; exec "${as[@]}" COMMAND...).
as_user() {
  install -d -o "$1" -g "$group" -m 0700 "$work/home-$1" "$work/run-$1"
  as=(setpriv --reuid="$1" --regid="$group" --clear-groups
      env -i PATH=/usr/bin:/bin HOME="$work/home-$1" XDG_RUNTIME_DIR="$work/run-$1" LANG=C.UTF-8 windir="$win/")
}
as() {
  as_user "$1"
  shift
  (umask 022 && exec "${as[@]}" "$@")
}
count() {
  local n
  n=$(grep -cF -- "$1" "$log" 2>/dev/null) || true
  echo "${n:-0}"
}
# wait_until SECONDS COMMAND...: the condition itself, polled, with a generous deadline.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
more_than() { (($(count "$1") > $2)); }
# run_client USER CONDITION...: the client as USER until the condition holds, then stopped the
# orderly way (SIGTERM), as a logout would.
run_client() {
  local user=$1
  shift
  as_user "$user"
  (umask 022 && exec "${as[@]}" "$client") >>"$work/client-$user.out" 2>&1 &
  local pid=$!  # the client itself: the subshell became it
  pids+=("$pid")
  if ! wait_until 60 "$@"; then
    fail "$user's client: no '$*' within 60 s; its log ends: $(tail -3 "$log" 2>/dev/null | tr '\n' ' ')"
  fi
  kill -TERM "$pid" 2>/dev/null || true
  local status=0
  wait "$pid" || status=$?
  ((status == 0)) || fail "$user's client ended with status $status: $(tail -3 "$work/client-$user.out" | tr '\n' ' ')"
}

a=${users[0]} b=${users[1]}
echo "== $a: a practice database in the suite, a client file as an editor writes it, the client"
as "$a" "$practice_tool" "$suite/A81001.db" -n 50 -p A81001 -r A81001 >/dev/null || fail "$a cannot add the practice"
# Written with the user's umask (0644, as an earlier version left it): the client's first rewrite
# gives it to the group. The client looks for work every second; reports run at any hour.
as "$a" mkdir -m 2770 "$folder"  # as the guide makes it
periods=$(for day in Sunday Monday Tuesday Wednesday Thursday Friday Saturday; do
            printf '%s start=00:00:00\n%s end=23:59:59\n' "$day" "$day"
          done)
as "$a" sh -c "cat >'$ini'" <<EOF
[Main]
MainLoopTimerSeconds=1
[ActivePeriods]
$periods
EOF
run_client "$a" more_than '"Failed to connect to ' 0

echo "== $b: the suite's password, a report for the client, then the client"
echo 'Birch Hill 7' | as "$b" "$practice_tool" --set-password >/dev/null || fail "$b cannot set the suite's password"
echo 'MAPLEORCHARD' | as "$b" "$practice_tool" --set-password >/dev/null || fail "$b cannot set the suite's password back"
# A report waits in the queue (the service's fields, one line), in the section the client keeps.
report='7=Y~~1~~7~List size~ListSize~0~{34F22AB5-D75B-4C05-9ADB-11057E8FC6DE}~0~~"Audit Date=01/12/2026"'
grep -q '^\[PendingEvents\]' "$ini" || printf '[PendingEvents]\n' >>"$ini"
as "$b" sed -i "/^\[PendingEvents\]/a $report" "$ini" || fail "$b cannot edit the client file"
grep -qF "$report" "$ini" || fail "the report is not in the client file"
archive=$folder/Temp/ListSize.ZIP
run_client "$b" test -f "$archive"
grep -q '^\[PendingOutputs\]' "$ini" || fail "the report's notice is not in the client file after $b's run"

echo "== $a again, after $b rewrote the files: the client marks the practice in use and ends"
[[ $(stat -c %U "$ini") == "$b" ]] || fail "the client file was not rewritten by $b's run"
in_use_by() { [[ $(stat -c %U "$ini") == "$1" ]] && grep -q '^ClientActive=1' "$ini"; }
run_client "$a" in_use_by "$a"
grep -q '^ClientActive=0' "$ini" || fail "$a's client did not clear ClientActive when it ended"

grep -F 'Unable to write' "$log" >&2 && fail "a user could not write the practice's files"

echo "== what the programs made"
made=0
while IFS= read -r -d '' path; do
  made=$((made + 1))
  read -r mode owner_group < <(stat -c '%a %G' "$path")
  [[ $owner_group == "$group" ]] || fail "$path has the group $owner_group, not the folder's $group"
  if [[ -d $path ]]; then
    [[ $mode == 2770 ]] || fail "the folder $path is $mode, not 2770"
  elif (( (8#$mode & 8#007) != 0 || (8#$mode & 8#060) != 8#060 )); then
    fail "$path is $mode: not the group's to read and write, or open to others"
  fi
done < <(find "$z5" "$suite" -mindepth 1 -print0)
((made >= 10)) || fail "only $made files and folders were made: $(find "$z5" "$suite")"
for expected in "$ini" "$folder/.Z5DataClient.INI.lock" "$log" "$archive" "$suite/A81001.db" \
                "$suite/Logs/CvQKRunner.log" "$suite/cvProQueryKit.INI"; do
  [[ -e $expected ]] || fail "$expected was not made"
done
ls "$suite"/Output/A81001/*.csv >/dev/null 2>&1 || fail "the query's result is not in $suite/Output/A81001"

if ((failures)); then
  echo "---- $log" >&2
  tail -20 "$log" >&2 || true
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "two users of one practice took turns; $made files and folders stayed the group's"
