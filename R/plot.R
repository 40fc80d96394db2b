#' Diagnostic plots of an MCD scatter fit
#'
#' Plots in base graphics, as users of robust covariance fits know them: the
#' robust distances, the distance-distance plot, a chi-squared QQ plot,
#' tolerance ellipses and a scree plot, chosen by `which`.
#'
#' The plots:
#'
#' * `"distance"`: the squared robust distance of every observation under
#'   the reweighted scatter, against its row number in the data given, with
#'   the cutoff line of the fit (`distanceCutoff`, dashed). Under
#'   `na.rm = "partial"` the incomplete rows, which took no part in the fit,
#'   are drawn too (triangles, filled when flagged), with their cutoff,
#'   `newCutoff` (dotted): see the section on rows with missing values of
#'   [scatterMcd()]. The other plots show the rows used (the incomplete
#'   rows have no classical distance, and their quantiles are not those of
#'   the fitted rows), and so do all of them when `center` is given.
#' * `"dd"`: the distance-distance plot, squared robust distance against
#'   squared classical distance, with the cutoff on both axes and the
#'   diagonal. Outliers that the classical fit masks lie high above the
#'   diagonal.
#' * `"qq"`: the robust distances (square roots) against the square roots of
#'   the quantiles of a reference law: clean data lie along the diagonal,
#'   outliers bend away above it. The reference is the law the fit's cutoff
#'   is taken from. For an unregularised fit it is \eqn{\chi^2_p}, the law
#'   of squared distances of multivariate normal data. For a regularised
#'   fit it is the law the cutoff is calibrated on: its distances are not
#'   chi-squared (the regularised scatter shrinks them, far below the
#'   quantiles of \eqn{\chi^2_p} at large p), but their cube roots are
#'   near normal (Wilson and Hilferty, 1931), so the reference quantiles are
#'   \eqn{(m + s\,\Phi^{-1}(u))^3}, with m and s the median and MAD of the
#'   cube roots of the distances drawn; the cutoff is the upper quantile of
#'   that law at the flags' level times a simulated multiplier.
#' * `"tolerance"`: two variables (chosen by `vars`) against each other, with
#'   the 97.5% tolerance ellipses of the robust fit (solid) and of the
#'   classical one (dashed).
#' * `"scree"`: the eigenvalues of the reweighted scatter, of the raw scatter
#'   and of the classical covariance, largest first; at many variables the
#'   components get a few round ticks, and lines without point symbols.
#'
#' The robust distances are taken from the fit's `center`, the origin for
#'   `"MCD0"` (see [scatterMcd()]), or from `center` if given. The classical
#'   ones are from the mean under [cov()]; for `"MCD0"` from the origin under
#'   the second moments about the origin \eqn{X^T X / n}. When the squared
#'   distances span orders of magnitude (the largest more than 30 times the
#'   cutoff), the distance axes are on a log scale unless `log` is given.
#' An exact fit (see [scatterMcd()]) has a singular scatter and no robust
#' distances: its scree plot and tolerance ellipses (which collapse onto the
#' hyperplane) are drawn, with the observations off the hyperplane as the
#' flagged ones, and the plots of distances are an error that says how to
#' refit.
#' When the classical scatter is singular to working precision (always when
#' p >= n, where the fit regularises), there are no classical distances: the
#' distance-distance plot is left out with a message, the returned
#' `classical` distances are `NA`, and the other plots are drawn as usual
#' (the tolerance ellipses and the scree plot need no inverse).
#'
#' Observations beyond the cutoff are drawn filled; the `id.n` farthest of
#' them are labelled, on the side of the point that faces the middle of the
#' plot, or on the other side where the label would cover another labelled
#' point or overlap a label drawn before; a label that would do so on both
#' sides is left out.
#'
#' With many observations, every flagged one is drawn, and of the others
#' `n.points`, evenly spaced in the order of the rows (in the order of their
#' distances for the QQ plot, so that its curve keeps its shape); a legend
#' then says how many were drawn. The axes' ranges and the returned
#' distances are those of all observations. At n = 10^6, p = 8 the two
#' default plots then take about a second instead of about 15.
#'
#' @param x A fit from [scatterMcd()].
#' @param which Which plots: any of `"distance"`, `"dd"`, `"qq"`,
#'   `"tolerance"` and `"scree"`. Default the first two.
#' @param center For the location-free methods, another centre for the
#'   robust distances: `NULL` (default) for the fit's own `center`, or a
#'   numeric vector of length p. Must be `NULL` for `"MCD0"`.
#' @param labels Labels of the observations used, by default the row names
#'   of the data (the row numbers when the data had none).
#' @param id.n The most observations labelled per plot, the farthest ones
#'   beyond the cutoff. Default 5.
#' @param vars For `"tolerance"`: the two variables shown, by number or name.
#'   Default the first two.
#' @param n.points The most observations within the cutoff drawn in each
#'   plot; `Inf` draws all. Default 10 000.
#' @param ask Whether to ask before each new page; by default when the plots
#'   do not fit on one page of an interactive device.
#' @param ... Further graphical arguments for [plot()], such as `log = "y"`
#'   or `col`.
#' @return Invisibly, a data frame with one row per row of the data given
#'   (`NA` for rows dropped for missing values), named by its row names
#'   (made unique, a missing one `"NA"`): `robust` and `classical`
#'   squared distances and `flagged` (beyond the cutoff; for an exact fit
#'   off the hyperplane, with `robust` distances `NA`); the incomplete rows
#'   of `na.rm = "partial"` with the fit's distances and flags (and no
#'   classical distance), unless `center` is given.
#' @references
#' Wilson, E. B. and Hilferty, M. M. (1931). The distribution of chi-square.
#' *Proceedings of the National Academy of Sciences* 17, 684--688.
#' @seealso [scatterMcd()], [summary.scatterMcd()], [explain.scatterMcd()]
#'   for the variables behind a row's distance
#' @export
#' @examples
#' set.seed(1)
#' fit <- scatterMcd(stackloss)
#' op <- par(mfrow = c(1, 2))
#' plot(fit)
#' plot(fit, which = c("qq", "tolerance"), vars = c("Air.Flow", "stack.loss"))
#' par(op)
#' d <- plot(fit, which = "scree")
#' head(d)
plot.scatterMcd <- function(x, which = c("distance", "dd"), center = NULL, labels = NULL,
                            id.n = 5, vars = 1:2, ask = prod(graphics::par("mfcol")) < length(which) &&
                              grDevices::dev.interactive(), n.points = 10000, ...) {
  fit <- x
  plots <- c("distance", "dd", "qq", "tolerance", "scree")
  if (!is.character(which) || !length(which) || !all(which %in% plots)) {
    stop(sprintf("'which' must be one or more of %s, not %s",
                 paste0("\"", plots, "\"", collapse = ", "), describe_value(which)), call. = FALSE)
  }
  id.n <- check_int(id.n, "id.n", 0)
  if (!(is_single_number(n.points) && n.points >= 1)) {
    stop(sprintf("'n.points' must be a number of at least 1 (Inf for all), not %s", describe_value(n.points)),
         call. = FALSE)
  }
  if (is.null(labels)) labels <- rownames(fit$x)
  if (length(labels) != fit$n) {
    stop(sprintf("'labels' must have one label per observation used (%d), not %d",
                 fit$n, length(labels)), call. = FALSE)
  }
  if ("tolerance" %in% which) vars <- check_plot_vars(vars, colnames(fit$x))
  exact <- !is.null(fit$exactFit)
  if (exact) {
    # the scree plot and the tolerance ellipses need no inverse of the
    # singular scatter, the other plots its distances
    need <- intersect(which, c("distance", "dd", "qq"))
    if (length(need)) {
      stop_exact_fit(fit, sprintf("the observations have no robust distances under it for the %s plot%s (which = \"scree\" and \"tolerance\" are drawn)",
                                  paste0("\"", need, "\"", collapse = ", "), if (length(need) > 1L) "s" else ""))
    }
    d <- c(list(robust = rep(NA_real_, fit$n), centerLabel = center_label(fit)), classical_distances(fit))
  } else {
    d <- fit_distances(fit, center)
  }
  if ("dd" %in% which && !is.null(d$classicalNote)) {
    # the robust plots are drawn; the distance-distance plot needs the
    # classical distances
    message("The distance-distance plot is left out: ", d$classicalNote, ".")
    which <- setdiff(which, "dd")
  }
  cutoff <- fit$distanceCutoff
  if (exact) {
    # those off the hyperplane
    flagged <- unname(fit$flagged[used_rows(fit)])
    shown <- utils::head(which(flagged), id.n)
  } else {
    flagged <- d$robust > cutoff
    shown <- utils::head(order(d$robust, decreasing = TRUE), min(id.n, sum(flagged)))
  }
  # the observations drawn: the flagged ones and at most n.points others
  drawn <- drawn_rows(flagged, seq_along(flagged), n.points)
  thinned <- length(drawn) < length(flagged)
  if (ask) {
    oask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(oask))
  }
  dots <- list(...)
  nm <- if (is.null(names(dots))) rep("", length(dots)) else names(dots)
  # Squared distances on a log axis when they span orders of magnitude.
  spread <- !exact && max(d$robust, d$classical, na.rm = TRUE) > 30 * cutoff
  log_axes <- if (!is.null(dots$log)) dots$log else NULL
  # One panel: the caller's graphical arguments win; the axes hold the
  # cutoff, and 0 on a linear scale.
  # The points `keep` of (xv, yv) are drawn; the ranges are those of all.
  draw <- function(xv, yv, logs, sub, ..., lims = c(x = TRUE, y = TRUE), keep = drawn) {
    logs <- if (!is.null(log_axes)) log_axes else logs
    for (axis in c("x", "y")) {
      if (!grepl(axis, logs)) next
      v <- if (axis == "x") xv else yv
      floor <- max(min(v[v > 0], cutoff), cutoff * 1e-3)
      if (axis == "x") xv <- pmax(xv, floor) else yv <- pmax(yv, floor)
    }
    args <- list(pch = ifelse(flagged[keep], 19, 1), log = logs, ...)
    for (axis in c("x", "y")) {
      lim <- paste0(axis, "lim")
      if (lim %in% nm || !lims[[axis]]) next
      args[[lim]] <- range(if (!grepl(axis, logs)) 0, if (axis == "x") xv else yv, cutoff, finite = TRUE)
    }
    if (!lims[["x"]] && !("xlim" %in% nm) && thinned) args$xlim <- range(xv, finite = TRUE)
    if (!lims[["y"]] && !("ylim" %in% nm) && thinned) args$ylim <- range(yv, finite = TRUE)
    args[nm[nm != "" & nm != "log"]] <- dots[nm != "" & nm != "log"]
    # the points by name, so that plot() does not deparse a million values
    # for labels it is given anyway
    px <- xv[keep]
    py <- yv[keep]
    do.call(function(...) graphics::plot(px, py, ...), c(args, dots[nm == ""]))
    subtitle(sub)
    if (length(keep) < length(xv)) drawn_legend(sum(flagged), length(keep) - sum(flagged[keep]), sum(!flagged), px, py)
    list(x = xv, y = yv)
  }
  sub <- sprintf("%s, distances from %s", fit$method, d$centerLabel)
  # the incomplete rows of na.rm = "partial", measured on their observed
  # values and flagged beyond the cutoff of rows not in the fit; from the
  # fit's own centre only
  part <- if (is.null(center)) fit$partialRows else integer(0)
  if ("distance" %in% which) {
    i <- used_rows(fit)
    logs <- if (!is.null(log_axes)) log_axes else if (spread || (length(part) &&
      max(fit$distances[part], na.rm = TRUE) > 30 * cutoff)) "y" else ""
    extra <- list()
    if (length(part) && !("ylim" %in% nm)) {
      yl <- range(if (!grepl("y", logs)) 0, d$robust, fit$distances[part], cutoff, fit$newCutoff, finite = TRUE)
      if (grepl("y", logs)) yl[1L] <- max(yl[1L], min(c(d$robust, fit$distances[part])[c(d$robust, fit$distances[part]) > 0], cutoff), cutoff * 1e-3)
      extra$ylim <- yl
    }
    if (length(part) && !("xlim" %in% nm)) extra$xlim <- range(i, part)
    at <- do.call(draw, c(list(i, d$robust, logs, sub, lims = c(x = FALSE, y = !length(part)),
                               xlab = "Observation", ylab = "Squared robust distance", main = "Robust distances"),
                          extra))
    graphics::abline(h = cutoff, lty = 2, col = "grey40")
    if (length(part)) {
      graphics::points(part, fit$distances[part], pch = ifelse(fit$flagged[part], 17, 2))
      graphics::abline(h = fit$newCutoff, lty = 3, col = "grey40")
    }
    label_points(at$x[shown], at$y[shown], labels[shown])
  }
  if ("dd" %in% which) {
    at <- draw(d$classical, d$robust, if (spread) "xy" else "", sub,
               xlab = if (fit$method == "MCD0") "Squared classical distance about 0" else "Squared classical distance",
               ylab = "Squared robust distance", main = "Distance-distance plot")
    graphics::abline(h = cutoff, v = cutoff, lty = 2, col = "grey40")
    graphics::abline(0, 1, lty = 3, col = "grey40", untf = TRUE)
    label_points(at$x[shown], at$y[shown], labels[shown])
  }
  if ("qq" %in% which) {
    n <- fit$n
    o <- order(d$robust)
    ref <- qq_reference(d$robust, fit)
    qx <- numeric(n)
    qx[o] <- sqrt(ref$quantiles)
    # thinned in the order of the distances, so that the curve keeps its shape
    keep <- o[drawn_rows(flagged[o], seq_len(n), n.points)]
    at <- draw(qx, sqrt(d$robust), "", sub, lims = c(x = FALSE, y = FALSE), keep = keep,
               xlab = ref$xlab, ylab = "Robust distance", main = ref$main)
    graphics::abline(0, 1, lty = 3, col = "grey40")
    graphics::abline(h = sqrt(cutoff), lty = 2, col = "grey40")
    label_points(at$x[shown], at$y[shown], labels[shown])
  }
  if ("tolerance" %in% which) {
    tolerance_plot(fit, d, vars, flagged, shown, labels, dots, nm, drawn)
  }
  if ("scree" %in% which) {
    scree_plot(fit, d)
  }
  full <- function(v, na, partial = NULL) {
    out <- rep(na, length(fit$distances))
    out[used_rows(fit)] <- v
    if (!is.null(partial)) out[part] <- partial[part]
    out
  }
  invisible(data.frame(robust = full(d$robust, NA_real_, fit$distances),
                       classical = full(d$classical, NA_real_),
                       flagged = full(flagged, NA, fit$flagged),
                       row.names = frame_row_names(names(fit$distances))))
}

