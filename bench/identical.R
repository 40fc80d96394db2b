# Whether two builds of Vendrel give bit-identical fits: the examples of the
# README and a few simulated cases, each fitted by both builds in Rscript
# processes of their own, compared field by field with identical().  Run from
# the repository root:
#
#   Rscript bench/identical.R --ref=/path/to/reference/lib [--lib=build/lib]
#
# Copy the reference library first if it may change while this runs.
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}

fields <- c("scatter", "rawScatter", "center", "distances", "flagged", "weights", "best", "pairs",
            "workingWeights", "objective", "refineSteps", "startWon", "startObjectives",
            "distanceScatter", "finalStage", "exactFit", "order")

# The cases: name = expression giving the fit (evaluated with bench_data()
# at hand and the seed set to 1 first).
cases <- list(
  stackloss = quote(scatterMcd(stackloss)),
  stackloss_shifted = quote(scatterMcd(stackloss + 100)),
  airquality_na = quote(scatterMcd(airquality, na.rm = TRUE, nsamp = 100)),
  stackloss_symM = quote(scatterMcd(stackloss[, 1:3], method = "MCDsymM", nsamp = 100)),
  stackloss_MCD0 = quote(scatterMcd(sweep(stackloss, 2, c(60, 21, 86, 17)), method = "MCD0")),
  stackloss_random = quote(scatterMcd(stackloss, starts = "random")),
  n300_p3 = quote(scatterMcd(bench_data(300, 3, 5))),
  n2000_p5_pairs = quote(scatterMcd(bench_data(2000, 5, 6), method = "MCDsymALL")),
  n1e4_p5 = quote(scatterMcd(bench_data(1e4, 5, 7))),
  n1e4_p10 = quote(scatterMcd(bench_data(1e4, 10, 8))),
  n1e5_p5 = quote(scatterMcd(bench_data(1e5, 5, 9))),
  n2e4_p4_MCD0 = quote(suppressWarnings(scatterMcd(bench_data(2e4, 4, 10), method = "MCD0"))),
  n1e4_p5_both = quote(scatterMcd(bench_data(1e4, 5, 12), starts = "both", nsamp = 50)),
  three_valued = quote(scatterMcd(matrix(sample(-1:1, 900, TRUE), 300, 3))),
  point_mass = quote(suppressWarnings(scatterMcd(rbind(matrix(1, 600, 3), bench_data(400, 3, 13))))),
  regularised = quote(scatterMcd(bench_data(40, 60, 14))))

if (length(args) && args[1] == "worker") {
  suppressPackageStartupMessages(library(Vendrel, lib.loc = args[2]))
  source(file.path("bench", "workloads.R"))
  options(Vendrel.progress = FALSE)
  out <- lapply(cases, function(e) {
    set.seed(1)
    fit <- tryCatch(eval(e), error = function(err) list(error = conditionMessage(err)))
    fit[intersect(c(fields, "error"), names(fit))]
  })
  saveRDS(out, args[3])
  quit(save = "no")
}

ref <- opt("ref", NULL)
if (is.null(ref)) stop("give the reference library with --ref=")
lib <- opt("lib", file.path("build", "lib"))
run <- function(l) {
  f <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"), c("bench/identical.R", "worker", shQuote(l), f))
  if (status != 0) stop("the worker failed for ", l)
  readRDS(f)
}
a <- run(lib)
b <- run(ref)
bad <- 0L
for (nm in names(cases)) {
  diff <- Filter(function(f) !identical(a[[nm]][[f]], b[[nm]][[f]]), union(names(a[[nm]]), names(b[[nm]])))
  if (length(diff)) bad <- bad + 1L
  cat(sprintf("%-20s %s\n", nm, if (length(diff)) paste("DIFFERS in", paste(diff, collapse = ", ")) else "identical"))
}
cat(sprintf("%d of %d cases identical between %s and %s\n", length(cases) - bad, length(cases), lib, ref))
