# deSolve's Fortran LSODA on the pond problems of pond_models.c at the points
# of pond_points.txt, atol 1e-6 and rtol 0 as the layouts integrate.
# Usage: Rscript pond_lsoda.R pond_models.so pond_points.txt
# Prints one line per case:
#   case single_us interval_us single_rhs interval_rhs single_jac interval_jac
#   still_single_us still_interval_us still_single_rhs
#   fortran_single_us fortran_interval_us
# single: one lsoda call over the sampling days per evaluation; interval: one
# call per interval, restarted from the state reached, as qovrun steps a run.
# The first times are net CPU microseconds per evaluation through R: the
# fastest batch of the problem minus the fastest batch of the same calls on
# "still", a model of the same number of states whose derivatives are all
# zero (R's own cost of such a call, plus the few steps LSODA takes on it).
# The fortran times are those of deSolve's Fortran LSODA called from C
# (directlsoda in pond_models.c), no R in between: nothing to subtract.
suppressMessages(library(deSolve))
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]
dyn.load(lib)
dll <- sub("\\.so$", "", basename(lib))

points <- read.table(args[2], header = TRUE, comment.char = "#",
                     row.names = 1)
times <- c(0, 2, 8, 21, 55, 105)
atol <- 1e-6
start <- function(n) c(97.85, rep(0, n - 1))

lsodaOver <- function(y, days, func, parms) {
  lsoda(y, days, func = func, parms = parms, dllname = dll,
        initfunc = "initpond", rtol = 0, atol = atol, jactype = "fullint",
        hmax = 0)
}

# Each returns the Jacobian evaluations of the evaluation.
single <- function(y, func, parms) {
  out <- lsodaOver(y, times, func, parms)
  attr(out, "istate")[14]
}

perInterval <- function(y, func, parms) {
  jacobians <- 0
  for (k in seq_len(length(times) - 1)) {
    out <- lsodaOver(y, times[k:(k + 1)], func, parms)
    jacobians <- jacobians + attr(out, "istate")[14]
    y <- out[2, -1]
  }
  jacobians
}

cpuPerCall <- function(run, y, func, parms, calls) {
  start <- sum(proc.time()[c("user.self", "sys.self")])
  for (i in seq_len(calls)) run(y, func, parms)
  1e6 * (sum(proc.time()[c("user.self", "sys.self")]) - start) / calls
}

# The fastest batch of the problem and of "still", measured by turns so that
# both see the same machine.
bestTimes <- function(run, y, func, parms, calls = 500, batches = 20) {
  best <- Inf
  base <- Inf
  for (b in seq_len(batches)) {
    base <- min(base, cpuPerCall(run, y, "still", parms, calls))
    best <- min(best, cpuPerCall(run, y, func, parms, calls))
  }
  c(best, base)
}

rhsCount <- function(run, y, func, parms) {
  invisible(.C("counted", n = integer(1)))
  jacobians <- run(y, func, parms)
  c(.C("counted", n = integer(1))$n, jacobians)
}

# The fastest batch of `calls` evaluations of Fortran LSODA called from C.
fortran <- function(model, restart, parms, calls = 500, batches = 20) {
  library <- system.file("libs", "deSolve.so", package = "deSolve")
  best <- Inf
  for (b in seq_len(batches)) {
    out <- .C("directlsoda", library, as.integer(model), as.integer(restart),
              as.double(parms), as.integer(calls), seconds = double(1),
              rhs = integer(1), jacobians = integer(1))
    if (out$seconds < 0) stop("Fortran LSODA failed or was not found")
    best <- min(best, 1e6 * out$seconds)
  }
  best
}

cases <- list(list("A_start", 8, "onelayer", "start", 0),
              list("D_start", 14, "fourlayer", "start", 1),
              list("D_fitted", 14, "fourlayer", "fitted_D", 1))
for (case in cases) {
  y <- start(case[[2]])
  parms <- unlist(points[case[[4]], ])
  s <- bestTimes(single, y, case[[3]], parms)
  i <- bestTimes(perInterval, y, case[[3]], parms)
  cs <- rhsCount(single, y, case[[3]], parms)
  ci <- rhsCount(perInterval, y, case[[3]], parms)
  still <- rhsCount(single, y, "still", parms)
  fs <- fortran(case[[5]], 0, parms)
  fi <- fortran(case[[5]], 1, parms)
  cat(case[[1]], sprintf("%.2f", s[1] - s[2]), sprintf("%.2f", i[1] - i[2]),
      cs[1], ci[1], cs[2], ci[2], sprintf("%.2f", s[2]),
      sprintf("%.2f", i[2]), still[1], sprintf("%.2f", fs),
      sprintf("%.2f", fi), "\n")
}