# Of the observations `rows` (in the order wanted), whose flags are
# `flagged`: all the flagged ones and at most `most` of the others, evenly
# spaced, in the order given.
drawn_rows <- function(flagged, rows, most) {
  inside <- which(!flagged)
  if (length(inside) <= most) return(rows)
  keep <- flagged
  keep[inside[spread_rows(length(inside), most)]] <- TRUE
  rows[keep]
}

# The legend of a plot that draws a share of the observations within the
# cutoff, in the corner of the plot region that covers the fewest of the
# points drawn (px, py).
drawn_legend <- function(n_flagged, n_drawn, n_inside, px, py) {
  big <- function(k) format(k, big.mark = " ", scientific = FALSE, trim = TRUE)
  text <- c(sprintf("beyond the cutoff: all %s", big(n_flagged)),
            sprintf("within: %s of %s drawn", big(n_drawn), big(n_inside)))
  lx <- if (graphics::par("xlog")) log10(px) else px
  ly <- if (graphics::par("ylog")) log10(py) else py
  corners <- c("topright", "topleft", "bottomright", "bottomleft")
  covered <- vapply(corners, function(at) {
    r <- graphics::legend(at, legend = text, pch = c(19, 1), cex = 0.7, plot = FALSE)$rect
    sum(lx >= r$left & lx <= r$left + r$w & ly <= r$top & ly >= r$top - r$h, na.rm = TRUE)
  }, 0)
  graphics::legend(corners[which.min(covered)], legend = text, pch = c(19, 1), cex = 0.7,
                   bg = grDevices::adjustcolor("white", 0.8), box.col = "grey70")
}

