# Robust principal components of a fit: the eigenvectors of its scatter,
# the scores of the observations about its centre, and the two distances of
# the outlier map of ROBPCA (score distance within the component space,
# orthogonal distance to it), each with its cutoff.

#' Robust principal components of an MCD scatter fit
#'
#' The principal components of the reweighted scatter of a fit from
#' [scatterMcd()], with the outlier map of Hubert, Rousseeuw and Vanden
#' Branden (2005): for each observation the score distance within the space
#' of the first k components and the orthogonal distance to it, each with a
#' cutoff, and the observations beyond either flagged.
#'
#' The loadings \eqn{P} (p x k) are the first k eigenvectors of
#' `fit$scatter`, with eigenvalues \eqn{l_1 \ge \dots \ge l_k}; the scores of
#' an observation x are \eqn{t = P^T (x - c)} with c the fit's `center` (the
#' origin for `"MCD0"`). Its score distance is
#' \eqn{SD = \sqrt{\sum_j t_j^2 / l_j}}, with the cutoff
#' \eqn{\sqrt{\chi^2_{k,0.975}}}; its orthogonal distance is
#' \eqn{OD = \|x - c - P t\|}, with the cutoff
#' \eqn{(m + s z_{0.975})^{3/2}}, where m and s are the median and the MAD of
#' \eqn{OD^{2/3}} (approximately normal: Wilson and Hilferty, 1931) over the
#' observations of the fit and \eqn{z_{0.975}} the normal quantile. With
#' k = p every orthogonal distance is 0, and so is its cutoff (nothing is
#' flagged by it).
#'
#' The number of components `k` defaults to the smallest k whose eigenvalues
#' hold at least `explained` (80%) of the trace of the scatter, at most
#' `kmax` (10) and at most the rank of the data used (n - 1 for the
#' location-free methods, n for `"MCD0"`), and at least 1. On a regularised
#' fit (p >= n) the components are those of the regularised scatter; the
#' rank bound keeps k below n. Its target spreads a share of the trace over
#' all directions, so that the explained share grows slowly beyond the
#' dominant components and the rule may stop at `kmax`: look at the
#' eigenvalues (`tidy(fit, matrix = "eigenvalues")`) and give `k`.
#'
#' @param fit A fit from [scatterMcd()] (not an exact fit, whose scatter is
#'   singular: the error says how to refit).
#' @param k The number of components, a whole number in 1..p, or `NULL`
#'   (default) to choose it by `explained`.
#' @param explained The share of the trace that the chosen k must hold when
#'   `k` is `NULL`, in (0, 1]. Default 0.8.
#' @param kmax The largest k chosen when `k` is `NULL`. Default 10.
#' @param x,object A `"robustPca"` object.
#' @param newdata For `predict()`: new observations with the fit's variables,
#'   read as [predict.scatterMcd()] reads them (columns matched by name,
#'   empty and repeated names as the fit named its variables). A row with a
#'   missing or infinite value gets `NA` scores, distances and flag, as
#'   [predict.scatterMcd()] gives it `NA`.
#' @param type For `predict()`: `"scores"` (default), the scores matrix, or
#'   `"distances"`, a data frame of `scoreDistance`, `orthogonalDistance`
#'   and `flagged` (row names made unique, a missing one `"NA"`).
#' @param id.n For `plot()`: how many of the observations farthest out to
#'   label, by default the flagged ones (at most 10).
#' @param digits Significant digits shown by `print()`.
#' @param main,xlab,ylab Titles of the plot.
#' @param ... Passed to [graphics::plot()] by `plot()`; not used otherwise.
#' @return `robustPca()`: an object of class `"robustPca"`, a list with
#'   \item{loadings}{the p x k matrix of eigenvectors;}
#'   \item{eigenvalues}{all p eigenvalues of the scatter, decreasing;}
#'   \item{k, explained}{the number of components and the share of the trace
#'     that they hold;}
#'   \item{center}{the centre of the scores (the fit's);}
#'   \item{scores}{the n x k scores of the observations used by the fit;}
#'   \item{scoreDistance, orthogonalDistance}{per observation used;}
#'   \item{scoreCutoff, orthogonalCutoff}{the cutoffs;}
#'   \item{flagged}{logical, per observation used: beyond either cutoff;}
#'   \item{fit}{the fit.}
#'   `predict()`: a matrix of scores or a data frame (see `type`).
#' @references
#' Hubert, M., Rousseeuw, P. J. and Vanden Branden, K. (2005). ROBPCA: a new
#' approach to robust principal component analysis. *Technometrics* 47,
#' 64--79.
#'
#' Wilson, E. B. and Hilferty, M. M. (1931). The distribution of chi-square.
#' *Proceedings of the National Academy of Sciences* 17, 684--688.
#' @seealso [scatterMcd()], [stats::princomp()] with `covmat = fit`
#'   ([scatterMcd-interop]).
#' @examples
#' fit <- scatterMcd(stackloss)
#' pca <- robustPca(fit)
#' pca
#' which(pca$flagged)
#' plot(pca)
#' predict(pca, stackloss[1:3, ], type = "distances")
#' @export
robustPca <- function(fit, k = NULL, explained = 0.8, kmax = 10) {
  check_fit(fit, "fit")
  if (!is.null(fit$exactFit)) {
    stop_exact_fit(fit, "its components have no score distances (the components themselves are in tidy(fit, matrix = \"loadings\"))",
                   subject = "'fit'")
  }
  p <- fit$p
  if (!(is_single_number(explained) && explained > 0 && explained <= 1)) {
    stop(sprintf("'explained' must be a number in (0, 1], not %s", describe_value(explained)), call. = FALSE)
  }
  kmax <- check_count(kmax, "kmax", 1)
  e <- scatter_eigen(fit)
  ev <- e$values
  share <- cumsum(ev) / sum(ev)
  if (is.null(k)) {
    rank <- if (fit$method == "MCD0") fit$n else fit$n - 1L
    k <- min(which(share >= explained - 1e-12)[1L], kmax, rank, p)
    k <- max(k, 1L)
  } else {
    k <- check_count(k, "k", 1, p, "the number of variables p")
  }
  k <- as.integer(k)
  P <- e$vectors[, seq_len(k), drop = FALSE]
  pca <- list(loadings = P, eigenvalues = ev, k = k, explained = share[k], center = fit$center, fit = fit)
  d <- pca_distances(pca, fit$x)
  od <- d$orthogonalDistance
  pca$scores <- d$scores
  pca$scoreDistance <- d$scoreDistance
  pca$orthogonalDistance <- od
  pca$scoreCutoff <- sqrt(stats::qchisq(0.975, k))
  pca$orthogonalCutoff <- if (k < p) {
    z <- od^(2 / 3)
    (stats::median(z) + stats::mad(z) * stats::qnorm(0.975))^(3 / 2)
  } else 0
  pca$flagged <- pca_flags(pca, d)
  class(pca) <- "robustPca"
  pca
}

