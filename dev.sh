#!/usr/bin/env bash
# Set up, build and run Obrantis on Debian 12.
#
#   ./dev.sh run     install what is missing, build, start the program
#   ./dev.sh test    install what is missing, build, run every test (CTest),
#                    then again under AddressSanitizer and UndefinedBehavior-
#                    Sanitizer with clang, with short fuzz runs
#   ./dev.sh bench   install what is missing, build, run the benchmarks and
#                    print their table; then each fuzz target for a minute
#
# Missing Debian packages are installed with apt-get (through sudo when not
# root). The build is incremental, in ./build.
set -euo pipefail
cd "$(dirname "$0")"

# qt6-base-private-dev: the accessibility test switches the platform's
# accessibility on, as a screen reader does; the tree configures with it.
# libssl-dev: the TLS of obrantis-send and obrantis-listen.
# libpcre2-dev: the regular expressions of conditions and rules.
build_packages=(cmake make g++ qt6-base-dev qt6-base-private-dev libssl-dev libpcre2-dev
                fonts-liberation2 fonts-dejavu-core fonts-freefont-ttf)
# file: the package's shared-library dependencies (dpkg-shlibdeps) need it.
# python3-cryptography: the TLS tests make their own certificates.
# parallel, python3-yaml: a run spread by GNU parallel, from the Kubernetes
# manifest of docs/ (read as YAML).
test_packages=(python3 python3-hl7 python3-cryptography jq clang libclang-rt-14-dev dpkg-dev file desktop-file-utils appstream
               parallel python3-yaml)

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

# build DIR [cmake options]: configure once, then build incrementally.
build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}

sanitize_options=(-DCMAKE_CXX_COMPILER=clang++
                  -DOBRANTIS_SANITIZE=ON -DOBRANTIS_FUZZ=ON)

case "${1:-}" in
run)
    need_packages "${build_packages[@]}"
    build build
    exec ./build/src/app/obrantis
    ;;
test)
    need_packages "${build_packages[@]}" "${test_packages[@]}"
    status=0
    build build
    (cd build && ctest --output-on-failure --timeout 600) || status=1
    echo
    echo "The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets:"
    build build-sanitize "${sanitize_options[@]}"
    (cd build-sanitize && ctest --output-on-failure --timeout 600) || status=1
    exit $status
    ;;
bench)
    need_packages "${build_packages[@]}" "${test_packages[@]}"
    build build
    status=0
    QT_QPA_PLATFORM=offscreen ./build/bench/obrantis_bench || status=1
    build build-sanitize "${sanitize_options[@]}"
    for fuzzer in fuzz_framing fuzz_porttext fuzz_versionrecord fuzz_wiretext fuzz_hl7 fuzz_hl7message fuzz_rules fuzz_csv fuzz_acknowledge fuzz_show fuzz_report fuzz_profile fuzz_validate fuzz_deidentify fuzz_edit; do
        mkdir -p "build-sanitize/fuzz/corpus-$fuzzer"
        "./build-sanitize/fuzz/$fuzzer" -max_total_time=60 -print_final_stats=1 \
            "build-sanitize/fuzz/corpus-$fuzzer" "fuzz/corpus/${fuzzer#fuzz_}" || status=1
    done
    exit $status
    ;;
*)
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
