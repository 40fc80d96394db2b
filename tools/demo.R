library(Vendrel)
cat("Vendrel", format(packageVersion("Vendrel")), "\n\n")

# Six observations of two variables from R's own 'stackloss' data.
X <- as.matrix(stackloss[1:6, c("Air.Flow", "Water.Temp")])
cat("Data:\n"); print(X)
cat("\nPairwise differences (pairdiff):\n"); print(pairdiff(X))
cat("\nCyclic successor differences, m = 1 (Mdat):\n"); print(Mdat(X, 1))
cat("\nSquared distances to the column means under cov() (MahaC):\n"); print(MahaC(X))
