#!/usr/bin/env bash
# The Windows build of orvantis_gauge, run under Wine and compared with the
# Linux build on the same inputs and the same dialogue.
#
#   tests/windows/run_wine_tests.sh [--linux-program PATH] [--windows-build DIR]
#                                   [--linux-build DIR] [--keep]
#
#   --linux-program PATH  the Linux orvantis_gauge to compare with; without it
#                         the program is built into --linux-build
#                         (default build-wine-linux)
#   --windows-build DIR   folder of the cross-build (default build-windows)
#   --keep                keep the temporary folder (Wine prefix, transcripts)
#
# What it does:
#  1. Installs the MinGW-w64 cross-compiler and Wine from Debian's packages
#     when they are missing (as root; apt-get update runs once).
#  2. Cross-builds orvantis_gauge.exe with cmake/mingw-w64-x86_64.cmake from
#     scratch, and checks that the build printed no warning and that the
#     executable needs no MinGW runtime DLL (it is linked statically).
#  3. Creates a Wine prefix in a temporary folder (HOME and the XDG folders
#     point there too, so nothing is written to the real home) and lays the
#     same inputs into <prefix>/drive_c/images/site1/ for Wine and into
#     <scratch>/images/site1/ for Linux. The inputs are samples/images/site1
#     when it is there, or small files made below otherwise.
#  4. Runs each case on both systems with the dialogue as standard input and
#     standard output and standard error sent to files. None of the three may
#     be a terminal: Wine would then give the program a console, and the key
#     waits would read the keyboard instead of the dialogue.
#  5. Compares, case by case: the exit code with the expected one, standard
#     output and standard error, and every file of the images folder.
#
# Line ends. Windows text files end their lines with CR LF: the report and
# the descriptor files are written in text mode, and standard output in text
# mode writes CR LF as well, also through a pipe or into a file (Wine's C
# runtime does exactly what the Windows one does). So every comparison of
# text takes the Linux bytes, turns each LF into CR LF and nothing else, and
# then asks for byte equality with the Windows bytes. A lone CR (the progress
# lines end with one) stays a lone CR on both systems. Binary inputs (.raw,
# .bmp) are compared byte for byte. The text inputs (.asc, .txt) are laid out
# with LF for Linux and with CR LF for Windows, as each system's users have
# them, so the same rule holds for every file of the folder.
#
# The command-line cases run the program with arguments in the images
# folder of each system and are compared in the same way.
#
# Exit code 0 when every case passed; the last line is "N passed, M failed".
set -u -o pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$script_dir/../.." && pwd)

linux_program=""
windows_build="$repo/build-windows"
linux_build="$repo/build-wine-linux"
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --linux-program) linux_program=$2; shift 2 ;;
        --windows-build) windows_build=$2; shift 2 ;;
        --linux-build) linux_build=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

started=$(date +%s)
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; }

finish() {
    echo "wine tests took $(( $(date +%s) - started )) s"
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ] && exit 0
    exit 1
}

# --- 1. tools -------------------------------------------------------------

missing_packages=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing_packages+=(g++-mingw-w64-x86-64)
command -v wine >/dev/null || missing_packages+=(wine wine64)
command -v cmake >/dev/null || missing_packages+=(cmake)
# The command line's header-only libraries, which the cross-build takes from the build machine.
[ -f /usr/include/CLI/CLI.hpp ] || missing_packages+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || missing_packages+=(nlohmann-json3-dev)
if [ -z "$linux_program" ]; then
    command -v g++ >/dev/null || missing_packages+=(g++)
    command -v make >/dev/null || missing_packages+=(make)
fi
source "$repo/scripts/install_packages.sh"
if ! install_packages "${missing_packages[@]}"; then
    fail "tools: ${missing_packages[*]} missing and not installed"
    finish
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvantis_wine.XXXXXX")
export WINEPREFIX="$tmp/prefix"
export WINEDEBUG=-all
# No Mono, no Gecko, no desktop menu entries: the program needs none of them.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"

cleanup() {
    # Ends the wine server of this prefix only (it would linger a few seconds).
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1 || true
    fi
    if [ "$keep" -eq 1 ]; then
        echo "temporary folder kept: $tmp"
    else
        rm -rf "$tmp"
    fi
}
trap cleanup EXIT

# --- 2. builds ------------------------------------------------------------