# The reference of the QQ plot of the squared distances `d` (of the fit's
# observations used): the quantiles at ppoints(), the axis label and the
# title.  Chi-squared with p degrees of freedom for an unregularised fit;
# for a regularised one the law of the calibrated cutoff: cube roots normal
# with the median and MAD of the cube roots of d (calibrated_cutoff()).
qq_reference <- function(d, fit) {
  u <- stats::ppoints(length(d))
  if (is.null(fit$rho)) {
    return(list(quantiles = stats::qchisq(u, fit$p),
                xlab = as.expression(bquote(sqrt(chi[.(fit$p)]^2 ~ "quantile"))),
                main = "Chi-squared QQ plot"))
  }
  r <- d[is.finite(d)]^(1 / 3)
  q <- pmax(stats::median(r) + stats::mad(r) * stats::qnorm(u), 0)^3
  list(quantiles = q, xlab = "Square root of the calibrated reference quantile",
       main = "QQ plot, calibrated reference")
}

# A line of text above the plot region, shrunk to its width.
subtitle <- function(text, cex = 0.8) {
  usr <- graphics::par("usr")
  room <- usr[2L] - usr[1L]
  w <- graphics::strwidth(text, cex = cex / graphics::par("cex"))
  graphics::mtext(text, side = 3, line = 0.3, cex = cex * min(1, 0.98 * room / w))
}

