# The summary of bench/grid.R's contamination grid, from its cache of
# records (sourced by bench/grid.R, which defines the grid, the cache's
# files and the options; print the summary of what is cached with
# `Rscript bench/grid.R --summary-only --tag=main`).
#
#   (1) per cell (type, eps, n, p): each contender's maxbias (the largest
#       over k of the mean KL over the replications) and Vendrel's over the
#       best peer's, where the best peer's is below 1; cells over 1.2 fail;
#   (2) the flags: for each (cell, k) and each of covMcdDet and covOGK that
#       flags at most 5% of the clean rows there (mean over the
#       replications), Vendrel must flag at most 5% of the clean rows or no
#       more than that peer plus one percentage point, and find no less than
#       the peer's recall minus 0.1;
#   (3) clean samples: each contender's shape efficiency (mean KL of the
#       sample covariance over the contender's mean KL, same samples) and
#       share of rows flagged, per (n, p);
#   and the elapsed seconds of each contender's fits.

bias_peers <- c("covMcd", "covMcdDet", "CovSest", "covOGK")
flag_peers <- c("covMcdDet", "covOGK")

# Every cached record of the samples in `grid` for the contenders `cns`,
# one row per fit (NA where a record is missing).
load_records <- function(grid, cns, tg, label = NULL) {
  out <- lapply(cns, function(cn) {
    g <- if (cn == "classic") grid[grid$type == "clean", ] else grid
    if (!nrow(g)) return(NULL)
    files <- vapply(seq_len(nrow(g)), function(i) {
      cache_file(cn, g$type[i], g$eps[i], g$k[i], g$n[i], g$p[i], g$rep[i], tg)
    }, "")
    recs <- lapply(files, function(f) if (file.exists(f)) readRDS(f) else NULL)
    get <- function(field, na) vapply(recs, function(r) if (is.null(r)) na else r[[field]], na)
    data.frame(g, cn = if (cn == "vendrel" && !is.null(label)) label else cn,
               found = !vapply(recs, is.null, TRUE),
               kl = get("kl", NA_real_), ff = get("ff", NA_real_), rec = get("rec", NA_real_),
               nff = get("nff", NA_integer_), nclean = get("nclean", NA_integer_),
               elapsed = get("elapsed", NA_real_), error = get("error", NA_character_),
               warning = get("warning", NA_character_), build = get("build", NA_character_),
               stringsAsFactors = FALSE)
  })
  do.call(rbind, out)
}

# Means over the replications per (contender, type, eps, k, n, p); failed
# fits are left out of the means and counted.
aggregate_records <- function(res) {
  res <- res[res$found, ]
  key <- interaction(res$cn, res$type, res$eps, res$k, res$n, res$p, drop = TRUE, lex.order = TRUE)
  parts <- split(res, key)
  do.call(rbind, lapply(parts, function(d) {
    ok <- is.na(d$error)
    data.frame(d[1, c("cn", "type", "eps", "k", "n", "p")], reps = nrow(d), failed = sum(!ok),
               kl = if (any(ok)) mean(d$kl[ok]) else NA_real_,
               ff = if (any(ok)) mean(d$ff[ok]) else NA_real_,
               rec = if (any(ok)) mean(d$rec[ok]) else NA_real_,
               stringsAsFactors = FALSE)
  }))
}

# Maxbias per (contender, type, eps, n, p), with the k it is reached at.
maxbias_table <- function(agg) {
  a <- agg[agg$type != "clean", ]
  key <- interaction(a$cn, a$type, a$eps, a$n, a$p, drop = TRUE, lex.order = TRUE)
  do.call(rbind, lapply(split(a, key), function(d) {
    j <- if (all(is.na(d$kl))) 1L else which.max(replace(d$kl, is.na(d$kl), -Inf))
    data.frame(d[1, c("cn", "type", "eps", "n", "p")], maxbias = max(d$kl), kmax = d$k[j],
               failed = sum(d$failed), stringsAsFactors = FALSE)
  }))
}

# One row per cell: the contenders' maxbias side by side, the best peer and
# Vendrel's ratio to it (where the best peer's is below 1).
bias_cells <- function(mb, v, cns) {
  cells <- unique(mb[, c("type", "eps", "n", "p")])
  cells <- cells[order(match(cells$type, all_types), cells$eps, cells$n, cells$p), ]
  key <- function(d) paste(d$type, d$eps, d$n, d$p)
  for (cn in cns) {
    d <- mb[mb$cn == cn, ]
    cells[[cn]] <- d$maxbias[match(key(cells), key(d))]
    if (cn == v) cells$kmax <- d$kmax[match(key(cells), key(d))]
    failed <- d$failed[match(key(cells), key(d))]
    cells$failed <- (if (is.null(cells$failed)) 0 else cells$failed) + ifelse(is.na(failed), 0, failed)
  }
  peers <- intersect(bias_peers, cns)
  if (length(peers) && v %in% cns) {
    m <- as.matrix(cells[, peers, drop = FALSE])
    best <- apply(m, 1, function(r) if (all(is.na(r))) NA_integer_ else which.min(r))
    cells$best <- peers[best]
    cells$bestMaxbias <- m[cbind(seq_len(nrow(m)), best)]
    cells$checked <- !is.na(cells$bestMaxbias) & cells$bestMaxbias < 1 & !is.na(cells[[v]])
    cells$ratio <- ifelse(cells$checked, cells[[v]] / cells$bestMaxbias, NA_real_)
    cells$fail <- cells$checked & cells$ratio > 1.2
  }
  rownames(cells) <- NULL
  cells
}

