#!/usr/bin/env bash
# veltrum evaluate end to end: bad input; each bar's forecast equal to
# analogs --as-of that bar, bit for bit, in CSV and JSON; the same output on
# one thread and eight; the summary's formats; the chart; many markets.
# Usage: evaluate_cli_test.sh VELTRUM DATA_CSV
set -uo pipefail
veltrum=$1
data=$2
. "$(dirname "${BASH_SOURCE[0]}")/cli_support.sh"
cp "$data" input.csv

bad_cases=(
  "step 0|evaluate input.csv --step 0|^veltrum: step 0: must be 1 to 1000000$"
  "from after to|evaluate input.csv --from 2021-01-01 --to 2020-01-01|^veltrum: from 2021-01-01 is after to 2020-01-01$"
  "bad from|evaluate input.csv --from 2020-02-30|^veltrum: from '2020-02-30': expected YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS$"
  "nothing in range|evaluate input.csv --to 1986-06-01|^veltrum: input.csv: no as-of bar in the range asked for"
  "few resamples|evaluate input.csv --resamples 5|^veltrum: resamples 5: must be 100"
  "as-of not an option|evaluate input.csv --as-of 2020-01-01|^veltrum: .*as-of"
  "records over the input|evaluate input.csv --records ./input.csv|^veltrum: --records ./input.csv: that is the input file$"
  "chart over the input|evaluate input.csv --chart input.csv|^veltrum: --chart input.csv: that is the input file$"
  "unknown format|evaluate input.csv --format xml|^veltrum: --format: xml not in"
  "negative cost|evaluate input.csv --cost-bps -1|^veltrum: cost -1 bps: must be 0 to 10000$"
  "csv of several files|evaluate input.csv input.csv --format csv|^veltrum: several files: table or json only"
  "chart of a folder|evaluate . --chart c.svg|^veltrum: several files: table or json only"
)
# Wine's standard input from a Linux redirection has no Windows file identity
# to compare, so veltrum.exe cannot tell it is the chart's file there.
if [ -n "${VELTRUM_UNDER_WINE:-}" ]; then
  echo "not under wine: the chart over standard input"
else
  bad_cases+=("chart over standard input|evaluate - --chart input.csv|^veltrum: --chart input.csv: that is the input file$")
fi
expect_refusals "${bad_cases[@]}" <input.csv # standard input is the file, for "-"

# --- each bar is analogs --as-of that bar, in every format
range=(--from 2020-03-02 --to 2020-05-29 --step 9 -H 5,20)
"$veltrum" evaluate input.csv "${range[@]}" --format json --records records.csv >eval.json 2>err.txt ||
  fail "evaluate exited $?: $(cat err.txt)"
[ ! -s err.txt ] || fail "evaluate wrote to stderr: $(cat err.txt)"
for day in 2020-03-12 2020-04-21 2020-05-29; do
  "$veltrum" analogs input.csv --as-of $day -H 5,20 --format json >"as_of_$day.json" || fail "analogs --as-of $day"
  "$veltrum" analogs input.csv --as-of $day -H 5,20 --format csv >"as_of_$day.csv" || fail "analogs --as-of $day csv"
done
/usr/bin/python3 - eval.json records.csv <<'PY' || fail "evaluate's bars differ from analogs --as-of"
import csv, json, sys
e = json.load(open(sys.argv[1]))
rows = {r["as_of"]: r for r in csv.DictReader(open(sys.argv[2]))}
records = {r["as_of"]: r for r in e["records"]}
assert list(rows) == list(records) and len(rows) == 7, list(rows)
assert e["query"]["as_of"] == {"first": "2020-03-12", "last": "2020-05-29", "count": 7}, e["query"]["as_of"]
def num(text):
    return None if text == "" else float(text)