# Two variables of the fit, by number or name.
check_plot_vars <- function(vars, names) {
  p <- length(names)
  ok <- length(vars) == 2L && !anyNA(vars) &&
    ((is.numeric(vars) && all(vars == round(vars)) && all(vars >= 1 & vars <= p)) ||
       (is.character(vars) && all(vars %in% names))) && vars[1L] != vars[2L]
  if (p < 2L) stop("the tolerance ellipse needs at least two variables; the fit has one", call. = FALSE)
  if (!ok) {
    stop(sprintf("'vars' must be two different variables of the fit, by number (1..%d) or name (%s), not %s",
                 p, paste0("'", names, "'", collapse = ", "), describe_value(vars)), call. = FALSE)
  }
  if (is.character(vars)) match(vars, names) else as.integer(vars)
}

# Labels at the points (x, y), each on the side that faces the middle of the
# plot region so that it stays inside, or on the other side where it would
# cover another of the points (x, y) or overlap a label drawn before; a
# label that would do so on both sides is left out (label_sides()).
# Returns which labels were drawn.
label_points <- function(x, y, labels, cex = 0.8) {
  if (!length(x)) return(invisible(NULL))
  usr <- graphics::par("usr")
  lx <- if (graphics::par("xlog")) log10(x) else x
  ly <- if (graphics::par("ylog")) log10(y) else y
  # in user coordinates of the (possibly log) axes: the labels' reach from
  # their points (the offset of text(), in character widths, and the text),
  # their heights, and a point's symbol as a box of about half a character
  # either way
  offset <- 0.4 * graphics::par("cxy")[1L] * cex
  pos <- label_sides(lx, ly, offset + graphics::strwidth(labels, cex = cex),
                     graphics::strheight(labels, cex = cex) * 1.5,
                     c(graphics::strwidth("0") / 2, graphics::strheight("0") / 2),
                     right = lx > (usr[1L] + usr[2L]) / 2)
  keep <- !is.na(pos)
  graphics::text(x[keep], y[keep], labels[keep], pos = pos[keep], offset = 0.4, cex = cex, xpd = NA)
  invisible(keep)
}

