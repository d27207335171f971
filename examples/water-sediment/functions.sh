# Shell functions for the study blocks of docs/guide.md. Source this file
# in the study's directory: . ./functions.sh
# They run qovrun from the PATH and link "$QOV/build/models" into the
# directories they make.

# 95 % band of a series file (one line per realisation, one value per
# table row): per row the median, 2.5 % and 97.5 % quantiles.
band() {
  local n
  n=$(wc -l < "$1")
  awk -F'\t' '{ for (c = 1; c <= NF; c++) print c "\t" $c }' "$1" | sort -k1,1n -k2,2g |
    awk -v n="$n" '{ i = (NR - 1) % n + 1 }
      i == int(0.5 * n) + 1 {m = $2} i == int(0.025 * n) + 1 {lo = $2}
      i == int(0.975 * n) + 1 {hi = $2} i == n {print m "\t" lo "\t" hi}'
}

# The score of a parameter file under a layout; a file that cannot be
# scored (a failed fit) gets the worst score, so that it sorts last.
score() {
  local s
  s=$(qovrun "$1" EVAL "$2" | sed -n 's/^Result: EVAL returned //p')
  echo "${s:-1.79769e+308}"
}

# True when a parameter file scores lower than another under a layout.
better() {
  awk -v a="$(score "$1" "$2")" -v b="$(score "$1" "$3")" 'BEGIN { exit !(a < b) }'
}

# A start file for a layout: every parameter with limits drawn between
# them, evenly on the log scale where the lower limit is above 0, evenly
# otherwise; a parameter with a domain is written name[domain].
draw_start() {
  awk -v seed="$2" 'BEGIN { srand(seed) }
    /<parameter .*min=/ {
      n = split($0, a, "\""); name = a[2]; domain = ""
      for (k = 1; k < n; k++) {
        if (a[k] ~ / domain=$/) domain = "[" a[k + 1] "]"
        if (a[k] ~ / min=$/) lo = a[k + 1]
        if (a[k] ~ / max=$/) hi = a[k + 1]
      }
      u = rand()
      print name domain ": " (lo > 0 ? exp(log(lo) + u * (log(hi) - log(lo))) : lo + u * (hi - lo))
    }' "$1"
}

# The lines of a parameter file that name a parameter of a layout's
# <parameters>: a start for that layout from a fit under another one. A
# value outside the layout's limits is set to the nearer limit (the types
# give some names other limits: A's D_p and D_m).
start_for() {
  awk 'NR == FNR {
         if (/<parameter .*name=/) {
           n = split($0, a, "\""); name = a[2]; domain = ""
           for (k = 1; k < n; k++) if (a[k] ~ / domain=$/) domain = "[" a[k + 1] "]"
           p = name domain ":"; keep[p] = 1
           for (k = 1; k < n; k++) {
             if (a[k] ~ / min=$/) lo[p] = a[k + 1]
             if (a[k] ~ / max=$/) hi[p] = a[k + 1]
           }
         }
         next }
       $1 in keep { v = $2
         if ($1 in lo && v < lo[$1] + 0) v = lo[$1]
         if ($1 in hi && v > hi[$1] + 0) v = hi[$1]
         print $1 " " v }' "$1" "$2"
}

# A copy of a layout with the particle swarm off: the simplex alone, so
# that a start file always gives the same fit.
simplex_only() {
  perl -pe 's/(<particle-swarm\b[^>]*\bactive=)"[^"]*"/$1"false"/' "$1"
}

# One CAL, which adds a line to <fitted>.scores: the score it reached
# (the last one it printed in brackets) and the number of its warnings
# that the score has not settled. <fitted>.log holds its messages.
cal_once() {
  qovrun "$1" CAL "$2" "$3" > "$3.log"
  printf '%s\t%s\n' "$(sed -n 's/^\[\(.*\)\]$/\1/p' "$3.log" | tail -n 1)" \
    "$(grep -c 'CAL stopped' "$3.log" || true)" >> "$3.scores"
}

