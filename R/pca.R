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
#' fit (p near or above n) the rank bound keeps k below n. Its target spreads
#' a share of the trace over all directions, so that the explained share
#' grows slowly beyond the dominant components and the rule may stop at
#' `kmax`: look at the eigenvalues (`tidy(fit, matrix = "eigenvalues")`) and
#' give `k`. The components of a regularised fit are those of the data part
#' of its scatter, the scatter less its target (\eqn{w D^2}, w the target's
#' weight and D the scales of the variables, which is no multiple of the
#' identity in the data's units and turns the scatter's eigenvectors away
#' from the data's own), and the variances \eqn{l_j} of the score distance
#' are the squared MADs about 0 of the fitted rows' scores, not the
#' regularised eigenvalues, which the target shrinks towards their mean (on
#' rrcov's octane with k = 1 these flagged 11 rows where the six spectra with
#' alcohol are the outliers).
#'
#' **What a flag means for each kind of row.** A row of the fit is flagged
#' beyond either cutoff above (`scoreCutoff`, `orthogonalCutoff`), which
#' hold for the rows the components were fitted to. A row that took no part
#' in the fit lies farther from the components' space, whose last
#' directions follow the fitted rows' own variation (on clean normal rows the
#' fitted rows' cutoffs flagged 17% of new rows at n 100, p 10 and 49-100% at
#' n 20-100, p 30-200): `predict(pca, newdata, type = "distances")` flags it
#' beyond `newScoreCutoff` or `newOrthogonalCutoff`, calibrated as the
#' fitted rows' cutoffs are but on the fitted rows each held out of the
#' components it is measured on (ten folds; each fold's rows on the first k
#' components of the scatter without them: for a regularised fit its
#' folds' scatters, see [scatterMcd()]; for a plain fit the covariance of the
#' other unflagged rows about the centre, scaled to the fit's scatter): the
#' orthogonal cutoff of the held-out orthogonal distances, and the square
#' root of the cutoff calibrated on the held-out squared score distances
#' (the cube of their cube roots' median plus 1.96 MADs). The incomplete
#' rows of `na.rm = "partial"`, and rows of `newdata` with some values
#' missing, are placed on the map with their missing values filled in by
#' their conditional mean given the observed ones under the fit's centre and
#' distance scatter (so that their score distance with all p components is
#' their distance on the observed values); their orthogonal distance is not
#' observed, and their flag is the fit's (beyond its `newCutoff`, see
#' [predict.scatterMcd()]).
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
#'   and `flagged` (row names made unique, a missing one `"NA"`; for
#'   `newdata`, beyond the cutoffs of rows that took no part in the fit;
#'   without it, the rows of the fit with their own flags).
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
#'   \item{scoreVariances}{the k variances of the score distance: the
#'     first k eigenvalues, or for a regularised fit the squared MADs of the
#'     fitted rows' scores;}
#'   \item{scores}{the scores of the rows of the fit (those used and, under
#'     `na.rm = "partial"`, the incomplete ones, in the order given), k
#'     columns;}
#'   \item{scoreDistance, orthogonalDistance}{per row of the fit;}
#'   \item{scoreCutoff, orthogonalCutoff}{the cutoffs of the fitted rows;}
#'   \item{newScoreCutoff, newOrthogonalCutoff}{the cutoffs of rows that
#'     took no part in the fit (`predict()` with `newdata`);}
#'   \item{flagged}{logical, per row of the fit: beyond either cutoff (an
#'     incomplete row: the fit's flag);}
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
  # a regularised fit: the components of its data part (regularised_components())
  if (identical(fit$newRows$type, "held")) P <- regularised_components(fit, k, e$vectors)
  pca <- list(loadings = P, eigenvalues = ev, k = k, explained = share[k], center = fit$center,
              scoreVariances = ev[seq_len(k)], fit = fit)
  # the rows used and the incomplete ones (na.rm = "partial"), these with
  # their missing values filled in (fill_missing())
  rows <- measured_rows(fit)
  X <- fill_missing(fit, rows$x)
  inFit <- !rows$partial
  if (!is.null(fit$rho)) {
    # a regularised scatter's eigenvalues are shrunk towards their mean: the
    # variances of the components are those of the fitted rows' scores
    Tk <- (X[inFit, , drop = FALSE] - rep(fit$center, each = sum(inFit))) %*% P
    pca$scoreVariances <- score_variances(Tk, ev[seq_len(k)])
  }
  d <- pca_distances(pca, X)
  od <- d$orthogonalDistance
  pca$scores <- d$scores
  pca$scoreDistance <- d$scoreDistance
  pca$orthogonalDistance <- od
  pca$scoreCutoff <- sqrt(stats::qchisq(0.975, k))
  pca$orthogonalCutoff <- if (k < p) orthogonal_cutoff(od[inFit]) else 0
  new <- pca_new_cutoffs(pca, fit, e$vectors)
  pca$newScoreCutoff <- new$score
  pca$newOrthogonalCutoff <- new$orthogonal
  pca$flagged <- pca_flags(pca, d)
  # the incomplete rows took no part in the fit and their orthogonal
  # distance is not observed: their flags are the fit's
  pca$flagged[rows$partial] <- fit$flagged[rows$rows[rows$partial]]
  class(pca) <- "robustPca"
  pca
}