build_log="$tmp/windows-build.log"
{
    cmake -S "$repo" -B "$windows_build" \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DORVANTIS_BUILD_TESTS=OFF \
        && cmake --build "$windows_build" --target orvantis_gauge --clean-first -j "$(nproc)"
} >"$build_log" 2>&1
build_status=$?
windows_program="$windows_build/orvantis_gauge.exe"
if [ $build_status -ne 0 ] || [ ! -f "$windows_program" ]; then
    fail "cross-build: cmake failed (see below)"
    tail -n 40 "$build_log"
    finish
fi
if grep -q -i 'warning' "$build_log"; then
    fail "cross-build: the compiler warned"
    grep -i -A3 'warning' "$build_log" | head -n 40
else
    # A MinGW runtime DLL (libstdc++, libgcc, libwinpthread) would mean a dynamic link.
    runtime_dlls=$(x86_64-w64-mingw32-objdump -p "$windows_program" | awk '/DLL Name:/ {print $3}' \
                   | grep -i -E '^lib' || true)
    if [ -n "$runtime_dlls" ]; then
        fail "cross-build: orvantis_gauge.exe needs $runtime_dlls (not linked statically)"
    else
        pass "cross-build: orvantis_gauge.exe built without warnings, statically linked"
    fi
fi

if [ -z "$linux_program" ]; then
    if ! { cmake -S "$repo" -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DORVANTIS_BUILD_TESTS=OFF \
           && cmake --build "$linux_build" --target orvantis_gauge -j "$(nproc)"; } >"$tmp/linux-build.log" 2>&1; then
        fail "linux build: cmake failed (see below)"
        tail -n 40 "$tmp/linux-build.log"
        finish
    fi
    linux_program="$linux_build/orvantis_gauge"
fi
linux_program=$(cd "$(dirname "$linux_program")" && pwd)/$(basename "$linux_program")

# --- 3. inputs and the Wine prefix ---------------------------------------

# Small inputs, used when samples/images/site1 is not there, laid out as the
# samples are: a DEM of 104 lines and 10 columns with a tilted, slightly rough
# relief (pixel 2 m; metres with one decimal in dem.asc, whole decimetres in
# dem_m2.raw), and a mask whose area has a cut corner and a one-pixel spur, in every
# format. Past 100 lines the readers print a progress line ending in a lone
# CR; a width of 10 gives the BMP rows two bytes of padding.
make_inputs() {
    local dir=$1
    mkdir -p "$dir"
    perl - "$dir" <<'PERL'
use strict; use warnings;
my $dir = shift;
my ($lines, $cols, $pix) = (104, 10, 2);
my (@dem, @mask);
for my $i (0 .. $lines - 1) {
    for my $j (0 .. $cols - 1) {
        push @dem, 1000 + 30 * $i + 20 * $j + ($i * $j) % 7;    # decimetres
        my $inside = ($i >= 2 && $i <= 100 && $j >= 2 && $j <= 7 && !($i == 2 && $j == 2))
                     || ($i == 101 && $j == 4);
        push @mask, $inside ? 1 : 0;
    }
}
sub put { my ($name, $bytes) = @_; open my $f, '>:raw', "$dir/$name" or die "$name: $!"; print $f $bytes; close $f; }
sub grid {
    my @values = @_;
    my $text = "ncols $cols\nnrows $lines\nxllcorner 0.0\nyllcorner 0.0\ncellsize $pix\nNODATA_value -9999\n";
    $text .= join(' ', splice(@values, 0, $cols)) . "\n" while @values;
    return $text;
}
my ($min, $max) = (sort { $a <=> $b } @dem)[0, -1];
put('dem.asc', grid(map { sprintf '%.1f', $_ / 10 } @dem));
put('zone.asc', grid(@mask));
put('dem_m2.raw', pack('v*', @dem));
put('dem_m2.txt', "$lines\n$cols\n1\n$min\n$max\n$pix\n");
put('zone.raw', pack('C*', @mask));
put('zone.txt', "$lines\n$cols\n1\n0\n255\n$pix\n");
# 8-bit BMP with the grey palette; rows bottom-up, each padded to 4 bytes.
my $row_bytes = ($cols + 3) & ~3;
my $pixels = '';
for (my $i = $lines - 1; $i >= 0; --$i) {
    $pixels .= pack('C*', @mask[$i * $cols .. $i * $cols + $cols - 1]) . "\0" x ($row_bytes - $cols);
}
my $palette = join '', map { pack('C4', $_, $_, $_, 0) } 0 .. 255;
my $header = pack('a2 V v v V V V V v v V V V V V V', 'BM', 1078 + length $pixels, 0, 0, 1078, 40,
                  $cols, $lines, 1, 8, 0, length $pixels, 10000, 10000, 0, 0);
put('zone.bmp', $header . $palette . $pixels);
PERL
}