# CAL from a start file, then again from the fitted file until a CAL
# writes back the very values it started from: the simplex, started
# afresh at the fit, finds no better point within its reach. It runs on a
# copy of the layout with the swarm off (<layout>.simplex).
settle() {
  local round
  simplex_only "$1" > "$1.simplex"
  : > "$3.scores"
  cp "$2" "$3.before"
  for round in $(seq 21); do
    cal_once "$1.simplex" "$3.before" "$3"
    if cmp -s "$3.before" "$3"; then rm "$3.before"; return 0; fi
    cp "$3" "$3.before"
  done
  rm "$3.before"
  echo "$3: still moving after 21 CALs" >&2
}

# A directory for runs of a layout beside the others: the layout (swarm
# off) as layout.xml, its data table and the plug-ins.
run_dir() {
  local data
  mkdir -p "$2"
  simplex_only "$1" > "$2/layout.xml"
  data=$(sed -n 's/.*<data src="\([^"]*\)".*/\1/p' "$1")
  cp "$data" "$2/"
  ln -sfn "$QOV/build/models" "$2/models"
}

# Random starts of a layout: <starts> start files drawn with the seeds
# <seed> + 1 on, one directory each (start_<name><i>), one CAL per start,
# four at a time (use as many as you have cores). Every fit is scored,
# best first, into scores_<name>.txt; the best one settles into
# best_<name>.txt. A start reached the optimum when its score lies within
# 0.01 of the settled best.
random_starts() {
  local layout=$1 starts=$2 name=$3 seed=$4 i d
  for i in $(seq "$starts"); do
    d=start_$name$i
    run_dir "$layout" $d
    draw_start "$layout" $((seed + i)) > $d/start.txt
  done
  seq -f "start_$name%g" "$starts" |
    xargs -P 4 -I{} sh -c 'cd {} && qovrun layout.xml CAL start.txt fitted.txt > cal.log'
  for i in $(seq "$starts"); do
    printf 'start_%s%s/fitted.txt\t%s\n' $name $i "$(score "$layout" start_$name$i/fitted.txt)"
  done | sort -g -k 2 > scores_$name.txt
  settle "$layout" "$(head -n 1 scores_$name.txt | cut -f 1)" best_$name.txt
  awk -v t=$name -v b="$(score "$layout" best_$name.txt)" '
    NR == 1 { first = $2 } $2 < b + 0.01 { near++ }
    END { print t ": best " b " (best start " first "), reached by " near + 0 " of " NR " starts" }' \
    scores_$name.txt
}

# The other starts of one fit of best_of, in its directory best_of_<name>
# with its start files: each settled, then a chain of <rows> rows
# (<burnin> of burn-in; none for 0 rows) from the best so far and, when
# the chain met a better point, that point settled. <name>.starts lists each start with
# its settled score.
best_of_one() {
  local rows=$1 burnin=$2 name=$3 o best
  (
    cd best_of_$name
    printf 'random starts\t%s\n' "$(score layout.xml random.txt)" > starts.txt
    best=random.txt
    for o in *.start; do
      [ -e "$o" ] || continue
      settle layout.xml $o ${o%.start}.txt
      printf '%s\t%s\n' "${o%.start}" "$(score layout.xml ${o%.start}.txt)" >> starts.txt
      if better layout.xml ${o%.start}.txt $best; then best=${o%.start}.txt; fi
    done
    if [ "$rows" -gt 0 ]; then
      qovrun layout.xml MCMC chain.txt "$rows" "$burnin" $best > chain.log
    fi
    if [ "$rows" -gt 0 ] && better layout.xml _par_mcmc_best.txt $best; then
      settle layout.xml _par_mcmc_best.txt from_chain.txt
      printf 'from_chain\t%s\n' "$(score layout.xml from_chain.txt)" >> starts.txt
      if better layout.xml from_chain.txt $best; then best=from_chain.txt; fi
    fi
    cp $best best.txt
  )
}

