#!/bin/sh
# qovrun against deSolve's Fortran LSODA on the pond problems: the one-layer
# (oecd_308_A) and four-layer (oecd_308_D) models at the example layouts'
# start values and the four-layer model at a fitted point where it is stiff
# (bench/pond_points.txt), days 0-2-8-21-55-105 from Pw 97.85, atol 1e-6,
# rtol 0.
#
# qovrun's side is bench_sediment (the plug-ins' sources, one evaluation =
# one solve1Step per interval, the integrator restarted at each as the Parts
# require). The other side is deSolve's Fortran LSODA called straight from C
# (desolve/pond_models.c, nothing of R in the timing) on the same equations
# in the same arithmetic, once over all days ("single", as deSolve's lsoda()
# integrates) and restarted per interval ("restarted", the same work as
# qovrun's: equal RHS and Jacobian counts show it). Both sides derive the
# models' coefficients once per parameter set, outside the timing.
#
# The cores of a machine are not alike, and a process that moves between
# them is timed on a mixture. So both sides of a comparison run pinned to
# the same core (taskset), one after the other, in rounds on different
# cores, the order of the two sides swapped from round to round. A side's
# time in a round is the CPU time per evaluation of its fastest batch. The
# script prints each round's ratios, qovrun's time over Fortran LSODA's
# (below 1, qovrun is faster), and the median of the rounds' ratios.
#
# Usage: bench/side_by_side.sh [build dir]
#   QOV_CORES   cores to use, e.g. "2 5" (default: the four least busy)
#   QOV_ROUNDS  rounds (default 8); QOV_BATCHES batches per side and round
#   (default 5) of QOV_SECONDS each (default 0.2).
# Installs R's deSolve from Debian when it is missing (run as root then).
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
bench="$build/bench_sediment"
[ -x "$bench" ] || { echo "no $bench: build first" >&2; exit 1; }
rounds=${QOV_ROUNDS:-8}
batches=${QOV_BATCHES:-5}
seconds=${QOV_SECONDS:-0.2}

if ! Rscript -e 'library(deSolve)' >/dev/null 2>&1; then
  apt-get update -qq
  apt-get install -y -qq r-base-core r-cran-desolve >/dev/null
fi
desolve=$(Rscript -e 'cat(system.file("libs", "deSolve.so", package = "deSolve"))')

work=$(mktemp -d "$build/side_by_side.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/pond_lsoda" "$here/desolve/pond_models.c" -ldl

# Busy share of each core over one second: "core percent" lines.
coreLoad() {
  grep '^cpu[0-9]' /proc/stat > "$work/stat1"
  sleep 1
  grep '^cpu[0-9]' /proc/stat > "$work/stat2"
  awk 'NR == FNR { for (i = 2; i <= NF; i++) t[$1] += $i;
                   idle[$1] = $5 + $6; next }
       { total = -t[$1]; for (i = 2; i <= NF; i++) total += $i;
         free = $5 + $6 - idle[$1];
         busy = total > 0 ? 100 * (total - free) / total : 0
         printf "%s %.0f\n", substr($1, 4), busy }' \
    "$work/stat1" "$work/stat2"
}

coreLoad > "$work/load"
if [ -n "$QOV_CORES" ]; then
  cores=$QOV_CORES
else
  cores=$(sort -k2,2n -k1,1n "$work/load" | head -n 4 | awk '{ print $1 }' |
          tr '\n' ' ')
fi
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg);" \
     "busy share of each core over 1 s before the rounds (%):" \
     "$(awk '{ printf "%s:%s ", $1, $2 }' "$work/load")"
echo "rounds on cores: $cores"

# point, row of the points file, model of pond_models.c
points="A_start start 0
D_start start 1
D_fitted fitted_D 1"

# qovrun: "us rhs jac" of the fastest repetition.
qovrun() {
  taskset -c "$1" "$bench" --benchmark_filter="Pond/$2\$" \
    --benchmark_repetitions="$batches" --benchmark_min_time="$seconds" \
    --benchmark_format=csv 2>/dev/null |
  awk -F, '/^name/ { for (i = 1; i <= NF; i++) col[$i] = i; next }
           /^"BM_/ && !/_(mean|median|stddev|cv)"/ && $col["cpu_time"] > 0 {
             if (best == "" || $col["cpu_time"] < best) best = $col["cpu_time"]
             rhs = $col["\"rhs\""]; jac = $col["\"jac\""] }
           END { print best, rhs, jac }'
}

fortran() {
  taskset -c "$1" "$work/pond_lsoda" "$desolve" "$here/pond_points.txt" \
    "$2" "$3" "$batches" "$seconds"
}

round=0
[ -n "$(echo $cores)" ] || { echo "no cores to run on" >&2; exit 1; }
for core in $(echo $cores |
              awk -v n="$rounds" '{ for (i = 0; i < n; i++) print $(i % NF + 1) }'); do
  round=$((round + 1))
  echo "$points" | while read -r name row model; do
    if [ $((round % 2)) -eq 1 ]; then
      q=$(qovrun "$core" "$name"); f=$(fortran "$core" "$row" "$model")
    else
      f=$(fortran "$core" "$row" "$model"); q=$(qovrun "$core" "$name")
    fi
    echo "$round $core $name $q $f"
  done
done > "$work/rounds"

# Per round: qovrun us, Fortran single and restarted us, the two ratios.
echo
echo "round core point      qovrun us | Fortran single us  restarted us | ratio to single  to restarted"
awk '{ printf "%5d %4d %-9s %9.2f | %17.2f %13.2f | %15.3f %12.3f\n",
              $1, $2, $3, $4, $7, $8, $4 / $7, $4 / $8 }' "$work/rounds"

# Medians over the rounds, and the counts of one evaluation.
echo
echo "point     median ratio to single  to restarted | median us: qovrun  Fortran single  restarted | rhs jac: qovrun  single  restarted"
median() {
  sort -g | awk '{ v[NR] = $1 }
                 END { if (NR % 2) m = v[(NR + 1) / 2]
                       else m = (v[NR / 2] + v[NR / 2 + 1]) / 2
                       print m }'
}
for name in A_start D_start D_fitted; do
  awk -v p="$name" '$3 == p' "$work/rounds" > "$work/one"
  single=$(awk '{ print $4 / $7 }' "$work/one" | median)
  restarted=$(awk '{ print $4 / $8 }' "$work/one" | median)
  tq=$(awk '{ print $4 }' "$work/one" | median)
  ts=$(awk '{ print $7 }' "$work/one" | median)
  tr=$(awk '{ print $8 }' "$work/one" | median)
  counts=$(awk 'NR == 1 { printf "%d %d  %d %d  %d %d", $5, $6, $9, $11, $10, $12 }' "$work/one")
  printf "%-9s %22.3f %13.3f | %17.2f %15.2f %10.2f | %s\n" \
    "$name" "$single" "$restarted" "$tq" "$ts" "$tr" "$counts"
done
echo
echo "after the rounds: load average $(cut -d' ' -f1-3 /proc/loadavg)"
