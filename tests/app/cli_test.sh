#!/usr/bin/env bash
# The veltrum program end to end: bad input, the analogs report in every
# format, at any scale, from a pipe and as of a day, its chart, the pipeline
# commands.  Usage: cli_test.sh VELTRUM DATA_CSV
# VELTRUM_UNDER_WINE set: veltrum.exe under wine, where three checks of Linux
# files and limits do not apply (each says so in the log).
set -uo pipefail
veltrum=$1
data=$2
under_wine=${VELTRUM_UNDER_WINE:-}
not_under_wine() { echo "not under wine: $*"; }
. "$(dirname "${BASH_SOURCE[0]}")/cli_support.sh"

# --- bad input: one line on stderr naming file, line and problem; status 2
: >empty.csv
echo "Date,Price" >header.csv
printf 'Date,Price\n2020-01-02,10\n2020-01-03,abc\n' >text.csv
printf 'Date,Price\n2020-01-02,10\n2020-01-03,11\n2020-13-01,12\n' >date.csv
printf 'Date,Price\n2020-01-02,10\n2020-01-06,11\n2020-01-03,12\n' >order.csv
printf 'Date,Price\n2020-01-02,10\n2020-01-03\n' >short.csv
printf 'Date,Price\n2020-01-02,10\n2020-01-03,11,12\n' >long.csv
printf 'Date,Price\n2020-01-02,10\n2020-01-03,11\n2020-01-03,12\n' >twice.csv
cp "$data" input.csv
head -51 "$data" >few.csv
head -11 "$data" >ten.csv
head -2 "$data" >one_row.csv
mkdir folder.csv
printf 'Date,Timestamp,Price\n2020-01-02,2020-01-02 09:30,10\n' >two_times.csv
printf 'Date,Price\n2020-01-02 09:30+01:00,10\n2020-01-02 10:30+02:00,11\n' >zones.csv
printf 'Date,Price\n2020-01-02,10\n2020-01-03,+-134.60\n' >plus_minus.csv
printf 'Date,Price\n2020-01-02,+-0\n' >plus_minus_zero.csv
# A line of 2 MB: refused at its number, from a file and from a pipe.
{ printf 'Date,Price\n2020-01-02,10\n'; head -c 2000000 /dev/zero | tr '\0' 1; printf ',1\n'; } >long_line.csv

