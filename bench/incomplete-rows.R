# Rows with missing values under na.rm = "partial": the share of clean
# incomplete rows flagged beside the complete rows' share, and the recall of
# shifted incomplete rows beside that of shifted complete rows.
#
#   Rscript bench/incomplete-rows.R [--reps=20] [--lib=build/lib]
#
# Per cell (n, p, k) and replication r (seed 1000 n + p + r): n rows
# N_p(0, I), the last k of them incomplete: (one) one value missing, at a
# random coordinate; (half) 1 to p / 2 values missing, their number and
# coordinates at random. Each is fitted with scatterMcd(na.rm = "partial").
# Printed per cell: the mean share flagged of the complete rows and of the
# incomplete rows of (one) and (half); then the same data as (half) with a
# tenth of the complete rows and a tenth of the incomplete rows (at least
# one of each) shifted by +4 in every coordinate (their observed ones): the
# recall of each and the ratio of the incomplete rows' to the complete rows'.
# Targets: clean incomplete rows flagged at most 4%; the ratio of recalls at
# least 0.9. Run it against another library (--lib) to measure an earlier
# version.
args <- commandArgs(trailingOnly = TRUE)
source(file.path("bench", "workloads.R"))   # opt()
lib <- opt("lib", "build/lib")
if (dir.exists(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Vendrel))
reps <- as.integer(opt("reps", 20))
cells <- list(c(40, 8, 20), c(100, 10, 50), c(60, 15, 30), c(250, 15, 200), c(30, 60, 4))

cat(sprintf("Vendrel %s from %s; %d replications per cell\n", utils::packageVersion("Vendrel"), lib, reps))
cat(sprintf("%4s %3s %4s %9s %8s %8s %9s %9s %7s %s\n", "n", "p", "k", "complete%", "one%", "half%",
            "recComp", "recInc", "ratio", "regularised"))
for (cl in cells) {
  n <- cl[1]
  p <- cl[2]
  k <- cl[3]
  inc <- seq.int(n - k + 1, n)
  comp <- seq_len(n - k)
  res <- vapply(seq_len(reps), function(r) {
    set.seed(1000 * n + p + r)
    X <- matrix(stats::rnorm(n * p), n, p)
    one <- X
    one[cbind(inc, sample.int(p, k, replace = TRUE))] <- NA
    half <- X
    for (i in inc) half[i, sample.int(p, sample.int(floor(p / 2), 1))] <- NA
    f1 <- suppressWarnings(scatterMcd(one, na.rm = "partial"))
    f2 <- suppressWarnings(scatterMcd(half, na.rm = "partial"))
    sc <- comp[seq_len(max(1, round(length(comp) / 10)))]
    si <- inc[seq_len(max(1, round(k / 10)))]
    S <- half
    S[c(sc, si), ] <- S[c(sc, si), ] + 4
    f3 <- suppressWarnings(scatterMcd(S, na.rm = "partial"))
    c(complete = mean(f1$flagged[comp]), one = mean(f1$flagged[inc]), half = mean(f2$flagged[inc]),
      recComp = mean(f3$flagged[sc]), recInc = mean(f3$flagged[si]), reg = !is.null(f1$rho))
  }, numeric(6))
  m <- rowMeans(res)
  cat(sprintf("%4d %3d %4d %8.1f%% %7.1f%% %7.1f%% %9.3f %9.3f %7.3f %d/%d\n", n, p, k, 100 * m[["complete"]],
              100 * m[["one"]], 100 * m[["half"]], m[["recComp"]], m[["recInc"]], m[["recInc"]] / m[["recComp"]],
              as.integer(sum(res["reg", ])), reps))
}
