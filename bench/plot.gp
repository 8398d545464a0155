# Time per conversion against file size, both axes logarithmic, one panel
# for the disk and one for tmpfs: gnuplot -e "dir='DIR'" bench/plot.gp
# reads DIR/disk.tsv and DIR/tmpfs.tsv and writes DIR/bench.svg.
set terminal svg size 1000,460 dynamic font "sans,11" background rgb "white"
set output dir."/bench.svg"
set datafile separator "\t"
set datafile missing "-"
set logscale xy
set grid xtics ytics mytics
set key top left
set xlabel "file size"
set ylabel "milliseconds per conversion"
set xtics ("4 KiB" 4096, "64 KiB" 65536, "1 MiB" 1048576, "16 MiB" 16777216, "256 MiB" 268435456, "1 GiB" 1073741824)
set multiplot layout 1,2
do for [panel in "disk tmpfs"] {
    file = dir."/".panel.".tsv"
    set title panel eq "disk" ? "on disk" : "on tmpfs"
    plot file using 1:2 with linespoints lw 2 title "belviko", \
         file using 1:3 with linespoints title "cp", \
         file using 1:4 with linespoints title "dd bs=1M", \
         file using 1:5 with linespoints dt 2 title "floor: fewest calls", \
         file using 1:6 with linespoints dt 2 title "floor: header + splice", \
         file using 1:7 with linespoints dt 2 title "floor: reserve + splice"
}
unset multiplot