# The best of fits of one table that share their parameters (model
# types, error models), each given as name=layout with its best from
# random starts in best_<name>.txt (random_starts): every fit also from
# each other fit's best (the names its layout fits) and from its chain's
# best, each fit in a directory of its own and all side by side.
# best_<name>.txt becomes the best over all starts. Prints per fit the
# best from random starts, the best over all and the start it came from.
best_of() {
  local rows=$1 burnin=$2 fit other pids=()
  shift 2
  for fit; do
    run_dir "${fit#*=}" best_of_${fit%%=*}
    cp best_${fit%%=*}.txt best_of_${fit%%=*}/random.txt
    for other; do
      [ "${other%%=*}" = "${fit%%=*}" ] ||
        start_for "${fit#*=}" best_${other%%=*}.txt > best_of_${fit%%=*}/from_${other%%=*}.start
    done
  done
  for fit; do
    best_of_one "$rows" "$burnin" "${fit%%=*}" &
    pids+=($!)
  done
  for other in "${pids[@]}"; do wait $other; done
  for fit; do
    cp best_of_${fit%%=*}/starts.txt ${fit%%=*}.starts
    cp best_of_${fit%%=*}/best.txt best_${fit%%=*}.txt
    awk -v t="${fit%%=*}" -F'\t' 'NR == 1 { r = $2 } NR == 1 || $2 < b { b = $2; from = $1 }
      END { print t ": random starts " r ", all starts " b " (" from ")" }' ${fit%%=*}.starts
  done
}

# A layout that runs on the DT grid (grid.txt): without its evaluation,
# its optimizer and the error-model parameters (those whose domain is a
# compared column), with the columns Ptot = Pw + Ps and Mtot = Mw + Ms of
# the model pond. With a prefix, Pw, Ptot and Mtot are also written to
# the series files <prefix>Pw.txt, <prefix>Ptot.txt and <prefix>Mtot.txt
# by RUN_SAMPLE.
grid_layout() {
  P=${2:-} perl -0pe '
    my %compared = map { $_ => 1 } /<compare modelled="([^"]*)"/g;
    s{\n\s*<parameter name="[^"]*" domain="([^"]*)"[^>]*/>}{$compared{$1} ? "" : $&}ge;
    s#\s*<(evaluation|optimizer)\b.*?</\1>##sg;
    s|<data src="[^"]*"|<data src="grid.txt"|;
    my $p = $ENV{P};
    my %s = map { $_ => $p eq "" ? "" : qq( destseries="$p$_.txt") } qw(Pw Ptot Mtot);
    s|<column>Pw</column>|<column$s{Pw}>Pw</column>\n    <column$s{Ptot}>Ptot</column>\n    <column$s{Mtot}>Mtot</column>|;
    s|(\s*<initials>)|\n  <connection sourceobj="pond" sourceport="Pw" destdata="Ptot"/>\n  <connection sourceobj="pond" sourceport="Ps" destdata="Ptot"/>\n  <connection sourceobj="pond" sourceport="Mw" destdata="Mtot"/>\n  <connection sourceobj="pond" sourceport="Ms" destdata="Mtot"/>$1|;
  ' "$1"
}

# DT50 and DT90 of every line of a series file (one value per grid row):
# the first times at which the amount falls to 50 % and 10 % of its
# amount at day 0 (the line's second value), interpolated linearly.
dt() {
  awk 'function at(r, level) {
         return t[r - 2] + (t[r - 1] - t[r - 2]) * ($(r - 1) - level) / ($(r - 1) - $r)
       }
       NR == FNR { if (FNR > 1) t[FNR - 2] = $1; next }
       { d50 = d90 = "NaN"
         for (r = 3; r <= NF; r++) {
           if (d50 == "NaN" && $r <= 0.5 * $2) d50 = at(r, 0.5 * $2)
           if ($r <= 0.1 * $2) { d90 = at(r, 0.1 * $2); break }
         }
         print d50 "\t" d90 }' grid.txt "$1"
}

# A column of a table as one line, like a line of a series file.
asline() {
  awk -v c="$1" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == c) k = i; next }
                 { printf "%s%s", (NR > 2 ? "\t" : ""), $k } END { print "" }' "$2"
}

# Median, 2.5 % and 97.5 % quantile of a column of numbers.
quantiles() {
  sort -g | awk '{ v[NR] = $1 } END {
    print v[int(0.5 * NR) + 1] "\t" v[int(0.025 * NR) + 1] "\t" v[int(0.975 * NR) + 1] }'
}
