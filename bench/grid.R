# A contamination grid after the simulations of the robust-statistics
# literature (Hubert, Rousseeuw and Verdonck 2012, DetMCD; Agostinelli,
# Leung, Yohai and Zamar 2015): the default scatterMcd(x) beside
# robustbase::covMcd (random and deterministic starts), rrcov::CovSest and
# robustbase::covOGK, on the shape of the scatter (Kullback-Leibler
# divergence), the clean rows flagged and the outliers found.
#
# Install the package first (into build/lib), then run from the repository
# root, with nice on a shared machine:
#
#   bash tools/install.sh
#   nice Rscript bench/grid.R --lib=build/lib --tag=main
#
# A copy of the library keeps a long run clear of reinstalls:
#
#   cp -r build/lib /tmp/lib-main
#   nice Rscript bench/grid.R --lib=/tmp/lib-main --tag=main --out=build/grid-main-summary.txt
#
# Options (lists are comma-separated; each one narrows the grid):
#   --types=point,cluster,radial,shift,clean  --eps=0.1,0.2,0.3,0.4
#   --k=1,2,5,10,25,100  --n=100,400,2000  --p=2,5,10,20
#   --reps=R          replications 1..R in every cell (default 20 at n <= 400,
#                     10 at n = 2000)
#   --contenders=vendrel,covMcd,covMcdDet,CovSest,covOGK
#   --workers=8       forked processes (parallel::mclapply over the samples)
#   --cache=build/grid-cache   one RDS per (contender, type, eps, k, n, p, rep)
#   --tag=NAME        the name Vendrel's results are kept under (required
#                     when Vendrel is fitted)
#   --lib=PATH        the R library Vendrel is loaded from
#   --compare=A,B     print Vendrel's results under tags A and B side by side
#                     (from the cache only; nothing is fitted)
#   --summary-only    print the summary from the cache, fit nothing
#   --out=FILE        also write the summary to FILE
#
# The peers' results do not change between runs, so only the fits missing
# from the cache are computed: the first run of the whole grid fits every
# peer (the long part), later runs only Vendrel under a new tag.
#
# Data.  Clean rows N_p(0, Sigma), Sigma a random correlation matrix of
# condition number 100, one per (p, replication).  A share eps of the rows
# (round(eps * n), at positions drawn at random) is replaced by outliers of
# one type: "point", all at k sqrt(p) v, v the unit eigenvector of Sigma's
# smallest eigenvalue; "cluster", N_p(k v, 0.01^2 I); "radial", N_p(0, 5
# Sigma) (the replaced rows times sqrt(5); no k); "shift", the rows plus k
# in every coordinate.  "clean": eps 0.  The clean rows come from a seed of
# (n, p, replication) alone and the outliers' positions and noise from one
# of (type, eps, n, p, replication), so a sample is the same whatever the
# filters, and the samples of a cell differ only in k.
#
# Metrics per fit: KL = tr(A) - log det(A) - p, A = Sigma^-1 S with S scaled
# to det(S) = det(Sigma) (a singular S gives Inf); the share of the clean
# rows flagged; the share of the outliers flagged (recall).  A cell's
# maxbias is the largest over k of the mean KL over the replications.  See
# bench/grid-summary.R for the summary.

args <- commandArgs(trailingOnly = TRUE)
source(file.path("bench", "workloads.R"))   # opt(), load_average()
opt_list <- function(name, default, as = as.numeric) {
  v <- opt(name, NULL)
  if (is.null(v)) default else as(strsplit(v, ",")[[1]])
}

all_types <- c("point", "cluster", "radial", "shift", "clean")
all_peers <- c("covMcd", "covMcdDet", "CovSest", "covOGK")
types <- opt_list("types", all_types, as.character)
eps_levels <- opt_list("eps", c(0.1, 0.2, 0.3, 0.4))
k_levels <- opt_list("k", c(1, 2, 5, 10, 25, 100))
n_levels <- opt_list("n", c(100, 400, 2000))
p_levels <- opt_list("p", c(2, 5, 10, 20))
reps_opt <- opt("reps", NULL)
reps_of <- function(n) if (!is.null(reps_opt)) as.integer(reps_opt) else if (n <= 400) 20L else 10L
contenders <- opt_list("contenders", c("vendrel", all_peers), as.character)
workers <- as.integer(opt("workers", "8"))
cache <- opt("cache", file.path("build", "grid-cache"))
tag <- opt("tag", NULL)
lib <- opt("lib", NULL)
compare <- opt_list("compare", NULL, as.character)
summary_only <- isTRUE(opt("summary-only", FALSE)) || !is.null(compare)
out_file <- opt("out", NULL)
stopifnot(all(types %in% all_types), all(contenders %in% c("vendrel", all_peers)),
          workers >= 1, is.null(compare) || length(compare) == 2)
