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
#'   the quantiles of \eqn{\chi^2_p}: clean multivariate normal data lie
#'   along the diagonal, outliers bend away above it.
#' * `"tolerance"`: two variables (chosen by `vars`) against each other, with
#'   the 97.5% tolerance ellipses of the robust fit (solid) and of the
#'   classical one (dashed).
#' * `"scree"`: the eigenvalues of the reweighted scatter, of the raw scatter
#'   and of the classical covariance, largest first.
#'
#' The robust distances are taken from the fit's `center`, the origin for
#'   `"MCD0"` (see [scatterMcd()]), or from `center` if given. The classical
#'   ones are from the mean under [cov()]; for `"MCD0"` from the origin under
#'   the second moments about the origin \eqn{X^T X / n}. When the squared
#'   distances span orders of magnitude (the largest more than 30 times the
#'   cutoff), the distance axes are on a log scale unless `log` is given.
#' When the classical scatter is singular to working precision (always when
#' p >= n, where the fit regularises), there are no classical distances: the
#' distance-distance plot is left out with a message, the returned
#' `classical` distances are `NA`, and the other plots are drawn as usual
#' (the tolerance ellipses and the scree plot need no inverse).
#'
#' Observations beyond the cutoff are drawn filled; the `id.n` farthest of
#' them are labelled, on the side of the point that faces the middle of the
#' plot, skipping labels that would overlap one drawn before.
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
#' @param ask Whether to ask before each new page; by default when the plots
#'   do not fit on one page of an interactive device.
#' @param ... Further graphical arguments for [plot()], such as `log = "y"`
#'   or `col`.
#' @return Invisibly, a data frame with one row per row of the data given
#'   (`NA` for rows dropped for missing values): `robust` and `classical`
#'   squared distances and `flagged` (beyond the cutoff); the incomplete rows
#'   of `na.rm = "partial"` with the fit's distances and flags (and no
#'   classical distance), unless `center` is given.
#' @seealso [scatterMcd()], [summary.scatterMcd()]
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
                              grDevices::dev.interactive(), ...) {
  fit <- x
  plots <- c("distance", "dd", "qq", "tolerance", "scree")
  if (!is.character(which) || !length(which) || !all(which %in% plots)) {
    stop(sprintf("'which' must be one or more of %s, not %s",
                 paste0("\"", plots, "\"", collapse = ", "), describe_value(which)), call. = FALSE)
  }
  id.n <- check_int(id.n, "id.n", 0)
  if (is.null(labels)) labels <- rownames(fit$x)
  if (length(labels) != fit$n) {
    stop(sprintf("'labels' must have one label per observation used (%d), not %d",
                 fit$n, length(labels)), call. = FALSE)
  }
  if ("tolerance" %in% which) vars <- check_plot_vars(vars, colnames(fit$x))
  d <- fit_distances(fit, center)
  if ("dd" %in% which && !is.null(d$classicalNote)) {
    # the robust plots are drawn; the distance-distance plot needs the
    # classical distances
    message("The distance-distance plot is left out: ", d$classicalNote, ".")
    which <- setdiff(which, "dd")
  }
  cutoff <- fit$distanceCutoff
  flagged <- d$robust > cutoff
  shown <- utils::head(order(d$robust, decreasing = TRUE), min(id.n, sum(flagged)))
  if (ask) {
    oask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(oask))
  }
  dots <- list(...)
  nm <- if (is.null(names(dots))) rep("", length(dots)) else names(dots)
  # Squared distances on a log axis when they span orders of magnitude.
  spread <- max(d$robust, d$classical, na.rm = TRUE) > 30 * cutoff
  log_axes <- if (!is.null(dots$log)) dots$log else NULL
  # One panel: the caller's graphical arguments win; the axes hold the
  # cutoff, and 0 on a linear scale.
  draw <- function(xv, yv, logs, sub, ..., lims = c(x = TRUE, y = TRUE)) {
    logs <- if (!is.null(log_axes)) log_axes else logs
    for (axis in c("x", "y")) {
      if (!grepl(axis, logs)) next
      v <- if (axis == "x") xv else yv
      floor <- max(min(v[v > 0], cutoff), cutoff * 1e-3)
      if (axis == "x") xv <- pmax(xv, floor) else yv <- pmax(yv, floor)
    }
    args <- list(xv, yv, pch = ifelse(flagged, 19, 1), log = logs, ...)
    for (axis in c("x", "y")) {
      lim <- paste0(axis, "lim")
      if (lim %in% nm || !lims[[axis]]) next
      args[[lim]] <- range(if (!grepl(axis, logs)) 0, if (axis == "x") xv else yv, cutoff, finite = TRUE)
    }
    args[nm[nm != "" & nm != "log"]] <- dots[nm != "" & nm != "log"]
    do.call(graphics::plot, c(args, dots[nm == ""]))
    subtitle(sub)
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
    q <- sqrt(stats::qchisq(stats::ppoints(n), fit$p))
    qx <- numeric(n)
    qx[o] <- q
    at <- draw(qx, sqrt(d$robust), "", sub, lims = c(x = FALSE, y = FALSE),
               xlab = as.expression(bquote(sqrt(chi[.(fit$p)]^2 ~ "quantile"))),
               ylab = "Robust distance", main = "Chi-squared QQ plot")
    graphics::abline(0, 1, lty = 3, col = "grey40")
    graphics::abline(h = sqrt(cutoff), lty = 2, col = "grey40")
    label_points(at$x[shown], at$y[shown], labels[shown])
  }
  if ("tolerance" %in% which) {
    tolerance_plot(fit, d, vars, flagged, shown, labels, dots, nm)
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
                       row.names = make.unique(names(fit$distances))))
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
# plot region so that it stays inside; a label whose box would overlap one
# drawn before is left out.
label_points <- function(x, y, labels, cex = 0.8) {
  if (!length(x)) return(invisible(NULL))
  usr <- graphics::par("usr")
  lx <- if (graphics::par("xlog")) log10(x) else x
  ly <- if (graphics::par("ylog")) log10(y) else y
  right <- lx > (usr[1L] + usr[2L]) / 2
  w <- graphics::strwidth(labels, cex = cex)
  h <- graphics::strheight(labels, cex = cex) * 1.5
  # label boxes in user coordinates of the (possibly log) axes
  x0 <- ifelse(right, lx - w * 1.2, lx)
  x1 <- ifelse(right, lx, lx + w * 1.2)
  y0 <- ly - h / 2
  y1 <- ly + h / 2
  keep <- logical(length(x))
  for (k in seq_along(x)) {
    clash <- keep & x0 < x1[k] & x1 > x0[k] & y0 < y1[k] & y1 > y0[k]
    keep[k] <- !any(clash)
  }
  graphics::text(x[keep], y[keep], labels[keep], pos = ifelse(right[keep], 2L, 4L),
                 offset = 0.4, cex = cex, xpd = NA)
  invisible(keep)
}