# The flag check per (cell, k) and peer.
flag_checks <- function(agg, v, cns) {
  key <- function(d) paste(d$type, d$eps, d$k, d$n, d$p)
  V <- agg[agg$cn == v, ]
  out <- lapply(intersect(flag_peers, cns), function(pe) {
    P <- agg[agg$cn == pe, ]
    P <- P[!is.na(P$ff) & P$ff <= 0.05, ]
    j <- match(key(P), key(V))
    P <- P[!is.na(j), ]
    j <- j[!is.na(j)]
    if (!nrow(P)) return(NULL)
    d <- data.frame(P[, c("type", "eps", "k", "n", "p")], peer = pe, peerFF = P$ff, vendrelFF = V$ff[j],
                    peerRecall = P$rec, vendrelRecall = V$rec[j], stringsAsFactors = FALSE)
    ffExcess <- d$vendrelFF - pmax(0.05, d$peerFF + 0.01)
    recShort <- ifelse(is.na(d$peerRecall), -Inf, (d$peerRecall - 0.1) - d$vendrelRecall)
    d$severity <- pmax(ffExcess, recShort)
    d$fail <- is.na(d$vendrelFF) | (!is.na(d$severity) & d$severity > 0)
    d
  })
  do.call(rbind, out)
}

# Per (n, p) on the clean samples: the shape efficiency (over the
# replications where both fits succeeded) and the share of rows flagged.
clean_tables <- function(res, cns) {
  r <- res[res$type == "clean" & res$found, ]
  # no clean samples in this selection: nothing to tabulate
  if (!nrow(r)) return(NULL)
  np <- unique(r[, c("n", "p")])
  np <- np[order(np$n, np$p), ]
  eff <- ff <- np
  cl <- r[r$cn == "classic", ]
  for (cn in cns) {
    d <- r[r$cn == cn, ]
    eff[[cn]] <- ff[[cn]] <- NA_real_
    for (i in seq_len(nrow(np))) {
      di <- d[d$n == np$n[i] & d$p == np$p[i] & is.na(d$error), ]
      ci <- cl[cl$n == np$n[i] & cl$p == np$p[i], ]
      both <- intersect(di$rep, ci$rep)
      if (length(both)) {
        eff[[cn]][i] <- mean(ci$kl[match(both, ci$rep)]) / mean(di$kl[match(both, di$rep)])
        ff[[cn]][i] <- mean(di$ff)
      }
    }
  }
  rownames(eff) <- rownames(ff) <- NULL
  list(efficiency = eff, flagged = ff)
}

num <- function(x, digits = 3) ifelse(is.na(x), "NA", formatC(x, format = "g", digits = digits))
show_table <- function(d, digits = 3) {
  d[] <- lapply(d, function(col) if (is.double(col) && !all(col == round(col), na.rm = TRUE)) num(col, digits) else col)
  print(d, row.names = FALSE, right = TRUE)
}

replication_line <- function(res) {
  r <- tapply(res$rep, res$n, max)
  paste(sprintf("%d at n %s", r, names(r)), collapse = ", ")
}

