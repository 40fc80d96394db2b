# The fit against the plain estimator functions, measured side by side in one
# R process (the contenders alternate within every repetition, so drift of a
# shared machine affects them alike).  Run from the repository root after
# installing the package (R_LIBS pointing at the library):
#
#   Rscript bench/fit.R [--reps=5]
#
# Prints medians of the elapsed times, their ratios and the targets:
#  * scatterMcd() against MCDsymALL() on W3 and MCDsymM() on W4, nsamp = 20:
#    ratio <= 1.15, same scatter;
#  * W2 (MCD0, n = 20000, p = 10, nsamp = 500) under
#    future::plan(future::multicore, workers = 2) against the sequential plan
#    (>= 1.6x faster, same scatter) and against robustbase::covMcd() at its
#    defaults (>= 1.3x faster);
#  * the default fit against robustbase::covMcd() at n 10^4 and 10^5, p 5
#    and 10 (<= 1.5x, every planted outlier flagged);
#  * three-valued data (n = 300, p = 3): the fit's time <= 1.5x its time on
#    continuous data of the same shape.
# bench/workers.R compares the plans over a grid of fits.
args <- commandArgs(TRUE)
reps <- as.integer(sub("^--reps=", "", c(grep("^--reps=", args, value = TRUE), "--reps=5")[1]))
suppressPackageStartupMessages(library(Vendrel))
source(file.path("bench", "workloads.R"))
options(Vendrel.progress = FALSE)

# Times the contenders (functions of no argument), alternating, `reps` times;
# the result of each contender's last call is kept.
side_by_side <- function(contenders, reps) {
  times <- matrix(NA_real_, reps, length(contenders), dimnames = list(NULL, names(contenders)))
  cpu <- times
  last <- list()
  for (r in seq_len(reps)) {
    for (nm in names(contenders)) {
      t <- elapsed(last[[nm]] <- contenders[[nm]]())
      times[r, nm] <- t[["elapsed"]]
      cpu[r, nm] <- t[["cpu"]]
    }
  }
  list(median = apply(times, 2, stats::median), cpu = apply(cpu, 2, stats::median), last = last)
}

# One line: elapsed medians and their ratio, and for sequential contenders
# the CPU medians and theirs.
show <- function(title, med, ratio, target, same = NA, cpu = NULL, cpu_ratio = NA) {
  cat(sprintf("%s\n    elapsed %s | ratio %.2f (target %s)%s%s\n", title,
              paste(sprintf("%s %.3f s", names(med), med), collapse = ", "), ratio, target,
              if (is.null(cpu)) "" else sprintf("\n    cpu     %s | ratio %.2f",
                                                paste(sprintf("%s %.3f s", names(cpu), cpu), collapse = ", "),
                                                cpu_ratio),
              if (is.na(same)) "" else if (same) " | same scatter" else " | SCATTER DIFFERS"))
}

cat(sprintf("R %s, BLAS: %s, %d repetitions, load: %s\n", getRversion(),
            basename(extSoftVersion()[["BLAS"]]), reps,
            load_average()))

# --- the fit against the plain function, sequential -------------------------
for (w in c("W3", "W4")) {
  X <- workload_data(w)
  wl <- workloads[[w]]
  plain <- function() {
    set.seed(1)
    do.call(wl$fun, c(list(X), utils::modifyList(wl$args, list(nsamp = 20))))
  }
  fit <- function() {
    set.seed(1)
    scatterMcd(X, method = wl$fun, m = wl$args$m, nsamp = 20, search = "exact", starts = "random",
               smallSample = FALSE)
  }
  res <- side_by_side(list(plain = plain, fit = fit), reps)
  same <- identical(unname(res$last$fit$scatter), res$last$plain$SigmaRe)
  show(sprintf("%s %s n=%d p=%d nsamp=20: fit / plain", w, wl$fun, wl$n, wl$p),
       res$median, res$median[["fit"]] / res$median[["plain"]], "<= 1.15", same,
       res$cpu, res$cpu[["fit"]] / res$cpu[["plain"]])
}

# --- the default fit against covMcd ------------------------------------------
# The default scatterMcd() (method and search "auto") and robustbase::covMcd()
# at its defaults on the workloads' data (correlated normal, 10% planted
# outliers shifted by about 6 in every column), n 10^4 and 10^5, p 5 and 10:
# the ratio of the elapsed and CPU medians (target <= 1.5) and whether each
# flags every planted outlier (distance from its centre under its scatter
# beyond the 97.5% quantile of chi-squared).
for (n in c(1e4, 1e5)) for (p in c(5L, 10L)) {
  X <- bench_data(n, p, seed = 11)
  planted <- seq_len(round(n / 10))
  res <- side_by_side(list(fit = function() { set.seed(1); scatterMcd(X) },
                           covMcd = function() robustbase::covMcd(X)), reps)
  cm <- res$last$covMcd
  flag_cm <- stats::mahalanobis(X[planted, ], cm$center, cm$cov) > stats::qchisq(0.975, p)
  show(sprintf("default fit n=%g p=%d (%s, %s search): fit / covMcd; planted outliers flagged: fit %s, covMcd %s",
               n, p, res$last$fit$method, res$last$fit$search,
               if (all(res$last$fit$flagged[planted])) "all" else sum(res$last$fit$flagged[planted]),
               if (all(flag_cm)) "all" else sum(flag_cm)),
       res$median, res$median[["fit"]] / res$median[["covMcd"]], "<= 1.5",
       cpu = res$cpu, cpu_ratio = res$cpu[["fit"]] / res$cpu[["covMcd"]])
}