if ("vendrel" %in% contenders && !summary_only && is.null(tag)) {
  stop("give the tag Vendrel's results are kept under, e.g. --tag=main", call. = FALSE)
}
if (is.null(tag)) contenders <- setdiff(contenders, "vendrel")
clean_tag <- function(t) gsub("[^A-Za-z0-9._-]", "_", t)

suppressPackageStartupMessages({
  library(parallel)
  library(robustbase)
  library(rrcov)
  if ("vendrel" %in% contenders && !summary_only) {
    if (is.null(lib)) library(Vendrel) else library(Vendrel, lib.loc = lib)
  }
})
source(file.path("bench", "grid-summary.R"))

# The build of Vendrel a record comes from: the installed package's stamp of
# its sources (tools/install.sh writes it) or else its version.
vendrel_build <- function() {
  f <- file.path(find.package("Vendrel"), "vendrel-sources")
  if (file.exists(f)) readLines(f, warn = FALSE)[1] else as.character(utils::packageVersion("Vendrel"))
}
versions <- c(covMcd = "robustbase", covMcdDet = "robustbase", CovSest = "rrcov", covOGK = "robustbase",
              classic = "stats")
build_of <- function(cn) {
  if (cn == "vendrel") vendrel_build() else as.character(utils::packageVersion(versions[[cn]]))
}

# ---- the samples -----------------------------------------------------------

# A seed from a sample's coordinates (a string hash, so that it does not
# depend on which cells are run).
seed_of <- function(...) {
  h <- 0
  for (b in utf8ToInt(paste(..., sep = ":"))) h <- (h * 131 + b) %% 2147483629
  as.integer(h)
}
fmt <- function(x) as.character(signif(x, 6))

# A random correlation matrix of condition number `kappa`: a random
# orthogonal matrix with eigenvalues spread evenly on the log scale from 1 to
# kappa; turned into a correlation matrix, its condition number moves, so
# the eigenvalues of the correlation matrix are spread again to kappa (same
# eigenvectors, same relative spacing on the log scale) and the matrix
# turned into a correlation matrix again, until its condition number is
# kappa within `tol` (relative).
random_correlation <- function(p, kappa = 100, tol = 1e-4, seed) {
  set.seed(seed)
  qrz <- qr(matrix(stats::rnorm(p * p), p))
  Q <- qr.Q(qrz) %*% diag(sign(diag(qr.R(qrz))), p)
  lam <- kappa^((seq_len(p) - 1) / (p - 1))
  for (it in seq_len(10000)) {
    R <- stats::cov2cor(Q %*% (lam * t(Q)))
    e <- eigen(R, symmetric = TRUE)
    cond <- e$values[1] / e$values[p]
    if (abs(cond / kappa - 1) < tol) break
    l <- log(e$values)
    lam <- exp((l - l[p]) / (l[1] - l[p]) * log(kappa))
    Q <- e$vectors
  }
  if (abs(cond / kappa - 1) >= tol) stop("no correlation matrix of condition number ", kappa, " for p = ", p)
  R <- (R + t(R)) / 2
  list(Sigma = R, chol = chol(R), inverse = solve(R),
       logdet = sum(log(e$values)), v = e$vectors[, p], cond = cond)
}

sigma_cache <- new.env()
sigma_of <- function(p, rep) {
  key <- paste(p, rep)
  if (is.null(sigma_cache[[key]])) sigma_cache[[key]] <- random_correlation(p, seed = seed_of("sigma", p, rep))
  sigma_cache[[key]]
}

# One sample: the rows and which of them are outliers.
sample_of <- function(type, eps, k, n, p, rep) {
  S <- sigma_of(p, rep)
  set.seed(seed_of("rows", n, p, rep))
  X <- matrix(stats::rnorm(n * p), n, p) %*% S$chol
  m <- if (type == "clean") 0L else as.integer(round(eps * n))
  out <- integer(0)
  if (m > 0) {
    set.seed(seed_of("outliers", type, fmt(eps), n, p, rep))
    out <- sort(sample.int(n, m))
    noise <- matrix(stats::rnorm(m * p), m, p)
    X[out, ] <- switch(type,
      point = matrix(k * sqrt(p) * S$v, m, p, byrow = TRUE),
      cluster = matrix(k * S$v, m, p, byrow = TRUE) + 0.01 * noise,
      radial = sqrt(5) * X[out, , drop = FALSE],
      shift = X[out, , drop = FALSE] + k)
  }
  list(X = X, outliers = out, Sigma = S)
}

# ---- the contenders --------------------------------------------------------

