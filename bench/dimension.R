# Fits as p grows, past n, and under heavier contamination: the default
# scatterMcd() against robustbase::covMcd() (random and deterministic starts)
# and rrcov::CovMrcd(), measured side by side in one R process (contenders
# alternate within every repetition).  Run from the repository root after
# installing the package (R_LIBS pointing at the library):
#
#   Rscript bench/dimension.R [--reps=3] [--seeds=2]
#
# Data: normal rows with correlation 0.5^|i-j|; the first share of the rows
# shifted by `shift` in every coordinate.  Recall is the share of shifted rows
# flagged, "false" the share of the other rows flagged.  Prints, with the
# targets:
#  1. p = 20, 30, 50 (n 400-1500, 10-20%, shift 4): recall >= 0.95, false <=
#     4%, time <= 1.5x covMcd's;
#  2. p = 60-100 at n = 60-300 (10%, shift 2): recall >= 0.95, false <= 5%,
#     time <= CovMrcd's;
#  3. starts = "deterministic": the same fit under two seeds, .Random.seed
#     untouched;
#  4. 20-30% in one shifted group (n 500-2000, p 2-10): recall >= 0.9, false
#     <= 3%; covMcd with deterministic starts beside it;
#  5. clean data (n 50-1000, p 2-10): false flags 2-3% and the efficiency
#     of the scatter relative to cov(), default against the former default
#     (starts = "random") and covMcd;
#  6. n = 1000, p = 5: time of the default against the former default, and
#     the flags of real data sets (former default, default, covMcd).
args <- commandArgs(TRUE)
opt <- function(name, default) {
  v <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(v)) as.integer(sub(".*=", "", v[1])) else default
}
reps <- opt("reps", 3L)
seeds <- opt("seeds", 2L)
suppressPackageStartupMessages({
  library(Vendrel)
  library(robustbase)
  library(rrcov)
})
options(Vendrel.progress = FALSE)
cat(sprintf("BLAS: %s\n", sessionInfo()$BLAS))

shifted <- function(n, p, eps, shift = 4, seed = 1) {
  set.seed(seed)
  R <- 0.5^abs(outer(seq_len(p), seq_len(p), "-"))
  x <- matrix(rnorm(n * p), n) %*% chol(R)
  k <- round(eps * n)
  x[seq_len(k), ] <- x[seq_len(k), ] + shift
  list(x = x, out = seq_len(n) <= k, R = R)
}

rates <- function(flagged, out) {
  c(recall = if (any(out)) mean(flagged[out]) else NA, false = mean(flagged[!out]))
}

# Flags of each contender on data d, with median elapsed seconds over reps
# (contenders alternating).
contenders <- list(
  scatterMcd = function(x) scatterMcd(x)$flagged,
  covMcd = function(x) { f <- covMcd(x); f$mah > qchisq(0.975, ncol(x)) },
  covMcdDet = function(x) { f <- covMcd(x, nsamp = "deterministic"); f$mah > qchisq(0.975, ncol(x)) },
  CovMrcd = function(x) getDistance(CovMrcd(x)) > qchisq(0.975, ncol(x))
)
run <- function(d, which, reps) {
  times <- matrix(NA_real_, reps, length(which), dimnames = list(NULL, which))
  flags <- list()
  for (r in seq_len(reps)) {
    for (nm in which) {
      set.seed(r)
      gc(FALSE)
      times[r, nm] <- system.time(flags[[nm]] <- contenders[[nm]](d$x))[["elapsed"]]
    }
  }
  t <- apply(times, 2, median)
  out <- t(vapply(which, function(nm) c(rates(flags[[nm]], d$out), seconds = t[[nm]]), numeric(3)))
  cbind(out, ratio = out[, "seconds"] / out[1, "seconds"])
}
show <- function(title, res) {
  cat("\n", title, "\n", sep = "")
  print(round(res, 3))
}

cat("\n== 1. Shifted outliers at p = 20, 30, 50 (shift 4); target: recall >= 0.95, false <= 0.04, time <= 1.5x covMcd\n")
for (cfg in list(c(400, 20, 0.2), c(1000, 30, 0.2), c(1000, 50, 0.1), c(1500, 50, 0.2))) {
  d <- shifted(cfg[1], cfg[2], cfg[3])
  show(sprintf("n %d, p %d, %.0f%%:", cfg[1], cfg[2], 100 * cfg[3]), run(d, c("scatterMcd", "covMcd"), reps))
}

cat("\n== 2. p = 60-100 at n = 60-300 (shift 2); target: recall >= 0.95, false <= 0.05, time <= CovMrcd's\n")
for (cfg in list(c(300, 60, 0.1), c(200, 100, 0.1), c(60, 100, 0.1))) {
  d <- shifted(cfg[1], cfg[2], cfg[3], shift = 2)
  show(sprintf("n %d, p %d, %.0f%%:", cfg[1], cfg[2], 100 * cfg[3]), run(d, c("scatterMcd", "CovMrcd"), reps))
}