bad_cases=(
  "missing file|analogs nowhere.csv|^veltrum: nowhere.csv: cannot open: No such file"
  "empty file|analogs empty.csv|^veltrum: empty.csv: empty file"
  "header only|analogs header.csv|^veltrum: header.csv:1: empty file"
  "no such column|analogs $data --column Close|^veltrum: .*wti-daily.csv:1: no column named 'Close'"
  "non-numeric price|analogs text.csv|^veltrum: text.csv:3: non-numeric value 'abc'"
  "unparseable date|analogs date.csv|^veltrum: date.csv:4: unparseable timestamp '2020-13-01'"
  "two timestamp columns|analogs two_times.csv|^veltrum: two_times.csv:1: two timestamp columns, Date and Timestamp"
  "one moment in two zones|analogs zones.csv|^veltrum: zones.csv:3: time 2020-01-02 10:30\\+02:00 appears twice$"
  "as-of zone, file without|analogs input.csv --as-of 2020-02-03T10:00-05:00|^veltrum: input.csv: as-of '2020-02-03T10:00-05:00': a zone, but the file's timestamps have none$"
  "a directory|analogs folder.csv|^veltrum: folder.csv: is a directory, not a file$"
  "dates out of order|analogs order.csv|^veltrum: order.csv:4: date 2020-01-03 out of order"
  "missing field|analogs short.csv|^veltrum: short.csv:3: 1 fields, the header has 2$"
  "extra field|analogs long.csv|^veltrum: long.csv:3: 3 fields, the header has 2$"
  "duplicate date|analogs twice.csv|^veltrum: twice.csv:4: date 2020-01-03 appears twice$"
  "chart over the input|analogs input.csv --chart ./input.csv|^veltrum: --chart ./input.csv: that is the input file$"
  "profile over the input|analogs input.csv --profile input.csv|^veltrum: --profile input.csv: that is the input file$"
  "stoch period 1|stoch input.csv --period 1|^veltrum: --period 1: must be 2 to 1000000"
  "smooth period 0|smooth input.csv --period 0|^veltrum: --period 0: must be a finite number, 1 or more$"
  "smooth period -1|smooth input.csv --period -1|^veltrum: --period -1: must be a finite"
  "smooth period nan|smooth input.csv --period nan|^veltrum: --period nan: must be a finite"
  "smooth period inf|smooth input.csv --period inf|^veltrum: --period inf: must be a finite"
  "matrix stoch period 1|matrix input.csv --stoch-period 1|^veltrum: stochastic period 1: a window needs at least 2 days"
  "analogs smoothing 0|analogs input.csv --smooth-period 0|^veltrum: smoothing period 0: must be 1 or more"
  "horizon 0 in a list|analogs input.csv -H 5,0|^veltrum: horizon \\(H\\) 0: must be 1 to 10000"
  "horizon not a number|analogs input.csv -H 5,x|^veltrum: .*horizon"
  "bad as-of date|analogs input.csv --as-of 2020-02-30|^veltrum: as-of '2020-02-30': expected YYYY-MM-DD"
  "bad as-of time|analogs input.csv --as-of 2020-02-03T25:00|^veltrum: as-of '2020-02-03T25:00': expected"
  "as-of before the data|analogs input.csv --as-of 1980-01-01|^veltrum: input.csv: no data on or before 1980-01-01"
  "unknown format|analogs input.csv --format xml|^veltrum: --format: xml not in"
  "too few rows|analogs few.csv|^veltrum: few.csv: 50 rows are too few for the chosen periods"
  "too few for longer periods|analogs $data --stoch-period 10200|^veltrum: .*wti-daily.csv: 10226 rows are too few"
  "pipeline non-numeric|stoch text.csv|^veltrum: text.csv:3: non-numeric value"
  "pipeline too few rows|fatl header.csv|^veltrum: header.csv:1: empty file"
  "fatl too few rows|fatl ten.csv|^veltrum: ten.csv:11: 10 rows are too few"
  "one row too few|stoch one_row.csv --period 2|^veltrum: one_row.csv:2: 1 row is too few \\(stochastic period 2"
  "band past the int range|analogs input.csv --template-band 2147483647|^veltrum: template band 2147483647 with width 8 passes"
  "band and width past the int range|analogs input.csv --template-band 2147483641 --width 8|^veltrum: template band 2147483641 with width 8 passes"
  "horizon twice|analogs input.csv -H 20,20|^veltrum: horizon \\(H\\) 20 given twice$"
  "exclusion 0|analogs input.csv --exclude 0|^veltrum: --exclude: Value 0 not in range"
  "band past the pairs|analogs $data --width 8 --template-band 9|^veltrum: template band 9 with width 8 passes"
  "zero window|analogs --window 0|^veltrum: window \\(R\\) 0: must be 1 to 10000"
  "unknown similarity|analogs input.csv --similarity vol|^veltrum: --similarity: vol not in"
  "volatility weight past 1|analogs input.csv --similarity stoch+vol --vol-weight 1.5|^veltrum: volatility weight 1.5: must be 0 to 1$"
  "volatility weight nan|analogs input.csv --similarity stoch+vol --vol-weight nan|^veltrum: volatility weight nan: must be 0 to 1$"
  "volatility weight without volatility|analogs input.csv --vol-weight 0.3|^veltrum: --vol-weight: only with --similarity stoch\\+vol$"
  "evaluate unknown similarity|evaluate input.csv --similarity stoch,vol|^veltrum: --similarity: vol not in"
  "evaluate several as csv|evaluate input.csv --similarity stoch,shape --format csv|^veltrum: several similarities: table or json only"
  "evaluate weight without volatility|evaluate input.csv --similarity stoch,shape --vol-weight 0.2|^veltrum: --vol-weight: only with --similarity stoch\\+vol$"
  "shape too few rows|analogs ten.csv --similarity shape|^veltrum: ten.csv: 10 rows are too few for a window of 20 days and 20 days ahead: at least 40$"
  "a sign after a plus|analogs plus_minus.csv|^veltrum: plus_minus.csv:3: non-numeric value '\\+-134.60' in column Price$"
  "a minus zero after a plus|stoch plus_minus_zero.csv|^veltrum: plus_minus_zero.csv:2: non-numeric value '\\+-0'"
  "a line past the bound|analogs long_line.csv|^veltrum: long_line.csv:3: line longer than 1 MiB \\(1048576 bytes\\)$"
  "returns below zero|analogs input.csv --similarity returns|^veltrum: input.csv: value -36.98 on 2020-04-20: the returns similarity takes log returns, which need prices above zero; answer as of an earlier day or choose another similarity$"
  "evaluate returns below zero|evaluate input.csv --similarity returns --from 2020-04-01|^veltrum: input.csv: value -36.98 on 2020-04-20: the returns similarity"
)
expect_refusals "${bad_cases[@]}"
expect_refusals "a line past the bound, piped|analogs -|^veltrum: <stdin>:3: line longer than 1 MiB" <long_line.csv
if [ -z "$under_wine" ]; then
  expect_refusals "a device without newlines|analogs /dev/zero|^veltrum: /dev/zero:1: line longer than 1 MiB"
else
  not_under_wine "a device without newlines (/dev/zero)"
fi

# --- analogs on the bundled data, and on a wider file by column
n=$(($(wc -l <"$data") - 1))
"$veltrum" analogs "$data" --chart chart.svg >report.txt 2>err.txt || fail "analogs exited $?"
[ ! -s err.txt ] || fail "analogs wrote to stderr: $(cat err.txt)"
row='^ +[1-5]  [0-9]{4}-[0-9]{2}-[0-9]{2}  [0-9]{4}-[0-9]{2}-[0-9]{2}  [0-9]+-[0-9]+/3 +[0-9]+\.[0-9]{2} +[0-9]+\.[0-9]{3} +[-+][0-9]+\.[0-9]%  \('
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

