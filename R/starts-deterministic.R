# Deterministic starts of the search: a few initial scatters computed from the
# working rows without random draws and without a location estimate, each
# turned into a subset of h working rows and concentrated to convergence.
#
# The working rows are the observations (MCD0) or differences of observations
# (the symmetrised methods); in either case their distribution is taken to be
# centred at the origin, so every start below is a scatter about the origin:
# for differences that needs no centre at all, for MCD0 it is the analogue of
# the usual start about the origin.  The starts follow the construction of
# Hubert, Rousseeuw and Verdonck (2012): a robust correlation-like matrix of
# the columns scaled to unit spread, whose eigenvectors are then given robust
# variances of the projections on them, so that each start is an estimate of
# the scatter itself and not only of its shape.
#
#  * spatial signs: each scaled working row divided by its length, then the
#    cross-product of the signs (Visuri, Koivunen and Oja, 2000; for
#    differences the symmetrised sign covariance of Visuri et al.): bounded
#    influence of every row, robust to any direction of outliers;
#  * normal scores about the origin: each column replaced by
#    sign(z) * qnorm((1 + r / (N + 1)) / 2), r the rank of |z|, the origin
#    analogue of the normal-scores (van der Waerden) correlation;
#  * a bounded transform: tanh of the scaled values, which keeps the linear
#    part near the origin and caps the far values (Raymaekers and Rousseeuw's
#    wrapping uses the same idea).
#
# Scales about the origin need no centre: the median of |z| over the column,
# which for a normal column centred at 0 is 0.6745 times its standard
# deviation.  The starts are computed from at most `startRows` (see
# scatterMcdControl()) working rows spread evenly over the matrix, chosen
# without looking at the data.
#
# The starts are equivariant under scaling of the variables and under
# permutations of the working rows, not under general affine maps: the
# column-wise ranks, signs and bounded transforms depend on the coordinate
# system.  The concentration steps that follow are affine-equivariant.

# For a normal variable centred at 0, the median of |z| is qnorm(0.75) sd.
abs_median_sd <- stats::qnorm(0.75)

# Robust scales about the origin of the columns of D; a column whose median
# |z| is 0 (more than half of its values 0) gets its mean |z| instead, and a
# column of zeros 1.
origin_scales <- function(D) {
  s <- column_medians(abs(D)) / abs_median_sd
  zero <- !(s > 0)
  if (any(zero)) s[zero] <- colMeans(abs(D[, zero, drop = FALSE])) * sqrt(pi / 2)
  s[!(s > 0)] <- 1
  s
}

deterministic_start_names <- c("spatialSigns", "normalScores", "tanh")

# The ranks of each column of A among its values, ties given the mean of
# the places they take: rank(ties.method = "average") of every column (the
# same numbers), by one radix order of all columns at once (a column's
# number is the first key) instead of a sort per column.  A has no missing
# values.
column_ranks <- function(A) {
  N <- nrow(A)
  v <- as.vector(A)
  n <- length(v)
  if (!n) return(array(numeric(0), dim(A)))
  col <- rep(seq_len(ncol(A)), each = N)
  o <- order(col, v, method = "radix")
  v <- v[o]
  col <- col[o]
  # the places, in that order, where a run of equal values of a column
  # begins and ends; its ranks within the column are those less the places
  # of the columns before it
  first <- which(c(TRUE, v[-1L] != v[-n] | col[-1L] != col[-n]))
  last <- c(first[-1L] - 1L, n)
  r <- numeric(n)
  r[o] <- rep((as.numeric(first) + last) / 2 - (col[first] - 1) * N, last - first + 1L)
  dim(r) <- dim(A)
  r
}

# The shape matrices of the starts, from the scaled rows W: a named list of
# symmetric p x p matrices.
start_shapes <- function(W) {
  N <- nrow(W)
  len <- sqrt(rowSums(W^2))
  U <- W[len > 0, , drop = FALSE] / len[len > 0]
  scores <- sign(W) * stats::qnorm((1 + column_ranks(abs(W)) / (N + 1)) / 2)
  list(spatialSigns = crossprod(U) / max(1, nrow(U)),
       normalScores = crossprod(scores) / N,
       tanh = crossprod(tanh(W)) / N)
}

