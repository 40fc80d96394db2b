# Recall of 10% outliers shifted by +4 in every coordinate, at matched
# false-flag rates: each contender flags the rows whose distance over the
# median distance passes the ratio that 2.5% of clean rows of the same
# generator pass (pooled over `reps` clean samples), so that a contender with
# a generous cutoff of its own gains nothing by it.  Normal rows with
# correlation 0.5^|i-j|.  The default scatterMcd(), robustbase::covMcd()
# with deterministic starts and rrcov::CovMrcd(), in one R process.  Run from
# the repository root after installing the package:
#
#   Rscript bench/recall-matched.R [--reps=100] [--cells=30x2,50x5]
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
reps <- as.integer(opt("reps", "100"))
cells <- lapply(strsplit(strsplit(opt("cells", "30x2,50x5"), ",")[[1]], "x"), as.integer)
suppressPackageStartupMessages({
  library(Vendrel)
  library(rrcov)
  library(robustbase)
})
source(file.path("bench", "workloads.R"))
cat(sprintf("%d clean and %d contaminated samples per cell; load %s\n", reps, reps, load_average()))

sample_rows <- function(n, p, k, seed) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * p), n) %*% chol(0.5^abs(outer(seq_len(p), seq_len(p), "-")))
  if (k > 0) x[seq_len(k), ] <- x[seq_len(k), ] + 4
  x
}
contenders <- list(
  default = function(x) scatterMcd(x)$distances,
  "covMcd (det.)" = function(x) covMcd(x, nsamp = "deterministic")$mah,
  CovMrcd = function(x) getDistance(CovMrcd(x)))

for (cell in cells) {
  n <- cell[1]
  p <- cell[2]
  k <- ceiling(n / 10)
  for (nm in names(contenders)) {
    f <- contenders[[nm]]
    clean <- unlist(lapply(seq_len(reps), function(r) {
      d <- f(sample_rows(n, p, 0, 1000 + r))
      d / stats::median(d)
    }))
    cut <- stats::quantile(clean, 0.975, names = FALSE)
    recall <- mean(vapply(seq_len(reps), function(r) {
      d <- f(sample_rows(n, p, k, r))
      mean(d[seq_len(k)] / stats::median(d) > cut)
    }, 0))
    cat(sprintf("n %4d p %3d  %-14s matched recall %.3f (cutoff %.2f times the median distance)\n",
                n, p, nm, recall, cut))
  }
}
