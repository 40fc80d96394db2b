# Each variable's share of an observation's squared robust distance: the
# Shapley decomposition of the squared Mahalanobis distance, with its print
# and plot methods.

#' @importFrom generics explain
#' @export
generics::explain

#' Which variables make an observation far out
#'
#' Splits the squared robust distance of observations into one contribution
#' per variable that add up to the distance: the Shapley values of the
#' variables for the squared Mahalanobis distance (Mayrhofer and Filzmoser,
#' 2022). A flagged row whose distance is carried by one or two variables is
#' far out in those; contributions spread over many variables point to an
#' unusual combination of values rather than to one odd measurement.
#'
#' With \eqn{z = x - m} the deviation of a row from the fit's centre and
#' \eqn{S} the scatter its distance \eqn{d = z^T S^{-1} z} is taken under,
#' the contribution of variable j is
#' \deqn{\phi_j = z_j \, (S^{-1} z)_j,}
#' and \eqn{\sum_j \phi_j = d}. It is the Shapley value of j in the game
#' whose value of a set T of variables is the squared distance of the row
#' with the variables outside T put at the centre, \eqn{v(T) = z_T^T
#' (S^{-1})_{TT} z_T}: a quadratic form, whose diagonal terms
#' \eqn{z_j^2 (S^{-1})_{jj}} belong to j alone and whose cross terms
#' \eqn{2 z_j (S^{-1})_{jk} z_k} are shared equally by j and k. A
#' contribution is negative when the variable's deviation, given the
#' others, is smaller than the correlations lead one to expect (it brings
#' the row closer). These are not the Shapley values of the marginal
#' distances \eqn{z_T^T (S_{TT})^{-1} z_T}, which leave the other
#' variables out instead of putting them at the centre; those need all
#' \eqn{2^p} subsets and differ from \eqn{\phi} whenever the variables are
#' correlated.
#'
#' What is decomposed is `fit$distances`: the distance from `fit$center` (the
#' origin for `"MCD0"`) under the scatter the distances are taken under,
#' `fit$distanceScatter` (the reweighted scatter, or the observations' own
#' covariance when the final stage gave the flags). For a regularised fit
#' that is the regularised reweighted scatter, so the contributions add up
#' to its distances, which the fit's calibrated cutoff judges, not to
#' distances under an unregularised covariance. For a row with missing
#' values (`na.rm = "partial"`) the decomposition is over its observed
#' variables: the contributions of its raw distance on them
#' (`fit$partialDistances`, under the observed variables' sub-matrix of the
#' scatter), multiplied by the ratio of its distance in `fit$distances`
#' (carried to the scale of the complete rows) to that raw distance, so that
#' they add up to the row's distance as for the other rows; the variables
#' it lacks get `NA`. Such rows need `data`, as do rows screened out as
#' gross outliers before the fit: their distance in `fit$distances` is
#' infinite, and their contributions are those of their distance under the
#' scatter, very large (infinite for a value whose square is beyond the
#' range of doubles), with the sum as their distance in the attribute
#' `distances`. Rows dropped for missing values (`na.rm = TRUE`) get `NA`.
#'
#' @param x A fit from [scatterMcd()].
#' @param rows The rows of the data given to [scatterMcd()] to explain, by
#'   number, by row name or as a logical vector over the rows; by default
#'   the flagged ones.
#' @param data The data given to [scatterMcd()]: needed only for rows that
#'   the fit does not keep in `fit$x` (rows with missing values under
#'   `na.rm = "partial"`, rows screened out as gross outliers).
#' @param newdata New observations with the fit's variables (as for
#'   [predict()][predict.scatterMcd]): their distances from
#'   [predict()][predict.scatterMcd] are decomposed instead, all rows unless
#'   `rows` says which; rows with missing values get `NA` (their distance
#'   from [predict()][predict.scatterMcd], taken on their observed values,
#'   is not decomposed).
#' @param ... Not used.
#' @return An object of class `"scatterMcdContributions"`: a numeric matrix
#'   with one row per row explained and one column per variable, with row
#'   and column names, whose row sums are the distances. Its attributes
#'   `distances` (the squared distances decomposed, by row) and `cutoff`
#'   (the fit's `distanceCutoff`) serve its [print()] and
#'   [plot()][plot.scatterMcdContributions] methods; `unclass()` gives the
#'   plain matrix. [augment()][scatterMcd-tidy] adds the same values as
#'   columns with `explain = TRUE`.
#' @references
#' Mayrhofer, M. and Filzmoser, P. (2022). Multivariate outlier explanations
#' using Shapley values and Mahalanobis distances. arXiv:2210.10063.
#' @seealso [plot.scatterMcdContributions()], [scatterMcd()],
#'   [predict.scatterMcd()]
#' @examples
#' # The stack loss plant: rows 1-4 and 21 are the known unusual days.
#' set.seed(1)
#' fit <- scatterMcd(stackloss)
#' e <- explain(fit)
#' e
#' # the contributions add up to the distances
#' all.equal(rowSums(e), fit$distances[rownames(e)])
#' plot(e)
#'
#' # any rows, and new ones
#' explain(fit, rows = c(1, 10))
#' explain(fit, newdata = data.frame(Air.Flow = 60, Water.Temp = 20,
#'                                   Acid.Conc. = 86, stack.loss = 40))
#' @export
explain.scatterMcd <- function(x, rows = NULL, data = NULL, newdata = NULL, ...) {
  fit <- x
  if (!is.null(fit$exactFit)) {
    stop("the fit is an exact fit: its scatter matrix is singular, so the observations have no distances to explain",
         call. = FALSE)
  }
  vars <- colnames(fit$x)
  S <- distance_scatter(fit)
  if (!is.null(newdata)) {
    d <- predict(fit, newdata)
    X <- as.matrix(newdata_frame(newdata, fit$p))
    if (!is.null(colnames(X)) && all(vars %in% colnames(X))) X <- X[, vars, drop = FALSE]
    i <- explained_rows(rows, names(d), "newdata")
    X <- X[i, , drop = FALSE]
    Z <- X - each_row(fit$center, nrow(X))
    out <- matrix(NA_real_, length(i), fit$p, dimnames = list(names(d)[i], vars))
    ok <- rowSums(!is.finite(Z)) == 0L
    if (any(ok)) out[ok, ] <- distance_contributions(Z[ok, , drop = FALSE], S)
    return(contributions_object(out, d[i], fit$distanceCutoff))
  }
  given <- names(fit$distances)
  if (is.null(rows)) rows <- which(fit$flagged)
  i <- explained_rows(rows, given, "the data given to scatterMcd()")
  out <- matrix(NA_real_, length(i), fit$p, dimnames = list(given[i], vars))
  dist <- unname(fit$distances[i])
  used <- used_rows(fit)
  k <- match(i, used)
  inx <- !is.na(k)
  if (any(inx)) {
    Z <- fit$x[k[inx], , drop = FALSE] - each_row(fit$center, sum(inx))
    out[inx, ] <- distance_contributions(Z, S)
  }
  partial <- i %in% fit$partialRows
  screened <- i %in% fit$screenedRows
  if (any(partial | screened)) {
    X <- explain_data(data, fit, given[i][partial | screened])
    if (any(partial)) {
      V <- X[i[partial], , drop = FALSE] - each_row(fit$center, sum(partial))
      raw <- fit$partialDistances[match(i[partial], fit$partialRows)]
      scale <- ifelse(raw > 0, dist[partial] / raw, 1)
      out[partial, ] <- partial_contributions(V, S) * scale
    }
    if (any(screened)) {
      Z <- X[i[screened], , drop = FALSE] - each_row(fit$center, sum(screened))
      out[screened, ] <- distance_contributions(Z, S)
      dist[screened] <- rowSums(out[screened, , drop = FALSE])
    }
  }
  contributions_object(out, stats::setNames(dist, given[i]), fit$distanceCutoff)
}

