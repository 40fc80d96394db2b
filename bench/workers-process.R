# One share of the two-process baseline of bench/workers.R, in an R process
# of its own:
#   Rscript bench/workers-process.R NSAMP DIR ID
# Builds the benchmark's data, writes DIR/ready-ID, waits for DIR/go (so
# that the processes of a pair start their work together, after R's start,
# the package's loading and the data), runs the fit of NSAMP random starts
# and writes DIR/done-ID with the time its work ended.
args <- commandArgs(TRUE)
nsamp <- as.integer(args[1])
dir <- args[2]
id <- args[3]
suppressPackageStartupMessages(library(Vendrel))
source(file.path("bench", "workloads.R"))
options(Vendrel.progress = FALSE)
X <- bench_data(200000, 10, seed = 7)
invisible(gc(FALSE))
invisible(file.create(file.path(dir, paste0("ready-", id))))
while (!file.exists(file.path(dir, "go"))) Sys.sleep(0.005)
set.seed(as.integer(id))
fit <- suppressWarnings(scatterMcd(X, method = "MCD0", starts = "random", search = "exact",
                                   nsamp = nsamp))
writeLines(format(as.numeric(Sys.time()), digits = 15), file.path(dir, paste0("done-", id)))
