#!/usr/bin/env bash
# The operator's guide, followed word for word by an administrator and a practice's user in a clean
# Debian 12 system: a chroot made with mmdebstrap from the mirror apt uses here. The package is built
# from the tree and installed with apt; the guide's own blocks (hosts file, deployment file, folders,
# the trial's steps) are taken out of docs/operators-guide.md and run as they stand, so a guide step
# that no longer works fails here. The reference data service runs from the build tree on loopback.
# A second user of the practice's group takes a turn on the same practice, then the first again; the
# guardian's rest after it has seen the client running, as the guide tells it. Then the
# troubleshooting section: each quoted failure is brought about and its remedy applied. Last, the
# package is purged with the guardian still running, as without systemd: its programs stop, the
# practice's data stays, and the package installed again finds the suite with its practice.
#   walk_through_guide.sh BUILD_DIR SOURCE_DIR
# Runs only when asked for (Z5_DEBIAN_CHECKS=1, as `./z5 debian` does). Needs root (chroot, mounts),
# mmdebstrap and a reachable mirror; says plainly it skipped (exit 77)
# when one of them is missing. Z5_WALKTHROUGH_BASE=FILE.tar keeps the bare chroot between runs;
# Z5_WALKTHROUGH_DEB=FILE.deb takes a package built already instead of building one.
set -euo pipefail

build=$(readlink -f "$1") source=$(readlink -f "$2")
guide=$source/docs/operators-guide.md
dataservice=$build/tools/dataservice/z5-dataservice
skip() { echo "SKIPPED: $*"; exit 77; }

# ---- What the walk-through needs ----------------------------------------------------------------
[[ ${Z5_DEBIAN_CHECKS:-0} == 1 ]] ||
  skip "the walk-through runs with Z5_DEBIAN_CHECKS=1 (./z5 debian): a Debian system from the mirror, about 20 minutes"