# A shape matrix G of the scaled rows W made into a scatter: its eigenvectors
# with, as variances, the squared robust scales about the origin of the rows'
# projections on them.  Directions with no spread get a tiny share of the
# largest variance, so that the result can be inverted.
shape_scatter <- function(G, W) {
  E <- eigen(G, symmetric = TRUE)$vectors
  l <- origin_scales(W %*% E)^2
  l <- pmax(l, max(l) * 1e-12)
  E %*% (l * t(E))
}

# The start scatters of the working rows Z, in Z's units: a named list.
deterministic_start_scatters <- function(Z, most) {
  D <- Z[spread_rows(nrow(Z), most), , drop = FALSE]
  # row names would follow every column through the ranks and medians: none
  rownames(D) <- NULL
  s <- origin_scales(D)
  W <- D / each_row(s, nrow(D))
  lapply(start_shapes(W), function(G) {
    S <- shape_scatter(G, W)
    S * tcrossprod(s)
  })
}

# The candidates of the deterministic starts, a producer of the search: each
# start's scatter, its h closest working rows of Z, concentrated until the
# log-determinant falls by no more than control$refineTol or
# control$refineSteps steps have run (concentrate()).  Above
# control$startScreenRows working rows the starts are first concentrated on
# that many rows spread evenly over Z (with the subset size scaled to them)
# until a step gains less than control$startScreenTol, and the best
# control$startCandidates of them are then concentrated on all rows from
# their scatter to control$refineTol.  Returns the list of refinement results on all
# rows, named by the starts; no random number is drawn.
deterministic_candidates <- function(Z, h, control) {
  tol <- control$refineTol
  most <- control$refineSteps
  plain <- steps_model("plain")
  starts <- deterministic_start_scatters(Z, control$startRows)
  N <- nrow(Z)
  if (N <= control$startScreenRows) {
    return(lapply(starts, function(S) concentrate(Z, S, h, plain, tol, most)))
  }
  idx <- spread_rows(N, control$startScreenRows)
  Zs <- Z[idx, , drop = FALSE]
  hs <- scaled_h(h, length(idx), N, ncol(Z))
  first <- lapply(starts, function(S) {
    concentrate(Zs, S, hs, plain, control$startScreenTol, most, ordered = FALSE)
  })
  ld <- vapply(first, `[[`, 0, "objective")
  chosen <- order(ld, method = "radix")[seq_len(min(control$startCandidates, length(first)))]
  out <- lapply(chosen, function(i) {
    r <- first[[i]]
    # a screening subset in a subspace says nothing of all rows: its start
    S <- if (r$exact) starts[[i]] else r$scatter
    # on many rows, first to convergence on a tenth of them (at most
    # largeRows) spread over them: a pass over all rows is what costs, and
    # from there a step or two on all rows are left
    if (N > 10 * control$screenRows) {
      mid <- spread_rows(N, min(N %/% 10, control$largeRows))
      m <- concentrate(Z[mid, , drop = FALSE], S, scaled_h(h, length(mid), N, ncol(Z)), plain, tol, most,
                       ordered = FALSE)
      if (!m$exact) S <- m$scatter
    }
    concentrate(Z, S, h, plain, tol, most)
  })
  names(out) <- names(starts)[chosen]
  out
}

# A row order for successor differences that does not depend on R's
# generator: position k takes row (k - 1) * g mod n + 1 with a stride g near
# n times the golden section and coprime to n, so that rows sorted by time or
# by a variable are not paired with their like (successors are g rows apart in
# the order given) and the order is the same in every run.
stride_order <- function(n) {
  if (n <= 2L) return(seq_len(n))
  g <- max(1, round(n * (sqrt(5) - 1) / 2))
  gcd <- function(a, b) if (b == 0) a else gcd(b, a %% b)
  while (gcd(g, n) != 1) g <- g + 1
  as.integer(((seq_len(n) - 1) * g) %% n + 1)
}
