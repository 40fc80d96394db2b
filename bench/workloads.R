# Workloads of the benchmark: multivariate normal data with a non-diagonal
# covariance, not centred at 0, with 10% of the rows shifted as outliers.
# Every workload's data and random starts come from fixed seeds, so each
# contender sees exactly the same problem.

bench_data <- function(n, p, seed) {
  set.seed(seed)
  Sigma <- 0.5^abs(outer(seq_len(p), seq_len(p), "-"))   # AR(1)-like correlations
  Sigma <- Sigma * tcrossprod(seq(1, 2, length.out = p))  # unequal scales
  X <- matrix(stats::rnorm(n * p), n, p) %*% chol(Sigma)
  X <- sweep(X, 2, seq_len(p) - p / 2 + 3, "+")            # centre away from 0
  out <- seq_len(round(n / 10))
  X[out, ] <- X[out, ] + matrix(6 + stats::rnorm(length(out) * p), length(out), p)
  X
}

workloads <- list(
  W1 = list(fun = "MCDsymALL", n = 200, p = 3, args = list(alpha = 0.5, nsamp = 500, nstep = 2)),
  W2 = list(fun = "MCD0", n = 20000, p = 10, args = list(alpha = 0.5, nsamp = 500, nstep = 2)),
  W3 = list(fun = "MCDsymALL", n = 2000, p = 5, args = list(alpha = 0.5, nsamp = 100, nstep = 2)),
  W4 = list(fun = "MCDsymM", n = 100000, p = 5, args = list(alpha = 0.5, m = 10, nsamp = 100, nstep = 2))
)

workload_data <- function(w) {
  wl <- workloads[[w]]
  bench_data(wl$n, wl$p, seed = match(w, names(workloads)))
}

# One call of the workload's estimator of the loaded Vendrel, under a fixed
# seed for the random starts.
run_workload <- function(w, X = workload_data(w)) {
  wl <- workloads[[w]]
  set.seed(20240 + match(w, names(workloads)))
  do.call(getExportedValue("Vendrel", wl$fun), c(list(X), wl$args))
}

# Elapsed and CPU (user + system, this process and its finished children)
# seconds of one call.  On a shared machine the CPU time shows the work done
# when the elapsed time also holds the waits for a core.
elapsed <- function(expr) {
  gc(FALSE)
  t0 <- proc.time()
  force(expr)
  t <- proc.time() - t0
  c(elapsed = t[["elapsed"]], cpu = sum(t[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE))
}

# The machine's load averages (1, 5 and 15 minutes, and the running
# processes), for the line that goes with every figure.
load_average <- function() paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")

# The value of the command-line option --name=value of a bench script
# (`args`, its trailing arguments), TRUE for a bare --name, or `default`.
opt <- function(name, default, args = commandArgs(trailingOnly = TRUE)) {
  a <- grep(sprintf("^--%s(=|$)", name), args, value = TRUE)
  if (!length(a)) return(default)
  v <- sub(sprintf("^--%s=?", name), "", a[1])
  if (v == "") TRUE else v
}
