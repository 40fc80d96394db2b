# The multipliers of the calibrated cutoff of the flags (R/cutoff-table.R),
# by simulation on clean multivariate normal rows.
#
#   Rscript inst/calibration/cutoff-sim.R simulate [OUT.csv [DISTANCES.rds]]
#   Rscript inst/calibration/cutoff-sim.R simulate-regularised [OUT.csv]
#   Rscript inst/calibration/cutoff-sim.R simulate-new [OUT.csv]
#   Rscript inst/calibration/cutoff-sim.R simulate-new-regularised [OUT.csv]
#   Rscript inst/calibration/cutoff-sim.R table [IN.csv [IN-REGULARISED.csv [IN-NEW.csv [IN-NEW-REGULARISED.csv]]]]   # R/cutoff-table.R
#
# simulate: for every cell (n, p) below, draws R samples of n rows from
# N_p(0, R), R_ij = 0.5^|i - j|, fits them with the default scatterMcd() and
# with method = "MCD0", and keeps the squared distances of the observations:
# from the location-free fit (its robust centre and reweighted scatter), from
# the observations' final stage where it can run (n >= 10 p), and from MCD0
# (with the rows of its reweighted subset marked). Fits that regularise are
# left out (simulate-regularised calibrates them).
#
# For each kind of distances and cell it records the multiplier g such that
# a share 0.025 of the pooled distances exceeds g times the F bound of their
# fit (f_bound() at level 0.025, m the rows within the 97.5% quantile of
# chi-squared), that is the 0.975 quantile of the pooled ratios, one line
# per cell in OUT.csv (default inst/calibration/cutoff-sim.csv; cells
# already there are skipped), and the distances themselves in DISTANCES.rds
# when given (for trying other rules).
#
# simulate-regularised: for every cell (n, p) below, n up to 400 (up to 100
# where p >= n), in which some method's fit regularises, draws R samples the
# same way and fits each of them with each method that regularises there
# (MCDsymALL, MCDsymM, MCD0: their reweightings differ); for each method the
# multiplier g such that a share 0.025 of the pooled distances of the
# observations exceeds g times the cutoff calibrated on the fit's own
# distances (wh_bound(): the cube of the median plus qnorm(0.975) MADs of
# their cube roots), one line per cell in OUT.csv (default
# inst/calibration/cutoff-sim-regularised.csv; cells already there are
# skipped). R = min(150, max(8, ceiling(4000 / n))): 40 at n = 100, 10 at
# n = 400; three times that at n 30-50, ceiling(12000 / n): 400 at n = 30,
# 240 at n = 50 (a regularised fit flags 2-6% of its rows with a spread of
# several points from sample to sample there, and its fits are cheap).
#
# simulate-new: the multipliers for rows that took no part in the fit (see
# simulate_new() below).
#
# simulate-new-regularised: the same for the regularised fits, against the
# cutoff calibrated on their held-out distances (see
# simulate_new_regularised() below).
#
# table: writes R/cutoff-table.R from the four csv files.
#
# R = min(150, max(6, ceiling(3000 / n), ceiling(60 / p))) replications: 100
# at n = 30, 6 at n = 1000 from p = 10 on (at least 3000 distances per cell,
# and more fits where p is small: a fit's error of scale moves all of its
# distances at once, which makes the pooled quantile noisy at few fits).

grid_n <- c(30, 50, 100, 200, 400, 1000)
grid_p <- c(1, 2, 3, 5, 10, 20, 40, 60, 100, 200)
# auto (all pairs or successor differences) unregularised up to p = 0.4 n,
# MCD0 up to about the same; the final stage at n >= 10 p.
cells <- function() {
  out <- expand.grid(n = grid_n, p = grid_p)
  out[out$p <= 0.4 * out$n, ]
}
replications <- function(n, p) as.integer(min(150, max(6, ceiling(3000 / n), ceiling(60 / p))))

