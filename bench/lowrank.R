# Clean data of low rank plus noise (spectra, factor models): the share of
# rows that the default fit flags and that robustPca() flags, beside
# rrcov::CovMrcd() and rrcov::PcaHubert(); and octane's robust PCA.
#
#   Rscript bench/lowrank.R [--reps=20] [--cores=4] [--gen=smooth,random]
#                           [--cells=100x60,60x200,39x226] [--lib=build/lib]
#
# Per cell and replication r (seed 10^6 f + 10^4 s + 10 n + r, a function of
# the cell alone): n rows x = t L' + e of p variables, f factors with scores
# t ~ N(0, I_f) and noise e ~ N(0, s^2 I),
# s the noise sd; L is "smooth" (spectra: loadings sin(pi j u + j) +
# 0.5 cos(2 pi j u) over u in [0, 1], plus a mean curve 0.5 + u) or
# "random" (N(0, 1) entries over sqrt(f)). f in {3, 5, 10}, s in {0.1, 0.3,
# 0.5}. Printed per cell: the mean share of rows flagged by the default
# scatterMcd(), by CovMrcd() (distance beyond the 97.5% quantile of
# chi-squared, its own flag), by robustPca(fit, k = f) and by PcaHubert(x,
# k = f). Targets: the fit's and robustPca()'s at most 5%, and no more than
# CovMrcd's and PcaHubert's plus 2 points. The cells run on --cores
# processes (each cell from its own seeds). Then octane (rrcov, n 39,
# p 226): the rows robustPca(fit, k = 1) flags beside PcaHubert(k = 1)
# (the six known outliers are 25, 26, 36-39).
args <- commandArgs(trailingOnly = TRUE)
source(file.path("bench", "workloads.R"))   # opt()
lib <- opt("lib", "build/lib")
if (dir.exists(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(Vendrel)
  library(rrcov)
})
reps <- as.integer(opt("reps", 20))
cores <- min(4L, as.integer(opt("cores", 4)))
gens <- strsplit(opt("gen", "smooth,random"), ",")[[1]]
sizes <- lapply(strsplit(strsplit(opt("cells", "100x60,60x200,39x226"), ",")[[1]], "x"), as.numeric)

lowrank <- function(n, p, f, s, gen, seed) {
  set.seed(seed)
  u <- seq(0, 1, length.out = p)
  L <- if (gen == "smooth") {
    sapply(seq_len(f), function(j) sin(pi * j * u + j) + 0.5 * cos(2 * pi * j * u))
  } else matrix(stats::rnorm(p * f), p, f) / sqrt(f)
  t <- matrix(stats::rnorm(n * f), n, f)
  x <- t %*% t(L) + matrix(stats::rnorm(n * p, sd = s), n, p)
  if (gen == "smooth") x <- x + rep(0.5 + u, each = n)
  x
}

grid <- expand.grid(f = c(3, 5, 10), s = c(0.1, 0.3, 0.5), size = seq_along(sizes), gen = gens,
                    stringsAsFactors = FALSE)
run_cell <- function(g) {
  n <- sizes[[g$size]][1]
  p <- sizes[[g$size]][2]
  res <- vapply(seq_len(reps), function(r) {
    x <- lowrank(n, p, g$f, g$s, g$gen, 1e6 * g$f + 1e4 * round(10 * g$s) + 10 * n + r)
    fit <- suppressWarnings(scatterMcd(x))
    m <- tryCatch(suppressWarnings(CovMrcd(x)), error = function(e) NULL)
    h <- tryCatch(suppressWarnings(PcaHubert(x, k = g$f)), error = function(e) NULL)
    c(fit = mean(fit$flagged), pca = mean(robustPca(fit, k = g$f)$flagged),
      mrcd = if (is.null(m)) NA else mean(!getFlag(m)), hubert = if (is.null(h)) NA else mean(!h@flag))
  }, numeric(4))
  rowMeans(res, na.rm = TRUE)
}
t0 <- proc.time()[["elapsed"]]
out <- parallel::mclapply(seq_len(nrow(grid)), function(i) run_cell(grid[i, ]), mc.cores = cores,
                          mc.preschedule = FALSE)
cat(sprintf("Vendrel %s from %s; rrcov %s; %d replications per cell; %.0f s on %d processes\n",
            utils::packageVersion("Vendrel"), lib, utils::packageVersion("rrcov"), reps,
            proc.time()[["elapsed"]] - t0, cores))
cat(sprintf("%-7s %4s %4s %3s %5s %8s %8s %8s %8s\n", "gen", "n", "p", "f", "noise", "fit%", "CovMrcd%",
            "pca%", "Hubert%"))
tab <- cbind(grid, do.call(rbind, out))
for (i in seq_len(nrow(tab))) {
  cat(sprintf("%-7s %4d %4d %3d %5.1f %7.1f%% %7.1f%% %7.1f%% %7.1f%%\n", tab$gen[i], sizes[[tab$size[i]]][1],
              sizes[[tab$size[i]]][2], tab$f[i], tab$s[i], 100 * tab$fit[i], 100 * tab$mrcd[i], 100 * tab$pca[i],
              100 * tab$hubert[i]))
}
cat(sprintf("worst: fit %.1f%% (over CovMrcd by at most %.1f points), pca %.1f%% (over PcaHubert by at most %.1f points)\n",
            100 * max(tab$fit), 100 * max(tab$fit - tab$mrcd, na.rm = TRUE), 100 * max(tab$pca),
            100 * max(tab$pca - tab$hubert, na.rm = TRUE)))

data("octane", package = "rrcov", envir = environment())
oct <- as.matrix(octane[, -1])
fit <- scatterMcd(oct)
cat(sprintf("octane: the fit flags %s; robustPca(fit, k = 1) flags %s; PcaHubert(k = 1) flags %s\n",
            paste(which(fit$flagged), collapse = " "), paste(which(robustPca(fit, k = 1)$flagged), collapse = " "),
            paste(which(!PcaHubert(oct, k = 1)@flag), collapse = " ")))
