#!/usr/bin/env python3
"""Prints the README's benchmark tables (Markdown) from the CSV files that
nearword-bench writes beside this script; run after `make bench`."""
import csv
import os

here = os.path.dirname(os.path.abspath(__file__))


def rows(name):
    with open(os.path.join(here, name), newline="") as f:
        return list(csv.DictReader(f))


print("| dictionary | d | levenstein q/s (lines) | reference q/s (lines) "
      "| levenstein q/s, same lines | ratio | largest answer "
      "| reference items, one query | peak MB levenstein / reference |")
print("|---|--:|--:|--:|--:|--:|--:|--:|--:|")
for x in rows("results.csv"):
    print(f"| {x['dictionary']} | {x['d']} | {float(x['search_qps']):,.0f} ({int(x['queries']):,}) "
          f"| {float(x['reference_qps']):,.1f} ({int(x['reference_queries']):,}) "
          f"| {float(x['search_qps_same_queries']):,.0f} | **{float(x['ratio']):.1f}×** "
          f"| {int(x['max_answer_items']):,} | {int(x['reference_max_items_made']):,} "
          f"| {float(x['search_peak_rss_mb']):.0f} / {float(x['reference_peak_rss_mb']):.0f} |")
print()
print("| dictionary | words | records | file MB | compile s | words/s | compile tool peak MB "
      "| load ms | plain read ms | check alone ms | load / read |")
print("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|")
for x in rows("dictionaries.csv"):
    print(f"| {x['dictionary']} | {int(x['words']):,} | {int(x['records']):,} "
          f"| {int(x['file_bytes']) / 1048576:.1f} | {float(x['compile_s']):.2f} "
          f"| {float(x['words_per_s']):,.0f} | {float(x['compile_peak_rss_mb']):.0f} "
          f"| {float(x['load_ms']):.1f} | {float(x['read_ms']):.1f} | {float(x['check_ms']):.1f} "
          f"| {float(x['load_over_read']):.1f}× |")
print()
print("| d | slowest line | its walk | its ranking | its answer line | largest answer "
      "| most MB beside the items | largest line peak MB |")
print("|--:|---|--:|--:|--:|--:|--:|--:|")
worst = rows("worst.csv")
for d in sorted({int(x["d"]) for x in worst}):
    at = [x for x in worst if int(x["d"]) == d]
    s = max(at, key=lambda x: float(x["line_ms"]))
    answer = float(s["line_ms"]) - float(s["search_ms"])
    print(f"| {d} | {float(s['line_ms']):,.0f} ms (`{s['query']}`) | {float(s['walk_ms']):,.0f} ms "
          f"| {float(s['rank_ms']):,.0f} ms | {answer:,.0f} ms "
          f"| {max(int(x['answer_items']) for x in at):,} "
          f"| {max(float(x['search_peak_beside_items_mb']) for x in at):.1f} "
          f"| {max(float(x['line_peak_mb']) for x in at):,.0f} |")
fresh = rows("fresh-memory.csv")[0]
print()
print(f"Fresh memory alone: one byte written in each page of {float(fresh['mb']):,.0f} MB "
      f"(the {int(fresh['items']):,} items of the largest answer) took "
      f"{float(fresh['touch_ms']):,.0f} ms.")