for day in ("2020-03-12", "2020-04-21", "2020-05-29"):
    a = json.load(open(f"as_of_{day}.json"))
    ends = [x["end_date"] for x in a["analogs"]]
    with open(f"as_of_{day}.csv") as f:
        assert [x["end_date"] for x in csv.DictReader(f)] == ends
    r, row = records[day], rows[day]
    assert r["analog_ends"] == ends and row["analog_ends"].split(";") == ends, (day, ends)
    for want, got in zip(a["summary"], r["horizons"]):
        h = want["horizon"]
        assert got["analogs"] == want["analogs"] and got["base"] == want["base"], (day, h)
        assert num(row[f"analogs_median_{h}"]) == want["analogs"]["percent"]["median"], (day, h)
        assert num(row[f"base_median_{h}"]) == want["base"]["percent"]["median"], (day, h)
        assert int(row[f"analogs_rose_{h}"]) == want["analogs"]["rose"]
        assert int(row[f"base_count_{h}"]) == want["base"]["count"]
        assert got["outcome"]["date"] == row[f"outcome_date_{h}"] > day
PY

# --- one thread or eight: the same bytes
"$veltrum" evaluate input.csv --from 2019-01-01 --step 3 --threads 1 --format json >one.json &&
  "$veltrum" evaluate input.csv --from 2019-01-01 --step 3 --threads 8 --format json >eight.json ||
  fail "threads run exited $?"
cmp -s one.json eight.json || fail "1 and 8 threads differ"

# --- the summary: table and CSV say what is shown and what not
"$veltrum" evaluate input.csv --from 2019-01-01 --step 3 -H 5,20 --chart eval.svg --equity-chart equity.svg >table.txt ||
  fail "table exited $?"
for text in 'next 5 bars: ' 'independent outcomes (they overlap: blocks of 2 bars)' 'direction hit rate' \
  'Brier score' 'rank correlation' '95% interval' 'Past skill is not future skill' 'Many tests: 10 tests' \
  'the 250-bar mean' 'random analogs' 'buy and hold' 'Sharpe' 'bars per year from the timestamps: 251.7'; do
  grep -qF "$text" table.txt || fail "table lacks '$text'"
done
grep -Eq '(no skill shown|better than the base rate|worse than the base rate)$' table.txt || fail "table: no verdict"
"$veltrum" evaluate input.csv --from 2019-01-01 --step 3 -H 5,20 --format csv >summary.csv || fail "csv exited $?"
[ "$(head -1 summary.csv)" = "horizon,figure,against,analogs,base,difference,low,high,better,verdict,bars,block,effective,p,adjusted_p" ] ||
  fail "summary csv header: $(head -1 summary.csv)"
[ "$(wc -l <summary.csv)" -eq 31 ] || fail "summary csv: expected 30 rows"

# --- one bar scored: no interval and no verdict (resamples of one block are the sample itself)
"$veltrum" evaluate input.csv --from 2000-01-03 --to 2000-01-04 -H 20 >one_bar.txt || fail "one bar exited $?"
grep -qF 'next 20 bars: 1 bar scored, about 1 independent outcome (they overlap: blocks of 20 bars)' one_bar.txt ||
  fail "one bar: $(sed -n 5p one_bar.txt)"
grep -q 'than the base rate' one_bar.txt && fail "one bar: a verdict from one outcome"
grep -qF 'direction hit rate (%)           0.0    100.0      -100.0  -                       too few outcomes to judge (1)' \
  one_bar.txt || fail "one bar: $(grep 'direction hit' one_bar.txt)"
grep -q -- '-0\.0\b' table.txt one_bar.txt && fail "a minus zero: $(grep -h -- '-0\.0\b' table.txt one_bar.txt | head -1)"

# --- the chart renders; it names the verdicts and draws the calibration and the rolling difference
rsvg-convert eval.svg -o eval.png 2>err.txt || fail "rsvg-convert: $(cat err.txt)"
[ "$(stat -c %s eval.png)" -gt 20000 ] || fail "chart looks blank: $(stat -c %s eval.png) bytes"
for text in 'did the analogs beat the base rate?' 'next 5 bars: hit rate' 'share of outcomes that rose' \
  'Past skill is not future skill'; do
  grep -qF "$text" eval.svg || fail "chart lacks '$text'"
