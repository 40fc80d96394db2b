# na.rm = "partial": the fit on the complete rows, each incomplete row
# measured on its observed values as a row that took no part in the fit,
# carried to all p coordinates and flagged beyond the cutoff of such rows.

# The distance of row v (with NAs) from the fit, written out. Plain fits:
# the law of the squared distance over q coordinates of a row outside an
# estimate from m rows is g a(q) F(q, m - q), a(q) = (m + 1) / m (m - 1) q /
# (m - q), with m the fitted rows within the 97.5% quantile of chi-squared
# and g the simulated multiplier; the row is carried to p coordinates at the
# same upper tail probability (Inf where it rounds to 0). Regularised fits:
# in proportion to the cutoffs of the row's coordinates and of all of them.
partial_reference <- function(fit, v) {
  o <- !is.na(v)
  q <- sum(o)
  p <- fit$p
  d <- mahalanobis(v[o], fit$center[o], fit$distanceScatter[o, o, drop = FALSE])
  nr <- fit$newRows
  if (nr$type == "held") {
    mapped <- d * fit$newCutoff / Vendrel:::held_out_cutoff_on(nr, o, fit$x, fit$center)
    return(list(raw = d, mapped = mapped, observed = q, scale = fit$newCutoff / qchisq(0.975, p)))
  }
  used <- setdiff(seq_along(fit$distances), c(fit$naRows, fit$partialRows))
  m <- sum(fit$distances[used] <= qchisq(0.975, p))
  g <- nr$multiplier
  a <- function(k) (m + 1) / m * (m - 1) * k / (m - k)
  mapped <- g * a(p) * qf(pf(d / (g * a(q)), q, m - q, lower.tail = FALSE), p, m - p, lower.tail = FALSE)
  list(raw = d, mapped = mapped, observed = q, scale = g * a(p) / p)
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
    # the fitted rows beyond the fit's cutoff, the incomplete ones beyond the
    # cutoff of rows that took no part in the fit
    ok <- !is.na(g$distances)
    cut <- ifelse(seq_along(g$distances) %in% part, g$newCutoff, g$distanceCutoff)
    expect_identical(g$flagged[ok], g$distances[ok] > cut[ok], label = nm)
    # predict() measures them as the fit did
    expect_equal(unname(predict(g, z[part, ])), unname(g$distances[part]), label = nm)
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

test_that("clean incomplete rows are flagged at about the complete rows' rate", {
  # the chi-squared tail of the raw distance, then the fit's cutoff ratio,
  # flagged 34.5% of these incomplete rows (2% of the complete ones)
  set.seed(1)
  X <- matrix(rnorm(250 * 15), 250, 15)
  X[51:250, 1] <- NA
  f <- scatterMcd(X, na.rm = "partial")
  expect_lte(mean(f$flagged[51:250]), 0.04)
  # a regularised fit (30 complete rows of 60 variables): rows missing one
  # value and rows missing half of them
  set.seed(2)
  Y <- matrix(rnorm(70 * 60), 70, 60)
  Y[31:50, 1] <- NA
  for (i in 51:70) Y[i, sample(60, 30)] <- NA
  g <- scatterMcd(Y, na.rm = "partial")
  expect_false(is.null(g$rho))
  expect_lte(mean(g$flagged[31:50]), 0.1)
  expect_lte(mean(g$flagged[51:70]), 0.1)
  # shifted in their observed coordinates, they are found
  Y[c(31:33, 51:53), ] <- Y[c(31:33, 51:53), ] + 4
  expect_true(all(scatterMcd(Y, na.rm = "partial")$flagged[c(31:33, 51:53)]))
})

test_that("the held-out cutoff on all coordinates is the cutoff of new rows", {
  # the cutoff of a pattern of observed values is computed in all p
  # coordinates; on all of them it is the one computed in the fit's own
  set.seed(3)
  cases <- list(list(n = 30, p = 60, method = "auto"), list(n = 40, p = 30, method = "auto"),
                list(n = 30, p = 60, method = "MCD0"), list(n = 25, p = 40, method = "MCDsymM"))
  for (cs in cases) {
    X <- matrix(rnorm(cs$n * cs$p), cs$n, cs$p) + 5 * (cs$method != "MCD0")
    f <- suppressWarnings(scatterMcd(X, method = cs$method))
    expect_identical(f$newRows$type, "held", label = cs$method)
    expect_equal(Vendrel:::held_out_cutoff_on(f$newRows, rep(TRUE, cs$p), f$x), f$newCutoff,
                 tolerance = 1e-8, label = paste(cs$n, cs$p, cs$method))
  }
})

test_that("incomplete rows are carried through plot(), augment(), predict() and robustPca()", {
  x <- fit_data()
  rownames(x) <- paste0("r", 1:40)
  y <- x
  y[2, "a"] <- NA                  # an outlier with one value missing
  y[11, "b"] <- NA
  y[12, c("a", "c")] <- NA
  y[13, ] <- NA                    # nothing observed: dropped
  g <- scatterMcd(y, na.rm = "partial")
  part <- c(2L, 11L, 12L)
  expect_identical(g$partialRows, part)
  expect_true(g$flagged[["r2"]])
  # plot(): the same distances and flags as the fit, NA only for the row dropped
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  pd <- plot(g, which = c("distance", "qq"))
  expect_equal(pd$robust[part], unname(g$distances[part]))
  expect_identical(pd$flagged, unname(g$flagged))
  expect_identical(which(is.na(pd$robust)), 13L)
  # augment() of the fit: the rows used and the incomplete ones, in order
  a <- augment(g)
  expect_identical(a$.rownames, rownames(y)[-13])
  expect_equal(a$.distance, unname(g$distances[-13]))
  expect_identical(a$.flagged, unname(g$flagged[-13]))
  expect_true(is.na(a$a[2]))
  expect_equal(a$b[2], y[2, "b"])
  # predict() and augment(newdata =): the same distances and flags
  expect_equal(predict(g, y), g$distances)
  an <- augment(g, newdata = y[part, ])
  expect_equal(an$.distance, unname(g$distances[part]))
  expect_identical(an$.flagged, unname(g$flagged[part]))
  # robustPca(): every measured row, the incomplete ones flagged as in the fit
  pca <- robustPca(g, k = 2)
  expect_identical(names(pca$flagged), rownames(y)[-13])
  expect_identical(unname(pca$flagged[c("r2", "r11", "r12")]), unname(g$flagged[part]))
  expect_true(all(is.finite(pca$scoreDistance)))
  pn <- predict(pca, y[part, ], type = "distances")
  expect_identical(pn$flagged, unname(g$flagged[part]))
  expect_equal(pn$scoreDistance, unname(pca$scoreDistance[c("r2", "r11", "r12")]))
})
