#!/bin/sh
# qovrun against deSolve's Fortran LSODA on the pond problems (oecd_308_A and
# oecd_308_D, the example layouts' parameters, days 0-2-8-21-55-105), at
# atol 1e-6 and 1e-9: CPU time per evaluation, right-hand side counts, ratio.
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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/desolve/pond_models.c" "$work/"
(cd "$work" && R CMD SHLIB -o pond_models.so pond_models.c >/dev/null)

# The fastest of ten repetitions (for deSolve, the fastest batch).
"$bench" --benchmark_format=csv --benchmark_repetitions=10 2>/dev/null |
  awk -F, '/^name/ { for (i = 1; i <= NF; i++) col[$i] = i; next }
           /^"BM_[A-Za-z]+\/[0-9]+",/ { split($1, part, "/");
                     key = (part[1] ~ /One/ ? "A" : "D") " " \
                           (part[2] + 0 == 6 ? "1e-06" : "1e-09");
                     t = $col["cpu_time"] + 0;
                     if (!(key in best) || t < best[key]) best[key] = t;
                     rhs[key] = $col["\"rhs\""] }
           END { for (k in best) print k, best[k], rhs[k] }' \
  > "$work/qovrun.txt"
Rscript "$here/desolve/pond_lsoda.R" "$work/pond_models.so" |
  grep -v '^#' > "$work/desolve.txt"

echo "model atol qovrun_us qovrun_rhs desolve_us desolve_rhs desolve_rhs_per_interval ratio"
awk 'NR == FNR { q[$1 " " $2] = $3 " " $4; next }
     { split(q[$1 " " $2], v, " ");
       printf "%s %s %.2f %d %.2f %d %d %.2f\n", $1, $2, v[1], v[2], $3, $4, $5, v[1] / $3 }' \
  "$work/qovrun.txt" "$work/desolve.txt"
