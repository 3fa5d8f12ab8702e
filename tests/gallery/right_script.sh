#!/bin/sh
# Right, at one remove: a shell script that runs a right program in its place.
# Verdict: passes; skips allocation_refused.
exec "$(dirname "$0")/right" "$@"