source_dir="$repo/samples/images/site1"
if [ -f "$source_dir/dem.asc" ] && [ -f "$source_dir/dem_m2.raw" ] && [ -f "$source_dir/dem_m2.txt" ] \
   && [ -f "$source_dir/zone.asc" ] && [ -f "$source_dir/zone.raw" ] && [ -f "$source_dir/zone.txt" ] \
   && [ -f "$source_dir/zone.bmp" ]; then
    echo "inputs: $source_dir"
else
    source_dir="$tmp/inputs/site1"
    make_inputs "$source_dir"
    echo "inputs: samples/images/site1 is incomplete, small inputs made in the temporary folder"
fi

# The DEM's size and pixel size, for the questions asked when its descriptor is missing.
read -r dem_lines dem_cols _ _ _ dem_pix <<<"$(tr -d '\r' <"$source_dir/dem_m2.txt" | tr -s ' \t\n' ' ')"

linux_root="$tmp/linux"      # stands for the drive root "c:\" of the Linux run
windows_root="$WINEPREFIX/drive_c"
windows_work="$tmp/wine-work" # the working folder of the Wine runs
results="$tmp/results"
mkdir -p "$linux_root/images/site1" "$windows_work" "$results"

boot_started=$(date +%s)
if ! timeout 300 wineboot -i </dev/null >"$tmp/wineboot.log" 2>&1 || ! timeout 120 wineserver -w; then
    fail "wine: the prefix could not be created (see below)"
    tail -n 20 "$tmp/wineboot.log"
    finish
fi
echo "wine prefix created in $(( $(date +%s) - boot_started )) s"
mkdir -p "$windows_root/images/site1"

linux_dir="$linux_root/images/site1"
windows_dir="$windows_root/images/site1"

# LF to CR LF, nothing else.
crlf() { perl -0777 -pe 's/\n/\r\n/g'; }
# Any line end to LF.
lf() { perl -0777 -pe 's/\r\n/\n/g'; }

is_text() { case "$1" in *.txt|*.asc) return 0 ;; *) return 1 ;; esac; }

# Lays input file $1 (a name in the source folder) into both folders.
lay_input() {
    local name=$1
    if is_text "$name"; then
        lf <"$source_dir/$name" >"$linux_dir/$name"
        lf <"$source_dir/$name" | crlf >"$windows_dir/$name"
    else
        cp "$source_dir/$name" "$linux_dir/$name"
        cp "$source_dir/$name" "$windows_dir/$name"
    fi
}
for name in dem.asc dem_m2.raw dem_m2.txt zone.asc zone.raw zone.txt zone.bmp; do
    lay_input "$name"
done

# The 32-bit DEM: the 16-bit samples widened to little-endian int32, with its descriptor.
perl -0777 -ne 'print pack("l<*", unpack("v*", $_))' <"$source_dir/dem_m2.raw" >"$linux_dir/dem_m4.raw"
cp "$linux_dir/dem_m4.raw" "$windows_dir/dem_m4.raw"
read -r dem_min dem_max <<<"$(perl -0777 -ne 'my @v = sort { $a <=> $b } unpack("v*", $_); print "$v[0] $v[-1]"' \
                              <"$source_dir/dem_m2.raw")"
printf '%d\n%d\n4\n%d\n%d\n%d\n' "$dem_lines" "$dem_cols" "$dem_min" "$dem_max" "$dem_pix" >"$linux_dir/dem_m4.txt"
crlf <"$linux_dir/dem_m4.txt" >"$windows_dir/dem_m4.txt"

# --- 4. the cases ---------------------------------------------------------

