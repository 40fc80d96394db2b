# Benchmark of the distance routines and the builders against the
# straightforward build (the first commit), side by side in one run.  Run from
# the repository root:
#
#   Rscript bench/distances.R [--reps=5] [--inner=5] [--cases=MahaO2,MahaC,...] [--ref=REV]
#
# Each contender runs in an Rscript process of its own (bench/distances-worker.R)
# with its library first on R_LIBS, timing INNER calls; the contenders
# alternate within every repetition, so that drift of a shared machine affects
# them alike.  Two figures per contender: "warm", the median over the
# repetitions of the median of calls 2..INNER, where a result's memory is
# reused from the call before as in any loop of calls; and "first", the first
# call of a fresh process, which also pays the page faults of its result's
# memory (on this kind of virtual machine about 25 ms for 8 MB, more than
# MahaO2's whole work).  Distances: current
# against reference, target ratios MahaO2 >= 10x and MahaC >= 5x.  Builders:
# current against the floor, the time to allocate and write a result of the
# same length (numeric(len) + 1) measured in the same run, target within 1.2x;
# the reference is shown beside them.  Also checks that both builds give the
# same builders bit for bit and the same distances to 1e-10 relative.
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
reps <- as.integer(opt("reps", "5"))
inner <- max(3L, as.integer(opt("inner", "7")))
cases <- strsplit(opt("cases", "MahaO2,MahaC,MahaD,MahaO,pairdiff,Mdat"), ",")[[1]]
ref_tag <- opt("ref", "c724f15c0aa67152c057e3b487e5e6f74a6185a4")

source(file.path("bench", "builds.R"))
install_builds(ref_tag)

run_one <- function(contender, case) {
  out <- tempfile(fileext = ".rds")
  lib <- if (contender == "reference") lib_ref else lib_cur
  libs <- paste(c(lib, .libPaths()), collapse = ":")
  sh(sprintf("cd %s && R_LIBS=%s Rscript bench/distances-worker.R %s %s %d %s", shQuote(root),
             shQuote(libs), contender, case, inner, shQuote(out)))
  r <- readRDS(out)
  unlink(out)
  r
}

builders <- c("pairdiff", "Mdat")
targets <- c(MahaO2 = 10, MahaC = 5)
rows <- list()
for (case in cases) {
  contenders <- c("reference", "current", if (case %in% builders) "floor")
  times <- setNames(vector("list", length(contenders)), contenders)
  firsts <- times
  results <- list()
  for (k in seq_len(reps)) {
    order <- if (k %% 2 == 0) rev(contenders) else contenders
    for (cn in order) {
      r <- run_one(cn, case)
      times[[cn]] <- c(times[[cn]], stats::median(r$times[-1]))
      firsts[[cn]] <- c(firsts[[cn]], r$times[1])
      if (is.null(results[[cn]])) results[[cn]] <- r$result
    }
  }
  med <- vapply(times, stats::median, 0)
  fst <- vapply(firsts, stats::median, 0)
  a <- results$current
  b <- results$reference
  same <- if (case %in% builders) identical(a, b) else max(abs(a - b)) / max(abs(b)) <= 1e-10
  rows[[case]] <- data.frame(
    case = case, current_s = med[["current"]], reference_s = med[["reference"]],
    speedup = med[["reference"]] / med[["current"]],
    current_first_s = fst[["current"]], reference_first_s = fst[["reference"]],
    speedup_first = fst[["reference"]] / fst[["current"]],
    floor_s = if (case %in% builders) med[["floor"]] else NA_real_,
    over_floor = if (case %in% builders) med[["current"]] / med[["floor"]] else NA_real_,
    agree = same)
  cat(sprintf("%-9s warm: current %.4f s  reference %.4f s  %5.1fx;  first call: %.4f s  %.4f s  %5.1fx%s  agree %s\n",
              case, med[["current"]], med[["reference"]], med[["reference"]] / med[["current"]],
              fst[["current"]], fst[["reference"]], fst[["reference"]] / fst[["current"]],
              if (case %in% builders) sprintf("  floor %.4f s  current/floor %.2f", med[["floor"]],
                                              med[["current"]] / med[["floor"]]) else "",
              same))
}
tab <- do.call(rbind, rows)
rownames(tab) <- NULL

cat("\n== Results (warm: medians of", reps, "repetitions of the median of calls 2 to", inner,
    "of a process; first: medians of the first calls) ==\n")
cat(machine_line())
print(within(tab, {
  current_s <- sprintf("%.4f", current_s)
  reference_s <- sprintf("%.4f", reference_s)
  speedup <- sprintf("%.1fx", speedup)
  current_first_s <- sprintf("%.4f", current_first_s)
  reference_first_s <- sprintf("%.4f", reference_first_s)
  speedup_first <- sprintf("%.1fx", speedup_first)
  floor_s <- ifelse(is.na(floor_s), "", sprintf("%.4f", floor_s))
  over_floor <- ifelse(is.na(over_floor), "", sprintf("%.2f", over_floor))
}), row.names = FALSE)
cat("\nTargets:\n")
for (i in seq_len(nrow(tab))) {
  cs <- tab$case[i]
  if (cs %in% names(targets)) {
    cat(sprintf("  %s %.1fx the straightforward build (warm), target %dx: %s; first call %.1fx\n", cs,
                tab$speedup[i], targets[[cs]], if (tab$speedup[i] >= targets[[cs]]) "met" else "MISSED",
                tab$speedup_first[i]))
  } else if (cs %in% builders) {
    cat(sprintf("  %s %.2fx its floor, target <= 1.2x: %s\n", cs, tab$over_floor[i],
                if (tab$over_floor[i] <= 1.2) "met" else "MISSED"))
  }
}
cat(sprintf("  agreement with the reference: %s\n", if (all(tab$agree)) "yes" else "NO"))