done
[ "$(grep -c 'class="running"' eval.svg)" -eq 2 ] || fail "chart: expected a rolling line per horizon"
[ "$(grep -c 'class="interval"' eval.svg)" -eq 2 ] || fail "chart: expected an interval per horizon"
[ "$(grep -c 'class="base"' eval.svg)" -eq 2 ] || fail "chart: expected the base rate's point per horizon"
grep -q 'class="calibration"' eval.svg || fail "chart: no calibration points"
grep -q '^chart: eval.svg$' table.txt || fail "table does not name the chart"
rsvg-convert equity.svg -o equity.png 2>err.txt || fail "rsvg-convert equity: $(cat err.txt)"
[ "$(grep -c 'class="equity"' equity.svg)" -eq 7 ] || fail "equity chart: expected a line per rule"
grep -qF 'buy and hold: Sharpe' equity.svg || fail "equity chart: no buy and hold"

# --- many markets: each file's own result, a folder as its .csv files in name
# order, a bad file's one line among the others' results, and Holm's
# adjustment over every market's tests together
mkdir markets empty
cp input.csv markets/b.csv
head -9000 input.csv >markets/a.csv
echo "not a market" >markets/notes.txt
quick=(--from 2019-01-01 --step 5 -H 5,20 --resamples 200)
"$veltrum" evaluate markets "${quick[@]}" --format json >folder.json 2>err.txt || fail "folder exited $?: $(cat err.txt)"
"$veltrum" evaluate markets/a.csv markets/b.csv "${quick[@]}" --format json >files.json || fail "two files exited $?"
cmp -s folder.json files.json || fail "a folder differs from its files named in order"
"$veltrum" evaluate markets/b.csv "${quick[@]}" --format json >alone.json || fail "one market exited $?"
/usr/bin/python3 - files.json alone.json <<'PY' || fail "the pooled adjustment"
import json, sys
both, alone = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
assert [m["query"]["file"] for m in both["markets"]] == ["markets/a.csv", "markets/b.csv"]
tests = [y for m in both["markets"] for k in m["summary"] for y in k["yardsticks"] if y["p"] is not None]
assert both["pooled"]["tests"] == len(tests) == 2 * alone["many_tests"]["tests"] == 20, both["pooled"]
# Holm (1979) over both markets' p-values: the i-th smallest of m times m - i + 1, kept increasing.
running = 0
for i, y in enumerate(sorted(tests, key=lambda y: y["p"])):
    running = max(running, min(1.0, (len(tests) - i) * y["p"]))
    assert y["adjusted_p"] == running, (y, running)
assert all(m["many_tests"]["tests"] == 20 for m in both["markets"])
# the second market's own figures are those it has alone
assert both["markets"][1]["records"] == alone["records"]
assert [r["horizon"] for r in both["pooled"]["horizons"]] == [5, 20]
for row in both["pooled"]["horizons"]:
    shown = lambda key: sum(k[key].startswith("skill shown") for m in both["markets"] for k in m["summary"]
                            if k["horizon"] == row["horizon"])
    assert row["markets"] == 2 and row["skill_shown"] == shown("verdict"), row
    assert row["skill_shown_adjusted"] == shown("adjusted_verdict"), row
PY
"$veltrum" evaluate markets/a.csv missing.csv empty markets/b.csv "${quick[@]}" >some.txt 2>err.txt
[ $? -eq 2 ] || fail "a bad file among good ones: status not 2"
[ "$(cat err.txt)" = "veltrum: missing.csv: cannot open: No such file or directory
veltrum: empty: no .csv file in the folder" ] || fail "bad files' lines: $(cat err.txt)"
for text in 'markets/a.csv, column Price' 'markets/b.csv, column Price' 'adjusted for 20 tests' \
  'pooled over 2 markets (2 files failed): how many show skill against every yardstick' 'stoch        next 20 bars'; do
  grep -qF "$text" some.txt || fail "several files' table lacks '$text'"
done

[ "$failures" -eq 0 ] && echo "all veltrum evaluate checks passed"
exit $((failures > 0))
