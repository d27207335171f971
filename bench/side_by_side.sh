#!/bin/sh
# qovrun against deSolve's Fortran LSODA on the pond problems, side by side in
# one run: the one-layer (oecd_308_A) and four-layer (oecd_308_D) models at
# the example layouts' start values and the four-layer model at a fitted
# point where it is stiff (bench/pond_points.txt), days 0-2-8-21-55-105 from
# Pw 97.85, atol 1e-6, rtol 0.
#
# Both sides derive the models' coefficients from the parameters once per
# evaluation (the plug-ins once per parameter change, the C models once per
# LSODA call). deSolve's Fortran LSODA is timed called straight from C, with
# nothing of R to subtract; as a check it is also timed through R's lsoda(),
# net of R's cost of the same calls on a model of the same number of states
# whose derivatives are zero. qovrun restarts the integrator at every
# interval; LSODA is timed both ways: one call over all days ("single") and
# one call per interval ("restarted"), the same work as qovrun's (equal RHS
# and Jacobian counts show it). Ratios are qovrun's time over Fortran
# LSODA's: below 1, qovrun is faster. CPU times, the fastest of twenty
# repetitions or batches; qovrun is timed before and after deSolve.
#
# Usage: bench/side_by_side.sh [build dir]   (installs R and deSolve from
# Debian when they are missing; run as root or with them installed).
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
bench="$build/bench_sediment"
[ -x "$bench" ] || { echo "no $bench: build first" >&2; exit 1; }

if ! Rscript -e 'library(deSolve)' >/dev/null 2>&1; then
  apt-get update -qq
  apt-get install -y -qq r-base-core r-cran-desolve >/dev/null
fi

work=$(mktemp -d "$build/side_by_side.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$here/desolve/pond_models.c" "$work/"
(cd "$work" && R CMD SHLIB -o pond_models.so pond_models.c >/dev/null)

# qovrun before and after R; the fastest repetition of the two runs.
"$bench" --benchmark_format=csv --benchmark_repetitions=10 \
  > "$work/qovrun1.csv" 2>/dev/null
Rscript "$here/desolve/pond_lsoda.R" "$work/pond_models.so" \
  "$here/pond_points.txt" > "$work/desolve.txt"
"$bench" --benchmark_format=csv --benchmark_repetitions=10 \
  > "$work/qovrun2.csv" 2>/dev/null
cat "$work/qovrun1.csv" "$work/qovrun2.csv" |
  awk -F, '/^name/ { for (i = 1; i <= NF; i++) col[$i] = i; next }
           /^"BM_[A-Za-z]*Pond\// && !/_(mean|median|stddev|cv)"/ &&
           $col["cpu_time"] > 0 {
             n = split($1, part, "/"); key = part[n]; gsub(/"/, "", key);
             print key, $col["cpu_time"], $col["\"rhs\""], $col["\"jac\""] }' \
  > "$work/qovrun.txt"

# Fortran: deSolve's Fortran LSODA called from C, no R in between (the
# ratios' reference); via R: deSolve's lsoda() net of R's cost of the same
# calls on a model of the same size whose derivatives are zero.
echo "point     qovrun: us rhs jac | Fortran single: us rhs jac | Fortran restarted: us rhs jac | ratio to single, restarted | via R net single, restarted (us) | R's cost single, restarted (us)"
awk 'NR == FNR { if (!($1 in t) || $2 < t[$1]) t[$1] = $2;
                 rhs[$1] = $3; jac[$1] = $4; next }
     { printf "%-9s %7.2f %4d %3d | %7.2f %4d %3d | %7.2f %4d %3d | %.2f %.2f | %7.2f %7.2f | %7.2f %7.2f\n",
              $1, t[$1], rhs[$1], jac[$1], $11, $4, $6, $12, $5, $7,
              t[$1] / $11, t[$1] / $12, $2, $3, $8, $9 }' \
  "$work/qovrun.txt" "$work/desolve.txt"
