# The flags: one cutoff for every observation by the chosen rule, the rows of
# a reweighted estimate within it, the count of flagged observations whose
# differences were all kept, and the share of clean rows flagged.

test_that("the flag arguments are checked with the argument named", {
  y <- matrix(rnorm(60), 20)
  cases <- list(
    list(quote(scatterMcd(y, flagRule = "F")), "'flagRule' must be one of \"calibrated\", \"chisq\", not the string \"F\""),
    list(quote(scatterMcd(y, flagRule = 1)), "'flagRule' must be one of"),
    list(quote(scatterMcd(y, flagLevel = 0)), "'flagLevel' must be a number above 0 and at most 0.25, not 0"),
    list(quote(scatterMcd(y, flagLevel = 0.5)), "'flagLevel' must be .*, not 0.5"),
    list(quote(scatterMcd(y, flagLevel = NA)), "'flagLevel' must be"),
    list(quote(scatterMcd(y, flagLevel = c(0.01, 0.02))), "'flagLevel' must be"),
    list(quote(mcdSmallSample(50, 5, starts = "both")), "'starts' must be one of \"random\", \"deterministic\", not the string \"both\""))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})

test_that("one cutoff flags every observation, by the rule the fit records", {
  set.seed(31)
  y <- matrix(rnorm(60 * 4), 60) %*% chol(0.5^abs(outer(1:4, 1:4, "-")))
  y[1:5, ] <- y[1:5, ] + 5
  for (method in c("MCDsymALL", "MCDsymM", "MCD0")) {
    yy <- if (method == "MCD0") y else y + 10
    for (rule in c("calibrated", "chisq")) for (level in c(0.01, 0.025, 0.1)) {
      label <- paste(method, rule, level)
      fit <- suppressWarnings(scatterMcd(yy, method = method, flagRule = rule, flagLevel = level))
      expect_identical(fit$flagRule, rule, label = label)
      expect_identical(fit$flagLevel, level, label = label)
      expect_identical(fit$flagged, fit$distances > fit$distanceCutoff, label = label)
      expect_identical(unname(weights(fit)), as.numeric(!unname(fit$flagged)), label = label)
      expect_identical(predict(fit) > fit$distanceCutoff, fit$flagged, label = label)
      expect_identical(unname(which(fit$flagged)), unname(summary(fit)$flagged), label = label)
      if (rule == "chisq") expect_identical(fit$distanceCutoff, qchisq(1 - level, 4), label = label)
      expect_true(all(fit$flagged[1:5]), label = label)
    }
    # a larger level, a lower cutoff
    cuts <- sapply(c(0.01, 0.025, 0.1), function(l) {
      suppressWarnings(scatterMcd(yy, method = method, flagLevel = l))$distanceCutoff
    })
    expect_true(all(diff(cuts) < 0), label = method)
  }
})

test_that("the calibrated cutoff is the F bound times the simulated multiplier", {
  # Cerioli's bound, written out: m of the distances within qchisq(0.975, p)
  f_bound <- function(m, p, l) (m + 1) / m * (m - 1) * p / (m - p) * qf(1 - l, p, m - p)
  set.seed(32)
  y <- matrix(rnorm(80 * 3), 80)
  fit <- scatterMcd(y)
  d <- unname(fit$distances)
  m <- sum(d <= qchisq(0.975, 3))
  g <- Vendrel:::cutoff_multiplier(80, 3, if (identical(fit$finalStage, "observations")) "stage" else "free")
  expect_equal(fit$distanceCutoff, g * f_bound(m, 3, 0.025))
  # the table's multipliers and their interpolation: at a simulated cell the
  # table's value, between cells in between, beyond n the value at the same p / n
  tab <- Vendrel:::cutoff_table
  for (kind in c("free", "stage", "mcd0")) {
    cell <- tab[!is.na(tab[[kind]]), ][1, ]
    expect_equal(Vendrel:::cutoff_multiplier(cell$n, cell$p, kind), cell[[kind]], label = kind)
    expect_identical(Vendrel:::cutoff_multiplier(1e5, 10, kind), Vendrel:::cutoff_multiplier(1000, 0.1, kind))
  }
  lo <- Vendrel:::cutoff_multiplier(100, 10, "free")
  hi <- Vendrel:::cutoff_multiplier(200, 20, "free")
  mid <- Vendrel:::cutoff_multiplier(141, 14.1, "free")
  expect_true(mid >= min(lo, hi) - 1e-12 && mid <= max(lo, hi) + 1e-12)
  # the simulation's bound is the package's
  sim <- new.env()
  sys.source(system.file("calibration", "cutoff-sim.R", package = "Vendrel"), envir = sim)
  expect_equal(sim$f_bound(57, 6, 0.01), Vendrel:::f_cutoff(57, 6, 0.01))
  d <- rchisq(40, 6)
  expect_equal(sim$wh_bound(d, 0.99), Vendrel:::calibrated_cutoff(d, 0.99))
})

