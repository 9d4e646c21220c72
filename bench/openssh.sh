#!/bin/sh
# What an operator does by hand for one remote audit with OpenSSH: copy the
# binary, run it, remove it, one connection each.
#   openssh.sh BINARY HOST PORT KEY KNOWN_HOSTS REMOTE_PATH AUDIT_ARG...
# Paths must not contain white space (the benchmark's temporary ones do not);
# the audit arguments are quoted for the remote shell.
set -eu
bin=$1 host=$2 port=$3 key=$4 known=$5 remote=$6
shift 6
command=$remote
for a in "$@"; do command="$command '$a'"; done
opts="-F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=yes -o LogLevel=ERROR
  -o UserKnownHostsFile=$known -o IdentitiesOnly=yes -o IdentityFile=$key"
# $opts is split on purpose.
# shellcheck disable=SC2086
scp -q -P "$port" $opts "$bin" "root@$host:$remote"
# shellcheck disable=SC2086
ssh -p "$port" $opts "root@$host" "$command"
# shellcheck disable=SC2086
ssh -p "$port" $opts "root@$host" "rm -f $remote"
