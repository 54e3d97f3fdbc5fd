#!/usr/bin/env bash
# Measures how nearword scales over processes on one machine: the throughput
# of `parallel --pipe --keep-order -j N nearword dict.bin` for N = 1 .. cores,
# the same over N pre-split files without parallel, and the load time and
# resident memory of 1, 4 and 16 processes holding the dictionary at once,
# read into each process's memory and mapped.
# Writes throughput.tsv, pipepart.tsv, split.tsv, memory.tsv and machine.txt
# here, then plots throughput.png with gnuplot.
#
#   docs/scale/measure.sh [BUILD_DIR] [DATA_DIR]
#
# Defaults: build and ../shared/data. Needs GNU parallel, GNU time, gnuplot.
# Takes about ten minutes on 16 cores. CORES and QUERY_LINES cut a trial run
# short; MEMORY_ONLY=1 measures the memory and load of 1, 4 and 16 processes
# alone (memory.tsv and memory-machine.txt), leaving the throughput files as
# they are.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
data=$(cd "${2:-${NEARWORD_DATA:-$repo/../shared/data}}" && pwd)
cores=${CORES:-$(nproc)}
repeat=${REPEAT:-2}      # copies of the misspellings in the query file
chunks=${CHUNKS:-4}      # --pipe chunks per job slot

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The memory-only run describes its machine apart, beside the throughput's.
machine=$here/machine.txt
[ -z "${MEMORY_ONLY:-}" ] || machine=$here/memory-machine.txt

load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "compiling freqwords-ascii.txt" >&2
"$build/nearword-compile" "$data/freqwords-ascii.txt" "$tmp/dict.bin" 2>"$tmp/compile.log"
records=$(( ($(stat -c %s "$tmp/dict.bin") - 4) / 4 ))

# Every misspelling of the public set at distance 2, REPEAT times over.
for _ in $(seq "$repeat"); do
  cut -f1 "$data/queries-public.tsv" | sed 's/^/approx 2 /'
done >"$tmp/all.txt"
head -n "${QUERY_LINES:-1000000000}" "$tmp/all.txt" >"$tmp/queries.txt"
queries=$(wc -l <"$tmp/queries.txt")

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "cpu: $(lscpu | sed -n 's/^Model name: *//p'), $cores cores (nproc)"
  echo "memory: $(free -g | awk '/^Mem:/ {print $2 " GiB"}')"
  echo "dictionary: freqwords-ascii.txt, 1,553,509 words, $records records, $(stat -c %s "$tmp/dict.bin") bytes"
  echo "queries: $queries lines (queries-public.tsv misspellings at distance 2, x$repeat), $(stat -c %s "$tmp/queries.txt") bytes"
  echo "parallel: $(parallel --will-cite --version | head -1), --pipe --keep-order, --block = queries / ($chunks x jobs)"
  echo "load average before: $(load)"
} >"$machine"

if [ -z "${MEMORY_ONLY:-}" ]; then
# Runs a command over the queries, its output to $tmp/out.txt, and prints
# its wall seconds and the CPU seconds (user + system) of it and its children.
# The CPU time shows what the other work on the machine cannot: whether the
# processes themselves got slower as more of them ran.
seconds() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o "$tmp/cpu.txt" "$@" <"$tmp/queries.txt" >"$tmp/out.txt" 2>"$tmp/err.txt"
  end=$(date +%s.%N)
  echo "$start $end $(tail -1 "$tmp/cpu.txt")" | awk '{printf "%.2f\t%.1f", $2 - $1, $3 + $4}'
}

echo "one process, no parallel" >&2
before=$(load)
plain=$(seconds "$build/nearword" "$tmp/dict.bin")
mv "$tmp/out.txt" "$tmp/plain.txt"
echo "answers: $(stat -c %s "$tmp/plain.txt") bytes from one process" >>"$here/machine.txt"

