#!/bin/sh
# Right, at one remove: a shell script that runs a right program in its place.
exec "$(dirname "$0")/right" "$@"
