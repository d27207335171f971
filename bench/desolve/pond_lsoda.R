# deSolve's Fortran LSODA on the pond problems: one lsoda call over the
# sampling days per evaluation, with the compiled right-hand sides of
# pond_models.c. Prints one line per case: model, atol, net CPU microseconds
# per call (minus the time of a trivial one-state problem, R's own cost), the
# right-hand side evaluations of that call and those of one call per interval.
suppressMessages(library(deSolve))
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]
dyn.load(lib)
dll <- sub("\\.so$", "", basename(lib))

times <- c(0, 2, 8, 21, 55, 105)
parms <- c(kwpm = 0.3, kspm = 0.05, kspn = 0.01, ksmn = 0.005, kwmc = 0.04,
           ksmc = 0.05, Koc = 100, dKoc = 0.5, focsed = 2, D_p = 0.02,
           D_m = 0.02, theta = 0.6, Zwc = 6, Zs = 2.5, dkaer = 0.5)
one <- c(97.85, rep(0, 7))
four <- c(97.85, rep(0, 13))

solve <- function(y, func, atol) {
  lsoda(y, times, func = func, parms = parms, dllname = dll,
        initfunc = "initpond", rtol = 0, atol = atol, jactype = "fullint",
        hmax = 0)
}

# One lsoda call per interval, as qovrun steps a run: the right-hand side
# evaluations of this must equal qovrun's, which checks that both integrate
# the same equations the same way.
solvePerInterval <- function(y, func, atol) {
  for (k in seq_len(length(times) - 1)) {
    out <- lsoda(y, times[k:(k + 1)], func = func, parms = parms,
                 dllname = dll, initfunc = "initpond", rtol = 0, atol = atol,
                 jactype = "fullint", hmax = 0)
    y <- out[2, -1]
  }
}

# CPU microseconds of one call.
cpuPerCall <- function(y, func, atol, calls) {
  start <- sum(proc.time()[c("user.self", "sys.self")])
  for (i in seq_len(calls)) solve(y, func, atol)
  1e6 * (sum(proc.time()[c("user.self", "sys.self")]) - start) / calls
}

# Net microseconds per call: the fastest batch of the problem minus the
# fastest batch of the trivial one, the two measured by turns so that both
# see the same machine.
netPerCall <- function(y, func, atol, calls = 1000, batches = 8) {
  best <- Inf
  base <- Inf
  for (b in seq_len(batches)) {
    base <- min(base, cpuPerCall(1, "trivial", atol, calls))
    best <- min(best, cpuPerCall(y, func, atol, calls))
  }
  c(best - base, base)
}

rhsCount <- function(run, y, func, atol) {
  invisible(.C("counted", n = integer(1)))
  run(y, func, atol)
  .C("counted", n = integer(1))$n
}

for (atol in c(1e-6, 1e-9)) {
  for (case in list(list("A", one, "onelayer"), list("D", four, "fourlayer"))) {
    t <- netPerCall(case[[2]], case[[3]], atol)
    cat("# R per call", case[[1]], atol, sprintf("%.2f", t[2]), "\n")
    cat(case[[1]], atol, sprintf("%.2f", t[1]),
        rhsCount(solve, case[[2]], case[[3]], atol),
        rhsCount(solvePerInterval, case[[2]], case[[3]], atol), "\n")
  }
}
