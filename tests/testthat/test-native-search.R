# The concentration search (src/search.cpp, src/selection.cpp,
# src/sampler.cpp) through the estimators' registered routines, against the
# plain-R model of helper-vendrel.R: same draws, same subsets, same scatters
# up to rounding, same failures at the same start.

test_that("the estimators agree with the model on random problems", {
  set.seed(20240)
  cases <- expand.grid(method = c("MCD0", "MCDsymALL", "MCDsymM"),
                       kind = c("normal", "outliers", "integer", "duplicates"),
                       rep = 1:25, stringsAsFactors = FALSE)
  outcome <- character(nrow(cases))
  for (i in seq_len(nrow(cases))) {
    method <- cases$method[i]
    p <- sample(1:4, 1)
    n <- if (method == "MCDsymALL") sample((p + 3):18, 1) else sample((2 * p + 4):40, 1)
    X <- make_data(cases$kind[i], n, p)
    alpha <- if (method == "MCDsymM") sample(c(0.5, 0.75, 0.9), 1) else sample(c(0.5, 0.75, 1), 1)
    m <- sample(1:3, 1)
    nstep <- sample(0:3, 1)
    nsamp <- sample(1:12, 1)
    sizes <- Vendrel:::subset_sizes(method, n, p, alpha, m)
    if (sizes$h < p + 1) next
    outcome[i] <- check_against_model(method, X, alpha, nsamp, nstep, m = m, seed = i)
  }
  done <- outcome[outcome != ""]
  expect_gt(length(done), 250)
  # Near-ties are the exception: most problems are compared exactly.
  expect_gt(mean(startsWith(done, "exact")), 0.8)
})

test_that("the estimators agree with the model on fixed problems", {
  set.seed(20)
  Xc <- rbind(rmvnorm_rows(45, matrix(c(2, 0.8, 0.3, 0.8, 1, 0.2, 0.3, 0.2, 0.5), 3)),
              matrix(rnorm(15, mean = 6), 5))
  problems <- list(
    list("MCD0", Xc, 0.5, 15L, 2L, 2L),
    list("MCD0", Xc[1:30, 1:2], 0.75, 10L, 3L, 2L),
    list("MCD0", Xc, 1, 5L, 1L, 2L),
    list("MCDsymALL", Xc[1:25, ], 0.5, 10L, 2L, 2L),
    list("MCDsymALL", Xc[10:30, 1:2], 0.8, 8L, 1L, 2L),
    list("MCDsymM", Xc, 0.5, 12L, 2L, 3L),
    list("MCDsymM", Xc[, 2:3], 0.7, 6L, 3L, 1L))
  for (pr in problems) {
    outcome <- check_against_model(pr[[1]], pr[[2]], pr[[3]], pr[[4]], pr[[5]], m = pr[[6]], seed = 99)
    expect_true(outcome %in% c("exact", "exact, edge tie", "tied"), label = pr[[1]])
  }
})

test_that("a call consumes nsamp * (p + 1) uniforms and is reproducible", {
  for (method in c("MCD0", "MCDsymALL", "MCDsymM")) {
    set.seed(2)
    X <- make_data("normal", 20, 3)
    set.seed(7)
    a <- call_estimator(method, X, 0.5, 9L, 2L)
    next_a <- stats::runif(1)
    set.seed(7)
    b <- call_estimator(method, X, 0.5, 9L, 2L)
    expect_identical(a, b)
    expect_identical(next_a, uniform_after(7, 9 * 4), label = method)
  }
})

