# Large data: the fit with its subsampled search side by side with
# robustbase::covMcd(), and the subsampled search against the exact one.
# Run from the repository root with the package installed in build/lib:
#
#   Rscript bench/large.R [--problems=20] [--skip-large]
#
# Every timed fit runs in an Rscript process of its own under
# /usr/bin/time -v, which gives its peak memory (maximum resident set size:
# R itself, the data and the fit); a process that only makes the data gives
# the baseline.  Times are elapsed seconds of the call alone.  Prints:
#   1. n = 10^6, p = 5, normal data centred at 0 with 10% outliers: covMcd,
#      the default fit (MCDsymM, m = 10: 10^7 working rows) and the MCD0 fit,
#      their times and peak memory, and the observations each flags (squared
#      distance beyond the 97.5% chi-squared quantile: from covMcd's centre
#      for covMcd, from the origin for MCD0, from the coordinatewise median
#      for MCDsymM);
#   2. the all-pairs fit at n = 2000, p = 5, default arguments, against
#      covMcd;
#   3. quality: random contaminated problems with n between 2000 and 20 000,
#      the subsampled search against the exact search (nsamp 500, nstep 2):
#      the difference of the objectives (log-determinant of the raw subset's
#      scatter; negative: the subsampled search found a better subset) and
#      the observations flagged.
args <- commandArgs(TRUE)

# ---------------------------------------------------------------------------
# Worker: one task in this process, result to an .rds file.
if (length(args) && args[1] == "worker") {
  task <- args[2]
  out <- args[3]
  n <- as.numeric(args[4])
  p <- 5
  set.seed(1)
  X <- matrix(rnorm(n * p), n, p)
  out_rows <- seq_len(n %/% 10)
  X[out_rows, ] <- X[out_rows, ] + matrix(c(4, -3, 4, 0, 3), length(out_rows), p, byrow = TRUE)
  colnames(X) <- paste0("V", 1:p)
  cut <- qchisq(0.975, p)
  res <- list(task = task)
  if (task == "baseline") {
    res$time <- 0
  } else if (task == "covMcd") {
    res$time <- system.time(cm <- robustbase::covMcd(X))[["elapsed"]]
    res$flagged <- which(mahalanobis(X, cm$center, cm$cov) > cut)
    res$center <- cm$center
  } else {
    library(Vendrel)
    method <- if (task == "MCD0") "MCD0" else if (task == "MCDsymALL") "MCDsymALL" else "MCDsymM"
    set.seed(2)
    res$time <- system.time(fit <- scatterMcd(X, method = method))[["elapsed"]]
    res$search <- fit$search
    res$N <- fit$N
    res$refineSteps <- fit$refineSteps
    res$flagged <- as.integer(summary(fit)$flagged)
  }
  saveRDS(res, out)
  quit(save = "no")
}

opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "(=|$)"), args, value = TRUE)
  if (!length(hit)) return(default)
  if (grepl("=", hit[1])) sub("^[^=]*=", "", hit[1]) else TRUE
}
problems <- as.integer(opt("problems", "20"))
skip_large <- isTRUE(opt("skip-large", FALSE))
lib <- normalizePath(file.path("build", "lib"))
Sys.setenv(R_LIBS = paste(c(lib, .libPaths()), collapse = ":"))

run_task <- function(task, n) {
  out <- tempfile(fileext = ".rds")
  log <- tempfile(fileext = ".txt")
  status <- system2("/usr/bin/time", c("-v", "Rscript", "bench/large.R", "worker", task, out, n),
                    stdout = FALSE, stderr = log)
  if (status != 0) stop(paste(readLines(log), collapse = "\n"))
  r <- readRDS(out)
  rss <- grep("Maximum resident set size", readLines(log), value = TRUE)
  r$rss_mb <- as.numeric(sub(".*: *", "", rss)) / 1024
  unlink(c(out, log))
  r
}

cat("BLAS:", sessionInfo()$BLAS, "\n")
cat("Package library:", lib, "\n\n")

outliers <- function(n) seq_len(n %/% 10)
agreement <- function(a, b, n) {
  sprintf("planted outliers flagged %d/%d; flagged %d vs covMcd %d; in both %d, only here %d, only covMcd %d",
          sum(outliers(n) %in% a), length(outliers(n)), length(a), length(b),
          length(intersect(a, b)), length(setdiff(a, b)), length(setdiff(b, a)))
}

