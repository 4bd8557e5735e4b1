#!/usr/bin/env bash
# Installs the Debian packages Quillon needs to build, run and test (Debian 12).
set -euo pipefail
PACKAGES=(cmake ninja-build g++ ccache qt6-base-dev libexpected-dev
  firebird3.0-server firebird3.0-utils firebird-dev
  libxml2-dev libxml2-utils libxmlsec1-dev libxmlsec1-openssl xmlsec1 libssl-dev openssl
  libcurl4-openssl-dev curl zlib1g-dev libarchive-dev libfreexl-dev libxlsxwriter-dev
  qt6-translations-l10n python3-pyftpdlib xvfb xauth clang-format procps)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
