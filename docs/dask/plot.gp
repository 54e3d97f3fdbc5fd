# Speedups of lookup_many over its threads and of the Dask example over its
# worker processes, from threads.tsv and workers.tsv (python/bench/scaling.py).
set terminal pngcairo size 900,560 font "sans,11" noenhanced
set output "scaling.png"
set key top left
set grid
set xlabel "threads (lookup_many) or worker processes (Dask)"
set ylabel "speedup"
set xrange [0:*]
set yrange [0:*]
plot x title "ideal" with lines dashtype 2 lc rgb "#999999", \
     0.8 * x title "0.8 T" with lines dashtype 3 lc rgb "#1f77b4", \
     0.6 * x title "0.6 N" with lines dashtype 3 lc rgb "#d62728", \
     "threads.tsv" using 1:4 skip 1 title "lookup_many, T threads, over 1 thread" with linespoints pt 7 lc rgb "#1f77b4", \
     "threads.tsv" using 1:8 skip 1 title "lookup_many json=True, over 1 thread" with linespoints pt 6 lc rgb "#2ca02c", \
     "< tail -n +3 workers.tsv" using 1:5 title "Dask example, N workers, over one nearword process" with linespoints pt 5 lc rgb "#d62728"
