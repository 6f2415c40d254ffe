#!/usr/bin/env bash
# Installs what building tn needs on a fresh Debian machine, skipping whatever
# is already there. Safe to run again; prints the DuckDB directory on success.
set -euo pipefail

DUCKDB_VERSION=1.4.4
DUCKDB_LIB_PKG="@duckdb/node-bindings-linux-x64@1.4.4-r.4"
DUCKDB_HDR_PKG="duckdb@1.4.4"
DEPS_DIR="${TARNEL_DEPS_DIR:-$HOME/.cache/tarnel-deps}"
DUCKDB_DIR="$DEPS_DIR/duckdb-$DUCKDB_VERSION"

DEB_PACKAGES=(
  build-essential cmake ninja-build ccache git pkg-config
  libzstd-dev libflatbuffers-dev flatbuffers-compiler
  libprotobuf-dev protobuf-compiler
  libcli11-dev nlohmann-json3-dev libfmt-dev libspdlog-dev
  libroaring-dev libasio-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-tidy tmux jq time strace
  clang-14 libclang-rt-14-dev
  nodejs npm
)

log() { echo "[setup] $*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_debian_packages() {
  local missing=()
  for p in "${DEB_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # node and npm may come from elsewhere than Debian's packages
  if command -v node >/dev/null && command -v npm >/dev/null; then
    local kept=()
    for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || kept+=("$p"); done
    missing=("${kept[@]}")
  fi
  if [ ${#missing[@]} -eq 0 ]; then return; fi
  log "installing Debian packages: ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

fetch_npm_tarball() {  # <package spec> <destination dir>
  local tmp; tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "$1" >/dev/null)
  tar -xzf "$tmp"/*.tgz -C "$tmp"
  mkdir -p "$2"
  mv "$tmp/package" "$2/package"
  rm -rf "$tmp"
}

install_duckdb() {
  if [ -f "$DUCKDB_DIR/lib/libduckdb.so" ] && [ -f "$DUCKDB_DIR/include/duckdb.hpp" ]; then return; fi
  log "fetching DuckDB $DUCKDB_VERSION into $DUCKDB_DIR"
  local staging="$DUCKDB_DIR.partial"
  rm -rf "$staging"; mkdir -p "$staging/lib" "$staging/include"
  fetch_npm_tarball "$DUCKDB_LIB_PKG" "$staging/lib-pkg"
  fetch_npm_tarball "$DUCKDB_HDR_PKG" "$staging/hdr-pkg"
  local so; so=$(find "$staging/lib-pkg" -name 'libduckdb.so*' | head -n 1)
  [ -n "$so" ] || { log "libduckdb.so not found in $DUCKDB_LIB_PKG"; exit 1; }
  cp "$so" "$staging/lib/libduckdb.so"
  cp -r "$staging/hdr-pkg/package/src/duckdb/src/include/." "$staging/include/"
  rm -rf "$staging/lib-pkg" "$staging/hdr-pkg"
  rm -rf "$DUCKDB_DIR"; mv "$staging" "$DUCKDB_DIR"
}

install_debian_packages
install_duckdb
echo "$DUCKDB_DIR"
