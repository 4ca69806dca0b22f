# Sourced by the benchmarks that drive the real window. Sets `modules` to a cache folder of the
# user's holding the WebDriver client installed from the end-to-end tests' lock file, installing it
# there once per lock file, so nothing is written into the checkout. Needs `root`, the checkout.
lock="$root/tests/e2e/package-lock.json"
modules="${XDG_CACHE_HOME:-$HOME/.cache}/veldrane-bench/e2e-$(sha256sum "$lock" | cut -c1-16)"
if [[ ! -f "$modules/node_modules/.package-lock.json" ]]; then
  mkdir -p "$modules"
  cp "$root/tests/e2e/package.json" "$lock" "$root/tests/e2e/.npmrc" "$modules/"
  (cd "$modules" && npm ci --no-audit --no-fund >/dev/null)
fi
