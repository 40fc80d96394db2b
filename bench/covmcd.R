# The default fit against robustbase::covMcd() at its defaults, measured
# side by side in one R process: the two contenders alternate within every
# repetition (the order swapped every other one), so that the drift of a
# shared machine affects them alike; prints the medians of the elapsed and
# CPU seconds, their ratios, the targets, and whether each flags every
# planted outlier.  Run from the repository root:
#
#   Rscript bench/covmcd.R [--reps=5] [--lib=build/lib] [--large] [--sizes=...]
#
# Data: bench/workloads.R's bench_data() (correlated normal, not centred,
# unequal scales, 10% of the rows shifted by about 6 in every column),
# seed 11.  Cases (n x p, the fit's method):
#   * everyday data, n 10^4 and 10^5, p 5 and 10 (method "auto": successor
#     differences in a fixed order), target <= 1.5;
#   * all pairs, n 2000, p 5 (method = "MCDsymALL", 2 million working
#     rows), target <= 5;
#   * with --large, n 10^6, p 5 (3 repetitions at most), target <= 2.
# The load average before and after is printed: on a shared machine the CPU
# ratio is the steadier figure.
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "(=|$)"), args, value = TRUE)
  if (!length(hit)) return(default)
  if (grepl("=", hit[1])) sub("^[^=]*=", "", hit[1]) else TRUE
}
reps <- as.integer(opt("reps", "5"))
lib <- opt("lib", file.path("build", "lib"))
large <- isTRUE(opt("large", FALSE))
suppressPackageStartupMessages(library(Vendrel, lib.loc = lib))
source(file.path("bench", "workloads.R"))
options(Vendrel.progress = FALSE)

cases <- list(
  list(n = 1e4, p = 5L, method = "auto", target = 1.5),
  list(n = 1e4, p = 10L, method = "auto", target = 1.5),
  list(n = 1e5, p = 5L, method = "auto", target = 1.5),
  list(n = 1e5, p = 10L, method = "auto", target = 1.5),
  list(n = 2000, p = 5L, method = "MCDsymALL", target = 5))
if (large) cases <- c(cases, list(list(n = 1e6, p = 5L, method = "auto", target = 2, reps = 3L)))
sizes <- opt("sizes", NULL)
if (!is.null(sizes)) {
  keep <- strsplit(strsplit(sizes, ",")[[1]], "x")
  cases <- Filter(function(cs) any(vapply(keep, function(k) as.numeric(k[1]) == cs$n &&
                                                 as.integer(k[2]) == cs$p, NA)), cases)
}

cat(sprintf("Vendrel %s from %s; R %s, BLAS %s (Debian's reference BLAS, single-threaded); %d repetitions\nload before: %s\n",
            utils::packageVersion("Vendrel", lib.loc = lib), lib, getRversion(),
            basename(extSoftVersion()[["BLAS"]]), reps, load_average()))

# one call of each first, so that loading code is not timed
invisible(scatterMcd(bench_data(2000, 5, seed = 3)))
invisible(robustbase::covMcd(bench_data(2000, 5, seed = 3)))

rows <- list()
for (cs in cases) {
  X <- bench_data(cs$n, cs$p, seed = 11)
  planted <- seq_len(round(cs$n / 10))
  cut <- stats::qchisq(0.975, cs$p)
  contenders <- list(fit = function() { set.seed(1); scatterMcd(X, method = cs$method) },
                     covMcd = function() robustbase::covMcd(X))
  k <- if (is.null(cs$reps)) reps else min(reps, cs$reps)
  el <- cpu <- matrix(NA_real_, k, 2, dimnames = list(NULL, names(contenders)))
  last <- list()
  for (r in seq_len(k)) {
    for (nm in if (r %% 2) names(contenders) else rev(names(contenders))) {
      last[[nm]] <- NULL
      t <- elapsed(last[[nm]] <- contenders[[nm]]())
      el[r, nm] <- t[["elapsed"]]
      cpu[r, nm] <- t[["cpu"]]
    }
  }
  e <- apply(el, 2, stats::median)
  u <- apply(cpu, 2, stats::median)
  cm <- last$covMcd
  fl_cm <- sum(stats::mahalanobis(X[planted, , drop = FALSE], cm$center, cm$cov) > cut)
  fl_fit <- sum(last$fit$flagged[planted])
  rows[[length(rows) + 1L]] <- data.frame(
    case = sprintf("n %g, p %d, %s", cs$n, cs$p, last$fit$method), reps = k,
    fit_s = e[["fit"]], covMcd_s = e[["covMcd"]], ratio = e[["fit"]] / e[["covMcd"]],
    fit_cpu = u[["fit"]], covMcd_cpu = u[["covMcd"]], cpu_ratio = u[["fit"]] / u[["covMcd"]],
    target = cs$target,
    flagged = sprintf("%s / %s of %d", fl_fit, fl_cm, length(planted)))
  r <- rows[[length(rows)]]
  cat(sprintf("%-26s elapsed fit %.3f s, covMcd %.3f s: %.2fx | cpu %.3f / %.3f s: %.2fx (target <= %g: %s) | planted flagged fit / covMcd %s\n",
              r$case, r$fit_s, r$covMcd_s, r$ratio, r$fit_cpu, r$covMcd_cpu, r$cpu_ratio, r$target,
              if (r$cpu_ratio <= r$target) "met" else "missed", r$flagged))
}
cat(sprintf("load after: %s\n", load_average()))