if (!skip_large) {
  n <- 1e6
  cat(sprintf("1. n = %.0f, p = 5, 10%% outliers (each fit in its own process)\n", n))
  base <- run_task("baseline", n)
  cm <- run_task("covMcd", n)
  sm <- run_task("MCDsymM", n)
  m0 <- run_task("MCD0", n)
  cat(sprintf("   baseline process (R + data): peak %.0f MB\n", base$rss_mb))
  cat(sprintf("   covMcd                 : %6.2f s, peak %5.0f MB\n", cm$time, cm$rss_mb))
  for (r in list(sm, m0)) {
    cat(sprintf("   %-7s (%s, N = %.0f, %d refinement steps): %6.2f s = %.2f x covMcd, peak %5.0f MB (working matrix %.0f MB; above baseline %.0f MB = %.2f x working matrix)\n",
                r$task, r$search, r$N, r$refineSteps, r$time, r$time / cm$time, r$rss_mb,
                r$N * 5 * 8 / 2^20, r$rss_mb - base$rss_mb,
                (r$rss_mb - base$rss_mb) / (r$N * 5 * 8 / 2^20)))
    cat("     ", agreement(r$flagged, cm$flagged, n), "\n")
  }
  cat("\n")
}

n <- 2000
cat(sprintf("2. All pairs, n = %d, p = 5, default arguments\n", n))
cm <- run_task("covMcd", n)
al <- run_task("MCDsymALL", n)
cat(sprintf("   covMcd: %.2f s; MCDsymALL (%s, N = %.0f, %d refinement steps): %.2f s = %.2f x covMcd\n",
            cm$time, al$search, al$N, al$refineSteps, al$time, al$time / cm$time))
cat("  ", agreement(al$flagged, cm$flagged, n), "\n\n")

# ---------------------------------------------------------------------------
# Quality, in this process: the two searches on the same problems.
suppressPackageStartupMessages(library(Vendrel, lib.loc = lib))
cat(sprintf("3. Quality: %d random contaminated problems, subsampled vs exact search (nsamp 500, nstep 2)\n",
            problems))
set.seed(20)
rows <- list()
for (i in seq_len(problems)) {
  n <- sample(2000:20000, 1)
  p <- sample(2:6, 1)
  eps <- sample(c(0.05, 0.1, 0.2), 1)
  method <- if (i %% 2) "MCD0" else "MCDsymM"
  x <- matrix(rnorm(n * p), n, p) %*% chol(rWishart(1, p + 2, diag(p))[, , 1] / (p + 2))
  k <- floor(eps * n)
  x[seq_len(k), ] <- x[seq_len(k), ] + matrix(rnorm(p, sd = 2) + 3, k, p, byrow = TRUE)
  seed <- sample.int(1e6, 1)
  set.seed(seed)
  te <- system.time(ex <- scatterMcd(x, method = method, search = "exact"))[["elapsed"]]
  set.seed(seed)
  ts <- system.time(sb <- scatterMcd(x, method = method, search = "subsampled"))[["elapsed"]]
  fe <- summary(ex)$flagged
  fs <- summary(sb)$flagged
  rows[[i]] <- data.frame(n = n, p = p, eps = eps, method = method, N = ex$N,
                          diff = sb$objective - ex$objective, steps = sb$refineSteps,
                          planted_exact = mean(seq_len(k) %in% fe),
                          planted_sub = mean(seq_len(k) %in% fs),
                          flag_differ = length(union(setdiff(fe, fs), setdiff(fs, fe))),
                          t_exact = te, t_sub = ts)
  set.seed(20 + i)
}
q <- do.call(rbind, rows)
print(format(q, digits = 3), row.names = FALSE)
cat("\n   objective difference (subsampled - exact), quantiles:\n")
print(signif(quantile(q$diff, c(0, 0.25, 0.5, 0.75, 1)), 3))
cat(sprintf("   subsampled at least as low in %d of %d problems; planted outliers flagged: exact %.1f%%, subsampled %.1f%%; observations flagged differently: median %g, max %g\n",
            sum(q$diff <= 1e-12), nrow(q), 100 * mean(q$planted_exact), 100 * mean(q$planted_sub),
            median(q$flag_differ), max(q$flag_differ)))
