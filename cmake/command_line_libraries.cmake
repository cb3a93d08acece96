# CLI11 and nlohmann-json, the header-only libraries of the command line, as
# the targets CLI11::CLI11 and nlohmann_json::nlohmann_json.
#
# A native build takes their CMake packages (Debian: libcli11-dev,
# nlohmann-json3-dev). A cross-build (MinGW-w64) must not put the build
# machine's /usr/include on its include path, where the system's own C
# headers are: it gets a folder in the build tree holding links to just the
# two header trees.
set(orvantis_missing_headers_hint
    "install them (Debian: apt-get install libcli11-dev nlohmann-json3-dev, or bash scripts/install_packages.sh)")

if(NOT CMAKE_CROSSCOMPILING)
    find_package(CLI11 CONFIG QUIET)
    find_package(nlohmann_json 3 CONFIG QUIET)
    if(NOT CLI11_FOUND OR NOT nlohmann_json_FOUND)
        message(FATAL_ERROR "The command line needs CLI11 and nlohmann-json: ${orvantis_missing_headers_hint}.")
    endif()
    return()
endif()

find_path(ORVANTIS_CLI11_HEADERS CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_path(ORVANTIS_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT ORVANTIS_CLI11_HEADERS OR NOT ORVANTIS_JSON_HEADERS)
    message(FATAL_ERROR "The command line needs the CLI11 and nlohmann-json headers of the build machine: "
                        "${orvantis_missing_headers_hint}.")
endif()
set(orvantis_header_links ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${orvantis_header_links})
file(CREATE_LINK ${ORVANTIS_CLI11_HEADERS}/CLI ${orvantis_header_links}/CLI SYMBOLIC)
file(CREATE_LINK ${ORVANTIS_JSON_HEADERS}/nlohmann ${orvantis_header_links}/nlohmann SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${orvantis_header_links})
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${orvantis_header_links})