cat("\n== 3. starts = \"deterministic\": the same fit under two seeds, R's random state untouched\n")
for (cfg in list(c(300, 5), c(800, 5), c(100, 30))) {
  d <- shifted(cfg[1], cfg[2], 0.1)
  set.seed(1)
  s1 <- .Random.seed
  a <- scatterMcd(d$x, starts = "deterministic")
  untouched <- identical(s1, .Random.seed)
  set.seed(2)
  b <- scatterMcd(d$x, starts = "deterministic")
  cat(sprintf("n %d, p %d (%s): identical fits %s, .Random.seed untouched %s\n", cfg[1], cfg[2], a$method,
              identical(a[c("scatter", "center", "distances", "flagged")], b[c("scatter", "center", "distances", "flagged")]),
              untouched))
}

cat("\n== 4. One shifted group of 20-30% (shift 4); target: recall >= 0.9, false <= 0.03; mean over", seeds, "seeds\n")
grid <- expand.grid(n = c(500, 2000), p = c(2, 5, 10), eps = c(0.2, 0.3))
res <- NULL
for (i in seq_len(nrow(grid))) {
  g <- grid[i, ]
  acc <- 0
  for (s in seq_len(seeds)) {
    d <- shifted(g$n, g$p, g$eps, seed = s)
    f <- scatterMcd(d$x)
    acc <- acc + c(rates(f$flagged, d$out), stage = f$finalStage == "observations",
                   rates(contenders$covMcdDet(d$x), d$out))
  }
  res <- rbind(res, c(unlist(g), acc / seeds))
}
colnames(res) <- c("n", "p", "eps", "recall", "false", "obsStage", "covMcdDet.recall", "covMcdDet.false")
print(round(res, 3))

cat("\n== 5. Clean data: false flags and efficiency of the scatter relative to cov() (MSE over", 4 * seeds, "samples)\n")
res <- NULL
for (n in c(50, 200, 1000)) for (p in c(2, 5, 10)) {
  if (n < 10 * p) next
  fl <- c(default = 0, former = 0, covMcd = 0)
  mse <- c(cov = 0, default = 0, former = 0, covMcd = 0)
  for (s in seq_len(4 * seeds)) {
    d <- shifted(n, p, 0, seed = 100 + s)
    set.seed(s)
    f0 <- scatterMcd(d$x)
    set.seed(s)
    f1 <- scatterMcd(d$x, starts = "random")
    set.seed(s)
    r <- covMcd(d$x)
    fl <- fl + c(mean(f0$flagged), mean(f1$flagged), mean(r$mah > qchisq(0.975, p)))
    err <- function(S) sum((S - d$R)^2)
    mse <- mse + c(err(cov(d$x)), err(f0$scatter), err(f1$scatter), err(r$cov))
  }
  res <- rbind(res, c(n = n, p = p, fl / (4 * seeds), eff = mse[["cov"]] / mse[-1]))
}
colnames(res)[3:8] <- c("false.default", "false.former", "false.covMcd", "eff.default", "eff.former", "eff.covMcd")
print(round(res, 3))

cat("\n== 6. Low dimension: n 1000, p 5 (10% shifted), default against the former default (starts = \"random\")\n")
d <- shifted(1000, 5, 0.1)
times <- matrix(NA_real_, 2 * reps + 1, 2, dimnames = list(NULL, c("default", "former")))
for (r in seq_len(nrow(times))) {
  set.seed(r)
  times[r, "default"] <- system.time(scatterMcd(d$x))[["elapsed"]]
  set.seed(r)
  times[r, "former"] <- system.time(scatterMcd(d$x, starts = "random"))[["elapsed"]]
}
t <- apply(times, 2, median)
cat(sprintf("median seconds: default %.3f, former %.3f, ratio %.2f\n", t[1], t[2], t[1] / t[2]))

cat("\nReal data: flags of the former default (random starts, location-free distances), the default and covMcd\n")
data(wood, hbk, package = "robustbase")
data(crabs, package = "MASS")
sets <- list(stackloss = stackloss, wood = wood, hbk = hbk[, 1:3], crabs = crabs[, 4:8], quakes = quakes)
for (nm in names(sets)) {
  x <- as.matrix(sets[[nm]])
  set.seed(1)
  old <- scatterMcd(x, starts = "random")
  # the former flags: distances under the location-free scatter from its centre
  m <- Vendrel:::robust_center(old$x, old$scatter, qchisq(0.975, ncol(x)))
  fo <- which(mahalanobis(x, m, old$scatter) > qchisq(0.975, ncol(x)))
  new <- scatterMcd(x)
  fn <- which(new$flagged)
  set.seed(1)
  fr <- which(covMcd(x)$mah > qchisq(0.975, ncol(x)))
  cat(sprintf("%-9s n %4d p %d: former %3d, default %3d (%s), covMcd %3d; default and former agree on %d, default and covMcd on %d\n",
              nm, nrow(x), ncol(x), length(fo), length(fn), new$finalStage, length(fr),
              length(intersect(fo, fn)) + nrow(x) - length(union(fo, fn)),
              length(intersect(fr, fn)) + nrow(x) - length(union(fr, fn))))
  if (length(union(fo, fn)) <= 12) cat(sprintf("           former: %s; default: %s; covMcd: %s\n",
                                                paste(fo, collapse = " "), paste(fn, collapse = " "),
                                                paste(fr, collapse = " ")))
}
