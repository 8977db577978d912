#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layering of the project's code, the one statement of it that the build
# checks (the README repeats it in words).
#
# src/, the tool:  cli -> limits -> transfer -> settings -> larder -> common
#   Each folder of this line may include the folders after it. Beside the
#   line, facility includes only common/error.h, output only
#   facility/records.h and common, and cli and limits may include facility
#   and output; larder uses only common/error.h of common. main.cpp may
#   include any folder of src/.
# kernel/, the facility: its top (backend.h, errors, tree, text.h, kiln.cpp,
#   ward.cpp) includes only capi/; the back ends cgroup/ and systemd/ include
#   the top and capi/, never each other; pam/ and placer/ include the top;
#   top/, which reads the groups, includes the top and both back ends, and
#   capi/ for the facility's records it reads through the libraries.
# sim/ includes only capi/; capi/ includes nothing of ours; nothing of
#   kernel/, sim/ and capi/ includes src/, nor src/ any of them.
#
# Every #include "..." is read, resolved as the compiler does (beside the
# including file first, then from the include root: src/ for the tool, the
# project's root for the others) and judged by the folder it lands in. Fails,
# naming the file and the include, when a folder includes one it may not, when
# a folder of src/ or kernel/ or a file is not in the table, and when a known
# exception no longer occurs (so that it is removed with its cause).
#   check_includes.sh ROOT [KNOWN]
# KNOWN: a file of includes still allowed against the rules, one per line as
# "FILE HEADER  # why", both relative to ROOT.
set -u
root=${1%/}
known_file=${2:-}
# What each folder (or file) may include: a folder for its headers, or a file
# for that header only. A folder's own headers are always allowed.
declare -A allowed=(
  [src/main.cpp]="src/cli src/limits src/transfer src/settings src/larder src/common
                  src/facility src/output"
  [src/cli]="src/limits src/transfer src/settings src/larder src/common src/facility src/output"
  [src/limits]="src/transfer src/settings src/larder src/common src/facility src/output"
  [src/transfer]="src/settings src/larder src/common"
  [src/settings]="src/larder src/common"
  [src/larder]="src/common/error.h"
  [src/facility]="src/common/error.h"
  [src/output]="src/facility/records.h src/common"
  [src/common]=""
  [kernel]="capi"
  [kernel/cgroup]="kernel capi"
  [kernel/systemd]="kernel capi"
  [kernel/pam]="kernel"
  [kernel/placer]="kernel"
  [kernel/top]="kernel kernel/cgroup kernel/systemd capi"
  [sim]="capi"
  [capi]=""
)

# The functions below give their result in REPLY: the check runs them for
# every include, and a subshell each would make it ten times slower.

# The folder of the table a path belongs to: the longest entry it is or lies
# below; empty for none.
unit_of() {
  local path=$1 key
  REPLY=""
  for key in "${!allowed[@]}"; do
    if [[ ($path == "$key" || $path == "$key"/*) && ${#key} -gt ${#REPLY} ]]; then
      REPLY=$key
    fi
  done
}

# path with "." and ".." taken out, as a path relative to the root.
normalize() {
  local -a parts=() out=()
  local part IFS=/
  set -f
  parts=($1)
  set +f
  for part in "${parts[@]}"; do
    case $part in
      "" | .) ;;
      ..) if ((${#out[@]} > 0)) && [[ ${out[-1]} != .. ]]; then unset 'out[-1]'; else out+=(..); fi ;;
      *) out+=("$part") ;;
    esac
  done
  REPLY="${out[*]}"
}

# Where an include of header from file lands, relative to the root: the
# first that exists of beside the file, below the include root and below the
# project's root; a header that is nowhere is judged where it was looked for.
resolve() {
  local file=$1 header=$2 base=. candidate
  [[ $file == src/* ]] && base=src
  for candidate in "${file%/*}/$header" "$base/$header" "$header"; do
    normalize "$candidate"
    [[ -f $root/$REPLY ]] && return
  done
  if [[ $header == ./* || $header == ../* ]]; then
    normalize "${file%/*}/$header"
  else
    normalize "$base/$header"
  fi
}

# Whether unit may include target, a header of the folder used.
may_use() {
  local entry
  for entry in ${allowed[$1]}; do
    [[ -n $2 && $entry == "$2" || $entry == "$3" ]] && return 0
  done
  return 1
}

declare -A known=() seen=()
if [[ -n $known_file ]]; then
  while read -r file header _; do
    [[ -z $file || $file == \#* ]] && continue
    known["$file $header"]=1
  done <"$known_file"
fi

status=0
while IFS= read -r -d '' file; do
  rel=${file#"$root"/}
  unit_of "$rel"
  unit=$REPLY
  if [[ -z $unit ]]; then
    echo "$rel: a file the layering does not know"; status=1; continue
  fi
  line=0
  while IFS= read -r text; do
    line=$((line + 1))
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    header=${BASH_REMATCH[1]}
    resolve "$rel" "$header"
    target=$REPLY
    unit_of "$target"
    used=$REPLY
    [[ -n $used && $used == "$unit" ]] && continue
    if [[ -v known["$rel $target"] ]]; then
      seen["$rel $target"]=1; continue
    fi
    if ! may_use "$unit" "$used" "$target"; then
      echo "$rel:$line: $unit may not include $target: $text"
      status=1
    fi
  done <"$file"
done < <(find "$root/src" "$root/kernel" "$root/sim" "$root/capi" \
           \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) \
           -type f -print0 2>/dev/null | sort -z)

for folder in "$root"/src/*/ "$root"/kernel/*/; do
  [[ -d $folder ]] || continue
  name=${folder#"$root"/}
  name=${name%/}
  [[ -v allowed[$name] ]] || { echo "$name: a folder the layering does not know"; status=1; }
done
for exception in "${!known[@]}"; do
  if [[ ! -v seen[$exception] ]]; then
    echo "${exception% *}: no longer includes ${exception#* }: remove it from the known exceptions"
    status=1
  fi
done
exit $status