# --- any standard input: a pipe or '-', the same report
tail -n +2 report.txt >want.txt
for how in pipe dash; do
  if [ $how = pipe ]; then cat "$data" | "$veltrum" analogs >piped.txt 2>err.txt
  else "$veltrum" analogs - <"$data" >piped.txt 2>err.txt; fi
  [ "$(head -1 piped.txt | cut -d, -f1)" = "<stdin>" ] || fail "$how: first line $(head -1 piped.txt)"
  head -n -1 want.txt | cmp -s - <(tail -n +2 piped.txt) || fail "$how: another report than for the file"
done

# --- any scale: bit for bit at 2^k (scores printed exactly), the same dates at x1,000 and x10,000
"$veltrum" analogs input.csv -H 5,20 --format csv >base.csv || fail "csv exited $?"
[ "$(head -1 base.csv)" = "rank,start_date,end_date,band,periods,score,entry,date_5d,exit_5d,change_5d,percent_5d,date_20d,exit_20d,change_20d,percent_20d,percentile,median_score" ] ||
  fail "csv header: $(head -1 base.csv)"
[ "$(wc -l <base.csv)" -eq 6 ] || fail "csv: expected 5 analogs"
for factor in 1073741824 0.000000000931322574615478515625 1000 10000; do
  awk -F, -v f=$factor 'NR == 1 { print; next } { printf "%s,%.17g\n", $1, $2 * f }' "$data" >scaled.csv
  "$veltrum" analogs scaled.csv -H 5,20 --format csv >scaled_out.csv || fail "x$factor exited $?"
  case $factor in 1000 | 10000) fields=2,3 ;; *) fields=1-6,11,15 ;; esac
  cmp -s <(cut -d, -f$fields base.csv) <(cut -d, -f$fields scaled_out.csv) ||
    fail "x$factor: other analogs: $(diff <(cut -d, -f$fields base.csv) <(cut -d, -f$fields scaled_out.csv) | head -4)"
done

"$veltrum" analogs input.csv --format csv >base_default.csv || fail "csv exited $?"

# --- JSON: the documented schema, outcomes after the analogs, the base rate
"$veltrum" analogs input.csv -H 5,20 -K 3 --format json >report.json || fail "json exited $?"
/usr/bin/python3 - report.json "$n" <<'PY' || fail "json schema"
import json, sys
r = json.load(open(sys.argv[1])); n = int(sys.argv[2])
q = r["query"]
assert q["file"] == "input.csv" and q["column"] == "Price" and q["as_of"] is None, q
assert q["days"] == n and q["settings"]["R"] == 20 and q["settings"]["horizons"] == [5, 20], q
assert q["settings"]["exclude"] == 20 and len(q["template"]["path"]) == 20
assert [a["rank"] for a in r["analogs"]] == [1, 2, 3]
for a in r["analogs"]:
    assert len(a["path"]) == 40 and a["path"][19] == a["entry"], a
    assert [m["horizon"] for m in a["moves"]] == [5, 20] and a["moves"][1]["exit"] == a["path"][39]
    assert a["periods"]["stochastic"][1] - a["periods"]["stochastic"][0] == 35
for s, h in zip(r["summary"], (5, 20)):
    assert s["horizon"] == h and s["analogs"]["count"] == 3 and s["base"]["count"] == n - h, s
    assert s["base"]["percent"]["count"] == n - h - 1  # one day priced below zero
    assert s["base"]["change"]["q1"] <= s["base"]["change"]["median"] <= s["base"]["change"]["q3"]
PY

# --- the file named as given, in the table and in JSON
mkdir -p sub
for given in ./input.csv "sub/../input.csv" "$PWD/input.csv"; do
  "$veltrum" analogs "$given" -K 1 >given.txt || fail "$given: exited $?"
  [ "$(head -1 given.txt | cut -d, -f1)" = "$given" ] || fail "$given: table names $(head -1 given.txt | cut -d, -f1)"
  "$veltrum" analogs "$given" -K 1 --format json | /usr/bin/python3 -c \
    'import json, sys; f = json.load(sys.stdin)["query"]["file"]; assert f == sys.argv[1], f' "$given" ||
    fail "$given: JSON file"
done

# --- the score's baseline: each analog's percentile and the median score in every format;
# the profile holds every window's score, the analogs' among them
grep -Eq '^scores of all 90945 windows of every band: median [0-9]+\.[0-9]{2}; pctile' report.txt ||
  fail "table: no score baseline"