simulate_cell <- function(n, p, seed) {
  V <- asNamespace("Vendrel")
  L <- chol(0.5^abs(outer(seq_len(p), seq_len(p), "-")))
  q <- stats::qchisq(0.975, p)
  set.seed(seed)
  R <- replications(n, p)
  lapply(seq_len(R), function(r) {
    X <- matrix(stats::rnorm(n * p), n, p) %*% L
    out <- list()
    f <- suppressWarnings(scatterMcd(X))
    if (is.null(f$rho)) {
      ctr <- V$robust_center(X, f$scatter, q)
      out$free <- V$center_distances(X, ctr, f$scatter)
      if (n >= 10 * p) {
        ob <- V$observation_flags(X, f$scatter, ctr)
        if (!is.null(ob)) out$stage <- ob$distances
      }
    }
    {
      g <- suppressWarnings(scatterMcd(X, method = "MCD0"))
      if (is.null(g$rho)) {
        out$mcd0 <- V$center_distances(X, numeric(p), g$scatter)
        out$mcd0Inside <- g$workingWeights == 1L
      }
    }
    out
  })
}

# The F bound of flag_cutoff() (R/cutoff.R), for distances under an estimate
# from m of the rows.
f_bound <- function(m, p, level) (m + 1) / m * (m - 1) * p / (m - p) * stats::qf(1 - level, p, m - p)

simulate <- function(out, keep = NULL) {
  done <- if (file.exists(out)) utils::read.csv(out) else NULL
  kept <- if (!is.null(keep) && file.exists(keep)) readRDS(keep) else list()
  cs <- cells()
  for (k in seq_len(nrow(cs))) {
    n <- cs$n[k]
    p <- cs$p[k]
    if (!is.null(done) && any(done$n == n & done$p == p)) next
    seed <- 7919L * n + p
    t <- system.time(res <- simulate_cell(n, p, seed))
    row <- data.frame(n = n, p = p, R = length(res), seed = seed, free = multiplier(res, "free", p),
                      stage = multiplier(res, "stage", p), mcd0 = multiplier(res, "mcd0", p),
                      seconds = round(t[["elapsed"]], 1))
    utils::write.table(row, out, sep = ",", row.names = FALSE, col.names = !file.exists(out),
                       append = file.exists(out))
    if (!is.null(keep)) {
      kept[[sprintf("%d-%d", n, p)]] <- list(n = n, p = p, reps = res)
      saveRDS(kept, keep)
    }
    message(sprintf("n=%d p=%d R=%d free %.3f stage %.3f mcd0 %.3f %.1fs", n, p, row$R, row$free,
                    row$stage, row$mcd0, row$seconds))
  }
}

# The multiplier of one kind of distances in one cell.
multiplier <- function(reps, kind, p, level = 0.025) {
  ratios <- unlist(lapply(reps, function(r) {
    d <- r[[kind]]
    if (is.null(d)) return(NULL)
    m <- sum(d <= stats::qchisq(0.975, p))
    d / f_bound(m, p, level)
  }))
  if (length(ratios) < 100L) return(NA_real_)
  unname(stats::quantile(ratios, 1 - level, type = 8))
}

# The regularised fits: the methods by the kind of their distances in the
# table (regularised_kind() in R/cutoff.R), the cells and replications.
regularised_methods <- c(regALL = "MCDsymALL", regM = "MCDsymM", regMCD0 = "MCD0")
regularised_cells <- function() {
  V <- asNamespace("Vendrel")
  ctl <- scatterMcdControl()
  out <- expand.grid(p = grid_p, n = grid_n[grid_n <= 400])[, 2:1]
  out <- out[out$p < out$n | out$n <= 100, ]
  some <- mapply(function(n, p) {
    any(vapply(regularised_methods, V$needs_regularisation, TRUE, n = n, p = p, control = ctl))
  }, out$n, out$p)
  out[some, ]
}
regularised_replications <- function(n) {
  as.integer(if (n <= 50) ceiling(12000 / n) else min(150, max(8, ceiling(4000 / n))))
}

# The cutoff calibrated on the distances d themselves, that of
# calibrated_cutoff() (R/regularised.R).
wh_bound <- function(d, level = 0.975) {
  r <- d[is.finite(d)]^(1 / 3)
  (stats::median(r) + stats::qnorm(level) * stats::mad(r))^3
}

