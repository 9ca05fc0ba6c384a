# Shared by the program's end-to-end tests (sourced): a scratch folder to
# work in, failures counted, and refusals checked.  Expects $veltrum and $data.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect_refusals CASE...: each "name|arguments|pattern" exits 2 having
# written nothing to stdout, left input.csv as it was, and said one line on
# stderr matching the pattern.  Standard input is the caller's.
expect_refusals() {
  local case name args pattern status
  for case in "$@"; do
    IFS='|' read -r name args pattern <<<"$case"
    # shellcheck disable=SC2086
    "$veltrum" $args >out.txt 2>err.txt
    status=$?
    [ "$status" -eq 2 ] || fail "$name: status $status, expected 2"
    [ ! -s out.txt ] || fail "$name: wrote to stdout: $(head -c 200 out.txt)"
    cmp -s input.csv "$data" || { fail "$name: the input was changed"; cp "$data" input.csv; }
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "$name: expected one line on stderr, got: $(cat err.txt)"
    grep -Eq "$pattern" err.txt || fail "$name: stderr '$(cat err.txt)' does not match '$pattern'"
  done
}