# Byte comparison of two files; on a difference, shows the first differing lines.
same_bytes() {
    local expected=$1 actual=$2 what=$3
    if cmp -s "$expected" "$actual"; then
        return 0
    fi
    problems+=("$what differs from the Linux run's (with CR LF for LF): $(cmp "$expected" "$actual" 2>&1 \
               | head -n 1 | sed -e 's/.* differ: /first difference at /' -e 's/^cmp: EOF on .*after/one ends after/')")
    details+=("$what, < Linux with CR LF, > Wine:"$'\n'"$(diff <(cat -A "$expected") <(cat -A "$actual") | head -n 12)")
    return 1
}

# Runs one case on both systems and compares.
#   $1 name, $2 dialogue, $3 expected exit code; then the case's own checks
#   run as the function named in $4 (may be empty).
run_case() {
    local name=$1 dialogue=$2 expected_code=$3 extra_check=$4
    local in="$results/$name.in"
    printf '%b' "$dialogue" >"$in"

    (cd "$linux_root" && timeout 60 "$linux_program" <"$in" >"$results/$name.linux.out" 2>"$results/$name.linux.err")
    local linux_code=$?
    (cd "$windows_work" && timeout 120 wine "$windows_program" <"$in" >"$results/$name.wine.out" 2>"$results/$name.wine.err")
    local wine_code=$?
    compare_case "$name" "$expected_code" "$extra_check" "$linux_code" "$wine_code"
}

# Runs one command-line case on both systems, in the images folder, with no
# standard input, and compares.
#   $1 name, $2 expected exit code, $3 the case's own checks (may be empty);
#   the arguments follow.
run_cli_case() {
    local name=$1 expected_code=$2 extra_check=$3
    shift 3
    (cd "$linux_dir" && timeout 60 "$linux_program" "$@" </dev/null >"$results/$name.linux.out" 2>"$results/$name.linux.err")
    local linux_code=$?
    (cd "$windows_dir" && timeout 120 wine "$windows_program" "$@" </dev/null >"$results/$name.wine.out" 2>"$results/$name.wine.err")
    local wine_code=$?
    compare_case "$name" "$expected_code" "$extra_check" "$linux_code" "$wine_code"
}