# The contributions z_j (S^-1 z)_j of the rows of Z (deviations from the
# centre) to their squared distances under S.  Taken in units of the
# diagonal of S, where the product is the same and columns of very
# different scales do not spoil the solve.
distance_contributions <- function(Z, S) {
  s <- sqrt(diag(S))
  s[!(s > 0)] <- 1
  Zs <- Z / each_row(s, nrow(Z))
  C <- S / tcrossprod(s)
  W <- t(solve(C, t(Zs)))
  unname(Zs * W)
}

# The contributions of rows V with missing values: of each row's distance
# on its observed variables under their sub-matrix of S, NA for the others;
# rows with the same observed variables share one solve.
partial_contributions <- function(V, S) {
  obs <- !is.na(V)
  key <- apply(obs, 1L, function(o) paste(as.integer(o), collapse = ""))
  out <- matrix(NA_real_, nrow(V), ncol(V))
  for (k in unique(key)) {
    r <- which(key == k)
    o <- obs[r[1L], ]
    out[r, o] <- distance_contributions(V[r, o, drop = FALSE], S[o, o, drop = FALSE])
  }
  out
}

# The rows to explain: numbers, names or a logical vector over the rows
# named `names`.
explained_rows <- function(rows, names, what) {
  n <- length(names)
  if (is.null(rows)) return(seq_len(n))
  if (is.logical(rows) && length(rows) == n) return(which(rows))
  if (is.character(rows) && !anyNA(rows)) {
    i <- match(rows, names)
    if (anyNA(i)) {
      stop(sprintf("'rows' must name rows of %s: %s %s not", what,
                   paste0("'", rows[is.na(i)][1:min(3L, sum(is.na(i)))], "'", collapse = ", "),
                   if (sum(is.na(i)) > 1L) "are" else "is"), call. = FALSE)
    }
    return(i)
  }
  if (is.numeric(rows) && !anyNA(rows) && all(rows == round(rows)) && all(rows >= 1 & rows <= n)) {
    return(as.integer(rows))
  }
  stop(sprintf("'rows' must be row numbers (1..%d), row names or a logical vector of length %d over the rows of %s, not %s",
               n, n, what, describe_value(rows)), call. = FALSE)
}