# --- three-valued data -------------------------------------------------------
set.seed(3)
x3 <- matrix(sample(-1:1, 900, TRUE), 300, 3)
xc <- matrix(rnorm(900), 300, 3)
res <- side_by_side(list(continuous = function() { set.seed(1); scatterMcd(xc) },
                         three = function() { set.seed(1); scatterMcd(x3) }), 4 * reps)
show(sprintf("three-valued n=300 p=3 (%d singular starts skipped): / continuous",
             length(res$last$three$singularStarts)),
     res$median, res$median[["three"]] / res$median[["continuous"]], "<= 1.5",
     cpu = res$cpu, cpu_ratio = res$cpu[["three"]] / res$cpu[["continuous"]])

# --- W2 on two workers -------------------------------------------------------
# The MCD0 fit of X with nsamp = 500 sequentially, on two multicore workers
# and robustbase::covMcd() at its defaults, side by side; `name` and the
# targets label the two lines.
on_two_workers <- function(X, name, targets) {
  fit2 <- function(plan) {
    function() {
      old <- future::plan(plan)
      on.exit(future::plan(old))
      set.seed(1)
      # (MCD0 warns that these data are not centred at 0; the search is what is timed)
      suppressWarnings(scatterMcd(X, method = "MCD0", nsamp = 500, search = "exact"))
    }
  }
  res <- side_by_side(list(sequential = fit2(future::sequential),
                           multicore = fit2(future::tweak(future::multicore, workers = 2)),
                           covMcd = function() robustbase::covMcd(X)), reps)
  same <- identical(res$last$sequential$scatter, res$last$multicore$scatter)
  show(sprintf("%s: sequential / 2 workers", name), res$median[1:2],
       res$median[["sequential"]] / res$median[["multicore"]], targets[1], same)
  show(sprintf("%s: covMcd() / fit on 2 workers", name), res$median[c(3, 2)],
       res$median[["covMcd"]] / res$median[["multicore"]], targets[2])
}
on_two_workers(workload_data("W2"), "W2 MCD0 n=20000 p=10 nsamp=500", c(">= 1.6", ">= 1.3"))

# The fixed cost of two futures (forking, collecting) against W2's work:
# two empty futures on the same plan.
empty <- side_by_side(list(futures = function() {
  old <- future::plan(future::multicore, workers = 2)
  on.exit(future::plan(old))
  future.apply::future_lapply(1:2, function(i) i, future.seed = NULL)
}), reps)
cat(sprintf("two empty futures on 2 multicore workers: %.3f s\n", empty$median[["futures"]]))

# W2 with ten times the rows: enough work per worker for the futures' fixed
# cost to matter less.
on_two_workers(bench_data(200000, 10, seed = 2), "MCD0 n=200000 p=10 nsamp=500",
               c("(W2's 1.6, at 10x the rows)", "(W2's 1.3, at 10x the rows)"))
cat(sprintf("load after: %s\n", load_average()))

# --- peak memory -------------------------------------------------------------
# VmHWM of an Rscript process that makes the workload's data and one call
# (the plain function or the fit), alternating; medians of `reps` runs.
peak_mb <- function(w, what) {
  code <- sprintf(paste(
    "suppressPackageStartupMessages(library(Vendrel)); source('bench/workloads.R');",
    "X <- workload_data('%s'); wl <- workloads[['%s']]; set.seed(1);",
    "r <- if ('%s' == 'fit') scatterMcd(X, method = wl$fun, m = wl$args$m, nsamp = 20, progress = FALSE, search = \"exact\", smallSample = FALSE)",
    "else do.call(wl$fun, c(list(X), utils::modifyList(wl$args, list(nsamp = 20))));",
    "s <- readLines('/proc/self/status'); cat(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', s, value = TRUE)))"),
    w, w, what)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)) / 1024
}
for (w in c("W3", "W4")) {
  mb <- matrix(NA_real_, reps, 2, dimnames = list(NULL, c("plain", "fit")))
  for (r in seq_len(reps)) for (what in colnames(mb)) mb[r, what] <- peak_mb(w, what)
  med <- apply(mb, 2, stats::median)
  cat(sprintf("%s peak memory (MB, whole process): plain %.0f, fit %.0f | ratio %.2f\n", w,
              med[["plain"]], med[["fit"]], med[["fit"]] / med[["plain"]]))
}