"$veltrum" analogs input.csv -H 5,20 -K 3 --profile profile.csv --format json >profiled.json || fail "--profile exited $?"
/usr/bin/python3 - report.json profiled.json profile.csv base.csv <<'PY' || fail "score baseline"
import csv, json, statistics, sys
r = json.load(open(sys.argv[1]))
assert json.load(open(sys.argv[2])) == r
rows = list(csv.reader(open(sys.argv[3])))
bands = rows[0][1:]
assert rows[0][0] == "end_date" and len(bands) == r["query"]["bands"] == 9, rows[0]
assert [x[0] for x in rows[1:]] == sorted(x[0] for x in rows[1:]), "not oldest first"
scores = [float(v) for x in rows[1:] for v in x[1:] if v != ""]
b = r["query"]["score_baseline"]
assert len(scores) == b["windows_scored"] == 90945 and b["median"] == statistics.median(scores), b
by_end = {x[0]: x[1:] for x in rows[1:]}
for a in r["analogs"]:
    assert float(by_end[a["end_date"]][a["band"]]) == a["score"], a  # the same score, bit for bit
    assert a["percentile"] == 100 * sum(s <= a["score"] for s in scores) / len(scores), a
assert r["analogs"][0]["score"] == min(scores)
for line in list(csv.DictReader(open(sys.argv[4]))):
    assert float(line["median_score"]) == b["median"] and 0 < float(line["percentile"]) < 0.01, line
PY

# --- each similarity: recorded in the JSON, named in the table and the chart;
# stoch the default, the same report as naming it
"$veltrum" analogs input.csv --similarity stoch --format json | cmp -s - <("$veltrum" analogs input.csv --format json) ||
  fail "--similarity stoch differs from the default"
for sim in stoch stoch+vol shape returns; do
  asof=()
  [ "$sim" = returns ] && asof=(--as-of 2020-04-17) # before the day below zero, which returns refuses
  "$veltrum" analogs input.csv --similarity "$sim" "${asof[@]}" -H 5,20 --format json >"sim.json" ||
    fail "$sim: json exited $?"
  /usr/bin/python3 - sim.json "$sim" <<'PY' || fail "$sim: json"
import json, sys
r = json.load(open(sys.argv[1])); sim = sys.argv[2]; s = r["query"]["settings"]
assert s["similarity"] == sim and len(r["analogs"]) == 5, s
assert (s["vol_weight"] == 0.5) if sim == "stoch+vol" else s["vol_weight"] is None, s
assert ("z-normalised" in s["score_description"]) == (sim == "shape"), s
for a in r["analogs"]:
    assert (a["periods"] is None) == (sim in ("shape", "returns")), a
PY
  "$veltrum" analogs input.csv --similarity "$sim" "${asof[@]}" --chart "sim.svg" >"sim_$sim.txt" ||
    fail "$sim: chart exited $?"
  # each drawn in the terms it compares: returns in log returns, shape in
  # z-scores, the others in prices
  axis=$(grep -o '>log return from today<\|>z-score over each path[^<]*<' sim.svg)
  case $sim in
    returns) want=">log return from today<" ;;
    shape) want=">z-score over each path's first 20 days<" ;;
    *) want="" ;;
  esac
  [ "$axis" = "$want" ] || fail "$sim: the chart's axis is '$axis'"
  grep -qF "similarity $sim" sim.svg || fail "$sim: the chart's footer does not name the similarity"
  grep -qF ", similarity $sim" sim.svg || fail "$sim: the chart's subtitle does not name the similarity"
done
grep -q '^now: the 20 days .*, shape of the prices (z-normalised)$' sim_shape.txt || fail "shape: table's template line"
grep -q '^now: the 20 days .*, log price path relative to its last price$' sim_returns.txt ||
  fail "returns: table's template line"
"$veltrum" evaluate input.csv --similarity stoch,stoch+vol,shape -H 5 --from 2019-01-01 --to 2019-06-30 --step 5 \
  --resamples 200 --format json >sims.json || fail "evaluate several similarities exited $?"
/usr/bin/python3 - sims.json <<'PY' || fail "evaluate several similarities: json"
import json, sys
r = json.load(open(sys.argv[1]))
names = [d["query"]["settings"]["similarity"] for d in r["similarities"]]
assert names == ["stoch", "stoch+vol", "shape"], names
pairs = [(c["first"], c["second"]) for c in r["comparisons"]]
assert pairs == [("stoch", "stoch+vol"), ("stoch", "shape"), ("stoch+vol", "shape")], pairs
for c in r["comparisons"]:
    f = c["figures"]["hit_rate"]
    assert abs(f["difference"] - (f["first"] - f["second"])) < 1e-12 and f["low"] <= f["high"], c
    # 25 bars: fewer outcomes than a verdict needs
    assert c["figures"]["brier"]["verdict"] == "too few outcomes to judge (25)", c
PY
for sim in shape returns; do
  grep -Eq '^   1  [0-9-]{10}  [0-9-]{10}  -  ' "sim_$sim.txt" || fail "$sim: a band in the table"
done

# --- as of a day: the file cut there, no outcome after it
"$veltrum" analogs input.csv --as-of 2020-04-20 --format csv >asof.csv || fail "as-of exited $?"
awk -F, 'NR > 1 && $8 > "2020-04-20" { bad = 1 } END { exit bad }' asof.csv || fail "as-of: an outcome after the day"
awk -F, 'NR == 1 || $1 <= "2020-04-20"' "$data" >cut.csv
"$veltrum" analogs cut.csv --format csv | cmp -s - asof.csv || fail "as-of: another answer than the cut file"
"$veltrum" analogs input.csv --as-of 2020-04-20 --chart neg.svg >neg.txt || fail "as-of chart exited $?"
head -1 neg.txt | grep -q '2020-04-20 (as of 2020-04-20)$' || fail "as-of: not named in the report"