# Points of the ellipse {z : (z - m)' S^(-1) (z - m) = r2}.
ellipse_points <- function(m, S, r2, k = 200L) {
  t <- seq(0, 2 * pi, length.out = k)
  e <- eigen(S, symmetric = TRUE)
  circle <- cbind(cos(t), sin(t)) * sqrt(r2)
  sweep(circle %*% (t(e$vectors) * sqrt(pmax(e$values, 0))), 2L, m, "+")
}

tolerance_plot <- function(fit, d, vars, flagged, shown, labels, dots, nm) {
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
  args <- list(X[, 1L], X[, 2L], pch = ifelse(flagged, 19, 1),
               xlab = colnames(X)[1L], ylab = colnames(X)[2L], main = "Tolerance ellipses (97.5%)",
               xlim = range(X[, 1L], robust[, 1L], classical[, 1L]),
               ylim = range(X[, 2L], robust[, 2L], classical[, 2L]))
  keep <- nm != "" & nm != "log"
  args[nm[keep]] <- dots[keep]
  do.call(graphics::plot, c(args, dots[nm == ""]))
  graphics::lines(robust, lwd = 1.5)
  graphics::lines(classical, lty = 2, col = "grey40")
  subtitle(sprintf("%s: robust (solid), classical (dashed)", fit$method))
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
  graphics::matplot(seq_len(fit$p), E, type = "b", pch = c(19, 1, 4), lty = c(1, 2, 3),
                    col = c("black", "grey40", "grey40"), xlab = "Component", ylab = "Eigenvalue",
                    main = "Scree plot", xaxt = "n", log = if (wide) "y" else "")
  graphics::axis(1, at = seq_len(fit$p))
  graphics::legend("topright", c("reweighted", "raw", if (fit$method == "MCD0") "second moments" else "classical"),
                   pch = c(19, 1, 4), lty = c(1, 2, 3), col = c("black", "grey40", "grey40"),
                   bty = "n", cex = 0.8)
  invisible(E)
}