print_summary <- function(res, cns, v = "vendrel") {
  options(width = 200)
  cns <- intersect(c(v, bias_peers), unique(res$cn[res$found]))
  cat("\n==== Summary ====\n")
  cat(sprintf("Replications: %s\n", replication_line(res)))
  for (cn in c(cns, "classic")) {
    d <- res[res$cn == cn, ]
    if (!nrow(d)) next
    b <- unique(stats::na.omit(d$build))
    cat(sprintf("%-10s %6d fits cached, %d missing, %d failed%s; build %s\n", cn, sum(d$found), sum(!d$found),
                sum(!is.na(d$error)), if (any(!is.na(d$error))) paste0(" (", d$error[!is.na(d$error)][1], ")") else "",
                paste(b, collapse = ", ")))
    if (length(b) > 1) cat(sprintf("  note: %s's records come from %d builds\n", cn, length(b)))
  }
  agg <- aggregate_records(res)
  mb <- maxbias_table(agg)

  cat("\n---- (1) Maxbias per cell (largest over k of the mean KL); ratio = vendrel / best peer where the best peer's < 1; * ratio > 1.2\n")
  cat("kmax: the k of vendrel's maxbias; failed: the failed fits in the cell, all contenders (left out of the means)\n")
  cells <- bias_cells(mb, v, cns)
  if (nrow(cells)) {
    shown <- cells[, intersect(c("type", "eps", "n", "p", cns, "kmax", "best", "ratio", "failed"), names(cells))]
    if (!is.null(cells$fail)) shown$mark <- ifelse(cells$fail, "*", "")
    show_table(shown)
  }
  if (!is.null(cells$checked)) {
    cat(sprintf("\nCells checked: %d (best peer's maxbias < 1); failing (ratio > 1.2): %d\n",
                sum(cells$checked), sum(cells$fail)))
    worst <- cells[cells$fail, ]
    worst <- worst[order(-worst$ratio), ]
    if (nrow(worst)) {
      cat("Worst failing cells:\n")
      show_table(head(worst[, c("type", "eps", "n", "p", v, "kmax", "best", "bestMaxbias", "ratio")], 15))
    }
  }

  cat("\n---- (2) Flag check per (cell, k) against covMcdDet and covOGK where that peer flags <= 5% of the clean rows\n")
  fc <- flag_checks(agg, v, cns)
  if (!is.null(fc) && nrow(fc)) {
    fails <- fc[fc$fail, ]
    cat(sprintf("Checks: %d over %d (cell, k); failing: %d checks over %d (cell, k) and %d cells\n",
                nrow(fc), length(unique(paste(fc$type, fc$eps, fc$k, fc$n, fc$p))),
                nrow(fails), length(unique(paste(fails$type, fails$eps, fails$k, fails$n, fails$p))),
                length(unique(paste(fails$type, fails$eps, fails$n, fails$p)))))
    if (nrow(fails)) {
      fails <- fails[order(-fails$severity), ]
      cat("Failures, worst first (severity: vendrel's excess over the allowed share flagged, or its recall's shortfall):\n")
      show_table(fails[, setdiff(names(fails), "fail")])
    }
  } else {
    cat("no checks (the peers or vendrel are missing)\n")
  }

  cat("\n---- (3) Clean samples: shape efficiency (mean KL of the sample covariance / mean KL of the contender)\n")
  ct <- clean_tables(res, cns)
  if (!is.null(ct) && nrow(ct$efficiency)) {
    show_table(ct$efficiency)
    cat("Share of the clean rows flagged:\n")
    show_table(ct$flagged)
  }

  cat("\n---- Elapsed seconds of the fits (sum over the cached records of this selection)\n")
  d <- res[res$found & res$cn %in% cns, ]
  tt <- tapply(d$elapsed, list(d$cn, factor(paste0("n", d$n), paste0("n", sort(unique(d$n))))), sum)
  tt <- cbind(tt, total = rowSums(tt, na.rm = TRUE))
  print(round(tt[intersect(cns, rownames(tt)), , drop = FALSE]))
  invisible(list(cells = cells, flags = fc, clean = ct))
}

# Vendrel under two tags side by side, from the cache.
print_comparison <- function(grid, tags) {
  options(width = 200)
  lab <- paste0("vendrel@", tags)
  res <- rbind(load_records(grid, "vendrel", tags[1], lab[1]), load_records(grid, "vendrel", tags[2], lab[2]),
               load_records(grid, c(bias_peers, "classic"), NULL))
  cns <- intersect(c(lab, bias_peers), unique(res$cn[res$found]))
  cat(sprintf("\n==== %s beside %s ====\nReplications: %s\n", lab[2], lab[1], replication_line(res)))
  for (l in lab) {
    d <- res[res$cn == l, ]
    cat(sprintf("%s: %d fits cached, %d missing, %d failed; build %s; %.0f s\n", l, sum(d$found), sum(!d$found),
                sum(!is.na(d$error)), paste(unique(stats::na.omit(d$build)), collapse = ", "),
                sum(d$elapsed, na.rm = TRUE)))
  }
  agg <- aggregate_records(res)
  mb <- maxbias_table(agg)
  c1 <- bias_cells(mb, lab[1], cns)
  c2 <- bias_cells(mb, lab[2], cns)
  shown <- c1[, c("type", "eps", "n", "p", lab, "bestMaxbias")]
  shown$ratioA <- c1$ratio
  shown$ratioB <- c2$ratio
  shown$BoverA <- shown[[lab[2]]] / shown[[lab[1]]]
  shown$mark <- ifelse(!is.na(shown$BoverA) & shown$BoverA > 1.2, "+", ifelse(!is.na(shown$BoverA) & shown$BoverA < 1 / 1.2, "-", ""))
  cat("\n---- Maxbias per cell; ratioA, ratioB: over the best peer's (where < 1); + B worse than A by > 1.2x, - better\n")
  show_table(shown)
  for (i in 1:2) {
    cc <- list(c1, c2)[[i]]
    fc <- flag_checks(agg, lab[i], cns)
    cat(sprintf("%s: maxbias cells checked %d, failing %d; flag checks %d, failing %d\n", lab[i], sum(cc$checked),
                sum(cc$fail), if (is.null(fc)) 0L else nrow(fc), if (is.null(fc)) 0L else sum(fc$fail)))
  }
  ct <- clean_tables(res, cns)
  if (is.null(ct)) return(invisible(NULL))
  cat("\n---- Clean samples: shape efficiency\n")
  show_table(ct$efficiency[, c("n", "p", lab)])
  cat("Share of the clean rows flagged:\n")
  show_table(ct$flagged[, c("n", "p", lab)])
}