simulate_regularised_cell <- function(n, p, seed) {
  V <- asNamespace("Vendrel")
  ctl <- scatterMcdControl()
  L <- chol(0.5^abs(outer(seq_len(p), seq_len(p), "-")))
  set.seed(seed)
  lapply(seq_len(regularised_replications(n)), function(r) {
    # the fits draw no random numbers (deterministic starts)
    X <- matrix(stats::rnorm(n * p), n, p) %*% L
    out <- list()
    for (kind in names(regularised_methods)) {
      method <- regularised_methods[[kind]]
      if (!V$needs_regularisation(method, n, p, ctl)) next
      f <- suppressWarnings(scatterMcd(X, method = method))
      if (!is.null(f$rho) && is.null(f$exactFit)) out[[kind]] <- unname(f$distances)
    }
    out
  })
}

# The multiplier of one kind of regularised distances in one cell.
regularised_multiplier <- function(reps, kind, level = 0.025) {
  ratios <- unlist(lapply(reps, function(r) {
    d <- r[[kind]]
    if (is.null(d)) return(NULL)
    d / wh_bound(d, 1 - level)
  }))
  if (length(ratios) < 100L) return(NA_real_)
  unname(stats::quantile(ratios, 1 - level, type = 8))
}

simulate_regularised <- function(out) {
  done <- if (file.exists(out)) utils::read.csv(out) else NULL
  cs <- regularised_cells()
  for (k in seq_len(nrow(cs))) {
    n <- cs$n[k]
    p <- cs$p[k]
    if (!is.null(done) && any(done$n == n & done$p == p)) next
    seed <- 7919L * n + p + 500009L
    t <- system.time(res <- simulate_regularised_cell(n, p, seed))
    row <- data.frame(n = n, p = p, R = length(res), seed = seed)
    for (kind in names(regularised_methods)) row[[kind]] <- regularised_multiplier(res, kind)
    row$seconds <- round(t[["elapsed"]], 1)
    utils::write.table(row, out, sep = ",", row.names = FALSE, col.names = !file.exists(out),
                       append = file.exists(out))
    message(sprintf("n=%d p=%d R=%d regALL %.3f regM %.3f regMCD0 %.3f %.1fs", n, p, row$R, row$regALL,
                    row$regM, row$regMCD0, row$seconds))
  }
}

# The multipliers of the cutoff for rows that took no part in the fit (new
# rows, and the incomplete rows of na.rm = "partial"): for every cell of
# new_cells(), R = replications(n, p) fits of n clean rows as in simulate(), and
# for each fit `new_rows` further rows of the same law, which the fit did
# not see. For each kind of distances the multiplier g such that a share
# 0.025 of the pooled distances of the new rows exceeds g times the F bound
# of their fit (m counted on the fit's own distances, as flag_cutoff()
# counts it), one line per cell in OUT.csv (default
# inst/calibration/cutoff-sim-new.csv; cells already there are skipped).
# The cells run on `cores` processes (at most 4), each cell from its own
# seed, so that the table does not depend on the number of processes.
new_rows <- 500L

simulate_new_cell <- function(n, p, seed) {
  V <- asNamespace("Vendrel")
  L <- chol(0.5^abs(outer(seq_len(p), seq_len(p), "-")))
  q <- stats::qchisq(0.975, p)
  set.seed(seed)
  R <- replications(n, p)
  lapply(seq_len(R), function(r) {
    X <- matrix(stats::rnorm(n * p), n, p) %*% L
    Y <- matrix(stats::rnorm(new_rows * p), new_rows, p) %*% L
    out <- list()
    f <- suppressWarnings(scatterMcd(X))
    if (is.null(f$rho)) {
      ctr <- V$robust_center(X, f$scatter, q)
      d <- V$center_distances(X, ctr, f$scatter)
      out$free <- list(m = sum(d <= q), new = V$center_distances(Y, ctr, f$scatter))
      if (n >= 10 * p) {
        ob <- V$observation_flags(X, f$scatter, ctr, scatterMcdControl(), V$default_flags)
        if (!is.null(ob)) {
          out$stage <- list(m = sum(ob$distances <= q), new = V$center_distances(Y, ob$center, ob$scatter))
        }
      }
    }
    g <- suppressWarnings(scatterMcd(X, method = "MCD0"))
    if (is.null(g$rho)) {
      d <- V$center_distances(X, numeric(p), g$scatter)
      out$mcd0 <- list(m = sum(d <= q), new = V$center_distances(Y, numeric(p), g$scatter))
    }
    out
  })
}