# Where the labels reaching w from their points, of heights h, at the
# points (lx, ly) go, in turn: 2 (left of the point) or 4 (right), NA for
# none.  A label goes first on the left of the points on the right half
# (`right`), on the right of the others, and on the other side when its box
# there covers the symbol of another point (half-sizes `symbol`) or overlaps
# a label placed before.  A point whose symbol overlaps its own (the same
# place) is no obstacle, and gets no label of its own when that point has
# one: one label serves both.
label_sides <- function(lx, ly, w, h, symbol, right) {
  n <- length(lx)
  boxes <- matrix(NA_real_, n, 4L)
  pos <- rep(NA_integer_, n)
  overlaps <- function(b, x0, x1, y0, y1) x0 < b[2L] & x1 > b[1L] & y0 < b[4L] & y1 > b[3L]
  free <- function(b, k, apart) {
    if (any(overlaps(b, lx[apart] - symbol[1L], lx[apart] + symbol[1L], ly[apart] - symbol[2L],
                     ly[apart] + symbol[2L]))) {
      return(FALSE)
    }
    placed <- which(!is.na(pos))
    !length(placed) || !any(overlaps(b, boxes[placed, 1L], boxes[placed, 2L], boxes[placed, 3L], boxes[placed, 4L]))
  }
  for (k in seq_len(n)) {
    same <- abs(lx - lx[k]) < 2 * symbol[1L] & abs(ly - ly[k]) < 2 * symbol[2L]
    if (any(same & !is.na(pos))) next
    apart <- !same
    for (left in c(right[k], !right[k])) {
      b <- c(if (left) lx[k] - w[k] * 1.1 else lx[k], if (left) lx[k] else lx[k] + w[k] * 1.1,
             ly[k] - h[k] / 2, ly[k] + h[k] / 2)
      if (!free(b, k, apart)) next
      boxes[k, ] <- b
      pos[k] <- if (left) 2L else 4L
      break
    }
  }
  pos
}