# --- a series crossing zero: moves in its units throughout, analogs shifted, not scaled
awk -F, 'NR == 1 { print; next } { printf "%s,%.17g\n", $1, $2 - 60 }' "$data" >shifted.csv
"$veltrum" analogs shifted.csv --chart shifted.svg >shifted.txt || fail "shifted exited $?"
! grep -v ' rose$' shifted.txt | grep -q '%' || fail "shifted: a percentage from a price at or below zero: $(grep % shifted.txt | head -2)"
grep -Eq '^ +1  1996-07-15  1996-08-09  10-45/3 +14\.78 +0\.001 +\+2\.15  \(-38\.40 -> -36\.25\)$' shifted.txt ||
  fail "shifted: first analog $(sed -n 6p shifted.txt)"
grep -q 'shifted so' shifted.svg || fail "shifted: chart not shifted"

# --- words: one analog, fewer than asked, another exclusion distance
"$veltrum" analogs input.csv -K 1 >one.txt
grep -q '^after this analog, ' one.txt || fail "one analog: $(grep after one.txt)"
"$veltrum" analogs input.csv -K 1000 -R 60 -H 60 >many.txt 2>many.err
found=$(grep -Ec '^ +[0-9]+  [0-9]{4}-' many.txt)
grep -q "the $found best that" many.txt || fail "header promises more than the $found listed"
grep -q "^note: only $found of the 1000 analogs asked for fit" many.err || fail "no note on stderr"
"$veltrum" analogs input.csv --exclude 100 | grep -q 'start at least 100 days apart:$' || fail "exclusion not named"
"$veltrum" --version | grep -Eq '^veltrum [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version"
"$veltrum" analogs --help | grep -q 'Exit status: 0 done; 2 bad' || fail "exit statuses not in --help"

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
for text in '>now<' 'median of the continuations' '>+20<' '#1 ' 'trading days from today (2026-08-18)' \
  "Price, in the file's units" 'score: plain root-mean-square difference' 'band 10-45/3, score 14.78' 'scaled so'; do
  grep -qF "$text" chart.svg || fail "chart lacks '$text'"
done
[ "$(grep -c 'class="analog"' chart.svg)" -eq 5 ] || fail "chart: expected 5 analog paths"
grep -q 'class="band"' chart.svg || fail "chart: no quartile band"
"$veltrum" analogs input.csv -H 5,20,60 --chart horizons.svg >/dev/null
[ "$(grep -c 'class="horizon"' horizons.svg)" -eq 3 ] || fail "chart: expected a mark per horizon"
[ "$(grep -c 'class="base"' horizons.svg)" -eq 3 ] || fail "chart: expected the history's quartiles per horizon"
grep -q '>+60<' horizons.svg || fail "chart: the longest horizon not named"
"$veltrum" analogs input.csv -K 12 --weighting 1 --chart twelve.svg >twelve.txt
[ "$(grep -c 'class="analog"' twelve.svg)" -eq 12 ] || fail "chart K 12: expected 12 analog paths"
[ "$(grep -Ec '>#[0-9]+ [0-9]{4}-' twelve.svg)" -eq 10 ] || fail "chart K 12: expected ten legend entries"
grep -q '>and 2 more analogs<' twelve.svg || fail "chart K 12: no count of the rest"
grep -q 'score: newest days count most' twelve.svg || fail "chart: weighting not named"
# Today below zero: analogs shifted, zero line drawn, today's dot inside the plot.
grep -q 'shifted so' neg.svg || fail "negative price: not shifted"
cy=$(grep -o '<circle cx="[0-9.]*" cy="[-0-9.]*"' neg.svg | sed 's/.*cy="//; s/"//')
awk -v y="$cy" 'BEGIN { exit !(y > 70 && y < 594) }' || fail "negative price: today at y $cy, off the plot"

# --- memory in proportion to the rows read, not to the file's size: 100 MB
# of blank lines read under a 400 MB address-space limit (not under the
# sanitizers, whose shadow memory needs more)
if [ -n "$under_wine" ]; then
  not_under_wine "the address-space limit (wine reserves its own address space at start)"
elif ! grep -q 'lib[at]san' <<<"$(ldd "$veltrum" 2>/dev/null)"; then
  { cat "$data"; head -c 100000000 /dev/zero | tr '\0' '\n'; } >blank_tail.csv
  # The limit is on address space: glibc reserves 64 MB of it for the
  # malloc arena of each thread that allocates, so the reading threads do not.
  (ulimit -v 400000; "$veltrum" stoch blank_tail.csv >blank_tail.out 2>err.txt) ||
    fail "100 MB of blank lines under a 400 MB limit: $(cat err.txt)"
  [ "$(wc -l <blank_tail.out)" -eq $((n - 13 + 1)) ] || fail "blank lines: $(wc -l <blank_tail.out) lines out"
  rm -f blank_tail.csv blank_tail.out
