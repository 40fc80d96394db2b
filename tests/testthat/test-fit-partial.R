# na.rm = "partial": the fit on the complete rows, each incomplete row
# measured on its observed values and carried to the complete rows' scale.

# The distance of row v (with NAs) from the fit, written out: carried to p
# coordinates at the same tail probability, on the scale of the fit's
# cutoff against the chi-squared quantile (the mapped distance is Inf where
# pchisq() rounds to 1).
partial_reference <- function(fit, v) {
  o <- !is.na(v)
  d <- mahalanobis(v[o], fit$center[o], fit$distanceScatter[o, o, drop = FALSE])
  scale <- fit$distanceCutoff / qchisq(1 - fit$flagLevel, fit$p)
  list(raw = d, mapped = qchisq(pchisq(d, sum(o)), fit$p) * scale, observed = sum(o), scale = scale)
}

test_that("stackloss with a value missing in row 3 flags rows 1, 2, 3, 4 and 21", {
  y <- stackloss
  y[3, 2] <- NA
  g <- scatterMcd(y, na.rm = "partial")
  expect_identical(unname(which(g$flagged)), c(1L, 2L, 3L, 4L, 21L))
  expect_identical(g$partialRows, 3L)
  expect_identical(g$naRows, integer(0))
  expect_identical(g$n, 20L)
  ref <- partial_reference(g, unlist(y[3, ]))
  expect_equal(g$partialDistances, c("3" = ref$raw))
  expect_identical(g$observedCount, c("3" = 3L))
  expect_equal(g$distances[[3]], ref$mapped)
  expect_identical(g$weights[[3]], 0)
  # the estimates are those of the complete rows
  t <- scatterMcd(y, na.rm = TRUE)
  expect_identical(g$scatter, t$scatter)
  expect_identical(g$center, t$center)
  expect_identical(g$distances[-3], t$distances[-3])
  expect_output(print(g), "1 row with missing values measured on its observed values: 3")
  expect_output(print(g), "Flagged 5 of 21 observations")
  expect_output(print(summary(g)), "Flagged 5 of 21 observations .*: 1, 2, 3, 4, 21")
  expect_identical(unname(summary(g)$flagged), c(1L, 2L, 3L, 4L, 21L))
})

test_that("every pattern of missing values gets its distance, and the one cutoff flags all rows", {
  x <- fit_data()
  rownames(x) <- paste0("r", 1:40)
  y <- x
  y[2, "a"] <- NA                  # an outlier with one value missing
  y[10, c("a", "c")] <- NA         # one value observed
  y[11, "b"] <- NA
  y[12, "b"] <- NA                 # the same pattern twice
  y[13, ] <- NA                    # nothing observed: dropped
  y[14, "c"] <- Inf                # infinite: dropped
  y[15, "a"] <- -200               # far out on a coordinate that stays observed
  y[15, "b"] <- NA
  cases <- list(symALL = list(), MCD0 = list(method = "MCD0"),
                regularised = list(regularise = TRUE))
  for (nm in names(cases)) {
    z <- if (nm == "MCD0") sweep(y, 2, c(50, -20, 10)) else y
    g <- suppressWarnings(do.call(scatterMcd, c(list(z, na.rm = "partial"), cases[[nm]])))
    part <- c(2L, 10L, 11L, 12L, 15L)
    expect_identical(g$partialRows, part, label = nm)
    expect_identical(g$naRows, c(13L, 14L), label = nm)
    expect_identical(unname(g$observedCount), c(2L, 1L, 2L, 2L, 2L))
    for (i in part) {
      ref <- partial_reference(g, z[i, ])
      expect_equal(g$partialDistances[[rownames(y)[i]]], ref$raw, label = paste(nm, i))
      scale <- ref$scale
      if (is.finite(ref$mapped)) {
        expect_equal(g$distances[[i]], ref$mapped, label = paste(nm, i))
      } else {
        # beyond the lower tail's precision: finite, and far beyond the cutoff
        expect_gt(g$distances[[i]], qchisq(1 - 1e-15, 3) * scale)
      }
    }
    # one cutoff for all rows
    ok <- !is.na(g$distances)
    expect_identical(g$flagged[ok], g$distances[ok] > g$distanceCutoff, label = nm)
    expect_identical(which(is.na(g$flagged)), c(r13 = 13L, r14 = 14L), label = nm)
    expect_true(g$flagged[["r15"]], label = nm)
    expect_true(is.finite(g$distances[["r15"]]))
    # the flags index the data given
    expect_identical(rownames(y)[which(g$flagged)], names(which(g$flagged)))
  }
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_silent(plot(g))
})

test_that("a row far out on its observed values keeps a finite, ordered distance", {
  # at the tail, where pchisq(d) rounds to 1: the log upper tail keeps the order
  g <- scatterMcd(rbind(stackloss, c(NA, 1e3, NA, 1e3), c(NA, 2e3, NA, 2e3)), na.rm = "partial")
  d <- g$distances[22:23]
  expect_true(all(is.finite(d)))
  expect_lt(d[[1]], d[[2]])
  expect_true(all(g$flagged[22:23]))
})

test_that("na.rm takes TRUE, FALSE or \"partial\"", {
  for (bad in list("yes", NA, c(TRUE, FALSE), 1)) {
    expect_error(scatterMcd(stackloss, na.rm = bad), "'na.rm' must be TRUE, FALSE or \"partial\", not ")
  }
  expect_error(scatterMcd(stackloss, na.rm = "yes"), "not the string \"yes\"")
  # complete data: the same fit as without it
  expect_identical(scatterMcd(stackloss, na.rm = "partial")$scatter, scatterMcd(stackloss)$scatter)
})
