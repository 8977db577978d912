# SPDX-License-Identifier: MIT
# The fleet of test VMs, sourced by the fleet test and its benchmark: N VMs
# of the test image (tests/vm/image.sh), each booted by tests/vm/run.sh with
# a network card whose only way in is a loopback port of its own forwarded to
# its ssh server, a key made for the run, and an Ansible control node on this
# machine: ansible.cfg, the inventory and the collection installed from its
# built tarball, all in the run's directory.
#
# fleet_init DIR IMAGE COUNT SOURCE_DIR
#   makes DIR (the run's directory; fleet_cleanup removes it) and, in it, the
#   key, known_hosts (the image's host key on each port), ansible.cfg and
#   inventory.ini: hosts web1..webCOUNT, web2 in the group tree (the
#   control-group back end below a delegated tree), the others in slices
#   (systemd's user slices); builds and installs the collection.
# fleet_boot I      boots web I in the background (a second time: the same disk)
# fleet_pull I      stops web I at once, as a power cut would
# fleet_wait [HOST-PATTERN]   until those hosts answer over ssh
# fleet_ssh I CMD   runs CMD (a shell command line) on web I as wardadmin
# fleet_cleanup     stops every VM and ssh connection it started, removes DIR
# fleet_playbook FILE DEBS_DIR USERS
#   writes the playbook of ansible/README.md into FILE, and the group
#   variables of the fleet: the packages in DEBS_DIR, USERS hosted users from
#   id 1000, the README's plan
# fleet_ansible_env the environment ansible-playbook runs with (after fleet_init)
#
# Every VM has 1 processor and 768 MiB, so that three fit a CI machine of two
# cores (the test takes 3 of ctest's processors).

fleet_dir="" fleet_image="" fleet_count=0 fleet_src=""
declare -a fleet_ports=() fleet_pids=()

# COUNT free ports of 127.0.0.1, held open together so that they differ,
# then closed for qemu to take.
fleet_free_ports() {
  python3 -c '
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))' "$1"
}

fleet_init() {
  fleet_dir=$1 fleet_image=$2 fleet_count=$3 fleet_src=$4
  mkdir -p "$fleet_dir"/{cp,home,tmp,dist,collections} || return 1
  ssh-keygen -q -t ed25519 -N '' -C "ward-fleet-$$" -f "$fleet_dir/id_ed25519" || return 1
  read -r -a fleet_ports < <(fleet_free_ports "$fleet_count")
  local i key
  key=$(cut -d' ' -f1,2 "$fleet_image/ssh_host_key.pub") || return 1
  : > "$fleet_dir/known_hosts"
  for ((i = 1; i <= fleet_count; i++)); do
    echo "[127.0.0.1]:${fleet_ports[i - 1]} $key" >> "$fleet_dir/known_hosts"
  done
  {
    echo "[slices]"
    for ((i = 1; i <= fleet_count; i++)); do
      [ "$i" -eq 2 ] || echo "web$i ansible_port=${fleet_ports[i - 1]}"
    done
    echo
    echo "[tree]"
    [ "$fleet_count" -lt 2 ] || echo "web2 ansible_port=${fleet_ports[1]} wardctl_tree=true"
    echo
    echo "[fleet:children]"
    echo "slices"
    echo "tree"
    echo
    echo "[fleet:vars]"
    echo "ansible_host=127.0.0.1"
    echo "ansible_user=wardadmin"
    echo "ansible_ssh_private_key_file=$fleet_dir/id_ed25519"
  } > "$fleet_dir/inventory.ini"
  # ControlPersist keeps one ssh connection per host for the whole run (a
  # new one costs the emulated host a key exchange); fleet_cleanup closes
  # them. Pipelining sends each module over that connection's standard input.
  cat > "$fleet_dir/ansible.cfg" <<CFG
[defaults]
inventory = $fleet_dir/inventory.ini
collections_path = $fleet_dir/collections
callback_plugins = $fleet_src/tests/fleet/callback
forks = 3
timeout = 60
retry_files_enabled = false

[ssh_connection]
pipelining = true
control_path_dir = $fleet_dir/cp
ssh_args = -o ControlMaster=auto -o ControlPersist=600s -o BatchMode=yes -o IdentitiesOnly=yes -o UserKnownHostsFile=$fleet_dir/known_hosts -o StrictHostKeyChecking=yes
CFG
  fleet_ansible_env
  ansible-galaxy collection build "$fleet_src/ansible" --output-path "$fleet_dir/dist" >/dev/null &&
    ansible-galaxy collection install -p "$fleet_dir/collections" "$fleet_dir"/dist/ward-wardctl-*.tar.gz >/dev/null
}

