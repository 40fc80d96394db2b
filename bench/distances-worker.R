# Timed calls of one build's distance routines and builders, in a process of
# its own (see bench/distances.R):
#   Rscript bench/distances-worker.R CONTENDER CASE INNER OUT.rds
# CONTENDER "current" or "reference" times the registered routine of CASE,
# with Vendrel from the library first on R_LIBS; "floor" times, for a builder's
# CASE, the allocation and writing of a result of the same length:
# numeric(len) + 1, one fresh vector written by R and a second one holding the
# result, as a builder's result is written natively and then copied into R.
# Writes the INNER elapsed times (the first call of the process first) and the
# start of the result.
args <- commandArgs(TRUE)
contender <- args[1]
case <- args[2]
inner <- as.integer(args[3])
out <- args[4]

set.seed(1)
data <- switch(case,
  MahaO2 = list(X = matrix(stats::rnorm(1e6 * 5), ncol = 5)),
  MahaC = list(X = matrix(stats::rnorm(1e5 * 10), ncol = 10)),
  MahaD = list(X = matrix(stats::rnorm(1e5 * 10), ncol = 10)),
  MahaO = list(X = matrix(stats::rnorm(1e5 * 10), ncol = 10)),
  pairdiff = list(X = matrix(stats::rnorm(2000 * 5), ncol = 5)),
  Mdat = list(X = matrix(stats::rnorm(1e5 * 5), ncol = 5)))
X <- data$X
S <- crossprod(matrix(stats::rnorm(ncol(X)^2 * 4), ncol = ncol(X))) / (4 * ncol(X))
mu <- colMeans(X) + 0.1
len <- switch(case, pairdiff = nrow(X) * (nrow(X) - 1) / 2 * ncol(X), Mdat = nrow(X) * 10 * ncol(X), NA)

call_case <- function() {
  if (contender == "floor") return(numeric(len) + 1)
  switch(case,
    MahaO2 = .Call("_Vendrel_MahaO2", X, S, PACKAGE = "Vendrel"),
    MahaC = .Call("_Vendrel_MahaC", X, PACKAGE = "Vendrel"),
    MahaD = .Call("_Vendrel_MahaD", X, mu, S, PACKAGE = "Vendrel"),
    MahaO = .Call("_Vendrel_MahaO", X, PACKAGE = "Vendrel"),
    pairdiff = .Call("_Vendrel_pairdiff", X, PACKAGE = "Vendrel"),
    Mdat = .Call("_Vendrel_Mdat", X, 10L, PACKAGE = "Vendrel"))
}
if (contender != "floor") suppressPackageStartupMessages(library(Vendrel))
times <- numeric(inner)
res <- NULL
for (k in seq_len(inner)) {
  res <- NULL
  invisible(gc())
  t0 <- Sys.time()  # finer than system.time()'s milliseconds
  res <- call_case()
  times[k] <- as.numeric(Sys.time() - t0, units = "secs")
}
saveRDS(list(times = times, result = if (contender != "floor") as.vector(res)[seq_len(min(length(res), 2e6))]),
        out)
