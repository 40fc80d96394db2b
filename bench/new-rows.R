# Rows that the fit did not see: the share of new clean rows that
# augment(fit, newdata =) flags, and the recall of new shifted rows beside
# the fitted rows' recall of the same shift, for the default fit and each
# method; with --pca, also predict() of robustPca() on the new rows.
#
#   Rscript bench/new-rows.R [--reps=20] [--new=200] [--methods=auto,MCD0,MCDsymM]
#                            [--pca] [--lib=build/lib]
#
# Per cell (n, p) and replication r (seed 1000 n + p + r): n clean rows
# N_p(0, I) fitted, `new` further clean rows of the same law measured by
# augment(fit, newdata =); then the n rows with the first 10% shifted by +4
# in every coordinate fitted again, and `new` rows of the shifted law
# measured by it. Printed per cell and method: the mean share of the fit's
# own clean rows flagged, of new clean rows flagged, the fitted rows' recall
# of the shift, the new rows' recall and its ratio to the fitted rows'.
# Targets: new clean rows flagged at most 4% on average; the new rows'
# recall at least 0.95 of the fitted rows'. Run it against another library
# (--lib) to measure an earlier version.
args <- commandArgs(trailingOnly = TRUE)
source(file.path("bench", "workloads.R"))   # opt()
lib <- opt("lib", "build/lib")
if (dir.exists(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Vendrel))
reps <- as.integer(opt("reps", 20))
newRows <- as.integer(opt("new", 200))
methods <- strsplit(opt("methods", "auto,MCD0,MCDsymM"), ",")[[1]]
pca <- isTRUE(opt("pca", FALSE))
cells <- list(c(50, 30), c(30, 60), c(100, 60), c(20, 200), c(100, 10))

cat(sprintf("Vendrel %s from %s; %d replications per cell, %d new rows per replication\n",
            utils::packageVersion("Vendrel"), lib, reps, newRows))
cat(sprintf("%4s %4s  %-8s %8s %8s %8s %8s %7s%s\n", "n", "p", "method", "fit%", "new%", "recFit",
            "recNew", "ratio", if (pca) "  pcaFit%  pcaNew%" else ""))
for (cl in cells) {
  n <- cl[1]
  p <- cl[2]
  for (method in methods) {
    res <- vapply(seq_len(reps), function(r) {
      set.seed(1000 * n + p + r)
      X <- matrix(stats::rnorm(n * p), n, p)
      Y <- matrix(stats::rnorm(newRows * p), newRows, p)
      k <- max(1, round(n / 10))
      S <- X
      S[seq_len(k), ] <- S[seq_len(k), ] + 4
      f <- suppressWarnings(scatterMcd(X, method = method))
      g <- suppressWarnings(scatterMcd(S, method = method))
      pf <- pn <- NA_real_
      if (pca) {
        pc <- robustPca(f)
        pf <- mean(pc$flagged)
        pn <- mean(predict(pc, Y, type = "distances")$flagged)
      }
      c(fit = mean(f$flagged), new = mean(augment(f, newdata = Y)$.flagged),
        recFit = mean(g$flagged[seq_len(k)]), recNew = mean(augment(g, newdata = Y + 4)$.flagged),
        pcaFit = pf, pcaNew = pn)
    }, numeric(6))
    m <- rowMeans(res)
    cat(sprintf("%4d %4d  %-8s %7.1f%% %7.1f%% %8.3f %8.3f %7.3f%s\n", n, p, method, 100 * m[["fit"]],
                100 * m[["new"]], m[["recFit"]], m[["recNew"]], m[["recNew"]] / m[["recFit"]],
                if (pca) sprintf("  %6.1f%%  %6.1f%%", 100 * m[["pcaFit"]], 100 * m[["pcaNew"]]) else ""))
  }
}