# Each returns the center, the scatter and the rows flagged.  Cutoffs: the
# 0.975 quantile of chi-squared with p degrees of freedom on the squared
# distances, except Vendrel, whose own flags are used.  covOGK: the
# squared distances to its returned (reweighted) center and scatter, which
# are its `distances`; its `weights` reject at the 0.9 quantile and are not
# used.
chisq_flags <- function(d, p) d > stats::qchisq(0.975, p)
fitters <- list(
  vendrel = function(x) {
    f <- Vendrel::scatterMcd(x)
    list(center = f$center, cov = f$cov, flagged = f$flagged)
  },
  covMcd = function(x) {
    f <- robustbase::covMcd(x)
    list(center = f$center, cov = f$cov, flagged = chisq_flags(f$mah, ncol(x)))
  },
  covMcdDet = function(x) {
    f <- robustbase::covMcd(x, nsamp = "deterministic")
    list(center = f$center, cov = f$cov, flagged = chisq_flags(f$mah, ncol(x)))
  },
  CovSest = function(x) {
    f <- rrcov::CovSest(x)
    list(center = rrcov::getCenter(f), cov = rrcov::getCov(f),
         flagged = chisq_flags(rrcov::getDistance(f), ncol(x)))
  },
  covOGK = function(x) {
    f <- robustbase::covOGK(x, sigmamu = robustbase::s_Qn)
    list(center = f$center, cov = f$cov,
         flagged = chisq_flags(stats::mahalanobis(x, f$center, f$cov), ncol(x)))
  },
  # the sample covariance, on the clean samples only: the reference of the
  # shape efficiency
  classic = function(x) {
    S <- stats::cov(x)
    list(center = colMeans(x), cov = S, flagged = chisq_flags(stats::mahalanobis(x, colMeans(x), S), ncol(x)))
  }
)

quietly <- function(expr) {
  utils::capture.output(utils::capture.output(expr, type = "message"))
  invisible()
}

kl_shape <- function(S, Sig) {
  p <- nrow(Sig$Sigma)
  if (!is.matrix(S) || any(dim(S) != p) || any(!is.finite(S))) return(NA_real_)
  ld <- determinant(S, logarithm = TRUE)
  if (ld$sign <= 0 || !is.finite(ld$modulus)) return(Inf)
  A <- (Sig$inverse %*% S) * exp((Sig$logdet - as.numeric(ld$modulus)) / p)
  sum(diag(A)) - p
}