test_that("a regularised fit's cutoff is the one calibrated on its distances times its method's multiplier", {
  # the cube of the median plus qnorm(1 - l) MADs of the cube roots, written out
  wh <- function(d, l) (median(d^(1 / 3)) + qnorm(1 - l) * mad(d^(1 / 3)))^3
  tab <- Vendrel:::cutoff_table
  set.seed(36)
  y <- matrix(rnorm(30 * 20), 30) %*% chol(0.5^abs(outer(1:20, 1:20, "-")))
  y[1:2, ] <- y[1:2, ] + 4
  kinds <- c(MCDsymALL = "regALL", MCDsymM = "regM", MCD0 = "regMCD0")
  for (method in names(kinds)) {
    # a simulated cell: the table's multiplier of the method's own kind
    g <- tab[tab$n == 30 & tab$p == 20, kinds[[method]]]
    for (rule in c("calibrated", "chisq")) for (level in c(0.01, 0.025)) {
      label <- paste(method, rule, level)
      fit <- suppressWarnings(scatterMcd(y, method = method, flagRule = rule, flagLevel = level))
      expect_false(is.null(fit$rho), label = label)
      d <- unname(fit$distances)
      # under "chisq" the cutoff of the earlier fits: unmultiplied, at 97.5%;
      # under "calibrated" held to the cutoff of rows not in the fit carried
      # to the fitted rows' scale along the resistant line of the log
      # distances, where its slope is within 0.5-2
      want <- if (rule == "chisq") wh(d, 0.025) else {
        b <- coef(line(log(d), log(fit$newRows$heldOut)))
        floor <- if (b[[2]] >= 0.5 && b[[2]] <= 2) exp((log(fit$newCutoff) - b[[1]]) / b[[2]]) else 0
        max(g * wh(d, level), floor)
      }
      expect_equal(fit$distanceCutoff, want, label = label)
      expect_identical(fit$flagged, fit$distances > fit$distanceCutoff, label = label)
      expect_true(all(fit$flagged[1:2]), label = label)
    }
  }
})

test_that("MCD0's reweighted subset and the final stage's estimate stay within the cutoff", {
  for (seed in 1:8) {
    set.seed(seed)
    y <- matrix(rnorm(40 * 5), 40)
    fit <- scatterMcd(y, method = "MCD0")
    expect_false(any(fit$flagged[fit$workingWeights == 1L]), label = seed)
  }
  # against a shifted group of 30% the observations kept by the finish (those
  # of its last round) are not flagged
  set.seed(18)
  x <- matrix(rnorm(500 * 3), 500) %*% chol(0.5^abs(outer(1:3, 1:3, "-")))
  x[1:150, ] <- x[1:150, ] + 4
  fit <- scatterMcd(x)
  expect_equal(unname(fit$distances), unname(mahalanobis(x, fit$center, fit$cov)))
  expect_gte(mean(fit$flagged[1:150]), 0.9)
  expect_lte(mean(fit$flagged[-(1:150)]), 0.04)
})

