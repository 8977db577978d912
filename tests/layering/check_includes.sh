#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layering of src/, the one statement of it that the build checks (the
# README repeats it in words):
#
#   cli -> limits -> transfer -> settings -> larder -> common
#
# Each folder of this line may include the folders after it. Beside the line,
# facility includes only common/error.h, output only facility/records.h and
# common, and cli and limits may include facility and output; larder uses
# only common/error.h of common. main.cpp may include anything.
#
# Fails, naming the file and the include, when a folder includes one it may
# not, or when src/ holds a folder this table does not know.
#   check_includes.sh SRC_DIR
set -u
src=$1
# What each folder may include: a folder, or a folder/file for that header only.
declare -A allowed=(
  [cli]="limits transfer settings larder common facility output"
  [limits]="transfer settings larder common facility output"
  [transfer]="settings larder common"
  [settings]="larder common"
  [larder]="common/error.h"
  [facility]="common/error.h"
  [output]="facility/records.h common"
  [common]=""
)
status=0
for folder in "${!allowed[@]}"; do
  [[ -d $src/$folder ]] || continue
  while IFS=: read -r file line text; do
    header=$(sed -n 's/^#include "\([a-z_]*\/[a-z_.]*\)".*/\1/p' <<<"$text")
    used=${header%%/*}
    [[ -z $header || $used == "$folder" ]] && continue
    if [[ " ${allowed[$folder]} " != *" $used "* && " ${allowed[$folder]} " != *" $header "* ]]; then
      echo "${file#"$src"/}:$line: $folder may not include $header: $text"
      status=1
    fi
  done < <(grep -rn '^#include "' "$src/$folder")
done
for folder in "$src"/*/; do
  name=$(basename "$folder")
  [[ -v allowed[$name] ]] || { echo "src/$name: a folder the layering does not know"; status=1; }
done
exit $status
