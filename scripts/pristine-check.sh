#!/usr/bin/env bash
# Runs the README's commands as a new user would, as root on a pristine minimal Debian 12:
#   1. the command under "Build and decode the bundled sample";
#   2. in the same root, the first two commands under "Linking" (install to /usr/local, build
#      the staged-calls example through pkg-config), then the installed programs, which must
#      find the library without LD_LIBRARY_PATH;
#   3. in a fresh root, the test command, `bash .ci/run`, with CI=true as CI runs it.
# The root is made with `debootstrap --variant=minbase bookworm` (kept as a tarball in WORK, so
# later runs start from the same pristine state without fetching it again). Each root gets a
# clone of BRANCH in /work/aulo and the shared data in /work/shared, so that the tree has
# ../shared beside it as in CI. Only single device nodes are bound into it, and proc and a
# devpts instance of its own are mounted; all of it is unmounted before the root is deleted.
# Prints each command's time.
# Usage (as root): pristine-check.sh [BRANCH [WORK]]
#   (defaults: the current branch, /var/tmp/aulo-pristine; AULO_DEBIAN_MIRROR names the mirror,
#   AULO_CPUS the processors to run on, 0,1 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
branch=${1:-$(git rev-parse --abbrev-ref HEAD)}
work=${2:-/var/tmp/aulo-pristine}
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
mirror=${AULO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cpus=${AULO_CPUS:-0,1}
shared=$(cd "$repo/../shared" && pwd)
base=$work/bookworm-minbase.tar
root=$work/root

if [ "$(id -u)" != 0 ]; then
  echo "pristine-check.sh: run as root (debootstrap, chroot, mount)" >&2
  exit 1
fi

# Mount points in the order they were mounted; unmounted in reverse, and the root is deleted
# only when none of them is left.
mounted=()
# Processes whose root is the pristine root: the commands' own, such as a wineserver that
# lingers a few seconds after the last Windows program.
processes_in_root() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && echo "${proc#/proc/}"
  done
  return 0
}
teardown() {
  local i pids
  for ((i = 0; i < 30; i++)); do
    pids=$(processes_in_root)
    [ -z "$pids" ] && break
    sleep 1
  done
  if [ -n "$pids" ]; then
    echo "pristine-check.sh: stopping what still runs in the root: $pids" >&2
    # shellcheck disable=SC2086
    kill $pids 2>/dev/null || true
    sleep 2
  fi
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || true; done
  mounted=()
  if grep -q " $root[/ ]" /proc/mounts; then
    echo "pristine-check.sh: still mounted under $root, left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}
bind_node() {  # the host's device node onto the root's own node of the same name
  [ -e "$root/dev/$1" ] || touch "$root/dev/$1"
  mount --bind "/dev/$1" "$root/dev/$1"
  mounted+=("$root/dev/$1")
}

# A fresh root from the tarball, with the clone and the shared data in /work.
fresh_root() {
  if grep -q " $root[/ ]" /proc/mounts; then
    echo "pristine-check.sh: something is still mounted under $root" >&2
    exit 1
  fi
  rm -rf --one-file-system "$root"
  mkdir -p "$root"
  tar -C "$root" -xf "$base"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # A machine behind a proxy that signs its TLS trusts the proxy's certificates; the root gets
  # those of this machine (for npm), and no others.
  cat /usr/local/share/ca-certificates/*.crt >"$root/etc/extra-ca.crt" 2>/dev/null || true
  mkdir -p "$root/work"
  git clone -q --branch "$branch" "$repo" "$root/work/aulo"
  cp -a "$shared" "$root/work/shared"
  local node
  for node in null zero full random urandom; do bind_node "$node"; done
  mount -t proc proc "$root/proc"
  mounted+=("$root/proc")
  # Terminals, as a machine has them: a devpts of the root's own, not the host's.
  mkdir -p "$root/dev/pts"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  mounted+=("$root/dev/pts")
  ln -sf pts/ptmx "$root/dev/ptmx"
}

# The first N indented lines after a README heading: its commands exactly as the README
# gives them.
readme_commands() {  # heading [N]
  awk -v heading="## $1" -v count="${2:-1}" '$0 == heading { found = 1; next }
    found && /^## / { exit }
    found && /^    / { sub(/^    /, ""); print; if (--count == 0) exit }' "$repo/README.md"
}

# label, command: runs the command as root in the current root, from the clone, with a clean
# environment and on two processors (nproc says 2, so builds and tests run two jobs), as CI has
# them.
times=()
run_timed() {
  local label=$1 command=$2 start status=0
  echo "== $label: $command"
  start=$(date +%s)
  taskset -c "$cpus" chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb CI=true \
    NODE_EXTRA_CA_CERTS=/etc/extra-ca.crt \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd /work/aulo && $command" || status=$?
  times+=("$label: exit $status after $(($(date +%s) - start)) s")
  echo "== ${times[-1]}"
  return $status
}

mkdir -p "$work"
if [ ! -f "$base" ]; then
  rm -rf "$work/make-base"
  debootstrap --variant=minbase bookworm "$work/make-base" "$mirror"
  tar -C "$work/make-base" -cf "$base.part" .
  mv "$base.part" "$base"
  rm -rf "$work/make-base"
fi
trap teardown EXIT

main=$(readme_commands "Build and decode the bundled sample")
linking=$(readme_commands "Linking" 2 | paste -sd '&' | sed 's/&/ \&\& /g')
test=$(readme_commands "Build and run every test")
if [ -z "$main" ] || [ -z "$linking" ] || [ -z "$test" ]; then
  echo "pristine-check.sh: README commands not found" >&2
  exit 1
fi

failed=0
fresh_root
run_timed "main command" "$main" || failed=1
run_timed "linking section" "apt-get install -y --no-install-recommends pkgconf >/dev/null && \
$linking && ./decode_staged examples/sample.mp3 sample.raw && aulo-decode --version" || failed=1
teardown || failed=1
fresh_root
run_timed "test command" "$test" || failed=1
teardown || failed=1
printf '== %s\n' "${times[@]}"
exit $failed
