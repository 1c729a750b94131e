#!/usr/bin/env bash
# Set up, build and run Obrantis on Debian 12.
#
#   ./dev.sh run     install what is missing, build, start the program
#   ./dev.sh test    install what is missing, build, run every test (CTest)
#
# Missing Debian packages are installed with apt-get (through sudo when not
# root). The build is incremental, in ./build.
set -euo pipefail
cd "$(dirname "$0")"

build_packages=(cmake make g++ qt6-base-dev fonts-liberation2 fonts-dejavu-core fonts-freefont-ttf)
test_packages=(python3-hl7)

need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
    cmake --build build --parallel "$(nproc)"
}

case "${1:-}" in
run)
    need_packages "${build_packages[@]}"
    build
    exec ./build/src/app/obrantis
    ;;
test)
    need_packages "${build_packages[@]}" "${test_packages[@]}"
    build
    cd build
    exec ctest --output-on-failure --timeout 300
    ;;
*)
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
