# Calibration of the flags: the share of clean observations that the fit
# flags, and the share of outliers it finds, across n and p, beside
# robustbase::covMcd (deterministic starts) and rrcov::CovMrcd.
#
#   Rscript bench/calibration.R [--quick] [--reps=R] [--cells=30x2,50x5,...]
#                               [--methods=auto,MCD0] [--rules=calibrated,chisq]
#                               [--peers=TRUE|FALSE] [--group] [--clean]
#                               [--lib=build/lib]
#
# Per cell (n, p) and replication: clean rows N_p(0, R), R_ij = 0.5^|i-j|;
# the same rows with t5 margins (multivariate t with 5 df, scaled to the
# same R); and the clean rows with 10% of them shifted by +4 in every
# coordinate. Reported per cell and contender: the mean and the 90th
# percentile over the replications of the share of clean rows flagged
# (normal, with the standard error of the mean; t5), and the recall (share
# of the shifted rows flagged) with the share of the other rows flagged. The grid is n in {30, 50, 100, 200, 400,
# 1000} x p in {2, 5, 10, 20, 40, 60, 100, 200}; Vendrel's default wherever
# n > p, MCD0 wherever n > p (regularised cells are marked "reg"), covMcd
# where n > 2p, CovMrcd everywhere. The replications default to
# max(3, min(50, ceiling(2000 / n))) (fewer at large cells; `--reps` sets
# them all). `--quick`: the cells 30x2, 50x5, 100x10, 200x40, 400x40 with 10
# replications. `--group`: in place of the grid, one group of 20-30% of the
# rows shifted by 3.5-4.5 in every coordinate, n in {500, 1000, 2000}, p in
# {2, 5, 10}: recall and clean rows flagged. `--clean`: only the clean
# normal rows are fitted (the same draws; t5 and recall left out), for
# measuring the share flagged with more replications. The last column is
# the cell's elapsed seconds.
#
# Run it with nice on a shared machine; the whole grid with many
# replications takes hours.

args <- commandArgs(trailingOnly = TRUE)
source(file.path("bench", "workloads.R"))   # opt()
lib <- opt("lib", "build/lib")
if (dir.exists(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Vendrel))
peers <- as.logical(opt("peers", "TRUE")) && requireNamespace("robustbase", quietly = TRUE)
mrcd <- peers && requireNamespace("rrcov", quietly = TRUE)
methods <- strsplit(opt("methods", "auto,MCD0"), ",")[[1]]
rules <- strsplit(opt("rules", "calibrated,chisq"), ",")[[1]]
group <- isTRUE(opt("group", FALSE))
clean <- isTRUE(opt("clean", FALSE)) && !group

grid <- expand.grid(p = c(2, 5, 10, 20, 40, 60, 100, 200), n = c(30, 50, 100, 200, 400, 1000))[, 2:1]
grid <- grid[grid$n > grid$p, ]
if (isTRUE(opt("quick", FALSE))) {
  grid <- data.frame(n = c(30, 50, 100, 200, 400), p = c(2, 5, 10, 40, 40))
}
cells <- opt("cells", NULL)
if (!is.null(cells)) {
  np <- do.call(rbind, lapply(strsplit(strsplit(cells, ",")[[1]], "x"), as.numeric))
  grid <- data.frame(n = np[, 1], p = np[, 2])
}
if (group) grid <- expand.grid(n = c(500, 1000, 2000), p = c(2, 5, 10))
reps_of <- function(n) {
  r <- opt("reps", NULL)
  if (!is.null(r)) return(as.integer(r))
  if (isTRUE(opt("quick", FALSE))) return(10L)
  as.integer(max(3, min(50, ceiling(2000 / n))))
}

# The rows of one replication: clean normal, t5 and contaminated.
draw <- function(n, p, L) {
  Z <- matrix(stats::rnorm(n * p), n, p) %*% L
  w <- sqrt(stats::rchisq(n, 5) / 3)   # t5 scaled to unit variance: 5 / (5 - 2)
  list(normal = Z, t5 = Z / w)
}

# Flags of each contender on X (a logical vector, or NULL where it does not
# run).
contenders <- function(n, p) {
  out <- list()
  for (m in methods) for (r in rules) {
    local({
      mm <- m
      rr <- r
      out[[sprintf("%s/%s", mm, rr)]] <<- function(X) {
        f <- suppressWarnings(scatterMcd(X, method = mm, flagRule = rr))
        structure(unname(f$flagged), regularised = !is.null(f$rho), stage = identical(f$finalStage, "observations"))
      }
    })
  }
  if (peers && n > 2 * p) {
    out$covMcd <- function(X) {
      f <- robustbase::covMcd(X, nsamp = "deterministic")
      unname(f$mah > stats::qchisq(0.975, p))
    }
  }
  if (mrcd) {
    out$CovMrcd <- function(X) {
      f <- suppressWarnings(rrcov::CovMrcd(X))
      unname(rrcov::getDistance(f) > stats::qchisq(0.975, p))
    }
  }
  out
}