test_that("h = N keeps every row, ordered by distance, ties by row number", {
  # With h = N the first step of every start selects all rows, so the second
  # step orders all rows by their distance under Z'Z / N, whichever start wins.
  for (kind in c("duplicates", "normal", "integer")) {
    set.seed(3)
    X <- make_data(kind, 14, 2)
    set.seed(7)
    fit <- vcall("_Vendrel_MCD0", X, 1, 5L, 2L, 1, 1e300, 1)
    d <- rowSums((X %*% solve(crossprod(X) / 14)) * X)
    o <- order(d, method = "radix")
    idx <- fit$indexOptimal[, 1]
    expect_setequal(idx, 1:14)
    differ <- which(idx != o)
    # Rows may trade places only where their distances are tied to within
    # rounding and they are not equal (equal rows have equal distances).
    for (i in differ) {
      expect_lte(abs(d[idx[i]] - d[o[i]]), tol * d[o[i]])
      expect_false(same_up_to_sign(X, idx[i], o[i]))
    }
    if (kind == "duplicates") expect_length(differ, 0)
  }
  # Rows in pairs of opposite sign have exactly equal distances: the lower
  # row number comes first, and at the edge of a smaller subset it enters.
  set.seed(9)
  A <- matrix(rnorm(12), 6)
  X <- rbind(A, -A)[c(1, 7, 8, 2, 3, 9, 10, 4, 5, 11, 12, 6), ]
  res <- vcall("_Vendrel_MCD0", X, 1, 3L, 2L, 1, Inf, 1)
  d <- c(vcall("_Vendrel_MahaO2", X, crossprod(X) / 12))
  expect_identical(c(res$indexOptimal), as.double(order(d, seq_len(12))))
  expect_equal(res$SigmaRaw, crossprod(X) / 12, tolerance = 1e-12)
  for (alpha in c(0.55, 0.7)) {
    expect_true(startsWith(check_against_model("MCD0", X, alpha, nsamp = 1, nstep = 1, seed = 10),
                           "exact"))
  }
})

test_that("large subsets are ordered by distance, ties by row number", {
  # Each row and its negative have exactly equal distances: in the order of
  # the subset the lower row number comes first, right before the other.
  # Subsets of about a thousand and of 160 000 rows take the two forms of
  # the radix sort (keys kept beside the rows, keys formed on each pass).
  for (half in c(700L, 80000L)) {
    n <- 2L * half
    set.seed(41)
    perm <- sample(n)
    A <- matrix(rnorm(2L * half), half)
    X <- rbind(A, -A)[perm, ]
    partner <- match(ifelse(perm > half, perm - half, perm + half), perm)
    for (alpha in c(1, 0.75)) {
      set.seed(42)
      res <- vcall("_Vendrel_MCD0", X, alpha, 2L, 2L, 1, Inf, 1)
      idx <- res$indexOptimal[, 1]
      expect_gte(length(idx), 0.7 * n)
      if (alpha == 1) {
        # the first step keeps all rows: the second orders them under X'X / N
        d <- c(vcall("_Vendrel_MahaO2", X, crossprod(X) / n))
        expect_true(all(diff(d[idx]) >= -1e-12 * max(d)))
      }
      at <- match(seq_len(n), idx)
      both <- which(!is.na(at) & !is.na(at[partner]) & seq_len(n) < partner)
      expect_gt(length(both), 0.2 * n)
      expect_identical(at[partner[both]], at[both] + 1L)
    }
  }
})

test_that("equal distances at the edge of the subset admit the lower row number", {
  # Data with repeated rows: rows of exactly equal distance often straddle
  # the cut after the h closest; the lower row numbers must enter, in order.
  set.seed(31)
  outcome <- character(0)
  for (seed in 1:40) {
    X <- make_data("duplicates", 24, 2)
    outcome[seed] <- check_against_model("MCD0", X, alpha = 0.5, nsamp = 5, nstep = 2, seed = seed)
  }
  expect_gt(sum(outcome == "exact, edge tie"), 3)
})

test_that("nsamp <= 0 draws nothing, nstep = 0 keeps each start's scatter", {
  set.seed(5)
  X <- make_data("normal", 15, 2)
  expect_true(startsWith(check_against_model("MCD0", X, alpha = 0.5, nsamp = 6, nstep = 0, seed = 2),
                         "exact"))
  set.seed(8)
  res <- vcall("_Vendrel_MCD0", X, 0.5, 6L, 0L, 1, Inf, 1)
  expect_identical(res$indexOptimal, matrix(1, 9, 1))
  for (nsamp in c(0L, -3L)) {
    set.seed(9)
    res <- vcall("_Vendrel_MCD0", X, 0.5, nsamp, 2L, 2, 3, 1.5)
    expect_identical(stats::runif(1), uniform_after(9, 0))
    expect_identical(res$SigmaRaw, diag(2) * 2)
    expect_identical(res$indexOptimal, matrix(1, h_alpha_ref(0.5, 15, 2), 1))
    W <- which(rowSums(X^2) / 2 <= 3)
    expect_equal(res$SigmaRe, crossprod(X[W, , drop = FALSE]) / length(W) * 1.5)
  }
})