# The data given to the fit, as a matrix of its variables, for the rows
# `needed` that the fit does not keep.
explain_data <- function(data, fit, needed) {
  if (is.null(data)) {
    stop(sprintf("row%s %s %s not kept by the fit (%s): give the data given to scatterMcd() as 'data'",
                 if (length(needed) > 1L) "s" else "", paste0("'", utils::head(needed, 3L), "'", collapse = ", "),
                 if (length(needed) > 1L) "are" else "is",
                 "values missing under na.rm = \"partial\", or screened out as gross outliers"), call. = FALSE)
  }
  X <- as.matrix(as.data.frame(data))
  vars <- colnames(fit$x)
  if (nrow(X) != length(fit$distances) || (!is.null(colnames(X)) && !all(vars %in% colnames(X)) && ncol(X) != fit$p)) {
    stop(sprintf("'data' must be the data given to scatterMcd(), with %d rows and the fit's variables, not %s",
                 length(fit$distances), describe_value(data)), call. = FALSE)
  }
  if (!is.null(colnames(X)) && all(vars %in% colnames(X))) X <- X[, vars, drop = FALSE]
  storage.mode(X) <- "double"
  X
}

contributions_object <- function(m, distances, cutoff) {
  structure(m, distances = distances, cutoff = cutoff, class = "scatterMcdContributions")
}