new_multiplier <- function(reps, kind, p, level = 0.025) {
  ratios <- unlist(lapply(reps, function(r) {
    e <- r[[kind]]
    if (is.null(e)) return(NULL)
    e$new / f_bound(e$m, p, level)
  }))
  if (length(ratios) < 100L) return(NA_real_)
  unname(stats::quantile(ratios, 1 - level, type = 8))
}

# The cells of the new rows: those of cells(), n = 20 up to p = 0.4 n (the
# fewest complete rows of an incomplete data set), and cells between the
# grid's p where the multiplier bends (near the regularised fits' p).
new_cells <- function() {
  extra <- data.frame(n = c(20, 20, 20, 20, 20, 50, 100, 100, 200),
                      p = c(1, 2, 3, 5, 8, 15, 15, 30, 80))
  rbind(extra, cells())
}

simulate_new <- function(out, cores = 4L) {
  done <- if (file.exists(out)) utils::read.csv(out) else NULL
  cs <- new_cells()
  todo <- which(!vapply(seq_len(nrow(cs)), function(k) {
    !is.null(done) && any(done$n == cs$n[k] & done$p == cs$p[k])
  }, TRUE))
  rows <- parallel::mclapply(todo, function(k) {
    n <- cs$n[k]
    p <- cs$p[k]
    seed <- 7919L * n + p + 1000003L
    t <- system.time(res <- simulate_new_cell(n, p, seed))
    data.frame(n = n, p = p, R = length(res), seed = seed, free = new_multiplier(res, "free", p),
               stage = new_multiplier(res, "stage", p), mcd0 = new_multiplier(res, "mcd0", p),
               seconds = round(t[["elapsed"]], 1))
  }, mc.cores = min(4L, cores), mc.preschedule = FALSE)
  for (row in rows) {
    if (inherits(row, "try-error")) stop(row)
    utils::write.table(row, out, sep = ",", row.names = FALSE, col.names = !file.exists(out),
                       append = file.exists(out))
    message(sprintf("n=%d p=%d R=%d free %.3f stage %.3f mcd0 %.3f %.1fs", row$n, row$p, row$R, row$free,
                    row$stage, row$mcd0, row$seconds))
  }
}

# simulate-new-regularised: for every cell of new_regularised_cells(), fits of
# each method that regularises there, as in simulate_regularised_cell(), with
# `new_rows` further rows of the same law for each; for each method the multiplier g such that a share 0.025 of
# the pooled distances of the new rows exceeds g times the cutoff calibrated
# on the held-out distances of the fit's rows (wh_bound() of
# fit$newRows$heldOut; see held_out_rows() in R/regularised.R), one line per
# cell in OUT.csv (default inst/calibration/cutoff-sim-new-regularised.csv),
# on `cores` processes (at most 4), each cell from its own seed.
#
# The rows come from two families, in turn: odd replications N_p(0, R),
# R_ij = 0.5^|i - j| (smooth correlations); even ones of low rank plus noise,
# x = t L' + e, f factors with scores t ~ N(0, I_f) and noise e ~ N(0, s^2 I),
# L smooth (spectra: sin(pi j u + j) + 0.5 cos(2 pi j u) over u in [0, 1],
# plus the mean curve 0.5 + u) or random (N(0, 1) entries over sqrt(f)),
# (f, s, L) going through f in {3, 5, 10}, s in {0.1, 0.3, 0.5} and both L
# (low_rank_case()); the new rows of a fit come from its own law (the same
# L). The held-out cutoff alone flagged 1-4% of new rows of the first
# family and 3-10% of the second.
low_rank_case <- function(k) {
  cases <- expand.grid(f = c(3, 5, 10), s = c(0.1, 0.3, 0.5), gen = c("smooth", "random"),
                       stringsAsFactors = FALSE)
  cases[(k - 1L) %% nrow(cases) + 1L, ]
}

low_rank_rows <- function(m, p, case, L) {
  u <- seq(0, 1, length.out = p)
  x <- matrix(stats::rnorm(m * case$f), m, case$f) %*% t(L) + matrix(stats::rnorm(m * p, sd = case$s), m, p)
  if (case$gen == "smooth") x <- x + rep(0.5 + u, each = m)
  x
}