fi

# --- the chart over what standard input is: refused, the input unchanged
if [ -n "$under_wine" ]; then
  not_under_wine "the chart over standard input (wine's standard input from a Linux redirection has no Windows file identity to compare)"
else
  "$veltrum" analogs --chart input.csv <input.csv >out.txt 2>err.txt
  [ $? -eq 2 ] && grep -q '^veltrum: --chart input.csv: that is the input file$' err.txt ||
    fail "chart over standard input: $(cat err.txt)"
  cmp -s input.csv "$data" || { fail "chart over standard input: the input was changed"; cp "$data" input.csv; }
fi

# --- well-formed output whatever the names: SVG that an XML parser reads,
# JSON that parses, invalid UTF-8 bytes shown as U+FFFD
valid_outputs() { # name svg json
  /usr/bin/python3 - "$2" "$3" <<'PY' || fail "$1: output not well-formed"
import json, sys, xml.etree.ElementTree as ET
ET.parse(sys.argv[1])
json.load(open(sys.argv[2], encoding="utf-8"))
PY
}
{ printf 'Date,Pr\xe9is\n'; tail -n +2 "$data"; } >latin1_column.csv
cp "$data" "$(printf 'caf\xe9.csv')"
names=(latin1_column.csv "$(printf 'caf\xe9.csv')")
if [ -n "$under_wine" ]; then
  not_under_wine "a file name that is not UTF-8 (Windows names are UTF-16; wine cannot open such a Linux name)"
  names=(latin1_column.csv)
fi
for file in "${names[@]}"; do
  "$veltrum" analogs "$file" --format json --chart names.svg >names.json 2>err.txt ||
    fail "name not UTF-8 ($file): status $?: $(cat err.txt)"
  valid_outputs "name not UTF-8" names.svg names.json
  grep -q $'\xef\xbf\xbd' names.json && grep -q $'\xef\xbf\xbd' names.svg ||
    fail "name not UTF-8 ($file): no U+FFFD"
done

# --- a name in UTF-8, beyond ASCII: the same bytes in the table, the JSON
# and the chart (on Windows too, where the command line is UTF-16)
utf8_name=$(printf 'f\xc3\xbcnf.csv')
cp "$data" "$utf8_name"
"$veltrum" analogs "$utf8_name" -K 1 >utf8.txt 2>err.txt || fail "UTF-8 name: status $?: $(cat err.txt)"
"$veltrum" analogs "$utf8_name" -K 1 --format json --chart utf8.svg >utf8.json 2>err.txt ||
  fail "UTF-8 name: status $?: $(cat err.txt)"
[ "$(head -1 utf8.txt | cut -d, -f1)" = "$utf8_name" ] || fail "UTF-8 name: table names $(head -1 utf8.txt | cut -d, -f1 | od -c | head -2)"
/usr/bin/python3 -c 'import json, sys; f = json.load(open("utf8.json", encoding="utf-8"))["query"]["file"]; assert f == "f\u00fcnf.csv", ascii(f)' ||
  fail "UTF-8 name: JSON file"
grep -qF "$utf8_name" utf8.svg || fail "UTF-8 name: not in the chart"

