# Breakdown of the fits of scatterMcd(), measured: the share of contaminated
# observations at which the reweighted scatter or the centre is carried away.
# Run from the repository root with the package installed:
#
#   Rscript bench/breakdown.R [--n=200] [--p=3] [--reps=10]
#
# Clean data: n observations of N(0, I_p), centred at 0 so that MCD0 applies
# too.  A share e of them, at random rows unless said otherwise, is replaced
# by outliers of one of two kinds:
#   cluster    N(c, I_p) with |c| = 100: a shifted copy of the clean data;
#   scattered  N(0, 100^2 I_p): each outlier far away on its own.
# A fit has broken down when an eigenvalue of its reweighted scatter leaves
# [1/25, 25] (the true ones are 1) or its centre lies farther than 5 from 0.
# The table gives the share of the `reps` replications that broke; the
# measured breakdown point is the smallest share at which half of them did.
#
# Expected from the subset sizes at alpha = 0.5: h of the N working rows
# must be clean.  MCD0 keeps h = floor((n + p + 1)/2) observations: breakdown
# near 1/2.  A difference of two observations is clean when both are, so a
# share e of outliers leaves (1 - e)^2 of the pairs clean; MCDsymALL keeps the
# pairs among d = h_alpha(sqrt(alpha)) observations, about sqrt(alpha) n, and
# MCDsymM about alpha of its nm successor pairs, so both break down near
# e = 1 - sqrt(alpha) = 0.293 against scattered outliers.  Differences
# within a cluster of outliers look like clean ones, so a cluster has to
# spoil (1 - e)^2 + e^2 < alpha: near 1/2.  Outliers in one block of the
# given order spoil only the successor pairs that reach into the block.
# One core; a few minutes at the defaults on the Debian reference BLAS.
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  as.numeric(if (length(hit)) sub("^[^=]*=", "", hit[1]) else default)
}
n <- opt("n", 200)
p <- opt("p", 3)
reps <- opt("reps", 10)
suppressPackageStartupMessages(library(Vendrel))
shares <- seq(0.20, 0.55, by = 0.025)

contaminate <- function(e, kind, layout) {
  x <- matrix(stats::rnorm(n * p), n, p)
  k <- round(e * n)
  bad <- switch(layout,
    random = sample.int(n, k),
    block = seq_len(k))
  x[bad, ] <- switch(kind,
    cluster = sweep(matrix(stats::rnorm(k * p), k, p), 2L, rep(100 / sqrt(p), p), "+"),
    scattered = matrix(stats::rnorm(k * p, sd = 100), k, p))
  x
}

broken <- function(fit) {
  if (!is.null(fit$exactFit)) return(TRUE)
  ev <- eigen(fit$scatter, symmetric = TRUE, only.values = TRUE)$values
  max(ev) > 25 || min(ev) < 1 / 25 || sqrt(sum(fit$center^2)) > 5
}

cases <- list(
  "MCD0 cluster" = list(method = "MCD0", kind = "cluster", layout = "random"),
  "MCD0 scattered" = list(method = "MCD0", kind = "scattered", layout = "random"),
  "ALL cluster" = list(method = "MCDsymALL", kind = "cluster", layout = "random"),
  "ALL scattered" = list(method = "MCDsymALL", kind = "scattered", layout = "random"),
  "M cluster" = list(method = "MCDsymM", kind = "cluster", layout = "random"),
  "M scattered" = list(method = "MCDsymM", kind = "scattered", layout = "random"),
  "M scattered block" = list(method = "MCDsymM", kind = "scattered", layout = "block")
)

set.seed(2024)
t0 <- proc.time()[["elapsed"]]
tab <- sapply(cases, function(cs) {
  sapply(shares, function(e) {
    mean(replicate(reps, {
      x <- contaminate(e, cs$kind, cs$layout)
      fit <- suppressWarnings(scatterMcd(x, method = cs$method))
      broken(fit)
    }))
  })
})
rownames(tab) <- format(shares)
cat(sprintf("n = %d, p = %d, alpha = 0.5, default nsamp; %d replications per cell; share of fits broken down\n", n, p, reps))
cat("(ALL = MCDsymALL; M = MCDsymM with m = 10, rows in a random order as method = \"auto\" uses above 500,\n")
cat(" or, for \"block\", the outliers in the first rows of the given order):\n\n")
print(round(tab, 2))
first_half <- apply(tab, 2, function(col) if (any(col >= 0.5)) shares[which(col >= 0.5)[1]] else NA)
d <- floor(2 * ((n + p + 1) %/% 2) - n + 2 * (n - (n + p + 1) %/% 2) * sqrt(0.5))
h0 <- floor(2 * ((n + p + 1) %/% 2) - n + 2 * (n - (n + p + 1) %/% 2) * 0.5)
cat("\nMeasured breakdown point (smallest share with half of the fits broken):\n")
print(first_half)
cat(sprintf("\nExpected: MCD0 %.3f, MCDsymALL %.3f, MCDsymM random order about %.3f\n",
            (n - h0 + 1) / n, (n - d + 1) / n, 1 - sqrt(0.5)))
cat(sprintf("Elapsed %.0f s\n", proc.time()[["elapsed"]] - t0))