# The first k components of a regularised fit: the eigenvectors of the data
# part of its scatter, D (K - w I) D in the data's units (K the regularised
# scatter of the standardised variables, w its target's weight, D their
# scales), the scatter of the reweighted working rows itself. The target w D^2
# is no multiple of the identity in the data's units: it turns the
# eigenvectors of the scatter away from the data's own (towards the
# variables of large scale), and the clean rows' structure then leaks into
# their orthogonal distances (on spectra of 3-10 factors plus noise, 5-21%
# of clean rows beyond the orthogonal cutoff at n 39-100, p 60-226).
regularised_components <- function(fit, k, start) {
  nr <- fit$newRows
  s <- nr$scales
  S <- (fit$scatter - diag(nr$weight * s^2, fit$p))
  mult <- function(V) S %*% V
  e <- top_components(mult, fit$p, k, start = start)
  V <- e$vectors
  dimnames(V) <- list(colnames(fit$scatter), paste0("PC", seq_len(k)))
  V
}

# The cutoff of orthogonal distances od: (m + s z)^(3/2), m and s the median
# and MAD of od^(2/3) (Wilson and Hilferty, 1931) and z the normal 97.5%
# quantile.
orthogonal_cutoff <- function(od) {
  z <- od^(2 / 3)
  (stats::median(z) + stats::mad(z) * stats::qnorm(0.975))^(3 / 2)
}

# The variances of the components from the scores Tk of the fitted rows
# (about the fit's centre): the square of the MAD about 0 of each column, or
# the eigenvalue `ev` where that is 0.
score_variances <- function(Tk, ev) {
  v <- apply(Tk, 2L, function(t) stats::mad(t, center = 0))^2
  ifelse(v > 0, v, ev)
}

# The rows X (the fit's variables, NA where a value is missing) with their
# missing values filled in by their conditional mean given the observed ones
# under the fit's centre and distance scatter S: x_m = c_m + S_mo S_oo^-1
# (x_o - c_o). The filled row's squared distance under S is the distance of
# its observed values (the filled coordinates add nothing to it).
fill_missing <- function(fit, X) {
  miss <- is.na(X)
  if (!any(miss)) return(X)
  S <- distance_scatter(fit)
  c0 <- fit$center
  key <- apply(miss, 1L, function(m) paste(as.integer(m), collapse = ""))
  for (k in unique(key[rowSums(miss) > 0L])) {
    i <- which(key == k)
    m <- miss[i[1L], ]
    o <- !m
    if (!any(o)) next
    R <- X[i, o, drop = FALSE] - rep(c0[o], each = length(i))
    B <- solve(S[o, o, drop = FALSE], S[o, m, drop = FALSE])
    X[i, m] <- rep(c0[m], each = length(i)) + R %*% B
  }
  X
}