simulate_new_regularised_cell <- function(n, p, seed) {
  V <- asNamespace("Vendrel")
  ctl <- scatterMcdControl()
  R <- chol(0.5^abs(outer(seq_len(p), seq_len(p), "-")))
  u <- seq(0, 1, length.out = p)
  set.seed(seed)
  lapply(seq_len(regularised_replications(n)), function(r) {
    if (r %% 2L == 1L) {
      X <- matrix(stats::rnorm(n * p), n, p) %*% R
      Y <- matrix(stats::rnorm(new_rows * p), new_rows, p) %*% R
    } else {
      case <- low_rank_case(r %/% 2L)
      L <- if (case$gen == "smooth") {
        sapply(seq_len(case$f), function(j) sin(pi * j * u + j) + 0.5 * cos(2 * pi * j * u))
      } else matrix(stats::rnorm(p * case$f), p, case$f) / sqrt(case$f)
      X <- low_rank_rows(n, p, case, L)
      Y <- low_rank_rows(new_rows, p, case, L)
    }
    out <- list()
    for (kind in names(regularised_methods)) {
      method <- regularised_methods[[kind]]
      if (!V$needs_regularisation(method, n, p, ctl)) next
      f <- suppressWarnings(scatterMcd(X, method = method))
      if (!is.null(f$rho) && is.null(f$exactFit) && !is.null(f$newRows)) {
        out[[kind]] <- unname(predict(f, Y)) / wh_bound(f$newRows$heldOut)
      }
    }
    out
  })
}

# The cells of the new rows: those of regularised_cells() and n = 20 (the
# held-out cutoff's own spread at the fewest rows sets its multiplier there).
new_regularised_cells <- function() {
  extra <- data.frame(n = 20, p = grid_p[grid_p >= 20])
  rbind(extra, regularised_cells())
}

simulate_new_regularised <- function(out, cores = 4L) {
  done <- if (file.exists(out)) utils::read.csv(out) else NULL
  cs <- new_regularised_cells()
  todo <- which(!vapply(seq_len(nrow(cs)), function(k) {
    !is.null(done) && any(done$n == cs$n[k] & done$p == cs$p[k])
  }, TRUE))
  rows <- parallel::mclapply(todo, function(k) {
    n <- cs$n[k]
    p <- cs$p[k]
    seed <- 7919L * n + p + 1500007L
    t <- system.time(res <- simulate_new_regularised_cell(n, p, seed))
    row <- data.frame(n = n, p = p, R = length(res), seed = seed)
    for (kind in names(regularised_methods)) {
      ratios <- unlist(lapply(res, `[[`, kind))
      row[[kind]] <- if (length(ratios) < 100L) NA_real_ else unname(stats::quantile(ratios, 0.975, type = 8))
    }
    row$seconds <- round(t[["elapsed"]], 1)
    row
  }, mc.cores = min(4L, cores), mc.preschedule = FALSE)
  for (row in rows) {
    if (inherits(row, "try-error")) stop(row)
    utils::write.table(row, out, sep = ",", row.names = FALSE, col.names = !file.exists(out),
                       append = file.exists(out))
    message(sprintf("n=%d p=%d R=%d regALL %.3f regM %.3f regMCD0 %.3f %.1fs", row$n, row$p, row$R,
                    row$regALL, row$regM, row$regMCD0, row$seconds))
  }
}