run_cell <- function(n, p, reps) {
  L <- chol(0.5^abs(outer(seq_len(p), seq_len(p), "-")))
  cs <- contenders(n, p)
  res <- lapply(names(cs), function(k) list(normal = NULL, t5 = NULL, recall = NULL, other = NULL,
                                            reg = FALSE, stage = 0))
  names(res) <- names(cs)
  for (r in seq_len(reps)) {
    set.seed(1e5 * n + 100 * p + r)
    d <- draw(n, p, L)
    if (group) {
      k <- round(n * stats::runif(1, 0.2, 0.3))
      shift <- stats::runif(1, 3.5, 4.5)
    } else {
      k <- round(n / 10)
      shift <- 4
    }
    out <- seq_len(k)
    C <- d$normal
    C[out, ] <- C[out, ] + shift
    for (name in names(cs)) {
      fl <- function(X) tryCatch(cs[[name]](X), error = function(e) NULL)
      a <- if (!clean) fl(C)
      if (!group) {
        b <- fl(d$normal)
        t <- if (!clean) fl(d$t5)
        if (!is.null(b)) res[[name]]$normal <- c(res[[name]]$normal, mean(b))
        if (!is.null(t)) res[[name]]$t5 <- c(res[[name]]$t5, mean(t))
        if (isTRUE(attr(b, "regularised"))) res[[name]]$reg <- TRUE
        res[[name]]$stage <- res[[name]]$stage + isTRUE(attr(b, "stage"))
      }
      if (!is.null(a)) {
        res[[name]]$recall <- c(res[[name]]$recall, mean(a[out]))
        res[[name]]$other <- c(res[[name]]$other, mean(a[-out]))
      }
    }
  }
  res
}

pct <- function(x, f = mean) if (length(x)) sprintf("%5.1f", 100 * f(x)) else "    -"
q90 <- function(x) stats::quantile(x, 0.9, names = FALSE)
se <- function(x) stats::sd(x) / sqrt(length(x))

cat(sprintf("Vendrel %s; BLAS: %s; %s\n", utils::packageVersion("Vendrel"),
            if (is.null(extSoftVersion()[["BLAS"]]) || extSoftVersion()[["BLAS"]] == "") "R's reference BLAS" else extSoftVersion()[["BLAS"]],
            if (group) "one group of 20-30% shifted by 3.5-4.5" else "10% shifted by +4"))
if (group) {
  cat(sprintf("%5s %4s %4s  %-18s %7s %7s\n", "n", "p", "R", "contender", "recall", "clean%"))
} else {
  cat(sprintf("%5s %4s %4s  %-18s %18s %12s %7s %7s %6s %6s\n", "n", "p", "R", "contender",
              "normal mean (se)", "(90%)  t5", "recall", "other%", "stage", "sec"))
}
for (i in seq_len(nrow(grid))) {
  n <- grid$n[i]
  p <- grid$p[i]
  reps <- reps_of(n)
  sec <- system.time(res <- run_cell(n, p, reps))[["elapsed"]]
  for (name in names(res)) {
    r <- res[[name]]
    if (group) {
      cat(sprintf("%5d %4d %4d  %-18s %7s %7s\n", n, p, reps, name,
                  if (length(r$recall)) sprintf("%.3f", mean(r$recall)) else "-", pct(r$other)))
    } else {
      cat(sprintf("%5d %4d %4d  %-18s %5s (%4s) (%5s) %5s (%5s) %7s %7s %6s %6.0f%s\n", n, p, reps, name,
                  if (length(r$normal)) sprintf("%5.2f", 100 * mean(r$normal)) else "    -",
                  if (length(r$normal) > 1) sprintf("%4.2f", 100 * se(r$normal)) else "   -",
                  pct(r$normal, q90), pct(r$t5), pct(r$t5, q90),
                  if (length(r$recall)) sprintf("%.3f", mean(r$recall)) else "-", pct(r$other),
                  if (grepl("^auto", name)) sprintf("%d/%d", r$stage, reps) else "", sec,
                  if (r$reg) " reg" else ""))
    }
  }
}
