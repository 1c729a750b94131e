#!/usr/bin/env bash
# Builds the Debian packages from the build tree (obrantis, the window;
# obrantis-tools, the command-line programs), looks inside them, unpacks
# them into a temporary folder and starts the programs from there. Installs
# nothing on the system.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
window=$(ls "$work"/out/obrantis_*.deb)
tools=$(ls "$work"/out/obrantis-tools_*.deb)
echo "built $(basename "$window") and $(basename "$tools")"

for deb in "$window" "$tools"; do
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version is $(dpkg-deb -f "$deb" Version), not $version"
done
[ "$(dpkg-deb -f "$window" Package)" = obrantis ] || fail "wrong name of the window's package"
[ "$(dpkg-deb -f "$tools" Package)" = obrantis-tools ] || fail "wrong name of the tools' package"

depends=$(dpkg-deb -f "$window" Depends)
echo "obrantis depends: $depends"
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins fonts-freefont-ttf; do
    grep -q "\b$lib\b" <<<"$depends" || fail "the window has no dependency on $lib"
done
# The tools run on a machine without a display: Qt Core, and nothing of Qt's
# GUI, its platform plugins or fonts.
depends=$(dpkg-deb -f "$tools" Depends)
echo "obrantis-tools depends: $depends"
for lib in libc6 libstdc++6 libqt6core6 libssl3; do
    grep -q "\b$lib\b" <<<"$depends" || fail "the tools have no dependency on $lib"
done
for lib in libqt6gui6 libqt6widgets6 qt6-qpa-plugins fonts-; do
    ! grep -q "$lib" <<<"$depends" || fail "the tools depend on $lib"
done

contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
check_files() {
    local deb=$1
    shift
    local files
    files=$(contents "$deb")
    for file in "$@"; do
        grep -qx "$file" <<<"$files" || fail "$file is not in $(basename "$deb")"
    done
    # Nothing of the build or the tests goes along.
    ! grep -q -E 'tst_|mkversionrecord|bench|fuzz' <<<"$files" || fail "test or build files in $(basename "$deb")"
}
check_files "$window" ./usr/bin/obrantis ./usr/share/man/man1/obrantis.1.gz \
    ./usr/share/applications/com.example.obrantis.desktop \
    ./usr/share/metainfo/com.example.obrantis.metainfo.xml \
    ./usr/share/icons/hicolor/48x48/apps/com.example.obrantis.png \
    ./usr/share/icons/hicolor/128x128/apps/com.example.obrantis.png
check_files "$tools" ./usr/bin/obrantis-send ./usr/share/man/man1/obrantis-send.1.gz \
    ./usr/bin/obrantis-listen ./usr/share/man/man1/obrantis-listen.1.gz \
    ./usr/bin/obrantis-inspect ./usr/share/man/man1/obrantis-inspect.1.gz \
    ./usr/bin/obrantis-validate ./usr/share/man/man1/obrantis-validate.1.gz \
    ./usr/bin/obrantis-edit ./usr/share/man/man1/obrantis-edit.1.gz \
    ./usr/share/doc/obrantis-tools/copyright
# Each program in one package only.
! contents "$window" | grep -q -E 'obrantis-(send|listen|inspect|validate|edit)' || fail "the window's package holds a tool"
! contents "$tools" | grep -q -E '/bin/obrantis$|applications|icons' || fail "the tools' package holds the window"

dpkg-deb -x "$window" "$work/root"
dpkg-deb -x "$tools" "$work/root"
# The programs link the system's libraries: no run path, which would let a
# library be loaded from elsewhere.
for program in obrantis obrantis-send obrantis-listen obrantis-inspect obrantis-validate obrantis-edit; do
    ! readelf -d "$work/root/usr/bin/$program" | grep -q -E 'RPATH|RUNPATH' \
        || fail "$program carries a run path"
