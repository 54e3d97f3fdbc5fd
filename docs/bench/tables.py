#!/usr/bin/env python3
"""Prints the benchmark tables (Markdown) of docs/benchmarks.md from the CSV
files that nearword-bench writes beside this script; run after `make bench`."""
import csv
import os

here = os.path.dirname(os.path.abspath(__file__))


def rows(name):
    with open(os.path.join(here, name), newline="") as f:
        return list(csv.DictReader(f))


print("| dictionary | d | search q/s (lines) | reference q/s (lines) "
      "| search q/s, same lines | ratio | largest answer | peak MB search / reference |")
print("|---|--:|--:|--:|--:|--:|--:|--:|")
for x in rows("results.csv"):
    print(f"| {x['dictionary']} | {x['d']} | {float(x['search_qps']):,.0f} ({int(x['queries']):,}) "
          f"| {float(x['reference_qps']):,.1f} ({int(x['reference_queries']):,}) "
          f"| {float(x['search_qps_same_queries']):,.0f} | **{float(x['ratio']):.1f}×** "
          f"| {int(x['max_answer_items']):,} "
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
print("| dictionary | d | threads | q/s | speed-up | per thread |")
print("|---|--:|--:|--:|--:|--:|")
for x in rows("threads.csv"):
    print(f"| {x['dictionary']} | {x['d']} | {x['threads']} | {float(x['qps']):,.0f} "
          f"| {float(x['speedup']):.2f}× | {float(x['speedup_per_thread']):.2f} |")
print()
print("| d | slowest line | its walk | its ranking | its answer line | largest answer "
      "| most MB beside the dictionary | most bytes per word above 16 MB |")
print("|--:|---|--:|--:|--:|--:|--:|--:|")
worst = rows("worst.csv")
for d in sorted({int(x["d"]) for x in worst}):
    at = [x for x in worst if int(x["d"]) == d]
    s = max(at, key=lambda x: float(x["line_ms"]))
    answer = float(s["line_ms"]) - float(s["search_ms"])
    print(f"| {d} | {float(s['line_ms']):,.0f} ms (`{s['query']}`) | {float(s['walk_ms']):,.0f} ms "
          f"| {float(s['rank_ms']):,.0f} ms | {answer:,.0f} ms "
          f"| {max(int(x['answer_words']) for x in at):,} "
          f"| {max(float(x['peak_beside_dictionary_mb']) for x in at):.1f} "
          f"| {max(float(x['bytes_per_word_above_16mb']) for x in at):.1f} |")
