# The regularised fit when p is near or far above n: the default scatterMcd()
# against rrcov::CovMrcd(), measured side by side in one R process.  Run from
# the repository root after installing the package (R_LIBS pointing at the
# library):
#
#   Rscript bench/highdim.R [--reps=4] [--clean=3] [--big=1] [--part=0]
#
# (--part=1, 2, 3 or 4 runs that part alone.)
# Prints, with the targets:
#  1. outliers that differ along a few directions of small variance, p >= 3n:
#     recall of each method at matched false-flag rates (each flags the rows
#     whose distance over the median distance passes the ratio that 2.5% of
#     clean rows of the same generator pass, pooled over `reps` clean fits),
#     and the default's own flags; the rank of the outliers among the
#     distances.  Target: recall at least CovMrcd's.  The real NIR spectra
#     (rrcov's octane, n 39, p 226, six outliers 25, 26, 36-39) beside them.
#  4. (printed after 1) normal rows with correlation 0.5^|i-j|, 10% shifted by
#     `shift` in every coordinate (along the data's largest variance): the
#     same matched recall.
#  2. clean normal rows (correlation 0.5^|i-j|) in cells where the default
#     regularises (n 30-400, p 20-200): its false-flag rate.  Target 1.5-4%.
#  3. time at n 40, p 500 and (with --big=1) p 2000, and n 5, p 2000:
#     the default against CovMrcd.  Target: n 40, p 2000 at most CovMrcd's.
args <- commandArgs(TRUE)
opt <- function(name, default) {
  v <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(v)) as.integer(sub(".*=", "", v[1])) else default
}
reps <- opt("reps", 4)
cleanReps <- opt("clean", 3)
big <- opt("big", 1)
part <- opt("part", 0)
run <- function(k) part == 0 || part == k
suppressPackageStartupMessages({
  library(Vendrel)
  library(rrcov)
})
source("bench/builds.R")
source("bench/workloads.R")
cat(machine_line())
cat("R's BLAS here is Debian's single-threaded reference BLAS unless the line above says otherwise.\n")

# Generators: n rows of p smooth, highly correlated columns (four smooth
# loadings, scores sd 0.1, noise sd 0.003) and the first k rows spoiled:
#  "bump": a Gaussian bump of height 1 over about 6% of adjacent columns;
#  "direction": a shift of 1.5 along a mix of two smooth directions of small
#  variance (orthogonal to the four loadings, where only the noise varies).
spectra <- function(n, p, k, kind, seed) {
  set.seed(seed)
  t <- seq(0, 1, length.out = p)
  L <- sapply(1:4, function(j) sin(pi * j * t + j) + 0.5 * cos(2 * pi * j * t))
  x <- matrix(rnorm(n * 4, sd = 0.1), n) %*% t(L) + matrix(rnorm(n * p, sd = 0.003), n)
  x <- x + rep(0.5 + t, each = n)
  if (k > 0) {
    if (kind == "bump") {
      c0 <- sample(round(0.2 * p):round(0.8 * p), 1)
      v <- exp(-0.5 * ((seq_len(p) - c0) / (0.015 * p))^2)
      x[seq_len(k), ] <- x[seq_len(k), ] + rep(v, each = k)
    } else {
      # two smooth unit directions orthogonal to the loadings (frequencies
      # not among theirs); each outlier moved by 1.5 along a mix of them
      P <- diag(p) - L %*% solve(crossprod(L), t(L))
      V <- P %*% cbind(sin(2 * pi * 7 * t), cos(2 * pi * 9 * t))
      V <- V / rep(sqrt(colSums(V^2)), each = p)
      th <- runif(k, 0, pi / 2)
      x[seq_len(k), ] <- x[seq_len(k), ] + 1.5 * cbind(cos(th), sin(th)) %*% t(V)
    }
  }
  x
}

ratio <- function(d) d / stats::median(d)
vendrel_d <- function(x) {
  f <- scatterMcd(x)
  list(d = f$distances, flagged = f$flagged)
}
mrcd_d <- function(x) {
  m <- CovMrcd(x)
  list(d = getDistance(m), flagged = !getFlag(m))
}

