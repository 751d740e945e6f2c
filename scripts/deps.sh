#!/usr/bin/env bash
# Makes sure the Debian packages that a build needs are installed. Usage: scripts/deps.sh PACKAGE...
# As root it installs the missing ones (after apt-get update); otherwise it prints the exact
# apt-get line and fails, so that nothing half-builds.
set -euo pipefail
missing=()
for package in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
else
  if command -v sudo >/dev/null 2>&1; then
    echo "These Debian packages are missing. Install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
  else
    echo "These Debian packages are missing. Install them as root with:" >&2
    echo "  apt-get install ${missing[*]}" >&2
  fi
  exit 1
fi