# Points of the ellipse {z : (z - m)' S^(-1) (z - m) = r2}.
ellipse_points <- function(m, S, r2, k = 200L) {
  t <- seq(0, 2 * pi, length.out = k)
  e <- eigen(S, symmetric = TRUE)
  circle <- cbind(cos(t), sin(t)) * sqrt(r2)
  sweep(circle %*% (t(e$vectors) * sqrt(pmax(e$values, 0))), 2L, m, "+")
}

tolerance_plot <- function(fit, d, vars, flagged, shown, labels, dots, nm, drawn = seq_along(flagged)) {
  X <- fit$x[, vars, drop = FALSE]
  r2 <- stats::qchisq(0.975, 2)
  robust <- ellipse_points(fit$center[vars], distance_scatter(fit)[vars, vars], r2)
  if (fit$method == "MCD0") {
    cm <- c(0, 0)
    cs <- crossprod(X) / nrow(X)
  } else {
    cm <- colMeans(X)
    cs <- stats::cov(X)
  }
  classical <- ellipse_points(cm, cs, r2)
  args <- list(pch = ifelse(flagged[drawn], 19, 1),
               xlab = colnames(X)[1L], ylab = colnames(X)[2L], main = "Tolerance ellipses (97.5%)",
               xlim = range(X[, 1L], robust[, 1L], classical[, 1L]),
               ylim = range(X[, 2L], robust[, 2L], classical[, 2L]))
  keep <- nm != "" & nm != "log"
  args[nm[keep]] <- dots[keep]
  px <- X[drawn, 1L]
  py <- X[drawn, 2L]
  do.call(function(...) graphics::plot(px, py, ...), c(args, dots[nm == ""]))
  graphics::lines(robust, lwd = 1.5)
  graphics::lines(classical, lty = 2, col = "grey40")
  subtitle(sprintf("%s: robust (solid), classical (dashed)", fit$method))
  if (length(drawn) < length(flagged)) {
    drawn_legend(sum(flagged), length(drawn) - sum(flagged[drawn]), sum(!flagged), px, py)
  }
  label_points(X[shown, 1L], X[shown, 2L], labels[shown])
}

scree_plot <- function(fit, d) {
  # eigenvalues within rounding of the largest (columns of very different
  # scales) cannot be told from 0: not drawn
  ev <- function(S) {
    v <- eigen(S, symmetric = TRUE, only.values = TRUE)$values
    v[v <= v[1L] * nrow(S) * .Machine$double.eps] <- NA
    v
  }
  classical <- if (fit$method == "MCD0") crossprod(fit$x) / fit$n else stats::cov(fit$x)
  E <- cbind(reweighted = ev(fit$scatter), raw = ev(fit$rawScatter), classical = ev(classical))
  wide <- max(E, na.rm = TRUE) > 100 * min(E, na.rm = TRUE)
  # point symbols while they stay apart; lines alone at many components
  symbols <- fit$p <= 30L
  pch <- if (symbols) c(19, 1, 4) else NA
  graphics::matplot(seq_len(fit$p), E, type = if (symbols) "b" else "l", pch = pch, lty = c(1, 2, 3),
                    col = c("black", "grey40", "grey40"), xlab = "Component", ylab = "Eigenvalue",
                    main = "Scree plot", xaxt = "n", log = if (wide) "y" else "")
  graphics::axis(1, at = component_ticks(fit$p))
  graphics::legend("topright", c("reweighted", "raw", if (fit$method == "MCD0") "second moments" else "classical"),
                   pch = pch, lty = c(1, 2, 3), col = c("black", "grey40", "grey40"),
                   bty = "n", cex = 0.8)
  invisible(E)
}

# Ticks of components 1..p: every one up to 10, else 1 and round numbers.
component_ticks <- function(p) {
  if (p <= 10L) return(seq_len(p))
  at <- pretty(c(1, p))
  at <- at[at >= 1 & at <= p & at == round(at)]
  sort(unique(c(1, at)))
}