[[ $(id -u) == 0 ]] || skip "the walk-through needs root for its chroot"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed (scripts/install-deps.sh installs it)"
[[ -x $dataservice ]] || { echo "FAIL: $dataservice is not built" >&2; exit 1; }
# The mirror apt uses here: the first URI of the Debian sources.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -1)
[[ -n $mirror ]] || mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\(http[^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -1)
[[ -n $mirror ]] || skip "no Debian mirror is configured for apt here"
mirror_host=$(sed -E 's|^https?://([^/:]+).*|\1|' <<<"$mirror")
mirror_port=80
[[ $mirror == https://* ]] && mirror_port=443
timeout 15 bash -c "exec 3<>/dev/tcp/$mirror_host/$mirror_port" 2>/dev/null ||
  skip "the mirror $mirror cannot be reached"

# Mounts and every process of the walk-through live in namespaces of their own: whatever way it
# ends, the chroot's mounts go and no process of it stays behind.
if [[ -z ${Z5_WALKTHROUGH_INSIDE:-} ]]; then
  unshare --mount --pid --fork --mount-proc --propagation private true 2>/dev/null ||
    skip "cannot make a mount and process namespace here (unshare)"
  Z5_WALKTHROUGH_INSIDE=1 exec unshare --mount --pid --fork --mount-proc --propagation private bash "$0" "$@"
fi
shopt -s nullglob

work=$(mktemp -d /tmp/z5-walkthrough.XXXXXX)
root=$work/root
cleanup() {
  local status=$?
  for mount in "$root/dev" "$root/proc"; do umount -l "$mount" 2>/dev/null || true; done
  if ((status != 0)) && [[ -d $work ]]; then
    for log in "$root"/srv/z5/Practice1/LogFiles/Z5DataClient.LOG "$work"/guardian*.log "$work/service.log"; do
      [[ -f $log ]] && { echo "---- $log (last lines)" >&2; tail -n 25 "$log" >&2; }
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" TERM INT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "== $(date +%T) $*"; }

# guide_block HEADING N: the Nth fenced block (from 1) of the guide's section HEADING (its whole
# heading line), without the fence's indentation. Fails when the guide has no such block.
guide_block() {
  local text
  text=$(awk -v heading="$1" -v want="$2" '
    $0 == heading { inside = 1; level = index($0, " "); next }
    !inside { next }
    !fenced && /^#+ / && index($0, " ") <= level { exit }
    !fenced && /^ *```/ { n++; fenced = 1; indent = index($0, "`") - 1; next }
    fenced && /^ *```/ { fenced = 0; if (n == want) exit; next }
    fenced && n == want { print substr($0, indent + 1) }' "$guide")
  [[ -n $text ]] || { echo "FAIL: the guide has no block $2 under \"$1\"" >&2; exit 1; }
  printf '%s\n' "$text"
}
# guide_code TEXT: the first inline code of the guide that holds TEXT.
guide_code() {
  local code
  code=$(grep -o '`[^`]*`' "$guide" | tr -d '`' | grep -F -m1 -- "$1" || true)
  [[ -n $code ]] || { echo "FAIL: the guide no longer says \`$1...\`" >&2; exit 1; }
  printf '%s\n' "$code"
}
# The service's end runs here, outside the chroot: its program, store and port stand in for the
# guide's. The chroot's commands keep the guide's words but for the port.
on_service_side() { sed -e "s|z5-dataservice|$dataservice|g" -e "s|/srv/z5-trial|$work/store|g" -e "s|8099|$port|g"; }
with_port() { sed -e "s|8099|$port|g"; }
as_root() { chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
              DEBIAN_FRONTEND=noninteractive /bin/bash -euo pipefail -c "$1"; }
practice_user=maple
as_user() { chroot "$root" /sbin/runuser -l "$practice_user" -c "set -euo pipefail; $1"; }
# ownership and mode of a file of the chroot, with the chroot's names: stat_of FORMAT PATH
stat_of() { chroot "$root" /usr/bin/stat -c "$1" "${2#"$root"}"; }
# wait_for SECONDS DESCRIPTION COMMAND...: polls until the command succeeds.
wait_for() {
  local seconds=$1 what=$2 deadline=$((SECONDS + $1))
  shift 2
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then fail "no $what within ${seconds}s"; return 1; fi
    sleep 2
  done
}
client_log=$root/srv/z5/Practice1/LogFiles/Z5DataClient.LOG
client_file=$root/srv/z5/Practice1/Z5DataClient.INI
log_has() { grep -qF -- "$1" "$client_log"; }
# The answer the service received for event ID, as `received` prints it: its status (Mode).
answer_status() { "$dataservice" received --store "$work/store" --practice A81001 |
                    awk -F'\t' -v id="$1" '$2 == id && $3 == 4 { print $4; exit }'; }
has_answer() { [[ -n $(answer_status "$1") ]]; }
# ini_set KEY=VALUE / ini_del KEY in [Service] of the client file, as an administrator's editor would.
ini_set() {
  sed -i "/^\[Service\]/,/^\[/{/^${1%%=*}=/d}" "$client_file"
  sed -i "s|^\[Service\]\$|[Service]\n$1|" "$client_file"
}
ini_del() { sed -i "/^\[Service\]/,/^\[/{/^$1=/d}" "$client_file"; }

# ---- The system: a bare Debian 12, the package built from this tree ------------------------------
step "package"
deb=${Z5_WALKTHROUGH_DEB:-}
if [[ -z $deb ]]; then
  mkdir -p "$work/package"
  (cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
  deb=$(ls "$work"/package/corvidsoft-z5_*.deb)
fi
# The desktop program's package, beside it, installed with it as the guide has a desktop do.
desktop_deb=$(ls "$(dirname "$deb")"/corvidsoft-z5-desktop_*.deb 2>/dev/null || true)

step "a bare Debian 12 from $mirror"
base=${Z5_WALKTHROUGH_BASE:-$work/base.tar}
if [[ ! -s $base ]]; then
  mmdebstrap --quiet --variant=minbase bookworm "$base" "$mirror" >"$work/mmdebstrap.log" 2>&1 ||
    { tail -20 "$work/mmdebstrap.log" >&2; skip "mmdebstrap could not make the system from $mirror"; }
fi
mkdir "$root"
tar -C "$root" -xf "$base"
[[ $base == "$work/base.tar" ]] && rm -f "$base"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
# A chroot starts no services of its own (invoke-rc.d asks this).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp "$deb" ${desktop_deb:+"$desktop_deb"} "$root/root/"
# The practice's users, who are there before the package.
as_root "useradd -m -s /bin/bash maple && useradd -m -s /bin/bash rowan"

install=./$(basename "$deb")${desktop_deb:+ ./$(basename "$desktop_deb")}
step "install: apt install $install"
as_root "cd /root && apt-get update -qq && apt install -y -qq $install" >"$work/apt.log" 2>&1 ||
  { tail -30 "$work/apt.log" >&2; echo "FAIL: the package does not install" >&2; exit 1; }
echo "   $(grep -c '^Setting up' "$work/apt.log") packages set up"

# Commands a person types are on PATH, or the guide could not be followed as written.
if ! as_user "command -v cvqk-practice" >/dev/null; then
  fail "cvqk-practice is not on a practice user's PATH; the walk-through goes on with /opt/corvidsoft/z5/bin on it"
  as_root "for p in /opt/corvidsoft/z5/bin/*; do ln -s \$p /usr/local/bin/; done"
fi

# ---- Deploying at a practice -------------------------------------------------------------------
step "the reference data service (the trial's step 1), on loopback"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
trial="## A trial with the reference data service"
service_steps=$(guide_block "$trial" 1 | on_service_side)
bash -euo pipefail -c "$(sed -n 1p <<<"$service_steps")"
bash -c "exec $(sed -n 2p <<<"$service_steps")" >"$work/service.log" 2>&1 &
wait_for 30 "data service listening on $port" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"

step "the reference data service on the trial computer: the library the guide names"
cp "$dataservice" "$root/root/z5-dataservice"
as_root "$(guide_code 'apt install libcpp-httplib') -y -qq" >"$work/apt-httplib.log" 2>&1 ||
  { tail -5 "$work/apt-httplib.log" >&2; fail "the library the guide names for z5-dataservice does not install"; }
if as_root "ldd /root/z5-dataservice" | grep 'not found'; then
  fail "z5-dataservice on the trial computer lacks a library the guide does not name"
fi
rm -f "$root/root/z5-dataservice"

step "the practice's group, folder and hosts file"
as_root "groupadd practice && usermod -a -G practice maple && usermod -a -G practice rowan"
as_root "$(guide_block '### The hosts file `QKHosts.INI`' 2)"
guide_block '### The hosts file `QKHosts.INI`' 1 >"$root/etc/corvidsoft/QKHosts.INI"
step "the deployment file (the trial's step 2)"
as_root "$(guide_block "$trial" 2 | with_port)"
[[ $(stat_of '%U:%G %a' /etc/corvidsoft/Z5Deploy.INI) == "root:practice 640" ]] ||
  fail "Z5Deploy.INI is $(stat_of '%U:%G %a' /etc/corvidsoft/Z5Deploy.INI)"
as_user "head -1 /etc/corvidsoft/Z5Deploy.INI" >/dev/null || fail "the practice's user cannot read Z5Deploy.INI"
step "the query suite's folder to the practice's group"
as_root "$(guide_block '### The practice folder' 1)"

step "the practice database and the suite's password, as the practice's user (the trial's step 3)"
as_user "$(guide_block "$trial" 3)" >"$work/practice.txt" || { cat "$work/practice.txt" >&2; fail "trial step 3"; }
suite=$root/var/opt/corvidsoft/z5/CvProQueryKit
[[ $(stat_of '%G %a' "$suite/A81001.db") == "practice 660" ]] ||
  fail "the practice database is $(stat_of '%G %a' "$suite/A81001.db"), not group practice 660"

step "the client file before the first start (the trial's step 4)"
as_user "$(guide_block "$trial" 4)"

# The guardian, as the guide says to run it without systemd; its process, to stop it as the guide says.
guardian_exe=/opt/corvidsoft/z5/bin/Z5DataClientWinService
guardian_command=$(guide_block '### Without systemd, or without a desktop' 1)
guardian_runs=0
start_guardian() {
  guardian_runs=$((guardian_runs + 1))
  as_user "$guardian_command" >"$work/guardian$guardian_runs.log" 2>&1 &
  guardian_job=$!
}
guardian_pids() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$root$guardian_exe" ]] && echo "$pid"
  done
  return 0
}
stop_guardian() {
  local pid
  for pid in $(guardian_pids); do kill -TERM "$pid" 2>/dev/null || true; done
  local deadline=$((SECONDS + 120))
  while kill -0 "$guardian_job" 2>/dev/null; do
    ((SECONDS < deadline)) || { fail "the guardian did not end within 120s of SIGTERM"; kill -KILL "$guardian_job"; break; }
    sleep 1
  done
  wait "$guardian_job" 2>/dev/null || true
}
# queue_report: the trial's report, queued as step 5 shows; prints its ID.
queue_report() { bash -euo pipefail -c "$(guide_block "$trial" 5 | grep -m1 -- '--category 1' | on_service_side)"; }

step "the guardian in a session bus of its own: $guardian_command"
start_guardian
wait_for 60 "client log" test -s "$client_log" || true
sleep 3
if ! kill -0 "$guardian_job" 2>/dev/null; then
  fail "the guardian ended at its start: $(tail -3 "$work/guardian1.log" | tr '\n' ' ')"
  echo "   the walk-through goes on with the client alone, as the guide shows"
  guardian_command="dbus-run-session -- /opt/corvidsoft/z5/bin/Z5DataClient"
  grep -qF "\`$guardian_command\`" "$guide" || fail "the guide no longer says \`$guardian_command\`"
  guardian_exe=/opt/corvidsoft/z5/bin/Z5DataClient
  start_guardian
fi

step "a report, a command of each kind and a setting queued at the data service (the trial's step 5)"
ids=($(bash -euo pipefail -c "$(guide_block "$trial" 5 | on_service_side)"))
# The answers expected, in the order of the block: the report ran, SYSINFO informs, the notice was
# closed (no desktop), the setting was applied.
expected=(0 4 "[04]" 0)
((${#ids[@]} == ${#expected[@]})) || fail "step 5 queued ${#ids[@]} events, not ${#expected[@]}: ${ids[*]}"
all_answered() { local id; for id in "${ids[@]}"; do has_answer "$id" || return 1; done; }
if wait_for 300 "answers to the events of step 5 (${ids[*]})" all_answered; then
  for i in "${!ids[@]}"; do
    [[ $(answer_status "${ids[$i]}") == ${expected[$i]} ]] ||
      fail "event ${ids[$i]} of step 5 was answered $(answer_status "${ids[$i]}"), not ${expected[$i]}"
  done
fi
step "its answer and archive (the trial's step 6)"
bash -euo pipefail -c "$(guide_block "$trial" 6 | on_service_side)" >"$work/answers.txt" 2>&1 ||
  { cat "$work/answers.txt" >&2; fail "trial step 6"; }
grep -q '34F22AB5-D75B-4C05-9ADB-11057E8FC6DE\.csv' "$work/answers.txt" ||
  fail "the archive does not hold the query's CSV: $(cat "$work/answers.txt")"

step "patient data closed to others, folders open to the practice's group"
output=$suite/Output
for entry in "$output 2770" "$output/A81001 2770"; do
  set -- $entry
  [[ $(stat_of '%G %a' "$1") == "practice $2" ]] || fail "$1 is $(stat_of '%G %a' "$1"), not practice $2"
done
for csv in "$output"/A81001/*.csv; do
  [[ $(stat -c '%a' "$csv") == 660 ]] || fail "$csv is $(stat -c '%a' "$csv"), not 660"
done
for archive in "$root"/srv/z5/Practice1/Z5Archive/*; do
  [[ $(stat -c '%a' "$archive") == 660 ]] || fail "$archive is $(stat -c '%a' "$archive"), not the group's alone"
done

# ---- Several staff on one practice ------------------------------------------------------------
# z5ctl_status: `z5ctl status` as the guide says to reach a client under dbus-run-session; its exit
# status and what it printed.
z5ctl_command=$(guide_code 'DBUS_SESSION_BUS_ADDRESS=$(cat ~/')
z5ctl_status() { as_user "$z5ctl_command" 2>&1; }
# take_turn USER WHEN: USER of the practice starts the guardian as the guide says, and a report
# queued for the practice is answered 0, with no write refused.
take_turn() {
  stop_guardian
  practice_user=$1
  start_guardian
  local report
  report=$(queue_report)
  if wait_for 240 "answer to $1's report $2" has_answer "$report"; then
    [[ $(answer_status "$report") == 0 ]] || fail "$1's report $2 was answered $(answer_status "$report")"
  fi
  if grep -F 'Unable to write' "$client_log"; then fail "$1 could not write the practice's files $2"; fi
}
step "a second user of the practice's group: rowan takes a turn"
take_turn rowan "after maple's"
z5ctl_status | grep -qE '^State: +(running|busy)' || fail "z5ctl does not reach rowan's client: $(z5ctl_status)"
[[ $(stat_of %U /srv/z5/Practice1/Z5DataClient.INI) == rowan ]] || fail "rowan's client did not rewrite the client file"

step "the guardian rests once it has seen the client: a client killed later stays down"
wait_for 90 "the guardian's rest line" grep -qF "the guardian no longer checks on it" "$work/guardian$guardian_runs.log"
for pid in $(ls /proc | grep -E '^[0-9]+$'); do
  [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$root/opt/corvidsoft/z5/bin/Z5DataClient" ]] && kill -KILL "$pid"
done
client_down() { ! z5ctl_status >/dev/null; }
wait_for 30 "z5ctl's answer that the killed client is down" client_down || true
sleep 70  # more than a guardian interval (60 s): it would have started the client again by now
status=0
said=$(z5ctl_status) || status=$?
[[ $status == 3 && $said == "$(guide_code 'z5ctl: the data client is not running')" ]] ||
  fail "with the client killed after the guardian's rest, z5ctl status answers $status: $said"

step "maple again, after rowan: the whole practice is the group's"
take_turn maple "after rowan's"
while read -r mode group path; do
  if [[ $group != practice ]]; then fail "$path has the group $group"; fi
  if [[ -d $root$path ]]; then
    [[ $mode == 2770 ]] || fail "the folder $path is $mode, not 2770"
  elif (( (8#$mode & 8#007) != 0 || (8#$mode & 8#060) != 8#060 )); then
    fail "$path is $mode: not the group's to read and write, or open to others"
  fi
done < <(chroot "$root" find /srv/z5 /var/opt/corvidsoft/z5/CvProQueryKit -mindepth 1 -newer /etc/corvidsoft/QKHosts.INI \
           -printf '%m %g %p\n')

# ---- Troubleshooting ----------------------------------------------------------------------------
# Each case: stop the service, change what the case needs, let the client call at once (the guide's
# NextConnection), start it, find the lines the guide quotes.
restart_with() {
  stop_guardian
  "$@"
  ini_set "NextConnection=01/01/2000 00:00:00"
  : >"$client_log"
  start_guardian
}

step "troubleshooting: the data service cannot be reached"
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
unreachable=http://127.0.0.1:$closed/z5/z5dataclientservice.dll/soap
restart_with ini_set "ServerURL=$unreachable"
if wait_for 60 "failed call in the log" log_has "\"Failed to connect to $unreachable\""; then
  log_has "\"ERROR \",\"InitService EZ5TransportError: No answer from $unreachable: Failed to connect to 127.0.0.1 port $closed" ||
    fail "the log does not show the failure as the guide quotes it: $(grep ERROR "$client_log" | head -2)"
fi
reach=$(guide_code "bash -c 'exec 3<>/dev/tcp/")
as_user "$(sed "s|audit.example.org/443|127.0.0.1/$closed|" <<<"$reach")" >/dev/null 2>&1 &&
  fail "the guide's reachability check finds a closed port reachable"
[[ $(as_user "$(sed "s|audit.example.org/443|127.0.0.1/$port|" <<<"$reach")" 2>&1) == reachable ]] ||
  fail "the guide's reachability check does not find the service reachable"
grep -q '^NextConnection=' "$client_file" || fail "the client file shows no NextConnection after a failed call"

step "troubleshooting: the service refuses the login"
wrong_password() { ini_del ServerURL; ini_set Password=not-the-one; }
restart_with wrong_password
if wait_for 60 "refused login in the log" log_has '"ERROR ","InitService EZ5ServerError: InitService='; then
  log_has '"ERROR ","InitService EZ5ServerError: InitService= Invalid"' ||
    echo "   the refusal reads: $(grep -m1 'InitService EZ5ServerError' "$client_log")"
fi

step "troubleshooting: the query suite is not registered"
restart_with ini_del Password
as_root "$(guide_block '### Registering the components' 1 | grep -m1 -- '-u ' | sed 's/ *#.*//; s/libCvUtilityServer/libCvQKRunner/')" >/dev/null
report=$(queue_report)
if wait_for 240 "answer to the report without a registered suite" has_answer "$report"; then
  [[ $(answer_status "$report") == 4 ]] || fail "the report without a suite was answered $(answer_status "$report"), not 4"
  for n in 1 2 3; do
    log_has "\"Sleep after error($n): (TSQLThread.Execute) Class not registered\"" ||
      fail "no \"Sleep after error($n): ... Class not registered\" in the log"
  done
fi
said=$(as_root "$(guide_code 'cvqk-practice --register-library /opt/corvidsoft/z5/lib/libCvQKRunner.so')")
[[ $said == *"; the suite is in /var/opt/corvidsoft/z5/CvProQueryKit/" ]] ||
  fail "registering again did not find the suite where it was: $said"
[[ ! -e $root/etc/corvidsoft/CvProQueryKit ]] || fail "registering again laid out a new suite under /etc"
report=$(queue_report)
if wait_for 240 "answer to the report after registering again" has_answer "$report"; then
  [[ $(answer_status "$report") == 0 ]] || fail "after registering again the report answered $(answer_status "$report")"
fi

step "troubleshooting: other signs"
as_user "$(guide_code 'pgrep -a Z5DataClient')" >/dev/null 2>&1 ||
  fail "\`pgrep -a Z5DataClient\` does not find the running client"

# ---- Removing ----------------------------------------------------------------------------------
step "purge, as the guide's Removing says, with the guardian running without systemd"
purge=$(guide_block '### Removing' 1 | grep -m1 '^apt purge' | sed 's/ *#.*//; s/^apt /apt -y -qq /')
as_root "$purge" >"$work/purge.log" 2>&1 || { tail -20 "$work/purge.log" >&2; fail "the purge failed"; }
package_running() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$root/opt/corvidsoft/"* ]] && return 0
  done
  return 1
}
if package_running; then
  fail "programs of the package still run after the purge: $(tail -5 "$work/purge.log" | tr '\n' ' ')"
fi
wait_for 30 "the guardian's session to end" bash -c "! kill -0 $guardian_job 2>/dev/null" || true
wait "$guardian_job" 2>/dev/null || true
suite_folder=/var/opt/corvidsoft/z5/CvProQueryKit
for kept in /srv/z5/Practice1/Z5DataClient.INI /srv/z5/Practice1/LogFiles/Z5DataClient.LOG \
            "$suite_folder/A81001.db" "$suite_folder/cvProQueryKit.INI" "$suite_folder/Logs/CvQKRunner.log" \
            /etc/corvidsoft/QKHosts.INI /etc/corvidsoft/Z5Deploy.INI; do
  [[ -e $root$kept ]] || fail "the purge took the practice's $kept"
done
csvs=("$root$suite_folder"/Output/A81001/*.csv)
((${#csvs[@]})) || fail "the purge took the practice's results in $suite_folder/Output/A81001/"
for gone in /opt/corvidsoft "$suite_folder/Repository.db" "$suite_folder/cvDBType.INI" /etc/corvidsoft/registry.ini; do
  [[ ! -e $root$gone ]] || fail "the purge left the package's $gone"
done

step "installing again finds the suite with its practice"
as_root "cd /root && apt install -y -qq ./$(basename "$deb")" >"$work/apt-again.log" 2>&1 ||
  { tail -30 "$work/apt-again.log" >&2; fail "the package does not install again after the purge"; }
take_turn maple "after installing again"

stop_guardian
if ((failures)); then echo "$failures step(s) of the guide failed" >&2; exit 1; fi
echo "the guide's walk-through passed"