test_that("flagged observations whose differences were all kept are counted", {
  set.seed(33)
  y <- matrix(rnorm(40 * 3), 40)
  y[1:4, ] <- y[1:4, ] + 6
  # 600 observations: "auto" searches successor differences in an order of its own
  big <- matrix(rnorm(600 * 2), 600)
  big[1:60, ] <- big[1:60, ] + 5
  cases <- list(list(y, "MCDsymALL"), list(y, "MCDsymM"), list(big, "auto"),
                list(big[1:120, ], "MCDsymALL"))
  for (case in cases) {
    yc <- case[[1]]
    fit <- scatterMcd(yc, method = case[[2]])
    # the reference: the working rows' pairs from pairdiff() / Mdat() order,
    # in the numbering of the data given
    n <- nrow(yc)
    ord <- if (is.null(fit$order)) seq_len(n) else fit$order
    pairs <- if (fit$method == "MCDsymALL") t(combn(n, 2)) else {
      m <- fit$m
      cbind(rep(1:n, each = m), (rep(1:n, each = m) - 1 + rep(1:m, n)) %% n + 1)
    }
    pairs[] <- ord[pairs]
    # the pairs really are the working rows
    Z <- if (fit$method == "MCDsymALL") pairdiff(yc[ord, ]) else Mdat(yc[ord, ], fit$m)
    expect_equal(Z, yc[pairs[, 1], ] - yc[pairs[, 2], ], ignore_attr = TRUE)
    dropped <- pairs[fit$workingWeights == 0L, , drop = FALSE]
    keptAll <- !(1:n %in% dropped)
    expect_identical(fit$flaggedPairsKept, sum(fit$flagged & keptAll), label = case[[2]])
  }
  expect_null(scatterMcd(y, method = "MCD0")$flaggedPairsKept)
})

test_that("print names the rule and the share it flags on clean data", {
  set.seed(34)
  y <- matrix(rnorm(60 * 3), 60)
  expect_output(print(scatterMcd(y)), "calibrated .* level 0.025 \\(about 2.5% of clean normal observations flagged\\)")
  expect_output(print(scatterMcd(y)), "Flagged observations with all their differences in the reweighted subset: 0")
  expect_output(print(scatterMcd(y, flagRule = "chisq")), "97.5% quantile of chi-squared with 3 df")
  expect_output(print(summary(scatterMcd(y, flagLevel = 0.01))), "level 0.01 \\(about 1% of clean")
})

test_that("clean normal rows are flagged near the level, where chi-squared flags many more", {
  skip_on_cran()
  # the fault of the chi-squared rule: at n = 50, p = 3 it flags 9 of the 50
  # rows of this clean sample
  set.seed(17)
  y <- matrix(rnorm(150), 50, 3)
  expect_lte(sum(scatterMcd(y)$flagged), 5)
  set.seed(17)
  old <- scatterMcd(matrix(rnorm(150), 50, 3), flagRule = "chisq")
  expect_gte(sum(old$flagged), 8L)
  # a small grid: the mean share over clean samples
  share <- function(n, p, reps, ...) {
    L <- chol(0.5^abs(outer(1:p, 1:p, "-")))
    mean(vapply(seq_len(reps), function(r) {
      set.seed(1000 * n + r)
      mean(suppressWarnings(scatterMcd(matrix(rnorm(n * p), n) %*% L, ...))$flagged)
    }, 0))
  }
  for (cell in list(c(30, 2, 40), c(50, 5, 30), c(100, 10, 15), c(100, 25, 10))) {
    s <- share(cell[1], cell[2], cell[3])
    label <- paste(cell[1:2], collapse = " x ")
    expect_gte(s, 0.01)
    expect_lte(s, 0.045)
    if (cell[2] >= 10) expect_gt(share(cell[1], cell[2], cell[3], flagRule = "chisq"), s + 0.01)
  }
  s0 <- share(100, 10, 15, method = "MCD0")
  expect_gte(s0, 0.01)
  expect_lte(s0, 0.045)
})

test_that("the fit takes the multipliers of the starts it ran", {
  set.seed(35)
  y <- matrix(rnorm(50 * 5), 50)
  for (method in c("MCD0", "MCDsymALL", "MCDsymM")) {
    det <- unlist(mcdSmallSample(50, 5, method = method, starts = "deterministic"))
    rnd <- unlist(mcdSmallSample(50, 5, method = method, starts = "random"))
    expect_identical(rnd, unlist(mcdSmallSample(50, 5, method = method)))
    expect_identical(scatterMcd(y, method = method)$smallSampleFactors, det, label = method)
    expect_identical(scatterMcd(y, method = method, starts = "both", nsamp = 20)$smallSampleFactors, det,
                     label = method)
    expect_identical(scatterMcd(y, method = method, starts = "random", nsamp = 20)$smallSampleFactors, rnd,
                     label = method)
  }
  # the deterministic starts reach smaller subsets: MCD0's multipliers differ
  expect_false(isTRUE(all.equal(unlist(mcdSmallSample(50, 5, starts = "deterministic")),
                                unlist(mcdSmallSample(50, 5)))))
})
