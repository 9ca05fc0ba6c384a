#!/usr/bin/env bash
# The veltrum program end to end: bad input, the analogs report and chart,
# the pipeline commands.  Usage: cli_test.sh VELTRUM DATA_CSV
set -uo pipefail
veltrum=$1
data=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# --- bad input: one line on stderr naming file, line and problem; status 2
: >empty.csv
echo "Date,Price" >header.csv
printf 'Date,Price\n2020-01-02,10\n2020-01-03,abc\n' >text.csv
printf 'Date,Price\n2020-01-02,10\n2020-01-03,11\n2020-13-01,12\n' >date.csv
printf 'Date,Price\n2020-01-02,10\n2020-01-06,11\n2020-01-03,12\n' >order.csv
printf 'Date,Price\n2020-01-02,10\n2020-01-03\n' >short.csv
head -51 "$data" >few.csv
head -11 "$data" >ten.csv

bad_cases=(
  "missing file|analogs nowhere.csv|^veltrum: nowhere.csv: cannot open: No such file"
  "empty file|analogs empty.csv|^veltrum: empty.csv: empty file"
  "header only|analogs header.csv|^veltrum: header.csv:1: empty file"
  "no such column|analogs $data --column Close|^veltrum: .*wti-daily.csv:1: no column named 'Close'"
  "non-numeric price|analogs text.csv|^veltrum: text.csv:3: non-numeric value 'abc'"
  "unparseable date|analogs date.csv|^veltrum: date.csv:4: unparseable date '2020-13-01'"
  "dates out of order|analogs order.csv|^veltrum: order.csv:4: date 2020-01-03 out of order"
  "missing field|analogs short.csv|^veltrum: short.csv:3: 1 fields"
  "too few rows|analogs few.csv|^veltrum: few.csv: 50 rows are too few for the chosen periods"
  "too few for longer periods|analogs $data --stoch-period 10200|^veltrum: .*wti-daily.csv: 10226 rows are too few"
  "pipeline non-numeric|stoch text.csv|^veltrum: text.csv:3: non-numeric value"
  "pipeline too few rows|fatl header.csv|^veltrum: header.csv:1: empty file"
  "fatl too few rows|fatl ten.csv|^veltrum: ten.csv:11: 10 rows are too few"
  "band past the pairs|analogs $data --width 8 --template-band 9|^veltrum: template band 9 with width 8 passes"
  "zero window|analogs --window 0|^veltrum: window \\(R\\) 0: must be 1 to 10000"
)
for case in "${bad_cases[@]}"; do
  IFS='|' read -r name args pattern <<<"$case"
  # shellcheck disable=SC2086
  "$veltrum" $args >out.txt 2>err.txt
  status=$?
  [ "$status" -eq 2 ] || fail "$name: status $status, expected 2"
  [ ! -s out.txt ] || fail "$name: wrote to stdout: $(head -c 200 out.txt)"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "$name: expected one line on stderr, got: $(cat err.txt)"
  grep -Eq "$pattern" err.txt || fail "$name: stderr '$(cat err.txt)' does not match '$pattern'"
done

# --- analogs on the bundled data, and on a wider file by column
"$veltrum" analogs "$data" --chart chart.svg >report.txt 2>err.txt || fail "analogs exited $?"
[ ! -s err.txt ] || fail "analogs wrote to stderr: $(cat err.txt)"
row='^ +[1-5]  [0-9]{4}-[0-9]{2}-[0-9]{2}  [0-9]{4}-[0-9]{2}-[0-9]{2}  [0-9]+-[0-9]+/3 +[0-9]+\.[0-9]{2} +[-+][0-9]+\.[0-9]%  \('
[ "$(grep -Ec "$row" report.txt)" -eq 5 ] || fail "expected 5 analog rows:\n$(cat report.txt)"
grep -Eq '^ +20 days  analogs  [-+][0-9.]+%  \([-+][0-9.]+% \.\. [-+][0-9.]+%\)  [0-5] of 5 rose$' report.txt ||
  fail "no analogs' summary line"
grep -Eq '^ +history  [-+][0-9.]+%  \([-+][0-9.]+% \.\. [-+][0-9.]+%\)  [0-9]+% of 10206 rose' report.txt ||
  fail "no base-rate line"

awk -F, 'NR == 1 { print "Date,Open,High,Low,Close,Volume"; next }
         { print $1 "," $2 "," $2 "," $2 "," $2 ",1000" }' "$data" >wide.csv
"$veltrum" analogs wide.csv --column Close -K 3 -H 10 -R 15 >wide.txt 2>&1 || fail "wide file: $(cat wide.txt)"
[ "$(grep -Ec '^ +[1-3]  [0-9]{4}-' wide.txt)" -eq 3 ] || fail "wide file: expected 3 analogs"
grep -q 'next 10d' wide.txt || fail "wide file: horizon not used"

# --- the chart renders, and is not blank next to an empty page of its size
if rsvg-convert chart.svg -o chart.png 2>err.txt; then
  echo '<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="600"><rect width="100%" height="100%" fill="#fff"/></svg>' >blank.svg
  rsvg-convert blank.svg -o blank.png
  chart_size=$(stat -c %s chart.png)
  blank_size=$(stat -c %s blank.png)
  [ "$chart_size" -gt $((blank_size * 10)) ] || fail "chart looks blank: $chart_size bytes, empty page $blank_size"
  [ "$(head -c 20 chart.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a0000000d49484452000003e8 ] ||
    fail "chart.png is not a 1000-pixel-wide PNG"
else
  fail "rsvg-convert: $(cat err.txt)"
fi
for text in '>now<' 'median of the continuations' '>+20<' '#1 '; do
  grep -qF "$text" chart.svg || fail "chart lacks '$text'"
done

# --- pipeline commands: one row per defined value, file order kept
n=$(($(wc -l <"$data") - 1))
check_rows() { # name expected-rows file
  [ "$(($(wc -l <"$3") - 1))" -eq "$2" ] || fail "$1: $(($(wc -l <"$3") - 1)) rows, expected $2"
}
"$veltrum" stoch "$data" --period 14 >stoch.csv || fail "stoch exited $?"
check_rows stoch $((n - 13)) stoch.csv
[ "$(head -1 stoch.csv)" = "Date,stoch14" ] || fail "stoch header: $(head -1 stoch.csv)"
[ "$(tail -1 stoch.csv | cut -d, -f1)" = "$(tail -1 "$data" | cut -d, -f1)" ] || fail "stoch: last row is not the newest date"
"$veltrum" matrix "$data" --columns 4 --stoch-period 10 --stoch-step 10 --smooth-period 3 --smooth-step 1 >matrix.csv ||
  fail "matrix exited $?"
check_rows matrix $((n - 6 - 40 + 1)) matrix.csv
[ "$(head -1 matrix.csv)" = "Date,p10s3,p20s4,p30s5,p40s6" ] || fail "matrix header: $(head -1 matrix.csv)"
"$veltrum" stoch "$data" | "$veltrum" fatl | "$veltrum" smooth --period 4 >chain.csv || fail "pipeline failed"
check_rows "stoch | fatl | smooth" $((n - 13 - 12)) chain.csv
cut -d, -f2 "$data" | "$veltrum" smooth -p 2 --newest-first >smooth.csv || fail "smooth without dates"
check_rows smooth "$n" smooth.csv
[ "$(head -1 smooth.csv)" = "smooth2" ] || fail "smooth header: $(head -1 smooth.csv)"

[ "$failures" -eq 0 ] && echo "all veltrum command checks passed"
exit $((failures > 0))