test_that("failures happen at the same start, after the same draws", {
  # Column 2 is zero in most rows: a start whose p + 1 rows all have a zero
  # there has a singular scatter, found when its first step inverts it.
  set.seed(21)
  n <- 30
  X <- cbind(stats::rnorm(n), ifelse(seq_len(n) %% 5 == 0, stats::rnorm(n), 0))
  for (seed in 1:6) {
    set.seed(seed)
    got <- tryCatch(vcall("_Vendrel_MCD0", X, 1, 8L, 1L, 1, 1e300, 1), error = identity)
    state_got <- .Random.seed
    set.seed(seed)
    want <- tryCatch(model_mcd(X, n, 8, 1, 1, 1e300, 1), error = identity)
    expect_identical(state_got, .Random.seed)
    if (inherits(want, "error")) {
      expect_true(want$certain)
      expect_s3_class(got, "std::runtime_error")
      expect_identical(conditionMessage(got), "inv(): matrix is singular")
    } else {
      expect_false(inherits(got, "error"))
    }
  }

  # A NaN in the data: the first step's distances contain NaN (the start is
  # drawn first, p + 1 draws).
  X <- make_data("normal", 12, 2)
  X[12, 1] <- NA
  set.seed(4)
  got <- tryCatch(vcall("_Vendrel_MCD0", X, 0.5, 3L, 2L, 1, 1e300, 1), error = identity)
  state_got <- .Random.seed
  set.seed(4)
  first <- sampler_draw(12, 3)
  expect_identical(state_got, .Random.seed)
  expect_false(11 %in% first)  # the NaN row is not in the start
  expect_s3_class(got, c("std::logic_error", "C++Error", "error", "condition"), exact = TRUE)
  expect_identical(conditionMessage(got), "sort_index(): detected NaN")

  # Errors before any draw leave the generator as it was.
  errors <- list(
    list(call = quote(vcall("_Vendrel_MCD0", X[1:2, ], 0.5, 3L, 1L, 1, 1, 1)),
         class = "std::range_error",
         message = "Tried to sample more elements than in x without replacement"),
    list(call = quote(vcall("_Vendrel_MCDsymM", X[1:6, ], 1, 2L, 3L, 1L, 1, 1, 1)),
         class = "std::out_of_range",
         message = "Mat::rows(): indices out of bounds or incorrectly used"))
  for (e in errors) {
    set.seed(6)
    before <- .Random.seed
    got <- tryCatch(eval(e$call), error = identity)
    expect_identical(.Random.seed, before)
    expect_s3_class(got, e$class)
    expect_identical(conditionMessage(got), e$message)
  }

  # Rows 1:5 lie in the plane x3 = 0: a start of four of them is singular,
  # and the stream stands after the draws of the starts up to that one.
  X <- cbind(c(1, 2, 3, 2, 5, 1, 4), c(1, 0, 1, 2, 1, 3, 2), c(0, 0, 0, 0, 0, 2, 1))
  draws_before_failure <- function(seed) {
    set.seed(seed)
    for (k in 1:100) {
      if (all(sampler_draw(7, 4) < 5)) return(4 * k)
    }
    NA
  }
  for (seed in 1:5) {
    draws <- draws_before_failure(seed)
    set.seed(seed)
    expect_module_error(vcall("_Vendrel_MCD0", X, 0.5, 100L, 1L, 1, Inf, 1),
                        "std::runtime_error", "inv(): matrix is singular")
    expect_identical(stats::runif(1), uniform_after(seed, draws))
  }
  expect_gt(draws_before_failure(1), 4)
})

test_that("more than 10^7 working rows are refused as sample() refuses them, before any draw", {
  skip_on_cran()
  message <- "R uses .Internal(sample2(n, size) for this case, which is not implemented."
  cases <- list(
    quote(vcall("_Vendrel_MCD0", matrix(as.double(seq_len(10000001)), ncol = 1), 0.5, 3L, 1L, 1, 1, 1)),
    quote(vcall("_Vendrel_MCDsymM", matrix(as.double(seq_len(1000001) %% 7), ncol = 1),
                0.5, 10L, 1L, 1L, 1, 1, 1)),
    # 4473 observations give 10 001 628 pairs: refused before the pairs are built.
    quote(vcall("_Vendrel_MCDsymALL", matrix(0, 4473, 1), 0.5, 1L, 1L, 1, 1, 1)))
  for (cl in cases) {
    set.seed(6)
    expect_module_error(eval(cl), "std::range_error", message)
    expect_identical(stats::runif(1), uniform_after(6, 0))
  }
})