if (run(1)) {
cat("\n1. Outliers along a few directions of small variance, p >= 3n (", reps,
    " contaminated and ", reps, " clean samples per cell; cutoff ratio at 2.5% of clean rows)\n", sep = "")
cells <- list(list(n = 50, p = 200, k = 6, kind = "bump"), list(n = 40, p = 300, k = 4, kind = "bump"),
              list(n = 50, p = 200, k = 6, kind = "direction"), list(n = 30, p = 400, k = 3, kind = "direction"),
              list(n = 60, p = 200, k = 12, kind = "bump"), list(n = 40, p = 300, k = 8, kind = "bump"),
              list(n = 60, p = 200, k = 12, kind = "direction"), list(n = 30, p = 400, k = 6, kind = "direction"))
for (cl in cells) {
  res <- list()
  for (who in c("default", "CovMrcd")) {
    fitfun <- if (who == "default") vendrel_d else mrcd_d
    cleanRatios <- unlist(lapply(seq_len(reps), function(r) {
      ratio(fitfun(spectra(cl$n, cl$p, 0, cl$kind, 1000 + r))$d)
    }))
    cut <- stats::quantile(cleanRatios, 0.975)
    rec <- own <- ownFalse <- worst <- numeric(0)
    for (r in seq_len(reps)) {
      x <- spectra(cl$n, cl$p, cl$k, cl$kind, r)
      f <- fitfun(x)
      rr <- ratio(f$d)
      out <- seq_len(cl$k)
      rec <- c(rec, mean(rr[out] > cut))
      own <- c(own, mean(f$flagged[out]))
      ownFalse <- c(ownFalse, mean(f$flagged[-out]))
      worst <- c(worst, max(rank(-f$d)[out]))
    }
    res[[who]] <- sprintf("%s: matched recall %.2f (cut %.1fx) | own flags: recall %.2f, false %.1f%% | worst outlier rank %.1f",
                          who, mean(rec), cut, mean(own), 100 * mean(ownFalse), mean(worst))
  }
  cat(sprintf("  n %d p %d, %d %s outliers\n    %s\n    %s\n", cl$n, cl$p, cl$k, cl$kind, res$default, res$CovMrcd))
}
data("octane", package = "rrcov", envir = environment())
oct <- as.matrix(octane[, -1])
known <- c(25, 26, 36:39)
for (who in c("default", "CovMrcd")) {
  f <- if (who == "default") vendrel_d(oct) else mrcd_d(oct)
  r <- ratio(f$d)
  cat(sprintf("  octane (n 39, p 226) %s: known outliers at %.0f-%.0fx the median, other rows at most %.1fx; flagged %s\n",
              who, min(r[known]), max(r[known]), max(r[-known]), paste(which(f$flagged), collapse = " ")))
}

}

shifted <- function(n, p, k, shift, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n) %*% chol(0.5^abs(outer(seq_len(p), seq_len(p), "-")))
  x[seq_len(k), ] <- x[seq_len(k), ] + shift
  x
}
if (run(4)) {
cat("\n4. Normal rows, 10% shifted in every coordinate (", reps, " samples per cell; matched as in 1)\n", sep = "")
for (cl in list(list(n = 40, p = 60, shift = 2), list(n = 40, p = 60, shift = 3), list(n = 40, p = 150, shift = 2),
                list(n = 40, p = 150, shift = 3))) {
  k <- cl$n / 10
  res <- list()
  for (who in c("default", "CovMrcd")) {
    fitfun <- if (who == "default") vendrel_d else mrcd_d
    cut <- stats::quantile(unlist(lapply(seq_len(reps), function(r) ratio(fitfun(shifted(cl$n, cl$p, 0, 0, 1000 + r))$d))), 0.975)
    rec <- own <- ownFalse <- numeric(0)
    for (r in seq_len(reps)) {
      f <- fitfun(shifted(cl$n, cl$p, k, cl$shift, r))
      rec <- c(rec, mean(ratio(f$d)[seq_len(k)] > cut))
      own <- c(own, mean(f$flagged[seq_len(k)]))
      ownFalse <- c(ownFalse, mean(f$flagged[-seq_len(k)]))
    }
    res[[who]] <- sprintf("%s: matched recall %.2f (cut %.1fx) | own flags: recall %.2f, false %.1f%%",
                          who, mean(rec), cut, mean(own), 100 * mean(ownFalse))
  }
  cat(sprintf("  n %d p %d, shift %g\n    %s\n    %s\n", cl$n, cl$p, cl$shift, res$default, res$CovMrcd))
}
}

if (run(2)) {
cat("\n2. Clean normal rows (correlation 0.5^|i-j|), cells where the default regularises,", cleanReps, "samples each\n")
for (cl in list(c(30, 20), c(30, 60), c(50, 100), c(100, 60), c(100, 200), c(200, 120), c(400, 200))) {
  n <- cl[1]
  p <- cl[2]
  R <- chol(0.5^abs(outer(seq_len(p), seq_len(p), "-")))
  fl <- rg <- numeric(0)
  for (r in seq_len(cleanReps)) {
    set.seed(r)
    f <- scatterMcd(matrix(rnorm(n * p), n) %*% R)
    fl <- c(fl, mean(f$flagged))
    rg <- c(rg, !is.null(f$rho))
  }
  cat(sprintf("  n %3d p %3d: regularised %d/%d, false flags %.1f%% (per sample %s)\n", n, p, sum(rg), length(rg),
              100 * mean(fl), paste(sprintf("%.1f", 100 * fl), collapse = " ")))
}

}

if (run(3)) {
cat("\n3. Time, one fit each, alternating (elapsed / CPU seconds)\n")
sizes <- list(c(40, 500), c(5, 2000))
if (big) sizes <- c(sizes, list(c(40, 2000)))
for (sz in sizes) {
  set.seed(7)
  x <- matrix(rnorm(sz[1] * sz[2]), sz[1])
  a <- elapsed(scatterMcd(x))
  b <- tryCatch(elapsed(CovMrcd(x)), error = function(e) c(elapsed = NA, cpu = NA))
  cat(sprintf("  n %d p %d: default %.1f / %.1f s, CovMrcd %.1f / %.1f s, ratio (CPU) %.3f\n", sz[1], sz[2],
              a[["elapsed"]], a[["cpu"]], b[["elapsed"]], b[["cpu"]], a[["cpu"]] / b[["cpu"]]))
}
}
