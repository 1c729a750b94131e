#!/usr/bin/env bash
# Builds the Debian package from the build tree, looks inside it, unpacks it
# into a temporary folder and starts the program from there. Installs
# nothing on the system.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/obrantis_*.deb)
echo "built $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = obrantis ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins fonts-freefont-ttf; do
    grep -q "\b$lib\b" <<<"$depends" || fail "no dependency on $lib"
done

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/obrantis ./usr/bin/obrantis-send ./usr/share/man/man1/obrantis-send.1.gz \
            ./usr/bin/obrantis-listen ./usr/share/man/man1/obrantis-listen.1.gz \
            ./usr/share/applications/com.example.obrantis.desktop \
            ./usr/share/metainfo/com.example.obrantis.metainfo.xml \
            ./usr/share/icons/hicolor/48x48/apps/com.example.obrantis.png \
            ./usr/share/icons/hicolor/128x128/apps/com.example.obrantis.png; do
    grep -qx "$file" <<<"$files" || fail "$file is not in the package"
done
# Nothing of the build or the tests goes along.
! grep -q -E 'tst_|mkversionrecord|bench|fuzz' <<<"$files" || fail "test or build files in the package"

dpkg-deb -x "$deb" "$work/root"
# The program links the system's libraries: no run path, which would let a
# library be loaded from elsewhere.
for program in obrantis obrantis-send obrantis-listen; do
    ! readelf -d "$work/root/usr/bin/$program" | grep -q -E 'RPATH|RUNPATH' \
        || fail "$program carries a run path"
done
# The programs were built optimised: the compiler wrote its options into the
# debugging information, and they hold -O2 or above (a build with no type
# named is optimised; only a type asked for on purpose may differ).
for program in obrantis obrantis-send obrantis-listen; do
    producer=$(readelf --debug-dump=info "$work/root/usr/bin/$program" 2>/dev/null \
               | grep -m1 DW_AT_producer || true)
    [ -n "$producer" ] || fail "$program carries no record of how it was compiled"
    grep -q -E -- '-O([2-3]|fast)\b' <<<"$producer" \
        || fail "$program was not built optimised: $producer"
done
desktop-file-validate "$work/root/usr/share/applications/com.example.obrantis.desktop"
# The window's class (WM_CLASS) is the application title: the entry names it.
grep -qx 'StartupWMClass=Obrantis' "$work/root/usr/share/applications/com.example.obrantis.desktop" \
    || fail "the desktop entry does not name the window's class"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/com.example.obrantis.metainfo.xml" >/dev/null \
    || fail "the metainfo does not validate"
grep -q "version=\"$version\"" "$work/root/usr/share/metainfo/com.example.obrantis.metainfo.xml" \
    || fail "the metainfo names another version"

# The unpacked program starts and keeps running until it is stopped.
status=0
QT_QPA_PLATFORM=offscreen timeout -s TERM 3 "$work/root/usr/bin/obrantis" || status=$?
[ "$status" -eq 124 ] || fail "the unpacked program ended by itself with status $status"
# The sender and its manual page.
[ "$("$work/root/usr/bin/obrantis-send" --version)" = "obrantis-send $version" ] \
    || fail "obrantis-send does not tell its version"
zcat "$work/root/usr/share/man/man1/obrantis-send.1.gz" | grep -q '^.SH EXIT STATUS' \
    || fail "the manual page has no exit statuses"
[ "$("$work/root/usr/bin/obrantis-listen" --version)" = "obrantis-listen $version" ] \
    || fail "obrantis-listen does not tell its version"
zcat "$work/root/usr/share/man/man1/obrantis-listen.1.gz" | grep -q '^.SH FAULTS ON PURPOSE' \
    || fail "the listener's manual page has no faults"
echo "package test passed"