# Scores, score distances and orthogonal distances of the rows of X; NA for
# a row with an infinite value (or none observed), as predict() of the fit
# gives it.
pca_distances <- function(pca, X) {
  Xc <- X - rep(pca$center, each = nrow(X))
  Tk <- Xc %*% pca$loadings
  l <- if (is.null(pca$scoreVariances)) pca$eigenvalues[seq_len(pca$k)] else pca$scoreVariances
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

pca_flags <- function(pca, d, new = FALSE) {
  if (new) {
    return(d$scoreDistance > pca$newScoreCutoff | d$orthogonalDistance > pca$newOrthogonalCutoff)
  }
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
  fit <- object$fit
  if (missing(newdata) || is.null(newdata)) {
    # the rows of the map: the fit's rows with their flags
    rows <- measured_rows(fit)
    d <- pca_distances(object, fill_missing(fit, rows$x))
    if (type == "scores") return(d$scores)
    return(data.frame(scoreDistance = unname(d$scoreDistance), orthogonalDistance = unname(d$orthogonalDistance),
                      flagged = unname(object$flagged), row.names = frame_row_names(rownames(rows$x))))
  }
  # the columns read as predict() of the fit reads them; rows with missing
  # values (some observed, none infinite) measured as the fit measures them
  dist <- predict(fit, newdata)
  X <- newdata_matrix(fit, newdata)
  miss <- rowSums(is.na(X)) > 0L
  fillable <- miss & rowSums(is.infinite(X)) == 0L & rowSums(!is.na(X)) > 0L
  X[fillable, ] <- fill_missing(fit, X[fillable, , drop = FALSE])
  d <- pca_distances(object, X)
  if (type == "scores") return(d$scores)
  # rows that took no part in the fit: the new rows' cutoffs; a row with
  # missing values flagged by the fit's new rows' cutoff on its observed ones
  flagged <- pca_flags(object, d, new = TRUE)
  flagged[miss] <- unname(dist[miss] > new_cutoff(fit))
  data.frame(scoreDistance = unname(d$scoreDistance), orthogonalDistance = unname(d$orthogonalDistance),
             flagged = unname(flagged), row.names = frame_row_names(rownames(X)))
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

# ---------------------------------------------------------------------------
# Rows that took no part in the fit
#
# The components are those of the fitted rows' scatter: along the last
# components kept, and beyond them, the fitted rows have less spread than
# rows the fit did not see (the eigenvectors follow the sample), and more
# along the first. On clean normal rows with equal variances the fitted
# rows' cutoffs flagged 17% of new rows at n 100, p 10 and 49-100% at
# n 20-100, p 30-200. The cutoffs of new rows are therefore calibrated as
# the fitted rows' are, on rows each held out of the components it is
# measured on: the fitted rows in folds (those of the fit's held-out rows
# for a regularised fit, else held_out_folds_most by the rank of their
# distance), each fold's rows measured on the first k components of the
# scatter without them (a regularised fit's fold scatter; for a plain fit,
# the covariance of the other unflagged rows about the centre, scaled to the
# fit's scatter), with the variances of those components (the fold
# scatter's eigenvalues, or for a regularised fit the spread of the other
# rows' scores). The orthogonal cutoff of new rows is that of the held-out
# orthogonal distances, and the score cutoff the square root of the cutoff
# calibrated on the held-out squared score distances (calibrated_cutoff():
# the chi-squared quantile of the fitted rows does not hold for them, whose
# components were not fitted to them).

# The new rows' cutoffs of the robust PCA `pca` of `fit`: `score` and
# `orthogonal` (`start`: the eigenvectors of the fit's scatter).
pca_new_cutoffs <- function(pca, fit, start) {
  X <- fit$x
  n <- nrow(X)
  k <- pca$k
  p <- fit$p
  folds <- pca_folds(fit, start)
  sd2 <- od <- rep(NA_real_, n)
  for (j in seq_len(max(folds$fold))) {
    i <- which(folds$fold == j)
    comp <- folds$components(j, k)
    if (!length(i) || is.null(comp)) next
    Xc <- X[i, , drop = FALSE] - rep(comp$center, each = length(i))
    Tk <- Xc %*% comp$vectors
    sd2[i] <- rowSums(Tk^2 / rep(comp$values, each = length(i)))
    if (k < p) od[i] <- sqrt(rowSums((Xc - Tk %*% t(comp$vectors))^2))
  }
  list(score = if (any(is.finite(sd2))) sqrt(calibrated_cutoff(sd2)) else pca$scoreCutoff,
       orthogonal = if (k < p && any(is.finite(od))) orthogonal_cutoff(od[is.finite(od)]) else pca$orthogonalCutoff)
}

# The folds of the fitted rows and, for fold j, the first k components of
# the scatter without its rows: `vectors` (p x k), their variances `values`
# and the centre the scores are taken about (`start`: the eigenvectors of
# the fit's scatter, where the subspace iteration starts).
pca_folds <- function(fit, start) {
  X <- fit$x
  n <- nrow(X)
  nr <- fit$newRows
  if (identical(nr$type, "held")) {
    return(list(fold = nr$fold, components = function(j, k) {
      S <- nr$scatters[[j]]
      if (is.null(S)) return(NULL)
      s <- nr$scales
      Q <- nr$basis
      ck <- if (is.null(Q)) nr$centers[j, ] else drop(Q %*% nr$centers[j, ]) + nr$offset
      center <- ck * s
      # the data part of the fold's scatter in the data's units, as that of
      # the fit (regularised_components()): D (F - w I) D
      S <- S - diag(nr$weight, nrow(S))
      mult <- if (is.null(Q)) function(V) s * (S %*% (s * V)) else function(V) {
        s * (Q %*% (S %*% crossprod(Q, s * V)))
      }
      e <- top_components(mult, fit$p, k, start = start)
      train <- which(nr$fold != j)
      Tk <- (X[train, , drop = FALSE] - rep(center, each = length(train))) %*% e$vectors
      list(vectors = e$vectors, values = score_variances(Tk, e$values), center = center)
    }))
  }
  S <- distance_scatter(fit)
  c0 <- fit$center
  Xc <- X - rep(c0, each = n)
  K <- min(held_out_folds_most, n)
  d <- fit$distances[used_rows(fit)]
  fold <- as.integer((rank(d, ties.method = "first") - 1L) %% K + 1L)
  keep <- !fit$flagged[used_rows(fit)]
  all <- crossprod(Xc[keep, , drop = FALSE]) / sum(keep)
  scale <- sum(diag(S)) / sum(diag(all))
  list(fold = fold, components = function(j, k) {
    train <- keep & fold != j
    if (sum(train) < 2L) return(NULL)
    Sj <- crossprod(Xc[train, , drop = FALSE]) / sum(train) * scale
    e <- eigen(Sj, symmetric = TRUE)
    list(vectors = e$vectors[, seq_len(k), drop = FALSE], values = pmax(e$values[seq_len(k)], .Machine$double.eps),
         center = c0)
  })
}

# The first k eigenvectors and eigenvalues of the symmetric p x p matrix
# that `mult` multiplies by (mult(V) = M V): from the whole matrix up to
# pca_full_eigen_most variables, above that by subspace iteration from the
# columns of `start` (k + 10 of them: the fit's own eigenvectors, near the
# fold's), with a Rayleigh-Ritz step at the end.
top_components <- function(mult, p, k, start) {
  if (p <= pca_full_eigen_most) {
    M <- mult(diag(p))
    e <- eigen((M + t(M)) / 2, symmetric = TRUE)
    return(list(vectors = e$vectors[, seq_len(k), drop = FALSE], values = e$values[seq_len(k)]))
  }
  V <- start[, seq_len(min(p, k + 10L)), drop = FALSE]
  for (it in seq_len(pca_subspace_steps)) V <- qr.Q(qr(mult(V)))
  H <- crossprod(V, mult(V))
  e <- eigen((H + t(H)) / 2, symmetric = TRUE)
  list(vectors = V %*% e$vectors[, seq_len(k), drop = FALSE], values = e$values[seq_len(k)])
}

pca_full_eigen_most <- 400L
pca_subspace_steps <- 30L