# --- prices a few ulps apart: the chart ends, with an axis (it hung once)
printf 'Date,Price\n' >ulps5.csv
for i in 1 2 3 4 5; do printf '2020-01-0%d,%s\n' "$i" "$([ $((i % 2)) = 1 ] && echo 1 || echo 1.0000000000000002)"; done >>ulps5.csv
awk 'BEGIN { print "Date,Price"; for (i = 0; i < 200; i++) printf "%d-01-01,%s\n", 1800 + i, i % 2 ? "1" : "1.0000000000000002" }' >ulps200.csv
for args in "ulps5.csv -R 1 -H 1 --columns 1 --stoch-period 2 --smooth-period 1 -W 1 -K 1" "ulps200.csv"; do
  # shellcheck disable=SC2086
  timeout 20 "$veltrum" analogs $args --chart ulps.svg --format json >ulps.json 2>err.txt ||
    fail "ulps apart ($args): status $?: $(cat err.txt)"
  valid_outputs "ulps apart" ulps.svg ulps.json
  [ "$(grep -c 'stroke="#ddd"' ulps.svg)" -ge 3 ] || fail "ulps apart ($args): no price grid"
done

# --- words: one of a kind is singular, no "-0.0"
"$veltrum" analogs input.csv -R 1 -H 1 -K 1 >single.txt || fail "R 1: status $?"
grep -q '^now: the day 2026-08-18 \.\. 2026-08-18,' single.txt || fail "R 1: $(sed -n 2p single.txt)"
grep -q '^   1 day  analogs' single.txt || fail "H 1: $(grep analogs single.txt)"
! grep -q -- '-0\.0\(0*\)%' report.txt single.txt twelve.txt 2>/dev/null || fail "a percentage -0.0%"

# --- intraday bars: timestamps in every form, horizons and windows in bars
awk -F, 'NR == 1 { print "Timestamp,Close"; next }
         { n = NR - 2; printf "%s %02d:%02d,%s\n", $1, 9 + n % 7, (n * 7) % 60, $2 }' "$data" >bars.csv
awk -F, 'NR == 1 { print; next } { printf "%sT00:00:00,%s\n", $1, $2 }' "$data" >midnight.csv
"$veltrum" analogs midnight.csv --format csv | cmp -s - base_default.csv || fail "midnight timestamps: another answer than the dates"
"$veltrum" analogs bars.csv -H 5,20 --chart bars.svg >bars.txt 2>err.txt || fail "intraday: status $?: $(cat err.txt)"
grep -Eq '^bars.csv, column Close: [0-9]+ bars, [0-9-]{10} [0-9]{2}:[0-9]{2} \.\. ' bars.txt || fail "intraday: $(head -1 bars.txt)"
grep -q 'next 20 bars' bars.txt && grep -q '^ 20 bars  analogs' bars.txt || fail "intraday: horizons not in bars: $(cat bars.txt)"
grep -q 'bars from now (' bars.svg || fail "intraday chart: axis not in bars"
last=$(sed -n '500p' bars.csv | cut -d, -f1)
"$veltrum" analogs bars.csv --as-of "$last" --format csv >bars_asof.csv || fail "intraday as-of: status $?"
head -500 bars.csv | "$veltrum" analogs --format csv | cmp -s - bars_asof.csv || fail "intraday as-of: another answer than the cut file"
head -1 bars_asof.csv | grep -q ',date_20b,' || fail "intraday csv: $(head -1 bars_asof.csv)"
"$veltrum" stoch bars.csv -p 3 >bars_stoch.csv && [ "$(head -1 bars_stoch.csv)" = Timestamp,stoch3 ] ||
  fail "intraday stoch: header $(head -1 bars_stoch.csv)"
grep -q 'beside every bar of the history' bars.txt || fail "intraday: history not in bars"
rsvg-convert bars.svg -o bars.png || fail "intraday chart does not render"

# --- files as traders export them: a date and a time apart, several price
# columns, zones that change with daylight saving, an as-of with a zone
awk -F, 'NR == 1 { print "Date,Time,Open,Close,Adj Close"; next }
         { printf "%s,16:00,%s,%s,%.17g\n", $1, $2, $2, $2 / 2 }' "$data" >broker.csv
"$veltrum" analogs broker.csv -K 1 >broker.txt 2>err.txt || fail "broker: status $?: $(cat err.txt)"
head -1 broker.txt | grep -q '^broker.csv, column Close (the default; --column for Adj Close): [0-9]* bars, [0-9-]* 16:00 \.\. ' ||
  fail "broker: $(head -1 broker.txt)"
"$veltrum" analogs broker.csv -K 1 -c "Adj Close" >adj.txt 2>err.txt || fail "-c 'Adj Close': status $?: $(cat err.txt)"
head -1 adj.txt | grep -q '^broker.csv, column Adj Close: ' || fail "-c 'Adj Close': $(head -1 adj.txt)"
[ "$("$veltrum" stoch broker.csv -p 3 | sed -n 1,2p | cut -d, -f1 | tr '\n' ' ')" = "Datetime 1986-01-06 16:00 " ] ||
  fail "broker: the timestamp written back"
# Summer rows at -04:00, winter rows at -05:00: on the newest row's clock (-04:00).
awk -F, 'NR == 1 { print; next } { m = substr($1, 6, 2) + 0
         printf "%sT16:00:00%s,%s\n", $1, (m >= 4 && m <= 10) ? "-04:00" : "-05:00", $2 }' "$data" >zoned.csv
for case in "2019-06-03T16:00:00-04:00|2019-06-03 16:00" "2019-06-03T15:00-0500|2019-06-03 16:00" \
            "2019-06-03T15:59:59-04:00|2019-05-31 16:00" "2019-06-03T20:00Z|2019-06-03 16:00" \
            "2019-01-02T15:30-05:00|2018-12-28 17:00"; do
  IFS='|' read -r when want <<<"$case"
  "$veltrum" analogs zoned.csv --as-of "$when" -K 1 --format json >zoned.json 2>err.txt || fail "zoned as of $when: $(cat err.txt)"
  /usr/bin/python3 -c 'import json, sys; d = json.load(open("zoned.json"))["query"]["last_date"]; assert d == sys.argv[1], d' \
    "$want" || fail "zoned as of $when: not $want"
done
# As of a time after the file's end: the newest bar, and one line saying so.
"$veltrum" analogs input.csv --as-of 2100-01-01 -K 1 >late.txt 2>err.txt || fail "as of after the end: status $?"
[ "$(cat err.txt)" = "note: as of 2100-01-01, after the file's last bar: the report is as of 2026-08-18" ] ||
  fail "as of after the end: stderr '$(cat err.txt)'"
"$veltrum" analogs input.csv --as-of 2026-08-18 -K 1 >/dev/null 2>err.txt && [ ! -s err.txt ] ||
  fail "as of the last bar: stderr '$(cat err.txt)'"

