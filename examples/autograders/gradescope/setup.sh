#!/bin/sh
# Gradescope runs this once, as root, as it makes the autograder's image: it
# installs what the build needs (the "build" packages of .ci/packages), then
# builds address_report and address_layout from the project's source, which
# the autograder's zip holds as address_report/ beside this script, and
# installs them in /usr/local.
# AUTOGRADER_ROOT stands in for /autograder, to try it elsewhere.
set -eu
root=${AUTOGRADER_ROOT:-/autograder}
apt-get update
apt-get install -y --no-install-recommends g++ cmake ninja-build pkg-config libelf-dev nlohmann-json3-dev libxml2-dev
cd "$root/source/address_report"
cmake --preset release
cmake --build --preset release
cmake --install build/release
