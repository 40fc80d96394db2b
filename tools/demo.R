library(Vendrel)
cat("Vendrel", format(packageVersion("Vendrel")), "\n\n")

# R's 'USArrests' data: four rates for the 50 US states (1973).  The data are
# not centred at 0, so MCD0 is given the data less their coordinatewise median.
X <- as.matrix(USArrests)
set.seed(1)
fits <- list(
  MCDsymM = MCDsymM(X),
  MCDsymALL = MCDsymALL(X),
  MCD0 = MCD0(sweep(X, 2, apply(X, 2, median))))
for (nm in names(fits)) {
  cat(nm, ": reweighted scatter\n", sep = "")
  print(round(fits[[nm]]$SigmaRe, 3))
  cat("\n")
}
cat("Classical covariance, for comparison:\n")
print(round(cov(X), 3))
cat("\nPairwise differences of the first three rows (pairdiff):\n")
print(pairdiff(X[1:3, ]))