# jobs 0 is one process without parallel, the base of the speedup.
printf 'jobs\tseconds\tcpu_seconds\tqueries_per_s\tspeedup\tprocesses\tload_avg_before\n' >"$here/throughput.tsv"
row() {  # jobs, "wall<TAB>cpu", processes, load before
  echo "$1 $2 $queries ${plain%%$'\t'*} $3" |
    awk -v l="$4" '{printf "%s\t%.2f\t%.1f\t%.0f\t%.2f\t%d\t%s\n", $1, $2, $3, $4 / $2, $5 / $2, $6, l}'
}
row 0 "$plain" 1 "$before" >>"$here/throughput.tsv"
# Each chunk is answered by a process of its own, which loads the dictionary
# first, so the blocks are as large as balance allows: CHUNKS per job slot.
size=$(stat -c %s "$tmp/queries.txt")
for jobs in $(seq "$cores"); do
  before=$(load)
  block=$((size / (chunks * jobs) + 1024))
  s=$(seconds parallel --will-cite --pipe --keep-order --block "$block" -j "$jobs" \
        "$build/nearword" "$tmp/dict.bin")
  cmp -s "$tmp/plain.txt" "$tmp/out.txt" || { echo "-j $jobs: output differs from one process" >&2; exit 1; }
  procs=$(grep -c '^\[Log\] Read' "$tmp/err.txt")
  echo "-j $jobs: $s s (wall, cpu), $procs processes" >&2
  row "$jobs" "$s" "$procs" "$before" >>"$here/throughput.tsv"
done

# --pipepart reads the file itself; --block -1 cuts it into one part per job
# slot, so that each process loads the dictionary once.
before=$(load)
s=$(seconds parallel --will-cite --pipepart -a "$tmp/queries.txt" --block -1 --keep-order \
      -j "$cores" "$build/nearword" "$tmp/dict.bin")
cmp -s "$tmp/plain.txt" "$tmp/out.txt" || { echo "--pipepart: output differs" >&2; exit 1; }
procs=$(grep -c '^\[Log\] Read' "$tmp/err.txt")
head -1 "$here/throughput.tsv" >"$here/pipepart.tsv"
row "$cores" "$s" "$procs" "$before" >>"$here/pipepart.tsv"

# The same queries without parallel: cut into N files at line ends
# (split -n l/N), N processes at once, each writing its own answers; the
# files joined in order must again be the answers of one process. This is
# the program's own scaling, free of parallel's single process that reads
# the queries and copies every answer through.
printf 'jobs\tseconds\tcpu_seconds\tqueries_per_s\tspeedup\tprocesses\tload_avg_before\n' >"$here/split.tsv"
for n in $(seq "$cores"); do
  before=$(load)
  rm -rf "$tmp/split" && mkdir "$tmp/split"
  split -d -a 3 -n "l/$n" "$tmp/queries.txt" "$tmp/split/part-"
  start=$(date +%s.%N)
  for part in "$tmp"/split/part-???; do
    /usr/bin/time -f '%U %S' -o "$part.cpu" "$build/nearword" "$tmp/dict.bin" <"$part" \
      >"$part.jsonl" 2>/dev/null &
  done
  wait
  end=$(date +%s.%N)
  cat "$tmp"/split/part-???.jsonl | cmp -s "$tmp/plain.txt" - ||
    { echo "split into $n: output differs from one process" >&2; exit 1; }
  s=$(echo "$start $end $(cat "$tmp"/split/*.cpu | awk '{c += $1 + $2} END {print c}')" |
        awk '{printf "%.2f\t%.1f", $2 - $1, $3}')
  echo "split into $n: $s s (wall, cpu)" >&2
  row "$n" "$s" "$n" "$before" >>"$here/split.tsv"
done
rm -rf "$tmp/split"
fi