# --- words: a column that is no price holds values; shape's profile has one column, named so
awk -F, 'NR == 1 { print "Date,VIXCLS"; next } { print }' "$data" >vix.csv
"$veltrum" analogs vix.csv --chart vix.svg >vix.txt || fail "vix: status $?"
grep -q '  value -> 20d later$' vix.txt && ! grep -q price vix.txt || fail "vix: prices named: $(grep price vix.txt)"
grep -qF "meets today's value" vix.svg && ! grep -q "today's price" vix.svg || fail "vix: the chart's subtitle names a price"
"$veltrum" analogs input.csv --similarity shape --profile shape.csv >/dev/null || fail "shape profile: status $?"
[ "$(head -1 shape.csv)" = "end_date,shape" ] || fail "shape profile header: $(head -1 shape.csv)"

# --- pipeline commands: one row per defined value, file order kept
check_rows() { # name expected-rows file
  [ "$(($(wc -l <"$3") - 1))" -eq "$2" ] || fail "$1: $(($(wc -l <"$3") - 1)) rows, expected $2"
}
"$veltrum" stoch "$data" --period 14 >stoch.csv || fail "stoch exited $?"
check_rows stoch $((n - 13)) stoch.csv
[ "$(head -1 stoch.csv)" = "Date,stoch14" ] || fail "stoch header: $(head -1 stoch.csv)"
[ "$(tail -1 stoch.csv | cut -d, -f1)" = "$(tail -1 "$data" | cut -d, -f1)" ] || fail "stoch: last row is not the newest date"
# Beyond the window extremes' seeds: the same oscillator at x2^20 (a flat
# stretch, whose values pass through, given back in the file's units).
printf 'Date,Price\n2020-01-0%d,%s\n' 1 3 2 5 3 4 4 4 5 4 6 9 7 2 | sed -n '1p;/^2020/p' >flat.csv
awk -F, 'NR == 1 { print; next } { printf "%s,%.17g\n", $1, $2 * 1048576 }' flat.csv >flat_big.csv
"$veltrum" stoch flat.csv --period 3 >flat_out.csv && "$veltrum" stoch flat_big.csv --period 3 >flat_big_out.csv ||
  fail "stoch of the flat series exited $?"
awk -F, 'NR == 1 { print; next } $1 == "2020-01-05" { printf "%s,%.17g\n", $1, $2 * 1048576; next } { print }' flat_out.csv |
  cmp -s - flat_big_out.csv || fail "stoch x2^20: $(paste -d' ' flat_out.csv flat_big_out.csv | tr '\n' ' ')"
"$veltrum" matrix "$data" --columns 4 --stoch-period 10 --stoch-step 10 --smooth-period 3 --smooth-step 1 >matrix.csv ||
  fail "matrix exited $?"
check_rows matrix $((n - 6 - 40 + 1)) matrix.csv
[ "$(head -1 matrix.csv)" = "Date,p10s3,p20s4,p30s5,p40s6" ] || fail "matrix header: $(head -1 matrix.csv)"
# Written a block of rows at a time: a long series gives, oldest first or
# newest first, the same rows in its own order, across the blocks' seams,
# and its newest rows are those of its newest stretch alone.
awk 'BEGIN { srand(7); p = 50; y = 1700; m = 1; d = 1; print "Date,Price"
  for (i = 0; i < 140000; i++) {
    p += rand() - 0.5; printf "%04d-%02d-%02d,%.2f\n", y, m, d, p
    days = m == 2 ? ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 29 : 28) : (m == 4 || m == 6 || m == 9 || m == 11 ? 30 : 31)
    if (++d > days) { d = 1; if (++m > 12) { m = 1; y++ } } } }' >long.csv
(echo Date,Price; tail -n +2 long.csv | tac) >long_newest_first.csv
"$veltrum" matrix long.csv >long_matrix.csv && "$veltrum" matrix long_newest_first.csv >long_matrix_nf.csv ||
  fail "matrix of the long series exited $?"
check_rows "long matrix" $((140000 - 80 - 3 + 1)) long_matrix.csv
cmp -s <(tail -n +2 long_matrix.csv) <(tail -n +2 long_matrix_nf.csv | tac) ||
  fail "long matrix: newest-first rows are not the oldest-first rows reversed"
(echo Date,Price; tail -n 1000 long.csv) >long_tail.csv
"$veltrum" matrix long_tail.csv | tail -n +2 | cmp -s - <(tail -n $((1000 - 80 - 3 + 1)) long_matrix.csv) ||
  fail "long matrix: its newest rows differ from those of its newest 1000 values"
"$veltrum" stoch "$data" | "$veltrum" fatl | "$veltrum" smooth --period 4 >chain.csv || fail "pipeline failed"
check_rows "stoch | fatl | smooth" $((n - 13 - 12)) chain.csv
cut -d, -f2 "$data" | "$veltrum" smooth -p 2 --newest-first >smooth.csv || fail "smooth without dates"
check_rows smooth "$n" smooth.csv
[ "$(head -1 smooth.csv)" = "smooth2" ] || fail "smooth header: $(head -1 smooth.csv)"

[ "$failures" -eq 0 ] && echo "all veltrum command checks passed"
exit $((failures > 0))
