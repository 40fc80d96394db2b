# One timed call in a process of its own:
#   Rscript bench/worker.R CONTENDER WORKLOAD OUT.rds
# CONTENDER is "current" or "reference" (Vendrel from the library first on
# R_LIBS) or "robustbase" (robustbase::covMcd at its defaults on the
# workload's data).  Writes the elapsed time of the call, the peak resident
# memory of this process (VmHWM) before and after the call, and the result.
args <- commandArgs(TRUE)
contender <- args[1]
w <- args[2]
out <- args[3]
source(file.path("bench", "workloads.R"))

vm_hwm_mb <- function() {
  s <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^VmHWM:\\s*([0-9]+)\\s*kB.*$", "\\1", s)) / 1024
}

X <- workload_data(w)
if (contender == "robustbase") {
  suppressPackageStartupMessages(library(robustbase))
  set.seed(1)
  before <- vm_hwm_mb()
  t <- system.time(fit <- covMcd(X))[["elapsed"]]
  res <- list(cov = fit$cov)
} else {
  suppressPackageStartupMessages(library(Vendrel))
  invisible(gc())
  before <- vm_hwm_mb()
  t <- system.time(res <- run_workload(w, X))[["elapsed"]]
}
saveRDS(list(time = t, hwm_before = before, hwm = vm_hwm_mb(),
             version = if (contender != "robustbase") as.character(packageVersion("Vendrel")),
             result = res), out)