# Scores, score distances and orthogonal distances of the rows of X; NA for
# a row with a missing or infinite value, as predict() of the fit gives it.
pca_distances <- function(pca, X) {
  Xc <- X - rep(pca$center, each = nrow(X))
  Tk <- Xc %*% pca$loadings
  l <- pca$eigenvalues[seq_len(pca$k)]
  sd <- sqrt(rowSums(Tk^2 / rep(l, each = nrow(Tk))))
  # with all p components nothing lies off their space (rather than rounding)
  od <- if (pca$k < ncol(X)) sqrt(rowSums((Xc - Tk %*% t(pca$loadings))^2)) else numeric(nrow(X))
  bad <- !finite_rows(X)
  if (any(bad)) {
    Tk[bad, ] <- NA
    sd[bad] <- NA
    od[bad] <- NA
  }
  list(scores = Tk, scoreDistance = stats::setNames(sd, rownames(X)),
       orthogonalDistance = stats::setNames(od, rownames(X)))
}

pca_flags <- function(pca, d) {
  d$scoreDistance > pca$scoreCutoff | d$orthogonalDistance > pca$orthogonalCutoff
}

#' @rdname robustPca
#' @export
print.robustPca <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Robust principal components of an MCD scatter (%s)\n", x$fit$method))
  cat(sprintf("k = %d of p = %d components, holding %s%% of the trace\n", x$k, length(x$eigenvalues),
              format(round(100 * x$explained, 1), nsmall = 1)))
  cat("Eigenvalues:\n")
  print(signif(x$eigenvalues[seq_len(x$k)], digits))
  cat(sprintf("Cutoffs: score distance %s, orthogonal distance %s\n",
              format(signif(x$scoreCutoff, digits)), format(signif(x$orthogonalCutoff, digits))))
  fl <- which(x$flagged)
  cat(sprintf("Flagged %d of %d observations%s\n", length(fl), length(x$flagged),
              if (length(fl)) paste0(": ", format_rows(names(fl), 20L)) else ""))
  invisible(x)
}

#' @rdname robustPca
#' @export
predict.robustPca <- function(object, newdata, type = c("scores", "distances"), ...) {
  type <- check_method(type, c("scores", "distances"), "type")
  X <- if (missing(newdata) || is.null(newdata)) object$fit$x else newdata_matrix(object$fit, newdata)
  d <- pca_distances(object, X)
  if (type == "scores") return(d$scores)
  data.frame(scoreDistance = unname(d$scoreDistance), orthogonalDistance = unname(d$orthogonalDistance),
             flagged = pca_flags(object, d), row.names = frame_row_names(rownames(X)))
}

#' @rdname robustPca
#' @export
plot.robustPca <- function(x, id.n = NULL, main = "Outlier map", xlab = "Score distance",
                           ylab = "Orthogonal distance", ...) {
  sd <- x$scoreDistance
  od <- x$orthogonalDistance
  graphics::plot(sd, od, xlab = xlab, ylab = ylab, main = main,
                 xlim = c(0, max(sd, x$scoreCutoff) * 1.05), ylim = c(0, max(od, x$orthogonalCutoff, 1e-12) * 1.05),
                 pch = ifelse(x$flagged, 19, 1), ...)
  graphics::abline(v = x$scoreCutoff, h = x$orthogonalCutoff, lty = 2, col = "grey40")
  far <- pmax(sd / x$scoreCutoff, if (x$orthogonalCutoff > 0) od / x$orthogonalCutoff else 0)
  if (is.null(id.n)) id.n <- min(sum(x$flagged), 10L)
  id.n <- check_count(id.n, "id.n", 0, length(sd))
  if (id.n > 0) {
    i <- order(far, decreasing = TRUE)[seq_len(id.n)]
    graphics::text(sd[i], od[i], labels = names(sd)[i], pos = 4, cex = 0.8)
  }
  invisible(x)
}
