#!/usr/bin/env bash
# Sets up an installation directory for several Unix users, with the operating system as the
# guard of what the programs guard: the security database (TOMOSEC.*: levels, and the users'
# packed passwords, which can be unpacked) and the network databases (NAME.DAT/.IX/.DIA).
#
#   DIR             owner:GROUP 2775  users list it and enter it; only the group makes files
#   TOMOSEC.*, NAME.DAT/.IX/.DIA/.TXI/.SAV/.MSG
#                   owner:GROUP 0660  nothing for the users' own ids, nothing for others
#   NAME.DBL        owner:GROUP 0644  the field labels, read by every station
#   tomonet         owner:GROUP 2755  set-group-id: holds the group only to open these files
#   tomotool, tfix  owner:GROUP 0750  the administrators' tools: members of GROUP
#   tomoadm         owner       0700  the owner's only
#   TOMONET.HLP     owner:GROUP 0644
#
# A program that is a symbolic link in DIR is replaced by a copy of the file it names (a
# set-group-id bit belongs to the file, not to the link). Users' export directories stay theirs.
# Run it again after every new build of the programs, and after files were added by hand: a
# file already as it should be is left untouched. A database whose data file had to change its
# owner, group or bits gets its text index made anew (tomotool rebuild): the index trusts only
# a data file whose times are those it was stamped with.
#
# Usage: install-shared.sh [--group NAME|GID] [--owner USER|UID] DIR
#   --group  the group of the shared files (default tomonet; a name that does not exist is
#            made with groupadd, which needs root; a number is used as it is)
#   --owner  the owner of the files (default: who runs this; another one needs root)
set -euo pipefail

GROUP=tomonet
OWNER=$(id -un)
DIR=
while [ $# -gt 0 ]; do
  case $1 in
    --group) GROUP=${2:?--group needs a value}; shift 2 ;;
    --owner) OWNER=${2:?--owner needs a value}; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    -*) echo "install-shared: unknown option $1" >&2; exit 2 ;;
    *) DIR=$1; shift ;;
  esac
done
[ -n "$DIR" ] || { echo "usage: install-shared.sh [--group NAME|GID] [--owner USER|UID] DIR" >&2; exit 2; }
[ -d "$DIR" ] || { echo "install-shared: $DIR is not a directory" >&2; exit 1; }

if ! [[ $GROUP =~ ^[0-9]+$ ]] && ! getent group "$GROUP" >/dev/null; then
  groupadd --system "$GROUP"
  echo "made the group $GROUP"
fi

# The programs: real files of their own in DIR.
for prog in tomonet tomoadm tfix tomotool; do
  p=$DIR/$prog
  if [ -L "$p" ]; then
    target=$(readlink -f "$p")
    rm -f "$p"
    cp "$target" "$p"
  fi
done

chown "$OWNER:$GROUP" "$DIR"
chmod 2775 "$DIR"

shopt -s nullglob nocaseglob
# Each database's coordination file made now, as the first station would make it (one zero
# byte): a file belongs to whoever makes it, and a station user owning one could change its
# bits.
for f in "$DIR"/*.DAT; do
  dia=("${f%.*}".[dD][iI][aA])
  [ ${#dia[@]} -gt 0 ] || printf '\0' >"${f%.*}.DIA"
done
# Sets a file's owner, group and bits, only where they differ (a change moves the file's
# status time); true when something was changed.
set_access() {  # FILE OWNER GROUP MODE
  local want_uid want_gid
  if [[ $2 =~ ^[0-9]+$ ]]; then want_uid=$2; else want_uid=$(id -u "$2"); fi
  if [[ $3 =~ ^[0-9]+$ ]]; then want_gid=$3; else want_gid=$(getent group "$3" | cut -d: -f3); fi
  [ "$(stat -c '%u:%g %a' "$1")" = "$want_uid:$want_gid $(printf '%o' "0$4")" ] && return 1
  chown "$2:$3" "$1"
  chmod "$4" "$1"
}
rebuild=()
for f in "$DIR"/TOMOSEC.* "$DIR"/*.DAT "$DIR"/*.IX "$DIR"/*.DIA "$DIR"/*.TXI "$DIR"/*.SAV "$DIR"/*.MSG; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  if set_access "$f" "$OWNER" "$GROUP" 0660; then
    case ${f^^} in
      */TOMOSEC.*) ;;
      *.DAT) txi=("${f%.*}".[tT][xX][iI]); [ ${#txi[@]} -gt 0 ] && rebuild+=("${f%.*}") ;;
    esac
  fi
done
# Field labels beside a database: read by every station, secret to no one.
for f in "$DIR"/*.DBL; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  set_access "$f" "$OWNER" "$GROUP" 0644 || true
done
shopt -u nocaseglob

set_program() {  # NAME OWNER:GROUP MODE
  [ -f "$DIR/$1" ] || return 0
  chown "$2" "$DIR/$1"
  chmod "$3" "$DIR/$1"  # after chown, which clears a set-group-id bit
}
set_program tomonet "$OWNER:$GROUP" 2755
set_program tomotool "$OWNER:$GROUP" 0750
set_program tfix "$OWNER:$GROUP" 0750
set_program tomoadm "$OWNER" 0700
[ -f "$DIR/TOMONET.HLP" ] && { chown "$OWNER:$GROUP" "$DIR/TOMONET.HLP"; chmod 0644 "$DIR/TOMONET.HLP"; }

for db in "${rebuild[@]}"; do
  if [ -x "$DIR/tomotool" ] && "$DIR/tomotool" rebuild "$db" >/dev/null; then
    echo "$db: text index made anew"
  else
    echo "install-shared: $db: its text index is not trusted until tomotool rebuild $db" >&2
  fi
done

echo "$DIR: shared files of group $GROUP; tomonet runs set-group-id to it."
echo "Administrators (tomotool, tfix) are the members of $GROUP: usermod -aG $GROUP NAME"
