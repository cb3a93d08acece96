#!/usr/bin/env bash
# Runs the program under Valgrind's memcheck once on every input format, and
# on two runs that stop: no invalid access, no use of an undefined value and
# no leak may be reported. The grids the program keeps to its end on purpose
# show as "still reachable", which is not an error.
#
#   bash scripts/valgrind.sh [program]      # default: build/orvantis_gauge
#
# The inputs are the samples (samples/images/site1), with the formats they
# lack made from them: a 32-bit DEM from the 16-bit one, a 24-bit BMP from
# the 8-bit one, and copies without descriptors, whose size the dialogue asks.
set -euo pipefail
cd "$(dirname "$0")/.."

program=$(realpath "${1:-build/orvantis_gauge}")
if ! command -v valgrind >/dev/null; then
    source scripts/install_packages.sh
    install_packages valgrind
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
site="$root/images/site1"
mkdir -p "$site"
cp samples/images/site1/dem.asc samples/images/site1/dem_m2.raw samples/images/site1/dem_m2.txt \
   samples/images/site1/zone.asc samples/images/site1/zone.raw samples/images/site1/zone.txt \
   samples/images/site1/zone.bmp "$site"/
perl -e 'local $/; my $d = <STDIN>; print pack("l<*", unpack("v*", $d));' <"$site/dem_m2.raw" >"$site/dem_m4.raw"
sed '3s/.*/4/' "$site/dem_m2.txt" >"$site/dem_m4.txt"
cp "$site/dem_m4.raw" "$site/nodescr_m4.raw"
cp "$site/zone.raw" "$site/bare.raw"
# 8-bit grey BMP -> 24-bit: each palette index becomes three equal bytes.
perl -e '
    local $/; my $b = <STDIN>;
    my ($w, $h) = unpack("x18 l< l<", $b);
    my $in = ($w + 3) & ~3; my $out = (3 * $w + 3) & ~3;
    my $pixels = "";
    for my $r (0 .. $h - 1) {
        my $row = join("", map { $_ x 3 } split(//, substr($b, 1078 + $r * $in, $w)));
        $pixels .= $row . ("\0" x ($out - 3 * $w));
    }
    my $header = substr($b, 0, 54);
    substr($header, 2, 4) = pack("V", 54 + length $pixels);
    substr($header, 10, 4) = pack("V", 54);
    substr($header, 28, 2) = pack("v", 24);
    substr($header, 34, 4) = pack("V", length $pixels);
    print $header, $pixels;' <"$site/zone.bmp" >"$site/zone24.bmp"
lines=$(sed -n 1p "$site/dem_m2.txt")
columns=$(sed -n 2p "$site/dem_m2.txt")
printf 'not a bitmap\n' >"$site/text.bmp"

failures=0
# run NAME EXPECTED_EXIT DIALOGUE
run() {
    local name=$1 expected=$2 dialogue=$3 status=0
    printf '%b' "$dialogue" >"$root/stdin"
    (cd "$root" && valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
        "$program" <"$root/stdin" >"$root/stdout" 2>"$root/valgrind.txt") || status=$?
    if [ "$status" -eq "$expected" ] && [ ! -s "$root/valgrind.txt" ]; then
        echo "valgrind clean: $name (exit $status)"
    else
        echo "valgrind FAILED: $name (exit $status, expected $expected)" >&2
        cat "$root/valgrind.txt" >&2
        tail -c 600 "$root/stdout" >&2
        failures=$((failures + 1))
    fi
}

run "ASCII DEM, ASCII mask" 0 'site1\ndem\n0\nzone\n2\n'
run "16-bit DEM, raw mask" 0 'site1\ndem\n1\n0\n\n1\n75\nzone\n0\n'
run "32-bit DEM, 8-bit BMP mask" 0 'site1\ndem\n1\n1\n1\n75\nzone\n1\n'
run "32-bit DEM without descriptor, 24-bit BMP mask" 0 "site1\nnodescr\n1\n1\n$lines\n$columns\n75\n1\n75\nzone24\n1\n"
run "ASCII DEM, raw mask without descriptor" 0 "site1\ndem\n0\nbare\n0\n$lines\n$columns\n75\n"
run "stop: a mask that is no BMP" 1 'site1\ndem\n0\ntext\n1\n'
run "stop: input ends at the unit menu" 1 'site1\ndem\n1\n0\n'

if [ "$failures" -gt 0 ]; then
    echo "$failures valgrind run(s) failed" >&2
    exit 1
fi
