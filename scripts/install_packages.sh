#!/usr/bin/env bash
# Installs the Debian packages named as arguments that are not installed yet
# (as root or through sudo). Does nothing when all are there; the package
# lists are refreshed once, only when something is missing.
set -euo pipefail

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
echo "Installing: ${missing[*]}"
# No service a package brings may start during the install (prometheus
# would): the package scripts ask policy-rc.d, which says no.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo_cmd tee "$policy" >/dev/null
  $sudo_cmd chmod +x "$policy"
  trap '$sudo_cmd rm -f "$policy"' EXIT
fi
$sudo_cmd apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"

# promtool comes with the prometheus package, whose server is enabled for
# the next boot by its install: disable and mask it right away.
for p in "${missing[@]}"; do
  [ "$p" = prometheus ] || continue
  if [ -d /run/systemd/system ]; then
    $sudo_cmd systemctl disable --now prometheus.service >/dev/null 2>&1 || true
  else
    $sudo_cmd systemctl --root=/ disable prometheus.service >/dev/null 2>&1 || true
  fi
  $sudo_cmd systemctl --root=/ mask prometheus.service >/dev/null 2>&1 ||
    $sudo_cmd ln -sf /dev/null /etc/systemd/system/prometheus.service
  echo "The prometheus server that came with promtool is disabled and masked" \
       "(systemctl unmask prometheus to use it)."
done
