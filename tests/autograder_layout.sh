#!/bin/sh
# The Gradescope autograder of examples/autograders/gradescope/, run as
# Gradescope runs it: in a root laid out as its image is (source/,
# submission/, results/ under AUTOGRADER_ROOT: /autograder in a fresh
# Debian root, where .ci/fresh runs this, or a scratch folder, made here
# where none is given), on a right, a wrong and a submission that does not
# build, each time reading back the results.json it wrote.
# usage: tests/autograder_layout.sh GALLERY_SOURCES
# (ADDRESS_LAYOUT: the tool, where it is not on PATH.)
set -eu
gallery=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
made=""
if [ -z "${AUTOGRADER_ROOT:-}" ]; then
	made=$(mktemp -d "${TMPDIR:-/tmp}/autograder.XXXXXX")
	AUTOGRADER_ROOT=$made/autograder
	trap 'rm -rf "$made"' EXIT
fi
export AUTOGRADER_ROOT
root=$AUTOGRADER_ROOT
fail() { echo "autograder_layout: $*" >&2; exit 1; }

rm -rf "$root/source" "$root/submission" "$root/results"
mkdir -p "$root/source" "$root/submission" "$root/results"
cp "$here/examples/autograders/gradescope/run_autograder" "$here/examples/autograders/gradescope/points.txt" "$root/source/"

# One submission, handed in as main.c; what its results.json says.
grade() {
	rm -rf "$root/submission" "$root/results"
	mkdir -p "$root/submission" "$root/results"
	cp "$1" "$root/submission/main.c"
	"$root/source/run_autograder" > "$root/log" 2>&1 || fail "run_autograder exited with $? on $1: $(cat "$root/log")"
	[ -s "$root/results/results.json" ] || fail "no results.json for $1: $(cat "$root/log")"
	cat "$root/results/results.json"
}

# The score and the most it could be, from the document's first keys.
score_of() { sed -n 's/^{"score":\([0-9.]*\),"max_score":\([0-9.]*\),.*/\1 \2/p'; }

right=$(grade "$gallery/right.c")
set -- $(printf '%s' "$right" | score_of)
[ $# -eq 2 ] || fail "no score in: $right"
[ "$1" = "$2" ] || fail "the right submission scored $1 of $2: $right"
case $right in *'"status":"failed"'*) fail "a test of the right submission failed: $right" ;; esac
case $right in *'"name":"heap","score":2,"max_score":2'*) ;; *) fail "heap is not worth points.txt's 2: $right" ;; esac

wrong=$(grade "$gallery/wrong_status.c")
set -- $(printf '%s' "$wrong" | score_of)
[ $# -eq 2 ] && [ "$1" != "$2" ] || fail "the wrong submission scored all its points: $wrong"
case $wrong in *'"name":"status","score":0'*'"status":"failed"'*) ;; *) fail "status did not fail: $wrong" ;; esac
case $wrong in *'"name":"status: what came"'*'"visibility":"after_published"'*) ;; *) fail "no evidence after_published: $wrong" ;; esac

printf '/* Error: a syntax error. */\nint main(void) { return 42 }\n' > "$root/broken.c"
broken=$(grade "$root/broken.c")
set -- $(printf '%s' "$broken" | score_of)
case ${1:-} in 0 | 0.0) ;; *) false ;; esac || fail "a submission that does not build scored ${1:-nothing}: $broken"
case $broken in *'"name":"builds and runs"'*'error'*) ;; *) fail "no compiler's words: $broken" ;; esac
echo "autograder_layout: right, wrong and broken submissions graded as they should be in $root"
