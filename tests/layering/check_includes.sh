#!/usr/bin/env bash
# The folders of src/ include each other in one direction only: cli -> limits
# -> transfer -> settings -> larder, with facility and output as leaves and
# common below everything. Fails, naming the file and the include, when a folder includes
# one it may not.
#   check_includes.sh SRC_DIR
set -u
src=$1
declare -A allowed=(
  [common]=""
  [facility]="common"
  [output]="common facility"
  [larder]="common"
  [settings]="common larder"
  [transfer]="common larder settings"
  [limits]="common settings transfer facility output"
  [cli]="common settings facility output limits"
)
status=0
for folder in "${!allowed[@]}"; do
  [[ -d $src/$folder ]] || continue
  while IFS=: read -r file line text; do
    used=$(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' <<<"$text")
    [[ -z $used || $used == "$folder" ]] && continue
    if [[ " ${allowed[$folder]} " != *" $used "* ]]; then
      echo "${file#"$src"/}:$line: $folder may not include $used: $text"
      status=1
    fi
  done < <(grep -rn '^#include "' "$src/$folder")
done
for folder in "$src"/*/; do
  name=$(basename "$folder")
  [[ -v allowed[$name] ]] || { echo "src/$name: a folder the layering does not know"; status=1; }
done
exit $status