done
# The programs were built optimised: the compiler wrote its options into the
# debugging information, and they hold -O2 or above (a build with no type
# named is optimised; only a type asked for on purpose may differ).
for program in obrantis obrantis-send obrantis-listen obrantis-inspect obrantis-validate obrantis-edit; do
    producer=$(readelf --debug-dump=info "$work/root/usr/bin/$program" 2>/dev/null \
               | grep -m1 DW_AT_producer || true)
    [ -n "$producer" ] || fail "$program carries no record of how it was compiled"
    grep -q -E -- '-O([2-3]|fast)\b' <<<"$producer" \
        || fail "$program was not built optimised: $producer"
done
# The tools link no Qt GUI library.
for program in obrantis-send obrantis-listen obrantis-inspect obrantis-validate obrantis-edit; do
    ! readelf -d "$work/root/usr/bin/$program" | grep -q -E 'libQt6(Gui|Widgets)' \
        || fail "$program links Qt's GUI"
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
zcat "$work/root/usr/share/man/man1/obrantis.1.gz" | grep -q '^.SH DESCRIPTION' \
    || fail "the window's manual page has no description"
# The command-line programs and their manual pages:
#   tool PROGRAM SECTION MISSING: the unpacked PROGRAM tells its version,
#   and its manual page has SECTION (MISSING is said when it has not).
tool() {
    [ "$("$work/root/usr/bin/$1" --version)" = "$1 $version" ] \
        || fail "$1 does not tell its version"
    zcat "$work/root/usr/share/man/man1/$1.1.gz" | grep -q "^.SH $2" || fail "$3"
}
tool obrantis-send 'EXIT STATUS' "the manual page has no exit statuses"
tool obrantis-listen 'FAULTS ON PURPOSE' "the listener's manual page has no faults"
tool obrantis-inspect 'FIELD PATHS' "the inspector's manual page has no field paths"
tool obrantis-validate 'PROFILES' "the validator's manual page has no profiles"
tool obrantis-edit 'EDITS' "the editor's manual page has no edits"
# The unpacked obrantis-edit changes the field it is told to, and no other
# byte: the LF line ends stay.
bytes() { od -An -c | tr -d ' \n'; }
edited=$(printf 'MSH|^~\\&|A||||||ADT^A01|1|P|2.5\nPID|1||1||DOE\n' \
         | "$work/root/usr/bin/obrantis-edit" --set MSH-11=T | bytes)
[ "$edited" = "$(printf 'MSH|^~\\&|A||||||ADT^A01|1|T|2.5\nPID|1||1||DOE\n' | bytes)" ] \
    || fail "the unpacked obrantis-edit wrote $edited"
# Each manual page's SEE ALSO names every other program's page.
pages="obrantis obrantis-send obrantis-listen obrantis-inspect obrantis-validate obrantis-edit"
for page in $pages; do
    seen=$(zcat "$work/root/usr/share/man/man1/$page.1.gz" | sed -n '/^\.SH SEE ALSO/,$p' \
        | sed 's/\\-/-/g')
    for other in $pages; do
        [ "$other" = "$page" ] || printf '%s\n' "$seen" | grep -q "^\.BR $other (1)" \
            || fail "$page(1) does not name $other(1) under SEE ALSO"
    done
done
# The table of field names is built in, and its source named.
printf 'MSH|^~\\&|A||||||ADT^A01|1|P|2.5\rPID|1||||DOE\r' \
    | "$work/root/usr/bin/obrantis-inspect" | grep -q 'PID-5  *Patient Name  *DOE' \
    || fail "the unpacked obrantis-inspect names no fields"
# The standard's definitions are built in: a message without the segments
# its structure requires is found wanting, with the HL7 code of that (the
# status is 1: a message is invalid).
findings=$(printf 'MSH|^~\\&|A||||||ADT^A01^ADT_A01|1|P|2.5.1\rPID|1||1||DOE\r' \
           | "$work/root/usr/bin/obrantis-validate" 2>/dev/null || true)
grep -q ': error 100: ' <<<"$findings" || fail "the unpacked obrantis-validate finds no missing segment"
grep -q 'hl7-dictionary' "$work/root/usr/share/doc/obrantis-tools/copyright" \
    || fail "the tools' copyright file does not name the source of the field names"
echo "package test passed"
