# Queries per second against the distance, from results.csv (written by
# nearword-bench); `make bench` runs it in this folder: gnuplot qps.gp
set terminal pngcairo size 820,520 font "DejaVu Sans,11"
set output "qps.png"
set datafile separator ","
set title "Misspellings of queries-public.tsv, one thread"
set xlabel "distance d"
set ylabel "queries per second (log scale)"
set logscale y
set format y "10^{%L}"
set xrange [-0.2:4.2]
set xtics 1
set grid
set key top right
en = "en-82k"
fw = "freqwords-1.55M"
# Columns: 1 dictionary, 2 d, 4 search q/s (every line run), 8 reference q/s.
plot "results.csv" using 2:(strcol(1) eq en ? $4 : 1/0) skip 1 with linespoints \
       pointtype 7 linewidth 2 linecolor rgb "#1f6fb4" title "search, en-82k (82,834 words)", \
     "results.csv" using 2:(strcol(1) eq en ? $8 : 1/0) skip 1 with linespoints \
       pointtype 6 linewidth 2 dashtype 2 linecolor rgb "#1f6fb4" title "reference walk, en-82k", \
     "results.csv" using 2:(strcol(1) eq fw ? $4 : 1/0) skip 1 with linespoints \
       pointtype 5 linewidth 2 linecolor rgb "#d9541e" title "search, freqwords (1.55M words)", \
     "results.csv" using 2:(strcol(1) eq fw ? $8 : 1/0) skip 1 with linespoints \
       pointtype 4 linewidth 2 dashtype 2 linecolor rgb "#d9541e" title "reference walk, freqwords"
