# Finite-sample multipliers of the consistency factors: argument checks, the
# limit 1, and the rules for values between and outside the simulated grid.

small <- function(...) unlist(mcdSmallSample(...))
methods3 <- c("MCD0", "MCDsymALL", "MCDsymM")

test_that("bad arguments are refused with the argument named", {
  cases <- list(
    list(quote(mcdSmallSample(1, 1)), "'n' must be a whole number of at least 2, not 1"),
    list(quote(mcdSmallSample(20.5, 2)), "'n' must be a whole number"),
    list(quote(mcdSmallSample(NA, 2)), "'n' must be a whole number"),
    list(quote(mcdSmallSample(Inf, 2)), "'n' must be a whole number"),
    list(quote(mcdSmallSample(c(20, 30), 2)), "'n' must be a whole number .* length 2"),
    list(quote(mcdSmallSample("20", 2)), "'n' must be a whole number"),
    list(quote(mcdSmallSample(20, 0)), "'p' must be a whole number between 1 and 'n' - 1 = 19, not 0"),
    list(quote(mcdSmallSample(20, 20)), "'p' must be a whole number between 1 and 'n' - 1 = 19, not 20"),
    list(quote(mcdSmallSample(20, 2, alpha = 0)), "'alpha' must be a number above 0 and at most 1 for MCD0, not 0"),
    list(quote(mcdSmallSample(20, 2, alpha = 1.2)), "'alpha' must be .* at most 1 for MCD0, not 1.2"),
    list(quote(mcdSmallSample(20, 2, alpha = NA)), "'alpha' must be"),
    list(quote(mcdSmallSample(20, 2, alpha = 1, method = "MCDsymM")), "'alpha' must be .* below 1 for MCDsymM, not 1"),
    list(quote(mcdSmallSample(20, 2, method = "MCD")), "'method' must be one of \"MCD0\", \"MCDsymALL\", \"MCDsymM\", not the string \"MCD\""),
    list(quote(mcdSmallSample(20, 2, method = 1)), "'method' must be one of"),
    list(quote(mcdSmallSample(20, 2, method = "MCDsymM", m = 0)), "'m' must be a whole number between 1 and 'n' = 20, not 0"),
    list(quote(mcdSmallSample(20, 2, method = "MCDsymM", m = 21)), "'m' must be a whole number between 1 and 'n' = 20, not 21"),
    list(quote(mcdSmallSample(TRUE, 2)), "'n' must be a whole number of at least 2, not TRUE"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})

test_that("the same mistake gets the same message from every function", {
  same <- list(
    list(quote(mcdConstants(1, 1)), quote(mcdSmallSample(1, 1))),
    list(quote(mcdConstants(20, 20)), quote(mcdSmallSample(20, 20))),
    list(quote(mcdConstants(20, 2, alpha = 1.2)), quote(mcdSmallSample(20, 2, alpha = 1.2))),
    list(quote(mcdConstants(20, 2, method = "MCD")), quote(mcdSmallSample(20, 2, method = "MCD"))),
    list(quote(mcdConstants(20, 2, method = "MCDsymM", m = 21)),
         quote(mcdSmallSample(20, 2, method = "MCDsymM", m = 21))),
    list(quote(MCD0(matrix(rnorm(60), 20), alpha = 1.2)), quote(mcdConstants(20, 3, alpha = 1.2))),
    list(quote(MCD0(matrix(rnorm(60), 20), nsamp = TRUE)), quote(scatterMcd(matrix(rnorm(60), 20), nsamp = TRUE))))
  for (pair in same) {
    msg <- lapply(pair, function(call) tryCatch(eval(call), error = conditionMessage))
    expect_identical(msg[[1]], msg[[2]], label = deparse(pair[[1]]))
    expect_type(msg[[1]], "character")
  }
  # TRUE is no count or coverage anywhere
  y <- matrix(rnorm(60), 20)
  for (call in list(quote(scatterMcd(y, alpha = TRUE)), quote(scatterMcd(y, nstep = TRUE)),
                    quote(scatterMcd(y, method = "MCDsymM", m = TRUE)), quote(MCDsymM(y, m = TRUE)),
                    quote(mcdConstants(20, TRUE)))) {
    expect_error(eval(call), "must be .*, not TRUE", label = deparse(call))
  }
  # counts beyond the native int range describe a fit all the same
  expect_identical(mcdConstants(1e10, 3)$N, 1e10)
  expect_equal(mcdSmallSample(1e10, 3)$raw, 1, tolerance = 1e-6)
})

test_that("the multipliers are sane on a small table and tend to 1 as n grows", {
  for (method in methods3) for (p in c(1, 2, 5, 10, 20)) for (alpha in c(0.5, 0.75, 0.99)) {
    ns <- c(2 * p + 10, 50, 100, 2000, 5000, 1e5, 1e6)
    f <- sapply(ns, function(n) small(n, p, alpha, method))
    label <- paste(method, p, alpha)
    expect_true(all(is.finite(f) & f > 0.5 & f < 2), label = label)
    expect_lt(max(abs(f[, ns == 1e5] - 1)), 0.005, label = label)
    expect_lt(max(abs(f[, ns == 1e6] - 1)), 5e-4, label = label)
    # Beyond the simulated n the distance to 1 shrinks.
    big <- abs(f[, ns >= 2000, drop = FALSE] - 1)
    expect_true(all(apply(big, 1, function(d) all(diff(d) <= 1e-12))), label = label)
  }
})

test_that("small samples get the corrections that the simulation found", {
  # MCD0 about the origin at n = 30, p = 2: the raw scatter is a third too
  # large in mean eigenvalue, the reweighted one (after the raw correction)
  # about a fifth too small.
  f <- mcdSmallSample(30, 2)
  expect_gt(f$reweighted, 1.1)
  expect_lt(f$raw, 0.85)
  # MCD0 at alpha = 1 keeps every row: its raw scatter is the mean cross
  # product, unbiased at every n.
  expect_identical(small(30, 2, 1), c(raw = 1, reweighted = small(30, 2, 1)[["reweighted"]]))
})

test_that("values between and outside the grid follow the documented rules", {
  for (method in methods3) {
    # Linear in alpha and p between grid values: in between their neighbours.
    a <- sapply(c(0.5, 0.5625, 0.625), function(al) small(40, 3, al, method))
    expect_true(all(a[, 2] >= pmin(a[, 1], a[, 3]) - 1e-12 & a[, 2] <= pmax(a[, 1], a[, 3]) + 1e-12))
    q <- sapply(c(3, 4, 5), function(p) small(40, p, 0.5, method))
    expect_true(all(q[, 2] >= pmin(q[, 1], q[, 3]) - 1e-12 & q[, 2] <= pmax(q[, 1], q[, 3]) + 1e-12))
    # alpha below 0.5 takes the values at 0.5.
    expect_identical(small(40, 3, 0.3, method), small(40, 3, 0.5, method))
    # n below the smallest simulated one (max(2p, 10)) takes the values there.
    expect_identical(small(12, 10, 0.5, method), small(20, 10, 0.5, method))
    # p above 20: the values for p = 20 at the same n / p.
    expect_identical(small(200, 40, 0.5, method), small(100, 20, 0.5, method))
  }
  expect_identical(small(40, 3, 0.995, "MCDsymM"), small(40, 3, 0.99, "MCDsymM"))
  # Another m gets the default's values; the default is NULL or min(10, n - 1).
  expect_identical(small(40, 3, method = "MCDsymM", m = 3), small(40, 3, method = "MCDsymM"))
})

test_that("the table of finite-sample factors regenerates from its simulation", {
  dir <- system.file("consistency", package = "Vendrel")
  sim <- new.env()
  sys.source(file.path(dir, "consistency-sim.R"), envir = sim)
  out <- tempfile(fileext = ".R")
  on.exit(unlink(out))
  sim$write_table(Sys.glob(file.path(dir, "consistency-sim-*.csv")), out)
  regenerated <- new.env()
  sys.source(out, envir = regenerated)
  expect_identical(regenerated$small_sample_table, small_sample_table)
  expect_match(readLines(out, 1L), "Generated by inst/consistency/consistency-sim.R")
})
