# Sourced by the build, test and benchmark scripts.
#
# install_packages PACKAGE...: installs the Debian packages named (those the
# caller found missing); nothing to do without arguments. Installing needs
# root: otherwise it says what to install and returns 1, as it does when
# apt-get fails.
install_packages() {
    [ $# -gt 0 ] || return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: $*. Install them (apt-get install $*) and run again." >&2
        return 1
    fi
    echo "Installing $*"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -qq >/dev/null \
        && DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "$@" >/dev/null \
        || { echo "apt-get could not install $*" >&2; return 1; }
}

# missing_gdal_packages [tools]: prints the Debian packages of GDAL that are
# missing: the library the build links (libgdal-dev) and, with "tools", the
# command-line tools that the tests and the benchmark make their data with.
missing_gdal_packages() {
    [ -f /usr/include/gdal/gdal.h ] || echo libgdal-dev
    if [ "${1:-}" = tools ]; then
        command -v gdal_translate >/dev/null || echo gdal-bin
        /usr/bin/python3 -c 'import osgeo' 2>/dev/null || echo python3-gdal
    fi
}
