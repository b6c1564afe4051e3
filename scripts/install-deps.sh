#!/bin/sh
# Installs the Debian 12 packages that building, testing and running morsecard need, the
# browser build (emscripten) and its tests (chromium, firefox-esr, Node and npm) included.
# Does nothing when they are all there; uses sudo when not run as root.
set -eu
packages="g++ cmake ninja-build pkg-config git python3 \
  libsndfile1-dev libmpg123-dev libsoxr-dev libasound2-dev libasound2-plugins libncurses-dev \
  libcli11-dev libsoapysdr-dev soapysdr-module-audio \
  libgtest-dev libgmock-dev libbenchmark-dev \
  tmux pulseaudio pulseaudio-utils clang-format help2man man-db clang libclang-rt-dev \
  emscripten chromium firefox-esr socat telnet hamradio-files \
  libmosquitto-dev mosquitto mosquitto-clients libhamlib-utils"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# The page's tests run in Node with npm's packages; a Node installed apart from Debian's
# (which brings its own npm) is kept.
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "installing:$missing" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