#' @export
print.scatterMcdContributions <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  d <- attr(x, "distances")
  cat(sprintf("Contributions of %d variable%s to the squared distances of %d row%s (cutoff %s)\n",
              ncol(x), if (ncol(x) == 1L) "" else "s", nrow(x), if (nrow(x) == 1L) "" else "s",
              format(attr(x, "cutoff"), digits = digits)))
  m <- unclass(x)
  attr(m, "distances") <- attr(m, "cutoff") <- NULL
  print(cbind(m, distance = unname(d)), digits = digits, ...)
  invisible(x)
}

#' Bar charts of the variables' contributions to distances
#'
#' One horizontal bar chart per row explained by [explain()][explain.scatterMcd]:
#' the variables with the largest contributions (in absolute value) to the
#' row's squared robust distance, largest on top, the rest summed into one
#' bar, so that the chart stays legible at any number of variables.
#' Positive contributions are drawn dark, negative ones light. The title
#' gives the row's name, its squared distance and the fit's cutoff.
#'
#' On a device of one panel, several rows are laid out on a grid of panels
#' for the call; otherwise the charts fill the panels set up by the caller.
#'
#' @param x Contributions from [explain()][explain.scatterMcd].
#' @param rows Which of its rows to draw, by number or name; by default the
#'   first four.
#' @param top The most variables drawn in each chart; the others are summed
#'   into one bar. Default 10.
#' @param ... Further graphical arguments for [graphics::barplot()].
#' @return `x`, invisibly.
#' @seealso [explain.scatterMcd()]
#' @examples
#' set.seed(1)
#' fit <- scatterMcd(stackloss)
#' plot(explain(fit, rows = c(1, 2, 4, 21)))
#' @export
plot.scatterMcdContributions <- function(x, rows = seq_len(min(4L, nrow(x))), top = 10, ...) {
  top <- check_int(top, "top", 1)
  if (!nrow(x)) stop("there are no rows to draw: the contributions have none", call. = FALSE)
  i <- explained_rows(rows, rownames(x), "the contributions")
  d <- attr(x, "distances")
  m <- unclass(x)
  if (length(i) > 1L && prod(graphics::par("mfrow")) == 1L) {
    cols <- ceiling(sqrt(length(i)))
    op <- graphics::par(mfrow = c(ceiling(length(i) / cols), cols))
    on.exit(graphics::par(op))
  }
  # room on the left for the longest label drawn
  bars <- lapply(i, function(r) contribution_bars(m[r, ], top))
  labels <- unlist(lapply(bars, names))
  width <- max(graphics::strwidth(labels, units = "inches", cex = 0.8)) / graphics::par("csi")
  op2 <- graphics::par(mar = c(4, min(max(4, width + 1.5), 20), 3.5, 1))
  on.exit(graphics::par(op2), add = TRUE)
  for (k in seq_along(i)) {
    b <- bars[[k]]
    args <- list(rev(b), horiz = TRUE, las = 1, cex.names = 0.8, border = NA,
                 col = rev(ifelse(b >= 0, "grey25", "grey70")),
                 xlab = "Contribution to the squared distance",
                 main = rownames(m)[i[k]], xlim = range(0, b))
    dots <- list(...)
    args[names(dots)] <- dots
    do.call(graphics::barplot, args)
    graphics::abline(v = 0, col = "grey40")
    subtitle(sprintf("squared distance %s, cutoff %s", format(d[[i[k]]], digits = 3),
                     format(attr(x, "cutoff"), digits = 3)))
  }
  invisible(x)
}

# The `top` largest contributions (in absolute value) of one row, largest
# first, and the sum of the others as one more bar.
contribution_bars <- function(v, top) {
  v <- v[!is.na(v)]
  o <- order(abs(v), decreasing = TRUE)
  if (length(v) <= top) return(v[o])
  rest <- length(v) - top
  c(v[o[seq_len(top)]], stats::setNames(sum(v[o[-seq_len(top)]]), sprintf("(%d others)", rest)))
}
