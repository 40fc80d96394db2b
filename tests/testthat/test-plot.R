# The plots at any size: ticks, the QQ plot's reference, labels that keep
# clear of the points, and many observations drawn in part.

# The number of points each plot.xy() call of the recorded plot `p` drew.
points_drawn <- function(p) {
  n <- integer(0)
  for (e in p[[1L]]) {
    a <- e[[2L]]
    if (identical(a[[1L]]$name, "C_plotXY")) n <- c(n, length(a[[2L]]$x))
  }
  n
}

record <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  grDevices::recordPlot()
}

test_that("the scree plot's components get round ticks at many variables", {
  cases <- list(list(p = 1, at = 1), list(p = 8, at = 1:8), list(p = 10, at = 1:10),
                list(p = 11, at = c(1, 2, 4, 6, 8, 10)), list(p = 226, at = c(1, 50, 100, 150, 200)),
                list(p = 1000, at = c(1, 200, 400, 600, 800, 1000)))
  for (cs in cases) {
    expect_equal(Vendrel:::component_ticks(cs$p), cs$at, info = cs$p)
  }
})

test_that("the QQ plot of a regularised fit takes the reference of its calibrated cutoff", {
  set.seed(6)
  wide <- matrix(rnorm(31 * 60), 31)
  wide[1:3, ] <- wide[1:3, ] + 3
  fit <- scatterMcd(wide)
  expect_false(is.null(fit$rho))
  d <- fit$distances
  ref <- Vendrel:::qq_reference(d, fit)
  # cube roots normal with the median and MAD of the distances' cube roots:
  # the middle quantile is the median, the quantile at 97.5% the calibrated
  # cutoff without the multiplier
  expect_equal(ref$quantiles[16], median(d))
  r <- d^(1 / 3)
  expect_equal(ref$quantiles, (median(r) + mad(r) * qnorm(ppoints(31)))^3)
  expect_equal((median(r) + mad(r) * qnorm(0.975))^3, Vendrel:::calibrated_cutoff(d))
  # the reference lies among the distances, where chi-squared(60) lies far above them
  inside <- sort(d)[4:28]
  expect_lt(max(abs(sqrt(inside) - sqrt(ref$quantiles[4:28]))), 0.5 * median(sqrt(d)))
  expect_gt(qchisq(0.025, 60), max(inside))
  # an unregularised fit keeps chi-squared with p degrees of freedom
  plain <- scatterMcd(fit_data())
  expect_equal(Vendrel:::qq_reference(plain$distances, plain)$quantiles, qchisq(ppoints(40), 3))
  expect_match(Vendrel:::qq_reference(d, fit)$xlab, "calibrated reference")
  p <- record(plot(fit, which = "qq"))
  expect_identical(points_drawn(p), 31L)
})

test_that("a label goes to the other side of its point rather than cover another point", {
  # the points side by side on the right half: the label of the right one
  # would cover the left one, and goes on its right
  sym <- c(0.1, 0.1)
  cases <- list(
    list(x = c(8, 8.5), y = c(5, 5), w = c(0.8, 0.8), right = c(TRUE, TRUE), pos = c(2L, 4L)),
    list(x = c(8.5, 8), y = c(5, 5), w = c(0.8, 0.8), right = c(TRUE, TRUE), pos = c(4L, 2L)),
    # far apart: each on the side facing the middle
    list(x = c(1, 9), y = c(5, 5), w = c(0.8, 0.8), right = c(FALSE, TRUE), pos = c(4L, 2L)),
    # a point between two others on both sides: its label is left out
    list(x = c(8, 8.5, 9), y = c(5, 5, 5), w = c(0.3, 0.8, 0.3), right = c(TRUE, TRUE, TRUE),
         pos = c(2L, NA, 2L)),
    # the same place twice: one label serves
    list(x = c(1, 1), y = c(5, 5.05), w = c(0.8, 0.8), right = c(FALSE, FALSE), pos = c(4L, NA)))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    expect_identical(Vendrel:::label_sides(cs$x, cs$y, cs$w, rep(0.4, length(cs$x)), sym, cs$right), cs$pos,
                     info = k)
  }
})

