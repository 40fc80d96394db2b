# The row kernels of the current sources against those of a reference
# commit, build by build (baseline, AVX2, AVX-512, as far as the processor
# has them), for each number of columns: bit for bit over 1 to 40 columns,
# and timed side by side (bench/kernels.cpp).  Both are compiled with R's
# compiler and default flags.  Run from the repository root:
#
#   Rscript bench/kernels.R [--ref=REV] [--pmax=24] [--reps=5] [--rows=4000]
#
# With 4000 rows (the default) a matrix of up to 24 columns stays in the
# second-level cache; --rows=100000 times matrices beyond it.  The default
# reference is the last commit with kernels of fixed width up to 16 columns
# for the cross-products too.
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
ref <- opt("ref", "01c18f7276c9a7b0a55c783e2358eb881ac70dad")
pmax <- as.integer(opt("pmax", "24"))
reps <- as.integer(opt("reps", "5"))
rows <- as.integer(opt("rows", "4000"))

source(file.path("bench", "builds.R"))
sources <- c("kernel_templates.h", "kernel_builds.h", "kernels.h", "kernel_base.cpp", "kernel_avx2.cpp",
             "kernel_avx512.cpp")
work <- tempfile("kernels-bench")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)
dirs <- c(ref = file.path(work, "ref"), cur = file.path(work, "cur"))
for (d in dirs) dir.create(d)
sh(sprintf("git archive %s %s | tar -x -C %s --strip-components=1", shQuote(ref),
           paste(file.path("src", sources), collapse = " "), shQuote(dirs[["ref"]])))
invisible(file.copy(file.path("src", sources), dirs[["cur"]]))

config <- function(name) system2(file.path(R.home("bin"), "R"), c("CMD", "config", name), stdout = TRUE)
cxx <- paste(config("CXX"), config("CXXFLAGS"), config("CXXPICFLAGS"))
objects <- character(0)
for (v in names(dirs)) {
  for (b in c("kernel_base", "kernel_avx2", "kernel_avx512")) {
    obj <- file.path(work, sprintf("%s_%s.o", b, v))
    sh(sprintf("%s -Dkernel_builds=kb_%s -c %s -o %s", cxx, v, shQuote(file.path(dirs[[v]], paste0(b, ".cpp"))),
               shQuote(obj)))
    objects <- c(objects, obj)
  }
}
exe <- file.path(work, "kernels")
sh(sprintf("%s -I%s %s %s -o %s", cxx, shQuote(dirs[["cur"]]), shQuote(file.path("bench", "kernels.cpp")),
           paste(shQuote(objects), collapse = " "), shQuote(exe)))
cat(sprintf("reference %s, current sources; %s\n", ref, cxx))
cat(machine_line())
status <- system2(exe, c(pmax, reps, rows))
if (status != 0) stop("the kernels differ", call. = FALSE)
