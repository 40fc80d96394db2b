#' Distance plots of an MCD scatter fit
#'
#' Two plots, in base graphics:
#'
#' * `"distance"`: the squared robust distance of every observation under
#'   the reweighted scatter, against its row number, with the cutoff line at
#'   the 97.5% quantile of \eqn{\chi^2_p}; observations beyond it are
#'   labelled.
#' * `"dd"`: the distance-distance plot, squared robust distance against
#'   squared classical distance, with the cutoff on both axes and the
#'   diagonal. Outliers that the classical fit masks lie high above the
#'   diagonal.
#'
#' For `"MCD0"` the distances are taken from the origin, the classical ones
#' under the second moments about the origin \eqn{X^T X / n}. The
#' location-free methods estimate no centre; the plot needs one and takes
#' `center`, by default the coordinatewise median, and says so on the plot.
#' The classical distances are then those from the mean under [cov()].
#'
#' @param x A fit from [scatterMcd()].
#' @param which Which plots: any of `"distance"` and `"dd"`.
#' @param center For the location-free methods: `NULL` for the coordinatewise
#'   median, or a numeric vector of length p. Must be `NULL` for `"MCD0"`.
#' @param labels Labels of the observations, by default the row names of the
#'   data (the original row numbers when the data had none).
#' @param id.n The most observations labelled per plot, the farthest ones
#'   beyond the cutoff. Default 10.
#' @param ask Whether to ask before each new page; by default when the plots
#'   do not fit on one page of an interactive device.
#' @param ... Further graphical arguments for [plot()], such as `log = "y"`.
#' @return Invisibly, a data frame with one row per observation: `robust` and
#'   `classical` squared distances and `flagged` (beyond the cutoff).
#' @seealso [scatterMcd()], [summary.scatterMcd()]
#' @export
#' @examples
#' set.seed(1)
#' fit <- scatterMcd(stackloss)
#' op <- par(mfrow = c(1, 2))
#' plot(fit)
#' par(op)
#' d <- plot(fit, which = "dd", center = colMeans(stackloss))
#' head(d)
plot.scatterMcd <- function(x, which = c("distance", "dd"), center = NULL, labels = NULL,
                            id.n = 10, ask = prod(graphics::par("mfcol")) < length(which) &&
                              grDevices::dev.interactive(), ...) {
  fit <- x
  if (!is.character(which) || !length(which) || !all(which %in% c("distance", "dd"))) {
    stop(sprintf("'which' must be one or both of \"distance\" and \"dd\", not %s",
                 describe_value(which)), call. = FALSE)
  }
  id.n <- check_int(id.n, "id.n", 0)
  if (is.null(labels)) labels <- rownames(fit$x)
  if (length(labels) != fit$n) {
    stop(sprintf("'labels' must have one label per observation used (%d), not %d",
                 fit$n, length(labels)), call. = FALSE)
  }
  d <- fit_distances(fit, center)
  cutoff <- stats::qchisq(0.975, fit$p)
  flagged <- d$robust > cutoff
  shown <- utils::head(order(d$robust, decreasing = TRUE), min(id.n, sum(flagged)))
  if (ask) {
    oask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(oask))
  }
  dots <- list(...)
  # One panel: the caller's graphical arguments win, and unless the caller
  # sets the limits, the axes hold 0 (on a linear scale) and the cutoff.
  draw <- function(xv, yv, index, ...) {
    args <- list(xv, yv, pch = ifelse(flagged, 19, 1), ...)
    for (axis in c("x", "y")) {
      lim <- paste0(axis, "lim")
      if (lim %in% names(dots) || (index && axis == "x")) next
      logged <- !is.null(dots$log) && grepl(axis, dots$log)
      args[[lim]] <- range(if (!logged) 0, if (axis == "x") xv else yv, cutoff, finite = TRUE)
    }
    nm <- if (is.null(names(dots))) rep("", length(dots)) else names(dots)
    args[nm[nm != ""]] <- dots[nm != ""]
    do.call(graphics::plot, c(args, dots[nm == ""]))
    graphics::mtext(sprintf("%s; distances from %s", fit$method, d$centerLabel),
                    side = 3, line = 0.3, cex = 0.8)
  }
  if ("distance" %in% which) {
    i <- seq_len(fit$n)
    draw(i, d$robust, index = TRUE, xlab = "Observation", ylab = "Squared robust distance",
         main = "Robust distances")
    graphics::abline(h = cutoff, lty = 2, col = "grey40")
    if (length(shown)) graphics::text(i[shown], d$robust[shown], labels[shown], pos = 4, cex = 0.8, xpd = TRUE)
  }
  if ("dd" %in% which) {
    draw(d$classical, d$robust, index = FALSE, xlab = sprintf("Squared classical distance (%s)", d$classicalLabel),
         ylab = "Squared robust distance", main = "Distance-distance plot")
    graphics::abline(h = cutoff, v = cutoff, lty = 2, col = "grey40")
    graphics::abline(0, 1, lty = 3, col = "grey40")
    if (length(shown)) graphics::text(d$classical[shown], d$robust[shown], labels[shown], pos = 4, cex = 0.8, xpd = TRUE)
  }
  invisible(data.frame(robust = d$robust, classical = d$classical, flagged = flagged,
                       row.names = make.unique(as.character(rownames(fit$x)))))
}