test_that("flagged points of octane side by side keep their labels off each other's points", {
  skip_if_not_installed("rrcov")
  data(octane, package = "rrcov", envir = environment())
  fit <- scatterMcd(octane)
  expect_true(all(fit$flagged[c(36, 37)]))
  d <- fit$distances
  shown <- order(d, decreasing = TRUE)[1:5]
  expect_true(all(c(36, 37) %in% shown))
  for (which in c("distance", "qq")) {
    grDevices::pdf(NULL, width = 7, height = 5)
    grDevices::dev.control("enable")
    plot(fit, which = which, id.n = 5)
    # the labelled points in user coordinates (the distance plot's y axis is
    # on a log scale)
    px <- if (which == "distance") shown else sqrt(Vendrel:::qq_reference(d, fit)$quantiles[rank(d)])[shown]
    py <- if (which == "distance") log10(d[shown]) else sqrt(d[shown])
    sym <- c(strwidth("0") / 2, strheight("0") / 2)
    labels <- NULL
    for (e in grDevices::recordPlot()[[1L]]) {
      a <- as.list(e[[2L]])
      if (identical(a[[1L]]$name, "C_text") && all(a[[3L]] %in% names(d))) labels <- a
    }
    expect_false(is.null(labels), info = which)
    tx <- labels[[2L]]$x
    ty <- if (which == "distance") log10(labels[[2L]]$y) else labels[[2L]]$y
    for (k in seq_along(tx)) {
      w <- strwidth(labels[[3L]][k], cex = 0.8)
      h <- strheight(labels[[3L]][k], cex = 0.8)
      # R's offset is in character widths
      off <- 0.4 * par("cxy")[1L] * 0.8
      x0 <- if (labels[[5L]][k] == 2) tx[k] - off - w else tx[k] + off
      x1 <- x0 + w
      others <- seq_along(px) != which.min(abs(px - tx[k]) + abs(py - ty[k]))
      clash <- others & px + sym[1L] > x0 & px - sym[1L] < x1 & abs(py - ty[k]) < sym[2L] + h / 2
      expect_false(any(clash), info = paste(which, labels[[3L]][k]))
    }
    expect_gte(length(tx), 3L)
    grDevices::dev.off()
  }
})

test_that("many observations: every flagged one drawn, of the others n.points, said in a legend", {
  set.seed(7)
  y <- matrix(rnorm(3000 * 3), 3000, 3)
  y[1:30, ] <- y[1:30, ] + 6
  fit <- scatterMcd(y)
  nf <- sum(fit$flagged)
  expect_gte(nf, 30)
  before <- .Random.seed
  for (which in c("distance", "dd", "qq", "tolerance")) {
    p <- record(d <- plot(fit, which = which, n.points = 500))
    expect_identical(.Random.seed, before)
    # the points, then the tolerance ellipses' lines
    expect_identical(points_drawn(p)[1L], 500L + nf, info = which)
    # the distances returned are those of all rows
    expect_identical(nrow(d), 3000L)
    expect_equal(d$robust, unname(fit$distances))
    # the legend says so, with the counts
    texts <- unlist(lapply(p[[1L]], function(e) Filter(is.character, as.list(e[[2L]]))))
    inside <- format(3000 - nf, big.mark = " ")
    expect_true(any(grepl(sprintf("within: 500 of %s drawn", inside), texts)), info = which)
    expect_true(any(grepl(sprintf("beyond the cutoff: all %d", nf), texts)), info = which)
  }
  # below n.points all are drawn, without the legend
  p <- record(plot(fit, which = "distance"))
  expect_identical(points_drawn(p), 3000L)
  texts <- unlist(lapply(p[[1L]], function(e) Filter(is.character, as.list(e[[2L]]))))
  expect_false(any(grepl("drawn", texts)))
  for (bad in list(0, NA, "all", c(1, 2))) {
    expect_error(plot(fit, n.points = bad), "'n.points' must be a number of at least 1", info = deparse(bad))
  }
})

test_that("the drawn rows are the flagged ones and evenly spaced others, in the order given", {
  flagged <- c(TRUE, rep(FALSE, 8), TRUE)
  expect_identical(Vendrel:::drawn_rows(flagged, 1:10, 20), 1:10)
  expect_identical(Vendrel:::drawn_rows(flagged, 1:10, 3), c(1L, 2L, 5L, 9L, 10L))
  expect_identical(Vendrel:::drawn_rows(flagged, 10:1, 3), c(10L, 9L, 6L, 2L, 1L))
})

test_that("duplicated row names stay apart in the plot's result", {
  x <- fit_data()
  rownames(x) <- rep(c("a", "b"), 20)
  fit <- scatterMcd(x)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  d <- plot(fit, which = "distance")
  expect_identical(rownames(d), make.unique(rep(c("a", "b"), 20)))
})