# N processes at once, each loading the dictionary and answering 20 queries
# fed through a fifo, once with the dictionary read into each process's
# memory (the default) and once mapped (--mmap); the figures are read while
# all N hold the dictionary. VmRSS splits into RssAnon (the process's own
# pages: the node array when it is read) and RssFile (the program, the C++
# library and a mapped dictionary, shared by all N). VmHWM is the peak: the
# loader's check takes 2 more bytes per record while it runs. pss_mib_all is
# the sum of the N processes' proportional set sizes (smaps_rollup): the
# memory they take together, each shared page counted once. The load time
# is the wall time of a process given no queries (start, the read or the
# mapping, the check, exit), N at once.
head -20 "$tmp/queries.txt" >"$tmp/few.txt"
printf 'mode\tprocesses\tload_ms_median\tload_ms_max\tvmrss_mib\trss_anon_mib\trss_file_mib\tvmhwm_mib\tpss_mib_all\tload_avg_before\n' \
  >"$here/memory.tsv"
status_mib() {  # the mean of a /proc/PID/status field over the pids, in MiB
  local field=$1 sum=0 pid
  shift
  for pid in "$@"; do
    sum=$((sum + $(awk -v f="$field:" '$1 == f {print $2}' "/proc/$pid/status")))
  done
  echo "$sum $#" | awk '{printf "%.1f", $1 / $2 / 1024}'
}
pss_mib_all() {  # the sum of Pss over the pids, in MiB
  local sum=0 pid
  for pid in "$@"; do
    sum=$((sum + $(awk '$1 == "Pss:" {print $2}' "/proc/$pid/smaps_rollup")))
  done
  echo "$sum" | awk '{printf "%.1f", $1 / 1024}'
}
for mode in read mmap; do
opts=()
[ "$mode" == read ] || opts=(--mmap)
for n in 1 4 16; do
  before=$(load)
  for i in $(seq "$n"); do
    (
      start=$(date +%s%N)
      "$build/nearword" "${opts[@]}" "$tmp/dict.bin" </dev/null >/dev/null 2>&1
      end=$(date +%s%N)
      echo $(((end - start) / 1000000)) >"$tmp/load.$i"
    ) &
  done
  wait
  loads=$(cat "$tmp"/load.* | sort -n | awk '{a[NR] = $1} END {printf "%d\t%d", a[int((NR + 1) / 2)], a[NR]}')
  rm -f "$tmp"/load.*

  pids=()
  for i in $(seq "$n"); do
    mkfifo "$tmp/fifo.$i"
    "$build/nearword" "${opts[@]}" "$tmp/dict.bin" <"$tmp/fifo.$i" >"$tmp/ans.$i" 2>/dev/null &
    pids+=($!)
    exec {fd}>"$tmp/fifo.$i"
    eval "fd_$i=$fd"
    cat "$tmp/few.txt" >&"$fd"
  done
  for i in $(seq "$n"); do
    until [ "$(wc -l <"$tmp/ans.$i")" -eq 20 ]; do sleep 0.05; done
  done
  figures=$(printf '%s\t%s\t%s\t%s\t%s' "$(status_mib VmRSS "${pids[@]}")" "$(status_mib RssAnon "${pids[@]}")" \
    "$(status_mib RssFile "${pids[@]}")" "$(status_mib VmHWM "${pids[@]}")" "$(pss_mib_all "${pids[@]}")")
  for i in $(seq "$n"); do
    eval "exec {fd_$i}>&-"
  done
  wait
  rm -f "$tmp"/fifo.* "$tmp"/ans.*
  printf '%s\t%d\t%s\t%s\t%s\n' "$mode" "$n" "$loads" "$figures" "$before" >>"$here/memory.tsv"
done
done

echo "load average after: $(load)" >>"$machine"
if [ -n "${MEMORY_ONLY:-}" ]; then
  cat "$machine" "$here/memory.tsv"
  exit 0
fi
(cd "$here" && gnuplot plot.gp)
cat "$here/machine.txt" "$here/throughput.tsv" "$here/pipepart.tsv" "$here/split.tsv" "$here/memory.tsv"