fleet_playbook() {
  sed -n '/^```yaml$/,/^```$/{/^```/d;p}' "$fleet_src/ansible/README.md" > "$1"
  grep -q 'ward.wardctl.wardctl_limits' "$1" || { echo "no playbook found in ansible/README.md"; return 1; }
  mkdir -p "$fleet_dir/group_vars" || return 1
  cat > "$fleet_dir/group_vars/fleet.yml" <<EOF
wardctl_debs: $2
hosted_users: "{{ range(1000, $((1000 + $3))) | list }}"
plan:
  default: {cpu: 100, pmem: 1G, smem: 512M, nproc: 128}
  user: {cpu: 50, pmem: 256M, smem: 128M, nproc: 32}
EOF
}

fleet_ansible_env() {
  export ANSIBLE_CONFIG=$fleet_dir/ansible.cfg ANSIBLE_HOME=$fleet_dir/home
  export ANSIBLE_LOCAL_TEMP=$fleet_dir/tmp ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0
}

fleet_boot() {
  local i=$1
  bash "$fleet_src/tests/vm/run.sh" --image "$fleet_image" --dir "$fleet_dir/web$i" \
    --cpus 1 --memory 768 --timeout 3600 --hostname "web$i" \
    --ssh-port "${fleet_ports[i - 1]}" --ssh-key "$fleet_dir/id_ed25519.pub" \
    "$fleet_src/tests/fleet/host.sh" >> "$fleet_dir/web$i.log" 2>&1 &
  fleet_pids[i]=$!
}

fleet_pull() {
  local i=$1 pid=${fleet_pids[$1]:-}
  [ -n "$pid" ] || return 0
  # run.sh stops its qemu on TERM: the guest gets no shutdown.
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  fleet_pids[i]=""
  return 0
}

fleet_wait() {
  ansible "${1:-fleet}" -m ansible.builtin.wait_for_connection -a 'timeout=300' -o > "$fleet_dir/wait.log" 2>&1 ||
    { cat "$fleet_dir/wait.log"; return 1; }
}

fleet_ssh() {
  local i=$1
  shift
  ssh -o BatchMode=yes -o IdentitiesOnly=yes -i "$fleet_dir/id_ed25519" \
    -o UserKnownHostsFile="$fleet_dir/known_hosts" -o StrictHostKeyChecking=yes \
    -o ControlMaster=auto -o ControlPersist=600s -o ControlPath="$fleet_dir/cp/t-%C" \
    -p "${fleet_ports[i - 1]}" wardadmin@127.0.0.1 "$@" </dev/null
}

fleet_cleanup() {
  local i
  [ -n "$fleet_dir" ] || return 0
  for ((i = 1; i <= fleet_count; i++)); do
    [ -n "${fleet_pids[i]:-}" ] || continue
    # A clean power-off where the host still answers, else a pulled plug.
    ssh -o ConnectTimeout=10 -o BatchMode=yes -o IdentitiesOnly=yes -i "$fleet_dir/id_ed25519" \
      -o UserKnownHostsFile="$fleet_dir/known_hosts" -p "${fleet_ports[i - 1]}" wardadmin@127.0.0.1 \
      'sudo sh -c "echo stop > /run/ward-fleet/stop"' >/dev/null 2>&1 </dev/null &
  done
  wait_pids() { local p; for p in "${fleet_pids[@]}"; do [ -n "$p" ] && wait "$p" 2>/dev/null; done; }
  # What did not end by itself within a minute is pulled.
  ( sleep 60; for p in "${fleet_pids[@]}"; do [ -n "$p" ] && kill -TERM "$p" 2>/dev/null; done ) &
  local killer=$!
  wait_pids
  kill "$killer" 2>/dev/null; wait "$killer" 2>/dev/null
  for s in "$fleet_dir"/cp/*; do
    [ -S "$s" ] && ssh -o ControlPath="$s" -O exit dummy 2>/dev/null
  done
  rm -rf "$fleet_dir"
  fleet_dir=""
}