test_that("the draw model is exactly Rcpp::RcppArmadillo::sample()", {
  h <- harness()
  starts <- function(N, size, nsamp) h("h_starts", N, size, nsamp)
  for (case in list(c(5, 5, 4), c(100, 4, 50), c(2, 1, 10), c(37, 11, 20))) {
    set.seed(case[1])
    real <- starts(case[1], case[2], case[3])
    state_real <- .Random.seed
    set.seed(case[1])
    model <- unlist(lapply(seq_len(case[3]), function(k) sampler_draw(case[1], case[2])))
    expect_identical(as.numeric(model), as.vector(real))
    expect_identical(.Random.seed, state_real)
  }
  got <- tryCatch(starts(3, 4, 1), error = conditionMessage)
  expect_identical(got, "Tried to sample more elements than in x without replacement")
})

test_that("the estimators are equivariant under a change of scale over the range of doubles", {
  set.seed(12)
  X <- make_data("outliers", 40, 3)
  for (method in c("MCD0", "MCDsymALL", "MCDsymM")) {
    set.seed(3)
    unit <- call_estimator(method, X, 0.5, 20L, 2L, factorRaw = 1.2, cutoff = 7.8, factorRe = 1.1)
    for (e in c(-150, -100, -40, -5, 5, 40, 100, 150)) {
      c <- 10^e
      set.seed(3)
      got <- call_estimator(method, X * c, 0.5, 20L, 2L, factorRaw = 1.2, cutoff = 7.8, factorRe = 1.1)
      label <- sprintf("%s at 1e%d", method, e)
      expect_identical(got$indexOptimal, unit$indexOptimal, label = label)
      expect_equal(got$SigmaRaw / c^2, unit$SigmaRaw, tolerance = 1e-12, label = label)
      expect_equal(got$SigmaRe / c^2, unit$SigmaRe, tolerance = 1e-12, label = label)
    }
  }
  # Data too large for their scatter to be a double still give their subset.
  set.seed(3)
  got <- call_estimator("MCD0", X * 1e160, 0.5, 20L, 2L, factorRaw = 1.2, cutoff = 7.8, factorRe = 1.1)
  set.seed(3)
  unit <- call_estimator("MCD0", X, 0.5, 20L, 2L, factorRaw = 1.2, cutoff = 7.8, factorRe = 1.1)
  expect_identical(got$indexOptimal, unit$indexOptimal)
})

test_that("determinants beyond the range of doubles still rank the starts", {
  # Determinants of the order of 2500^100 overflow and of (1e-12)^30
  # underflow; the same data scaled by a power of two, where they do not,
  # give exactly the same result scaled back.
  cases <- list(
    list(n = 400, p = 100, sd = 50, shift = -6),
    list(n = 120, p = 30, sd = 1e-6, shift = 20))
  for (cs in cases) {
    set.seed(1)
    X <- matrix(stats::rnorm(cs$n * cs$p, sd = cs$sd), cs$n, cs$p)
    set.seed(5)
    got <- vcall("_Vendrel_MCD0", X, 0.5, 6L, 2L, 1, Inf, 1)
    set.seed(5)
    ref <- vcall("_Vendrel_MCD0", X * 2^cs$shift, 0.5, 6L, 2L, 1, Inf, 1)
    expect_false(all(got$indexOptimal == 1))
    expect_identical(got$indexOptimal, ref$indexOptimal)
    expect_identical(got$SigmaRaw, ref$SigmaRaw * 2^(-2 * cs$shift))
    expect_false(anyNA(got$SigmaRe))
  }
})

test_that("a long search stops at an interrupt", {
  # The child runs a search that would take hours; an interrupt must end the
  # call as an R interrupt condition.
  r <- interrupt_child(c(
    "library(Vendrel)",
    "set.seed(1)",
    "X <- matrix(rnorm(20000 * 5), ncol = 5)",
    "cat('started\\n')",
    "r <- tryCatch(.Call('_Vendrel_MCD0', X, 0.5, 1000000L, 2L, 1, Inf, 1, PACKAGE = 'Vendrel'),",
    "              interrupt = function(e) 'interrupted')",
    "cat(if (identical(r, 'interrupted')) 'interrupted' else 'finished', '\\n')"),
    after = 1, within = 5)
  expect_true(r$started)
  expect_false(r$alive)
  expect_match(r$output, "interrupted")
})