# Compares the outputs of a case run on both systems: exit codes, standard
# output and error, and every file of the images folder.
compare_case() {
    local name=$1 expected_code=$2 extra_check=$3 linux_code=$4 wine_code=$5
    problems=()
    details=()

    [ "$linux_code" -eq "$expected_code" ] || problems+=("the Linux run ended with exit code $linux_code, not $expected_code")
    [ "$wine_code" -eq "$expected_code" ] || problems+=("the Wine run ended with exit code $wine_code, not $expected_code")

    crlf <"$results/$name.linux.out" >"$results/$name.linux.out.crlf"
    same_bytes "$results/$name.linux.out.crlf" "$results/$name.wine.out" "standard output"
    crlf <"$results/$name.linux.err" >"$results/$name.linux.err.crlf"
    same_bytes "$results/$name.linux.err.crlf" "$results/$name.wine.err" "standard error"

    # Every file of the folder: the same names, and the same contents.
    local linux_names windows_names
    linux_names=$(cd "$linux_dir" && ls -A)
    windows_names=$(cd "$windows_dir" && ls -A)
    if [ "$linux_names" != "$windows_names" ]; then
        problems+=("the folder holds other files: Linux: $(echo $linux_names); Wine: $(echo $windows_names)")
    else
        local file
        for file in $linux_names; do
            if is_text "$file"; then
                crlf <"$linux_dir/$file" >"$results/$name.expected.$file"
                same_bytes "$results/$name.expected.$file" "$windows_dir/$file" "$file"
            else
                same_bytes "$linux_dir/$file" "$windows_dir/$file" "$file"
            fi
        done
    fi

    [ -z "$extra_check" ] || "$extra_check"

    if [ ${#problems[@]} -eq 0 ]; then
        pass "$name"
    else
        fail "$name"
        local problem
        for problem in "${problems[@]}"; do echo "    $problem"; done
        for problem in "${details[@]}"; do [ -z "$problem" ] || echo "$problem" | sed 's/^/      /'; done
    fi
}

report="$windows_dir/dem_surf_info.txt"
report_header="$results/report.header"
printf '\r\n\t\tPROGRAM ORVANTIS_GAUGE \r\n' >"$report_header"

# The report of a complete run: there, in CR LF, with the program's header.
check_complete_report() {
    if [ ! -f "$report" ]; then
        problems+=("the Wine run left no report dem_surf_info.txt")
    elif ! cmp -s -n "$(wc -c <"$report_header")" "$report_header" "$report"; then
        problems+=("the report does not begin with the program's header line in CR LF")
    fi
}

check_raw16_run() {
    check_complete_report
    # The descriptor made by this run holds what the removed one held (the
    # input's true range, the pixel size typed), with CR LF.
    lf <"$source_dir/dem_m2.txt" | crlf >"$results/dem_m2.txt.original"
    cmp -s "$results/dem_m2.txt.original" "$windows_dir/dem_m2.txt" \
        || problems+=("the new descriptor dem_m2.txt is not the removed one with CR LF: $(lf <"$windows_dir/dem_m2.txt" | tr '\n' ' ')")
}

earlier_report="an earlier report: it stays as it is"
check_missing_dem() {
    [ "$(cat "$windows_dir/nodem_surf_info.txt" 2>/dev/null)" = "$earlier_report" ] \
        || problems+=("the earlier report nodem_surf_info.txt was changed")
    grep -q 'nodem.asc unknown' "$results/missing-dem.wine.out" \
        || problems+=("the transcript does not name the missing c:\\images\\site1\\nodem.asc")
}

check_second_run() {
    check_complete_report
    if cmp -s "$report" "$results/report.before"; then
        problems+=("the report is still the first run's")
    fi
}

# An ASCII DEM with an ASCII mask: the whole run.
run_case "ascii-dem-ascii-mask" "site1\ndem\n0\nzone\n2\n" 0 check_complete_report

# A 16-bit raw DEM whose descriptor is missing: lines, columns and pixel size
# are asked and the descriptor is created; the line break after the pixel size
# is the key read while the 16-bit grid is released; then the unit menu
# (decimetres) and the pixel size in metres, and the BMP mask.
rm -f "$linux_dir/dem_m2.txt" "$windows_dir/dem_m2.txt"
run_case "raw16-dem-new-descriptor-bmp-mask" \
    "site1\ndem\n1\n0\n$dem_lines\n$dem_cols\n$dem_pix\n1\n$dem_pix\nzone\n1\n" 0 check_raw16_run

# A 32-bit raw DEM with its descriptor (no size question, no key wait while
# reading), in decimetres, with the raw mask and its descriptor.
run_case "raw32-dem-raw-mask" "site1\ndem\n1\n1\n1\n$dem_pix\nzone\n0\n" 0 check_complete_report

# A missing DEM: the message, one key, exit code 1, and the earlier report of
# that name left as it was.
printf '%s' "$earlier_report" >"$linux_dir/nodem_surf_info.txt"
printf '%s' "$earlier_report" >"$windows_dir/nodem_surf_info.txt"
run_case "missing-dem" "site1\nnodem\n0\n" 1 check_missing_dem

# The ASCII DEM again, now with the raw mask: the earlier report is replaced.
cp "$report" "$results/report.before" 2>/dev/null || true
run_case "second-run-replaces-report" "site1\ndem\n0\nzone\n0\n" 0 check_second_run

# The command line, on the same files: results on standard output, the
# report and the surface grid as text files (CR LF on Windows), a usage
# error (exit code 2) and a missing file (exit code 1, no file left).
check_cli_outputs() {
    [ -f "$windows_dir/cli_report.txt" ] || problems+=("the Wine run left no report cli_report.txt")
    [ -f "$windows_dir/cli_surface.asc" ] || problems+=("the Wine run left no surface grid cli_surface.asc")
}
check_cli_nothing_written() {
    [ ! -e "$windows_dir/cli_missing.txt" ] || problems+=("the Wine run left cli_missing.txt behind")
}
run_cli_case "cli-ascii-json" 0 "" --format json dem.asc zone.asc
run_cli_case "cli-raw16-bmp-csv-report-surface-grid" 0 check_cli_outputs \
    --unit dm --format csv --report cli_report.txt --surface-grid cli_surface.asc dem_m2.raw zone.bmp
run_cli_case "cli-raw32-raw-zones-text" 0 "" --zones --unit dm --threads 3 dem_m4.raw zone.raw
run_cli_case "cli-help" 0 "" --help
run_cli_case "cli-usage-error" 2 "" --format xml dem.asc zone.asc
run_cli_case "cli-missing-mask" 1 check_cli_nothing_written --report cli_missing.txt dem.asc nozone.asc

finish
