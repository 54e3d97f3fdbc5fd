# Throughput over the number of processes, from throughput.tsv and split.tsv
# (written by measure.sh); run in this folder: gnuplot plot.gp
set terminal pngcairo size 800,500 font "DejaVu Sans,11"
set output "throughput.png"
set datafile separator "\t"
plain = real(system("awk -F'\t' '$1 == 0 {print $4}' throughput.tsv"))
cores = int(system("awk -F'\t' 'NR > 1 {n = $1} END {print n}' throughput.tsv"))
set title "nearword, freqwords-ascii.txt (1.55M words), misspellings at distance 2"
set xlabel "processes"
set ylabel "queries per second"
set xrange [0.5:cores + 0.5]
set xtics 1
set yrange [0:*]
set grid
set key top left
plot plain * x with lines dashtype 2 linecolor rgb "#888888" title "N x one process", \
     "split.tsv" using 1:4 skip 1 with linespoints pointtype 5 linewidth 2 linecolor rgb "#2a9d3a" title "N processes over split -n l/N files", \
     "throughput.tsv" using 1:($1 > 0 ? $4 : 1/0) skip 1 with linespoints pointtype 7 linewidth 2 linecolor rgb "#1f6fb4" title "parallel --pipe --keep-order -j N"
