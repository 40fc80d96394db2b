# The package's main job on R's built-in 'stackloss' data (21 days of a
# plant's operation; observations 1-4 and 21 are known to be unusual): the
# three estimators through scatterMcd(), their fits, and the distance plots
# written to the file named by the first argument (tools/demo.sh gives
# build/demo/distances.png, outside the tracked files).
library(Vendrel)
cat("Vendrel", format(packageVersion("Vendrel")), "\n\n")

x <- stackloss

cat("== The default fit (method = \"auto\": all pairwise differences at this size)\n")
set.seed(1)
fit_all <- scatterMcd(x)
print(summary(fit_all))
cat("\nRows flagged as outlying:\n")
print(x[which(fit_all$flagged), ])

cat("\n== MCDsymM: differences from the next m = 10 observations, rows in the order given\n")
set.seed(1)
fit_m <- scatterMcd(x, method = "MCDsymM")
print(fit_m)

# MCD0 works about the origin and so wants data whose centre is known; the
# column medians stand in for it here.
cat("\n== MCD0: observations about the origin, after removing the column medians\n")
set.seed(1)
fit_0 <- scatterMcd(sweep(x, 2, apply(x, 2, median)), method = "MCD0")
print(fit_0)

cat("\nObservations beyond the cutoff:\n")
flagged <- lapply(list(auto = fit_all, MCDsymM = fit_m, MCD0 = fit_0),
                  function(f) names(summary(f)$flagged))
for (m in names(flagged)) cat(sprintf("  %-9s %s\n", m, paste(flagged[[m]], collapse = ", ")))

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[[1L]] else file.path("build", "demo", "distances.png")
dir.create(dirname(out), showWarnings = FALSE, recursive = TRUE)
grDevices::png(out, width = 960, height = 440, res = 96)
op <- par(mfrow = c(1, 2), mar = c(4, 4, 3, 1))
plot(fit_all)
par(op)
invisible(grDevices::dev.off())
cat("\nDistance plots of the MCDsymALL fit written to", out, "\n")