write_table <- function(file, regularised, new, newRegularised, out) {
  rows <- utils::read.csv(file)[, c("n", "p", "free", "stage", "mcd0")]
  reg <- utils::read.csv(regularised)[, c("n", "p", names(regularised_methods))]
  unseen <- utils::read.csv(new)[, c("n", "p", "free", "stage", "mcd0")]
  names(unseen)[3:5] <- c("freeNew", "stageNew", "mcd0New")
  unseenReg <- utils::read.csv(newRegularised)[, c("n", "p", names(regularised_methods))]
  names(unseenReg)[3:5] <- paste0(names(regularised_methods), "New")
  rows <- merge(rows, reg, by = c("n", "p"), all = TRUE)
  rows <- merge(rows, unseen, by = c("n", "p"), all = TRUE)
  rows <- merge(rows, unseenReg, by = c("n", "p"), all = TRUE)
  rows <- rows[order(rows$n, rows$p), ]
  fmt <- function(x) ifelse(is.na(x), "    NA", sprintf("%6.4f", x))
  lines <- sprintf("%4d  %3d  %s  %s  %s   %s  %s   %s   %s   %s   %s   %s   %s   %s", rows$n, rows$p,
                   fmt(rows$free), fmt(rows$stage), fmt(rows$mcd0), fmt(rows$regALL), fmt(rows$regM),
                   fmt(rows$regMCD0), fmt(rows$freeNew), fmt(rows$stageNew), fmt(rows$mcd0New),
                   fmt(rows$regALLNew), fmt(rows$regMNew), fmt(rows$regMCD0New))
  writeLines(c(
    "# Generated by inst/calibration/cutoff-sim.R from its simulation: do not edit by hand.",
    "# Multipliers of the F bound that make 2.5% of the distances of clean normal",
    "# observations exceed it: location-free fits (free), the observations' final",
    "# stage (stage) and MCD0 (mcd0); see flag_cutoff(). Multipliers of the cutoff",
    "# calibrated on the distances of a regularised fit, where it regularises:",
    "# MCDsymALL (regALL), MCDsymM (regM) and MCD0 (regMCD0); see",
    "# regularised_flag_cutoff(). Multipliers of the F bound that make 2.5% of",
    "# the distances of clean rows that took no part in the fit exceed it, for",
    "# the same three kinds (freeNew, stageNew, mcd0New; see new_rows_plain()),",
    "# and of the cutoff calibrated on the held-out distances of a regularised",
    "# fit (regALLNew, regMNew, regMCD0New; see held_out_rows()).",
    "cutoff_table <- utils::read.table(header = TRUE, text = \"",
    "   n    p    free   stage    mcd0   regALL    regM   regMCD0  freeNew  stageNew  mcd0New  regALLNew  regMNew  regMCD0New",
    lines, "\")"), out)
  invisible(rows)
}

args <- if (sys.nframe() == 0L) commandArgs(trailingOnly = TRUE) else "sourced"
if (identical(args, "sourced")) {
  invisible(NULL)
} else if (length(args) >= 1 && args[1] == "simulate") {
  suppressPackageStartupMessages(library(Vendrel))
  simulate(if (length(args) >= 2) args[2] else "inst/calibration/cutoff-sim.csv",
           if (length(args) >= 3) args[3])
} else if (length(args) >= 1 && args[1] == "simulate-regularised") {
  suppressPackageStartupMessages(library(Vendrel))
  simulate_regularised(if (length(args) >= 2) args[2] else "inst/calibration/cutoff-sim-regularised.csv")
} else if (length(args) >= 1 && args[1] == "simulate-new") {
  suppressPackageStartupMessages(library(Vendrel))
  simulate_new(if (length(args) >= 2) args[2] else "inst/calibration/cutoff-sim-new.csv")
} else if (length(args) >= 1 && args[1] == "simulate-new-regularised") {
  suppressPackageStartupMessages(library(Vendrel))
  simulate_new_regularised(if (length(args) >= 2) args[2] else "inst/calibration/cutoff-sim-new-regularised.csv")
} else if (length(args) >= 1 && args[1] == "table") {
  write_table(if (length(args) >= 2) args[2] else "inst/calibration/cutoff-sim.csv",
              if (length(args) >= 3) args[3] else "inst/calibration/cutoff-sim-regularised.csv",
              if (length(args) >= 4) args[4] else "inst/calibration/cutoff-sim-new.csv",
              if (length(args) >= 5) args[5] else "inst/calibration/cutoff-sim-new-regularised.csv",
              "R/cutoff-table.R")
} else {
  stop("usage: Rscript inst/calibration/cutoff-sim.R simulate [OUT.csv [DISTANCES.rds]] | simulate-regularised [OUT.csv] | simulate-new [OUT.csv] | table [IN.csv [IN-REGULARISED.csv [IN-NEW.csv [IN-NEW-REGULARISED.csv]]]]")
}
