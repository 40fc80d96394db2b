# One gross value in one cell: the fit flags its row and leaves the others'
# flags where the data without that row put them.  A gross value in a row that the
# reweighting leaves out once made its cross-product, taken as that of all
# rows less the few left out, cancel to rounding: a scatter with a zero on
# its diagonal, reported as an exact fit with every other row flagged.

gross_fit <- function(x, method, starts = "deterministic") {
  fit <- NULL
  expect_no_warning(fit <- scatterMcd(x, method = method, starts = starts),
                    message = "Exact fit")
  fit
}

test_that("one gross value is flagged and leaves the other rows' flags", {
  # One gross value (1e3 to 1e300 times the scale) in each column in turn,
  # every method.  The reference is the fit without that row: the other
  # rows' flags may differ from it by what one row fewer does to the
  # search's local optimum (measured: at most 4 of 300 at p = 10, 3 of 120
  # at p = 10, where the random starts of the observations' candidates,
  # seeded by the data, differ with the row), not by the gross value (which
  # flagged every row).  (At n = 10p the observations' final stage is itself
  # unstable, with or without the row: not this test's subject.)
  set.seed(11)
  sizes <- list(c(25, 3), c(30, 1), c(60, 4), c(120, 10), c(400, 2))
  methods <- c("auto", "MCDsymM", "MCDsymALL", "MCD0")
  for (np in sizes) {
    n <- np[1]
    p <- np[2]
    x <- matrix(rnorm(n * p), n, p)
    for (method in methods) {
      for (j in seq_len(p)) {
        i <- sample(n, 1)
        ref <- suppressWarnings(scatterMcd(x[-i, , drop = FALSE], method = method))$flagged
        y <- x
        y[i, j] <- sample(c(-1, 1), 1) * 10^stats::runif(1, 3, 300)
        fit <- suppressWarnings(scatterMcd(y, method = method))
        info <- sprintf("n %d, p %d, %s, x[%d, %d] = %g", n, p, method, i, j, y[i, j])
        expect_null(fit$exactFit, label = info)
        expect_true(fit$flagged[i], label = info)
        expect_lte(sum(fit$flagged[-i] != ref), max(3, 0.015 * n), label = info)
      }
    }
  }
})

test_that("the gross value of the reported case: no exact fit, its row flagged", {
  set.seed(1)
  x <- matrix(rnorm(150), 50, 3)
  x[7, 2] <- 1e10
  for (case in list(c("auto", "deterministic"), c("auto", "both"), c("MCDsymM", "deterministic"),
                    c("MCD0", "deterministic"))) {
    fit <- gross_fit(x, case[1], case[2])
    expect_null(fit$exactFit)
    expect_true(fit$flagged[7])
  }
})

test_that("a cross-product less a gross row's is summed again rather than cancelled", {
  Z <- rbind(diag(2), c(1e10, 0), c(0.5, 0.5))
  all_rows <- crossprod(Z)
  expect_null(downdate_cross(all_rows, crossprod(Z[3, , drop = FALSE])))
  kept <- downdate_cross(all_rows, crossprod(Z[4, , drop = FALSE]))
  expect_equal(kept, crossprod(Z[1:3, ]))
})