# One fit of one contender on one sample, as the record kept in the cache.
fit_record <- function(cn, smp, seed) {
  x <- smp$X
  n <- nrow(x)
  warn <- character(0)
  set.seed(seed)
  t0 <- proc.time()[["elapsed"]]
  # what a fit prints (rrcov's S-estimator reports its singular resamples
  # from C) is kept out of the log
  quietly(
    f <- tryCatch(withCallingHandlers(fitters[[cn]](x), warning = function(w) {
      warn <<- c(warn, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), error = function(e) structure(conditionMessage(e), class = "fit-error")))
  el <- proc.time()[["elapsed"]] - t0
  clean <- setdiff(seq_len(n), smp$outliers)
  rec <- list(kl = NA_real_, ff = NA_real_, rec = NA_real_, nff = NA_integer_, nclean = length(clean),
              nout = length(smp$outliers), elapsed = el, error = NA_character_,
              warning = if (length(warn)) warn[1] else NA_character_, build = build_of(cn))
  if (inherits(f, "fit-error")) {
    rec$error <- unclass(f)
    return(rec)
  }
  fl <- as.logical(f$flagged)
  fl[is.na(fl)] <- FALSE
  rec$kl <- kl_shape(unname(as.matrix(f$cov)), smp$Sigma)
  rec$nff <- sum(fl[clean])
  rec$ff <- mean(fl[clean])
  if (length(smp$outliers)) rec$rec <- mean(fl[smp$outliers])
  rec
}

# ---- the cache ---------------------------------------------------------------

cache_dir <- function(cn, tg = tag) if (cn == "vendrel") paste0("vendrel@", clean_tag(tg)) else cn
cache_file <- function(cn, type, eps, k, n, p, rep, tg = tag) {
  file.path(cache, cache_dir(cn, tg), sprintf("n%d-p%d", n, p),
            sprintf("%s-e%s-k%s-r%d.rds", type, fmt(eps), fmt(k), rep))
}
save_record <- function(rec, file) {
  dir.create(dirname(file), recursive = TRUE, showWarnings = FALSE)
  tmp <- paste0(file, ".tmp", Sys.getpid())
  saveRDS(rec, tmp)
  file.rename(tmp, file)
}

# The samples of the selection: one row per (type, eps, k, n, p, rep); the
# radial and clean types have one k level (0), the clean type eps 0.
grid_samples <- function() {
  g <- list()
  for (ty in types) {
    ee <- if (ty == "clean") 0 else eps_levels
    kk <- if (ty %in% c("radial", "clean")) 0 else k_levels
    for (n in n_levels) for (p in p_levels) {
      g[[length(g) + 1]] <- expand.grid(type = ty, eps = ee, k = kk, n = n, p = p, rep = seq_len(reps_of(n)),
                                        stringsAsFactors = FALSE)
    }
  }
  do.call(rbind, g)
}

# The contenders a sample is fitted by: the ones asked for, and the sample
# covariance on the clean samples.
sample_contenders <- function(type) c(contenders, if (type == "clean") "classic")

# Fits every contender missing from the cache on one sample.
run_sample <- function(s) {
  todo <- Filter(function(cn) !file.exists(cache_file(cn, s$type, s$eps, s$k, s$n, s$p, s$rep)),
                 sample_contenders(s$type))
  if (!length(todo)) return(0L)
  smp <- sample_of(s$type, s$eps, s$k, s$n, s$p, s$rep)
  for (cn in todo) {
    rec <- fit_record(cn, smp, seed_of("fit", s$type, fmt(s$eps), fmt(s$k), s$n, s$p, s$rep))
    save_record(rec, cache_file(cn, s$type, s$eps, s$k, s$n, s$p, s$rep))
  }
  length(todo)
}

# ---- the run -----------------------------------------------------------------

sink_con <- NULL
if (!is.null(out_file)) {
  dir.create(dirname(out_file), recursive = TRUE, showWarnings = FALSE)
  sink_con <- file(out_file, "w")
  sink(sink_con, split = TRUE)
}
grid <- grid_samples()
cat(sprintf("Contamination grid: %d samples (types %s; eps %s; k %s; n %s; p %s); replications %s\n",
            nrow(grid), paste(types, collapse = ","), paste(eps_levels, collapse = ","),
            paste(k_levels, collapse = ","), paste(n_levels, collapse = ","), paste(p_levels, collapse = ","),
            paste(sprintf("%d at n %d", vapply(n_levels, reps_of, 1L), n_levels), collapse = ", ")))
cat(sprintf("Cache %s; load %s\n", cache, load_average()))

if (!summary_only) {
  if ("vendrel" %in% contenders) {
    cat(sprintf("Vendrel %s from %s (build %s), tag %s\n", utils::packageVersion("Vendrel"),
                dirname(find.package("Vendrel")), vendrel_build(), tag))
  }
  missing <- vapply(seq_len(nrow(grid)), function(i) {
    s <- grid[i, ]
    any(!file.exists(vapply(sample_contenders(s$type), function(cn) cache_file(cn, s$type, s$eps, s$k, s$n, s$p, s$rep), "")))
  }, TRUE)
  todo <- grid[missing, ]
  todo <- todo[order(todo$n, todo$p), ]
  # the correlation matrices, drawn before the workers are forked
  for (pr in unique(paste(todo$p, todo$rep))) {
    invisible(do.call(sigma_of, as.list(as.integer(strsplit(pr, " ")[[1]]))))
  }
  cat(sprintf("%d samples with fits missing from the cache; %d workers\n", nrow(todo), workers))
  t_run <- proc.time()[["elapsed"]]
  batch <- max(workers * 25L, 1L)
  done <- 0L
  for (b in split(seq_len(nrow(todo)), ceiling(seq_len(nrow(todo)) / batch))) {
    rows <- lapply(b, function(i) todo[i, ])
    res <- parallel::mclapply(rows, function(s) tryCatch(run_sample(s), error = function(e) conditionMessage(e)),
                              mc.cores = workers, mc.preschedule = FALSE)
    bad <- Filter(function(r) !is.numeric(r), res)
    if (length(bad)) cat("  samples that failed outside the fits:", unique(unlist(bad)), "\n")
    done <- done + length(b)
    el <- proc.time()[["elapsed"]] - t_run
    last <- todo[b[length(b)], ]
    cat(sprintf("  %5d / %d samples (up to n %d p %d) in %.0f s; load %s\n", done, nrow(todo), last$n, last$p, el,
                load_average()))
  }
  cat(sprintf("Fitted in %.0f s\n", proc.time()[["elapsed"]] - t_run))
}

if (is.null(compare)) {
  res <- load_records(grid, c(contenders, "classic"), tag)
  print_summary(res, contenders)
} else {
  print_comparison(grid, compare)
}
if (!is.null(sink_con)) {
  sink()
  close(sink_con)
}
