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
    # cairo draws the GIS program's --preview pictures.
    [ -f /usr/include/cairo/cairo.h ] || echo libcairo2-dev
    command -v pkg-config >/dev/null || echo pkg-config
    [ -f /usr/include/proj.h ] || echo libproj-dev
    if [ "${1:-}" = tools ]; then
        command -v gdal_translate >/dev/null || echo gdal-bin
        /usr/bin/python3 -c 'import osgeo' 2>/dev/null || echo python3-gdal
    fi
}

# missing_python_packages [tests]: prints the Debian packages of the Python
# module that are missing: what it builds and imports with, and with
# "tests", what its tests and Dask's use.
missing_python_packages() {
    [ -f /usr/include/pybind11/pybind11.h ] || echo pybind11-dev
    /usr/bin/python3 -c 'import pybind11' 2>/dev/null || echo python3-pybind11
    [ -x /usr/bin/python3-config ] || echo python3-dev
    /usr/bin/python3 -c 'import numpy' 2>/dev/null || echo python3-numpy
    if [ "${1:-}" = tests ]; then
        local module package
        for module in pytest:python3-pytest pandas:python3-pandas dask:python3-dask distributed:python3-distributed \
                      xarray:python3-xarray rioxarray:python3-rioxarray; do
            package=${module#*:}
            /usr/bin/python3 -c "import ${module%%:*}" 2>/dev/null || echo "$package"
        done
    fi
}

# missing_qgis_packages: prints the Debian packages missing for the QGIS
# plugin's tests: QGIS's Python bindings and qgis_process, pytest, numpy.
missing_qgis_packages() {
    /usr/bin/python3 -c 'import qgis.core' 2>/dev/null || echo python3-qgis
    command -v qgis_process >/dev/null || echo qgis
    /usr/bin/python3 -c 'import pytest' 2>/dev/null || echo python3-pytest
    /usr/bin/python3 -c 'import numpy' 2>/dev/null || echo python3-numpy
}
