#!/usr/bin/env bash
# Builds and tests the front end with Debian 12's own Node.js 18 and npm 9, whatever Node this
# machine has: the Debian packages (nodejs, libnode108, npm and the node libraries npm needs) are
# downloaded with apt-get into a scratch folder and unpacked there with dpkg -x, nothing is
# installed. Debian's node loads some of its built-in modules from /usr/share/nodejs, so the
# scratch copy of that folder is laid over /usr/share in a private mount namespace (root only).
# Then, in a copy of web/ (with the command contract its tests read): npm ci, the production build,
# svelte-check and Vitest.
#   tools/check-debian-node.sh [SCRATCH_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
scratch="${1:-$(mktemp -d)}"
mkdir -p "$scratch/debs" "$scratch/root"
scratch="$(cd "$scratch" && pwd)"
# apt-get downloads as its own user where it can write.
chmod 755 "$scratch"
chmod 777 "$scratch/debs"

# Debian's own versions, not a newer Node this machine may have from elsewhere.
debian_version() {
  apt-cache madison "$1" | awk -F'|' '$3 ~ /debian/ { gsub(/ /, "", $2); print $2; exit }'
}
node_version=$(debian_version nodejs)
npm_version=$(debian_version npm)
[[ -n "$node_version" && -n "$npm_version" ]] || { echo "apt-cache knows no Debian nodejs/npm; run apt-get update" >&2; exit 1; }

# nodejs, libnode108, npm and every node library in their dependency closure.
packages=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances --no-pre-depends npm nodejs 2>/dev/null |
  grep -E '^(node-|libjs-|libnode[0-9]+$|gyp$|handlebars$|terser$|eslint$|webpack$)' | sort -u)
cd "$scratch/debs"
if [[ ! -f .downloaded ]]; then
  # shellcheck disable=SC2086
  apt-get download -q nodejs="$node_version" npm="$npm_version" $packages >/dev/null
  touch .downloaded
fi
for deb in *.deb; do dpkg -x "$deb" "$scratch/root"; done

work="$scratch/web"
rm -rf "$work"
mkdir -p "$work"
(cd "$root/web" && tar --exclude=./node_modules --exclude=./dist -cf - .) | tar -xf - -C "$work"
# The command contract beside it, where the front end's tests read it.
mkdir -p "$scratch/src/commands"
cp "$root/src/commands/command_contract.json" "$scratch/src/commands/"

export SCRATCH="$scratch"
unshare -m --propagation private bash -euo pipefail -c '
  mount -t overlay overlay -o "lowerdir=$SCRATCH/root/usr/share:/usr/share" /usr/share
  export LD_LIBRARY_PATH="$SCRATCH/root/usr/lib/x86_64-linux-gnu"
  mkdir -p "$SCRATCH/bin"
  ln -sf "$SCRATCH/root/usr/bin/node" "$SCRATCH/bin/node"
  for tool in npm npx; do
    printf "#!/bin/sh\nexec \"%s\" \"%s\" \"\$@\"\n" "$SCRATCH/bin/node" "$SCRATCH/root/usr/share/nodejs/npm/bin/$tool-cli.js" >"$SCRATCH/bin/$tool"
    chmod +x "$SCRATCH/bin/$tool"
  done
  export PATH="$SCRATCH/bin:$PATH"
  cd "$SCRATCH/web"
  echo "node $(node --version), npm $(npm --version), npx $(npx --version)"
  npm ci --no-audit --no-fund
  npx vite build --outDir "$SCRATCH/dist" --emptyOutDir --logLevel warn
  npx svelte-check --tsconfig ./tsconfig.json --fail-on-warnings
  NO_COLOR=1 npx vitest run
'
